//! The offline road: a Tessel account of a key, an operation of two calls,
//! its hash, signature and JSON, with no network. The same lines as the C
//! example host `examples/offline_demo.c`.
//!
//! Run: `cargo run --example offline` (with PKG_CONFIG_PATH naming the
//! directory of vantor_aa.pc, and the library on the loader's path).

use vantor_aa::{Account, Call, Context, Signer};

/// The first well-known development key of local test chains.
const TEST_KEY: [u8; 32] = [
    0xac, 0x09, 0x74, 0xbe, 0xc3, 0x9a, 0x17, 0xe3, 0x6b, 0xa4, 0xa6, 0xb4, 0xd2, 0x38, 0xff, 0x94, 0x4b, 0xac, 0xb4,
    0x78, 0xcb, 0xed, 0x5e, 0xfc, 0xae, 0x78, 0x4d, 0x7b, 0xf4, 0xf2, 0xff, 0x80,
];

fn hex(bytes: &[u8]) -> String {
    bytes.iter().fold(String::from("0x"), |s, b| s + &format!("{b:02x}"))
}

fn main() -> Result<(), vantor_aa::Error> {
    // Nothing is sent: the endpoint is only named.
    let ctx = Context::new(31337, "http://127.0.0.1:8545")?;
    let signer = Signer::local(&TEST_KEY)?;
    let account = Account::tessel(&ctx, &signer, 1, 0)?;
    println!("account address:   {}", hex(&account.address()));

    // 1 wei to one address, and a call with 4 bytes of data to another.
    let selector = [0xde, 0xad, 0xbe, 0xef];
    let calls = [Call::new([0x55; 20], &[]).with_value(1), Call::new([0x66; 20], &selector)];
    let mut op = account.build(&calls)?;
    op.sign(&account)?;
    println!("user operation hash: {}", hex(&op.hash(&account)?));
    println!("user operation JSON: {}", op.to_json()?);
    Ok(())
}
