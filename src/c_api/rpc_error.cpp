// aa_get_last_rpc_error: the calling thread's record of the last JSON-RPC
// error reply.
#include "json_rpc/rpc_error.hpp"
#include "vantor_aa.h"

extern "C" {

AA_API int aa_get_last_rpc_error(aa_rpc_error* out) {
    if (out == nullptr) return 0;
    vantor::json_rpc::RpcErrorView r;
    if (!vantor::json_rpc::lastRpcError(r)) return 0;
    *out = aa_rpc_error{r.code, r.httpStatus, r.method, r.message, r.data};
    return 1;
}

}  // extern "C"
