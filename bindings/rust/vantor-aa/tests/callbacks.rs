//! The host's closures at the boundary: middlewares, transport, cancel hook,
//! logger and signer. A failure or a panic stops there and becomes the
//! failure the C interface defines for that callback; the cause is kept in
//! `Error::callback`; a logger's panic never costs a result.

mod support;

use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

use support::*;
use vantor_aa::*;

const ZERO_WORD: &str = r#""0x0000000000000000000000000000000000000000000000000000000000000000""#;
const SENT: &str = r#""0x9999999999999999999999999999999999999999999999999999999999999999""#;

/// A context answering a whole send: nonce 0, the estimate, the submission,
/// and the built-in paymaster's two requests.
fn send_context() -> (Context, Seen) {
    let mut ctx = offline_context();
    let (transport, seen) = scripted(|method, _, id| match method {
        "eth_call" => result(id, ZERO_WORD),
        "eth_estimateUserOperationGas" => {
            result(id, r#"{"callGasLimit":"0xa","verificationGasLimit":"0x9","preVerificationGas":"0x4"}"#)
        }
        "pm_getPaymasterStubData" | "pm_getPaymasterData" => result(
            id,
            r#"{"paymaster":"0xabababababababababababababababababababab","paymasterData":"0xc0ffee","paymasterVerificationGasLimit":"0x5","paymasterPostOpGasLimit":"0x6"}"#,
        ),
        "eth_sendUserOperation" => result(id, SENT),
        _ => rpc_error(id, -32601, "unscripted", None),
    });
    ctx.set_transport(transport).unwrap();
    ctx.set_logger(|_| {}).unwrap();
    (ctx, seen)
}

fn fixed_fees() -> GasMiddleware {
    GasMiddleware::custom(|_| Ok(GasPrice { max_fee_per_gas: 7_000, max_priority_fee_per_gas: 3_000 }))
}

fn send_once(ctx: &Context) -> Result<[u8; 32]> {
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(ctx, &signer, 1, 0).unwrap();
    account.send(&[Call::new([0x55; 20], &[])])
}

#[test]
fn a_gas_middleware_gives_the_fees_or_ends_the_send_with_its_status() {
    let (mut ctx, seen) = send_context();
    ctx.set_gas_middleware(fixed_fees()).unwrap();
    send_once(&ctx).unwrap();
    let submitted = seen.lock().unwrap().iter().rev().find(|(m, _)| m == "eth_sendUserOperation").unwrap().1.clone();
    let op = &submitted.items()[0];
    assert_eq!((op.get("maxFeePerGas").str(), op.get("maxPriorityFeePerGas").str()), ("0x1b58", "0xbb8"));

    type Failing = fn(&Middleware<'_>) -> Result<GasPrice, CallbackError>;
    let cases: [(&str, Failing, Status, &str); 3] = [
        (
            "an Error keeps its status",
            |_| Err(Error::new(Status::PAYMASTER, "no fees today").into()),
            Status::PAYMASTER,
            "no fees today",
        ),
        ("another error is an RPC failure", |_| Err("fee oracle down".into()), Status::RPC, "fee oracle down"),
        ("a panic is an RPC failure", |_| panic!("fee oracle exploded"), Status::RPC, "panicked: fee oracle exploded"),
    ];
    for (name, middleware, status, cause) in cases {
        ctx.set_gas_middleware(GasMiddleware::custom(middleware)).unwrap();
        let e = send_once(&ctx).unwrap_err();
        assert_eq!(e.status(), status, "{name}");
        assert!(e.callback().unwrap().contains(cause), "{name}: {e}");
        assert_eq!(e.message(), last_error(), "{name}: the message is the library's");
    }
}

#[test]
fn a_paymaster_middleware_wraps_the_built_in_one_or_fails_with_its_status() {
    let (mut ctx, seen) = send_context();
    ctx.set_gas_middleware(fixed_fees()).unwrap();
    let phases = Arc::new(Mutex::new(Vec::new()));
    let log = phases.clone();
    ctx.set_paymaster_middleware(PaymasterMiddleware::custom(move |mw, request| {
        log.lock().unwrap().push((request.is_final, request.entry_point.to_string(), request.chain_id));
        assert!(request.user_op_json.starts_with('{'));
        mw.paymaster_vantor(request).map_err(Into::into)
    }))
    .unwrap();
    send_once(&ctx).unwrap();
    let phases = phases.lock().unwrap().clone();
    assert_eq!(phases.iter().map(|p| p.0).collect::<Vec<_>>(), [false, true]);
    assert!(phases.iter().all(|p| p.1.eq_ignore_ascii_case(ENTRY_POINT_V07) && p.2 == 31337));
    let submitted = seen.lock().unwrap().iter().rev().find(|(m, _)| m == "eth_sendUserOperation").unwrap().1.clone();
    let op = &submitted.items()[0];
    assert_eq!(op.get("paymaster").str(), hex(&[0xab; 20]));
    assert_eq!(op.get("paymasterData").str(), "0xc0ffee", "the data handed to C arrived");

    // Data given by the closure directly, on the C heap for the library to free.

    ctx.set_paymaster_middleware(PaymasterMiddleware::custom(|_, _| {
        Ok(PaymasterResult {
            paymaster: [0xcd; 20],
            verification_gas_limit: 1,
            post_op_gas_limit: 2,
            paymaster_data: vec![1, 2, 3],
        })
    }))
    .unwrap();
    send_once(&ctx).unwrap();
    let submitted = seen.lock().unwrap().iter().rev().find(|(m, _)| m == "eth_sendUserOperation").unwrap().1.clone();
    assert_eq!(submitted.items()[0].get("paymasterData").str(), "0x010203");

    type Failing = fn(&Middleware<'_>, &PaymasterRequest<'_>) -> Result<PaymasterResult, CallbackError>;
    let cases: [(Failing, Status); 3] = [
        (|_, _| Err(Error::new(Status::GAS_ESTIMATION, "policy says no").into()), Status::GAS_ESTIMATION),
        (|_, _| Err("sponsor gone".into()), Status::PAYMASTER),
        (|_, _| panic!("sponsor exploded"), Status::PAYMASTER),
    ];
    for (middleware, status) in cases {
        ctx.set_paymaster_middleware(PaymasterMiddleware::custom(middleware)).unwrap();
        let e = send_once(&ctx).unwrap_err();
        assert_eq!(e.status(), status, "{e}");
        assert!(e.callback().is_some());
    }
    ctx.set_paymaster_middleware(PaymasterMiddleware::None).unwrap();
    send_once(&ctx).unwrap();
}

#[test]
fn a_failing_transport_or_signer_fails_the_operation() {
    let signer = Signer::local(&TEST_KEY).unwrap();
    type Transport = fn(&str, &[u8]) -> Result<Vec<u8>, CallbackError>;
    let cases: [(&str, Transport); 2] =
        [("error", |_, _| Err("link down".into())), ("panic", |_, _| panic!("link exploded"))];
    for (name, transport) in cases {
        let mut ctx = offline_context();
        ctx.set_transport(transport).unwrap();
        let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
        let e = account.nonce(None).unwrap_err();
        assert_eq!(e.status(), Status::RPC, "{name}");
        assert!(e.callback().unwrap().starts_with("transport"), "{name}: {e}");
    }

    let ctx = offline_context();
    type Sign = fn(&[u8]) -> Result<[u8; 65], CallbackError>;
    let cases: [(&str, Sign); 2] = [("error", |_| Err("card removed".into())), ("panic", |_| panic!("card exploded"))];
    for (name, sign) in cases {
        let host = Signer::custom(ClosureSigner::new([0x11; 20], sign)).unwrap();
        let account = Account::tessel(&ctx, &host, 1, 0).unwrap();
        let mut op = account.build(&[Call::new([0x55; 20], &[])]).unwrap();
        let e = op.sign(&account).unwrap_err();
        assert_eq!(e.status(), Status::SIGNING, "{name}");
        assert!(e.callback().unwrap().starts_with("signer's sign_message"), "{name}: {e}");
        // The record is still usable.
        assert!(op.to_json().unwrap().contains(&hex(&[0; 65])[2..]));
    }
    // An address that panics is the zero address; nothing unwinds into C.
    struct NoAddress;
    impl HostSigner for NoAddress {
        fn address(&self) -> [u8; 20] {
            panic!("no address")
        }
        fn sign_message(&self, _: &[u8]) -> Result<[u8; 65], CallbackError> {
            Ok([1; 65])
        }
    }
    let host = Signer::custom(NoAddress).unwrap();
    let zero_owner = Signer::custom(ClosureSigner::new([0; 20], |_| Ok([1; 65]))).unwrap();
    let a = Account::tessel(&ctx, &host, 1, 0).unwrap().address();
    assert_eq!(a, Account::tessel(&ctx, &zero_owner, 1, 0).unwrap().address());
}

const RECEIPT: &str = r#"{"userOpHash":"0x1111111111111111111111111111111111111111111111111111111111111111","sender":"0x2222222222222222222222222222222222222222","nonce":"0x3","actualGasCost":"0x5208","actualGasUsed":"0x7530","success":true,"receipt":{"transactionHash":"0x6666666666666666666666666666666666666666666666666666666666666666","blockNumber":"0x1f"}}"#;

/// A context whose receipt wait meets one error reply (a warning line)
/// before the receipt arrives.
fn receipt_context() -> Context {
    let mut ctx = offline_context();
    let polls = AtomicUsize::new(0);
    let (transport, _) = scripted(move |_, _, id| {
        if polls.fetch_add(1, Ordering::SeqCst) % 2 == 0 {
            rpc_error(id, -32603, "not yet", None)
        } else {
            result(id, RECEIPT)
        }
    });
    ctx.set_transport(transport).unwrap();
    ctx
}

#[test]
fn the_logger_gets_the_lines_and_its_panic_costs_no_result() {
    let signer = Signer::local(&TEST_KEY).unwrap();
    let mut ctx = receipt_context();
    let lines = Arc::new(Mutex::new(Vec::new()));
    let sink = lines.clone();
    ctx.set_logger(move |line| sink.lock().unwrap().push(line.to_string())).unwrap();
    {
        let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
        let receipt = account.wait_for_receipt_typed(&[0x11; 32], 5000, 1).unwrap();
        assert_eq!(receipt.block_number, 0x1f);
    }
    assert_eq!(lines.lock().unwrap().as_slice(), ["warning: JSON-RPC error (eth_getUserOperationReceipt): not yet"]);

    let calls = Arc::new(AtomicUsize::new(0));
    let count = calls.clone();
    ctx.set_logger(move |_| {
        count.fetch_add(1, Ordering::SeqCst);
        panic!("log sink gone")
    })
    .unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let text = account.wait_for_receipt(&[0x11; 32], 5000, 1).expect("the result survives the logger's panic");
    assert_eq!(Receipt::read(text.as_bytes()).unwrap().block_number, 0x1f);
    assert_eq!(calls.load(Ordering::SeqCst), 1);

    // An operation that fails anyway keeps the library's status and message.
    let mut ctx = offline_context();
    let (transport, _) = scripted(|_, _, id| rpc_error(id, -32601, "no eth_call here", None));
    ctx.set_transport(transport).unwrap();
    ctx.set_logger(|_| panic!("log sink gone")).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.nonce(None).unwrap_err();
    assert_eq!((e.status(), e.message()), (Status::RPC, last_error().as_str()));
    assert_eq!(e.rpc_error().unwrap().message, "no eth_call here");
    assert_eq!(e.callback(), Some("logger panicked: log sink gone"));
}

#[test]
fn a_cancel_hook_stops_an_operation_between_steps() {
    let signer = Signer::local(&TEST_KEY).unwrap();
    let cases: [(&str, fn() -> bool); 2] = [("true", || true), ("panic", || panic!("hook exploded"))];
    for (name, cancel) in cases {
        let (mut ctx, seen) = send_context();
        ctx.set_gas_middleware(fixed_fees()).unwrap();
        ctx.set_http_options(HttpOptions::default().with_cancel(cancel)).unwrap();
        let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
        let e = account.send(&[Call::new([0x55; 20], &[])]).unwrap_err();
        assert_eq!((e.status(), e.message()), (Status::CANCELLED, "cancelled by the host"), "{name}");
        assert_eq!(e.callback().is_some(), name == "panic", "{name}: {e}");
        assert!(!seen.lock().unwrap().iter().any(|(m, _)| m == "eth_sendUserOperation"), "{name}");
    }
}
