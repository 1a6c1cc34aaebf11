// Fuzz target: merging gas and paymaster result objects into a user
// operation (aa_userop_apply_gas_json, aa_userop_apply_paymaster_json).
//
// The context, the local signer (fixed key) and the account are made once. A
// fresh user operation is built for every input, so no state carries from one
// input to the next and every finding replays from its file alone; the input
// is applied as a gas result and then as a paymaster result. Then
// aa_userop_to_json must succeed, and its fields must show exactly what the
// two merges should have stored, computed here from an independent reading
// of the input. With an injected allocation failure (see common.hpp), armed
// around the two merges only, a merge may also fail with AA_ERR_JSON_PARSE or
// AA_ERR_OUT_OF_MEMORY, and must then leave its fields unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common.hpp"
#include "core/apply.hpp"
#include "json/owned.hpp"
#include "json/value.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/hex.hpp"
#include "vantor_aa.h"
#include "primitives/quantity.hpp"

namespace json = vantor::json;
using vantor::U256;

namespace {

struct Handles {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    aa_call call{};
    std::uint8_t callData[4] = {0xde, 0xad, 0xbe, 0xef};
};

Handles& handles() {
    static Handles h = [] {
        Handles x;
        std::uint8_t key[32] = {};
        key[31] = 1;
        FUZZ_CHECK(aa_context_create("fuzz", "", "http://127.0.0.1:1/unused", 1, &x.ctx) == AA_OK);
        FUZZ_CHECK(aa_signer_local(key, &x.signer) == AA_OK);
        FUZZ_CHECK(aa_account_create(x.ctx, x.signer, 1, 0, &x.account) == AA_OK);
        std::memset(x.call.target, 0x11, sizeof x.call.target);
        x.call.value[31] = 1;
        return x;
    }();
    h.call.data = h.callData;
    h.call.data_len = sizeof h.callData;
    return h;
}

// The value the gas merge should store for `key`: the quantity when the
// member is a string of at most `digits` hex digits, otherwise nothing.
std::optional<U256> expectedQuantity(const json::Value& doc, std::string_view key, std::size_t digits) {
    const json::Value* v = doc.find(key);
    if (v == nullptr || !v->isString()) return std::nullopt;
    auto q = vantor::parseQuantity(v->str(), digits);
    if (!q) return std::nullopt;
    return *q;
}

U256 low128(const U256& v) { return U256::fromU128(v.low128()); }

// The quantity text of `key` in the user operation's JSON.
U256 quantityOf(const json::Value& op, std::string_view key) {
    const json::Value* v = op.find(key);
    FUZZ_CHECK(v != nullptr && v->isString());
    const std::string_view text = v->str();
    FUZZ_CHECK(text.size() >= 3 && text.substr(0, 2) == "0x");
    FUZZ_CHECK(text.size() == 3 || text[2] != '0');  // no leading zeros
    auto q = vantor::parseQuantity(text, 64);
    FUZZ_CHECK(q.has_value());
    return *q;
}

// What the paymaster merge should store: address || 16-byte verification
// limit || 16-byte post-op limit || data; nothing when it should fail.
std::optional<std::string> expectedPaymasterAndData(const json::Value& doc) {
    const vantor::Allocator a = fuzz::plainHeap();
    const json::Value* pm = doc.find("paymaster");
    const json::Value* data = doc.find("paymasterData");
    if (pm == nullptr || !pm->isString() || data == nullptr || !data->isString()) return std::nullopt;
    auto address = vantor::Address::fromHex(pm->str());
    if (!address) return std::nullopt;
    auto bytes = vantor::hex::hexToBytes(a, data->str());
    if (!bytes) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(address->bytes.data()), 20);
    for (const char* key : {"paymasterVerificationGasLimit", "paymasterPostOpGasLimit"}) {
        std::uint8_t be[16] = {};
        if (auto q = expectedQuantity(doc, key, 32)) vantor::u128ToBigEndian(q->low128(), be);
        out.append(reinterpret_cast<const char*>(be), 16);
    }
    out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    a.free(bytes->data(), bytes->size());
    return out;
}

std::string bytesOf(const json::Value& op, std::string_view key) {
    const json::Value* v = op.find(key);
    FUZZ_CHECK(v != nullptr && v->isString());
    const std::string_view text = v->str();
    FUZZ_CHECK(text.size() >= 2 && text.size() % 2 == 0 && text.substr(0, 2) == "0x");
    const vantor::Allocator a = fuzz::plainHeap();
    auto bytes = vantor::hex::hexToBytes(a, text);
    FUZZ_CHECK(bytes.has_value());
    std::string out(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    a.free(bytes->data(), bytes->size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Handles& h = handles();
    const fuzz::Input in = fuzz::splitInput(data, size);

    // The independent reading of the input.
    const vantor::Allocator plain = fuzz::plainHeap();
    auto ref = json::parse(plain, in.text());
    const bool isObject = ref && ref->isObject();
    const json::OwnedValue doc(plain, ref ? *ref : json::Value::null());

    aa_userop* op = nullptr;
    FUZZ_CHECK(aa_userop_build(h.account, &h.call, 1, &op) == AA_OK);

    aa_status gas = 0;
    aa_status pm = 0;
    {
        const fuzz::FaultInjection armed(in.failFrom);
        gas = aa_userop_apply_gas_json(op, in.data == nullptr ? reinterpret_cast<const std::uint8_t*>("") : in.data,
                                       in.size);
        pm = aa_userop_apply_paymaster_json(
            op, in.data == nullptr ? reinterpret_cast<const std::uint8_t*>("") : in.data, in.size);
    }
    const std::optional<std::string> expectedPm = isObject ? expectedPaymasterAndData(doc.get()) : std::nullopt;

    if (in.failFrom == 0) {
        FUZZ_CHECK(gas == (isObject ? AA_OK : AA_ERR_JSON_PARSE));
        FUZZ_CHECK(pm == (expectedPm ? AA_OK : AA_ERR_JSON_PARSE));
    } else {
        FUZZ_CHECK(gas == AA_OK || gas == AA_ERR_JSON_PARSE);
        FUZZ_CHECK(gas != AA_OK || isObject);
        FUZZ_CHECK(pm == AA_OK || pm == AA_ERR_JSON_PARSE || pm == AA_ERR_OUT_OF_MEMORY);
        FUZZ_CHECK(pm != AA_OK || expectedPm.has_value());
    }

    std::uint8_t* text = nullptr;
    std::size_t text_len = 0;
    FUZZ_CHECK(aa_userop_to_json(op, &text, &text_len) == AA_OK);
    FUZZ_CHECK(text != nullptr && text_len > 0);
    auto written = json::parse(plain, {reinterpret_cast<const char*>(text), text_len});
    FUZZ_CHECK(written.has_value() && written->isObject());
    const json::OwnedValue out(plain, *written);
    FUZZ_CHECK(out->members().size() == 11);

    // The gas fields: the merged value where the key was readable, 0 (the
    // built operation's value) elsewhere.
    struct Field {
        const char* key;
        std::size_t digits;
    };
    static constexpr Field kFields[] = {{"callGasLimit", 32},
                                        {"verificationGasLimit", 32},
                                        {"preVerificationGas", 64},
                                        {"maxFeePerGas", 32},
                                        {"maxPriorityFeePerGas", 32}};
    for (const Field& f : kFields) {
        U256 want{};
        if (gas == AA_OK) {
            if (auto q = expectedQuantity(doc.get(), f.key, f.digits)) want = f.digits == 64 ? *q : low128(*q);
        }
        FUZZ_CHECK(quantityOf(out.get(), f.key) == want);
    }
    const std::string stored = bytesOf(out.get(), "paymasterAndData");
    if (pm == AA_OK) {
        FUZZ_CHECK(stored == *expectedPm);
    } else {
        FUZZ_CHECK(stored.empty());
    }
    FUZZ_CHECK(bytesOf(out.get(), "signature") == std::string(65, '\0'));

    aa_free(text);
    FUZZ_CHECK(aa_userop_destroy(op) == AA_OK);
    return 0;
}
