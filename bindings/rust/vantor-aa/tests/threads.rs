//! The thread rules of the library as types: contexts, signers and accounts
//! are shared (`Sync`) and read by operations from several threads at once;
//! a record moves between threads (`Send`). That a record is not `Sync`,
//! and that an account cannot outlive its context or signer, is checked by
//! the `compile_fail` examples of the crate's documentation.

mod support;

use support::*;
use vantor_aa::*;

fn shared<T: Send + Sync>(_: &T) {}
fn sent<T: Send>(_: &T) {}

#[test]
fn shared_handles_give_the_same_results_from_every_thread() {
    let ctx = offline_context();
    let signer = Signer::local(&TEST_KEY).unwrap();
    let host = Signer::custom(ClosureSigner::new([0x42; 20], |_| Ok([5; 65]))).unwrap();
    let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
    let hosted = Account::tessel(&ctx, &host, 2, 1).unwrap();
    shared(&ctx);
    shared(&signer);
    shared(&account);
    let calls = [Call::new([0x55; 20], &[1, 2, 3])];
    let reference = account.build(&calls).unwrap().hash(&account).unwrap();
    sent(&account.build(&calls).unwrap());

    let results: Vec<_> = std::thread::scope(|s| {
        let workers: Vec<_> = (0..4)
            .map(|_| {
                s.spawn(|| {
                    (0..200)
                        .map(|_| {
                            let mut op = hosted.build(&calls).unwrap();
                            op.sign(&hosted).unwrap();
                            assert!(op.to_json().unwrap().contains(&"05".repeat(65)));
                            account.build(&calls).unwrap().hash(&account).unwrap()
                        })
                        .collect::<Vec<_>>()
                })
            })
            .collect();
        workers.into_iter().flat_map(|w| w.join().unwrap()).collect()
    });
    assert!(results.iter().all(|h| *h == reference));

    // A record built here is finished on another thread.
    let mut op = account.build(&calls).unwrap();
    let json = std::thread::scope(|s| {
        s.spawn(move || {
            op.sign(&account).unwrap();
            op.to_json().unwrap()
        })
        .join()
        .unwrap()
    });
    assert_ne!(Json::parse(&json).get("signature").str(), hex(&[0; 65]));
}
