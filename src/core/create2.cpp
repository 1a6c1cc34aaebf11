/*
 * Derives a smart account's address before it is deployed and encodes the call data that deploys
 * it. The initialize data feeds both paths: hashed with the index it becomes the CREATE2 salt, and
 * embedded in the factory call it becomes the account's setup. Both must therefore come from the
 * same contracts, owner and index, or the predicted address will not match the deployed one.
 * Configured addresses are parsed first, and the byte layouts are then written at fixed offsets.
 */
#include "core/create2.hpp"

#include <cstring>

#include "core/deployment.hpp"
#include "primitives/abi.hpp"

namespace vantor::core {

namespace {

// initialize(bytes21,address,bytes,bytes,bytes[])
constexpr std::uint8_t kInitializeSelector[4] = {0x3c, 0x3b, 0x75, 0x2b};
// deployWithFactory(address,bytes,bytes32)
constexpr std::uint8_t kDeployWithFactorySelector[4] = {0xc5, 0x26, 0x5d, 0x5d};

// An ERC-1967 proxy whose constructor stores the implementation that follows
// the prefix and whose runtime code delegates every call to it.
constexpr std::uint8_t kProxyPrefix[9] = {0x60, 0x3d, 0x3d, 0x81, 0x60, 0x22, 0x3d, 0x39, 0x73};
constexpr std::uint8_t kProxySuffix[66] = {
    0x60, 0x09, 0x51, 0x55, 0xf3, 0x36, 0x3d, 0x3d, 0x37, 0x3d, 0x3d, 0x36, 0x3d, 0x7f, 0x36, 0x08, 0x94,
    0xa1, 0x3b, 0xa1, 0xa3, 0x21, 0x06, 0x67, 0xc8, 0x28, 0x49, 0x2d, 0xb9, 0x8d, 0xca, 0x3e, 0x20, 0x76,
    0xcc, 0x37, 0x35, 0xa9, 0x20, 0xa3, 0xca, 0x50, 0x5d, 0x38, 0x2b, 0xbc, 0x54, 0x5a, 0xf4, 0x3d, 0x60,
    0x00, 0x80, 0x3e, 0x60, 0x38, 0x57, 0x3d, 0x60, 0x00, 0xfd, 0x5b, 0x3d, 0x60, 0x00, 0xf3,
};
// 9 prefix bytes, the 20-byte implementation address and 66 suffix bytes make 95.
static_assert(sizeof kProxyPrefix + 20 + sizeof kProxySuffix == kProxyCreationCodeSize);

}  // namespace

Result<AccountContracts> accountContracts(std::uint32_t version) noexcept {
    const Deployment& d = deployment();
    // The version is used directly as an array index, so the caller must have checked its range
    // beforehand.
    auto impl = Address::fromHex(d.implementation[version]);
    if (!impl) return fail(impl.error());
    auto factory = Address::fromHex(d.factory[version]);
    if (!factory) return fail(factory.error());
    auto validator = Address::fromHex(d.ecdsaValidator);
    if (!validator) return fail(validator.error());
    return AccountContracts{*impl, *factory, *validator};
}

Result<Address> metaFactory() noexcept { return Address::fromHex(deployment().metaFactory); }

// After the selector come nine 32-byte words, 4 + 288 = 292 bytes: five head words, then the tails
// of the three dynamic arguments. The array starts zeroed, so words that stay zero are not
// written.
InitializeData buildInitializeData(const Address& ecdsaValidator, const Address& owner) noexcept {
    InitializeData d{};
    std::uint8_t* args = d.data() + 4;  // ABI offsets count from here
    std::memcpy(d.data(), kInitializeSelector, 4);
    args[0] = 0x01;  // validator type, then the validator address, left-aligned bytes21
    std::memcpy(args + 1, ecdsaValidator.bytes.data(), 20);
    // args + 32: the hook, the zero address
    abi::putUint(args + 64, 0xa0);   // validator data
    // Offsets count from args: 0xa0 is 160, where the validator data's length stands, 0xe0 is 224
    // for the hook data and 0x100 is 256 for the configuration array. Moving a tail means changing
    // its offset as well.
    abi::putUint(args + 96, 0xe0);   // hook data
    abi::putUint(args + 128, 0x100);  // initial configuration
    // The owner is passed as 20 raw bytes, so it starts at the left of its word and 12 zero bytes
    // follow, unlike an ABI address argument, which is right-aligned.
    abi::putUint(args + 160, 20);
    std::memcpy(args + 192, owner.bytes.data(), 20);
    // args + 224: hook data length 0; args + 256: empty configuration array
    return d;
}

std::array<std::uint8_t, kProxyCreationCodeSize> proxyCreationCode(const Address& implementation) noexcept {
    std::array<std::uint8_t, kProxyCreationCodeSize> code{};
    std::memcpy(code.data(), kProxyPrefix, sizeof kProxyPrefix);
    std::memcpy(code.data() + sizeof kProxyPrefix, implementation.bytes.data(), 20);
    std::memcpy(code.data() + sizeof kProxyPrefix + 20, kProxySuffix, sizeof kProxySuffix);
    return code;
}

crypto::Digest accountSalt(const InitializeData& init, const U256& index) noexcept {
    std::uint8_t word[32];
    index.toBigEndian(word);
    crypto::Keccak256 k;
    // The index is absorbed as a full 32-byte big-endian word straight after the data, so one
    // owner gets a different salt for each index.
    k.absorb(init);
    k.absorb(word, sizeof word);
    return k.finish();
}

Address computeAccountAddress(const AccountContracts& contracts, const Address& owner, const U256& index) noexcept {
    const auto code = proxyCreationCode(contracts.implementation);
    const crypto::Digest code_hash = crypto::hash(code);
    const crypto::Digest salt = accountSalt(buildInitializeData(contracts.ecdsaValidator, owner), index);
    // The CREATE2 preimage is 1 + 20 + 32 + 32 = 85 bytes: the 0xff marker, the deploying factory,
    // the salt and the hash of the creation code.
    std::uint8_t preimage[85];
    preimage[0] = 0xff;
    std::memcpy(preimage + 1, contracts.factory.bytes.data(), 20);
    std::memcpy(preimage + 21, salt.data(), 32);
    std::memcpy(preimage + 53, code_hash.data(), 32);
    const crypto::Digest h = crypto::hash(preimage, sizeof preimage);
    // An address is the last 20 bytes of the 32-byte digest, hence the skip of 12.
    return Address::fromBytes(h.data() + 12);
}

namespace {

void writeFactoryCalldata(std::uint8_t* out, const AccountContracts& contracts, const Address& owner,
                          const U256& index) noexcept {
    // The caller's block is uninitialised, so this zeroes it first. The final 28 bytes stay zero
    // as ABI padding: the data ends at 132 + 292 = 424, and rounding 292 up to 320 gives 452.
    std::memset(out, 0, kFactoryCalldataSize);
    std::memcpy(out, kDeployWithFactorySelector, 4);
    abi::putAddress(out + 4, contracts.factory);
    // The bytes argument starts 0x60 = 96 bytes after the selector, past the three head words,
    // which puts its length at out + 100 and its contents at out + 132.
    abi::putUint(out + 36, 0x60);
    // The raw index goes here, not the result of accountSalt, which is the hash that
    // computeAccountAddress uses.
    abi::putU256(out + 68, index);
    abi::putUint(out + 100, kInitializeDataSize);
    const InitializeData init = buildInitializeData(contracts.ecdsaValidator, owner);
    std::memcpy(out + 132, init.data(), init.size());
}

}  // namespace

Result<std::span<std::uint8_t>> encodeFactoryCalldata(Allocator a, const AccountContracts& contracts,
                                                      const Address& owner, const U256& index) noexcept {
    auto* out = static_cast<std::uint8_t*>(a.alloc(kFactoryCalldataSize, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    writeFactoryCalldata(out, contracts, owner, index);
    return std::span<std::uint8_t>(out, kFactoryCalldataSize);
}

Result<std::span<std::uint8_t>> buildInitCode(Allocator a, const Address& owner, const U256& index,
                                              std::uint32_t version) noexcept {
    auto contracts = accountContracts(version);
    // The particular parse error is replaced by one that tells which group of configured addresses
    // was bad. Both checks precede the allocation, so no failure leaves a block to free.
    if (!contracts) return fail(Failure::BadAccountContracts);
    auto meta = metaFactory();
    if (!meta) return fail(Failure::BadMetaFactory);
    auto* out = static_cast<std::uint8_t*>(a.alloc(kInitCodeSize, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out, meta->bytes.data(), 20);
    writeFactoryCalldata(out + 20, *contracts, owner, index);
    return std::span<std::uint8_t>(out, kInitCodeSize);
}

}  // namespace vantor::core
