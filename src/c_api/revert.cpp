// Revert reasons: ABI revert data decoded offline, and the reason of the
// calling thread's last JSON-RPC error reply.
#include <span>

#include "c_api/last_error.hpp"
#include "json_rpc/rpc_error.hpp"
#include "primitives/revert.hpp"

extern "C" {

AA_API aa_status aa_decode_revert(const uint8_t* data, size_t data_len, aa_revert* out) {
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (data == nullptr && data_len != 0) return AA_ERR_NULL_ARGUMENT;
    const std::span<const uint8_t> bytes = data_len == 0 ? std::span<const uint8_t>{} : std::span(data, data_len);
    auto decoded = vantor::revert::decodeInto(bytes, *out);
    if (!decoded) return vantor::capi::report(decoded.error());
    return AA_OK;
}

AA_API int aa_get_last_revert(aa_revert* out) {
    if (out == nullptr || out->struct_size < sizeof(aa_revert)) return 0;
    return vantor::json_rpc::lastRevert(*out) ? 1 : 0;
}

}  // extern "C"
