// The Tessel account's deployment: the initialize(...) data, the proxy's
// creation code, the CREATE2 counterfactual address and the meta-factory's
// deployWithFactory(...) call data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/keccak.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

inline constexpr std::size_t kInitializeDataSize = 292;
inline constexpr std::size_t kFactoryCalldataSize = 452;
inline constexpr std::size_t kProxyCreationCodeSize = 95;
// The meta-factory's address, then its deployWithFactory(...) call data.
inline constexpr std::size_t kInitCodeSize = 20 + kFactoryCalldataSize;

using InitializeData = std::array<std::uint8_t, kInitializeDataSize>;

// The contracts one account version is deployed with.
struct AccountContracts {
    Address implementation;
    Address factory;
    Address ecdsaValidator;
};

// Parses the configured addresses of `version` (0..2); the failures of
// Address.fromHex.
[[nodiscard]] Result<AccountContracts> accountContracts(std::uint32_t version) noexcept;
[[nodiscard]] Result<Address> metaFactory() noexcept;

// initialize(bytes21,address,bytes,bytes,bytes[]) with the ECDSA validator as
// root validator and the owner as its data.
InitializeData buildInitializeData(const Address& ecdsaValidator, const Address& owner) noexcept;

std::array<std::uint8_t, kProxyCreationCodeSize> proxyCreationCode(const Address& implementation) noexcept;

// keccak(initializeData || index word): the CREATE2 salt.
crypto::Digest accountSalt(const InitializeData& init, const U256& index) noexcept;

// The CREATE2 address of the account; allocates nothing.
Address computeAccountAddress(const AccountContracts& contracts, const Address& owner, const U256& index) noexcept;

// deployWithFactory(address,bytes,bytes32): 452 bytes from `a`.
[[nodiscard]] Result<std::span<std::uint8_t>> encodeFactoryCalldata(Allocator a, const AccountContracts& contracts,
                                                      const Address& owner, const U256& index) noexcept;

// The init code of the account of `owner` and `index` under a configured
// version, in a block of exactly kInitCodeSize bytes from `a`. Failures:
// OutOfMemory, or a configured address that does not parse: one of the
// version's (BadAccountContracts) or the meta-factory's (BadMetaFactory).
[[nodiscard]] Result<std::span<std::uint8_t>> buildInitCode(Allocator a, const Address& owner, const U256& index,
                                                            std::uint32_t version) noexcept;

}  // namespace vantor::core
