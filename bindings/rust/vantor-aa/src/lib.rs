//! Safe Rust over libvantor_aa's C interface: ERC-4337 smart accounts (a
//! Tessel account on EntryPoint v0.7, an EIP-7702 account on EntryPoint
//! v0.8), offline and over JSON-RPC.
//!
//! Every byte and decision is the library's: this crate owns the handles
//! (released on `Drop`), turns each failure into [`Error`] with the status
//! and message C gave, and runs the host's closures (signers, middlewares,
//! transport, cancel hook, logger) with panics caught at the boundary.
//!
//! Threads follow the library's rules: [`Context`], [`Signer`] and
//! [`Account`] are `Send + Sync` (operations only read them; hooks change
//! through `&mut Context`, impossible while an account borrows it); a
//! [`UserOp`] is `Send` but not `Sync`.
//!
//! ```no_run
//! use vantor_aa::{Account, Call, Context, Signer};
//! # fn main() -> vantor_aa::Result<()> {
//! let ctx = Context::new(31337, "http://127.0.0.1:8545")?;
//! let signer = Signer::generate()?;
//! let account = Account::tessel(&ctx, &signer, 1, 0)?;
//! let mut op = account.build(&[Call::new([0x55; 20], &[]).with_value(1)])?;
//! op.sign(&account)?;
//! println!("{}", op.to_json()?);
//! # Ok(()) }
//! ```
//!
//! An account cannot outlive the context (or signer) it borrows:
//!
//! ```compile_fail,E0597
//! use vantor_aa::{Account, Context, Signer};
//! let signer = Signer::generate().unwrap();
//! let account = {
//!     let ctx = Context::new(1, "").unwrap();
//!     Account::tessel(&ctx, &signer, 1, 0).unwrap()
//! };
//! ```
//!
//! Hooks cannot change while an account uses the context:
//!
//! ```compile_fail,E0502
//! use vantor_aa::{Account, Context, GasMiddleware, Signer};
//! let mut ctx = Context::new(1, "").unwrap();
//! let signer = Signer::generate().unwrap();
//! let account = Account::tessel(&ctx, &signer, 1, 0).unwrap();
//! ctx.set_gas_middleware(GasMiddleware::Node).unwrap();
//! drop(account);
//! ```
//!
//! A record is not shared between threads:
//!
//! ```compile_fail,E0277
//! fn shared<T: Sync>() {}
//! shared::<vantor_aa::UserOp>();
//! ```
//!
//! ```
//! fn shared<T: Send + Sync>() {}
//! fn sent<T: Send>() {}
//! shared::<vantor_aa::Context>();
//! shared::<vantor_aa::Signer>();
//! shared::<vantor_aa::Account<'static>>();
//! sent::<vantor_aa::UserOp>();
//! ```

mod account;
mod context;
mod error;
mod signer;
mod userop;
mod values;

pub use account::Account;
pub use context::{Context, GasMiddleware, HttpOptions, Middleware, PaymasterMiddleware, PaymasterRequest};
pub use error::{last_error, last_revert, last_rpc_error, version, CallbackError, Error, Result, Status};
pub use signer::{ClosureSigner, HostSigner, Signer};
pub use userop::UserOp;
pub use values::{
    Authorization, Call, GasPrice, OperationStatus, PaymasterResult, Receipt, Revert, RevertKind, RpcError,
    SendOptions, ENTRY_POINT_V07, ENTRY_POINT_V08, SIMPLE_7702_ACCOUNT,
};

/// Decodes ABI revert data offline (`aa_decode_revert`).
pub fn decode_revert(data: &[u8]) -> Result<Revert> {
    Revert::decode(data)
}

/// The raw declarations, for what this crate does not wrap.
pub use vantor_aa_sys as sys;
