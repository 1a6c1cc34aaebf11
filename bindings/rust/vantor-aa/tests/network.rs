//! Timeouts and the cancel hook against a server on 127.0.0.1 that accepts
//! connections and never answers.

mod support;

use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Arc;
use std::time::Duration;

use support::*;
use vantor_aa::*;

#[test]
fn a_request_timeout_fails_the_call_with_the_librarys_message() {
    let server = StallingServer::start();
    let mut ctx = Context::new(31337, &server.url).unwrap();
    ctx.set_http_options(HttpOptions { connect_timeout_ms: 2000, request_timeout_ms: 300, ..HttpOptions::default() })
        .unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.nonce(None).unwrap_err();
    assert_eq!(e.status(), Status::RPC);
    assert!(e.message().contains("Timeout"), "{e}");
    assert_eq!(e.message(), last_error());
}

#[test]
fn a_cancel_from_another_thread_stops_a_blocked_call() {
    let server = StallingServer::start();
    let mut ctx = Context::new(31337, &server.url).unwrap();
    let stop = Arc::new(AtomicBool::new(false));
    let flag = stop.clone();
    ctx.set_http_options(HttpOptions::default().with_cancel(move || flag.load(Ordering::SeqCst))).unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = std::thread::scope(|s| {
        let call = s.spawn(|| account.is_deployed().unwrap_err());
        std::thread::sleep(Duration::from_millis(200));
        stop.store(true, Ordering::SeqCst);
        call.join().unwrap()
    });
    assert_eq!((e.status(), e.message()), (Status::CANCELLED, "cancelled by the host"));
    assert!(e.callback().is_none());
}

#[test]
fn a_receipt_wait_ends_at_its_time_limit() {
    let mut ctx = offline_context();
    let (transport, seen) = scripted(|_, _, id| result(id, "null"));
    ctx.set_transport(transport).unwrap();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let e = account.wait_for_receipt(&[0x11; 32], 50, 10).unwrap_err();
    assert_eq!(e.status(), Status::RECEIPT_TIMEOUT);
    assert!(seen.lock().unwrap().iter().all(|(m, _)| m == "eth_getUserOperationReceipt"));
}
