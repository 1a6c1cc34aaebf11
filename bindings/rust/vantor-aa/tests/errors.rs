//! Every failure is the library's: the same status and message as the same
//! call made directly on the C interface, and for network operations the
//! JSON-RPC error record and the decoded reason of the failing thread.

mod support;

use std::ffi::CStr;

use support::*;
use vantor_aa::sys;
use vantor_aa::*;

fn c_message() -> String {
    unsafe { CStr::from_ptr(sys::aa_get_last_error()) }.to_string_lossy().into_owned()
}

/// Records a message of its own on this thread, so that a call that records
/// none cannot pass for one that recorded the expected text.
fn marker() -> String {
    let _ = decode_revert(&[0x08]);
    c_message()
}

struct Raw {
    ctx: *mut sys::aa_context,
    signer: *mut sys::aa_signer,
    account: *mut sys::aa_account,
    op: *mut sys::aa_userop,
}

impl Raw {
    fn new() -> Raw {
        let mut raw = Raw {
            ctx: std::ptr::null_mut(),
            signer: std::ptr::null_mut(),
            account: std::ptr::null_mut(),
            op: std::ptr::null_mut(),
        };
        let url = c"http://127.0.0.1:9/rpc";
        let call = sys::aa_call { target: [0x55; 20], value: [0; 32], data: std::ptr::null(), data_len: 0 };
        unsafe {
            assert_eq!(
                sys::aa_context_create(std::ptr::null(), std::ptr::null(), url.as_ptr(), 31337, &mut raw.ctx),
                0
            );
            assert_eq!(sys::aa_signer_local(TEST_KEY.as_ptr(), &mut raw.signer), 0);
            assert_eq!(sys::aa_account_create(raw.ctx, raw.signer, 1, 0, &mut raw.account), 0);
            assert_eq!(sys::aa_userop_build(raw.account, &call, 1, &mut raw.op), 0);
        }
        raw
    }
}

impl Drop for Raw {
    fn drop(&mut self) {
        unsafe {
            sys::aa_userop_destroy(self.op);
            sys::aa_account_destroy(self.account);
            sys::aa_signer_destroy(self.signer);
            sys::aa_context_destroy(self.ctx);
        }
    }
}

#[test]
fn status_and_message_are_those_of_the_c_call() {
    let raw = Raw::new();
    let mut ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let zero = [0u8; 32];
    type Case<'a> = (&'a str, Box<dyn Fn() -> Error + 'a>, Box<dyn Fn() -> i32 + 'a>);
    let cases: Vec<Case> = vec![
        (
            "a zero key",
            Box::new(|| Signer::local(&zero).unwrap_err()),
            Box::new(|| {
                let mut out = std::ptr::null_mut();
                unsafe { sys::aa_signer_local(zero.as_ptr(), &mut out) }
            }),
        ),
        (
            "account version 3",
            Box::new(|| Account::tessel(&ctx, &signer, 3, 0).unwrap_err()),
            Box::new(|| {
                let mut out = std::ptr::null_mut();
                unsafe { sys::aa_account_create(raw.ctx, raw.signer, 3, 0, &mut out) }
            }),
        ),
        (
            "no calls",
            Box::new(|| Account::tessel(&ctx, &signer, 1, 0).unwrap().build(&[]).unwrap_err()),
            Box::new(|| {
                let mut out = std::ptr::null_mut();
                let call = sys::aa_call { target: [0; 20], value: [0; 32], data: std::ptr::null(), data_len: 0 };
                unsafe { sys::aa_userop_build(raw.account, &call, 0, &mut out) }
            }),
        ),
        (
            "an empty signature",
            Box::new(|| {
                let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
                account.build(&[Call::new([0x55; 20], &[])]).unwrap().set_signature(&[]).unwrap_err()
            }),
            Box::new(|| unsafe { sys::aa_userop_set_signature(raw.op, [0u8; 1].as_ptr(), 0) }),
        ),
        (
            "a gas result that is no object",
            Box::new(|| {
                let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
                account.build(&[Call::new([0x55; 20], &[])]).unwrap().apply_gas_json("[1]").unwrap_err()
            }),
            Box::new(|| unsafe { sys::aa_userop_apply_gas_json(raw.op, b"[1]".as_ptr(), 3) }),
        ),
        (
            "a paymaster result without its data",
            Box::new(|| {
                let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
                let mut op = account.build(&[Call::new([0x55; 20], &[])]).unwrap();
                op.apply_paymaster_json(r#"{"paymaster":"0x1234"}"#).unwrap_err()
            }),
            Box::new(|| {
                let text = br#"{"paymaster":"0x1234"}"#;
                unsafe { sys::aa_userop_apply_paymaster_json(raw.op, text.as_ptr(), text.len()) }
            }),
        ),
        (
            "revert data shorter than a selector",
            Box::new(|| decode_revert(&[0x08, 0xc3]).unwrap_err()),
            Box::new(|| {
                let mut out = unsafe { std::mem::zeroed::<sys::aa_revert>() };
                out.struct_size = std::mem::size_of::<sys::aa_revert>() as u32;
                unsafe { sys::aa_decode_revert([0x08u8, 0xc3].as_ptr(), 2, &mut out) }
            }),
        ),
        (
            "a receipt without its members",
            Box::new(|| Receipt::read(b"{}").unwrap_err()),
            Box::new(|| {
                let mut out = unsafe { std::mem::zeroed::<sys::aa_receipt>() };
                out.struct_size = std::mem::size_of::<sys::aa_receipt>() as u32;
                unsafe { sys::aa_receipt_read(b"{}".as_ptr(), 2, &mut out) }
            }),
        ),
        (
            "an empty signature to check",
            Box::new(|| ctx.verify_signature(&[1; 20], &[2; 32], &[]).unwrap_err()),
            Box::new(|| {
                let mut valid = 0;
                unsafe {
                    sys::aa_verify_signature(
                        raw.ctx,
                        [1u8; 20].as_ptr(),
                        [2u8; 32].as_ptr(),
                        [0u8].as_ptr(),
                        0,
                        &mut valid,
                    )
                }
            }),
        ),
        (
            "an authorization for a Tessel record",
            Box::new(|| {
                let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
                let mut op = account.build(&[Call::new([0x55; 20], &[])]).unwrap();
                let auth = Authorization { y_parity: 1, r: [1; 32], s: [1; 32], ..Authorization::new(1, [3; 20], 0) };
                op.set_authorization(Some(&auth)).unwrap_err()
            }),
            Box::new(|| {
                let auth = sys::aa_authorization {
                    struct_size: std::mem::size_of::<sys::aa_authorization>() as u32,
                    chain_id: 1,
                    address: [3; 20],
                    nonce: 0,
                    y_parity: 1,
                    r: [1; 32],
                    s: [1; 32],
                };
                unsafe { sys::aa_userop_set_authorization(raw.op, &auth) }
            }),
        ),
    ];
    for (name, rust, c) in &cases {
        marker();
        let status = c();
        let message = c_message();
        // The marker again: a Rust call that recorded nothing would show it.
        marker();
        let e = rust();
        assert_ne!(status, 0, "{name}");
        assert_eq!((e.status(), e.message()), (Status(status), message.as_str()), "{name}");
        assert!(e.rpc_error().is_none() && e.revert().is_none(), "{name}: an offline failure reads no record");
    }
    drop(cases);
    // A context setter's failure too.
    let e = ctx.set_paymaster_context(Some("[1]")).unwrap_err();
    assert_eq!(e.status(), Status::JSON_PARSE);
}

const ZERO_WORD: &str = r#""0x0000000000000000000000000000000000000000000000000000000000000000""#;

fn refusing_context(message: &'static str) -> Context {
    let mut ctx = offline_context();
    let (transport, _) = scripted(move |method, _, id| match method {
        "eth_call" => result(id, ZERO_WORD),
        "eth_estimateUserOperationGas" => rpc_error(id, -32500, message, None),
        _ => rpc_error(id, -32601, "unscripted", None),
    });
    ctx.set_transport(transport).unwrap();
    ctx.set_gas_middleware(GasMiddleware::custom(|_| Ok(GasPrice { max_fee_per_gas: 7, max_priority_fee_per_gas: 3 })))
        .unwrap();
    ctx.set_logger(|_| {}).unwrap();
    ctx
}

#[test]
fn a_refused_send_carries_the_rpc_record_and_its_decoded_reason() {
    let ctx = refusing_context("validation reverted: AA21 didn't pay prefund");
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.send(&[Call::new([0x55; 20], &[])]).unwrap_err();
    assert_eq!(e.status(), Status::GAS_ESTIMATION);
    assert_eq!(e.message(), last_error());
    let rpc = e.rpc_error().expect("the record");
    assert_eq!((rpc.method.as_str(), rpc.code, rpc.http_status), ("eth_estimateUserOperationGas", -32500, 0));
    assert_eq!(rpc.message, "validation reverted: AA21 didn't pay prefund");
    let reason = e.revert().expect("a reason");
    assert_eq!((reason.kind, reason.entry_point_code.as_str()), (RevertKind::EntryPoint, "AA21"));
    assert_eq!(reason.message, "AA21 didn't pay prefund");
    assert_eq!(last_revert().as_ref(), Some(reason));
    assert!(e.to_string().contains("reason: AA21 didn't pay prefund"), "{e}");
}

#[test]
fn the_reason_is_read_on_the_failing_thread() {
    let ctx = refusing_context("AA25 invalid account nonce");
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    account.nonce(None).unwrap(); // clears this thread's record
    let e =
        std::thread::scope(|s| s.spawn(|| account.send(&[Call::new([0x55; 20], &[])]).unwrap_err()).join().unwrap());
    assert_eq!(e.revert().unwrap().entry_point_code, "AA25");
    assert!(last_revert().is_none(), "this thread made no failing request");
    assert!(last_rpc_error().is_none());
}

#[test]
fn a_send_without_fees_is_refused_by_the_library() {
    let mut ctx = offline_context();
    let (transport, seen) = scripted(|_, _, id| result(id, ZERO_WORD));
    ctx.set_transport(transport).unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.send(&[Call::new([0x55; 20], &[])]).unwrap_err();
    assert_eq!(e.status(), Status::NO_GAS_MIDDLEWARE);
    assert_eq!(e.message(), last_error());
    assert_eq!(seen.lock().unwrap().len(), 1, "the nonce only: {:?}", seen.lock().unwrap());
}
