/*
 * Builds aa_userop records and changes them in place. buildUserOp allocates a record and has
 * buildOperation fill in its sender, call data and init code; the JSON mergers and setters then
 * edit it, and signUserOp signs the hash of the fields as they stand at that moment. Later edits
 * do not renew a signature, so gas and paymaster data have to be in place before signing. Each
 * setter reads, checks and copies its input before it assigns anything, so a failed call leaves
 * the operation's fields and signature as they were.
 */
#include "handles/userop.hpp"

#include <cstring>

#include "core/apply.hpp"
#include "handles/authorization.hpp"
#include "handles/calls.hpp"
#include "json/owned.hpp"
#include "signers/json_rpc.hpp"

namespace vantor::handles {

namespace {

constexpr const char* kEncodeOne = "failed to encode execute calldata";
constexpr const char* kEncodeBatch = "failed to encode batch execute calldata";
constexpr const char* kFactoryCalldata = "failed to build factory calldata";
constexpr const char* kSigningFailed = "ECDSA signing failed";
constexpr const char* kSignatureLength = "signature length must be 1 to 4096 bytes";
constexpr std::size_t kMaxSignatureLength = 4096;
constexpr const char* kUnreadableGas = "failed to parse gas JSON";
constexpr const char* kUnreadablePaymaster = "failed to parse paymaster JSON";
constexpr const char* kAuthorizationEntryPoint = "an authorization goes with an EntryPoint v0.8 operation only";
constexpr const char* kOtherChain = "the operation is for chain id ";
constexpr const char* kContextChain = ", the account's context for chain id ";
constexpr const char* kEveryChain = "an authorization for chain id 0 would be valid on every chain";
constexpr const char* kAuthorizationChain = "the authorization is for chain id ";
constexpr const char* kOperationChain = ", the operation for chain id ";

// Parses a result object with the C heap; the caller owns it. A text that
// does not parse fails with `unreadable`; a document that is not an object,
// without a message.
Outcome<json::Value> parseObject(std::string_view text, const char* unreadable) noexcept {
    // The parsed tree is temporary, so it stays out of the record's arena, which would hold it
    // until the record is destroyed.
    const Allocator heap = cHeap();
    auto parsed = json::parse(heap, text);
    if (!parsed) return stop(AA_ERR_JSON_PARSE, unreadable);
    if (!parsed->isObject()) {
        // No OwnedValue holds the tree yet, so this path has to free it itself.
        json::freeValue(heap, *parsed);
        return stop(AA_ERR_JSON_PARSE);
    }
    return *parsed;
}

}  // namespace

// Fills `op` step by step, so a failure can leave it partly written: when the init code fails, the
// sender and call data are already set. The caller must discard `op` then, as buildUserOp does by
// releasing the whole record.
Status buildOperation(const aa_account& account, const aa_call* calls, std::size_t callsLen, bool withInitCode,
                      Allocator keep, Allocator scratch, core::UserOp& op, core::HashCache& hashes) noexcept {
    auto copied = copyCalls(scratch, calls, callsLen);
    if (!copied) return fail(Failure::OutOfMemory);
    const bool delegate = account.kind == AccountKind::Eip7702;
    auto call_data = encodeCalls(keep, *copied, delegate);
    if (!call_data) return fail(Failure::CallDataUnencodable);
    op.sender = account.address;
    op.callData = *call_data;
    // An EIP-7702 account is an existing address with delegated code, so no factory deploys it and
    // `op.initCode` is left alone even when `withInitCode` is true.
    if (!withInitCode || delegate) return {};
    auto init_code = initCodeOf(account, keep);
    if (!init_code) return fail(init_code.error());
    op.initCode = *init_code;
    // Comes after the assignment above because the digest is recorded for the array now in
    // `op.initCode`.
    if (account.initCodeKnown) hashes.knowInitCode(op.initCode, account.initCodeDigest);
    return {};
}

Fault buildFault(Failure f, const char* unencodable) noexcept {
    switch (f) {
        case Failure::CallDataUnencodable:
            return Fault{AA_ERR_ENCODING, unencodable};
        case Failure::BadAccountContracts:
            return Fault{AA_ERR_ENCODING, kFactoryCalldata};
        case Failure::BadMetaFactory:
            return Fault{AA_ERR_ENCODING};
        // Takes OutOfMemory and every kind without a case above, so a new failure of
        // buildOperation is reported as out of memory until it gets its own case.
        default:
            return Fault{AA_ERR_OUT_OF_MEMORY};
    }
}

Outcome<aa_userop*> buildUserOp(const aa_account& account, const aa_call* calls, std::size_t callsLen) noexcept {
    aa_userop* rec = newUserOpRecord(account.context->allocator);
    if (rec == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    // Serves as both `keep` and `scratch` below, so the copied call records also stay until the
    // record is released.
    const Allocator a = rec->arena.allocator();
    // Starts as success and is overwritten by whichever step fails, so a single release at the end
    // covers all failures.
    Outcome<aa_userop*> built = rec;
    if (auto st = buildOperation(account, calls, callsLen, true, a, a, rec->op, rec->hashes); !st) {
        // Only a count of exactly 1 gets the single-call message; 0 calls, like 2 or more, get the
        // batch one.
        built = std::unexpected(buildFault(st.error(), callsLen == 1 ? kEncodeOne : kEncodeBatch));
    } else if (auto* signature = a.zeroedBytes(65)) {
        rec->signature = std::span<const std::uint8_t>(signature, 65);
        rec->chainId = account.context->chain_id;
        // Only the address is kept, so the EntryPoint must outlive the record.
        rec->entryPoint = &entryPointOf(account);
    } else {
        built = stop(AA_ERR_OUT_OF_MEMORY);
    }
    if (!built) releaseUserOpRecord(rec);
    return built;
}

Outcome<void> signUserOp(aa_userop& userop, const aa_account& account) noexcept {
    // Storage lent to underOperation; it is declared here so that it lives until signing is done.
    signers::BoundJsonRpcSigner bound;
    const signers::Signer signer = signers::underOperation(account.validatorSigner, account.context->http, bound);
    auto sig = signOperationHash(account, signer, userOpHash(userop));
    if (!sig) {
        // Cancellation keeps its own fault so the host can tell its own stop from a signer's
        // failure; other causes all become one message.
        if (sig.error() == Failure::Cancelled) return std::unexpected(cancelled());
        return stop(AA_ERR_SIGNING, kSigningFailed);
    }
    // The signature returned is local to this call, so the record needs a copy in its arena.
    auto stored = userop.arena.allocator().dupBytes(*sig);
    if (!stored) return stop(AA_ERR_OUT_OF_MEMORY);
    userop.signature = std::span<const std::uint8_t>(stored->data(), 65);
    return {};
}

Outcome<void> setAuthorization(aa_userop& userop, const aa_authorization* auth) noexcept {
    if (auth == nullptr) {
        userop.op.authorization.reset();
        return {};
    }
    // Read before the version check, so a malformed authorization reports its own error even on a
    // record that could not take one.
    auto read = readAuthorization(*auth);
    if (!read) return std::unexpected(read.error());
    if (userop.entryPoint->version != core::EntryPointVersion::V08) {
        return stop(AA_ERR_INVALID_ARGUMENT, kAuthorizationEntryPoint);
    }
    // Tested apart from the mismatch below, which would let 0 through on a record whose own chain
    // id is 0.
    if (read->chainId == 0) return stop(AA_ERR_INVALID_ARGUMENT, kEveryChain);
    if (read->chainId != userop.chainId) {
        // Carries both ids with their texts: an authorization for chain 1 on an operation for
        // chain 10 gives 1 after the first text and 10 after the second.
        return std::unexpected(Fault{AA_ERR_INVALID_ARGUMENT, kAuthorizationChain, std::nullopt, read->chainId,
                                     kOperationChain, userop.chainId});
    }
    userop.op.authorization = *read;
    return {};
}

Outcome<void> checkSameChain(const aa_userop& userop, const aa_account& account) noexcept {
    const std::uint64_t contextChain = account.context->chain_id;
    // buildUserOp copied the id from its account's context, so the two differ when the record is
    // paired with an account on another chain.
    if (userop.chainId == contextChain) return {};
    return std::unexpected(Fault{AA_ERR_INVALID_ARGUMENT, kOtherChain, std::nullopt, userop.chainId, kContextChain,
                                 contextChain});
}

Outcome<void> setSignature(aa_userop& userop, std::span<const std::uint8_t> signature) noexcept {
    // Lengths 1 and 4096 pass, 0 and 4097 do not. The bytes themselves are not checked against the
    // hash or the account's signer.
    if (signature.empty() || signature.size() > kMaxSignatureLength) {
        return stop(AA_ERR_INVALID_ARGUMENT, kSignatureLength);
    }
    // The superseded signature stays in the record's arena until destroy.
    auto stored = userop.arena.allocator().dupBytes(signature);
    if (!stored) return stop(AA_ERR_OUT_OF_MEMORY);
    userop.signature = std::span<const std::uint8_t>(stored->data(), signature.size());
    return {};
}

Outcome<void> applyGasJson(aa_userop& userop, std::string_view json) noexcept {
    auto parsed = parseObject(json, kUnreadableGas);
    if (!parsed) return std::unexpected(parsed.error());
    // Frees the tree on return, with the same heap that parseObject used.
    const json::OwnedValue doc(cHeap(), *parsed);
    core::UserOp& op = userop.op;
    const json::Value& v = doc.get();
    // An absent or unreadable field is skipped without an error, so `{"callGasLimit":"0x5208"}`
    // sets that limit to 21000 and leaves the other four alone. Every field but preVerificationGas
    // is narrowed to 128 bits.
    if (auto f = core::readHexField(v, "callGasLimit", core::kDigits128)) op.callGasLimit = f->low128();
    if (auto f = core::readHexField(v, "verificationGasLimit", core::kDigits128)) op.verificationGasLimit = f->low128();
    if (auto f = core::readHexField(v, "preVerificationGas", core::kDigits256)) op.preVerificationGas = *f;
    if (auto f = core::readHexField(v, "maxFeePerGas", core::kDigits128)) op.maxFeePerGas = f->low128();
    if (auto f = core::readHexField(v, "maxPriorityFeePerGas", core::kDigits128)) op.maxPriorityFeePerGas = f->low128();
    return {};
}

Outcome<void> applyPaymasterJson(aa_userop& userop, std::string_view json) noexcept {
    auto parsed = parseObject(json, kUnreadablePaymaster);
    if (!parsed) return std::unexpected(parsed.error());
    const json::OwnedValue doc(cHeap(), *parsed);
    // The decoded data, like every superseded array, stays in the record's
    // arena until the record is destroyed.
    const Allocator a = userop.arena.allocator();
    auto result = core::readPaymasterResult(a, doc.get());
    // Every failure to read the result ends up here as a parse error, whatever its cause.
    if (!result) return stop(AA_ERR_JSON_PARSE);
    auto packed = core::packPaymasterAndData(a, result->paymaster, result->verificationGasLimit,
                                             result->postOpGasLimit, result->data);
    if (!packed) return stop(AA_ERR_OUT_OF_MEMORY);
    // Assigned last, so a result that cannot be read or packed leaves the earlier paymaster data
    // in place.
    userop.op.paymasterAndData = *packed;
    return {};
}

}  // namespace vantor::handles
