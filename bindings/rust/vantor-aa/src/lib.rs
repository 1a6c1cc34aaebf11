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
