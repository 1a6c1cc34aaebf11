//! Signers: a local key, a generated key, a JSON-RPC endpoint, or the host's
//! own signer in Rust.

use std::ffi::{c_int, c_void, CString};
use std::ptr::NonNull;

use vantor_aa_sys as sys;

use crate::error::{guard, invoke, CallbackError, Error, Result};

/// A signer written by the host. Each method runs on the thread of the
/// operation that signs; an error or a panic fails that operation the way
/// the library defines for a failing signer callback (`Status::SIGNING`,
/// with the cause in [`Error::callback`]).
pub trait HostSigner: Send + Sync {
    /// The signer's 20-byte address. A panic here gives the zero address.
    fn address(&self) -> [u8; 20];
    /// Signs a message, applying EIP-191 itself (a Tessel account's
    /// operations are signed this way). r || s || v.
    fn sign_message(&self, message: &[u8]) -> std::result::Result<[u8; 65], CallbackError>;
    /// Signs a 32-byte digest as given (an EIP-7702 account's operations and
    /// authorizations).
    fn sign_hash(&self, _hash: &[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> {
        Err("this signer does not sign plain digests".into())
    }
    /// Signs a 32-byte typed-data digest.
    fn sign_typed_data_hash(&self, _hash: &[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> {
        Err("this signer does not sign typed data".into())
    }
}

type SignBytes = dyn Fn(&[u8]) -> std::result::Result<[u8; 65], CallbackError> + Send + Sync;
type SignDigest = dyn Fn(&[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> + Send + Sync;

/// A [`HostSigner`] made of closures.
pub struct ClosureSigner {
    address: [u8; 20],
    sign_message: Box<SignBytes>,
    sign_hash: Option<Box<SignDigest>>,
    sign_typed_data_hash: Option<Box<SignDigest>>,
}

impl ClosureSigner {
    pub fn new(
        address: [u8; 20],
        sign_message: impl Fn(&[u8]) -> std::result::Result<[u8; 65], CallbackError> + Send + Sync + 'static,
    ) -> ClosureSigner {
        ClosureSigner { address, sign_message: Box::new(sign_message), sign_hash: None, sign_typed_data_hash: None }
    }

    pub fn with_sign_hash(
        mut self,
        f: impl Fn(&[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> + Send + Sync + 'static,
    ) -> ClosureSigner {
        self.sign_hash = Some(Box::new(f));
        self
    }

    pub fn with_sign_typed_data_hash(
        mut self,
        f: impl Fn(&[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> + Send + Sync + 'static,
    ) -> ClosureSigner {
        self.sign_typed_data_hash = Some(Box::new(f));
        self
    }
}

impl HostSigner for ClosureSigner {
    fn address(&self) -> [u8; 20] {
        self.address
    }
    fn sign_message(&self, message: &[u8]) -> std::result::Result<[u8; 65], CallbackError> {
        (self.sign_message)(message)
    }
    fn sign_hash(&self, hash: &[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> {
        match &self.sign_hash {
            Some(f) => f(hash),
            None => Err("this signer does not sign plain digests".into()),
        }
    }
    fn sign_typed_data_hash(&self, hash: &[u8; 32]) -> std::result::Result<[u8; 65], CallbackError> {
        match &self.sign_typed_data_hash {
            Some(f) => f(hash),
            None => Err("this signer does not sign typed data".into()),
        }
    }
}

/// What C holds of a host signer: the callback record and the signer.
struct HostState {
    callbacks: sys::aa_signer_callbacks,
    signer: Box<dyn HostSigner>,
}

/// A key holder (`aa_signer`). Operations only read a signer: it is `Send`
/// and `Sync`. Accounts borrow it, so it outlives them.
pub struct Signer {
    ptr: NonNull<sys::aa_signer>,
    /// A host signer's state (Box::into_raw; C holds its address), freed
    /// after the handle.
    host: *mut HostState,
}

// SAFETY: signers are only read by operations; host signers are Send + Sync.
unsafe impl Send for Signer {}
unsafe impl Sync for Signer {}

impl Signer {
    fn adopt(out: *mut sys::aa_signer, host: *mut HostState) -> Signer {
        Signer { ptr: NonNull::new(out).expect("the library gave a signer"), host }
    }

    /// A signer holding a copy of a 32-byte secp256k1 key (wiped by the
    /// library when the signer is dropped; `key` stays the caller's).
    pub fn local(key: &[u8; 32]) -> Result<Signer> {
        let mut out = std::ptr::null_mut();
        // SAFETY: 32 readable bytes and a valid out pointer.
        invoke(false, || unsafe { sys::aa_signer_local(key.as_ptr(), &mut out) })?;
        Ok(Signer::adopt(out, std::ptr::null_mut()))
    }

    /// A signer over a fresh key from the system's secure random source.
    pub fn generate() -> Result<Signer> {
        let mut out = std::ptr::null_mut();
        // SAFETY: a valid out pointer.
        invoke(false, || unsafe { sys::aa_signer_generate(&mut out) })?;
        Ok(Signer::adopt(out, std::ptr::null_mut()))
    }

    /// A signer asking the JSON-RPC endpoint at `url` to sign for `address`.
    pub fn rpc(url: &str, address: &[u8; 20]) -> Result<Signer> {
        let url = CString::new(url).map_err(|_| Error::argument("url holds a NUL byte"))?;
        let mut out = std::ptr::null_mut();
        // SAFETY: valid text, 20 bytes and out pointer.
        invoke(false, || unsafe { sys::aa_signer_rpc(url.as_ptr(), address.as_ptr(), &mut out) })?;
        Ok(Signer::adopt(out, std::ptr::null_mut()))
    }

    /// A signer whose operations run the host's [`HostSigner`].
    pub fn custom(signer: impl HostSigner + 'static) -> Result<Signer> {
        let host = Box::into_raw(Box::new(HostState {
            callbacks: sys::aa_signer_callbacks {
                sign_hash: Some(sign_hash_trampoline),
                sign_message: Some(sign_message_trampoline),
                sign_typed_data_hash: Some(sign_typed_trampoline),
                get_address: Some(address_trampoline),
            },
            signer: Box::new(signer),
        }));
        let mut out = std::ptr::null_mut();
        // SAFETY: the record and the state stay at their address until the
        // signer is destroyed.
        let made =
            invoke(false, || unsafe { sys::aa_signer_custom(&(*host).callbacks, host as *mut c_void, &mut out) });
        if let Err(e) = made {
            // SAFETY: C did not keep it.
            drop(unsafe { Box::from_raw(host) });
            return Err(e);
        }
        Ok(Signer::adopt(out, host))
    }

    pub(crate) fn as_ptr(&self) -> *mut sys::aa_signer {
        self.ptr.as_ptr()
    }
}

impl Drop for Signer {
    fn drop(&mut self) {
        // SAFETY: accounts borrow the signer, so none is left.
        unsafe { sys::aa_signer_destroy(self.as_ptr()) };
        if !self.host.is_null() {
            // SAFETY: from Box::into_raw; the handle that held it is gone.
            drop(unsafe { Box::from_raw(self.host) });
        }
    }
}

impl std::fmt::Debug for Signer {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str(if self.host.is_null() { "Signer" } else { "Signer(host)" })
    }
}

/// # Safety
/// `user_data` is a live HostState.
unsafe fn host<'a>(user_data: *mut c_void) -> &'a dyn HostSigner {
    &*(*(user_data as *const HostState)).signer
}

fn put(out: *mut u8, signature: [u8; 65]) {
    // SAFETY: the library's 65-byte output, valid during the call.
    unsafe { std::ptr::copy_nonoverlapping(signature.as_ptr(), out, 65) }
}

unsafe extern "C" fn sign_hash_trampoline(user_data: *mut c_void, hash32: *const u8, out: *mut u8) -> c_int {
    guard(
        "signer's sign_hash",
        |_| 1,
        || {
            // SAFETY: 32 readable bytes during the call.
            let digest = unsafe { &*(hash32 as *const [u8; 32]) };
            put(out, unsafe { host(user_data) }.sign_hash(digest)?);
            Ok(0)
        },
    )
}

unsafe extern "C" fn sign_typed_trampoline(user_data: *mut c_void, hash32: *const u8, out: *mut u8) -> c_int {
    guard(
        "signer's sign_typed_data_hash",
        |_| 1,
        || {
            // SAFETY: as above.
            let digest = unsafe { &*(hash32 as *const [u8; 32]) };
            put(out, unsafe { host(user_data) }.sign_typed_data_hash(digest)?);
            Ok(0)
        },
    )
}

unsafe extern "C" fn sign_message_trampoline(
    user_data: *mut c_void,
    message: *const u8,
    message_len: usize,
    out: *mut u8,
) -> c_int {
    guard(
        "signer's sign_message",
        |_| 1,
        || {
            let message = if message.is_null() || message_len == 0 {
                &[][..]
            } else {
                unsafe { std::slice::from_raw_parts(message, message_len) }
            };
            put(out, unsafe { host(user_data) }.sign_message(message)?);
            Ok(0)
        },
    )
}

unsafe extern "C" fn address_trampoline(user_data: *mut c_void, out: *mut u8) {
    let address = guard("signer's address", |_| [0u8; 20], || Ok(unsafe { host(user_data) }.address()));
    // SAFETY: the library's 20-byte output.
    unsafe { std::ptr::copy_nonoverlapping(address.as_ptr(), out, 20) }
}
