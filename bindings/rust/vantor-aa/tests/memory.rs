//! 100,000 offline operations (build, hash, sign, JSON, drop) leave the
//! resident memory flat: every handle and every buffer the library hands
//! over is released, on the failing paths too. Alone in its test binary, so
//! that no other test's memory moves the numbers.

mod support;

use support::*;
use vantor_aa::*;

fn resident_kib() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").expect("/proc/self/status");
    let line = status.lines().find(|l| l.starts_with("VmRSS:")).expect("VmRSS");
    line.split_whitespace().nth(1).unwrap().parse().unwrap()
}

#[test]
fn a_hundred_thousand_operations_leave_resident_memory_flat() {
    let ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let data = [0xde, 0xad, 0xbe, 0xef];
    let calls = [Call::new([0x55; 20], &[]).with_value(1), Call::new([0x66; 20], &data)];
    let round = |i: u32| {
        let mut op = account.build(&calls).unwrap();
        let hash = op.hash(&account).unwrap();
        op.sign(&account).unwrap();
        let json = op.to_json().unwrap();
        assert!(json.len() > 100 && hash != [0; 32]);
        if i % 10 == 0 {
            // The failing paths: an error with its message, a buffer-less call.
            assert_eq!(op.set_signature(&[]).unwrap_err().status(), Status::INVALID_ARGUMENT);
            assert!(account.wrap_signature(&[1; 65]).unwrap().len() > 65);
        }
    };
    for i in 0..5_000 {
        round(i);
    }
    let before = resident_kib();
    for i in 0..100_000 {
        round(i);
    }
    let after = resident_kib();
    // A leak of one JSON text a round alone would be some 50 MiB.
    assert!(after < before + 8 * 1024, "resident memory grew from {before} KiB to {after} KiB");
    eprintln!("resident memory: {before} KiB before, {after} KiB after 100,000 operations");
}
