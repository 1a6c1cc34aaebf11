//! User-operation records: the offline road and submitting a record.

use std::marker::PhantomData;
use std::ptr::NonNull;

use vantor_aa_sys as sys;

use crate::account::Account;
use crate::error::{invoke, Result};
use crate::values::{json_text, raw_calls, Authorization, CBuffer, Call};

/// A user-operation record (`aa_userop`). It copies what it needs and may
/// outlive its account and context. It must not be used by two threads at
/// once: `Send`, not `Sync`.
pub struct UserOp {
    ptr: NonNull<sys::aa_userop>,
    _not_sync: PhantomData<std::cell::Cell<()>>,
}

// SAFETY: a record may move between threads; `Cell` keeps it from being shared.
unsafe impl Send for UserOp {}

impl UserOp {
    pub(crate) fn adopt(out: *mut sys::aa_userop) -> UserOp {
        UserOp { ptr: NonNull::new(out).expect("the library gave a record"), _not_sync: PhantomData }
    }

    /// An operation of `account` executing `calls`: nonce 0, the account's
    /// deployment code, zero gas and fees, zero signature.
    pub fn build(account: &Account<'_>, calls: &[Call<'_>]) -> Result<UserOp> {
        let raw = raw_calls(calls);
        let mut out = std::ptr::null_mut();
        let ptr = account.as_ptr();
        // SAFETY: the calls and their data live for the call.
        invoke(false, || unsafe { sys::aa_userop_build(ptr, raw.as_ptr(), raw.len(), &mut out) })?;
        Ok(UserOp::adopt(out))
    }

    fn ptr(&self) -> *mut sys::aa_userop {
        self.ptr.as_ptr()
    }

    /// The 32-byte user-operation hash of the record's EntryPoint and chain.
    pub fn hash(&self, account: &Account<'_>) -> Result<[u8; 32]> {
        let mut out = [0u8; 32];
        let (ptr, acc) = (self.ptr(), account.as_ptr());
        // SAFETY: live handles; 32 writable bytes.
        invoke(false, || unsafe { sys::aa_userop_hash(ptr, acc, out.as_mut_ptr()) })?;
        Ok(out)
    }

    /// Signs the hash with the account's signer and stores the signature.
    pub fn sign(&mut self, account: &Account<'_>) -> Result<()> {
        let (ptr, acc) = (self.ptr(), account.as_ptr());
        // SAFETY: live handles; the record is ours alone (&mut).
        invoke(true, || unsafe { sys::aa_userop_sign(ptr, acc) })
    }

    /// Stores a signature made elsewhere, as given.
    pub fn set_signature(&mut self, signature: &[u8]) -> Result<()> {
        let ptr = self.ptr();
        // SAFETY: a valid slice.
        invoke(false, || unsafe { sys::aa_userop_set_signature(ptr, signature.as_ptr(), signature.len()) })
    }

    /// Attaches an authorization (EntryPoint v0.8 records), or removes it.
    pub fn set_authorization(&mut self, authorization: Option<&Authorization>) -> Result<()> {
        let record = authorization.map(Authorization::raw);
        let auth = record.as_ref().map_or(std::ptr::null(), |r| r as *const _);
        let ptr = self.ptr();
        // SAFETY: a valid record or null.
        invoke(false, || unsafe { sys::aa_userop_set_authorization(ptr, auth) })
    }

    /// The record as compact JSON text.
    pub fn to_json(&self) -> Result<String> {
        let mut buffer = CBuffer::new();
        let ptr = self.ptr();
        // SAFETY: valid out pointers; the buffer is released on drop.
        invoke(false, || unsafe { sys::aa_userop_to_json(ptr, &mut buffer.ptr, &mut buffer.len) })?;
        Ok(json_text(&buffer))
    }

    /// Merges a gas result object (JSON text) into the record.
    pub fn apply_gas_json(&mut self, json: &str) -> Result<()> {
        let ptr = self.ptr();
        // SAFETY: a valid text.
        invoke(false, || unsafe { sys::aa_userop_apply_gas_json(ptr, json.as_ptr(), json.len()) })
    }

    /// Merges a paymaster result object (JSON text) into paymasterAndData.
    pub fn apply_paymaster_json(&mut self, json: &str) -> Result<()> {
        let ptr = self.ptr();
        // SAFETY: a valid text.
        invoke(false, || unsafe { sys::aa_userop_apply_paymaster_json(ptr, json.as_ptr(), json.len()) })
    }

    /// Submits the record as it stands through the account's context.
    pub fn send(&self, account: &Account<'_>) -> Result<[u8; 32]> {
        let mut out = [0u8; 32];
        let (ptr, acc) = (self.ptr(), account.as_ptr());
        // SAFETY: live handles; 32 writable bytes.
        invoke(true, || unsafe { sys::aa_userop_send(ptr, acc, out.as_mut_ptr()) })?;
        Ok(out)
    }

    /// The largest `bump_percent` [`UserOp::replace`] accepts.
    pub const MAX_BUMP_PERCENT: u32 = sys::AA_REPLACE_MAX_BUMP_PERCENT;

    /// Submits the replacement of this submitted operation with both fees
    /// raised by at least `bump_percent` (0: the library's default; at most
    /// [`UserOp::MAX_BUMP_PERCENT`]); on success the record is the
    /// replacement.
    pub fn replace(&mut self, account: &Account<'_>, bump_percent: u32) -> Result<[u8; 32]> {
        let mut out = [0u8; 32];
        let (ptr, acc) = (self.ptr(), account.as_ptr());
        // SAFETY: as above.
        invoke(true, || unsafe { sys::aa_userop_replace(ptr, acc, bump_percent, out.as_mut_ptr()) })?;
        Ok(out)
    }
}

impl Drop for UserOp {
    fn drop(&mut self) {
        // SAFETY: a live record, destroyed once.
        unsafe { sys::aa_userop_destroy(self.ptr()) };
    }
}

impl std::fmt::Debug for UserOp {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("UserOp")
    }
}
