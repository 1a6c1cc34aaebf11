//! Smart accounts: a Tessel account (EntryPoint v0.7) or an EIP-7702
//! account (EntryPoint v0.8).

use std::marker::PhantomData;
use std::ptr::NonNull;

use vantor_aa_sys as sys;

use crate::context::Context;
use crate::error::{invoke, Result};
use crate::signer::Signer;
use crate::userop::UserOp;
use crate::values::{json_text, raw_calls, Authorization, CBuffer, Call, OperationStatus, Receipt, SendOptions};

/// A smart account over a context and a signer (`aa_account`); it borrows
/// both, so it cannot outlive either. Operations only read an account: it is
/// `Send` and `Sync`.
pub struct Account<'a> {
    ptr: NonNull<sys::aa_account>,
    address: [u8; 20],
    context: &'a Context,
    _signer: PhantomData<&'a Signer>,
}

// SAFETY: accounts are only read by operations (the library's thread rules);
// what they borrow is Sync.
unsafe impl Send for Account<'_> {}
unsafe impl Sync for Account<'_> {}

impl<'a> Account<'a> {
    /// A Tessel account of `version` (0, 1 or 2) and `index`, at its
    /// counterfactual address.
    pub fn tessel(context: &'a Context, signer: &'a Signer, version: u32, index: u32) -> Result<Account<'a>> {
        let mut out = std::ptr::null_mut();
        // SAFETY: live handles, borrowed for the account's life.
        invoke(false, || unsafe {
            sys::aa_account_create(context.as_ptr(), signer.as_ptr(), version, index, &mut out)
        })?;
        Account::adopt(out, context)
    }

    /// The EIP-7702 account of the signer's own address, delegating to
    /// `implementation` (`None`: Simple7702Account).
    pub fn eip7702(context: &'a Context, signer: &'a Signer, implementation: Option<&[u8; 20]>) -> Result<Account<'a>> {
        let mut out = std::ptr::null_mut();
        let delegate = implementation.map_or(std::ptr::null(), |a| a.as_ptr());
        // SAFETY: as above; the delegate is 20 bytes or null.
        invoke(false, || unsafe {
            sys::aa_account_create_7702(context.as_ptr(), signer.as_ptr(), delegate, &mut out)
        })?;
        Account::adopt(out, context)
    }

    fn adopt(out: *mut sys::aa_account, context: &'a Context) -> Result<Account<'a>> {
        let mut account = Account {
            ptr: NonNull::new(out).expect("the library gave an account"),
            address: [0; 20],
            context,
            _signer: PhantomData,
        };
        let mut address = [0u8; 20];
        let ptr = account.as_ptr();
        // SAFETY: a live account and 20 writable bytes.
        invoke(false, || unsafe { sys::aa_account_get_address(ptr, address.as_mut_ptr()) })?;
        account.address = address;
        Ok(account)
    }

    pub(crate) fn as_ptr(&self) -> *mut sys::aa_account {
        self.ptr.as_ptr()
    }

    /// The account's 20-byte address.
    pub fn address(&self) -> [u8; 20] {
        self.address
    }

    /// The context the account works on.
    pub fn context(&self) -> &'a Context {
        self.context
    }

    /// The offline record of `calls` (`aa_userop_build`).
    pub fn build(&self, calls: &[Call<'_>]) -> Result<UserOp> {
        UserOp::build(self, calls)
    }

    /// Sends `calls` in one user operation and returns its hash.
    pub fn send(&self, calls: &[Call<'_>]) -> Result<[u8; 32]> {
        let raw = raw_calls(calls);
        let mut out = [0u8; 32];
        let ptr = self.as_ptr();
        // SAFETY: the calls and their data live for the call.
        invoke(true, || unsafe { sys::aa_send_userop(ptr, raw.as_ptr(), raw.len(), out.as_mut_ptr()) })?;
        Ok(out)
    }

    /// [`send`](Self::send) with options (`aa_send_userop_with`).
    pub fn send_with(&self, calls: &[Call<'_>], options: &SendOptions) -> Result<[u8; 32]> {
        let raw = raw_calls(calls);
        let record = options.raw();
        let mut out = [0u8; 32];
        let ptr = self.as_ptr();
        // SAFETY: as above.
        invoke(true, || unsafe { sys::aa_send_userop_with(ptr, raw.as_ptr(), raw.len(), &record, out.as_mut_ptr()) })?;
        Ok(out)
    }

    /// Every step of a send up to the final paymaster data, without signing
    /// or submitting (`aa_prepare_userop`).
    pub fn prepare(&self, calls: &[Call<'_>], options: Option<&SendOptions>) -> Result<UserOp> {
        let raw = raw_calls(calls);
        let record = options.map(SendOptions::raw);
        let options_ptr = record.as_ref().map_or(std::ptr::null(), |r| r as *const _);
        let mut out = std::ptr::null_mut();
        let ptr = self.as_ptr();
        // SAFETY: as above.
        invoke(true, || unsafe { sys::aa_prepare_userop(ptr, raw.as_ptr(), raw.len(), options_ptr, &mut out) })?;
        Ok(UserOp::adopt(out))
    }

    /// The EntryPoint nonce for a 192-bit key (`None`: key 0), big-endian.
    pub fn nonce(&self, key: Option<&[u8; 24]>) -> Result<[u8; 32]> {
        let mut out = [0u8; 32];
        let key = key.map_or(std::ptr::null(), |k| k.as_ptr());
        let ptr = self.as_ptr();
        // SAFETY: 24 bytes or null; 32 writable bytes.
        invoke(true, || unsafe { sys::aa_account_get_nonce(ptr, key, out.as_mut_ptr()) })?;
        Ok(out)
    }

    /// Whether the account has code (for an EIP-7702 account: its delegation).
    pub fn is_deployed(&self) -> Result<bool> {
        let mut out = 0i32;
        let ptr = self.as_ptr();
        // SAFETY: a live account and a valid out pointer.
        invoke(true, || unsafe { sys::aa_account_is_deployed(ptr, &mut out) })?;
        Ok(out != 0)
    }

    /// An EIP-7702 account's signed authorization for the address's
    /// transaction nonce `nonce`.
    pub fn sign_authorization(&self, nonce: u64) -> Result<Authorization> {
        let mut record = Authorization::default().raw();
        let ptr = self.as_ptr();
        // SAFETY: a valid record with its struct_size set.
        invoke(true, || unsafe { sys::aa_account_sign_authorization(ptr, nonce, &mut record) })?;
        Ok(Authorization::from_raw(&record))
    }

    /// A Tessel account's signature wrapped for verifiers while the account
    /// may not be deployed (ERC-6492).
    pub fn wrap_signature(&self, signature: &[u8]) -> Result<Vec<u8>> {
        let mut buffer = CBuffer::new();
        let ptr = self.as_ptr();
        // SAFETY: a valid slice and out pointers; the buffer is released on drop.
        invoke(false, || unsafe {
            sys::aa_account_wrap_signature(ptr, signature.as_ptr(), signature.len(), &mut buffer.ptr, &mut buffer.len)
        })?;
        Ok(buffer.to_vec())
    }

    /// Where an operation stands, asked through the account's context.
    pub fn status(&self, user_op_hash: &[u8; 32]) -> Result<OperationStatus> {
        let mut out = 0i32;
        let ptr = self.as_ptr();
        // SAFETY: 32 readable bytes; a valid out pointer.
        invoke(true, || unsafe { sys::aa_get_user_operation_status(ptr, user_op_hash.as_ptr(), &mut out) })?;
        Ok(OperationStatus::of(out))
    }

    /// Polls for an operation's receipt and returns its JSON text; 0 means
    /// the library's defaults (60 s, every 2 s).
    pub fn wait_for_receipt(&self, user_op_hash: &[u8; 32], timeout_ms: u32, poll_interval_ms: u32) -> Result<String> {
        let mut buffer = CBuffer::new();
        let ptr = self.as_ptr();
        // SAFETY: as above; the buffer is released on drop.
        invoke(true, || unsafe {
            sys::aa_wait_for_user_operation_receipt(
                ptr,
                user_op_hash.as_ptr(),
                timeout_ms,
                poll_interval_ms,
                &mut buffer.ptr,
                &mut buffer.len,
            )
        })?;
        Ok(json_text(&buffer))
    }

    /// [`wait_for_receipt`](Self::wait_for_receipt), read as a [`Receipt`].
    pub fn wait_for_receipt_typed(
        &self,
        user_op_hash: &[u8; 32],
        timeout_ms: u32,
        poll_interval_ms: u32,
    ) -> Result<Receipt> {
        Receipt::read(self.wait_for_receipt(user_op_hash, timeout_ms, poll_interval_ms)?.as_bytes())
    }
}

impl Drop for Account<'_> {
    fn drop(&mut self) {
        // SAFETY: a live account, destroyed once; records do not borrow it.
        unsafe { sys::aa_account_destroy(self.as_ptr()) };
    }
}

impl std::fmt::Debug for Account<'_> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "Account(0x")?;
        for b in self.address {
            write!(f, "{b:02x}")?;
        }
        write!(f, ")")
    }
}
