/*
 * Both validators pass the hash to a function of their signer and fold its failures into
 * SigningFailed, letting Cancelled through so that a host's cancel stays distinguishable.
 */
#include "validators/ecdsa.hpp"

#include "signers/recoverable.hpp"

namespace vantor::validators {

Result<signers::Signature> EcdsaValidator::signUserOpImpl(const crypto::Digest& userOpHash) const noexcept {
    auto sig = signer.signMessage(signer.context, userOpHash);
    if (!sig) return fail(sig.error() == Failure::Cancelled ? Failure::Cancelled : Failure::SigningFailed);
    return *sig;
}

Result<signers::Signature> DelegateValidator::signUserOpImpl(const crypto::Digest& userOpHash) const noexcept {
    auto sig = signer.signHash(signer.context, userOpHash);
    if (!sig) return fail(sig.error() == Failure::Cancelled ? Failure::Cancelled : Failure::SigningFailed);
    // Canonicalizing can fail too, so its Result is handed on as it is.
    return signers::canonicalSignature(*sig);
}

}  // namespace vantor::validators
