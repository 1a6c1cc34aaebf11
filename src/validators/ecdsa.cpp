#include "validators/ecdsa.hpp"

namespace vantor::validators {

Result<signers::Signature> EcdsaValidator::signUserOpImpl(const crypto::Digest& userOpHash) const noexcept {
    auto sig = signer.signMessage(signer.context, userOpHash);
    if (!sig) return fail(sig.error() == Failure::Cancelled ? Failure::Cancelled : Failure::SigningFailed);
    return *sig;
}

}  // namespace vantor::validators
