//! Statuses, the library's error reports, and the boundary with C: every
//! call into the library goes through `invoke`, which reads the thread's
//! message (and for network operations the JSON-RPC error record and its
//! reason) right after the call, on the same thread. Closures the library
//! calls run through `guard`: a panic or an error stops there, is noted for
//! the `invoke` running on the thread, and C gets the failure value its
//! callback type defines.

use std::cell::RefCell;
use std::ffi::CStr;
use std::fmt;
use std::panic::{catch_unwind, AssertUnwindSafe};

use vantor_aa_sys as sys;

use crate::values::{Revert, RpcError};

/// What a closure the library calls may fail with. A [`Error`] returned by a
/// middleware keeps its status; anything else takes the middleware's default.
pub type CallbackError = Box<dyn std::error::Error + Send + Sync + 'static>;

/// An `aa_status` value. `Status::OK` is success; every other value names a
/// failure (see the `AA_ERR_*` constants of the header).
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Status(pub i32);

impl Status {
    pub const OK: Status = Status(sys::AA_OK);
    pub const NULL_ARGUMENT: Status = Status(sys::AA_ERR_NULL_ARGUMENT);
    pub const OUT_OF_MEMORY: Status = Status(sys::AA_ERR_OUT_OF_MEMORY);
    pub const INVALID_PRIVATE_KEY: Status = Status(sys::AA_ERR_INVALID_PRIVATE_KEY);
    pub const INVALID_VERSION: Status = Status(sys::AA_ERR_INVALID_VERSION);
    pub const NULL_CONTEXT: Status = Status(sys::AA_ERR_NULL_CONTEXT);
    pub const NULL_ACCOUNT: Status = Status(sys::AA_ERR_NULL_ACCOUNT);
    pub const NULL_USEROP: Status = Status(sys::AA_ERR_NULL_USEROP);
    pub const ADDRESS_DERIVATION: Status = Status(sys::AA_ERR_ADDRESS_DERIVATION);
    pub const ENCODING: Status = Status(sys::AA_ERR_ENCODING);
    pub const HASH: Status = Status(sys::AA_ERR_HASH);
    pub const SIGNING: Status = Status(sys::AA_ERR_SIGNING);
    pub const RPC: Status = Status(sys::AA_ERR_RPC);
    pub const GAS_ESTIMATION: Status = Status(sys::AA_ERR_GAS_ESTIMATION);
    pub const PAYMASTER: Status = Status(sys::AA_ERR_PAYMASTER);
    pub const INVALID_CALLS: Status = Status(sys::AA_ERR_INVALID_CALLS);
    pub const JSON_PARSE: Status = Status(sys::AA_ERR_JSON_PARSE);
    pub const JSON_SERIALIZE: Status = Status(sys::AA_ERR_JSON_SERIALIZE);
    pub const NO_GAS_MIDDLEWARE: Status = Status(sys::AA_ERR_NO_GAS_MIDDLEWARE);
    pub const RECEIPT_TIMEOUT: Status = Status(sys::AA_ERR_RECEIPT_TIMEOUT);
    pub const RECEIPT: Status = Status(sys::AA_ERR_RECEIPT);
    pub const NULL_SIGNER: Status = Status(sys::AA_ERR_NULL_SIGNER);
    pub const CANCELLED: Status = Status(sys::AA_ERR_CANCELLED);
    pub const INVALID_ARGUMENT: Status = Status(sys::AA_ERR_INVALID_ARGUMENT);
    pub const ACCOUNT_CODE: Status = Status(sys::AA_ERR_ACCOUNT_CODE);

    /// The name as the header spells it ("AA_ERR_RPC"), "AA_ERR_UNKNOWN" for
    /// other values (`aa_status_name`).
    pub fn name(self) -> &'static str {
        // SAFETY: static NUL-terminated text, never null.
        unsafe { static_text(sys::aa_status_name(self.0)) }
    }
}

impl fmt::Debug for Status {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}({})", self.name(), self.0)
    }
}

impl fmt::Display for Status {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{} ({})", self.name(), self.0)
    }
}

/// A failure reported by the library: the status and message exactly as C
/// gave them, and for network operations the JSON-RPC error record and the
/// reason it carried, read on the failing thread right after the call.
#[derive(Clone, Debug)]
pub struct Error(Box<Details>);

#[derive(Clone, Debug)]
struct Details {
    status: Status,
    message: String,
    rpc_error: Option<RpcError>,
    revert: Option<Revert>,
    callback: Option<String>,
}

impl Error {
    /// The error of a status returned by a call just made on this thread.
    fn read(status: i32, network: bool) -> Error {
        Error(Box::new(Details {
            status: Status(status),
            message: last_error(),
            rpc_error: if network { last_rpc_error() } else { None },
            revert: if network { last_revert() } else { None },
            callback: None,
        }))
    }

    /// An error of this binding's own argument checks (a text holding NUL).
    pub(crate) fn argument(message: impl Into<String>) -> Error {
        Error::new(Status::INVALID_ARGUMENT, message)
    }

    /// An error a middleware closure returns to end a send with `status`.
    pub fn new(status: Status, message: impl Into<String>) -> Error {
        Error(Box::new(Details { status, message: message.into(), rpc_error: None, revert: None, callback: None }))
    }

    /// The `aa_status` the call returned.
    pub fn status(&self) -> Status {
        self.0.status
    }

    /// The thread's message (`aa_get_last_error`) read right after the call.
    pub fn message(&self) -> &str {
        &self.0.message
    }

    /// The operation's last JSON-RPC error reply (`aa_get_last_rpc_error`);
    /// network operations only.
    pub fn rpc_error(&self) -> Option<&RpcError> {
        self.0.rpc_error.as_ref()
    }

    /// The reason that reply carried (`aa_get_last_revert`); network
    /// operations only.
    pub fn revert(&self) -> Option<&Revert> {
        self.0.revert.as_ref()
    }

    /// What a closure of this binding failed or panicked with during the
    /// call (the first one), if any: the cause behind the status.
    pub fn callback(&self) -> Option<&str> {
        self.0.callback.as_deref()
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let d = &self.0;
        write!(f, "{}", d.status)?;
        if !d.message.is_empty() {
            write!(f, ": {}", d.message)?;
        }
        if let Some(rpc) = &d.rpc_error {
            write!(f, " [{} answered {} {:?}]", rpc.method, rpc.code, rpc.message)?;
        }
        if let Some(revert) = &d.revert {
            write!(f, " reason: {revert}")?;
        }
        if let Some(cause) = &d.callback {
            write!(f, " (callback: {cause})")?;
        }
        Ok(())
    }
}

impl std::error::Error for Error {}

/// `Result` with this crate's [`Error`].
pub type Result<T, E = Error> = std::result::Result<T, E>;

/// # Safety
/// `p` is null or static NUL-terminated text.
pub(crate) unsafe fn static_text(p: *const std::ffi::c_char) -> &'static str {
    if p.is_null() {
        return "";
    }
    CStr::from_ptr(p).to_str().unwrap_or("")
}

/// # Safety
/// `p` is null or NUL-terminated text valid for the call.
pub(crate) unsafe fn text(p: *const std::ffi::c_char) -> String {
    if p.is_null() {
        return String::new();
    }
    CStr::from_ptr(p).to_string_lossy().into_owned()
}

/// The version text of the loaded library (`aa_version`), e.g. "0.2.0".
pub fn version() -> &'static str {
    // SAFETY: static text, never null.
    unsafe { static_text(sys::aa_version()) }
}

/// The last message the library recorded on the calling thread ("" if none).
pub fn last_error() -> String {
    // SAFETY: never null; valid until the next message on this thread.
    unsafe { text(sys::aa_get_last_error()) }
}

/// The calling thread's record of the last JSON-RPC error reply, if set.
pub fn last_rpc_error() -> Option<RpcError> {
    let mut raw = sys::aa_rpc_error {
        code: 0,
        http_status: 0,
        method: std::ptr::null(),
        message: std::ptr::null(),
        data: std::ptr::null(),
    };
    // SAFETY: raw is a valid record; its texts live in thread-local storage
    // until the next network operation of this thread, and are copied here.
    unsafe {
        if sys::aa_get_last_rpc_error(&mut raw) == 0 {
            return None;
        }
        Some(RpcError {
            code: raw.code,
            http_status: raw.http_status,
            method: text(raw.method),
            message: text(raw.message),
            data: text(raw.data),
        })
    }
}

/// The reason the calling thread's last JSON-RPC error reply carried, if any
/// (`aa_get_last_revert`).
pub fn last_revert() -> Option<Revert> {
    let mut raw = Revert::empty_record();
    // SAFETY: raw is a valid record with its struct_size set.
    if unsafe { sys::aa_get_last_revert(&mut raw) } == 0 {
        return None;
    }
    Some(Revert::from_record(&raw))
}

thread_local! {
    /// One slot per `invoke` running on this thread (nested ones too): the
    /// first callback failure during it, and whether it was only the
    /// logger's (which a later failure of another callback replaces: that
    /// one is what failed the operation).
    static FRAMES: RefCell<Vec<Option<(String, bool)>>> = const { RefCell::new(Vec::new()) };
}

/// Calls into C and turns a non-zero status into [`Error`]. `network`: the
/// function clears and fills the JSON-RPC error record.
pub(crate) fn invoke(network: bool, call: impl FnOnce() -> i32) -> Result<()> {
    FRAMES.with(|f| f.borrow_mut().push(None));
    let status = call();
    let error = if status != 0 { Some(Error::read(status, network)) } else { None };
    let parked = FRAMES.with(|f| f.borrow_mut().pop()).flatten();
    match error {
        Some(mut e) => {
            e.0.callback = parked.map(|(what, _)| what);
            Err(e)
        }
        // Success: whatever a callback noted (a logger's panic) costs no result.
        None => Ok(()),
    }
}

fn park(what: String, logger: bool) {
    FRAMES.with(|f| match f.try_borrow_mut() {
        Ok(mut frames) => match frames.last_mut() {
            Some(slot) => {
                let replace = match slot {
                    None => true,
                    Some((_, was_logger)) => *was_logger && !logger,
                };
                if replace {
                    *slot = Some((what, logger));
                }
            }
            // A library call made by C code of the host, not through us.
            None => eprintln!("vantor_aa: a callback failed outside a call of the binding: {what}"),
        },
        Err(_) => eprintln!("vantor_aa: a callback failed: {what}"),
    });
}

fn panic_text(payload: &(dyn std::any::Any + Send)) -> String {
    if let Some(s) = payload.downcast_ref::<&str>() {
        format!("panicked: {s}")
    } else if let Some(s) = payload.downcast_ref::<String>() {
        format!("panicked: {s}")
    } else {
        "panicked".to_string()
    }
}

/// Runs a closure for C: its value, or (after noting the failure for the
/// running `invoke`) `failure` applied to the error it returned (`None`
/// for a panic). Nothing unwinds past this point.
pub(crate) fn guard<R>(
    what: &str,
    failure: impl FnOnce(Option<&CallbackError>) -> R,
    body: impl FnOnce() -> std::result::Result<R, CallbackError>,
) -> R {
    let outcome = catch_unwind(AssertUnwindSafe(body));
    // Building the note and the failure value must not unwind either.
    let fallback = catch_unwind(AssertUnwindSafe(move || match outcome {
        Ok(Ok(value)) => Ok(value),
        Ok(Err(e)) => {
            park(format!("{what}: {e}"), what == "logger");
            Err(failure(Some(&e)))
        }
        Err(payload) => {
            park(format!("{what} {}", panic_text(payload.as_ref())), what == "logger");
            // The payload is dropped here, inside the catch.
            drop(payload);
            Err(failure(None))
        }
    }));
    match fallback {
        Ok(Ok(v)) | Ok(Err(v)) => v,
        Err(payload) => {
            std::mem::forget(payload);
            eprintln!("vantor_aa: a callback's failure could not be reported; aborting");
            std::process::abort();
        }
    }
}

/// The status a failing middleware returns: a non-zero [`Error`]'s own,
/// else `default`.
pub(crate) fn status_of(error: Option<&CallbackError>, default: i32) -> i32 {
    match error.and_then(|e| e.downcast_ref::<Error>()) {
        Some(e) if e.status().0 != 0 => e.status().0,
        _ => default,
    }
}
