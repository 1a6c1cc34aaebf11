//! Sends on the local devnet through the library built for it: a Tessel
//! account deployed by its first operation, a sponsored operation, an
//! EIP-7702 account's first send, a refusal's decoded reason, and signature
//! checks. Skipped unless VANTOR_DEVNET_ENV names the devnet's devnet.env.

mod support;

use std::collections::BTreeMap;

use support::*;
use vantor_aa::*;

struct Devnet {
    env: BTreeMap<String, String>,
}

fn devnet() -> Option<Devnet> {
    let path = std::env::var("VANTOR_DEVNET_ENV").ok().filter(|p| std::path::Path::new(p).exists());
    let Some(path) = path else {
        eprintln!("devnet not running (VANTOR_DEVNET_ENV unset or missing): skipped");
        return None;
    };
    let text = std::fs::read_to_string(path).unwrap();
    let env = text
        .lines()
        .map(str::trim)
        .filter(|l| !l.is_empty() && !l.starts_with('#'))
        .filter_map(|l| l.split_once('=').map(|(k, v)| (k.to_string(), v.to_string())))
        .collect();
    Some(Devnet { env })
}

impl Devnet {
    fn get(&self, key: &str) -> &str {
        &self.env[key]
    }

    fn context(&self) -> Context {
        let mut ctx =
            Context::hosted(self.get("DEVNET_CHAIN_ID").parse().unwrap(), self.get("DEVNET_PROJECT_ID")).unwrap();
        ctx.set_gas_middleware(GasMiddleware::Vantor).unwrap();
        ctx.set_http_options(HttpOptions { connect_timeout_ms: 5000, request_timeout_ms: 30000, ..Default::default() })
            .unwrap();
        ctx
    }

    fn node(&self, method: &str, params: &str) -> Json {
        let body = format!(r#"{{"jsonrpc":"2.0","id":1,"method":"{method}","params":{params}}}"#);
        let reply = Json::parse(&post_json(self.get("DEVNET_NODE_URL"), &body));
        assert!(reply.opt("error").is_none(), "{method}: {reply:?}");
        reply.get("result").clone()
    }

    fn balance(&self, address: &[u8; 20]) -> String {
        self.node("eth_getBalance", &format!(r#"["{}","latest"]"#, hex(address))).str().to_string()
    }

    /// The node sets the balance directly: transfers from the one funded
    /// account would race with other tests for its nonce.
    fn fund(&self, address: &[u8; 20]) {
        self.node("anvil_setBalance", &format!(r#"["{}","0xde0b6b3a7640000"]"#, hex(address)));
    }

    fn code(&self, address: &[u8; 20]) -> String {
        self.node("eth_getCode", &format!(r#"["{}","latest"]"#, hex(address))).str().to_string()
    }
}

/// A fresh address nobody holds: a generated key's.
fn fresh_address(ctx: &Context) -> [u8; 20] {
    let signer = Signer::generate().unwrap();
    let address = Account::eip7702(ctx, &signer, None).unwrap().address();
    address
}

#[test]
fn a_tessel_account_is_deployed_by_its_first_send() {
    let Some(net) = devnet() else { return };
    let ctx = net.context();
    let signer = Signer::generate().unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    assert!(!account.is_deployed().unwrap());
    net.fund(&account.address());
    let recipient = fresh_address(&ctx);

    let user_op_hash = account.send(&[Call::new(recipient, &[]).with_value(7)]).unwrap();
    let receipt = account.wait_for_receipt_typed(&user_op_hash, 30_000, 100).unwrap();
    assert!(receipt.success, "{receipt:?}");
    assert_eq!((receipt.user_op_hash, receipt.sender), (user_op_hash, account.address()));
    assert_eq!(receipt.revert.kind, RevertKind::None);
    assert_eq!(net.balance(&recipient), "0x7");
    assert!(account.is_deployed().unwrap());
    assert_eq!(account.nonce(None).unwrap(), u256("1"));
    assert_eq!(account.status(&user_op_hash).unwrap(), OperationStatus::Included);
}

#[test]
fn the_paymaster_sponsors_a_send() {
    let Some(net) = devnet() else { return };
    let mut ctx = net.context();
    ctx.set_paymaster_middleware(PaymasterMiddleware::Vantor).unwrap();
    let signer = Signer::generate().unwrap();
    let account = Account::tessel(&ctx, &signer, 2, 3).unwrap();
    let user_op_hash = account.send(&[Call::new([0x78; 20], &[])]).unwrap();
    let receipt = account.wait_for_receipt_typed(&user_op_hash, 30_000, 100).unwrap();
    assert!(receipt.success, "{receipt:?}");
    assert_eq!(hex(&receipt.paymaster), net.get("DEVNET_PAYMASTER").to_lowercase());
    assert_eq!(net.balance(&account.address()), "0x0", "the paymaster paid");
}

#[test]
fn an_eip7702_account_delegates_with_its_first_send_and_then_answers_for_its_key() {
    let Some(net) = devnet() else { return };
    let ctx = net.context();
    let signer = Signer::generate().unwrap();
    let account = Account::eip7702(&ctx, &signer, None).unwrap();
    assert_eq!(net.code(&account.address()), "0x");
    net.fund(&account.address());
    let recipient = fresh_address(&ctx);

    // The plain signature of a digest, before the address has code.
    let auth = account.sign_authorization(1).unwrap();
    let digest = auth.hash().unwrap();
    let mut signature = [0u8; 65];
    signature[..32].copy_from_slice(&auth.r);
    signature[32..64].copy_from_slice(&auth.s);
    signature[64] = 27 + auth.y_parity;
    assert!(ctx.verify_signature(&account.address(), &digest, &signature).unwrap());

    for value in [5u128, 6] {
        let user_op_hash = account.send(&[Call::new(recipient, &[]).with_value(value)]).unwrap();
        let receipt = account.wait_for_receipt_typed(&user_op_hash, 30_000, 100).unwrap();
        assert!(receipt.success, "{receipt:?}");
        assert_eq!(receipt.sender, account.address());
        // The first send delegated the address; the second went without an
        // authorization.
        assert_eq!(
            net.code(&account.address()),
            format!("0xef0100{}", &net.get("DEVNET_SIMPLE_7702_ACCOUNT")[2..].to_lowercase())
        );
    }
    assert_eq!(net.balance(&recipient), "0xb");
    assert!(account.is_deployed().unwrap());
    assert_eq!(account.nonce(None).unwrap(), u256("2"));

    // Now the delegate answers ERC-1271 for its key.
    assert!(ctx.verify_signature(&account.address(), &digest, &signature).unwrap());
    let stranger = fresh_address(&ctx);
    let mut other_digest = digest;
    other_digest[0] ^= 1;
    // Another address, or another digest: not valid, and no failure.
    for (address, hash) in [(stranger, digest), (account.address(), other_digest)] {
        assert!(!ctx.verify_signature(&address, &hash, &signature).unwrap());
    }
}

#[test]
fn a_send_nobody_pays_for_is_refused_with_its_reason() {
    let Some(net) = devnet() else { return };
    let mut ctx = net.context();
    ctx.set_logger(|_| {}).unwrap();
    let signer = Signer::generate().unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.send(&[Call::new([0x79; 20], &[]).with_value(1)]).unwrap_err();
    let reason = e.revert().unwrap_or_else(|| panic!("no reason: {e}"));
    assert_eq!((reason.kind, reason.entry_point_code.as_str()), (RevertKind::EntryPoint, "AA21"), "{e}");
    assert!(reason.message.contains("AA21"), "{e}");
    assert!(e.rpc_error().is_some(), "{e}");
}
