//! The context: one chain, one JSON-RPC endpoint, and the hooks of its
//! operations.

use std::collections::BTreeMap;
use std::ffi::{c_char, c_int, c_void, CString};
use std::ptr::NonNull;
use std::sync::Mutex;

use vantor_aa_sys as sys;

use crate::error::{guard, invoke, status_of, CallbackError, Error, Result};
use crate::values::{heap_copy, CBuffer, GasPrice, PaymasterResult};

type GasFn = dyn Fn(&Middleware<'_>) -> std::result::Result<GasPrice, CallbackError> + Send + Sync;
type PaymasterFn =
    dyn Fn(&Middleware<'_>, &PaymasterRequest<'_>) -> std::result::Result<PaymasterResult, CallbackError> + Send + Sync;
type TransportFn = dyn Fn(&str, &[u8]) -> std::result::Result<Vec<u8>, CallbackError> + Send + Sync;
type CancelFn = dyn Fn() -> bool + Send + Sync;
type LogFn = dyn Fn(&str) + Send + Sync;

/// Where a send takes its fees from.
pub enum GasMiddleware {
    /// No middleware: a send then needs both fees in its options.
    None,
    /// The endpoint's vantor_getUserOperationGasPrice ("fast" tier), `aa_gas_vantor`.
    Vantor,
    /// Any standard node (`aa_gas_node`).
    Node,
    /// A closure; an [`Error`] it returns ends the send with its status, any
    /// other error or a panic with `Status::RPC`.
    Custom(Box<GasFn>),
}

impl GasMiddleware {
    pub fn custom(
        f: impl Fn(&Middleware<'_>) -> std::result::Result<GasPrice, CallbackError> + Send + Sync + 'static,
    ) -> GasMiddleware {
        GasMiddleware::Custom(Box::new(f))
    }
}

/// Who sponsors a send.
pub enum PaymasterMiddleware {
    None,
    /// The endpoint's ERC-7677 paymaster service (`aa_paymaster_vantor`).
    Vantor,
    /// A closure; an [`Error`] it returns ends the send with its status, any
    /// other error or a panic with `Status::PAYMASTER`.
    Custom(Box<PaymasterFn>),
}

impl PaymasterMiddleware {
    pub fn custom(
        f: impl Fn(&Middleware<'_>, &PaymasterRequest<'_>) -> std::result::Result<PaymasterResult, CallbackError>
            + Send
            + Sync
            + 'static,
    ) -> PaymasterMiddleware {
        PaymasterMiddleware::Custom(Box::new(f))
    }
}

/// What a paymaster middleware is asked.
#[derive(Clone, Copy, Debug)]
pub struct PaymasterRequest<'a> {
    /// The user operation as compact JSON text.
    pub user_op_json: &'a str,
    /// The EntryPoint address text.
    pub entry_point: &'a str,
    pub chain_id: u64,
    /// Final data (true) or stub data (false).
    pub is_final: bool,
}

/// The context a middleware runs for: the built-in middleware to wrap.
pub struct Middleware<'a> {
    ptr: *mut sys::aa_context,
    _context: std::marker::PhantomData<&'a ()>,
}

impl Middleware<'_> {
    pub fn gas_vantor(&self) -> Result<GasPrice> {
        gas_vantor(self.ptr)
    }
    pub fn gas_node(&self) -> Result<GasPrice> {
        gas_node(self.ptr)
    }
    pub fn paymaster_vantor(&self, request: &PaymasterRequest<'_>) -> Result<PaymasterResult> {
        paymaster_vantor(self.ptr, request)
    }
}

/// The limits of the built-in HTTP client and the cancel hook of every
/// network operation on a context (`aa_http_options`).
#[derive(Default)]
pub struct HttpOptions {
    /// 0: no limit of the library's own.
    pub connect_timeout_ms: u32,
    /// One whole HTTP exchange; 0: no limit.
    pub request_timeout_ms: u32,
    pub reuse_connections: bool,
    /// Polled while a network operation blocks: true stops it
    /// (`Status::CANCELLED`); a panic stops it too.
    pub cancel: Option<Box<CancelFn>>,
}

impl HttpOptions {
    pub fn with_cancel(mut self, cancel: impl Fn() -> bool + Send + Sync + 'static) -> HttpOptions {
        self.cancel = Some(Box::new(cancel));
        self
    }
}

/// The closures a context holds; boxed, so their address stays while the
/// context moves.
#[derive(Default)]
struct Hooks {
    gas: Option<Box<GasFn>>,
    paymaster: Option<Box<PaymasterFn>>,
    transport: Option<Box<TransportFn>>,
    cancel: Option<Box<CancelFn>>,
    log: Option<Box<LogFn>>,
}

/// The middleware callbacks carry only the context pointer: its hooks are
/// found again here (pointer of the C context -> address of its Hooks).
static MIDDLEWARE_HOOKS: Mutex<BTreeMap<usize, usize>> = Mutex::new(BTreeMap::new());

fn hooks_of<'a>(ctx: *mut sys::aa_context) -> Option<&'a Hooks> {
    let map = MIDDLEWARE_HOOKS.lock().unwrap_or_else(|e| e.into_inner());
    // SAFETY: an entry lives from the context's creation to its drop, and a
    // middleware only runs during an operation that borrows the context.
    map.get(&(ctx as usize)).map(|&h| unsafe { &*(h as *const Hooks) })
}

/// One chain and one JSON-RPC endpoint, with hooks (`aa_context`).
///
/// Operations only read a context, so it is `Sync`: share `&Context` between
/// threads. Hooks and options change through `&mut self`, which the borrow
/// checker allows only while no account (and no other thread) uses it.
pub struct Context {
    ptr: NonNull<sys::aa_context>,
    /// Owned (from Box::into_raw, freed after the context); C holds its
    /// address, so it is only reached through this raw pointer.
    hooks: *mut Hooks,
    chain_id: u64,
}

// SAFETY: the library lets contexts be shared between threads as long as
// nobody changes hooks or options meanwhile (`&mut self` here); its closures
// are Send + Sync.
unsafe impl Send for Context {}
unsafe impl Sync for Context {}

fn c_text(value: &str, what: &str) -> Result<CString> {
    CString::new(value).map_err(|_| Error::argument(format!("{what} holds a NUL byte")))
}

impl Context {
    /// A context for `chain_id` whose endpoint is `rpc_url`.
    pub fn new(chain_id: u64, rpc_url: &str) -> Result<Context> {
        Context::create(chain_id, rpc_url, "")
    }

    /// A context for `chain_id` on the hosted endpoint of `project_id`.
    pub fn hosted(chain_id: u64, project_id: &str) -> Result<Context> {
        Context::create(chain_id, "", project_id)
    }

    fn create(chain_id: u64, rpc_url: &str, project_id: &str) -> Result<Context> {
        let url = c_text(rpc_url, "rpc_url")?;
        let project = c_text(project_id, "project_id")?;
        let mut out = std::ptr::null_mut();
        // SAFETY: valid texts and out pointer.
        invoke(false, || unsafe {
            sys::aa_context_create(project.as_ptr(), std::ptr::null(), url.as_ptr(), chain_id, &mut out)
        })?;
        let ptr = NonNull::new(out).expect("aa_context_create gave a context");
        let hooks = Box::into_raw(Box::<Hooks>::default());
        MIDDLEWARE_HOOKS.lock().unwrap_or_else(|e| e.into_inner()).insert(out as usize, hooks as usize);
        Ok(Context { ptr, hooks, chain_id })
    }

    pub fn chain_id(&self) -> u64 {
        self.chain_id
    }

    pub(crate) fn as_ptr(&self) -> *mut sys::aa_context {
        self.ptr.as_ptr()
    }

    fn hooks_ptr(&self) -> *mut c_void {
        self.hooks as *mut c_void
    }

    fn hooks(&mut self) -> &mut Hooks {
        // SAFETY: owned by this context; no operation reads it while `&mut self`.
        unsafe { &mut *self.hooks }
    }

    pub fn set_gas_middleware(&mut self, middleware: GasMiddleware) -> Result<()> {
        let (fn_, keep): (sys::aa_gas_middleware_fn, Option<Box<GasFn>>) = match middleware {
            GasMiddleware::None => (None, None),
            GasMiddleware::Vantor => (Some(sys::aa_gas_vantor), None),
            GasMiddleware::Node => (Some(sys::aa_gas_node), None),
            GasMiddleware::Custom(f) => (Some(gas_trampoline), Some(f)),
        };
        // The closure is in place before C can call it.
        self.hooks().gas = keep;
        let ptr = self.as_ptr();
        // SAFETY: a live context; no operation runs (&mut self).
        invoke(false, || unsafe { sys::aa_context_set_gas_middleware(ptr, fn_) })
    }

    pub fn set_paymaster_middleware(&mut self, middleware: PaymasterMiddleware) -> Result<()> {
        let (fn_, keep): (sys::aa_paymaster_middleware_fn, Option<Box<PaymasterFn>>) = match middleware {
            PaymasterMiddleware::None => (None, None),
            PaymasterMiddleware::Vantor => (Some(sys::aa_paymaster_vantor), None),
            PaymasterMiddleware::Custom(f) => (Some(paymaster_trampoline), Some(f)),
        };
        self.hooks().paymaster = keep;
        let ptr = self.as_ptr();
        // SAFETY: as above.
        invoke(false, || unsafe { sys::aa_context_set_paymaster_middleware(ptr, fn_) })
    }

    /// Routes every JSON-RPC request of this context through `transport(url,
    /// body)`, which returns the response body; an error or a panic means no
    /// response. `None` restores the built-in HTTP client.
    pub fn set_http_transport(&mut self, transport: Option<Box<TransportFn>>) -> Result<()> {
        let fn_: sys::aa_http_transport_fn = if transport.is_some() { Some(transport_trampoline) } else { None };
        self.hooks().transport = transport;
        let (ptr, user_data) = (self.as_ptr(), self.hooks_ptr());
        // SAFETY: user_data is the boxed hooks, alive as long as the context.
        invoke(false, || unsafe { sys::aa_context_set_http_transport(ptr, fn_, user_data) })
    }

    /// [`set_http_transport`](Self::set_http_transport) with a closure.
    pub fn set_transport(
        &mut self,
        transport: impl Fn(&str, &[u8]) -> std::result::Result<Vec<u8>, CallbackError> + Send + Sync + 'static,
    ) -> Result<()> {
        self.set_http_transport(Some(Box::new(transport)))
    }

    /// Sets every HTTP option at once (`aa_context_set_http_options`).
    pub fn set_http_options(&mut self, options: HttpOptions) -> Result<()> {
        let raw = sys::aa_http_options {
            struct_size: std::mem::size_of::<sys::aa_http_options>() as u32,
            connect_timeout_ms: options.connect_timeout_ms,
            request_timeout_ms: options.request_timeout_ms,
            reuse_connections: options.reuse_connections as i32,
            cancel: if options.cancel.is_some() { Some(cancel_trampoline) } else { None },
            cancel_user_data: self.hooks_ptr(),
        };
        let previous = std::mem::replace(&mut self.hooks().cancel, options.cancel);
        let ptr = self.as_ptr();
        // SAFETY: a valid record, copied by the library.
        let result = invoke(false, || unsafe { sys::aa_context_set_http_options(ptr, &raw) });
        if result.is_err() {
            // The library keeps the options it had, and with them the hook.
            self.hooks().cancel = previous;
        }
        result
    }

    /// Routes this context's warning lines to `log` instead of standard
    /// error; `None` restores standard error. A panicking logger loses its
    /// line, never the operation's result.
    pub fn set_log(&mut self, log: Option<Box<LogFn>>) -> Result<()> {
        let fn_: sys::aa_log_fn = if log.is_some() { Some(log_trampoline) } else { None };
        self.hooks().log = log;
        let (ptr, user_data) = (self.as_ptr(), self.hooks_ptr());
        // SAFETY: user_data is the boxed hooks.
        invoke(false, || unsafe { sys::aa_context_set_log(ptr, fn_, user_data) })
    }

    /// [`set_log`](Self::set_log) with a closure.
    pub fn set_logger(&mut self, log: impl Fn(&str) + Send + Sync + 'static) -> Result<()> {
        self.set_log(Some(Box::new(log)))
    }

    /// The ERC-7677 context of the built-in paymaster's requests: one JSON
    /// object as text, or `None` to clear it.
    pub fn set_paymaster_context(&mut self, json: Option<&str>) -> Result<()> {
        let ptr = self.as_ptr();
        let (data, len) = match json {
            Some(text) => (text.as_ptr(), text.len()),
            None => (std::ptr::null(), 0),
        };
        // SAFETY: data is valid for len bytes or null.
        invoke(false, || unsafe { sys::aa_context_set_paymaster_context(ptr, data, len) })
    }

    /// Fees from vantor_getUserOperationGasPrice ("fast").
    pub fn gas_vantor(&self) -> Result<GasPrice> {
        gas_vantor(self.as_ptr())
    }

    /// Fees from a standard node.
    pub fn gas_node(&self) -> Result<GasPrice> {
        gas_node(self.as_ptr())
    }

    /// Stub or final sponsorship data from the endpoint's paymaster service.
    pub fn paymaster_vantor(&self, request: &PaymasterRequest<'_>) -> Result<PaymasterResult> {
        paymaster_vantor(self.as_ptr(), request)
    }

    /// Whether `signature` is valid for `address` and `hash`
    /// (`aa_verify_signature`): a plain key, an address with code (ERC-1271)
    /// or a wrapped signature of an account not deployed yet (ERC-6492).
    pub fn verify_signature(&self, address: &[u8; 20], hash: &[u8; 32], signature: &[u8]) -> Result<bool> {
        let mut valid = 0i32;
        let ptr = self.as_ptr();
        // SAFETY: fixed-size arrays and a slice valid for the call.
        invoke(true, || unsafe {
            sys::aa_verify_signature(
                ptr,
                address.as_ptr(),
                hash.as_ptr(),
                signature.as_ptr(),
                signature.len(),
                &mut valid,
            )
        })?;
        Ok(valid != 0)
    }
}

impl Drop for Context {
    fn drop(&mut self) {
        MIDDLEWARE_HOOKS.lock().unwrap_or_else(|e| e.into_inner()).remove(&(self.as_ptr() as usize));
        // SAFETY: accounts borrow the context, so none is left.
        unsafe { sys::aa_context_destroy(self.as_ptr()) };
        // SAFETY: from Box::into_raw; C no longer holds it.
        drop(unsafe { Box::from_raw(self.hooks) });
    }
}

impl std::fmt::Debug for Context {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "Context(chain_id={})", self.chain_id)
    }
}

fn gas_vantor(ptr: *mut sys::aa_context) -> Result<GasPrice> {
    let mut out = sys::aa_gas_price::default();
    // SAFETY: a live context and a valid record.
    invoke(true, || unsafe { sys::aa_gas_vantor(ptr, &mut out) })?;
    Ok(GasPrice { max_fee_per_gas: out.max_fee_per_gas, max_priority_fee_per_gas: out.max_priority_fee_per_gas })
}

fn gas_node(ptr: *mut sys::aa_context) -> Result<GasPrice> {
    let mut out = sys::aa_gas_price::default();
    // SAFETY: as above.
    invoke(true, || unsafe { sys::aa_gas_node(ptr, &mut out) })?;
    Ok(GasPrice { max_fee_per_gas: out.max_fee_per_gas, max_priority_fee_per_gas: out.max_priority_fee_per_gas })
}

fn paymaster_vantor(ptr: *mut sys::aa_context, request: &PaymasterRequest<'_>) -> Result<PaymasterResult> {
    let entry_point = c_text(request.entry_point, "entry_point")?;
    let mut out = sys::aa_paymaster_result {
        paymaster: [0; 20],
        paymaster_verification_gas_limit: 0,
        paymaster_post_op_gas_limit: 0,
        paymaster_data: std::ptr::null_mut(),
        paymaster_data_len: 0,
    };
    let json = request.user_op_json;
    // SAFETY: valid texts and record.
    invoke(true, || unsafe {
        sys::aa_paymaster_vantor(
            ptr,
            json.as_ptr(),
            json.len(),
            entry_point.as_ptr(),
            request.chain_id,
            request.is_final as i32,
            &mut out,
        )
    })?;
    // Released with aa_free whatever happens next.
    let data = CBuffer {
        ptr: if out.paymaster_data_len != 0 { out.paymaster_data } else { std::ptr::null_mut() },
        len: out.paymaster_data_len,
    };
    Ok(PaymasterResult {
        paymaster: out.paymaster,
        verification_gas_limit: out.paymaster_verification_gas_limit,
        post_op_gas_limit: out.paymaster_post_op_gas_limit,
        paymaster_data: data.to_vec(),
    })
}

unsafe extern "C" fn gas_trampoline(ctx: *mut sys::aa_context, out: *mut sys::aa_gas_price) -> sys::aa_status {
    guard(
        "gas middleware",
        |e| status_of(e, sys::AA_ERR_RPC),
        || {
            let f = hooks_of(ctx).and_then(|h| h.gas.as_ref()).ok_or("no gas middleware of this binding")?;
            let price = f(&Middleware { ptr: ctx, _context: std::marker::PhantomData })?;
            // SAFETY: the library's record, valid during the call.
            unsafe {
                (*out).max_fee_per_gas = price.max_fee_per_gas;
                (*out).max_priority_fee_per_gas = price.max_priority_fee_per_gas;
            }
            Ok(sys::AA_OK)
        },
    )
}

unsafe extern "C" fn paymaster_trampoline(
    ctx: *mut sys::aa_context,
    user_op_json: *const u8,
    user_op_json_len: usize,
    entry_point: *const c_char,
    chain_id: u64,
    is_final: i32,
    out: *mut sys::aa_paymaster_result,
) -> sys::aa_status {
    guard(
        "paymaster middleware",
        |e| status_of(e, sys::AA_ERR_PAYMASTER),
        || {
            let f =
                hooks_of(ctx).and_then(|h| h.paymaster.as_ref()).ok_or("no paymaster middleware of this binding")?;
            // SAFETY: the library's texts, valid during the call.
            let json = if user_op_json.is_null() {
                &[][..]
            } else {
                unsafe { std::slice::from_raw_parts(user_op_json, user_op_json_len) }
            };
            let entry =
                if entry_point.is_null() { "" } else { unsafe { std::ffi::CStr::from_ptr(entry_point) }.to_str()? };
            let request = PaymasterRequest {
                user_op_json: std::str::from_utf8(json)?,
                entry_point: entry,
                chain_id,
                is_final: is_final != 0,
            };
            let result = f(&Middleware { ptr: ctx, _context: std::marker::PhantomData }, &request)?;
            // Last, so that nothing fails once the block is handed over.
            let Some(block) = heap_copy(&result.paymaster_data) else {
                return Ok(sys::AA_ERR_OUT_OF_MEMORY);
            };
            // SAFETY: the library's record; it takes the block on AA_OK.
            unsafe {
                (*out).paymaster = result.paymaster;
                (*out).paymaster_verification_gas_limit = result.verification_gas_limit;
                (*out).paymaster_post_op_gas_limit = result.post_op_gas_limit;
                (*out).paymaster_data = block;
                (*out).paymaster_data_len = result.paymaster_data.len();
            }
            Ok(sys::AA_OK)
        },
    )
}

unsafe extern "C" fn transport_trampoline(
    user_data: *mut c_void,
    url: *const c_char,
    body: *const u8,
    body_len: usize,
    out_response: *mut *mut u8,
    out_response_len: *mut usize,
) -> c_int {
    guard(
        "transport",
        |_| 1,
        || {
            // SAFETY: user_data is the context's boxed hooks.
            let hooks = unsafe { &*(user_data as *const Hooks) };
            let f = hooks.transport.as_ref().ok_or("no transport")?;
            let url = unsafe { std::ffi::CStr::from_ptr(url) }.to_str()?;
            let body = if body.is_null() { &[][..] } else { unsafe { std::slice::from_raw_parts(body, body_len) } };
            let reply = f(url, body)?;
            let block = heap_copy(&reply).ok_or("out of memory")?;
            // SAFETY: the library's out pointers; it frees the block.
            unsafe {
                *out_response = block;
                *out_response_len = reply.len();
            }
            Ok(0)
        },
    )
}

unsafe extern "C" fn cancel_trampoline(user_data: *mut c_void) -> c_int {
    // A hook that panics stops the operation: it can no longer vouch for it.
    guard(
        "cancel hook",
        |_| 1,
        || {
            // SAFETY: the context's boxed hooks.
            let hooks = unsafe { &*(user_data as *const Hooks) };
            Ok(match hooks.cancel.as_ref() {
                Some(f) => f() as c_int,
                None => 0,
            })
        },
    )
}

unsafe extern "C" fn log_trampoline(user_data: *mut c_void, line: *const c_char) {
    guard(
        "logger",
        |_| (),
        || {
            // SAFETY: the context's boxed hooks; the line is valid during the call.
            let hooks = unsafe { &*(user_data as *const Hooks) };
            if let Some(f) = hooks.log.as_ref() {
                let line = if line.is_null() {
                    Default::default()
                } else {
                    unsafe { std::ffi::CStr::from_ptr(line) }.to_string_lossy()
                };
                f(&line);
            }
            Ok(())
        },
    )
}
