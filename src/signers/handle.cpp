/*
 * Selects the union member that matches the handle's kind; the returned Signer points into the
 * handle, which must outlive it.
 */
#include "signers/handle.hpp"

namespace vantor::signers {

Signer bindSigner(aa_signer& handle) noexcept {
    switch (handle.kind) {
        case SignerKind::Local:
            return handle.state.local.asSigner();
        case SignerKind::Custom:
            return handle.state.custom.asSigner();
        case SignerKind::JsonRpc:
            return handle.state.rpc.asSigner();
    }
    // A kind outside the three enumerators ends here with an empty interface.
    return Signer{};
}

}  // namespace vantor::signers
