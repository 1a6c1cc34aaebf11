//! Sends through a scripted transport: options, prepare and submit apart,
//! and the replacement of a waiting operation. What the library asks and
//! submits is read from the requests.

mod support;

use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;

use support::*;
use vantor_aa::*;

const ZERO_WORD: &str = r#""0x0000000000000000000000000000000000000000000000000000000000000000""#;
const GWEI: u64 = 1_000_000_000;

fn scripted_context(refuse_submission: Arc<AtomicUsize>) -> (Context, Seen) {
    let mut ctx = offline_context();
    let (transport, seen) = scripted(move |method, _, id| match method {
        "eth_call" => result(id, ZERO_WORD),
        "eth_getCode" => result(id, r#""0x""#),
        "eth_estimateUserOperationGas" => {
            result(id, r#"{"callGasLimit":"0xa","verificationGasLimit":"0x9","preVerificationGas":"0x4"}"#)
        }
        "eth_sendUserOperation" if refuse_submission.load(Ordering::SeqCst) > 0 => {
            rpc_error(id, -32602, "replacement underpriced", None)
        }
        "eth_sendUserOperation" => {
            result(id, r#""0x9999999999999999999999999999999999999999999999999999999999999999""#)
        }
        _ => rpc_error(id, -32601, "unscripted", None),
    });
    ctx.set_transport(transport).unwrap();
    ctx.set_logger(|_| {}).unwrap();
    (ctx, seen)
}

fn submitted(seen: &Seen) -> Json {
    let requests = seen.lock().unwrap();
    requests.iter().rev().find(|(m, _)| m == "eth_sendUserOperation").expect("a submission").1.items()[0].clone()
}

fn methods(seen: &Seen) -> Vec<String> {
    seen.lock().unwrap().iter().map(|(m, _)| m.clone()).collect()
}

#[test]
fn send_options_replace_the_fees_and_choose_the_nonce_key() {
    let (mut ctx, seen) = scripted_context(Arc::default());
    let asked = Arc::new(AtomicUsize::new(0));
    let count = asked.clone();
    ctx.set_gas_middleware(GasMiddleware::custom(move |_| {
        count.fetch_add(1, Ordering::SeqCst);
        Ok(GasPrice { max_fee_per_gas: 7 * GWEI, max_priority_fee_per_gas: 3 * GWEI })
    }))
    .unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let mut key = [0u8; 24];
    key[23] = 5;
    let options = SendOptions {
        nonce_key: key,
        max_fee_per_gas: 11,
        max_priority_fee_per_gas: 2,
        call_gas_limit: 0x77,
        ..SendOptions::default()
    };
    account.send_with(&[Call::new([0x55; 20], &[])], &options).unwrap();
    assert_eq!(asked.load(Ordering::SeqCst), 0, "both fees given: the middleware is not asked");
    assert!(methods(&seen).contains(&"eth_getCode".to_string()), "a non-zero key reads the code: {:?}", methods(&seen));
    let nonce_call = seen.lock().unwrap()[0].1.items()[0].get("data").str().to_string();
    assert!(nonce_call.contains(&format!("{}{}", "00".repeat(23), "05")), "{nonce_call}");
    let op = submitted(&seen);
    assert_eq!(
        [op.get("maxFeePerGas").str(), op.get("maxPriorityFeePerGas").str(), op.get("callGasLimit").str()],
        ["0xb", "0x2", "0x77"]
    );

    // The defaults: the middleware's fees.
    account.send_with(&[Call::new([0x55; 20], &[])], &SendOptions::default()).unwrap();
    assert_eq!(asked.load(Ordering::SeqCst), 1);
}

#[test]
fn a_prepared_operation_is_signed_sent_and_replaced() {
    let refuse = Arc::new(AtomicUsize::new(0));
    let (mut ctx, seen) = scripted_context(refuse.clone());
    ctx.set_gas_middleware(GasMiddleware::custom(|_| {
        Ok(GasPrice { max_fee_per_gas: 7 * GWEI, max_priority_fee_per_gas: 3 * GWEI })
    }))
    .unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();

    let mut op = account.prepare(&[Call::new([0x55; 20], &[])], None).unwrap();
    assert!(!methods(&seen).contains(&"eth_sendUserOperation".to_string()), "prepared, not sent");
    let prepared = Json::parse(&op.to_json().unwrap());
    assert_eq!(prepared.get("signature").str(), hex(&[0; 65]));
    op.sign(&account).unwrap();
    op.send(&account).unwrap();
    let before = Json::parse(&op.to_json().unwrap());
    assert_eq!(submitted(&seen).get("signature").str(), before.get("signature").str());

    let new_hash = op.replace(&account, 50).unwrap();
    let after = Json::parse(&op.to_json().unwrap());
    assert_eq!(new_hash, op.hash(&account).unwrap());
    let fee = |j: &Json, k: &str| u64::from_str_radix(&j.get(k).str()[2..], 16).unwrap();
    assert_eq!(fee(&after, "maxFeePerGas"), 7 * GWEI * 3 / 2);
    assert_eq!(fee(&after, "maxPriorityFeePerGas"), 3 * GWEI * 3 / 2);
    assert_ne!(after.get("signature"), before.get("signature"));
    for key in ["sender", "nonce", "callData", "callGasLimit"] {
        assert_eq!(after.get(key), before.get(key), "{key}");
    }
    assert_eq!(submitted(&seen).get("signature"), after.get("signature"));

    // Refused: the record stays as it was.
    refuse.store(1, Ordering::SeqCst);
    let e = op.replace(&account, 0).unwrap_err();
    assert_eq!(e.status(), Status::RPC);
    assert_eq!(e.rpc_error().unwrap().message, "replacement underpriced");
    assert_eq!(Json::parse(&op.to_json().unwrap()), after);
}
