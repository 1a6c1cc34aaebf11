// The send pipeline: nonce, call data and deployment, fees, optional
// sponsorship, gas estimation, signatures and submission, for one account
// over one JSON-RPC client. The exported send, prepare and submit functions
// are thin over it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/bundler.hpp"
#include "core/userop.hpp"
#include "crypto/keccak.hpp"
#include "handles/account.hpp"
#include "json_rpc/client.hpp"
#include "primitives/uint.hpp"
#include "send/options.hpp"
#include "signers/signer.hpp"
#include "utils/outcome.hpp"
#include "utils/alloc.hpp"

namespace vantor::send {

class Pipeline {
public:
    // `keep` holds the operation's byte arrays, `scratch` everything else;
    // both may be the same allocator. The client serves the nonce, the
    // estimate and the submission (middleware make clients of their own).
    Pipeline(const aa_account& account, json_rpc::Client& client, Allocator keep, Allocator scratch,
             const Options& options) noexcept;

    // Every step up to and including the final paymaster data: op() is then
    // complete but for its signature.
    [[nodiscard]] Outcome<void> prepare(const aa_call* calls, std::size_t callsLen) noexcept;
    // The final signature and eth_sendUserOperation; the operation's hash.
    [[nodiscard]] Outcome<crypto::Digest> submit() noexcept;

    // Starts from an operation built before (a replacement): `op` and the
    // digests kept for it, its arrays owned by whoever keeps the result.
    void resume(const core::UserOp& op, const core::HashCache& hashes) noexcept;
    // Both fees raised to at least `percent` above the operation's (rounded
    // up) and to at least the gas middleware's current prices (when the
    // context has one), the priority fee never above the fee cap.
    [[nodiscard]] Outcome<void> raiseFees(std::uint32_t percent) noexcept;
    // With a paymaster in the operation and a paymaster middleware in the
    // context, the final sponsorship again (its data then covers the fees as
    // they stand), keeping the paymaster's gas limits.
    [[nodiscard]] Outcome<void> sponsorAgain() noexcept;

    const core::UserOp& op() const noexcept { return op_; }
    // The signature of the last text signed (submit's, once it returned).
    const signers::Signature& signature() const noexcept { return signature_; }
    // The digests kept while hashing op(), for whoever keeps op() and its
    // arrays.
    const core::HashCache& hashes() const noexcept { return hashes_; }

private:
    [[nodiscard]] Outcome<void> readNonceAndDeployment() noexcept;
    // An EIP-7702 account's code: its own delegation, or none (then the
    // authorization is signed for the address's transaction nonce and goes
    // with every request of the operation), else AA_ERR_ACCOUNT_CODE.
    [[nodiscard]] Outcome<void> readDelegation() noexcept;
    [[nodiscard]] Outcome<void> encode(const aa_call* calls, std::size_t callsLen) noexcept;
    [[nodiscard]] Outcome<void> fees() noexcept;
    // The signatures of a send, each with its own messages.
    enum class Signature { PaymasterStub, Estimate, PaymasterFinal, Final };
    // The operation as it stands, signed, as the text of its RPC object (in
    // scratch); `hash` receives its hash.
    [[nodiscard]] Outcome<std::string_view> signedText(Signature which, crypto::Digest& hash) noexcept;
    [[nodiscard]] Outcome<void> askPaymaster(aa_paymaster_middleware_fn pm, int32_t isFinal, aa_paymaster_result& out) noexcept;
    [[nodiscard]] Outcome<void> packFromMiddleware(const aa_paymaster_result& r, U128 verification, U128 postOp) noexcept;
    [[nodiscard]] Outcome<core::GasEstimate> estimate() noexcept;
    [[nodiscard]] Outcome<void> applyLimits(const core::GasEstimate& e) noexcept;
    // The host's cancel hook, asked before each middleware is called (the
    // client asks it before each request of its own).
    bool cancelled() const noexcept;

    const aa_account& account_;
    aa_context& ctx_;
    const core::EntryPoint& entryPoint_;
    json_rpc::Client& client_;
    Allocator keep_;
    Allocator scratch_;
    Options options_;
    U256 nonce_;
    bool attachDeployment_ = false;
    core::UserOp op_;
    // Each signature hashes op_ again: the init code and call data are
    // hashed once for the send.
    core::HashCache hashes_;
    // And each signature's text starts as the last one did.
    core::RpcTextHead textHead_;
    signers::Signature signature_{};
};

// eth_sendUserOperation of `op` with `signature` as it stands, to `entryPoint`.
[[nodiscard]] Outcome<void> submitOperation(json_rpc::Client& client, Allocator scratch, const core::UserOp& op,
                                            std::span<const std::uint8_t> signature,
                                            const core::EntryPoint& entryPoint) noexcept;

}  // namespace vantor::send
