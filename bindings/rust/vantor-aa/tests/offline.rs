//! The offline road through the binding against the independent vectors
//! (tests/fixtures/vectors.json, which the C tests read) and against the
//! C example host; records, authorizations, receipts and a host signer.

mod support;

use std::sync::{Arc, Mutex};

use support::*;
use vantor_aa::*;

fn call_of(v: &Json) -> (Vec<u8>, [u8; 20], [u8; 32]) {
    (unhex(v.get("data").str()), arr(v.get("target").str()), u256(v.get("value").str()))
}

fn calls_of(owned: &[(Vec<u8>, [u8; 20], [u8; 32])]) -> Vec<Call<'_>> {
    owned.iter().map(|(data, target, value)| Call { target: *target, value: *value, data }).collect()
}

fn member(op: &UserOp, key: &str) -> String {
    Json::parse(&op.to_json().unwrap()).get(key).str().to_string()
}

/// The two calls of the C example host: 1 wei to 0x55.., 4 bytes to 0x66...
const SELECTOR: [u8; 4] = [0xde, 0xad, 0xbe, 0xef];
fn demo_calls() -> [Call<'static>; 2] {
    [Call::new([0x55; 20], &[]).with_value(1), Call::new([0x66; 20], &SELECTOR)]
}

#[test]
fn call_data_matches_the_vectors() {
    let ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let tessel = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let delegated = Account::eip7702(&ctx, &signer, None).unwrap();
    // (section, account, whether the vector is one call or a list of them)
    let cases = [
        ("executeSingle", &tessel, false),
        ("executeBatch", &tessel, true),
        ("delegateExecute", &delegated, false),
        ("delegateBatch", &delegated, true),
    ];
    for (section, account, batch) in cases {
        let mut checked = 0;
        for v in vectors(section) {
            let owned: Vec<_> =
                if batch { v.get("calls").items().iter().map(call_of).collect() } else { vec![call_of(&v)] };
            if batch && owned.len() < 2 {
                continue; // one call is encoded as a single execute; none is refused
            }
            let op = account.build(&calls_of(&owned)).unwrap();
            assert_eq!(member(&op, "callData"), v.get("encoded").str(), "{section} #{checked}");
            checked += 1;
        }
        assert!(checked > 0, "{section}: no vector checked");
    }
}

#[test]
fn authorizations_match_the_vectors() {
    for v in vectors("authorization") {
        let chain: u64 = v.get("chainId").str().parse().unwrap();
        let nonce: u64 = v.get("nonce").str().parse().unwrap();
        let delegate: [u8; 20] = arr(v.get("address").str());
        let unsigned = Authorization::new(chain, delegate, nonce);
        assert_eq!(hex(&unsigned.hash().unwrap()), v.get("hash").str());

        let ctx = Context::new(chain, "http://127.0.0.1:9/rpc").unwrap();
        let signer = Signer::local(&arr(v.get("privateKey").str())).unwrap();
        // None is signed for chain id 0 (valid on every chain) or for nonce
        // 2^64 - 1 (which EIP-7702 refuses).
        if chain == 0 {
            let refused = Account::eip7702(&ctx, &signer, Some(&delegate)).map(|_| ()).unwrap_err();
            assert_eq!(refused.status(), Status::INVALID_ARGUMENT);
            continue;
        }
        let account = Account::eip7702(&ctx, &signer, Some(&delegate)).unwrap();
        assert_eq!(hex(&account.address()), v.get("signer").str());
        if nonce == u64::MAX {
            assert_eq!(account.sign_authorization(nonce).unwrap_err().status(), Status::INVALID_ARGUMENT);
            continue;
        }
        let signed = account.sign_authorization(nonce).unwrap();
        let want = Authorization {
            y_parity: v.get("yParity").num() as u8,
            r: arr(v.get("r").str()),
            s: arr(v.get("s").str()),
            ..unsigned
        };
        assert_eq!(signed, want);
        assert_eq!(signed.hash().unwrap(), unsigned.hash().unwrap());
    }
}

fn kind_of(value: i64) -> RevertKind {
    [RevertKind::None, RevertKind::Error, RevertKind::Panic, RevertKind::Custom, RevertKind::EntryPoint][value as usize]
}

#[test]
fn revert_data_decodes_as_the_vectors_say() {
    for v in vectors("reverts") {
        let name = v.get("name").str();
        let got = decode_revert(&unhex(v.get("data").str()));
        if v.opt("refusal").is_some() {
            let e = got.expect_err(name);
            assert_eq!(e.status(), Status::INVALID_ARGUMENT, "{name}");
            assert!(!e.message().is_empty(), "{name}");
            continue;
        }
        let got = got.unwrap_or_else(|e| panic!("{name}: {e}"));
        let want = Revert {
            kind: kind_of(v.get("kind").num()),
            entry_point_code: v.get("entryPointCode").str().into(),
            message: v.get("message").str().into(),
            panic_code: v.get("panicCode").str().parse().unwrap_or(u64::MAX),
            selector: arr(v.get("selector").str()),
            inner_kind: kind_of(v.get("innerKind").num()),
            inner_message: v.get("innerMessage").str().into(),
        };
        assert_eq!(got, want, "{name}");
    }
}

#[test]
fn a_signature_check_carries_the_validator_arguments_of_the_vectors() {
    let mut ctx = offline_context();
    let (transport, seen) = scripted(|_, _, id| result(id, r#""0x01""#));
    ctx.set_transport(transport).unwrap();
    let mut codes = std::collections::BTreeSet::new();
    for v in vectors("validatorArgs") {
        seen.lock().unwrap().clear();
        let valid = ctx
            .verify_signature(&arr(v.get("signer").str()), &arr(v.get("hash").str()), &unhex(v.get("signature").str()))
            .unwrap();
        assert!(valid);
        let requests = seen.lock().unwrap().clone();
        assert_eq!(requests.len(), 1);
        assert_eq!(requests[0].0, "eth_call");
        let call = &requests[0].1.items()[0];
        assert!(call.opt("to").is_none(), "no \"to\": the call deploys the validator");
        let data = call.get("data").str();
        let encoded = &v.get("encoded").str()[2..];
        assert!(data.ends_with(encoded), "{}", &data[data.len().saturating_sub(200)..]);
        codes.insert(data[..data.len() - encoded.len()].to_string());
    }
    assert_eq!(codes.len(), 1, "the same validator whatever the arguments");
}

#[test]
fn the_binding_gives_what_the_c_example_host_prints() {
    let Some(demo) = std::env::var_os("VANTOR_OFFLINE_DEMO") else {
        eprintln!("VANTOR_OFFLINE_DEMO not set: skipped");
        return;
    };
    let out = std::process::Command::new(demo).output().unwrap();
    assert!(out.status.success());
    let text = String::from_utf8(out.stdout).unwrap();
    let line = |key: &str| {
        text.lines().find_map(|l| l.strip_prefix(key)).map(|v| v.trim().to_string()).unwrap_or_else(|| panic!("{key}"))
    };
    let ctx = Context::new(31337, "http://127.0.0.1:8545").unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let mut op = account.build(&demo_calls()).unwrap();
    op.sign(&account).unwrap();
    assert_eq!(hex(&account.address()), line("account address:"));
    assert_eq!(hex(&op.hash(&account).unwrap()), line("user operation hash:"));
    assert_eq!(op.to_json().unwrap(), line("user operation JSON:"));
}

#[test]
fn a_record_takes_gas_paymaster_signature_and_authorization() {
    let ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let mut op = account.build(&demo_calls()).unwrap();
    let fresh = Json::parse(&op.to_json().unwrap());
    assert_eq!(fresh.get("sender").str(), hex(&account.address()));
    assert!(fresh.get("initCode").str().contains(&TEST_KEY_ADDRESS[2..]), "the owner is in the deployment code");
    assert_eq!(fresh.get("signature").str(), hex(&[0; 65]));

    let before = op.hash(&account).unwrap();
    op.apply_gas_json(r#"{"callGasLimit":"0x10","maxFeePerGas":"0x3b9aca00","other":1}"#).unwrap();
    op.apply_paymaster_json(&format!(
        r#"{{"paymaster":"{}","paymasterData":"0xbeef","paymasterVerificationGasLimit":"0x1","paymasterPostOpGasLimit":"0x2"}}"#,
        hex(&[0xab; 20])
    ))
    .unwrap();
    assert_eq!(member(&op, "callGasLimit"), "0x10");
    assert_eq!(member(&op, "paymasterAndData"), format!("{}{:032x}{:032x}beef", hex(&[0xab; 20]), 1, 2));
    let digest = op.hash(&account).unwrap();
    assert_ne!(digest, before);

    op.sign(&account).unwrap();
    assert_ne!(member(&op, "signature"), hex(&[0; 65]));
    assert_eq!(op.hash(&account).unwrap(), digest, "a signature leaves the hash alone");
    op.set_signature(&[1, 2]).unwrap();
    assert_eq!(member(&op, "signature"), "0x0102");

    // An authorization goes with an EntryPoint v0.8 record only, last in its JSON.
    let delegated = Account::eip7702(&ctx, &signer, None).unwrap();
    let mut op8 = delegated.build(&demo_calls()).unwrap();
    let auth = delegated.sign_authorization(4).unwrap();
    let hash8 = op8.hash(&delegated).unwrap();
    op8.set_authorization(Some(&auth)).unwrap();
    let text = op8.to_json().unwrap();
    let tail = text.rsplit_once("\"eip7702Auth\":").expect("eip7702Auth").1;
    assert!(tail.contains(r#""nonce":"0x4""#) && tail.contains(&hex(&auth.r)), "{text}");
    assert_eq!(op8.hash(&delegated).unwrap(), hash8, "the authorization is not hashed");
    assert_ne!(hash8, account.build(&demo_calls()).unwrap().hash(&account).unwrap());
    op8.set_authorization(None).unwrap();
    assert!(!op8.to_json().unwrap().contains("eip7702Auth"));
    assert_eq!(op.set_authorization(Some(&auth)).unwrap_err().status(), Status::INVALID_ARGUMENT);
}

#[test]
fn a_record_outlives_its_account_and_context() {
    let op;
    let text;
    {
        let ctx = offline_context();
        let signer = Signer::local(&TEST_KEY).unwrap();
        let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
        op = account.build(&demo_calls()).unwrap();
        text = op.to_json().unwrap();
    }
    assert_eq!(op.to_json().unwrap(), text);
}

#[test]
fn wrapped_signatures_carry_the_init_code_and_the_magic() {
    let ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let init_code = member(&account.build(&demo_calls()).unwrap(), "initCode");
    let signature = [0x1b; 65];
    let wrapped = account.wrap_signature(&signature).unwrap();
    assert!(hex(&wrapped).ends_with(&"6492".repeat(16)));
    assert!(hex(&wrapped).contains(&init_code[42..]), "the factory data");
    assert!(hex(&wrapped).contains(&hex(&signature)[2..]));
    let delegated = Account::eip7702(&ctx, &signer, None).unwrap();
    assert_eq!(delegated.wrap_signature(&signature).unwrap_err().status(), Status::INVALID_ARGUMENT);
}

fn receipt_json(reason: &str, paymaster: &str) -> String {
    format!(
        r#"{{"userOpHash":"{}","sender":"{}","nonce":"0x3","actualGasCost":"0x5208","actualGasUsed":"0x7530","success":false,"paymaster":{paymaster},"reason":{reason},"receipt":{{"transactionHash":"{}","blockNumber":"0x1f"}}}}"#,
        hex(&[0x11; 32]),
        hex(&[0x22; 20]),
        hex(&[0x66; 32])
    )
}

#[test]
fn a_receipt_reads_as_typed_values() {
    let boom = r#""0x08c379a000000000000000000000000000000000000000000000000000000000000000200000000000000000000000000000000000000000000000000000000000000004626f6f6d00000000000000000000000000000000000000000000000000000000""#;
    let receipt = Receipt::read(receipt_json(boom, &format!("\"{}\"", hex(&[0x44; 20]))).as_bytes()).unwrap();
    assert!(!receipt.success);
    assert_eq!(receipt.user_op_hash, [0x11; 32]);
    assert_eq!(receipt.sender, [0x22; 20]);
    assert_eq!(receipt.nonce, u256("3"));
    assert_eq!(receipt.paymaster, [0x44; 20]);
    assert_eq!(receipt.actual_gas_cost, u256("21000"));
    assert_eq!(receipt.actual_gas_used, u256("30000"));
    assert_eq!(receipt.transaction_hash, [0x66; 32]);
    assert_eq!(receipt.block_number, 0x1f);
    assert_eq!((receipt.revert.kind, receipt.revert.message.as_str()), (RevertKind::Error, "boom"));

    let plain = Receipt::read(receipt_json("null", "null").as_bytes()).unwrap();
    assert_eq!((plain.paymaster, plain.revert.kind), ([0; 20], RevertKind::None));

    let e = Receipt::read(receipt_json("null", "null").replace("\"sender\"", "\"sendr\"").as_bytes()).unwrap_err();
    assert_eq!(e.status(), Status::JSON_PARSE);
    assert!(e.message().contains("sender"), "{e}");
}

/// A host signer in Rust: it hands out signatures it was given for digests
/// it knows, and records what it was asked.
struct TableSigner {
    address: [u8; 20],
    known: Vec<([u8; 32], [u8; 65])>,
    asked: Arc<Mutex<Vec<String>>>,
}

impl HostSigner for TableSigner {
    fn address(&self) -> [u8; 20] {
        self.address
    }
    fn sign_message(&self, message: &[u8]) -> Result<[u8; 65], CallbackError> {
        self.asked.lock().unwrap().push(format!("message {}", hex(message)));
        Ok([7; 65])
    }
    fn sign_hash(&self, hash: &[u8; 32]) -> Result<[u8; 65], CallbackError> {
        self.asked.lock().unwrap().push(format!("hash {}", hex(hash)));
        self.known.iter().find(|(h, _)| h == hash).map(|(_, s)| *s).ok_or_else(|| "unknown digest".into())
    }
}

#[test]
fn a_host_signer_in_rust_signs_operations_and_authorizations() {
    let v = &vectors("authorization")[3];
    let (chain, nonce): (u64, u64) = (v.get("chainId").str().parse().unwrap(), v.get("nonce").str().parse().unwrap());
    let delegate: [u8; 20] = arr(v.get("address").str());
    let mut signature = [0u8; 65];
    signature[..32].copy_from_slice(&unhex(v.get("r").str()));
    signature[32..64].copy_from_slice(&unhex(v.get("s").str()));
    signature[64] = 27 + v.get("yParity").num() as u8;
    let asked = Arc::new(Mutex::new(Vec::new()));
    let host = TableSigner {
        address: arr(v.get("signer").str()),
        known: vec![(arr(v.get("hash").str()), signature)],
        asked: asked.clone(),
    };
    let ctx = Context::new(chain, "http://127.0.0.1:9/rpc").unwrap();
    let signer = Signer::custom(host).unwrap();

    // The authorization is the host's signature of the vector's digest.
    let account = Account::eip7702(&ctx, &signer, Some(&delegate)).unwrap();
    assert_eq!(hex(&account.address()), v.get("signer").str());
    let auth = account.sign_authorization(nonce).unwrap();
    assert_eq!((hex(&auth.r), hex(&auth.s)), (v.get("r").str().to_string(), v.get("s").str().to_string()));
    assert_eq!(asked.lock().unwrap().as_slice(), [format!("hash {}", v.get("hash").str())]);

    // A Tessel account's operation is signed as the message of its hash,
    // and the same owner has the same account whoever holds the key.
    let tessel = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let local = Signer::local(&arr(v.get("privateKey").str())).unwrap();
    assert_eq!(tessel.address(), Account::tessel(&ctx, &local, 1, 0).unwrap().address());
    let mut op = tessel.build(&demo_calls()).unwrap();
    op.sign(&tessel).unwrap();
    assert_eq!(member(&op, "signature"), hex(&[7; 65]));
    assert_eq!(asked.lock().unwrap().last().unwrap(), &format!("message {}", hex(&op.hash(&tessel).unwrap())));

    // A digest the host refuses fails the operation with the library's status.
    let mut op8 = account.build(&demo_calls()).unwrap();
    let e = op8.sign(&account).unwrap_err();
    assert_eq!(e.status(), Status::SIGNING);
    assert!(e.callback().unwrap().contains("unknown digest"), "{e}");
}

#[test]
fn closures_make_a_signer_too() {
    let ctx = offline_context();
    let seen = Arc::new(Mutex::new(Vec::new()));
    let log = seen.clone();
    let signer = Signer::custom(
        ClosureSigner::new(arr(TEST_KEY_ADDRESS), move |m| {
            log.lock().unwrap().push(m.to_vec());
            Ok([9; 65])
        })
        .with_sign_hash(|_| Ok([8; 65])),
    )
    .unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let mut op = account.build(&demo_calls()).unwrap();
    op.sign(&account).unwrap();
    assert_eq!(seen.lock().unwrap().as_slice(), [op.hash(&account).unwrap().to_vec()]);
    assert_eq!(member(&op, "signature"), hex(&[9; 65]));
}

#[test]
fn version_and_status_names_are_the_librarys() {
    assert_eq!(version(), "0.2.0");
    let cases = [
        (Status::OK, "AA_OK"),
        (Status::RPC, "AA_ERR_RPC"),
        (Status::INVALID_ARGUMENT, "AA_ERR_INVALID_ARGUMENT"),
        (Status::ACCOUNT_CODE, "AA_ERR_ACCOUNT_CODE"),
        (Status(2), "AA_ERR_UNKNOWN"),
        (Status(-1), "AA_ERR_UNKNOWN"),
    ];
    for (status, name) in cases {
        assert_eq!(status.name(), name);
    }
}
