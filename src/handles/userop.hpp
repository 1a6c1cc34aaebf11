// The record behind aa_userop: the operation's fields, its signature and chain
// id, the arena that owns every byte array of it, and its hash as last
// computed; and its whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>

#include "core/userop.hpp"
#include "handles/account.hpp"
#include "utils/arena.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

struct aa_userop {
    explicit aa_userop(vantor::Allocator parent) noexcept : arena(parent) {}

    vantor::Arena arena;
    vantor::core::UserOp op;
    std::span<const std::uint8_t> signature;  // 65 bytes when built or signed here; 1 to 4096 when set by the host
    std::uint64_t chainId = 0;
    // The EntryPoint the operation is built for, which its hash binds.
    const vantor::core::EntryPoint* entryPoint = &vantor::core::kEntryPointV07Ref;
    // Updated by the read-only calls too: a record is used by one thread at a
    // time, as the interface requires, so it takes no lock.
    mutable vantor::core::HashCache hashes;
};

namespace vantor::handles {

// A new empty record whose arena draws on `parent`; null when out of memory.
inline aa_userop* newUserOpRecord(Allocator parent) noexcept {
    auto* rec = static_cast<aa_userop*>(parent.alloc(sizeof(aa_userop), alignof(aa_userop)));
    if (rec == nullptr) return nullptr;
    return new (rec) aa_userop(parent);
}

// The record's user-operation hash, bound to its EntryPoint and chain id (the
// signature and the authorization are not part of it).
inline crypto::Digest userOpHash(const aa_userop& rec) noexcept {
    return rec.hashes.hash(rec.op, *rec.entryPoint, U256::fromU64(rec.chainId));
}

inline void releaseUserOpRecord(aa_userop* rec) noexcept {
    const Allocator parent = rec->arena.parent();
    rec->~aa_userop();
    parent.free(rec, sizeof(aa_userop));
}

// The parts of an operation for `account` made from the host's calls, shared
// by every way of building one: its sender and call data (the single execute
// form for one call, the batch form for more, in the account's interface),
// and a Tessel account's init code when `withInitCode`, each array in `keep`; the call records are copied into
// `scratch`, and `hashes` learns the init code's digest where the account
// knows it. Failures: OutOfMemory (copying the calls or the init code),
// CallDataUnencodable, and the init code's BadAccountContracts and
// BadMetaFactory.
[[nodiscard]] Status buildOperation(const aa_account& account, const aa_call* calls, std::size_t callsLen,
                                    bool withInitCode, Allocator keep, Allocator scratch, core::UserOp& op,
                                    core::HashCache& hashes) noexcept;

// How a failure of buildOperation is reported: call data that could not be
// encoded with `unencodable` (each way of building names its own), a
// version's deployment setting that does not parse with "failed to build
// factory calldata", the meta-factory's without a message, anything else as
// out of memory; all but the last with AA_ERR_ENCODING.
[[nodiscard]] Fault buildFault(Failure f, const char* unencodable) noexcept;

// A record of the operation for `account` from `calls`, with its init code
// and a zero signature, for the account's chain.
[[nodiscard]] Outcome<aa_userop*> buildUserOp(const aa_account& account, const aa_call* calls,
                                              std::size_t callsLen) noexcept;

// Signs the record's hash with the account's signer (a JSON-RPC signer under
// the account's context's timeouts and cancel hook) and keeps the signature.
[[nodiscard]] Outcome<void> signUserOp(aa_userop& userop, const aa_account& account) noexcept;

// Attaches an EIP-7702 authorization to an EntryPoint v0.8 record, or with
// null removes it; the host's record is read up to this release's size.
[[nodiscard]] Outcome<void> setAuthorization(aa_userop& userop, const aa_authorization* auth) noexcept;

// Refuses (AA_ERR_INVALID_ARGUMENT, naming both chain ids) a record made for
// another chain than the account's context: signed or sent through that
// context it would go to a chain it was not made for.
[[nodiscard]] Outcome<void> checkSameChain(const aa_userop& userop, const aa_account& account) noexcept;

// Keeps a signature made elsewhere, 1 to 4096 bytes.
[[nodiscard]] Outcome<void> setSignature(aa_userop& userop, std::span<const std::uint8_t> signature) noexcept;

// Merges a gas result object (the bundler's estimate, or fee prices) into
// the record: each field present and readable replaces the record's.
[[nodiscard]] Outcome<void> applyGasJson(aa_userop& userop, std::string_view json) noexcept;

// Packs a sponsorship result object into the record's paymasterAndData.
[[nodiscard]] Outcome<void> applyPaymasterJson(aa_userop& userop, std::string_view json) noexcept;

}  // namespace vantor::handles
