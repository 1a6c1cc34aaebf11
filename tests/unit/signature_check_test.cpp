// Signature checks offline and over a scripted transport: the wrapped form
// and the validator's arguments against independent vectors, the verdicts
// the validator's answers give, and the checks and failures of both entry
// points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/signature_check.hpp"
#include "core/signature_validator_code.hpp"
#include "handles/userop.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "support/vectors.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

TEST(WrappedSignature, MatchesIndependentVectors) {
    for (const auto& v : test::vectors("wrappedSignature").items()) {
        const auto init = fromHex(test::field(v, "initCode"));
        const auto sig = fromHex(test::field(v, "signature"));
        // The wrapped bytes are allocated from this arena, so it is declared before them and
        // outlives them. Each vector gets a fresh one.
        Arena arena(cHeap());
        auto wrapped = core::wrapSignature(arena.allocator(), init, sig);
        ASSERT_TRUE(wrapped);
        // The whole wrapper is compared as hex text, so a wrong offset, length or padding byte
        // shows in the failure message at its position.
        EXPECT_EQ("0x" + toHex(wrapped->data(), wrapped->size()), test::field(v, "wrapped"));
    }
}

TEST(ValidatorCall, IsTheCreationCodeAndTheEncodedArguments) {
    for (const auto& v : test::vectors("validatorArgs").items()) {
        const auto hash = fromHex(test::field(v, "hash"));
        const auto sig = fromHex(test::field(v, "signature"));
        crypto::Digest digest;
        // Copies 32 bytes without looking at the decoded length, so a vector's hash must have at
        // least 32.
        std::memcpy(digest.data(), hash.data(), 32);
        Arena arena(cHeap());
        auto data = core::validatorCallData(arena.allocator(), *Address::fromHex(test::field(v, "signer")), digest, sig);
        ASSERT_TRUE(data);
        // The call data is the creation code followed directly by the arguments. The first n bytes
        // are compared with the constant and the rest with the vector.
        constexpr std::size_t n = sizeof core::kSignatureValidatorCode;
        // Stops the test before the comparison below could read past a short buffer, and before
        // data->size() - n could wrap round to a huge length.
        ASSERT_GT(data->size(), n);
        EXPECT_EQ(std::memcmp(data->data(), core::kSignatureValidatorCode, n), 0);
        EXPECT_EQ("0x" + toHex(data->data() + n, data->size() - n), test::field(v, "encoded"));
    }
}

namespace {

// Members are built in declaration order: the signer needs the key, and the account needs both the
// context and the signer. They are destroyed in reverse, so the account goes before what it was
// made from. Keep this order when adding a member.
struct Wrapping {
    test::Context ctx = test::makeContext(31337);
    std::array<std::uint8_t, 32> key = test::key32(3);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account tessel = test::makeAccount(ctx.get(), signer.get());
};

}  // namespace

// A Tessel account's wrapper carries exactly the init code its deploying
// operation carries; an EIP-7702 account has none to carry.
TEST(WrapSignature, CarriesTheAccountsInitCodeAndRefusesAn7702Account) {
    Wrapping f;
    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(f.tessel.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    // Filler bytes: wrapping has to carry them through, not judge them.
    const std::vector<std::uint8_t> sig(65, 0x3c);
    Arena arena(cHeap());
    // The expected value comes from the wrapper function that the vectors above pin down, fed with
    // the init code of a built operation. What is left to test here is which init code the account
    // entry point picks.
    auto want = core::wrapSignature(arena.allocator(), op->op.initCode, sig);
    ASSERT_TRUE(want);

    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(aa_account_wrap_signature(f.tessel.get(), sig.data(), sig.size(), &out, &len), AA_OK);
    EXPECT_EQ(toHex(out, len), toHex(want->data(), want->size()));
    // On success the buffer belongs to the caller and is given back with aa_free.
    aa_free(out);

    // With every pointer null the account is the one reported, so it is checked first. The three
    // calls below break one argument at a time, so the status can only come from that one.
    EXPECT_EQ(aa_account_wrap_signature(nullptr, nullptr, 0, nullptr, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_wrap_signature(f.tessel.get(), nullptr, 0, &out, &len), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_account_wrap_signature(f.tessel.get(), sig.data(), sig.size(), nullptr, &len), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_account_wrap_signature(f.tessel.get(), sig.data(), sig.size(), &out, nullptr), AA_ERR_NULL_ARGUMENT);

    aa_account* own_raw = nullptr;
    ASSERT_EQ(aa_account_create_7702(f.ctx.get(), f.signer.get(), nullptr, &own_raw), AA_OK);
    test::Account own(own_raw);
    // A marker that is no real buffer and is not dereferenced. Finding it unchanged below shows
    // that a refusal does not write the output, which a null start value could not tell from a
    // reset to null.
    out = reinterpret_cast<std::uint8_t*>(0x1);
    EXPECT_EQ(aa_account_wrap_signature(own.get(), sig.data(), sig.size(), &out, &len), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "an EIP-7702 account has no factory to wrap a signature with");
    EXPECT_EQ(out, reinterpret_cast<std::uint8_t*>(0x1));

    auto failures = test::sweepAllocationFailures([&] {
        std::uint8_t* o = nullptr;
        std::size_t l = 0;
        const aa_status st = aa_account_wrap_signature(f.tessel.get(), sig.data(), sig.size(), &o, &l);
        // A run that gets through must free its buffer here, since the pointer is local to the
        // lambda and would otherwise leak.
        if (st == AA_OK) aa_free(o);
        return st;
    });
    // A failed allocation has to surface as out of memory, not as the refusal that an account
    // without a factory gets.
    for (const auto& r : failures) EXPECT_EQ(r.status, AA_ERR_OUT_OF_MEMORY) << r;
}

namespace {

struct Verifying {
    test::Context ctx = test::makeContext(31337, "http://127.0.0.1:1");
    test::ScriptedTransport t;
    std::uint8_t address[20] = {};
    std::uint8_t hash[32] = {};
    std::vector<std::uint8_t> sig = std::vector<std::uint8_t>(65, 0x11);

    Verifying() {
        t.install(ctx.get());
        // Filler for the address and the hash. The verdict comes from the scripted reply, so they
        // need not belong to the signature.
        std::memset(address, 0xaa, sizeof address);
        std::memset(hash, 0x42, sizeof hash);
    }
    std::string warnings;  // what the last verify wrote to standard error
    // Runs one check with standard error captured. The status is held in a local because the
    // capture has to be ended before returning, or the next one could not start. The text replaces
    // that of the previous call.
    aa_status verify(std::int32_t& valid) {
        testing::internal::CaptureStderr();
        const aa_status st = aa_verify_signature(ctx.get(), address, hash, sig.data(), sig.size(), &valid);
        warnings = testing::internal::GetCapturedStderr();
        return st;
    }
};

// The message is pasted in without JSON escaping, so it must hold no quotes or backslashes. The id
// is fixed at 1.
std::string rpcError(int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("}})";
}

}  // namespace

// What the validator's eth_call answers, and the verdict or failure it gives.
TEST(VerifySignature, TheValidatorsAnswerIsTheVerdictAndARevertIsNotValid) {
    struct Case {
        const char* what;
        test::Step step;
        aa_status status;
        std::int32_t valid;  // when AA_OK
        const char* message;  // when failed
    };
    // A result of exactly one byte is a verdict: 0x01 gives 1 and 0x00 gives 0. No byte, two bytes
    // or a bare JSON number is an unexpected result. The two reverts come with different codes, 3
    // and -32000, and both mean not valid, while -32601 is a failure of the call.
    const std::vector<Case> cases = {
        {"valid", {.method = "eth_call", .reply = test::resultReply(R"("0x01")")}, AA_OK, 1, nullptr},
        {"not valid", {.method = "eth_call", .reply = test::resultReply(R"("0x00")")}, AA_OK, 0, nullptr},
        {"revert with data", {.method = "eth_call", .reply = rpcError(3, "execution reverted: custom")}, AA_OK, 0,
         nullptr},
        {"revert without data", {.method = "eth_call", .reply = rpcError(-32000, "execution reverted")}, AA_OK, 0,
         nullptr},
        {"another error", {.method = "eth_call", .reply = rpcError(-32601, "method not found")}, AA_ERR_RPC, 0,
         "signature check failed: JsonRpcError"},
        {"no byte", {.method = "eth_call", .reply = test::resultReply(R"("0x")")}, AA_ERR_RPC, 0,
         "signature check failed: UnexpectedResponse"},
        {"two bytes", {.method = "eth_call", .reply = test::resultReply(R"("0x0101")")}, AA_ERR_RPC, 0,
         "signature check failed: UnexpectedResponse"},
        {"a number", {.method = "eth_call", .reply = test::resultReply("1")}, AA_ERR_RPC, 0,
         "signature check failed: UnexpectedResponse"},
        {"transport failure", {.method = "eth_call", .answer = test::Answer::TransportFailure}, AA_ERR_RPC, 0,
         "signature check failed: HttpTransportFailed"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so the request log checked below starts empty.
        Verifying f;
        f.t.script({c.step});
        // 7 is neither verdict, so a value left alone can be told from a written 0 or 1.
        std::int32_t valid = 7;
        EXPECT_EQ(f.verify(valid), c.status) << c.what;
        // A revert is an answer: recorded, without a warning line; any
        // other error reply warns as usual.
        aa_rpc_error record{};
        // The getter takes no context. The cases that follow "another error" therefore also show
        // that an error recorded by an earlier check is gone after a later one.
        const bool recorded = aa_get_last_rpc_error(&record) == 1;
        EXPECT_EQ(recorded, c.step.reply.find("\"error\"") != std::string::npos) << c.what;
        // Traced through the table: a revert is recorded but succeeds, so there must be no
        // warning; -32601 is recorded and fails, so there must be one; "no byte" fails with
        // nothing recorded, so again none.
        EXPECT_EQ(f.warnings.empty(), c.status == AA_OK || !recorded) << c.what << ": " << f.warnings;
        if (c.status == AA_OK) {
            EXPECT_EQ(valid, c.valid) << c.what;
        } else {
            EXPECT_EQ(valid, 7) << c.what;
            EXPECT_STREQ(aa_get_last_error(), c.message) << c.what;
        }
        // One call with no "to": the validator's creation code and arguments.
        ASSERT_EQ(f.t.seen.size(), 1u) << c.what;
        // The prefix covers the creation code and the suffix the block tag. The encoded arguments
        // between them are left to the ValidatorCall vectors.
        const std::string code_hex = toHex(core::kSignatureValidatorCode, sizeof core::kSignatureValidatorCode);
        EXPECT_TRUE(f.t.seen[0].params.starts_with(R"([{"data":"0x)" + code_hex)) << c.what;
        EXPECT_TRUE(f.t.seen[0].params.ends_with(R"("},"latest"])")) << c.what;
    }
}

TEST(VerifySignature, ChecksInTheHeadersOrderAndSweeps) {
    Verifying f;
    std::int32_t valid = 7;
    const std::uint8_t* s = f.sig.data();
    EXPECT_EQ(aa_verify_signature(nullptr, nullptr, nullptr, nullptr, 0, nullptr), AA_ERR_NULL_CONTEXT);
    // From here one argument is wrong per call and the rest are good, so each status belongs to a
    // single check.
    EXPECT_EQ(aa_verify_signature(f.ctx.get(), nullptr, f.hash, s, 65, &valid), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_verify_signature(f.ctx.get(), f.address, nullptr, s, 65, &valid), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_verify_signature(f.ctx.get(), f.address, f.hash, nullptr, 65, &valid), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_verify_signature(f.ctx.get(), f.address, f.hash, s, 65, nullptr), AA_ERR_NULL_ARGUMENT);
    // A zero length with a good pointer is an invalid argument, not a null one, and unlike a null
    // it is checked here for its message.
    EXPECT_EQ(aa_verify_signature(f.ctx.get(), f.address, f.hash, s, 0, &valid), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "signature_len must not be 0");
    EXPECT_EQ(valid, 7);
    // The refusals above happen before a request is sent.
    EXPECT_TRUE(f.t.seen.empty());

    auto failures = test::sweepAllocationFailures([&] {
        // The script is set again inside the lambda, because each run of the sweep needs a reply
        // of its own.
        f.t.script({{.method = "eth_call", .reply = test::resultReply(R"("0x01")")}});
        std::int32_t v = 0;
        return f.verify(v);
    });
    // Memory can also run out while the request is under way, so AA_ERR_RPC is accepted beside out
    // of memory.
    for (const auto& r : failures) EXPECT_TRUE(r.status == AA_ERR_OUT_OF_MEMORY || r.status == AA_ERR_RPC) << r;
}
