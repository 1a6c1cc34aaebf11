/*
 * Lets the host's callbacks act as a signer. asSigner passes the object's address as an untyped
 * context, and the static functions cast it back and call the matching callback. The CustomSigner
 * and the callback record it points to must therefore stay in place while the Signer is in use.
 */
#include "signers/custom.hpp"

namespace vantor::signers {

namespace {

// The host sees its own copy of the digest, so a callback that scribbles on
// its input cannot change ours.
template <class Fn>
Result<Signature> signDigestWith(Fn fn, void* user_data, const Digest& digest) noexcept {
    Digest copy = digest;
    // Zeroed first, so a callback that reports success without writing its output yields zeros and
    // not leftover stack bytes. A non-zero return counts as failure, and the output is then
    // dropped.
    Signature out{};
    if (fn(user_data, copy.data(), out.data()) != 0) return fail(Failure::SigningFailed);
    return out;
}

}  // namespace

Address CustomSigner::getAddressImpl(void* context) noexcept {
    const auto* self = static_cast<const CustomSigner*>(context);
    std::uint8_t out[20] = {};
    // No failure is read from this callback; if it writes nothing, the result is the zero address.
    self->callbacks->get_address(self->userData, out);
    return Address::fromBytes(out);
}

Result<Signature> CustomSigner::signHashImpl(void* context, const Digest& digest) noexcept {
    const auto* self = static_cast<const CustomSigner*>(context);
    return signDigestWith(self->callbacks->sign_hash, self->userData, digest);
}

Result<Signature> CustomSigner::signTypedDataHashImpl(void* context, const Digest& digest) noexcept {
    const auto* self = static_cast<const CustomSigner*>(context);
    return signDigestWith(self->callbacks->sign_typed_data_hash, self->userData, digest);
}

Result<Signature> CustomSigner::signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept {
    const auto* self = static_cast<const CustomSigner*>(context);
    Signature out{};
    // An empty message reaches the host as null with length 0, whatever pointer the span held.
    const std::uint8_t* ptr = message.empty() ? nullptr : message.data();
    if (self->callbacks->sign_message(self->userData, ptr, message.size(), out.data()) != 0)
        return fail(Failure::SigningFailed);
    return out;
}

Signer CustomSigner::asSigner() noexcept {
    // The order is hash, message, typed data hash. The first and last functions have the same
    // type, so swapping them would still compile.
    return Signer{this, getAddressImpl, signHashImpl, signMessageImpl, signTypedDataHashImpl};
}

}  // namespace vantor::signers
