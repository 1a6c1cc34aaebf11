/*
 * Merges JSON results from gas and paymaster services into an existing user-operation record. Both
 * entry points go through parseObject, which parses on the C heap and hands over the tree, and an
 * OwnedValue then frees it on each way out. Gas fields are copied into the operation one by one,
 * while paymaster data is decoded and packed in the record's arena and stored as one array.
 */
#include <cstring>

#include "c_api/last_error.hpp"
#include "handles/userop.hpp"
#include "core/apply.hpp"
#include "json/owned.hpp"
#include "utils/hex.hpp"
#include "vantor_aa.h"

using vantor::capi::setLastError;
namespace core = vantor::core;
namespace json = vantor::json;

namespace {

// Parses a result object with the C heap. A text that does not parse records
// `message`; a document that is not an object records none. On AA_OK the
// caller owns `out`.
aa_status parseObject(const uint8_t* json_text, size_t json_len, const char* message, json::Value& out) noexcept {
    const vantor::Allocator heap = vantor::cHeap();
    auto parsed = json::parse(heap, {reinterpret_cast<const char*>(json_text), json_len});
    // A failed parse leaves no tree to free, so only the message is recorded.
    if (!parsed) {
        setLastError({message});
        return AA_ERR_JSON_PARSE;
    }
    if (!parsed->isObject()) {
        // The caller receives nothing on this path, so the tree has to be freed here or it would
        // leak.
        json::freeValue(heap, *parsed);
        return AA_ERR_JSON_PARSE;
    }
    out = *parsed;
    return AA_OK;
}

}  // namespace

extern "C" {

// Fields are optional: where readHexField gives no value, the operation keeps the one it has. An
// object with none of the five names therefore returns AA_OK and changes nothing.
AA_API aa_status aa_userop_apply_gas_json(aa_userop* userop, const uint8_t* json_text, size_t json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (json_text == nullptr) return AA_ERR_JSON_PARSE;
    json::Value parsed;
    if (const aa_status st = parseObject(json_text, json_len, "failed to parse gas JSON", parsed); st != AA_OK)
        return st;
    // Must name the same heap that parseObject parsed with, since the tree is freed through it.
    const json::OwnedValue doc(vantor::cHeap(), parsed);

    core::UserOp& op = userop->op;
    if (auto v = core::readHexField(doc.get(), "callGasLimit", core::kDigits128)) op.callGasLimit = v->low128();
    if (auto v = core::readHexField(doc.get(), "verificationGasLimit", core::kDigits128))
        op.verificationGasLimit = v->low128();
    // The only one of the five stored at full 256-bit width; the others are read with the 128-bit
    // digit limit and keep the low half.
    if (auto v = core::readHexField(doc.get(), "preVerificationGas", core::kDigits256)) op.preVerificationGas = *v;
    if (auto v = core::readHexField(doc.get(), "maxFeePerGas", core::kDigits128)) op.maxFeePerGas = v->low128();
    if (auto v = core::readHexField(doc.get(), "maxPriorityFeePerGas", core::kDigits128))
        op.maxPriorityFeePerGas = v->low128();
    return AA_OK;
}

AA_API aa_status aa_userop_apply_paymaster_json(aa_userop* userop, const uint8_t* json_text, size_t json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (json_text == nullptr) return AA_ERR_JSON_PARSE;
    json::Value parsed;
    if (const aa_status st = parseObject(json_text, json_len, "failed to parse paymaster JSON", parsed); st != AA_OK)
        return st;
    const json::OwnedValue doc(vantor::cHeap(), parsed);
    // The decoded data, like every superseded array, stays in the record's arena
    // until the record is destroyed.
    const vantor::Allocator a = userop->arena.allocator();
    auto result = core::readPaymasterResult(a, doc.get());
    if (!result) return AA_ERR_JSON_PARSE;
    auto packed = core::packPaymasterAndData(a, result->paymaster, result->verificationGasLimit,
                                             result->postOpGasLimit, result->data);
    // The operation is assigned only after both decoding and packing succeed, so a failure leaves
    // its previous paymasterAndData in place.
    if (!packed) return AA_ERR_OUT_OF_MEMORY;
    userop->op.paymasterAndData = *packed;
    return AA_OK;
}

}  // extern "C"
