//! The values passed to and from the library, and its C-heap buffers.

use std::ffi::{c_char, c_void};
use std::fmt;

use vantor_aa_sys as sys;

use crate::error::{invoke, Result};

/// EntryPoint v0.7, where a Tessel account's operations go.
pub const ENTRY_POINT_V07: &str = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
/// EntryPoint v0.8, where an EIP-7702 account's operations go.
pub const ENTRY_POINT_V08: &str = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";
/// The default delegate of an EIP-7702 account (Simple7702Account).
pub const SIMPLE_7702_ACCOUNT: &str = "0xe6Cae83BdE06E4c305530e199D7217f42808555B";

extern "C" {
    fn malloc(size: usize) -> *mut c_void;
}

/// A copy of `bytes` on the C heap, for C to release with free(); null for
/// no bytes. `None` when the allocation failed.
pub(crate) fn heap_copy(bytes: &[u8]) -> Option<*mut u8> {
    if bytes.is_empty() {
        return Some(std::ptr::null_mut());
    }
    // SAFETY: a fresh block of bytes.len() bytes, filled before it is handed on.
    unsafe {
        let block = malloc(bytes.len()) as *mut u8;
        if block.is_null() {
            return None;
        }
        std::ptr::copy_nonoverlapping(bytes.as_ptr(), block, bytes.len());
        Some(block)
    }
}

/// A buffer the library handed over, released with `aa_free` when dropped:
/// on every path, a panic included.
pub(crate) struct CBuffer {
    pub(crate) ptr: *mut u8,
    pub(crate) len: usize,
}

impl CBuffer {
    pub(crate) fn new() -> CBuffer {
        CBuffer { ptr: std::ptr::null_mut(), len: 0 }
    }

    pub(crate) fn to_vec(&self) -> Vec<u8> {
        if self.ptr.is_null() || self.len == 0 {
            return Vec::new();
        }
        // SAFETY: the library wrote len bytes at ptr.
        unsafe { std::slice::from_raw_parts(self.ptr, self.len) }.to_vec()
    }
}

impl Drop for CBuffer {
    fn drop(&mut self) {
        // SAFETY: null or a buffer of the library, released once.
        unsafe { sys::aa_free(self.ptr as *mut c_void) }
    }
}

/// The library's JSON text as a String (the library writes ASCII).
pub(crate) fn json_text(buffer: &CBuffer) -> String {
    String::from_utf8_lossy(&buffer.to_vec()).into_owned()
}

/// One call of an account: target, value in wei (256-bit big-endian) and
/// call data (borrowed for the call into the library).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct Call<'a> {
    pub target: [u8; 20],
    pub value: [u8; 32],
    pub data: &'a [u8],
}

impl<'a> Call<'a> {
    /// A call of `target` with `data` and no value.
    pub fn new(target: [u8; 20], data: &'a [u8]) -> Call<'a> {
        Call { target, value: [0; 32], data }
    }

    /// The same call sending `wei`.
    pub fn with_value(mut self, wei: u128) -> Call<'a> {
        self.value = [0; 32];
        self.value[16..].copy_from_slice(&wei.to_be_bytes());
        self
    }
}

pub(crate) fn raw_calls(calls: &[Call<'_>]) -> Vec<sys::aa_call> {
    calls
        .iter()
        .map(|c| sys::aa_call {
            target: c.target,
            value: c.value,
            data: if c.data.is_empty() { std::ptr::null() } else { c.data.as_ptr() },
            data_len: c.data.len(),
        })
        .collect()
}

/// Fees a gas middleware gives.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct GasPrice {
    pub max_fee_per_gas: u64,
    pub max_priority_fee_per_gas: u64,
}

/// Sponsorship data a paymaster middleware gives.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct PaymasterResult {
    pub paymaster: [u8; 20],
    pub verification_gas_limit: u64,
    pub post_op_gas_limit: u64,
    pub paymaster_data: Vec<u8>,
}

/// What a send may change (`aa_send_options`); the default changes nothing.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct SendOptions {
    /// 192-bit nonce key, big-endian; all zero: key 0.
    pub nonce_key: [u8; 24],
    pub call_gas_limit: u64,
    pub verification_gas_limit: u64,
    pub pre_verification_gas: u64,
    pub max_fee_per_gas: u64,
    pub max_priority_fee_per_gas: u64,
    /// 0: the library's default.
    pub gas_buffer_percent: u32,
}

impl SendOptions {
    pub(crate) fn raw(&self) -> sys::aa_send_options {
        sys::aa_send_options {
            struct_size: std::mem::size_of::<sys::aa_send_options>() as u32,
            nonce_key: self.nonce_key,
            call_gas_limit: self.call_gas_limit,
            verification_gas_limit: self.verification_gas_limit,
            pre_verification_gas: self.pre_verification_gas,
            max_fee_per_gas: self.max_fee_per_gas,
            max_priority_fee_per_gas: self.max_priority_fee_per_gas,
            gas_buffer_percent: self.gas_buffer_percent,
        }
    }
}

/// The record of a JSON-RPC error reply (`aa_rpc_error`).
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct RpcError {
    pub code: i64,
    /// 0 when a transport closure answered.
    pub http_status: i32,
    pub method: String,
    pub message: String,
    /// The error's "data" member as compact JSON text, "" when absent.
    pub data: String,
}

/// The kind of a decoded revert reason (`AA_REVERT_*`).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum RevertKind {
    None,
    Error,
    Panic,
    Custom,
    EntryPoint,
    /// A value this binding does not know.
    Other(i32),
}

impl RevertKind {
    fn of(value: i32) -> RevertKind {
        match value {
            sys::AA_REVERT_NONE => RevertKind::None,
            sys::AA_REVERT_ERROR => RevertKind::Error,
            sys::AA_REVERT_PANIC => RevertKind::Panic,
            sys::AA_REVERT_CUSTOM => RevertKind::Custom,
            sys::AA_REVERT_ENTRY_POINT => RevertKind::EntryPoint,
            other => RevertKind::Other(other),
        }
    }

    /// The `AA_REVERT_*` value.
    pub fn value(self) -> i32 {
        match self {
            RevertKind::None => sys::AA_REVERT_NONE,
            RevertKind::Error => sys::AA_REVERT_ERROR,
            RevertKind::Panic => sys::AA_REVERT_PANIC,
            RevertKind::Custom => sys::AA_REVERT_CUSTOM,
            RevertKind::EntryPoint => sys::AA_REVERT_ENTRY_POINT,
            RevertKind::Other(v) => v,
        }
    }
}

/// A decoded revert reason (`aa_revert`); the fields as the header
/// describes them.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Revert {
    pub kind: RevertKind,
    /// "AA23" and the like when the EntryPoint named one, else "".
    pub entry_point_code: String,
    pub message: String,
    pub panic_code: u64,
    pub selector: [u8; 4],
    pub inner_kind: RevertKind,
    pub inner_message: String,
}

fn chars(raw: &[c_char]) -> String {
    let bytes: Vec<u8> = raw.iter().take_while(|&&c| c != 0).map(|&c| c as u8).collect();
    String::from_utf8_lossy(&bytes).into_owned()
}

impl Revert {
    pub(crate) fn empty_record() -> sys::aa_revert {
        sys::aa_revert {
            struct_size: std::mem::size_of::<sys::aa_revert>() as u32,
            kind: 0,
            entry_point_code: [0; 5],
            message: [0; 512],
            panic_code: 0,
            selector: [0; 4],
            inner_kind: 0,
            inner_message: [0; 512],
        }
    }

    pub(crate) fn from_record(raw: &sys::aa_revert) -> Revert {
        Revert {
            kind: RevertKind::of(raw.kind),
            entry_point_code: chars(&raw.entry_point_code),
            message: chars(&raw.message),
            panic_code: raw.panic_code,
            selector: raw.selector,
            inner_kind: RevertKind::of(raw.inner_kind),
            inner_message: chars(&raw.inner_message),
        }
    }

    /// Decodes ABI revert data offline (`aa_decode_revert`).
    pub fn decode(data: &[u8]) -> Result<Revert> {
        let mut raw = Revert::empty_record();
        // SAFETY: data is valid for data.len() bytes; raw is a valid record.
        invoke(false, || unsafe { sys::aa_decode_revert(data.as_ptr(), data.len(), &mut raw) })?;
        Ok(Revert::from_record(&raw))
    }
}

impl fmt::Display for Revert {
    /// The message, the EntryPoint code before it, an inner message after it.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        if !self.entry_point_code.is_empty() && !self.message.starts_with(&self.entry_point_code) {
            write!(f, "{} ", self.entry_point_code)?;
        }
        write!(f, "{}", self.message)?;
        if self.inner_kind != RevertKind::None && !self.inner_message.is_empty() {
            write!(f, " ({})", self.inner_message)?;
        }
        Ok(())
    }
}

/// Where an operation stands (`AA_USEROP_*`).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum OperationStatus {
    Unknown,
    Pending,
    Included,
    Other(i32),
}

impl OperationStatus {
    pub(crate) fn of(value: i32) -> OperationStatus {
        match value {
            sys::AA_USEROP_UNKNOWN => OperationStatus::Unknown,
            sys::AA_USEROP_PENDING => OperationStatus::Pending,
            sys::AA_USEROP_INCLUDED => OperationStatus::Included,
            other => OperationStatus::Other(other),
        }
    }
}

/// A user operation's receipt as typed values (`aa_receipt`).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Receipt {
    pub success: bool,
    pub user_op_hash: [u8; 32],
    pub sender: [u8; 20],
    /// Big-endian.
    pub nonce: [u8; 32],
    /// All zero when there was no paymaster.
    pub paymaster: [u8; 20],
    /// Wei, big-endian.
    pub actual_gas_cost: [u8; 32],
    pub actual_gas_used: [u8; 32],
    pub transaction_hash: [u8; 32],
    pub block_number: u64,
    /// A failed operation's reason; kind `None` when there is none.
    pub revert: Revert,
}

impl Receipt {
    /// Reads a receipt's JSON text (`aa_receipt_read`): what
    /// `Account::wait_for_receipt` returns, or any bundler's
    /// eth_getUserOperationReceipt result.
    pub fn read(json: &[u8]) -> Result<Receipt> {
        let mut raw = sys::aa_receipt {
            struct_size: std::mem::size_of::<sys::aa_receipt>() as u32,
            success: 0,
            user_op_hash: [0; 32],
            sender: [0; 20],
            nonce: [0; 32],
            paymaster: [0; 20],
            actual_gas_cost: [0; 32],
            actual_gas_used: [0; 32],
            transaction_hash: [0; 32],
            block_number: 0,
            revert: Revert::empty_record(),
        };
        // SAFETY: json is valid for its length; raw is a valid record.
        invoke(false, || unsafe { sys::aa_receipt_read(json.as_ptr(), json.len(), &mut raw) })?;
        Ok(Receipt {
            success: raw.success != 0,
            user_op_hash: raw.user_op_hash,
            sender: raw.sender,
            nonce: raw.nonce,
            paymaster: raw.paymaster,
            actual_gas_cost: raw.actual_gas_cost,
            actual_gas_used: raw.actual_gas_used,
            transaction_hash: raw.transaction_hash,
            block_number: raw.block_number,
            revert: Revert::from_record(&raw.revert),
        })
    }
}

/// An EIP-7702 authorization (`aa_authorization`).
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct Authorization {
    pub chain_id: u64,
    /// The delegate.
    pub address: [u8; 20],
    pub nonce: u64,
    pub y_parity: u8,
    pub r: [u8; 32],
    pub s: [u8; 32],
}

impl Authorization {
    /// An unsigned authorization.
    pub fn new(chain_id: u64, address: [u8; 20], nonce: u64) -> Authorization {
        Authorization { chain_id, address, nonce, ..Authorization::default() }
    }

    pub(crate) fn raw(&self) -> sys::aa_authorization {
        sys::aa_authorization {
            struct_size: std::mem::size_of::<sys::aa_authorization>() as u32,
            chain_id: self.chain_id,
            address: self.address,
            nonce: self.nonce,
            y_parity: self.y_parity,
            r: self.r,
            s: self.s,
        }
    }

    pub(crate) fn from_raw(raw: &sys::aa_authorization) -> Authorization {
        Authorization {
            chain_id: raw.chain_id,
            address: raw.address,
            nonce: raw.nonce,
            y_parity: raw.y_parity,
            r: raw.r,
            s: raw.s,
        }
    }

    /// The digest its signature signs (`aa_authorization_hash`).
    pub fn hash(&self) -> Result<[u8; 32]> {
        let raw = self.raw();
        let mut out = [0u8; 32];
        // SAFETY: both records are valid for the call.
        invoke(false, || unsafe { sys::aa_authorization_hash(&raw, out.as_mut_ptr()) })?;
        Ok(out)
    }
}
