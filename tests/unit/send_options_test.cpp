// Sending with options, preparing an operation and submitting it apart, and
// reading an account's state: the requests each makes and what they carry,
// how each fails, and what an allocation failure anywhere leaves behind.
// aa_gas_node on its own is in gas_node_test.cpp, the paymaster context on
// its own in paymaster_context_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handles/account.hpp"
#include "handles/context.hpp"
#include "handles/userop.hpp"
#include "json/owned.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using test::Answer;
using test::expectDocumented;
using test::quietly;
using test::Reported;
using test::ScriptedTransport;
using test::Step;

namespace {

// A loopback address. Requests are answered by the ScriptedTransport that SetUp installs on the
// context, and the tests compare this text with the URL of the request they saw.
constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
// 8 x 16 + 9 = 137. The paymaster checks below spell the hex form out as a literal, so a change
// here has to be made there too.
constexpr std::uint64_t kChain = 137;  // "0x89"
// Requests are compared as text, so the mixed case of the digits matters: bundlerOp expects params
// to end with precisely this spelling, and nonceParams uses it as the call's "to".
const std::string kEntryPoint = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
// The record of the first release ends with gas_buffer_percent.
constexpr std::uint32_t kFirstOptionsSize = offsetof(aa_send_options, gas_buffer_percent) + sizeof(std::uint32_t);
// The three escaped bytes are the UTF-8 form of a long dash, so the comparison does not depend on
// how the source is encoded. The space after \x94 also ends the escape; a hex digit there would be
// read as part of it.
const std::string kNoGas = "no gas price middleware set \xE2\x80\x94 call aa_context_set_gas_middleware first";

// Forty digits make a 20-byte address. The stub reply names kP1 and the final reply kP2, so a
// finished record that starts its paymaster data with kP2 shows that the final answer replaced the
// stub's.
const std::string kP1 = std::string(40, 'a');
const std::string kP2 = std::string(40, 'b');
// All 24 bytes differ, so a key that is reversed, shifted or cut short on its way into a request
// gives a different text.
const std::string kKey = "c102030405060708090a0b0c0d0e0f101112131415161718";  // a 24-byte nonce key
const std::string kZeroKey(48, '0');

std::string reply(const std::string& result) { return test::resultReply(result); }
std::string quoted(const std::string& s) { return '"' + s + '"'; }

// The two paymaster limits are fixed at values that no other reply uses. A sponsored record must
// carry them as they stand, 0x1111 and 0x2222, while the three limits passed in are subject to the
// percentage buffer.
std::string estimateOf(const std::string& c, const std::string& v, const std::string& p) {
    return R"({"callGasLimit":")" + c + R"(","verificationGasLimit":")" + v + R"(","preVerificationGas":")" + p +
           R"(","paymasterVerificationGasLimit":"0x1111","paymasterPostOpGasLimit":"0x2222"})";
}

// Buffered by one fifth: 0x76, 0x4b0, 0x8.
const std::string kEstimate = estimateOf("0x63", "0x3e8", "0x7");
// The stub has a post-operation limit of its own, 0x3039. The prepared record is expected to hold
// the estimate's 0x2222 instead, which tells the two sources apart.
const std::string kStubReply =
    reply(R"({"paymaster":"0x)" + kP1 + R"(","paymasterData":"0xabcd","paymasterPostOpGasLimit":"0x3039"})");
// This reply has no gas limits, so those in the final paymasterAndData can come just from the
// estimate.
const std::string kFinalReply = reply(R"({"paymaster":"0x)" + kP2 + R"(","paymasterData":"0xef01"})");
// The hash a successful send gives its caller is compared with aa_userop_hash of the record, not
// with these nines: the bundler's answer has to be a string but is not what is handed out.
const std::string kSendReply = reply(quoted("0x" + std::string(64, '9')));
// This step and the next name no method. They are used either through Plan::replace, which takes
// over just the reply and the answer, or as a copy whose method the test fills in.
const Step kRpcError{.reply = test::errorReply("AA21 didn't pay prefund")};
const Step kTransportFails{.answer = Answer::TransportFailure};

// ---- Fees ---------------------------------------------------------------------

// Where fees come from; each source has its own values.
enum class Gas { None, Fixed, Vantor, Node };

// Answers without a request, so a script for this source has no gas steps. The values are
// 1,000,000,000 and 100,000,000, the pair that tests with no fee override expect as 0x3b9aca00 and
// 0x5f5e100.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 0x3b9aca00;
    out->max_priority_fee_per_gas = 0x5f5e100;
    return AA_OK;
}

// Gas::None gives a null function, which use() passes on to leave the context without a gas
// middleware.
aa_gas_middleware_fn middleware(Gas g) {
    switch (g) {
        case Gas::None: return nullptr;
        case Gas::Fixed: return fixedGas;
        case Gas::Vantor: return aa_gas_vantor;
        case Gas::Node: return aa_gas_node;
    }
    // The switch returns for all four enumerators. This line covers a value outside them, so that
    // control cannot run off the end of the function.
    return nullptr;
}

// The requests of a middleware, on a client of its own: aa_gas_vantor gives
// 0x77359400 / 0xbebc200, aa_gas_node 2 x 0x1dcd6500 + 0x5f5e100 = 0x4190ab00 /
// 0x5f5e100.
std::vector<Step> gasSteps(Gas g) {
    if (g == Gas::Vantor) {
        return {{.method = "vantor_getUserOperationGasPrice", .params = "[]",
                 .reply = reply(R"({"fast":{"maxFeePerGas":"0x77359400","maxPriorityFeePerGas":"0xbebc200"}})")}};
    }
    // The tip is asked first and the block second, with ids 1 and 2. In decimal the maximum fee is
    // 2 x 500,000,000 + 100,000,000 = 1,100,000,000, which is 0x4190ab00.
    if (g == Gas::Node) {
        return {{.method = "eth_maxPriorityFeePerGas", .id = 1, .params = "[]", .reply = reply(quoted("0x5f5e100"))},
                {.method = "eth_getBlockByNumber", .id = 2, .params = R"(["latest",false])",
                 .reply = reply(R"({"number":"0x10","baseFeePerGas":"0x1dcd6500"})")}};
    }
    // None has nobody to ask and Fixed answers locally, so both yield the same empty list, and a
    // plan may say None while fixedGas is installed.
    return {};
}

// ---- Reading what was sent ------------------------------------------------------

// A JSON object of strings: its keys in order and their texts.
struct Fields {
    // Kept beside the map because the map sorts its keys: the test of the record's layout needs
    // the order in which they were written. A key that occurred twice would be listed twice here,
    // while text would hold its last value.
    std::vector<std::string> keys;
    std::map<std::string, std::string> text;

    // Unlike std::map's own operator, this one works on a const object and does not insert. A
    // missing field reads as "<absent>", which equals no hex value, so a comparison fails with a
    // readable text instead of throwing.
    std::string operator[](const std::string& k) const {
        auto it = text.find(k);
        return it == text.end() ? "<absent>" : it->second;
    }
    bool has(const std::string& k) const { return text.count(k) != 0; }
    // The init code the RPC object describes, "0x" when it has none.
    std::string initCode() const {
        // Joins the two fields into one hex string by dropping the second "0x": "0xaa" and
        // "0x1234" give "0xaa1234". With a factory but no factoryData the tail of "<absent>" is
        // appended, which cannot match an expected init code.
        return has("factory") ? (*this)["factory"] + (*this)["factoryData"].substr(2) : "0x";
    }
};

// Reads a flat object whose values are all strings. A value of another kind is reported as a test
// failure with its key, and text that does not parse gives an empty Fields, so the comparisons
// that follow fail too instead of crashing.
Fields fieldsOf(std::string_view json) {
    Fields f;
    auto parsed = vantor::json::parse(vantor::cHeap(), json);
    EXPECT_TRUE(parsed && parsed->isObject()) << json;
    if (!parsed) return f;
    // The parsed tree is handed to an owner with the same allocator that parse was given. Keys and
    // texts are copied into std::string below, so the result does not refer to the tree once this
    // function returns.
    const vantor::json::OwnedValue v(vantor::cHeap(), *parsed);
    for (const vantor::json::Member& m : v->members()) {
        EXPECT_TRUE(m.value.isString()) << m.key;
        f.keys.emplace_back(m.key);
        f.text[std::string(m.key)] = std::string(m.value.str());
    }
    return f;
}

// The operation inside params [op, EntryPoint] of a bundler request.
Fields bundlerOp(const test::Request& r) {
    // The operation is cut out by position, not by parsing the whole array: one "[" in front and
    // this tail behind. The tail is 46 characters long: a comma, the quoted 42-character address
    // and the closing bracket.
    const std::string tail = ",\"" + kEntryPoint + "\"]";
    EXPECT_TRUE(r.params.starts_with("[") && r.params.ends_with(tail)) << r.params;
    // Guards the subtraction below, which is unsigned. For params of "[]" the length 2 - 1 - 46
    // would wrap to a huge number and substr would return the wrong text; an empty Fields is
    // returned instead.
    if (r.params.size() < 1 + tail.size()) return {};
    return fieldsOf(std::string_view(r.params).substr(1, r.params.size() - 1 - tail.size()));
}

// The record as aa_userop_to_json writes it.
Fields recordFields(const aa_userop* op) {
    // The library allocates the text and the caller gives it back with aa_free. fieldsOf copies
    // what it needs first, so freeing the buffer before returning the result is in order.
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(op, &text, &len), AA_OK);
    if (text == nullptr) return {};
    Fields f = fieldsOf({reinterpret_cast<const char*>(text), len});
    aa_free(text);
    return f;
}

// A 16-byte limit of paymasterAndData as hex digits.
std::string hex16(std::uint64_t v) {
    // 32 digits and the terminating zero. A 64-bit value has at most 16 digits, so the output fits
    // and is padded on the left: 0x1111 becomes 28 zeros followed by 1111.
    char digits[33];
    std::snprintf(digits, sizeof digits, "%032llx", static_cast<unsigned long long>(v));
    return digits;
}

// The fields of an aa_send_options record other than the key.
struct Overrides {
    // Zero leaves a field to its default source: the estimate for the three limits, the gas
    // middleware for the two fees. This lets a case name just the fields it overrides.
    std::uint64_t call = 0, verification = 0, pre = 0, maxFee = 0, tip = 0;
    // Zero stands for the default buffer of 20 percent, so a buffer of nothing cannot be asked for
    // this way.
    std::uint32_t pct = 0;
};

// Builds a record of the full current size. keyHex must hold at least as many bytes as nonce_key,
// 48 digits for a 24-byte key, because the copy below reads that many from the decoded bytes
// whatever their number.
aa_send_options optionsOf(const Overrides& v, const std::string& keyHex = kZeroKey) {
    aa_send_options o{};
    o.struct_size = sizeof o;
    const auto bytes = test::fromHex(keyHex);
    std::memcpy(o.nonce_key, bytes.data(), sizeof o.nonce_key);
    o.call_gas_limit = v.call;
    o.verification_gas_limit = v.verification;
    o.pre_verification_gas = v.pre;
    o.max_fee_per_gas = v.maxFee;
    o.max_priority_fee_per_gas = v.tip;
    o.gas_buffer_percent = v.pct;
    return o;
}
aa_send_options optionsWithKey(const std::string& keyHex) { return optionsOf({}, keyHex); }


// An output handle no successful call would write.
aa_userop* const kUntouched = reinterpret_cast<aa_userop*>(static_cast<std::uintptr_t>(0x5a5a5a5a));

// ---- The fixture ----------------------------------------------------------------

// What one send asks, in order. Clients count their ids from 1: the send's
// own, and each middleware's.
struct Plan {
    std::string key = kZeroKey;                      // the key word's 24 bytes as sent
    std::string nonce = "0x0";                       // getNonce's result
    std::optional<std::string> code = std::nullopt;  // eth_getCode's result; unset: not asked
    Gas gas = Gas::None;                             // whose requests the fees make
    bool sponsored = false;                          // aa_paymaster_vantor's two requests
    std::string estimate = kEstimate;                // the estimate's result
    // False ends the script after the last request of a preparation. A plan for aa_prepare_userop
    // that is to use up its script must clear this, since a preparation does not submit.
    bool submit = true;
    std::map<std::string, Step> replace = {};        // the reply (or answer) of a method replaced
};

// A test picks the fee source and sponsoring with use(), describes the expected traffic in a Plan,
// loads t with script(plan), and then calls send, sendWith or prepare. What happened is read back
// from t.seen and t.methods(), the outcome from the status, the last error and hash. Loading a new
// script also starts a new t.seen, so anything needed from an earlier run has to be copied first.
class SendOptions : public testing::Test {
protected:
    // The single call has 0x22 as the last byte of its target and 1 as the last byte of its value;
    // the rest is zero. Its data pointer refers to the fixture's callData member, so it stays
    // valid for the whole test.
    void SetUp() override {
        ASSERT_TRUE(account);
        t.install(ctx.get());
        aa_call call{};
        call.target[19] = 0x22;
        call.value[31] = 1;
        call.data = callData;
        call.data_len = sizeof callData;
        calls = {call};
    }

    // Both middlewares are set on each call, with null clearing what was there. That lets a loop
    // go from a sponsored case to an unsponsored one without leftovers.
    void use(Gas g, bool sponsored = false) {
        aa_context_set_gas_middleware(ctx.get(), middleware(g));
        aa_context_set_paymaster_middleware(ctx.get(), sponsored ? aa_paymaster_vantor : nullptr);
    }

    std::string address() const { return "0x" + test::toHex(account->address.bytes); }

    // The call data is 4 selector bytes and two 32-byte words. The address fills its word from the
    // right after 12 zero bytes. The key word has 8 zero bytes, which are 16 digits, and then the
    // 24 bytes of the key.
    std::string nonceParams(const std::string& key) const {
        return R"([{"to":")" + kEntryPoint + R"(","data":"0x35567e1a)" + std::string(24, '0') + address().substr(2) +
               std::string(16, '0') + key + R"("},"latest"])";
    }
    std::string codeParams() const { return R"([")" + address() + R"(","latest"])"; }

    // Lists the requests in the order a send makes them. The send's own requests share one id
    // counter and the middlewares' do not advance it: a sponsored send without a code check
    // numbers its nonce call 1, its estimate 2 and its submission 3, whatever lies between. With a
    // code check the last two become 3 and 4.
    std::vector<Step> script(const Plan& p) const {
        std::vector<Step> s;
        std::uint64_t id = 1;
        // A replacement changes just the outcome of a step. The method, id and params expected of
        // the request stay those of the normal plan, so a failure case still describes the request
        // itself. The steps behind the failing one stay in the script, which is why failure tests
        // look at the methods seen instead of at what remains.
        auto add = [&](Step step) {
            if (auto it = p.replace.find(step.method); it != p.replace.end()) {
                step.reply = it->second.reply;
                step.answer = it->second.answer;
            }
            s.push_back(std::move(step));
        };
        add({.method = "eth_call", .id = id++, .params = nonceParams(p.key), .reply = reply(quoted(p.nonce))});
        if (p.code) add({.method = "eth_getCode", .id = id++, .params = codeParams(), .reply = reply(quoted(*p.code))});
        for (const Step& g : gasSteps(p.gas)) add(g);
        if (p.sponsored) add({.method = "pm_getPaymasterStubData", .reply = kStubReply});
        add({.method = "eth_estimateUserOperationGas", .id = id++, .reply = reply(p.estimate)});
        if (p.sponsored) add({.method = "pm_getPaymasterData", .reply = kFinalReply});
        if (p.submit) add({.method = "eth_sendUserOperation", .id = id++, .reply = kSendReply});
        return s;
    }

    // The output is filled with a pattern before the call, so hashUntouched() can tell afterwards
    // whether a failing send wrote to it. The same holds for sendWith.
    aa_status send() {
        hash.fill(0x5a);
        return quietly([&] { return aa_send_userop(account.get(), calls.data(), calls.size(), hash.data()); });
    }
    aa_status sendWith(const aa_send_options* o) {
        hash.fill(0x5a);
        return quietly([&] { return aa_send_userop_with(account.get(), calls.data(), calls.size(), o, hash.data()); });
    }
    // On success the caller owns the record written to out and should put it into a test::UserOp;
    // on failure out must still hold what it held before.
    aa_status prepare(const aa_send_options* o, aa_userop** out) {
        return quietly([&] { return aa_prepare_userop(account.get(), calls.data(), calls.size(), o, out); });
    }
    bool hashUntouched() const {
        return std::all_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b == 0x5a; });
    }
    // Gives the first request with that method, or null if none was made. The pointer refers into
    // t.seen, so it should be used before the next script is loaded.
    const test::Request* seen(const std::string& method) const {
        for (const test::Request& r : t.seen) {
            if (r.method == method) return &r;
        }
        return nullptr;
    }
    // The URL is part of each entry, so two equal lists mean the same destinations as well as the
    // same bodies in the same order.
    std::vector<std::string> bodies() const {
        std::vector<std::string> b;
        for (const test::Request& r : t.seen) b.push_back(r.url + " " + r.body);
        return b;
    }

    // The offline record of the same calls: its init code and call data are
    // what a send carries.
    Fields offline() {
        // The building needs no script because it sends nothing. Its nonce and gas values are not
        // those of a send, so the tests take just the init code and call data from it.
        aa_userop* op = nullptr;
        EXPECT_EQ(aa_userop_build(account.get(), calls.data(), calls.size(), &op), AA_OK);
        const test::UserOp held(op);
        return recordFields(held.get());
    }

    const std::uint8_t callData[3] = {0xde, 0xad, 0x01};
    // The order of these members matters. They are initialized from top to bottom and the
    // account's initializer uses the context and the signer, and the signer's uses the key.
    // Destruction runs the other way, so the account goes before what it was made from.
    test::Context ctx = test::makeContext(kChain, kUrl);
    std::array<std::uint8_t, 32> key = test::key32(7);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get(), 1, 3);
    ScriptedTransport t;
    std::vector<aa_call> calls;
    std::array<std::uint8_t, 32> hash{};
};

}  // namespace

// ---------------------------------------------------------------------------
// aa_send_userop_with: the record

TEST_F(SendOptions, DefaultOptionsSendExactlyWhatAPlainSendSends) {
    // Four ways to ask for nothing special must give the same requests and hash as aa_send_userop:
    // no record, a zeroed one of this release, one that claims just the first release's size, and
    // a larger one.
    aa_send_options zeros{};
    zeros.struct_size = sizeof zeros;
    aa_send_options first{};
    first.struct_size = kFirstOptionsSize;
    // A later release's record: whatever lies beyond this release's is not read.
    struct Later {
        aa_send_options o;
        std::uint8_t more[48];
    } later;
    // Zeroes the known fields along with the padding, then sets the extra bytes to 0xff, so the
    // part beyond this release is plainly not a set of defaults. struct_size covers both parts and
    // so exceeds sizeof(aa_send_options).
    std::memset(&later, 0, sizeof later);
    std::memset(later.more, 0xff, sizeof later.more);
    later.o.struct_size = sizeof later;
    const std::pair<const char*, const aa_send_options*> variants[] = {
        {"null", nullptr}, {"zeros", &zeros}, {"first release", &first}, {"later release", &later.o}};

    const Plan plans[] = {
        {.gas = Gas::Vantor, .sponsored = true},
        {.nonce = "0x2"},  // deployed: no init code, and no code check under key 0
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.nonce);
        // A send without fee overrides fails when no gas middleware is set, so a plan with
        // Gas::None gets fixedGas installed. It makes no request, so the plan's script still fits.
        use(plan.gas == Gas::None ? Gas::Fixed : plan.gas, plan.sponsored);
        t.script(script(plan));
        ASSERT_EQ(send(), AA_OK);
        const std::vector<std::string> plain = bodies();
        // Copied, because each sendWith below fills the member hash with the pattern before it
        // runs.
        const auto plainHash = hash;
        for (const auto& [name, options] : variants) {
            SCOPED_TRACE(name);
            t.script(script(plan));
            ASSERT_EQ(sendWith(options), AA_OK);
            EXPECT_EQ(bodies(), plain);
            EXPECT_EQ(hash, plainHash);
        }
    }
}

// The too small record is passed along with each bad argument, so the statuses also show the order
// of the checks: a null account is reported before the other faults, and all of the pointer and
// count checks come before struct_size.
TEST_F(SendOptions, ArgumentChecksThenStructSizeBeforeAnyRequest) {
    use(Gas::Fixed);
    aa_send_options tooSmall{};
    tooSmall.struct_size = kFirstOptionsSize - 1;
    std::uint8_t out[32];
    aa_userop* op = kUntouched;
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_send_userop_with(nullptr, nullptr, 0, &tooSmall, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_send_userop_with(account.get(), nullptr, 1, &tooSmall, out), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_send_userop_with(account.get(), calls.data(), 0, &tooSmall, out), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_send_userop_with(account.get(), calls.data(), 1, &tooSmall, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_prepare_userop(nullptr, nullptr, 0, &tooSmall, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_prepare_userop(account.get(), nullptr, 1, &tooSmall, &op), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_prepare_userop(account.get(), calls.data(), 0, &tooSmall, &op), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(aa_prepare_userop(account.get(), calls.data(), 1, &tooSmall, nullptr), AA_ERR_NULL_ARGUMENT);
    // The plain argument checks return a status and leave the message of an earlier error alone,
    // unlike the struct_size check below, which writes its own.
    EXPECT_STREQ(aa_get_last_error(), "earlier");

    // Includes the largest size that is refused, one byte short of the first release. The other
    // fields hold usable values, so the size is the sole reason for the failure.
    for (std::uint32_t size : {0u, 4u, kFirstOptionsSize - 1}) {
        SCOPED_TRACE(size);
        aa_send_options o = optionsOf({.maxFee = 1, .tip = 1}, kKey);
        o.struct_size = size;
        const std::string message = "aa_send_options.struct_size is " + std::to_string(size) +
                                    ", smaller than the record's first release (" +
                                    std::to_string(kFirstOptionsSize) + " bytes)";
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(sendWith(&o), AA_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(aa_get_last_error(), message);
        EXPECT_TRUE(hashUntouched());
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(prepare(&o, &op), AA_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(aa_get_last_error(), message);
        EXPECT_EQ(op, kUntouched);
    }
    EXPECT_TRUE(t.seen.empty());
}

// ---------------------------------------------------------------------------
// The nonce key and the code check

TEST_F(SendOptions, NonceKeyTravelsInTheKeyWordAndCodeDecidesDeployment) {
    // Under key 0 the nonce alone decides whether init code is attached, and there is no code
    // check. Under another key eth_getCode decides and the nonce is passed through. The full nonce
    // is the key followed by an 8-byte sequence: key 1 with sequence 0 is a 1 followed by 16 zero
    // digits. One zero byte, "0x00", counts as code.
    struct Case {
        std::string name;
        std::string key;
        std::string nonce;
        std::optional<std::string> code;  // set: asked
        bool deploys;
    };
    const Case cases[] = {
        {"key 0, nonce 0", kZeroKey, "0x0", std::nullopt, true},
        {"key 0, nonce 5", kZeroKey, "0x5", std::nullopt, false},
        // Under another key the nonce says nothing: no code, init code, even
        // with a non-zero nonce; code, none, even with nonce 0.
        {"no code, nonce 7", kKey, "0x" + kKey + "0000000000000007", "0x", true},
        {"code, nonce 0", kKey, "0x0", "0x6080604052", false},
        {"lowest key byte", std::string(46, '0') + "01", "0x10000000000000000", "0x", true},
        {"highest key byte", "80" + std::string(46, '0'), "0x80" + std::string(62, '0'), "0x", true},
        {"all ones, one zero byte of code", std::string(48, 'f'), "0x" + std::string(48, 'f') + std::string(16, '0'),
         "0x00", false},
    };
    const Fields built = offline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(Gas::Fixed);
        const aa_send_options o = optionsWithKey(c.key);
        t.script(script({.key = c.key, .nonce = c.nonce, .code = c.code}));
        ASSERT_EQ(sendWith(&o), AA_OK);
        // An unused step would mean that an expected request, such as the code check, was not
        // made.
        EXPECT_EQ(t.remaining(), 0u);
        // Both bundler requests are checked, so the operation that was estimated and the one
        // submitted agree on nonce, deployment data and call data.
        for (const char* method : {"eth_estimateUserOperationGas", "eth_sendUserOperation"}) {
            ASSERT_NE(seen(method), nullptr);
            const Fields op = bundlerOp(*seen(method));
            EXPECT_EQ(op["nonce"], c.nonce);
            EXPECT_EQ(op.has("factory"), c.deploys) << method;
            EXPECT_EQ(op.initCode(), c.deploys ? built["initCode"] : "0x");
            EXPECT_EQ(op["callData"], built["callData"]);
        }
    }
}

TEST_F(SendOptions, AFailingCodeCheckEndsTheSend) {
    // The literal id 2 is that of the code check, the second of the send's own requests; the reply
    // matches the request and merely lacks a result. The next two have a result that is not a
    // string and a string with bad hex digits.
    const std::pair<Step, std::string> cases[] = {
        {kRpcError, "JsonRpcError"},
        {kTransportFails, "HttpTransportFailed"},
        {{.reply = R"({"id":2})"}, "MissingResult"},
        {{.reply = reply("null")}, "UnexpectedResponse"},
        {{.reply = reply(quoted("0x60zz"))}, "InvalidHexCharacter"},
    };
    use(Gas::Fixed);
    const aa_send_options o = optionsWithKey(kKey);
    for (const auto& [step, name] : cases) {
        SCOPED_TRACE(name);
        t.script(script({.key = kKey, .nonce = "0x0", .code = "0x", .replace = {{"eth_getCode", step}}}));
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(sendWith(&o), AA_ERR_RPC);
        EXPECT_EQ(aa_get_last_error(), "eth_getCode failed: " + name);
        // The script still holds the estimate and the submission, so this shows that the send
        // stopped at the code check instead of going on with a guess about deployment.
        EXPECT_EQ(t.methods(), (std::vector<std::string>{"eth_call", "eth_getCode"}));
        EXPECT_TRUE(hashUntouched());
    }
}

// ---------------------------------------------------------------------------
// Gas overrides and the buffer

TEST_F(SendOptions, OverridesReplaceTheirFieldAndTheBufferIsAPercentage) {
    // installed is what the context has; asksGas says whether its requests are expected. They
    // differ when both fees are overridden: aa_gas_vantor is installed, yet the script has no step
    // for it.
    struct Case {
        std::string name;
        Overrides o;
        Gas installed;
        bool asksGas;
        std::string estimate;
        // Sent callGasLimit, verificationGasLimit, preVerificationGas,
        // maxFeePerGas, maxPriorityFeePerGas.
        std::array<std::string, 5> sent;
        aa_status status = AA_OK;
        std::string message = "";
        std::vector<std::string> requests = {};  // of a failure
    };
    // The largest values of 16 and of 32 bytes. The call and verification limits are held to 16
    // bytes and the pre-verification gas to 32, so a buffer added to these could not fit.
    const std::string f32(32, 'f'), f64(64, 'f');
    const std::string fixedFees[2] = {"0x3b9aca00", "0x5f5e100"};
    const std::string overflow = "eth_estimateUserOperationGas failed: Overflow";
    const std::vector<std::string> toEstimate = {"eth_call", "eth_estimateUserOperationGas"};
    // With 50 percent, 99 gives 99 + 49 = 148 (0x94), 1000 gives 1500 (0x5dc) and 7 gives 7 + 3 =
    // 10 (0xa). At 100 percent 2^127 - 1 doubles to 2^128 - 2 and fits, while 2^127 becomes 2^128
    // and overflows. With a percentage of 2^32 - 1, an estimate of 2^103 grows to about 2^128.4,
    // also too large, and overriding the call limit does not hide that.
    const Case cases[] = {
        {"defaults", {}, Gas::Fixed, false, kEstimate, {"0x76", "0x4b0", "0x8", fixedFees[0], fixedFees[1]}},
        {"call gas limit", {.call = 0x30000}, Gas::Fixed, false, kEstimate,
         {"0x30000", "0x4b0", "0x8", fixedFees[0], fixedFees[1]}},
        {"verification gas limit", {.verification = 0x12345}, Gas::Fixed, false, kEstimate,
         {"0x76", "0x12345", "0x8", fixedFees[0], fixedFees[1]}},
        {"pre-verification gas", {.pre = UINT64_MAX}, Gas::Fixed, false, kEstimate,
         {"0x76", "0x4b0", "0xffffffffffffffff", fixedFees[0], fixedFees[1]}},
        // Overridden limits are not buffered: estimates that could not take
        // a buffer do not matter.
        {"every limit", {.call = 1, .verification = 2, .pre = 3}, Gas::Fixed,
         false, estimateOf("0x" + f32, "0x" + f32, "0x" + f64), {"0x1", "0x2", "0x3", fixedFees[0], fixedFees[1]}},
        // Both fees: no middleware is needed or asked.
        {"both fees, no middleware", {.maxFee = 7, .tip = 3}, Gas::None, false,
         kEstimate, {"0x76", "0x4b0", "0x8", "0x7", "0x3"}},
        {"both fees, middleware installed", {.maxFee = UINT64_MAX, .tip = 1},
         Gas::Vantor, false, kEstimate, {"0x76", "0x4b0", "0x8", "0xffffffffffffffff", "0x1"}},
        // One fee: the middleware's other value.
        {"max fee alone", {.maxFee = 7}, Gas::Vantor, true, kEstimate,
         {"0x76", "0x4b0", "0x8", "0x7", "0xbebc200"}},
        {"priority fee alone", {.tip = 3}, Gas::Node, true, kEstimate,
         {"0x76", "0x4b0", "0x8", "0x4190ab00", "0x3"}},
        {"no fee override, node middleware", {}, Gas::Node, true, kEstimate,
         {"0x76", "0x4b0", "0x8", "0x4190ab00", "0x5f5e100"}},
        {"one fee without middleware", {.maxFee = 7}, Gas::None, false, kEstimate, {}, AA_ERR_NO_GAS_MIDDLEWARE,
         kNoGas, {"eth_call"}},
        // The buffer: e + floor(e * pct / 100) of 99, 1000 and 7.
        {"buffer 0 means 20", {.pct = 0}, Gas::Fixed, false, kEstimate,
         {"0x76", "0x4b0", "0x8", fixedFees[0], fixedFees[1]}},
        {"buffer 1", {.pct = 1}, Gas::Fixed, false, kEstimate,
         {"0x63", "0x3f2", "0x7", fixedFees[0], fixedFees[1]}},
        {"buffer 50", {.pct = 50}, Gas::Fixed, false, kEstimate,
         {"0x94", "0x5dc", "0xa", fixedFees[0], fixedFees[1]}},
        {"buffer 100", {.pct = 100}, Gas::Fixed, false, kEstimate,
         {"0xc6", "0x7d0", "0xe", fixedFees[0], fixedFees[1]}},
        {"buffer 50 with an override", {.call = 5, .pct = 50}, Gas::Fixed, false, kEstimate,
         {"0x5", "0x5dc", "0xa", fixedFees[0], fixedFees[1]}},
        // The largest estimates 100% still fits, and one more.
        {"buffer 100 at the top", {.pct = 100}, Gas::Fixed, false,
         estimateOf("0x7" + std::string(31, 'f'), "0x1", "0x7" + std::string(63, 'f')),
         {"0x" + std::string(31, 'f') + "e", "0x2", "0x" + std::string(63, 'f') + "e", fixedFees[0], fixedFees[1]}},
        {"call limit overflows", {.pct = 100}, Gas::Fixed, false,
         estimateOf("0x8" + std::string(31, '0'), "0x1", "0x1"), {}, AA_ERR_GAS_ESTIMATION, overflow, toEstimate},
        {"pre-verification overflows", {.pct = 100}, Gas::Fixed, false,
         estimateOf("0x1", "0x1", "0x8" + std::string(63, '0')), {}, AA_ERR_GAS_ESTIMATION, overflow, toEstimate},
        {"verification overflows next to an override", {.call = 1, .pct = UINT32_MAX},
         Gas::Fixed, false, estimateOf("0x1", "0x8" + std::string(25, '0'), "0x1"), {}, AA_ERR_GAS_ESTIMATION,
         overflow, toEstimate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.installed);
        const aa_send_options o = optionsOf(c.o);
        // The script contains the middleware's requests just for the cases that expect them to be
        // made; in the others a request for gas prices would not match the next step.
        t.script(script({.gas = c.asksGas ? c.installed : Gas::None, .estimate = c.estimate}));
        vantor::capi::setLastError({"earlier"});
        ASSERT_EQ(sendWith(&o), c.status);
        // A failed send has no submitted operation to read, so the case ends after checking the
        // message, the requests made up to the failure and the untouched hash. The missing
        // middleware is noticed after the nonce call, an overflow after the estimate.
        if (c.status != AA_OK) {
            EXPECT_EQ(aa_get_last_error(), c.message);
            EXPECT_EQ(t.methods(), c.requests);
            EXPECT_TRUE(hashUntouched());
            continue;
        }
        EXPECT_EQ(t.remaining(), 0u);
        // With the script used up, the last request seen is the submission, so this is the
        // operation as it was finally sent.
        const Fields sent = bundlerOp(t.seen.back());
        const char* keys[] = {"callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas",
                              "maxPriorityFeePerGas"};
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[keys[i]], c.sent[i]) << keys[i];
        // The fees are in place before the estimate.
        const Fields estimated = bundlerOp(*seen("eth_estimateUserOperationGas"));
        EXPECT_EQ(estimated["maxFeePerGas"], c.sent[3]);
        EXPECT_EQ(estimated["maxPriorityFeePerGas"], c.sent[4]);
    }
}

// ---------------------------------------------------------------------------
// Preparing and submitting apart

TEST_F(SendOptions, APreparedRecordIsSignedAndSubmittedApart) {
    // Three routes are compared: a whole send, a preparation that is signed and submitted with
    // separate calls, and the same record with a signature supplied from outside.
    use(Gas::Vantor, true);
    const std::string policy = R"({"sponsorshipPolicyId":"sp_1"})";
    ASSERT_EQ(aa_context_set_paymaster_context(ctx.get(), reinterpret_cast<const std::uint8_t*>(policy.data()),
                                               policy.size()),
              AA_OK);
    const Plan plan{.gas = Gas::Vantor, .sponsored = true};
    t.script(script(plan));
    ASSERT_EQ(send(), AA_OK);
    // A copy, not a reference, because the scripts loaded below replace what t.seen holds.
    const test::Request sentBySend = t.seen.back();
    const auto hashOfSend = hash;

    Plan upToFinalData = plan;
    upToFinalData.submit = false;
    t.script(script(upToFinalData));
    aa_userop* raw = nullptr;
    ASSERT_EQ(prepare(nullptr, &raw), AA_OK);
    const test::UserOp op(raw);
    EXPECT_EQ(t.remaining(), 0u);
    EXPECT_EQ(t.methods(), (std::vector<std::string>{"eth_call", "vantor_getUserOperationGasPrice", "pm_getPaymasterStubData",
                                                     "eth_estimateUserOperationGas", "pm_getPaymasterData"}));
    for (const char* method : {"pm_getPaymasterStubData", "pm_getPaymasterData"}) {
        ASSERT_NE(seen(method), nullptr);
        // The paymaster context is expected as the last param, after the EntryPoint and the chain
        // id, as the same text that was set, in both the stub and the final request.
        EXPECT_TRUE(seen(method)->params.ends_with(",\"" + kEntryPoint + "\",\"0x89\"," + policy + "]")) << method;
    }

    const Fields built = offline();
    const Fields prepared = recordFields(op.get());
    EXPECT_EQ(prepared.keys, (std::vector<std::string>{"sender", "nonce", "initCode", "callData", "callGasLimit",
                                                       "verificationGasLimit", "preVerificationGas", "maxFeePerGas",
                                                       "maxPriorityFeePerGas", "paymasterAndData", "signature"}));
    EXPECT_EQ(prepared["sender"], address());
    EXPECT_EQ(prepared["nonce"], "0x0");
    EXPECT_EQ(prepared["initCode"], built["initCode"]);
    EXPECT_EQ(prepared["callData"], built["callData"]);
    EXPECT_EQ(prepared["callGasLimit"], "0x76");
    EXPECT_EQ(prepared["verificationGasLimit"], "0x4b0");
    EXPECT_EQ(prepared["preVerificationGas"], "0x8");
    EXPECT_EQ(prepared["maxFeePerGas"], "0x77359400");
    EXPECT_EQ(prepared["maxPriorityFeePerGas"], "0xbebc200");
    // The packed field is the 20-byte paymaster, two 16-byte limits and then the data. Paymaster
    // and data come from the final reply. The limits are the estimate's, neither buffered by one
    // fifth nor taken from the stub.
    EXPECT_EQ(prepared["paymasterAndData"], "0x" + kP2 + hex16(0x1111) + hex16(0x2222) + "ef01");
    // 65 zero bytes: a preparation leaves a blank signature of that length in the record until it
    // is signed or given another.
    EXPECT_EQ(prepared["signature"], "0x" + std::string(130, '0'));

    // Signed here, it is exactly what the send submitted.
    std::array<std::uint8_t, 32> recordHash{};
    // Taken while the signature is still blank. It is later compared with the hash returned after
    // signing and again after the signature is replaced, which works because the signature is not
    // part of what is hashed.
    ASSERT_EQ(aa_userop_hash(op.get(), account.get(), recordHash.data()), AA_OK);
    ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
    t.script({{.method = "eth_sendUserOperation", .reply = kSendReply}});
    hash.fill(0x5a);
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), hash.data()), AA_OK);
    EXPECT_EQ(t.seen.at(0).url, kUrl);
    // Whole params are compared, signature included. This relies on signing being repeatable: the
    // same key and the same hash must give the same bytes, or the two routes would differ.
    EXPECT_EQ(t.seen.at(0).params, sentBySend.params);
    EXPECT_EQ(bundlerOp(t.seen.at(0))["signature"], recordFields(op.get())["signature"]);
    EXPECT_EQ(hash, recordHash);
    EXPECT_EQ(hash, hashOfSend);

    // A signature made elsewhere goes out as given; the hash does not cover it.
    std::vector<std::uint8_t> foreign(100);
    // The arithmetic wraps and the cast keeps the low byte: index 0 gives 0xff, index 85 gives 0
    // and index 99 gives 0xd6. A length of 100 also shows that a signature need not be 65 bytes.
    for (std::size_t i = 0; i < foreign.size(); ++i) foreign[i] = static_cast<std::uint8_t>(0xff - 3 * i);
    ASSERT_EQ(aa_userop_set_signature(op.get(), foreign.data(), foreign.size()), AA_OK);
    t.script({{.method = "eth_sendUserOperation", .reply = kSendReply}});
    hash.fill(0x5a);
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), hash.data()), AA_OK);
    Fields sent = bundlerOp(t.seen.at(0));
    EXPECT_EQ(sent["signature"], "0x" + test::toHex(foreign));
    EXPECT_EQ(hash, recordHash);
    Fields bySend = bundlerOp(sentBySend);
    // Removed from both sides, so that the remaining comparison covers all other fields. Only text
    // is compared; the key lists still name the signature.
    sent.text.erase("signature");
    bySend.text.erase("signature");
    EXPECT_EQ(sent.text, bySend.text);
}

// The record is built offline because its contents do not matter here: the one request is the
// submission, and its failures must give the same status and message form as in a full send. The
// last case returns an object where a hash string is expected.
TEST_F(SendOptions, SubmittingARecordFailsAsTheSendsSubmission) {
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), calls.data(), calls.size(), &raw), AA_OK);
    const test::UserOp op(raw);
    const std::pair<Step, std::string> cases[] = {
        {kRpcError, "JsonRpcError"},
        {kTransportFails, "HttpTransportFailed"},
        {{.reply = reply(R"({"userOpHash":"0x1"})")}, "UnexpectedResponse"},
    };
    for (const auto& [step, name] : cases) {
        SCOPED_TRACE(name);
        // Copied because the table's steps are const and carry no method.
        Step s = step;
        s.method = "eth_sendUserOperation";
        t.script({s});
        hash.fill(0x5a);
        EXPECT_EQ(quietly([&] { return aa_userop_send(op.get(), account.get(), hash.data()); }), AA_ERR_RPC);
        EXPECT_EQ(aa_get_last_error(), "eth_sendUserOperation failed: " + name);
        EXPECT_TRUE(hashUntouched());
        EXPECT_EQ(t.remaining(), 0u);
    }
}

TEST_F(SendOptions, RecordArgumentChecks) {
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), calls.data(), calls.size(), &raw), AA_OK);
    const test::UserOp op(raw);
    // One byte longer than the longest accepted signature, starting with 7 and otherwise zero, so
    // a stored prefix differs from the blank signature.
    const std::uint8_t sig[4097] = {7};
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_userop_set_signature(nullptr, nullptr, 0), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_set_signature(nullptr, sig, 65), AA_ERR_NULL_USEROP);
    // A null pointer is reported as such even with length 0, so it is checked before the length
    // is.
    EXPECT_EQ(aa_userop_set_signature(op.get(), nullptr, 0), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_userop_set_signature(op.get(), nullptr, 65), AA_ERR_NULL_ARGUMENT);
    std::uint8_t out[32];
    // With everything null the record is named first; the next two lines show the account and the
    // output being checked in turn.
    EXPECT_EQ(aa_userop_send(nullptr, nullptr, nullptr), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_send(op.get(), nullptr, out), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_userop_send(op.get(), account.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());

    // 1 to 4096 bytes; a refused length keeps the signature there was.
    const std::string zeros = "0x" + std::string(130, '0');
    // SIZE_MAX is far more than sig holds, so the length has to be refused before a byte is read.
    // The signature compared afterwards is still the blank one from aa_userop_build.
    for (std::size_t len : {std::size_t{0}, std::size_t{4097}, SIZE_MAX}) {
        SCOPED_TRACE(len);
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(aa_userop_set_signature(op.get(), sig, len), AA_ERR_INVALID_ARGUMENT);
        EXPECT_STREQ(aa_get_last_error(), "signature length must be 1 to 4096 bytes");
        EXPECT_EQ(recordFields(op.get())["signature"], zeros);
    }
    for (std::size_t len : {std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(aa_userop_set_signature(op.get(), sig, len), AA_OK);
        EXPECT_EQ(recordFields(op.get())["signature"], "0x" + test::toHex(sig, len));
    }
}

// A failing step of a preparation ends it as it ends a send, and hands out
// no record.
TEST_F(SendOptions, PreparationFailsAsASendDoes) {
    // The plan describes the traffic, installed and sponsored what the context is given. They are
    // separate because a middleware can be set without a step in the script, as with fixedGas.
    struct Case {
        std::string name;
        Plan plan;
        Overrides o;
        Gas installed;
        bool sponsored;
        aa_status status;
        std::string message;
    };
    // The cases follow the order of a preparation: nonce, code check, fees, paymaster stub,
    // estimate, buffer and final paymaster data. The last one fails because the reply names a
    // paymaster but has no paymasterData.
    const Case cases[] = {
        {"nonce", {.replace = {{"eth_call", kRpcError}}}, {}, Gas::Fixed, false, AA_ERR_RPC,
         "getNonce failed: JsonRpcError"},
        {"code check", {.key = kKey, .code = "0x", .replace = {{"eth_getCode", kTransportFails}}},
         {}, Gas::Fixed, false, AA_ERR_RPC, "eth_getCode failed: HttpTransportFailed"},
        {"no gas middleware", {}, {.maxFee = 5}, Gas::None, false, AA_ERR_NO_GAS_MIDDLEWARE, kNoGas},
        {"node gas", {.gas = Gas::Node, .replace = {{"eth_getBlockByNumber", {.reply = reply("null")}}}}, {}, Gas::Node,
         false, AA_ERR_RPC, "eth_getBlockByNumber: unexpected response"},
        {"stub", {.sponsored = true, .replace = {{"pm_getPaymasterStubData", kRpcError}}}, {}, Gas::Fixed, true,
         AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: JsonRpcError"},
        {"estimate", {.sponsored = true, .replace = {{"eth_estimateUserOperationGas", kRpcError}}}, {}, Gas::Fixed,
         true, AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: JsonRpcError"},
        {"buffer", {.estimate = estimateOf("0x8" + std::string(31, '0'), "0x1", "0x1")}, {.pct = 100},
         Gas::Fixed, false, AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: Overflow"},
        {"final data",
         {.sponsored = true, .replace = {{"pm_getPaymasterData", {.reply = reply(R"({"paymaster":"0x)" + kP2 + "\"}")}}}},
         {}, Gas::Fixed, true, AA_ERR_PAYMASTER, "pm_getPaymasterData failed: MissingField"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.installed, c.sponsored);
        const aa_send_options o = optionsOf(c.o, c.plan.key);
        t.script(script(c.plan));
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(sendWith(&o), c.status);
        EXPECT_EQ(aa_get_last_error(), c.message);
        EXPECT_TRUE(hashUntouched());
        // Kept so that the preparation can be held to the same requests up to the point of
        // failure. The script's submission step is reached in neither run.
        const std::vector<std::string> bySend = t.methods();

        t.script(script(c.plan));
        vantor::capi::setLastError({"earlier"});
        aa_userop* op = kUntouched;
        EXPECT_EQ(prepare(&o, &op), c.status);
        EXPECT_EQ(aa_get_last_error(), c.message);
        EXPECT_EQ(op, kUntouched);
        EXPECT_EQ(t.methods(), bySend);
    }
}

// ---------------------------------------------------------------------------
// The account's state

TEST_F(SendOptions, NonceUnderAKey) {
    // Short results are padded on the left to 32 bytes: "0x0102" gives 30 zero bytes and then 01
    // 02. A prefix of "0X" and upper-case digits are accepted as well.
    struct Case {
        std::optional<std::string> key;  // unset: a null key
        std::string result;
        std::string nonce32;
    };
    const Case cases[] = {
        {std::nullopt, "0x0", std::string(64, '0')},
        {std::nullopt, "0x1", std::string(63, '0') + "1"},
        {kZeroKey, "0x0102", std::string(60, '0') + "0102"},
        {kKey, "0x" + kKey + "0000000000000009", kKey + "0000000000000009"},
        {std::string(48, 'f'), "0x" + std::string(64, 'f'), std::string(64, 'f')},
        {std::string(46, '0') + "80", "0X" + std::string(64, 'A'), std::string(64, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A null key is expected to produce the same request as 24 zero bytes, so the params are
        // built from kZeroKey when the case has no key.
        t.script({{.method = "eth_call", .params = nonceParams(c.key.value_or(kZeroKey)), .reply = reply(quoted(c.result))}});
        const auto keyBytes = test::fromHex(c.key.value_or(""));
        std::array<std::uint8_t, 32> out;
        out.fill(0x5a);
        ASSERT_EQ(aa_account_get_nonce(account.get(), c.key ? keyBytes.data() : nullptr, out.data()), AA_OK);
        EXPECT_EQ(test::toHex(out), c.nonce32);
        EXPECT_EQ(t.remaining(), 0u);
    }

    // A nonce has to be a string, so a bare 5 is refused. A 1 followed by 64 zero digits is 2^256,
    // one more than 32 bytes can hold, and must be reported as an overflow instead of being cut to
    // zero.
    const std::pair<Step, std::string> failures[] = {
        {kRpcError, "JsonRpcError"},
        {kTransportFails, "HttpTransportFailed"},
        {{.reply = reply("5")}, "UnexpectedResponse"},
        {{.reply = reply(quoted("0x1" + std::string(64, '0')))}, "Overflow"},
        {{.reply = reply(quoted("0x1g"))}, "InvalidCharacter"},
    };
    for (const auto& [step, name] : failures) {
        SCOPED_TRACE(name);
        Step s = step;
        s.method = "eth_call";
        t.script({s});
        std::array<std::uint8_t, 32> out;
        out.fill(0x5a);
        EXPECT_EQ(quietly([&] { return aa_account_get_nonce(account.get(), nullptr, out.data()); }), AA_ERR_RPC);
        EXPECT_EQ(aa_get_last_error(), "getNonce failed: " + name);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5a; }));
    }

    // Loading an empty script also clears the requests seen so far, so the last check below speaks
    // just of the calls with bad arguments.
    t.script({});
    std::uint8_t out[32];
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_account_get_nonce(nullptr, nullptr, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_get_nonce(nullptr, nullptr, out), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_get_nonce(account.get(), nullptr, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());
}

TEST_F(SendOptions, DeployedWhenTheAccountHasCode) {
    // Both "0x" and an empty string mean no code. A single zero byte is code, so the test is on
    // the length and not on the value.
    const std::pair<std::string, std::int32_t> cases[] = {{"0x", 0}, {"", 0}, {"0x00", 1}, {"0x6080604052", 1}};
    for (const auto& [code, deployed] : cases) {
        SCOPED_TRACE(code);
        t.script({{.method = "eth_getCode", .params = codeParams(), .reply = reply(quoted(code))}});
        // 7 is neither of the two answers, so a success must have written the output, and a
        // failure below must have left it alone.
        std::int32_t out = 7;
        ASSERT_EQ(aa_account_is_deployed(account.get(), &out), AA_OK);
        EXPECT_EQ(out, deployed);
        EXPECT_EQ(t.remaining(), 0u);
    }

    const std::pair<Step, std::string> failures[] = {
        {kRpcError, "JsonRpcError"},
        {kTransportFails, "HttpTransportFailed"},
        {{.reply = reply("{}")}, "UnexpectedResponse"},
        {{.reply = reply(quoted("0x6g"))}, "InvalidHexCharacter"},
    };
    for (const auto& [step, name] : failures) {
        SCOPED_TRACE(name);
        Step s = step;
        s.method = "eth_getCode";
        t.script({s});
        std::int32_t out = 7;
        EXPECT_EQ(quietly([&] { return aa_account_is_deployed(account.get(), &out); }), AA_ERR_RPC);
        EXPECT_EQ(aa_get_last_error(), "eth_getCode failed: " + name);
        EXPECT_EQ(out, 7);
    }

    t.script({});
    std::int32_t out = 7;
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_account_is_deployed(nullptr, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_is_deployed(nullptr, &out), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_is_deployed(account.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());
}

// ---------------------------------------------------------------------------
// Allocation failures: each failing run reports one of the documented
// outcomes and leaves the outputs as they were; the sanitizer build checks
// that nothing leaks.

namespace {

// The union of what a send or a preparation may report when memory runs out, as pairs of status
// and last error. "earlier" stands for a message that was there before the call: those outcomes
// set none of their own. A new allocating step with its own message needs an entry here.
const std::set<Reported> kSendOutcomes = {
    {AA_ERR_OUT_OF_MEMORY, "earlier"},
    {AA_ERR_RPC, "failed to create RPC client"},
    {AA_ERR_RPC, "getNonce failed: OutOfMemory"},
    {AA_ERR_RPC, "eth_getCode failed: OutOfMemory"},
    {AA_ERR_ENCODING, "failed to encode execute calldata"},
    {AA_ERR_ENCODING, "failed to build factory calldata"},
    {AA_ERR_RPC, "failed to create RPC client for gas price"},
    {AA_ERR_RPC, "eth_maxPriorityFeePerGas failed: OutOfMemory"},
    {AA_ERR_RPC, "eth_getBlockByNumber failed: OutOfMemory"},
    {AA_ERR_JSON_SERIALIZE, "earlier"},
    {AA_ERR_PAYMASTER, "failed to create RPC client for paymaster"},
    {AA_ERR_PAYMASTER, "failed to parse UserOp JSON in paymaster middleware"},
    {AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
    {AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"},
    {AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
    {AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp"},
    {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"},
};


// A bundler hash long enough that reading the last reply needs fresh memory.
const std::map<std::string, Step> kLongHash = {
    {"eth_sendUserOperation", {.reply = reply(quoted(std::string(100000, '7')))}}};

}  // namespace

TEST_F(SendOptions, OutOfMemoryInASendWithAKeyAndOverrides) {
    use(Gas::None);
    // Both fees are overridden, so the send works without a gas middleware and the sweep stays on
    // the send's own steps.
    const aa_send_options o = optionsOf({.call = 0x30000, .maxFee = 7, .tip = 3, .pct = 50}, kKey);
    // No code (deployment data attached under the key), and deployed code
    // long enough that reading it needs fresh memory.
    std::set<Reported> failures;
    for (const std::string& code : {std::string("0x"), "0x" + std::string(100000, '6')}) {
        const Plan plan{.key = kKey, .nonce = "0x" + kKey + "0000000000000001", .code = code, .replace = kLongHash};
        t.script(script(plan));
        // A run without failures comes first: it proves that the plan works and supplies the hash
        // with which each successful run inside the sweep must agree.
        ASSERT_EQ(sendWith(&o), AA_OK);
        const auto expected = hash;
        const auto some = test::sweepAllocationFailures([&] {
            // Loaded again in each run, because a run uses up steps and a failed one stops part of
            // the way through.
            t.script(script(plan));
            const aa_status st = sendWith(&o);
            if (st == AA_OK) {
                EXPECT_EQ(hash, expected);
            } else {
                EXPECT_TRUE(hashUntouched());
            }
            return st;
        });
        // The two code values lead down different paths, one attaching init code and one reading a
        // long reply, so their outcomes are merged before they are compared with the documented
        // ones.
        failures.insert(some.begin(), some.end());
    }
    expectDocumented(failures, kSendOutcomes,
                     {{AA_ERR_RPC, "failed to create RPC client"},
                      {AA_ERR_RPC, "getNonce failed: OutOfMemory"},
                      {AA_ERR_RPC, "eth_getCode failed: OutOfMemory"},
                      {AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
                      {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"}});
}

TEST_F(SendOptions, OutOfMemoryInASponsoredPreparationAndItsSubmission) {
    use(Gas::Node, true);
    const std::string policy = R"({"sponsorshipPolicyId":"sp_1","meta":{"tags":["a","b"]}})";
    ASSERT_EQ(aa_context_set_paymaster_context(ctx.get(), reinterpret_cast<const std::uint8_t*>(policy.data()),
                                               policy.size()),
              AA_OK);
    const Plan plan{.gas = Gas::Node, .sponsored = true, .submit = false};
    t.script(script(plan));
    aa_userop* raw = nullptr;
    ASSERT_EQ(prepare(nullptr, &raw), AA_OK);
    // The temporary owner lives until the end of this statement, so the record is freed after its
    // fields have been copied.
    const Fields expected = recordFields(test::UserOp(raw).get());

    test::UserOp kept;
    const auto failures = test::sweepAllocationFailures([&] {
        t.script(script(plan));
        aa_userop* out = kUntouched;
        const aa_status st = prepare(nullptr, &out);
        if (st == AA_OK) {
            // Takes ownership of the new record and releases one kept from an earlier run. The
            // last success survives the sweep and is submitted below.
            kept.reset(out);
        } else {
            EXPECT_EQ(out, kUntouched);
        }
        return st;
    });
    expectDocumented(failures, kSendOutcomes,
                     {{AA_ERR_OUT_OF_MEMORY, "earlier"},
                      {AA_ERR_RPC, "failed to create RPC client"},
                      {AA_ERR_RPC, "getNonce failed: OutOfMemory"},
                      {AA_ERR_RPC, "eth_maxPriorityFeePerGas failed: OutOfMemory"},
                      {AA_ERR_RPC, "eth_getBlockByNumber failed: OutOfMemory"},
                      {AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
                      {AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
                      {AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"}});
    ASSERT_TRUE(kept);
    // The record prepared during the sweep must equal one made without failures, so an allocation
    // that failed in an earlier run has left nothing behind in the context or account.
    EXPECT_EQ(recordFields(kept.get()).text, expected.text);

    // Submitting the prepared record.
    ASSERT_EQ(aa_userop_sign(kept.get(), account.get()), AA_OK);
    std::array<std::uint8_t, 32> recordHash{};
    ASSERT_EQ(aa_userop_hash(kept.get(), account.get(), recordHash.data()), AA_OK);
    // Submission on its own is a single request. The long hash makes reading the reply allocate,
    // so that this part of the path can fail as well.
    const Step submit{.method = "eth_sendUserOperation", .reply = kLongHash.at("eth_sendUserOperation").reply};
    const auto submitFailures = test::sweepAllocationFailures([&] {
        t.script({submit});
        hash.fill(0x5a);
        const aa_status st = aa_userop_send(kept.get(), account.get(), hash.data());
        if (st == AA_OK) {
            EXPECT_EQ(hash, recordHash);
        } else {
            EXPECT_TRUE(hashUntouched());
        }
        return st;
    });
    // A narrower list than kSendOutcomes: no nonce, fee, paymaster or estimate message may come
    // from submitting a finished record.
    expectDocumented(submitFailures,
                     {{AA_ERR_RPC, "failed to create RPC client"},
                      {AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp"},
                      {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"}},
                     {{AA_ERR_RPC, "failed to create RPC client"},
                      {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"}});
}

TEST_F(SendOptions, OutOfMemoryStoringASignature) {
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), calls.data(), calls.size(), &raw), AA_OK);
    const test::UserOp op(raw);
    const std::vector<std::uint8_t> sig(4096, 0x42);
    const auto failures = test::sweepAllocationFailures([&] {
        const aa_status st = aa_userop_set_signature(op.get(), sig.data(), sig.size());
        // Checked in each run: either the whole new signature is in place or the 65 bytes from the
        // build are still there. The old one must not be given up before memory for the new one is
        // available.
        EXPECT_EQ(op->signature.size(), st == AA_OK ? 4096u : 65u);
        return st;
    });
    // An exact comparison: one status, and the earlier message left as it was. The check after it
    // shows that the sweep ended with a run that stored the signature.
    EXPECT_EQ(failures, (std::set<Reported>{{AA_ERR_OUT_OF_MEMORY, "earlier"}}));
    EXPECT_EQ(recordFields(op.get())["signature"], "0x" + test::toHex(sig));
}

TEST_F(SendOptions, OutOfMemoryReadingTheAccountsState) {
    // The hosted endpoint builds its URL; an explicit one is only copied.
    auto hosted = test::makeContext(kChain);
    // Made with the same signer and numbers as the fixture's account. The scripts below are built
    // from that account's address and serve both, so the two addresses have to agree.
    auto hostedAccount = test::makeAccount(hosted.get(), signer.get(), 1, 3);
    // The second context needs the transport too, or its requests would not reach the script.
    t.install(hosted.get());
    const auto keyBytes = test::fromHex(kKey);
    const std::string nonce = "0x" + kKey + "0000000000000002";
    std::string untouched;
    // The pattern byte 32 times as 64 hex digits, the text that toHex gives for an output nobody
    // wrote.
    for (int i = 0; i < 32; ++i) untouched += "5a";
    for (aa_account* a : {account.get(), hostedAccount.get()}) {
        const bool isHosted = a == hostedAccount.get();
        SCOPED_TRACE(isHosted ? "hosted" : "rpc url");
        const auto nonceFailures = test::sweepAllocationFailures([&] {
            t.script({{.method = "eth_call", .params = nonceParams(kKey), .reply = reply(quoted(nonce))}});
            std::array<std::uint8_t, 32> out;
            out.fill(0x5a);
            const aa_status st = aa_account_get_nonce(a, keyBytes.data(), out.data());
            EXPECT_EQ(test::toHex(out), st == AA_OK ? nonce.substr(2) : untouched);
            return st;
        });
        // Which of the two endpoint failures has to turn up depends on the context: building the
        // hosted URL allocates and can fail by itself, while with an explicit URL the failure
        // shows when the client is created.
        const Reported nonceEndpoint = isHosted ? Reported{AA_ERR_RPC, "failed to build RPC URL for nonce"}
                                               : Reported{AA_ERR_RPC, "failed to create RPC client for nonce"};
        expectDocumented(nonceFailures,
                         {{AA_ERR_RPC, "failed to build RPC URL for nonce"},
                          {AA_ERR_RPC, "failed to create RPC client for nonce"},
                          {AA_ERR_RPC, "getNonce failed: OutOfMemory"}},
                         {nonceEndpoint, {AA_ERR_RPC, "getNonce failed: OutOfMemory"}});

        const auto codeFailures = test::sweepAllocationFailures([&] {
            t.script({{.method = "eth_getCode", .params = codeParams(), .reply = reply(quoted("0x60"))}});
            std::int32_t out = 7;
            const aa_status st = aa_account_is_deployed(a, &out);
            // A success must say deployed, as the reply holds one byte of code. A failure must
            // leave the 7 and not report "not deployed".
            EXPECT_EQ(out, st == AA_OK ? 1 : 7);
            return st;
        });
        const Reported codeEndpoint = isHosted ? Reported{AA_ERR_RPC, "failed to build RPC URL for code check"}
                                              : Reported{AA_ERR_RPC, "failed to create RPC client for code check"};
        expectDocumented(codeFailures,
                         {{AA_ERR_RPC, "failed to build RPC URL for code check"},
                          {AA_ERR_RPC, "failed to create RPC client for code check"},
                          {AA_ERR_RPC, "eth_getCode failed: OutOfMemory"}},
                         {codeEndpoint, {AA_ERR_RPC, "eth_getCode failed: OutOfMemory"}});
    }
}
