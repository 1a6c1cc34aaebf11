#include "handles/account.hpp"

#include "utils/arena.hpp"

namespace vantor::handles {

void knowInitCode(aa_account& account) noexcept {
    FixedBuffer into(account.initCode.data(), account.initCode.size());
    auto code = core::buildInitCode(into.allocator(), account.owner, U256::fromU64(account.index),
                                    account.version);
    if (!code) return;
    account.initCodeDigest = crypto::hash(*code);
    account.initCodeKnown = true;
}

std::expected<std::span<const std::uint8_t>, core::InitCodeFailure> initCodeOf(const aa_account& account,
                                                                               Allocator a) noexcept {
    if (!account.initCodeKnown) {
        return core::buildInitCode(a, account.owner, U256::fromU64(account.index), account.version);
    }
    auto copy = a.dupBytes(account.initCode);
    if (!copy) return std::unexpected(core::InitCodeFailure::OutOfMemory);
    return *copy;
}

}  // namespace vantor::handles
