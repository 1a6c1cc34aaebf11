//! Raw declarations of libvantor_aa's C interface, `include/vantor_aa.h`,
//! written by hand and compared with the header by `tests/header.rs` (every
//! prototype, callback type, record field and `#define` value). Use the
//! `vantor-aa` crate for a safe interface; the rules of ownership, checks
//! and threads are the header's.
#![no_std]
#![allow(non_camel_case_types)]

use core::ffi::{c_char, c_int, c_void};

/// Outcome of an operation: 0 for success, one of `AA_ERR_*` otherwise.
pub type aa_status = i32;

pub const AA_VERSION_MAJOR: u32 = 0;
pub const AA_VERSION_MINOR: u32 = 2;
pub const AA_VERSION_PATCH: u32 = 0;

pub const AA_OK: aa_status = 0;
pub const AA_ERR_NULL_ARGUMENT: aa_status = 1;
pub const AA_ERR_OUT_OF_MEMORY: aa_status = 3;
pub const AA_ERR_INVALID_PRIVATE_KEY: aa_status = 4;
pub const AA_ERR_INVALID_VERSION: aa_status = 5;
pub const AA_ERR_NULL_CONTEXT: aa_status = 6;
pub const AA_ERR_NULL_ACCOUNT: aa_status = 7;
pub const AA_ERR_NULL_USEROP: aa_status = 8;
pub const AA_ERR_ADDRESS_DERIVATION: aa_status = 9;
pub const AA_ERR_ENCODING: aa_status = 10;
pub const AA_ERR_HASH: aa_status = 11;
pub const AA_ERR_SIGNING: aa_status = 12;
pub const AA_ERR_RPC: aa_status = 13;
pub const AA_ERR_GAS_ESTIMATION: aa_status = 14;
pub const AA_ERR_PAYMASTER: aa_status = 15;
pub const AA_ERR_INVALID_CALLS: aa_status = 16;
pub const AA_ERR_JSON_PARSE: aa_status = 18;
pub const AA_ERR_JSON_SERIALIZE: aa_status = 19;
pub const AA_ERR_NO_GAS_MIDDLEWARE: aa_status = 20;
pub const AA_ERR_RECEIPT_TIMEOUT: aa_status = 22;
pub const AA_ERR_RECEIPT: aa_status = 23;
pub const AA_ERR_NULL_SIGNER: aa_status = 24;
pub const AA_ERR_CANCELLED: aa_status = 25;
pub const AA_ERR_INVALID_ARGUMENT: aa_status = 26;
pub const AA_ERR_ACCOUNT_CODE: aa_status = 27;

pub const AA_REVERT_NONE: i32 = 0;
pub const AA_REVERT_ERROR: i32 = 1;
pub const AA_REVERT_PANIC: i32 = 2;
pub const AA_REVERT_CUSTOM: i32 = 3;
pub const AA_REVERT_ENTRY_POINT: i32 = 4;

pub const AA_USEROP_UNKNOWN: i32 = 0;
pub const AA_USEROP_PENDING: i32 = 1;
pub const AA_USEROP_INCLUDED: i32 = 2;

pub const AA_REPLACE_MAX_BUMP_PERCENT: u32 = 1000;

/// Opaque: one chain and one JSON-RPC endpoint, with hooks.
#[repr(C)]
pub struct aa_context {
    _opaque: [u8; 0],
}
/// Opaque: a key holder.
#[repr(C)]
pub struct aa_signer {
    _opaque: [u8; 0],
}
/// Opaque: a smart account.
#[repr(C)]
pub struct aa_account {
    _opaque: [u8; 0],
}
/// Opaque: a user-operation record.
#[repr(C)]
pub struct aa_userop {
    _opaque: [u8; 0],
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_rpc_error {
    pub code: i64,
    pub http_status: i32,
    pub method: *const c_char,
    pub message: *const c_char,
    pub data: *const c_char,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_revert {
    pub struct_size: u32,
    pub kind: i32,
    pub entry_point_code: [c_char; 5],
    pub message: [c_char; 512],
    pub panic_code: u64,
    pub selector: [u8; 4],
    pub inner_kind: i32,
    pub inner_message: [c_char; 512],
}

#[repr(C)]
#[derive(Clone, Copy, Default)]
pub struct aa_gas_price {
    pub max_fee_per_gas: u64,
    pub max_priority_fee_per_gas: u64,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_paymaster_result {
    pub paymaster: [u8; 20],
    pub paymaster_verification_gas_limit: u64,
    pub paymaster_post_op_gas_limit: u64,
    pub paymaster_data: *mut u8,
    pub paymaster_data_len: usize,
}

pub type aa_gas_middleware_fn = Option<unsafe extern "C" fn(ctx: *mut aa_context, out: *mut aa_gas_price) -> aa_status>;

pub type aa_paymaster_middleware_fn = Option<
    unsafe extern "C" fn(
        ctx: *mut aa_context,
        user_op_json: *const u8,
        user_op_json_len: usize,
        entry_point: *const c_char,
        chain_id: u64,
        is_final: i32,
        out: *mut aa_paymaster_result,
    ) -> aa_status,
>;

pub type aa_http_transport_fn = Option<
    unsafe extern "C" fn(
        user_data: *mut c_void,
        url: *const c_char,
        body: *const u8,
        body_len: usize,
        out_response: *mut *mut u8,
        out_response_len: *mut usize,
    ) -> c_int,
>;

pub type aa_log_fn = Option<unsafe extern "C" fn(user_data: *mut c_void, line: *const c_char)>;

pub type aa_cancel_fn = Option<unsafe extern "C" fn(user_data: *mut c_void) -> c_int>;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_http_options {
    pub struct_size: u32,
    pub connect_timeout_ms: u32,
    pub request_timeout_ms: u32,
    pub reuse_connections: i32,
    pub cancel: aa_cancel_fn,
    pub cancel_user_data: *mut c_void,
}

pub type aa_sign_hash_fn =
    Option<unsafe extern "C" fn(user_data: *mut c_void, hash32: *const u8, out_sig65: *mut u8) -> c_int>;
pub type aa_sign_message_fn = Option<
    unsafe extern "C" fn(user_data: *mut c_void, message: *const u8, message_len: usize, out_sig65: *mut u8) -> c_int,
>;
pub type aa_sign_typed_data_hash_fn =
    Option<unsafe extern "C" fn(user_data: *mut c_void, hash32: *const u8, out_sig65: *mut u8) -> c_int>;
pub type aa_get_address_fn = Option<unsafe extern "C" fn(user_data: *mut c_void, out_address20: *mut u8)>;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_signer_callbacks {
    pub sign_hash: aa_sign_hash_fn,
    pub sign_message: aa_sign_message_fn,
    pub sign_typed_data_hash: aa_sign_typed_data_hash_fn,
    pub get_address: aa_get_address_fn,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_call {
    pub target: [u8; 20],
    pub value: [u8; 32],
    pub data: *const u8,
    pub data_len: usize,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_authorization {
    pub struct_size: u32,
    pub chain_id: u64,
    pub address: [u8; 20],
    pub nonce: u64,
    pub y_parity: u8,
    pub r: [u8; 32],
    pub s: [u8; 32],
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_send_options {
    pub struct_size: u32,
    pub nonce_key: [u8; 24],
    pub call_gas_limit: u64,
    pub verification_gas_limit: u64,
    pub pre_verification_gas: u64,
    pub max_fee_per_gas: u64,
    pub max_priority_fee_per_gas: u64,
    pub gas_buffer_percent: u32,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct aa_receipt {
    pub struct_size: u32,
    pub success: i32,
    pub user_op_hash: [u8; 32],
    pub sender: [u8; 20],
    pub nonce: [u8; 32],
    pub paymaster: [u8; 20],
    pub actual_gas_cost: [u8; 32],
    pub actual_gas_used: [u8; 32],
    pub transaction_hash: [u8; 32],
    pub block_number: u64,
    pub revert: aa_revert,
}

extern "C" {
    pub fn aa_version() -> *const c_char;
    pub fn aa_status_name(status: aa_status) -> *const c_char;
    pub fn aa_get_last_error() -> *const c_char;
    pub fn aa_get_last_rpc_error(out: *mut aa_rpc_error) -> c_int;
    pub fn aa_decode_revert(data: *const u8, data_len: usize, out: *mut aa_revert) -> aa_status;
    pub fn aa_get_last_revert(out: *mut aa_revert) -> c_int;
    pub fn aa_free(ptr: *mut c_void);

    pub fn aa_context_create(
        project_id: *const c_char,
        reserved: *const c_char,
        rpc_url: *const c_char,
        chain_id: u64,
        out_context: *mut *mut aa_context,
    ) -> aa_status;
    pub fn aa_context_destroy(ctx: *mut aa_context) -> aa_status;
    pub fn aa_context_set_gas_middleware(ctx: *mut aa_context, middleware: aa_gas_middleware_fn) -> aa_status;
    pub fn aa_context_set_paymaster_middleware(
        ctx: *mut aa_context,
        middleware: aa_paymaster_middleware_fn,
    ) -> aa_status;
    pub fn aa_context_set_http_transport(
        ctx: *mut aa_context,
        transport: aa_http_transport_fn,
        user_data: *mut c_void,
    ) -> aa_status;
    pub fn aa_context_set_paymaster_context(ctx: *mut aa_context, json: *const u8, json_len: usize) -> aa_status;
    pub fn aa_context_set_log(ctx: *mut aa_context, fn_: aa_log_fn, user_data: *mut c_void) -> aa_status;
    pub fn aa_context_set_http_options(ctx: *mut aa_context, options: *const aa_http_options) -> aa_status;

    pub fn aa_signer_local(private_key: *const u8, out_signer: *mut *mut aa_signer) -> aa_status;
    pub fn aa_signer_generate(out_signer: *mut *mut aa_signer) -> aa_status;
    pub fn aa_signer_rpc(url: *const c_char, address: *const u8, out_signer: *mut *mut aa_signer) -> aa_status;
    pub fn aa_signer_custom(
        callbacks: *const aa_signer_callbacks,
        user_data: *mut c_void,
        out_signer: *mut *mut aa_signer,
    ) -> aa_status;
    pub fn aa_signer_destroy(signer: *mut aa_signer);

    pub fn aa_account_create(
        ctx: *mut aa_context,
        signer: *mut aa_signer,
        version: u32,
        index: u32,
        out_account: *mut *mut aa_account,
    ) -> aa_status;
    pub fn aa_account_create_7702(
        ctx: *mut aa_context,
        signer: *mut aa_signer,
        implementation20: *const u8,
        out_account: *mut *mut aa_account,
    ) -> aa_status;
    pub fn aa_account_get_address(account: *const aa_account, out_address20: *mut u8) -> aa_status;
    pub fn aa_account_get_nonce(account: *const aa_account, nonce_key24: *const u8, out_nonce32: *mut u8) -> aa_status;
    pub fn aa_account_is_deployed(account: *const aa_account, out_deployed: *mut i32) -> aa_status;
    pub fn aa_account_destroy(account: *mut aa_account) -> aa_status;

    pub fn aa_userop_build(
        account: *const aa_account,
        calls: *const aa_call,
        calls_len: usize,
        out_userop: *mut *mut aa_userop,
    ) -> aa_status;
    pub fn aa_userop_destroy(userop: *mut aa_userop) -> aa_status;
    pub fn aa_userop_hash(userop: *const aa_userop, account: *const aa_account, out_user_op_hash: *mut u8)
        -> aa_status;
    pub fn aa_userop_sign(userop: *mut aa_userop, account: *const aa_account) -> aa_status;
    pub fn aa_userop_set_signature(userop: *mut aa_userop, sig: *const u8, sig_len: usize) -> aa_status;
    pub fn aa_userop_to_json(userop: *const aa_userop, out_json: *mut *mut u8, out_json_len: *mut usize) -> aa_status;
    pub fn aa_userop_apply_gas_json(userop: *mut aa_userop, json: *const u8, json_len: usize) -> aa_status;
    pub fn aa_userop_apply_paymaster_json(userop: *mut aa_userop, json: *const u8, json_len: usize) -> aa_status;

    pub fn aa_authorization_hash(auth: *const aa_authorization, out_hash32: *mut u8) -> aa_status;
    pub fn aa_account_sign_authorization(
        account: *const aa_account,
        nonce: u64,
        out_auth: *mut aa_authorization,
    ) -> aa_status;
    pub fn aa_userop_set_authorization(userop: *mut aa_userop, auth: *const aa_authorization) -> aa_status;

    pub fn aa_verify_signature(
        ctx: *mut aa_context,
        address20: *const u8,
        hash32: *const u8,
        signature: *const u8,
        signature_len: usize,
        out_valid: *mut i32,
    ) -> aa_status;
    pub fn aa_account_wrap_signature(
        account: *const aa_account,
        signature: *const u8,
        signature_len: usize,
        out: *mut *mut u8,
        out_len: *mut usize,
    ) -> aa_status;

    pub fn aa_gas_vantor(ctx: *mut aa_context, out: *mut aa_gas_price) -> aa_status;
    pub fn aa_gas_node(ctx: *mut aa_context, out: *mut aa_gas_price) -> aa_status;
    pub fn aa_paymaster_vantor(
        ctx: *mut aa_context,
        user_op_json: *const u8,
        user_op_json_len: usize,
        entry_point: *const c_char,
        chain_id: u64,
        is_final: i32,
        out: *mut aa_paymaster_result,
    ) -> aa_status;

    pub fn aa_send_userop(
        account: *const aa_account,
        calls: *const aa_call,
        calls_len: usize,
        out_user_op_hash: *mut u8,
    ) -> aa_status;
    pub fn aa_send_userop_with(
        account: *const aa_account,
        calls: *const aa_call,
        calls_len: usize,
        options: *const aa_send_options,
        out_user_op_hash: *mut u8,
    ) -> aa_status;
    pub fn aa_prepare_userop(
        account: *const aa_account,
        calls: *const aa_call,
        calls_len: usize,
        options: *const aa_send_options,
        out_userop: *mut *mut aa_userop,
    ) -> aa_status;
    pub fn aa_userop_send(userop: *const aa_userop, account: *const aa_account, out_user_op_hash: *mut u8)
        -> aa_status;
    pub fn aa_userop_replace(
        userop: *mut aa_userop,
        account: *const aa_account,
        bump_percent: u32,
        out_user_op_hash: *mut u8,
    ) -> aa_status;

    pub fn aa_wait_for_user_operation_receipt(
        account: *const aa_account,
        user_op_hash: *const u8,
        timeout_ms: u32,
        poll_interval_ms: u32,
        out_receipt_json: *mut *mut u8,
        out_receipt_json_len: *mut usize,
    ) -> aa_status;
    pub fn aa_receipt_read(json: *const u8, json_len: usize, out: *mut aa_receipt) -> aa_status;
    pub fn aa_get_user_operation_status(
        account: *const aa_account,
        user_op_hash: *const u8,
        out_status: *mut i32,
    ) -> aa_status;
}
