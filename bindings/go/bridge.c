/*
 * Connects the library's C callbacks to exported Go functions. A trampoline passes on a handle or
 * a context pointer together with the current thread's frame, which tells the Go side which call
 * is running. The frame lives in thread-local storage: vgo_enter installs one and hands back the
 * earlier one, and vgo_leave restores it, so entries can nest if they are left in reverse order.
 * The setters at the end choose the trampoline, built-in function or null that a context gets.
 */
#include "bridge.h"

#include <string.h>

#include "_cgo_export.h"

static _Thread_local uintptr_t vgo_frame;

uintptr_t vgo_enter(uintptr_t frame) {
    uintptr_t previous = vgo_frame;
    vgo_frame = frame;
    return previous;
}

void vgo_leave(uintptr_t previous) { vgo_frame = previous; }

/* Host signer. */

static int vgo_sign_hash(void* user_data, const uint8_t* hash32, uint8_t* out_sig65) {
    vgo_signer_data* d = (vgo_signer_data*)user_data;
    /* The third argument tells vgoSign what is being signed: 0 for a hash, 1 for a message, 2 for
       a typed-data hash. The three trampolines must keep these numbers in step with the Go side. */
    return vgoSign(d->handle, vgo_frame, 0, (uint8_t*)hash32, 32, out_sig65);
}

static int vgo_sign_message(void* user_data, const uint8_t* message, size_t message_len, uint8_t* out_sig65) {
    vgo_signer_data* d = (vgo_signer_data*)user_data;
    return vgoSign(d->handle, vgo_frame, 1, (uint8_t*)message, message_len, out_sig65);
}

static int vgo_sign_typed(void* user_data, const uint8_t* hash32, uint8_t* out_sig65) {
    vgo_signer_data* d = (vgo_signer_data*)user_data;
    return vgoSign(d->handle, vgo_frame, 2, (uint8_t*)hash32, 32, out_sig65);
}

static void vgo_get_address(void* user_data, uint8_t* out_address20) {
    vgo_signer_data* d = (vgo_signer_data*)user_data;
    memcpy(out_address20, d->address, 20);
}

vgo_signer_data* vgo_signer_data_new(uintptr_t handle, const uint8_t* address20) {
    /* calloc zeroes the record, so callback members not assigned below stay null. A failed
       allocation reaches the caller as NULL. */
    vgo_signer_data* d = (vgo_signer_data*)calloc(1, sizeof *d);
    if (d == NULL) return NULL;
    d->callbacks.sign_hash = vgo_sign_hash;
    d->callbacks.sign_message = vgo_sign_message;
    d->callbacks.sign_typed_data_hash = vgo_sign_typed;
    d->callbacks.get_address = vgo_get_address;
    d->handle = handle;
    memcpy(d->address, address20, 20);
    return d;
}

/* Middlewares: no user data, the context pointer tells the Go side which
 * context's middleware runs. */

static aa_status vgo_gas(aa_context* ctx, aa_gas_price* out) { return vgoGas(vgo_frame, ctx, out); }

static aa_status vgo_paymaster(aa_context* ctx, const uint8_t* json, size_t json_len, const char* entry_point,
                               uint64_t chain_id, int32_t is_final, aa_paymaster_result* out) {
    return vgoPaymaster(vgo_frame, ctx, (uint8_t*)json, json_len, (char*)entry_point, chain_id, is_final, out);
}

aa_status vgo_set_gas(aa_context* ctx, int kind) {
    /* A kind matched by no line below, VGO_NONE included, leaves fn null, and the setter is called
       with that. */
    aa_gas_middleware_fn fn = NULL;
    if (kind == VGO_HOST) fn = vgo_gas;
    if (kind == VGO_BUILTIN) fn = aa_gas_vantor;
    if (kind == VGO_BUILTIN_NODE) fn = aa_gas_node;
    return aa_context_set_gas_middleware(ctx, fn);
}

aa_status vgo_set_paymaster(aa_context* ctx, int kind) {
    aa_paymaster_middleware_fn fn = NULL;
    if (kind == VGO_HOST) fn = vgo_paymaster;
    if (kind == VGO_BUILTIN) fn = aa_paymaster_vantor;
    return aa_context_set_paymaster_middleware(ctx, fn);
}

/* Transport, logger and cancel hook: user data is a handle value. */

static int vgo_transport(void* user_data, const char* url, const uint8_t* body, size_t body_len,
                         uint8_t** out_response, size_t* out_response_len) {
    return vgoTransport((uintptr_t)user_data, vgo_frame, (char*)url, (uint8_t*)body, body_len, out_response,
                        out_response_len);
}

aa_status vgo_set_transport(aa_context* ctx, uintptr_t handle) {
    /* Handle 0 installs a null function. Any other handle travels as an integer inside the
       user-data pointer, and vgo_transport casts it back without dereferencing it. */
    return aa_context_set_http_transport(ctx, handle != 0 ? vgo_transport : NULL, (void*)handle);
}

static void vgo_log(void* user_data, const char* line) { vgoLog((uintptr_t)user_data, vgo_frame, (char*)line); }

aa_status vgo_set_log(aa_context* ctx, uintptr_t handle) {
    return aa_context_set_log(ctx, handle != 0 ? vgo_log : NULL, (void*)handle);
}

static int vgo_cancel(void* user_data) {
    uintptr_t handle = (uintptr_t)user_data;
    uintptr_t frame = vgo_frame;
    /* The hook is installed even for cancel_handle 0, because a frame alone is enough to ask
       about. With neither there is nothing to ask, and the call into Go is skipped. */
    if (handle == 0 && frame == 0) return 0;
    return vgoCancel(handle, frame);
}

aa_status vgo_set_http_options(aa_context* ctx, uint32_t connect_timeout_ms, uint32_t request_timeout_ms,
                               int32_t reuse_connections, uintptr_t cancel_handle) {
    aa_http_options o;
    /* Zeroing first gives a defined value to any field not set below. */
    memset(&o, 0, sizeof o);
    o.struct_size = (uint32_t)sizeof o;
    o.connect_timeout_ms = connect_timeout_ms;
    o.request_timeout_ms = request_timeout_ms;
    o.reuse_connections = reuse_connections;
    o.cancel = vgo_cancel;
    o.cancel_user_data = (void*)cancel_handle;
    return aa_context_set_http_options(ctx, &o);
}
