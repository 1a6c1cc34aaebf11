// The one-call send: the requests it makes and what each carries, the
// deployment data, the gas buffer, the paymaster phases, the signatures, the
// returned hash, and every way it can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "handles/account.hpp"
#include "handles/userop.hpp"
#include "core/create2.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "handles/signer.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "utils/hex.hpp"
#include "primitives/quantity.hpp"

using namespace vantor;
using test::Answer;
using test::Reported;
using test::ScriptedTransport;
using test::Step;

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
// The mixed-case spelling matters: requests and the middleware argument are compared with this
// text character by character, while kEntryPoint holds the same address as bytes for hashing.
const std::string kEntryPointText = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
const Address kEntryPoint = *Address::fromHex(kEntryPointText);
// 137 is 0x89, the form in which the sponsored test expects the chain id inside the paymaster
// requests.
constexpr std::uint64_t kChain = 137;

// A custom signer that signs with a real local key, so every signature can
// be checked, and counts the signatures; the n-th one can be made to fail.
struct CountingSigner {
    // Members are initialized in declaration order and build on each other: local reads key, inner
    // binds to local, and handle passes the address of callbacks. Reordering them would use a
    // member before it exists.
    std::array<std::uint8_t, 32> key = test::key32(7);
    test::Signer local = test::makeLocalSigner(key.data());
    signers::Signer inner = signers::bindSigner(*local);
    int signatures = 0;
    // Compared with the count after it has been incremented, so 1 fails the first signature and 0
    // never matches.
    int failOn = 0;

    // Counts the attempt before signing, so a signature that is made to fail still shows in
    // signatures. A nonzero return reports failure, and out is written only on success, with the
    // 65 signature bytes.
    static int signMessage(void* u, const std::uint8_t* m, std::size_t n, std::uint8_t* out) {
        auto* self = static_cast<CountingSigner*>(u);
        if (++self->signatures == self->failOn) return 1;
        auto sig = self->inner.signMessage(self->inner.context, {m, n});
        if (!sig) return 1;
        std::memcpy(out, sig->data(), 65);
        return 0;
    }
    // Stands in two of the four callback slots, so a send that reaches either of them fails the
    // test at once instead of producing a signature that merely looks different.
    static int signDigest(void*, const std::uint8_t*, std::uint8_t*) {
        ADD_FAILURE() << "user operations are signed as messages";
        return 1;
    }
    static void getAddress(void* u, std::uint8_t* out) {
        auto* self = static_cast<CountingSigner*>(u);
        std::memcpy(out, self->inner.getAddress(self->inner.context).bytes.data(), 20);
    }

    aa_signer_callbacks callbacks{signDigest, signMessage, signDigest, getAddress};
    // The lambda runs during construction and registers this as the user pointer of the callbacks.
    // The object must therefore stay where it was built: a copy or move would leave the handle
    // pointing at the old one.
    test::Signer handle = [this] {
        aa_signer* s = nullptr;
        EXPECT_EQ(aa_signer_custom(&callbacks, this, &s), AA_OK);
        return test::Signer(s);
    }();

    // Signs through inner directly, so computing an expected value neither raises signatures nor
    // trips failOn. The comparison relies on the local signer giving the same signature for the
    // same hash. On failure the result is an empty text, which cannot equal a "0x" signature.
    std::string expectedSignature(const crypto::Digest& hash) {
        auto sig = inner.signMessage(inner.context, hash);
        return sig ? "0x" + test::toHex(*sig) : "";
    }
};

// A user operation as it was sent: its RPC object's keys and texts, and the
// operation they describe.
struct SentOp {
    // Keeps the keys in the order they were sent; the map below sorts them, so only this vector
    // can check the order.
    std::vector<std::string> keys;
    std::map<std::string, std::string> field;
    std::vector<std::uint8_t> initCode, callData, paymasterAndData;
    core::UserOp op;  // the byte strings are taken from the vectors by hash()

    // A missing key yields a marker that no hex text can equal, so a comparison fails with a
    // readable message and no entry is added. The marker is static because a reference to it is
    // returned.
    const std::string& operator[](const std::string& k) const {
        static const std::string absent = "<absent>";
        auto it = field.find(k);
        return it == field.end() ? absent : it->second;
    }
    // Points a copy of op at this object's own vectors. The stored op never refers to them itself,
    // so a SentOp can be copied or returned without leaving views into another object's memory.
    crypto::Digest hash() const {
        core::UserOp o = op;
        o.initCode = initCode;
        o.callData = callData;
        o.paymasterAndData = paymasterAndData;
        return core::computeHash(o, kEntryPoint, U256::fromU64(kChain));
    }
};

// A text that does not parse is reported as a test failure and then read as a default value, so
// that the caller can go on without dereferencing an empty optional.
U256 quantity(const std::string& text) {
    auto v = parseQuantity(text, 64);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : U256{};
}

// Rebuilds the operation from its JSON text alone, so that its hash can be computed independently
// of what the library signed. The signature stays in the field map and is not put into op; the
// hash is computed without it, which is what allows the signature to be checked against that hash.
SentOp decode(std::string_view text) {
    SentOp s;
    auto parsed = json::parse(cHeap(), text);
    EXPECT_TRUE(parsed && parsed->isObject()) << text;
    // EXPECT_TRUE above does not leave the function, so a failed parse has to return here before
    // the result is dereferenced.
    if (!parsed) return s;
    // Takes over the parsed tree on the heap it was allocated from. The tree goes away when decode
    // returns, which is why keys and texts are copied into strings below.
    const json::OwnedValue v(cHeap(), *parsed);
    for (const json::Member& m : v->members()) {
        EXPECT_TRUE(m.value.isString()) << m.key;
        s.keys.emplace_back(m.key);
        s.field[std::string(m.key)] = std::string(m.value.str());
    }
    s.op.sender = Address::fromHex(s["sender"]).value_or(Address{});
    s.op.nonce = quantity(s["nonce"]);
    // Init code is the factory address followed directly by the factory data. Without a factory
    // key it stays empty, as for an account that is already deployed.
    if (s.field.count("factory")) {
        s.initCode = test::fromHex(s["factory"]);
        const auto data = test::fromHex(s["factoryData"]);
        s.initCode.insert(s.initCode.end(), data.begin(), data.end());
    }
    s.callData = test::fromHex(s["callData"]);
    // low128 drops everything above 128 bits, so a limit that is too wide would not show in op.
    // Tests that care about the exact value compare the text in field instead.
    s.op.callGasLimit = quantity(s["callGasLimit"]).low128();
    s.op.verificationGasLimit = quantity(s["verificationGasLimit"]).low128();
    s.op.preVerificationGas = quantity(s["preVerificationGas"]);
    s.op.maxFeePerGas = quantity(s["maxFeePerGas"]).low128();
    s.op.maxPriorityFeePerGas = quantity(s["maxPriorityFeePerGas"]).low128();
    // Packs the four paymaster keys into one byte string: 20 bytes of address, 16 of verification
    // limit, 16 of post-op limit, then the data, which so begins at offset 52. Both limits are
    // big-endian. An error in this order would change the hash and make each sponsored signature
    // check fail.
    if (s.field.count("paymaster")) {
        s.paymasterAndData = test::fromHex(s["paymaster"]);
        std::uint8_t limits[32];
        u128ToBigEndian(quantity(s["paymasterVerificationGasLimit"]).low128(), limits);
        u128ToBigEndian(quantity(s["paymasterPostOpGasLimit"]).low128(), limits + 16);
        s.paymasterAndData.insert(s.paymasterAndData.end(), limits, limits + 32);
        const auto data = test::fromHex(s["paymasterData"]);
        s.paymasterAndData.insert(s.paymasterAndData.end(), data.begin(), data.end());
    }
    return s;
}

// The operation inside params [op, EntryPoint] of a bundler request.
SentOp decodeBundlerParams(const std::string& params) {
    // The tail is matched as exact text, without spaces, so this also checks that the EntryPoint
    // is the second and last parameter.
    const std::string tail = ",\"" + kEntryPointText + "\"]";
    EXPECT_TRUE(params.starts_with("[") && params.ends_with(tail)) << params;
    // The subtraction below is unsigned: a text shorter than the bracket plus the tail would wrap
    // round to a huge length.
    if (params.size() < 1 + tail.size()) return {};
    return decode(std::string_view(params).substr(1, params.size() - 1 - tail.size()));
}

const std::vector<std::string> kKeysDeployed = {"sender", "nonce", "factory", "factoryData", "callData", "callGasLimit",
                                                "verificationGasLimit", "preVerificationGas", "maxFeePerGas",
                                                "maxPriorityFeePerGas", "signature"};

// Gives the exact key order a request must have, since it is compared with the keys as they were
// sent. The factory pair comes after the nonce, the paymaster group after the fees, and the
// signature last.
std::vector<std::string> keysWith(bool factory, bool paymaster) {
    std::vector<std::string> k = {"sender", "nonce"};
    if (factory) k.insert(k.end(), {"factory", "factoryData"});
    k.insert(k.end(), {"callData", "callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas",
                       "maxPriorityFeePerGas"});
    if (paymaster) k.insert(k.end(), {"paymaster", "paymasterVerificationGasLimit", "paymasterPostOpGasLimit", "paymasterData"});
    k.push_back("signature");
    return k;
}

// ---- Middleware the tests install -----------------------------------------

struct PaymasterCall {
    aa_context* ctx;
    std::string json;
    std::string entryPoint;
    std::uint64_t chain;
    std::int32_t isFinal;
};

// What the host paymaster middleware answers in each phase.
struct HostPhase {
    // The defaults let a test name only the fields it changes. When several data options are set,
    // hostPaymaster looks at emptyNonNull first, then nullData, and only then at data.
    aa_status status = AA_OK;
    std::uint8_t paymaster = 0;  // every byte of the address
    std::uint64_t verification = 0;
    std::uint64_t postOp = 0;
    std::vector<std::uint8_t> data = {};  // handed over in a malloc'd block
    bool nullData = false;           // a null pointer with data.size() as length
    bool emptyNonNull = false;       // a pointer the library must not release, length 0
};

struct PaymasterState {
    // The calls of both phases in order; phase[0] holds the host's answer for the stub and
    // phase[1] the one for the final data.
    std::vector<PaymasterCall> calls;
    HostPhase phase[2];
    bool uninstallDuringStub = false;
};
// Global because a middleware receives the context but no user pointer of its own. It outlives a
// test, so SetUp and the looping tests reset it.
PaymasterState g_pm;

// Both wrappers call this before anything else, so calls that are then declined are counted too.
// The JSON is taken by its length and copied, which keeps it readable after the middleware has
// returned.
void record(aa_context* ctx, const std::uint8_t* json, std::size_t len, const char* ep, std::uint64_t chain,
            std::int32_t is_final) {
    g_pm.calls.push_back({ctx, std::string(reinterpret_cast<const char*>(json), len), ep, chain, is_final});
}

// Passes its arguments on unchanged to the library's own middleware; the wrapper exists to let a
// test compare them with the request that results.
aa_status builtInPaymaster(aa_context* ctx, const std::uint8_t* json, std::size_t len, const char* ep,
                           std::uint64_t chain, std::int32_t is_final, aa_paymaster_result* out) {
    record(ctx, json, len, ep, chain, is_final);
    return aa_paymaster_vantor(ctx, json, len, ep, chain, is_final, out);
}

aa_status hostPaymaster(aa_context* ctx, const std::uint8_t* json, std::size_t len, const char* ep,
                        std::uint64_t chain, std::int32_t is_final, aa_paymaster_result* out) {
    record(ctx, json, len, ep, chain, is_final);
    // Removes the middleware from the context in the middle of a send. The final phase must still
    // arrive here, because the send keeps the function it read for the stub phase.
    if (is_final == 0 && g_pm.uninstallDuringStub) aa_context_set_paymaster_middleware(ctx, nullptr);
    const HostPhase& p = g_pm.phase[is_final == 0 ? 0 : 1];
    // Declining sets the message and leaves out untouched. The failure tests expect the status and
    // this message to reach the caller of the send unchanged.
    if (p.status != AA_OK) {
        capi::setLastError({"host paymaster declined"});
        return p.status;
    }
    // Repeats one byte over the whole address, so 0x11 shows up in a request as "0x" followed by
    // forty 1 digits.
    std::memset(out->paymaster, p.paymaster, 20);
    out->paymaster_verification_gas_limit = p.verification;
    out->paymaster_post_op_gas_limit = p.postOp;
    // Static storage, not a malloc'd block, so passing it to free would be an error. It checks
    // that a length of 0 is enough for the library to leave the pointer alone.
    static std::uint8_t notOurs[1] = {0};
    if (p.emptyNonNull) {
        out->paymaster_data = notOurs;
        out->paymaster_data_len = 0;
    } else if (p.nullData) {
        // A null pointer with a nonzero length: the tests expect it to be packed as empty data,
        // "0x", without being read.
        out->paymaster_data = nullptr;
        out->paymaster_data_len = p.data.size();
    } else if (!p.data.empty()) {
        // The block is handed to the caller and not freed here, so every way out of the send after
        // this point has to release it.
        out->paymaster_data = static_cast<std::uint8_t*>(std::malloc(p.data.size()));
        std::memcpy(out->paymaster_data, p.data.data(), p.data.size());
        out->paymaster_data_len = p.data.size();
    }
    return AA_OK;
}

// The same prices as kGasReply, 1000000000 and 100000000, so the expected fee fields do not depend
// on which gas middleware a test installs.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 0x3b9aca00;
    out->max_priority_fee_per_gas = 0x5f5e100;
    return AA_OK;
}

// Rewires the context while the send runs: another transport and the
// built-in paymaster.
ScriptedTransport* g_otherTransport = nullptr;
// Runs at the gas step, when the send has already fetched the nonce. g_otherTransport must be set
// before the send starts. The prices come from fixedGas, so no price request has to be scripted.
aa_status rewiringGas(aa_context* ctx, aa_gas_price* out) {
    g_otherTransport->install(ctx);
    aa_context_set_paymaster_middleware(ctx, builtInPaymaster);
    return fixedGas(ctx, out);
}

// 42 serves as a status chosen by the host; FailuresByStep expects it back from the send as it is,
// together with this message.
aa_status refusingGas(aa_context*, aa_gas_price*) {
    capi::setLastError({"gas says no"});
    return 42;
}

// ---- Standard replies -----------------------------------------------------

const std::string kP1 = std::string(40, 'a');
// The stub reply names the kP1 address and the final reply this one, so the address in a request
// tells which phase it came from.
const std::string kP2 = std::string(40, 'b');
const std::string kGasReply = test::resultReply(R"({"fast":{"maxFeePerGas":"0x3b9aca00","maxPriorityFeePerGas":"0x5f5e100"}})");
// The address and the data are given in upper and mixed case, while the requests are expected to
// carry them in lower case, "0xabcd" for "0xABcd". There is no verification limit here; the
// estimate request is then expected to carry 500000 (0x7a120). The post-op limit 0x3039 is 12345.
const std::string kStubReply = test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'A') +
                                                 R"(","paymasterData":"0xABcd","paymasterPostOpGasLimit":"0x3039"})");
// The small numbers make the rounding of the gas buffer visible: 10 becomes 10 + 2 = 12 (0xc), 9
// becomes 9 + 1 = 10 (0xa), and 4 stays 4 because 4 / 5 is 0. The two paymaster limits are
// expected to be passed on without a buffer.
const std::string kEstimateReply =
    test::resultReply(R"({"callGasLimit":"0xa","verificationGasLimit":"0x9","preVerificationGas":"0x4",)"
                      R"("paymasterVerificationGasLimit":"0x1111","paymasterPostOpGasLimit":"0x2222"})");
// Carries no gas limits, so the operation that is sent must keep those of the estimate.
const std::string kFinalReply = test::resultReply(R"({"paymaster":"0x)" + kP2 + R"(","paymasterData":"0xef01"})");
// A made-up hash of nines that differs from the operation's own. A send that returned the
// bundler's text instead of the hash it computed would fail the hash checks.
const std::string kSendReply = test::resultReply(R"("0x)" + std::string(64, '9') + "\"");

enum class Sponsor { None, BuiltIn, Host };
enum class Gas { None, BuiltIn, Fixed, Refusing };

// Each test gets a fresh context, signer, account and transport. It usually chooses the middleware
// with use(), loads the matching requests with script(), runs send(), and then inspects the
// requests in t.seen, the middleware calls in g_pm and the signature count.
class SendUserOp : public testing::Test {
protected:
    void SetUp() override {
        g_pm = PaymasterState{};
        t.install(ctx.get());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use account
        // without checking it again.
        ASSERT_TRUE(account);
        aa_call call{};
        call.target[19] = 0x22;
        call.value[31] = 1;
        // Points into the fixture member, which lives as long as the fixture, so copies of this
        // call in the calls vector stay valid for the whole test.
        call.data = callData;
        call.data_len = sizeof callData;
        calls = {call};
    }

    // Installs the middleware and also remembers the choice, because script() works out the
    // expected requests from sponsor and gas. A test that sets a middleware on the context
    // directly must keep those two fields in step itself.
    void use(Sponsor s, Gas g) {
        aa_context_set_paymaster_middleware(ctx.get(), s == Sponsor::BuiltIn ? builtInPaymaster
                                                       : s == Sponsor::Host  ? hostPaymaster
                                                                             : nullptr);
        aa_context_set_gas_middleware(ctx.get(), g == Gas::BuiltIn   ? aa_gas_vantor
                                                 : g == Gas::Fixed    ? fixedGas
                                                 : g == Gas::Refusing ? refusingGas
                                                                      : nullptr);
        sponsor = s;
        gas = g;
    }

    // The call data is a four-byte selector and two 32-byte words: the account address, padded on
    // the left with 24 zero digits, and a word of zeros.
    std::string nonceParams() const {
        return R"([{"to":")" + kEntryPointText + R"(","data":"0x35567e1a)" + std::string(24, '0') +
               test::toHex(account->address.bytes) + std::string(64, '0') + R"("},"latest"])";
    }

    // The whole script of a successful send in the current set-up, with
    // `replies` replacing the standard reply (or answer) of a method.
    std::vector<Step> script(const std::map<std::string, Step>& replace = {}, const std::string& nonce = "0x0") {
        std::vector<Step> s;
        // A replacement changes just the reply and the answer. Method, id and parameters stay as
        // listed, so a failing case still checks that the right request was made.
        auto add = [&](Step step) {
            if (auto it = replace.find(step.method); it != replace.end()) {
                step.reply = it->second.reply;
                step.answer = it->second.answer;
            }
            s.push_back(step);
        };
        // Ids 1, 2 and 3 number the requests of the send's own client. The steps of the built-in
        // middleware have no id set here, since those requests come from clients the middleware
        // make themselves.
        add({.method = "eth_call", .id = 1, .params = nonceParams(), .reply = test::resultReply('"' + nonce + '"')});
        if (gas == Gas::BuiltIn) add({.method = "vantor_getUserOperationGasPrice", .params = "[]", .reply = kGasReply});
        // Only the built-in paymaster talks to the network. The host paymaster answers within the
        // process, so a send sponsored by it has the same requests as an unsponsored one.
        if (sponsor == Sponsor::BuiltIn) add({.method = "pm_getPaymasterStubData", .reply = kStubReply});
        add({.method = "eth_estimateUserOperationGas", .id = 2, .reply = kEstimateReply});
        if (sponsor == Sponsor::BuiltIn) add({.method = "pm_getPaymasterData", .reply = kFinalReply});
        add({.method = "eth_sendUserOperation", .id = 3, .reply = kSendReply});
        return s;
    }

    // An n of 0 means the real number of calls, so an empty call list has to be tested by calling
    // aa_send_userop directly. A larger n is passed on as it is, even though the vector holds
    // fewer calls.
    aa_status send(std::size_t n = 0) {
        // Fills the output with a known pattern so that hashUntouched can tell whether a failed
        // send wrote to it.
        hash.fill(0x5a);
        // Whatever the send prints to stderr is kept out of the test output. The capture has to be
        // ended before the next one starts, hence the call right after the send.
        testing::internal::CaptureStderr();
        const aa_status st = aa_send_userop(account.get(), calls.data(), n ? n : calls.size(), hash.data());
        testing::internal::GetCapturedStderr();
        return st;
    }
    bool hashUntouched() const {
        return std::all_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b == 0x5a; });
    }

    // The offline record of the same account and calls: its init code and
    // call data are what a send must carry.
    test::UserOp offline() {
        // The raw handle passes to the test::UserOp returned, and the tests hold that in a local
        // while they read the record's byte strings.
        aa_userop* op = nullptr;
        EXPECT_EQ(aa_userop_build(account.get(), calls.data(), calls.size(), &op), AA_OK);
        return test::UserOp(op);
    }

    const std::uint8_t callData[3] = {0xde, 0xad, 0x01};
    // The account is built from the context and the signer's handle, so both are declared before
    // it. Destruction runs in reverse, so the account also goes before the two things it was made
    // from.
    test::Context ctx = test::makeContext(kChain, kUrl);
    CountingSigner signer;
    test::Account account = test::makeAccount(ctx.get(), signer.handle.get(), 1, 3);
    ScriptedTransport t;
    std::vector<aa_call> calls;
    std::array<std::uint8_t, 32> hash{};
    Sponsor sponsor = Sponsor::None;
    Gas gas = Gas::None;
};

}  // namespace

// Follows one sponsored send through all six requests. The operation is caught at four points
// (stub input, estimate, final paymaster input, submission), and at each one its keys, values and
// signature are checked against what was known at that stage.
TEST_F(SendUserOp, SponsoredThroughBuiltInMiddleware) {
    use(Sponsor::BuiltIn, Gas::BuiltIn);
    t.script(script());
    // Fatal on purpose: the code below indexes t.seen by position, which holds only when all the
    // requests were made.
    ASSERT_EQ(send(), AA_OK);
    EXPECT_EQ(t.remaining(), 0u);
    EXPECT_EQ(t.methods(), (std::vector<std::string>{"eth_call", "vantor_getUserOperationGasPrice", "pm_getPaymasterStubData",
                                                     "eth_estimateUserOperationGas", "pm_getPaymasterData",
                                                     "eth_sendUserOperation"}));
    for (const auto& r : t.seen) EXPECT_EQ(r.url, kUrl);
    // One signature each for the stub input, the estimate, the final paymaster input and the
    // submission. The operation changes between these steps, so an earlier signature would no
    // longer match.
    EXPECT_EQ(signer.signatures, 4);

    // The middleware gets the context, the EntryPoint text and the chain id,
    // and forwards the operation text exactly.
    ASSERT_EQ(g_pm.calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(g_pm.calls[i].ctx, ctx.get());
        EXPECT_EQ(g_pm.calls[i].entryPoint, kEntryPointText);
        EXPECT_EQ(g_pm.calls[i].chain, kChain);
        EXPECT_EQ(g_pm.calls[i].isFinal, i);
        // Requests 2 and 4 are the stub and the final paymaster call. Building the expected text
        // from the recorded JSON shows that the middleware did not reformat the operation.
        EXPECT_EQ(t.seen[i == 0 ? 2 : 4].params, "[" + g_pm.calls[i].json + ",\"" + kEntryPointText + "\",\"0x89\"]");
    }

    const auto record = offline();
    const std::string sender = "0x" + test::toHex(account->address.bytes);
    // The first 20 bytes of the init code are the factory address and the rest its data, the same
    // split that decode() reverses.
    const std::string factory = "0x" + test::toHex(record->op.initCode.data(), 20);
    const std::string factoryData = "0x" + test::toHex(record->op.initCode.subspan(20));
    ASSERT_EQ(factory, "0x" + test::toHex(core::metaFactory()->bytes));
    const std::string callDataHex = "0x" + test::toHex(record->op.callData);

    const SentOp stub = decode(g_pm.calls[0].json);
    const SentOp estimate = decodeBundlerParams(t.seen[3].params);
    const SentOp finalInput = decode(g_pm.calls[1].json);
    const SentOp sent = decodeBundlerParams(t.seen[5].params);

    // Holds a reference to its operation, so the four decoded operations above must outlive the
    // table.
    struct Expect {
        const SentOp& op;
        std::string gas[3];
        std::string paymaster[4];  // address, verification, post-op, data; empty: no paymaster keys
    };
    // The first two rows carry the limits used before an estimate exists: 100000 (0x186a0), 500000
    // (0x7a120) and 100000. The last two carry the buffered estimate. The paymaster is absent at
    // first, then the stub's with its own post-op limit, then the stub's with the estimated
    // limits, and finally the final one, which changes the address and the data but keeps those
    // limits.
    const Expect expects[] = {
        {stub, {"0x186a0", "0x7a120", "0x186a0"}, {}},
        {estimate, {"0x186a0", "0x7a120", "0x186a0"}, {"0x" + kP1, "0x7a120", "0x3039", "0xabcd"}},
        {finalInput, {"0xc", "0xa", "0x4"}, {"0x" + kP1, "0x1111", "0x2222", "0xabcd"}},
        {sent, {"0xc", "0xa", "0x4"}, {"0x" + kP2, "0x1111", "0x2222", "0xef01"}},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.op["paymaster"] + " " + e.op["callGasLimit"]);
        const bool sponsored = !e.paymaster[0].empty();
        EXPECT_EQ(e.op.keys, keysWith(true, sponsored));
        EXPECT_EQ(e.op["sender"], sender);
        EXPECT_EQ(e.op["nonce"], "0x0");
        EXPECT_EQ(e.op["factory"], factory);
        EXPECT_EQ(e.op["factoryData"], factoryData);
        EXPECT_EQ(e.op["callData"], callDataHex);
        EXPECT_EQ(e.op["callGasLimit"], e.gas[0]);
        EXPECT_EQ(e.op["verificationGasLimit"], e.gas[1]);
        EXPECT_EQ(e.op["preVerificationGas"], e.gas[2]);
        EXPECT_EQ(e.op["maxFeePerGas"], "0x3b9aca00");
        EXPECT_EQ(e.op["maxPriorityFeePerGas"], "0x5f5e100");
        if (sponsored) {
            EXPECT_EQ(e.op["paymaster"], e.paymaster[0]);
            EXPECT_EQ(e.op["paymasterVerificationGasLimit"], e.paymaster[1]);
            EXPECT_EQ(e.op["paymasterPostOpGasLimit"], e.paymaster[2]);
            EXPECT_EQ(e.op["paymasterData"], e.paymaster[3]);
        }
        // Each signature covers exactly the operation it travels with.
        EXPECT_EQ(e.op["signature"], signer.expectedSignature(e.op.hash()));
    }
    EXPECT_EQ(test::toHex(hash), test::toHex(sent.hash()));
}

// A nonce of zero is what makes the send include the factory keys; any other nonce leaves them
// out. Zero has to be recognized in each spelling, including "0x", an empty text and 64 zero
// digits.
TEST_F(SendUserOp, UnsponsoredDeploymentFollowsTheNonce) {
    struct Case {
        std::string nonce;
        std::size_t calls;
        bool deployed;
    };
    // The last nonce is a 1 followed by 63 zero digits, 2^252. It fills all 64 digits, uses an
    // upper-case prefix, and is nonzero only in its top digit, so code that looked at the low bits
    // alone would take the account for undeployed.
    const Case cases[] = {
        {"0x0", 1, false}, {"0x", 1, false}, {"", 2, false}, {"0x" + std::string(64, '0'), 1, false},
        {"0x1", 1, true},  {"0X1" + std::string(63, '0'), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nonce);
        use(Sponsor::None, Gas::Fixed);
        aa_call second{};  // null data, whatever its length says
        second.data_len = 99;
        // The fixture is shared by all rounds of the loop, so the second call of an earlier round
        // has to be dropped first.
        calls.resize(1);
        if (c.calls == 2) calls.push_back(second);
        signer.signatures = 0;
        t.script(script({}, c.nonce));
        ASSERT_EQ(send(), AA_OK);
        EXPECT_EQ(t.remaining(), 0u);
        // Without a paymaster, only the estimate and the submission need a signature.
        EXPECT_EQ(signer.signatures, 2);
        EXPECT_EQ(t.methods(), (std::vector<std::string>{"eth_call", "eth_estimateUserOperationGas", "eth_sendUserOperation"}));

        const auto record = offline();
        const SentOp estimate = decodeBundlerParams(t.seen[1].params);
        const SentOp sent = decodeBundlerParams(t.seen[2].params);
        for (const SentOp* op : {&estimate, &sent}) {
            EXPECT_EQ(op->keys, keysWith(!c.deployed, false));
            EXPECT_EQ(test::toHex(op->callData), test::toHex(record->op.callData));
            // The offline record supplies the init code expected of an undeployed account; for a
            // deployed one the operation must carry none, whatever the record holds.
            EXPECT_EQ(test::toHex(op->initCode), c.deployed ? "" : test::toHex(record->op.initCode));
            // An empty nonce text counts as zero, so "0x0" is given to the helper in its place.
            EXPECT_EQ(op->op.nonce, quantity(c.nonce.empty() ? "0x0" : c.nonce));
            EXPECT_EQ((*op)["signature"], signer.expectedSignature(op->hash()));
        }
        // Byte 4 is the first one after the four-byte selector.
        EXPECT_EQ(record->op.callData[4], c.calls == 2 ? 0x01 : 0x00);  // batch mode for two calls
        EXPECT_EQ(estimate["callGasLimit"], "0x186a0");
        EXPECT_EQ(sent["callGasLimit"], "0xc");
        EXPECT_EQ(sent["verificationGasLimit"], "0xa");
        EXPECT_EQ(sent["preVerificationGas"], "0x4");
        EXPECT_EQ(test::toHex(hash), test::toHex(sent.hash()));
    }
}

// The sent value is the estimate plus the estimate divided by 5, rounded down: 5 becomes 6, while
// 1 stays 1 because 1 / 5 is 0. The text of each field is compared, so no bits are lost in
// conversion.
TEST_F(SendUserOp, GasBufferAddsOneFifth) {
    struct Case {
        std::string c, v, p;              // estimates
        std::string c2, v2, p2;           // sent
    };
    const std::string f32(32, 'f'), f64(64, 'f');
    // One fifth of 0xd55...5 rounds down to 0x2aa...a, and the two add up to 0xfff...f with no
    // carry. One more in the estimate leaves the fifth the same and pushes the sum to 2^128 (or
    // 2^256), which is what the overflow cases in FailuresByStep use.
    const std::string top128 = "0xd" + std::string(31, '5'), top256 = "0xd" + std::string(63, '5');
    const Case cases[] = {
        {"0xa", "0x9", "0x4", "0xc", "0xa", "0x4"},
        {"0x0", "0x1", "0x5", "0x0", "0x1", "0x6"},
        {"0x", "0X000", "0x0", "0x0", "0x0", "0x0"},
        // The largest estimates whose buffered value still fits the field.
        {top128, top128, top256, "0x" + f32, "0x" + f32, "0x" + f64},
        // preVerificationGas keeps all 256 bits: 2^200 + 2^200/5.
        {"0x1", "0x1", "0x1" + std::string(50, '0'), "0x1", "0x1", "0x1" + std::string(50, '3')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c + " " + c.v + " " + c.p);
        use(Sponsor::None, Gas::Fixed);
        t.script(script({{"eth_estimateUserOperationGas",
                          {.reply = test::resultReply(R"({"callGasLimit":")" + c.c + R"(","verificationGasLimit":")" + c.v +
                                                      R"(","preVerificationGas":")" + c.p + R"("})")}}}));
        ASSERT_EQ(send(), AA_OK);
        // Request 2 is the submission, after the nonce and the estimate. at() throws if it was
        // never made, where plain indexing would read past the end.
        const SentOp sent = decodeBundlerParams(t.seen.at(2).params);
        EXPECT_EQ(sent["callGasLimit"], c.c2);
        EXPECT_EQ(sent["verificationGasLimit"], c.v2);
        EXPECT_EQ(sent["preVerificationGas"], c.p2);
        EXPECT_EQ(test::toHex(hash), test::toHex(sent.hash()));
    }
}

TEST_F(SendUserOp, HostPaymasterResultsArePackedPerPhase) {
    struct Case {
        std::string name;
        HostPhase stubResult, finalResult;
        // Appended inside the JSON object of the estimate reply, so a nonempty text has to begin
        // with a comma.
        std::string estimate;  // paymaster keys of the estimate
        // Each array lists the address, the verification limit, the post-op limit and the data,
        // for the estimate request, the final paymaster input and the submission in turn.
        std::string stubPacked[4], finalInput[4], sent[4];
    };
    const std::string p11 = "0x" + std::string(40, '1'), p22 = "0x" + std::string(40, '2');
    const Case cases[] = {
        // The stub's verification limit is never read (500000 is packed);
        // limits the estimate omits are packed as 0; the final result's
        // limits are never read.
        {"omitted limits",
         {.paymaster = 0x11, .verification = 999, .postOp = 777, .data = {1, 2, 3}},
         {.paymaster = 0x22, .verification = 123, .postOp = 456, .data = {9, 9}},
         "",
         {p11, "0x7a120", "0x309", "0x010203"},
         {p11, "0x0", "0x0", "0x010203"},
         {p22, "0x0", "0x0", "0x0909"}},
        {"no data",
         {.paymaster = 0x11, .postOp = 0, .data = {1, 2, 3, 4}, .nullData = true},
         {.paymaster = 0x22, .emptyNonNull = true},
         R"(,"paymasterVerificationGasLimit":"0x1111","paymasterPostOpGasLimit":"0x2222")",
         {p11, "0x7a120", "0x0", "0x"},
         {p11, "0x1111", "0x2222", "0x"},
         {p22, "0x1111", "0x2222", "0x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(Sponsor::Host, Gas::Fixed);
        // Clears the calls recorded in the previous round, so that exactly two are expected below.
        g_pm = PaymasterState{};
        g_pm.phase[0] = c.stubResult;
        g_pm.phase[1] = c.finalResult;
        // Read once per send: removing it during the stub phase still gets
        // the final phase.
        g_pm.uninstallDuringStub = true;
        signer.signatures = 0;
        t.script(script({{"eth_estimateUserOperationGas",
                          {.reply = test::resultReply(R"({"callGasLimit":"0xa","verificationGasLimit":"0x9","preVerificationGas":"0x4")" +
                                                      c.estimate + "}")}}}));
        ASSERT_EQ(send(), AA_OK);
        EXPECT_EQ(signer.signatures, 4);
        ASSERT_EQ(g_pm.calls.size(), 2u);
        EXPECT_EQ(g_pm.calls[1].isFinal, 1);
        // The stub phase is handed an operation without paymaster keys, yet already signed, with a
        // signature that matches that form.
        const SentOp stubInput = decode(g_pm.calls[0].json);
        EXPECT_EQ(stubInput.keys, keysWith(true, false));
        EXPECT_EQ(stubInput["signature"], signer.expectedSignature(stubInput.hash()));
        // The operations are stored by value because decode returns temporaries; the pointers
        // refer to arrays in c, which lives through the loop body. The host paymaster makes no
        // requests, so the estimate is request 1 and the submission request 2.
        const std::pair<const SentOp, const std::string*> checks[] = {
            {decodeBundlerParams(t.seen.at(1).params), c.stubPacked},
            {decode(g_pm.calls[1].json), c.finalInput},
            {decodeBundlerParams(t.seen.at(2).params), c.sent},
        };
        for (const auto& [op, want] : checks) {
            EXPECT_EQ(op["paymaster"], want[0]);
            EXPECT_EQ(op["paymasterVerificationGasLimit"], want[1]);
            EXPECT_EQ(op["paymasterPostOpGasLimit"], want[2]);
            EXPECT_EQ(op["paymasterData"], want[3]);
            EXPECT_EQ(op["signature"], signer.expectedSignature(op.hash()));
        }
        EXPECT_EQ(test::toHex(hash), test::toHex(checks[2].first.hash()));
    }
}

// The transport is read once when the send starts; the paymaster middleware
// when its step comes, after the gas middleware; middleware make clients of
// their own, from the context as it is then.
TEST_F(SendUserOp, HooksAreReadWhenTheirStepComes) {
    // This transport knows just the two paymaster requests, and the fixture's transport just the
    // three of the send itself. A request that went to the wrong one would show in the checks of
    // methods() and remaining().
    ScriptedTransport other({{.method = "pm_getPaymasterStubData", .reply = kStubReply},
                             {.method = "pm_getPaymasterData", .reply = kFinalReply}});
    g_otherTransport = &other;
    // The send starts without a paymaster, so the one it ends up using can only be the one that
    // rewiringGas installs along the way.
    aa_context_set_paymaster_middleware(ctx.get(), nullptr);
    aa_context_set_gas_middleware(ctx.get(), rewiringGas);
    // Tells script() to list no paymaster requests for the fixture's transport, even though the
    // send ends up sponsored. The gas field keeps its default, so no price request is listed
    // either.
    sponsor = Sponsor::None;
    t.script(script());
    ASSERT_EQ(send(), AA_OK);
    EXPECT_EQ(t.methods(), (std::vector<std::string>{"eth_call", "eth_estimateUserOperationGas", "eth_sendUserOperation"}));
    EXPECT_EQ(other.remaining(), 0u);
    EXPECT_EQ(g_pm.calls.size(), 2u);
    // Four signatures and two middleware calls show that the whole sponsored path ran, not just
    // its final phase.
    EXPECT_EQ(signer.signatures, 4);
    EXPECT_EQ(decodeBundlerParams(t.seen.at(2).params)["paymaster"], "0x" + kP2);
}

TEST_F(SendUserOp, ArgumentChecksComeFirst) {
    use(Sponsor::BuiltIn, Gas::BuiltIn);
    // Gives the last error a known text, so that the check below notices if a rejected call
    // overwrites it.
    capi::setLastError({"earlier"});
    std::uint8_t out[32] = {};
    // Several arguments are wrong at once on purpose, which pins the order of the checks: the
    // account first, then the calls pointer and count, and the output pointer last. The fourth
    // call has good calls, so only there does the null output decide the status.
    EXPECT_EQ(aa_send_userop(nullptr, nullptr, 0, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_send_userop(account.get(), nullptr, 1, nullptr), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_send_userop(account.get(), calls.data(), 0, nullptr), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_send_userop(account.get(), calls.data(), 1, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_send_userop(account.get(), nullptr, 0, out), AA_ERR_INVALID_CALLS);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());
    EXPECT_EQ(signer.signatures, 0);
}

// Each case breaks one step and then checks the status, the message, the untouched hash and the
// exact list of requests, which shows that nothing more was sent after the failure.
TEST_F(SendUserOp, FailuresByStep) {
    struct Case {
        std::string name;
        Sponsor sponsor;
        Gas gas;
        std::map<std::string, Step> replace;
        aa_status status;
        std::string message;
        std::vector<std::string> requests;
        // Which signature to fail, 0 for none. The number depends on the sponsor: with a paymaster
        // 1 is the stub, 2 the estimate, 3 the final paymaster input and 4 the submission; without
        // one, 1 is the estimate and 2 the submission.
        int failSignature = 0;
        aa_status hostStub = AA_OK, hostFinal = AA_OK;
        // Passed to send(), where 0 means the real number of calls.
        std::size_t callsLen = 0;
        std::size_t paymasterCalls = 0;
    };
    const std::string nonce = "eth_call", price = "vantor_getUserOperationGasPrice", stub = "pm_getPaymasterStubData",
                      estimate = "eth_estimateUserOperationGas", finalData = "pm_getPaymasterData",
                      submit = "eth_sendUserOperation";
    const Step transportFails{.answer = Answer::TransportFailure};
    const Step rpcError{.reply = test::errorReply("AA21 didn't pay prefund")};
    auto reply = [](std::string result) { return Step{.reply = test::resultReply(result)}; };
    auto estimateOf = [&](std::string c, std::string v, std::string p) {
        return reply(R"({"callGasLimit":")" + c + R"(","verificationGasLimit":")" + v + R"(","preVerificationGas":")" + p +
                     R"("})");
    };
    // The escapes are the UTF-8 bytes of a long dash, written out because the message is compared
    // byte for byte.
    const std::string nogas =
        "no gas price middleware set \xE2\x80\x94 call aa_context_set_gas_middleware first";
    const Sponsor B = Sponsor::BuiltIn, H = Sponsor::Host, N = Sponsor::None;

    // Fields left out at the end of a row keep their defaults. The 65-digit nonce is 2^256, one
    // more than 256 bits can hold. The count SIZE_MAX is far beyond the one call that exists, so
    // the send must fail before it reads the array, and "earlier" shows that it sets no message of
    // its own. Statuses from host middleware, such as 42 and 1234, are expected back unchanged.
    const Case cases[] = {
        // Nonce (step 3).
        {"nonce transport", B, Gas::BuiltIn, {{nonce, transportFails}}, AA_ERR_RPC, "getNonce failed: HttpTransportFailed", {nonce}},
        {"nonce error", B, Gas::BuiltIn, {{nonce, rpcError}}, AA_ERR_RPC, "getNonce failed: JsonRpcError", {nonce}},
        {"nonce number", B, Gas::BuiltIn, {{nonce, reply("0")}}, AA_ERR_RPC, "getNonce failed: UnexpectedResponse", {nonce}},
        {"nonce 65 digits", B, Gas::BuiltIn, {{nonce, reply("\"0x1" + std::string(64, '0') + "\"")}}, AA_ERR_RPC,
         "getNonce failed: Overflow", {nonce}},
        {"nonce not hex", B, Gas::BuiltIn, {{nonce, reply(R"("0x1g")")}}, AA_ERR_RPC, "getNonce failed: InvalidCharacter", {nonce}},
        {"nonce no result", B, Gas::BuiltIn, {{nonce, {.reply = R"({"id":1})"}}}, AA_ERR_RPC, "getNonce failed: MissingResult",
         {nonce}},
        // Calls (step 4): a count whose array size overflows.
        {"calls overflow", B, Gas::BuiltIn, {}, AA_ERR_OUT_OF_MEMORY, "earlier", {nonce}, 0, AA_OK, AA_OK, SIZE_MAX},
        // Gas middleware (step 6).
        {"no gas middleware", H, Gas::None, {}, AA_ERR_NO_GAS_MIDDLEWARE, nogas, {nonce}},
        {"gas middleware refuses", H, Gas::Refusing, {}, 42, "gas says no", {nonce}},
        {"built-in gas fails", B, Gas::BuiltIn, {{price, reply(R"({"slow":{}})")}}, AA_ERR_RPC,
         "vantor_getUserOperationGasPrice: missing 'fast' field", {nonce, price}},
        {"built-in gas transport", B, Gas::BuiltIn, {{price, transportFails}}, AA_ERR_RPC,
         "vantor_getUserOperationGasPrice failed: HttpTransportFailed", {nonce, price}},
        // Paymaster stub (step 8).
        {"stub signing", B, Gas::BuiltIn, {}, AA_ERR_SIGNING, "signing for paymaster stub failed", {nonce, price}, 1},
        {"host stub declines", H, Gas::Fixed, {}, AA_ERR_PAYMASTER, "host paymaster declined", {nonce}, 0,
         AA_ERR_PAYMASTER, AA_OK, 0, 1},
        {"host stub odd status", H, Gas::Fixed, {}, 1234, "host paymaster declined", {nonce}, 0, 1234, AA_OK, 0, 1},
        {"built-in stub fails", B, Gas::Fixed, {{stub, rpcError}}, AA_ERR_PAYMASTER,
         "pm_getPaymasterStubData failed: JsonRpcError", {nonce, stub}, 0, AA_OK, AA_OK, 0, 1},
        // Estimate (steps 10 to 12); the stub data handed over is released.
        {"estimate signing", H, Gas::Fixed, {}, AA_ERR_SIGNING, "signing for gas estimation failed", {nonce}, 2, AA_OK,
         AA_OK, 0, 1},
        {"estimate signing unsponsored", N, Gas::Fixed, {}, AA_ERR_SIGNING, "signing for gas estimation failed", {nonce},
         1},
        {"estimate error", H, Gas::Fixed, {{estimate, rpcError}}, AA_ERR_GAS_ESTIMATION,
         "eth_estimateUserOperationGas failed: JsonRpcError", {nonce, estimate}, 0, AA_OK, AA_OK, 0, 1},
        {"estimate transport", N, Gas::Fixed, {{estimate, transportFails}}, AA_ERR_GAS_ESTIMATION,
         "eth_estimateUserOperationGas failed: HttpTransportFailed", {nonce, estimate}},
        {"estimate missing", N, Gas::Fixed, {{estimate, reply(R"({"callGasLimit":"0x1","preVerificationGas":"0x1"})")}},
         AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: MissingField", {nonce, estimate}},
        {"estimate array", N, Gas::Fixed, {{estimate, reply("[]")}}, AA_ERR_GAS_ESTIMATION,
         "eth_estimateUserOperationGas failed: UnexpectedResponse", {nonce, estimate}},
        {"estimate 33 digits", N, Gas::Fixed, {{estimate, estimateOf("0x1" + std::string(32, '0'), "0x1", "0x1")}},
         AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: Overflow", {nonce, estimate}},
        {"buffer overflows callGasLimit", H, Gas::Fixed, {{estimate, estimateOf("0xd" + std::string(30, '5') + "6", "0x1", "0x1")}},
         AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: Overflow", {nonce, estimate}, 0, AA_OK,
         AA_OK, 0, 1},
        {"buffer overflows verificationGasLimit", N, Gas::Fixed,
         {{estimate, estimateOf("0x1", "0xd" + std::string(30, '5') + "6", "0x1")}}, AA_ERR_GAS_ESTIMATION,
         "eth_estimateUserOperationGas failed: Overflow", {nonce, estimate}},
        {"buffer overflows preVerificationGas", N, Gas::Fixed,
         {{estimate, estimateOf("0x1", "0x1", "0xd" + std::string(62, '5') + "6")}}, AA_ERR_GAS_ESTIMATION,
         "eth_estimateUserOperationGas failed: Overflow", {nonce, estimate}},
        // Final paymaster data (steps 13 to 15).
        {"final signing", H, Gas::Fixed, {}, AA_ERR_SIGNING, "signing for final paymaster failed", {nonce, estimate}, 3,
         AA_OK, AA_OK, 0, 1},
        {"host final declines", H, Gas::Fixed, {}, AA_ERR_PAYMASTER, "host paymaster declined", {nonce, estimate}, 0,
         AA_OK, AA_ERR_PAYMASTER, 0, 2},
        {"built-in final fails", B, Gas::Fixed, {{finalData, reply(R"({"paymaster":"0x)" + kP2 + R"("})")}}, AA_ERR_PAYMASTER,
         "pm_getPaymasterData failed: MissingField", {nonce, stub, estimate, finalData}, 0, AA_OK, AA_OK, 0, 2},
        // Final signature and submission (steps 16, 17).
        {"final ECDSA", H, Gas::Fixed, {}, AA_ERR_SIGNING, "final ECDSA signing failed", {nonce, estimate}, 4, AA_OK,
         AA_OK, 0, 2},
        {"final ECDSA unsponsored", N, Gas::Fixed, {}, AA_ERR_SIGNING, "final ECDSA signing failed", {nonce, estimate},
         2},
        {"submit error", H, Gas::Fixed, {{submit, rpcError}}, AA_ERR_RPC, "eth_sendUserOperation failed: JsonRpcError",
         {nonce, estimate, submit}, 0, AA_OK, AA_OK, 0, 2},
        {"submit object", B, Gas::BuiltIn, {{submit, reply(R"({"userOpHash":"0x1"})")}}, AA_ERR_RPC,
         "eth_sendUserOperation failed: UnexpectedResponse", {nonce, price, stub, estimate, finalData, submit}, 0, AA_OK,
         AA_OK, 0, 2},
        {"submit transport", N, Gas::Fixed, {{submit, transportFails}}, AA_ERR_RPC,
         "eth_sendUserOperation failed: HttpTransportFailed", {nonce, estimate, submit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.sponsor, c.gas);
        g_pm = PaymasterState{};
        // The stub hands over a nonempty malloc'd block, so the cases that fail after this phase
        // also run the path that has to release it.
        g_pm.phase[0] = {.status = c.hostStub, .paymaster = 0x11, .postOp = 5, .data = {1, 2, 3}};
        g_pm.phase[1] = {.status = c.hostFinal, .paymaster = 0x22, .data = {4, 5}};
        // failOn is compared with the running count, so the count has to start from zero in each
        // case.
        signer.signatures = 0;
        signer.failOn = c.failSignature;
        t.script(script(c.replace));
        // Set after the rest of the preparation, so a message of "earlier" afterwards means that
        // the send itself reported none.
        capi::setLastError({"earlier"});
        EXPECT_EQ(send(c.callsLen), c.status);
        EXPECT_EQ(aa_get_last_error(), c.message);
        // Holds for the submission cases too, where the operation is complete and signed: a hash
        // is handed out only when the bundler has accepted it.
        EXPECT_TRUE(hashUntouched());
        EXPECT_EQ(t.methods(), c.requests);
        EXPECT_EQ(g_pm.calls.size(), c.paymasterCalls);
    }
}

// Every allocation of a whole sponsored send, built-in middleware included,
// can fail: each failure is one of the documented ones, the hash stays
// untouched, and (the sanitizer build checks) nothing leaks.
TEST_F(SendUserOp, OutOfMemoryAnywhereInASponsoredSend) {
    use(Sponsor::BuiltIn, Gas::BuiltIn);
    // A long (unchecked) bundler hash, so that reading the last reply needs
    // fresh memory too.
    const std::map<std::string, Step> longHash = {
        {"eth_sendUserOperation", {.reply = test::resultReply('"' + std::string(100000, '7') + '"')}}};
    t.script(script(longHash));
    // A first run with all allocations working provides the reference hash. It is copied because
    // send() overwrites the member with the fill pattern on every call.
    ASSERT_EQ(send(), AA_OK);
    const auto expected = hash;

    auto failures = test::sweepAllocationFailures([&] {
        // A run that fails halfway leaves steps unused, so the script is loaded afresh before each
        // attempt.
        t.script(script(longHash));
        g_pm.calls.clear();
        const aa_status st = send();
        if (st == AA_OK) {
            // A run may still succeed; it must then give the same hash as the reference run, not a
            // result altered by a failed allocation.
            EXPECT_EQ(hash, expected);
        } else {
            EXPECT_TRUE(hashUntouched());
        }
        return st;
    });
    // Pairs each status with its message, since several steps share a status. The entries with
    // "earlier" are failures that leave the previous message in place.
    const std::set<Reported> documented = {
        {AA_ERR_RPC, "failed to create RPC client"},
        {AA_ERR_RPC, "getNonce failed: OutOfMemory"},
        {AA_ERR_OUT_OF_MEMORY, "earlier"},
        {AA_ERR_ENCODING, "failed to encode execute calldata"},
        {AA_ERR_ENCODING, "failed to build factory calldata"},
        {AA_ERR_RPC, "failed to create RPC client for gas price"},
        {AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: OutOfMemory"},
        {AA_ERR_JSON_SERIALIZE, "earlier"},
        {AA_ERR_PAYMASTER, "failed to create RPC client for paymaster"},
        {AA_ERR_PAYMASTER, "failed to parse UserOp JSON in paymaster middleware"},
        {AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
        {AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"},
        {AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
        {AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp"},
        {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"},
    };
    // Checks one direction only: nothing undocumented was reported. It would also pass if the
    // sweep had found no failures at all, so the loop after it requires certain ones to occur.
    for (const Reported& f : failures) EXPECT_TRUE(documented.count(f)) << f;
    // The sweep reaches every request and both middleware.
    for (const Reported& must : {Reported{AA_ERR_RPC, "failed to create RPC client"},
                                Reported{AA_ERR_RPC, "getNonce failed: OutOfMemory"},
                                Reported{AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: OutOfMemory"},
                                Reported{AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
                                Reported{AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"},
                                Reported{AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
                                Reported{AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"}}) {
        EXPECT_TRUE(failures.count(must)) << must;
    }
}
