/* The C side of the Go binding: trampolines that the library calls, which
 * hand over to exported Go functions with integer handles (runtime/cgo.Handle
 * values) instead of Go pointers, and the calling thread's frame. */
#ifndef VANTORAA_GO_BRIDGE_H
#define VANTORAA_GO_BRIDGE_H

#include <stdint.h>
#include <stdlib.h>

#include <vantor_aa.h>

/* What a host signer's callbacks need, in C memory for the signer's life:
 * the record the library keeps by reference, the Go handle, and the
 * address the host gave when the signer was made. */
typedef struct vgo_signer_data {
    aa_signer_callbacks callbacks;
    uintptr_t handle;
    uint8_t address[20];
} vgo_signer_data;

vgo_signer_data* vgo_signer_data_new(uintptr_t handle, const uint8_t* address20);

/* The frame of the Go call running on this thread (0: none); returns the
 * previous one, to be put back by vgo_leave. */
uintptr_t vgo_enter(uintptr_t frame);
void vgo_leave(uintptr_t previous);

/* Middleware kinds of vgo_set_gas / vgo_set_paymaster. */
#define VGO_NONE 0
#define VGO_HOST 1
#define VGO_BUILTIN 2
#define VGO_BUILTIN_NODE 3

aa_status vgo_set_gas(aa_context* ctx, int kind);
aa_status vgo_set_paymaster(aa_context* ctx, int kind);
aa_status vgo_set_transport(aa_context* ctx, uintptr_t handle);
aa_status vgo_set_log(aa_context* ctx, uintptr_t handle);
aa_status vgo_set_http_options(aa_context* ctx, uint32_t connect_timeout_ms, uint32_t request_timeout_ms,
                               int32_t reuse_connections, uintptr_t cancel_handle);

#endif
