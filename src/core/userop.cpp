#include "core/userop.hpp"

#include <cstring>

#include "primitives/abi.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kQuantityMax = 66;

}  // namespace

std::size_t formatQuantity(const U256& v, char* out) noexcept {
    out[0] = '0';
    out[1] = 'x';
    return 2 + u256HexDigits(v, out + 2);
}

crypto::Digest computeHash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept {
    const crypto::Digest init_hash = crypto::hash(op.initCode);
    const crypto::Digest call_hash = crypto::hash(op.callData);
    const crypto::Digest pm_hash = crypto::hash(op.paymasterAndData);

    std::uint8_t p1[256] = {};
    abi::putAddress(p1, op.sender);
    abi::putU256(p1 + 32, op.nonce);
    std::memcpy(p1 + 64, init_hash.data(), 32);
    std::memcpy(p1 + 96, call_hash.data(), 32);
    u128ToBigEndian(op.verificationGasLimit, p1 + 128);  // accountGasLimits
    u128ToBigEndian(op.callGasLimit, p1 + 144);
    abi::putU256(p1 + 160, op.preVerificationGas);
    u128ToBigEndian(op.maxPriorityFeePerGas, p1 + 192);  // gasFees
    u128ToBigEndian(op.maxFeePerGas, p1 + 208);
    std::memcpy(p1 + 224, pm_hash.data(), 32);
    const crypto::Digest h1 = crypto::hash(p1, sizeof p1);

    std::uint8_t p2[96] = {};
    std::memcpy(p2, h1.data(), 32);
    abi::putAddress(p2 + 32, entryPoint);
    abi::putU256(p2 + 64, chainId);
    return crypto::hash(p2, sizeof p2);
}

namespace {

Status addQuantity(json::ObjectBuilder& obj, std::string_view key, const U256& v) noexcept {
    char text[kQuantityMax];
    return obj.addString(key, std::string_view(text, formatQuantity(v, text)));
}

Status addBytes(json::ObjectBuilder& obj, std::string_view key, Bytes bytes, Allocator a) noexcept {
    auto text = hex::bytesToHex(a, bytes);
    if (!text) return fail(text.error());
    auto s = obj.add(key, json::Value::borrowString(*text));
    if (!s) return s;  // the builder released the text with the value
    return {};
}

Status addAddress(json::ObjectBuilder& obj, std::string_view key, const Address& addr) noexcept {
    char text[42];
    addr.writeHex(text);
    return obj.addString(key, std::string_view(text, sizeof text));
}

}  // namespace

Result<json::Value> toJsonValue(const UserOp& op, Allocator a, std::span<const std::uint8_t> signature) noexcept {
    json::ObjectBuilder obj(a);
    Status s = addAddress(obj, "sender", op.sender);
    if (s) s = addQuantity(obj, "nonce", op.nonce);
    if (s && op.initCode.size() >= 20) {
        s = addAddress(obj, "factory", Address::fromBytes(op.initCode.data()));
        if (s) s = addBytes(obj, "factoryData", op.initCode.subspan(20), a);
    }
    if (s) s = addBytes(obj, "callData", op.callData, a);
    if (s) s = addQuantity(obj, "callGasLimit", U256::fromU128(op.callGasLimit));
    if (s) s = addQuantity(obj, "verificationGasLimit", U256::fromU128(op.verificationGasLimit));
    if (s) s = addQuantity(obj, "preVerificationGas", op.preVerificationGas);
    if (s) s = addQuantity(obj, "maxFeePerGas", U256::fromU128(op.maxFeePerGas));
    if (s) s = addQuantity(obj, "maxPriorityFeePerGas", U256::fromU128(op.maxPriorityFeePerGas));
    if (s && op.paymasterAndData.size() >= 52) {
        const std::uint8_t* pm = op.paymasterAndData.data();
        s = addAddress(obj, "paymaster", Address::fromBytes(pm));
        if (s) s = addQuantity(obj, "paymasterVerificationGasLimit", U256::fromU128(u128FromBigEndian(pm + 20)));
        if (s) s = addQuantity(obj, "paymasterPostOpGasLimit", U256::fromU128(u128FromBigEndian(pm + 36)));
        if (s) s = addBytes(obj, "paymasterData", op.paymasterAndData.subspan(52), a);
    }
    if (s) s = addBytes(obj, "signature", signature, a);
    if (!s) return fail(s.error());
    return obj.finish();
}

Result<std::string_view> toJsonText(const UserOp& op, std::span<const std::uint8_t> signature,
                                    Allocator a) noexcept {
    // Texts of the byte fields first, each released when this returns.
    struct OwnedText {
        Allocator a;
        Result<std::string_view> text;
        ~OwnedText() {
            if (text) a.freeText(*text);
        }
    };
    char sender[42];
    op.sender.writeHex(sender);
    OwnedText init{a, hex::bytesToHex(a, op.initCode)};
    OwnedText call{a, init.text ? hex::bytesToHex(a, op.callData) : init.text};
    OwnedText sig{a, call.text ? hex::bytesToHex(a, signature) : call.text};
    OwnedText pm{a, sig.text ? hex::bytesToHex(a, op.paymasterAndData) : sig.text};
    if (!pm.text) return fail(Failure::InvalidValue);

    ByteBuffer buf(a);
    // Fixed text, the sender, six quantities at most, and the byte fields.
    buf.reserve(256 + 42 + 6 * kQuantityMax + init.text->size() + call.text->size() + sig.text->size() +
                pm.text->size());
    char q[kQuantityMax];
    auto quantity = [&](std::string_view key, const U256& v) {
        buf.append(key);
        buf.append(q, formatQuantity(v, q));
        buf.push('"');
    };
    buf.append("{\"sender\":\"");
    buf.append(sender, sizeof sender);
    quantity("\",\"nonce\":\"", op.nonce);
    buf.append(",\"initCode\":\"");
    buf.append(*init.text);
    buf.append("\",\"callData\":\"");
    buf.append(*call.text);
    buf.push('"');
    quantity(",\"callGasLimit\":\"", U256::fromU128(op.callGasLimit));
    quantity(",\"verificationGasLimit\":\"", U256::fromU128(op.verificationGasLimit));
    quantity(",\"preVerificationGas\":\"", op.preVerificationGas);
    quantity(",\"maxFeePerGas\":\"", U256::fromU128(op.maxFeePerGas));
    quantity(",\"maxPriorityFeePerGas\":\"", U256::fromU128(op.maxPriorityFeePerGas));
    buf.append(",\"paymasterAndData\":\"");
    buf.append(*pm.text);
    buf.append("\",\"signature\":\"");
    buf.append(*sig.text);
    buf.append("\"}");
    if (buf.failed()) return fail(Failure::InvalidValue);
    return buf.take();
}

}  // namespace vantor::core
