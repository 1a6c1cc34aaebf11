/*
 * Turns a user operation into the hash its EntryPoint expects and into two JSON texts. Hashing
 * packs the fields into 256 bytes and finishes them with the v0.7 wrapping or as EIP-712 typed
 * data; computeHash does this from scratch, while HashCache reuses what has not changed. The texts
 * come from one object writer over a byte buffer, and the RPC form is split after callData so that
 * RpcTextHead can keep its start. Both caches recognise byte strings by pointer and length, not by
 * content.
 */
#include "core/userop.hpp"

#include <cstring>

#include "primitives/abi.hpp"
#include "utils/byte_buffer.hpp"

namespace vantor::core {

namespace {

using Bytes = std::span<const std::uint8_t>;

// "0x" and the 64 hex digits of a full 256-bit value.
constexpr std::size_t kQuantityMax = 66;

// Whether two views are of the same bytes in memory (not merely equal bytes).
bool sameView(Bytes x, Bytes y) noexcept { return x.data() == y.data() && x.size() == y.size(); }

// Keccak-256 of no bytes: the digest of every empty byte string.
constexpr crypto::Digest kEmptyDigest = {0xc5, 0xd2, 0x46, 0x01, 0x86, 0xf7, 0x23, 0x3c, 0x92, 0x7e, 0x7d,
                                         0xb2, 0xdc, 0xc7, 0x03, 0xc0, 0xe5, 0x00, 0xb6, 0x53, 0xca, 0x82,
                                         0x27, 0x3b, 0x7b, 0xfa, 0xd8, 0x04, 0x5d, 0x85, 0xa4, 0x70};

// The ABI words of the packed operation, with its byte strings' digests.
void pack(const UserOp& op, const crypto::Digest& initCode, const crypto::Digest& callData,
          const crypto::Digest& paymasterAndData, std::uint8_t out[kPackedUserOpSize]) noexcept {
    // The callers pass uninitialised arrays, and all 256 bytes are hashed and, in HashCache,
    // compared, so the padding has to be zero too.
    std::memset(out, 0, kPackedUserOpSize);
    abi::putAddress(out, op.sender);
    abi::putU256(out + 32, op.nonce);
    std::memcpy(out + 64, initCode.data(), 32);
    std::memcpy(out + 96, callData.data(), 32);
    // Two 128-bit limits share one word: verification gas in its upper half (bytes 128 to 143),
    // call gas in its lower half (144 to 159). The fee word below is built the same way, priority
    // fee first. Swapping the halves would change the hash.
    u128ToBigEndian(op.verificationGasLimit, out + 128);  // accountGasLimits
    u128ToBigEndian(op.callGasLimit, out + 144);
    abi::putU256(out + 160, op.preVerificationGas);
    u128ToBigEndian(op.maxPriorityFeePerGas, out + 192);  // gasFees
    u128ToBigEndian(op.maxFeePerGas, out + 208);
    std::memcpy(out + 224, paymasterAndData.data(), 32);
}

// keccak(keccak(packed) || EntryPoint || chain id), the inner digest given.
crypto::Digest hashWrapped(const crypto::Digest& inner, const Address& entryPoint, const U256& chainId) noexcept {
    std::uint8_t outer[96] = {};
    std::memcpy(outer, inner.data(), 32);
    abi::putAddress(outer + 32, entryPoint);
    abi::putU256(outer + 64, chainId);
    return crypto::hash(outer, sizeof outer);
}

// EntryPoint v0.8's EIP-712 types and domain.
constexpr std::string_view kDomainType =
    "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";
constexpr std::string_view kDomainName = "ERC4337";
constexpr std::string_view kDomainVersion = "1";
// Hashed byte for byte into the type hash, so even an added space would give different signatures.
// The member order is also the order of the words pack writes.
constexpr std::string_view kPackedUserOpType =
    "PackedUserOperation(address sender,uint256 nonce,bytes initCode,bytes callData,bytes32 accountGasLimits,"
    "uint256 preVerificationGas,bytes32 gasFees,bytes paymasterAndData)";

crypto::Digest hashText(std::string_view text) noexcept { return crypto::hash(text.data(), text.size()); }

// keccak(0x1901 || domain separator || keccak(type hash || packed)): the
// struct's words are the packed operation's.
crypto::Digest hashTyped(const std::uint8_t packed[kPackedUserOpSize], const Address& entryPoint,
                         const U256& chainId) noexcept {
    // Five words in the order of kDomainType: the type's digest, then name, version, chain id and
    // contract. EIP-712 puts strings in as their digests, so name and version are hashed first.
    std::uint8_t domain[5 * abi::kWord] = {};
    const crypto::Digest domainType = hashText(kDomainType);
    const crypto::Digest name = hashText(kDomainName);
    const crypto::Digest version = hashText(kDomainVersion);
    std::memcpy(domain, domainType.data(), 32);
    std::memcpy(domain + 32, name.data(), 32);
    std::memcpy(domain + 64, version.data(), 32);
    abi::putU256(domain + 96, chainId);
    abi::putAddress(domain + 128, entryPoint);

    // EIP-712 replaces each bytes member by its digest, just as pack does, so the packed words
    // serve unchanged: 32 + 256 = 288 bytes are hashed.
    crypto::Keccak256 structHash;
    structHash.absorb(hashText(kPackedUserOpType));
    structHash.absorb(packed, kPackedUserOpSize);

    // The parts are joined without padding: 2 prefix bytes, the separator at 2 and the struct's
    // digest at 34, 66 bytes in all.
    std::uint8_t message[2 + 2 * 32] = {0x19, 0x01};
    const crypto::Digest separator = crypto::hash(domain, sizeof domain);
    const crypto::Digest structDigest = structHash.finish();
    std::memcpy(message + 2, separator.data(), 32);
    std::memcpy(message + 34, structDigest.data(), 32);
    return crypto::hash(message, sizeof message);
}

}  // namespace

// 21000 is 0x5208, so the text is "0x5208" and the result 6. No terminator is added here; callers
// use the returned length.
std::size_t formatQuantity(const U256& v, char* out) noexcept {
    out[0] = '0';
    out[1] = 'x';
    return 2 + u256HexDigits(v, out + 2);
}

crypto::Digest computeHash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept {
    std::uint8_t packed[kPackedUserOpSize];
    pack(op, crypto::hash(op.initCode), crypto::hash(op.callData), crypto::hash(op.paymasterAndData), packed);
    return hashWrapped(crypto::hash(packed, kPackedUserOpSize), entryPoint, chainId);
}

crypto::Digest computeHash(const UserOp& op, const EntryPoint& entryPoint, const U256& chainId) noexcept {
    // Here everything but V07 takes the typed form, while HashCache::hash wraps everything but
    // V08. The two agree for V07 and V08; another version would have to be handled in both.
    if (entryPoint.version == EntryPointVersion::V07) return computeHash(op, entryPoint.address, chainId);
    std::uint8_t packed[kPackedUserOpSize];
    pack(op, crypto::hash(op.initCode), crypto::hash(op.callData), crypto::hash(op.paymasterAndData), packed);
    return hashTyped(packed, entryPoint.address, chainId);
}

const crypto::Digest& HashCache::StringDigest::of(Bytes bytes) noexcept {
    // Without `known`, a fresh entry (null, size 0) would match an empty view with a null pointer
    // and return an all-zero digest instead of kEmptyDigest. The returned reference is to this
    // entry and changes with the next view.
    if (!known || !sameView(bytes, {data, size})) {
        digest = bytes.empty() ? kEmptyDigest : crypto::hash(bytes);
        data = bytes.data();
        size = bytes.size();
        known = true;
    }
    return digest;
}

crypto::Digest HashCache::hash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept {
    // The third member can stay empty, since the hash depends on the version and address alone.
    return hash(op, EntryPoint{EntryPointVersion::V07, entryPoint, {}}, chainId);
}

crypto::Digest HashCache::hash(const UserOp& op, const EntryPoint& entryPoint, const U256& chainId) noexcept {
    std::uint8_t packed[kPackedUserOpSize];
    pack(op, initCode_.of(op.initCode), callData_.of(op.callData), paymasterAndData_.of(op.paymasterAndData),
         packed);
    // The packed words hold the digests of the byte strings, so a new array with equal content
    // still finds the kept hash; only its digest is computed again.
    if (known_ && std::memcmp(packed, packed_, kPackedUserOpSize) == 0 && entryPoint.version == version_ &&
        entryPoint.address == entryPoint_ && chainId == chainId_)
        return hash_;
    constexpr std::size_t kHead = crypto::Keccak256::kRate;
    if (entryPoint.version == EntryPointVersion::V08) {
        hash_ = hashTyped(packed, entryPoint.address, chainId);
        // packed_ is about to take these words while head_ keeps the block of an earlier
        // operation. Left true, the flag would let a later v0.7 hash match packed_ and continue
        // from the wrong sponge.
        headKnown_ = false;
    } else {
        // The first block (sender, nonce, the two digests and the top of the
        // verification gas limit) is the same from one signature of a send to
        // the next: the sponge after it is kept and absorbs only the rest.
        if (!headKnown_ || std::memcmp(packed, packed_, kHead) != 0) {
            // The first block is 136 bytes: four words and the top 8 bytes of the verification gas
            // limit. Those 8 bytes are zero for any limit below 2^64, so changing such a limit
            // keeps the sponge usable.
            head_ = crypto::Keccak256{};
            head_.absorb(packed, kHead);
            headKnown_ = true;
        }
        // Works on a copy, because finish pads and permutes the state, and head_ has to stay as it
        // was after the first block.
        crypto::Keccak256 k = head_;
        k.absorb(packed + kHead, kPackedUserOpSize - kHead);
        hash_ = hashWrapped(k.finish(), entryPoint.address, chainId);
    }
    // Saved after the comparisons above, which need the previous words. On the v0.7 path this also
    // keeps packed_ in step with head_.
    std::memcpy(packed_, packed, kPackedUserOpSize);
    version_ = entryPoint.version;
    entryPoint_ = entryPoint.address;
    chainId_ = chainId;
    known_ = true;
    return hash_;
}

namespace {

// Writes an object whose members are all strings that need no escaping (hex
// texts and quantities), exactly as the JSON writer would: no white space,
// members in the order given.
class HexObjectWriter {
public:
    // `first`: whether the next member opens the object.
    explicit HexObjectWriter(ByteBuffer& out, bool first = true) noexcept : out_(out), first_(first) {}

    void bytes(std::string_view key, Bytes value) noexcept {
        open(key);
        out_.append("0x");
        out_.appendHexDigits(value);
        out_.push('"');
    }
    void quantity(std::string_view key, const U256& v) noexcept {
        open(key);
        char text[kQuantityMax];
        out_.append(text, formatQuantity(v, text));
        out_.push('"');
    }
    void address(std::string_view key, const Address& a) noexcept {
        open(key);
        char text[42];
        a.writeHex(text);
        out_.append(text, sizeof text);
        out_.push('"');
    }
    // The opening brace is written by the first member, so an object needs at least one member
    // before it is closed.
    void close() noexcept { out_.push('}'); }
    // Opens a member whose value is an object, written by the returned writer
    // (which closes it) before this one goes on.
    HexObjectWriter object(std::string_view key) noexcept {
        out_.append(first_ ? "{\"" : ",\"");
        first_ = false;
        out_.append(key);
        out_.append("\":");
        // The new writer shares the buffer but starts with its own `first_`, so its first member
        // writes the inner brace.
        return HexObjectWriter(out_);
    }

private:
    void open(std::string_view key) noexcept {
        out_.append(first_ ? "{\"" : ",\"");
        first_ = false;
        out_.append(key);
        out_.append("\":\"");
    }

    ByteBuffer& out_;
    bool first_;
};

// Room for either text form: keys, punctuation and quantities, and two digits
// per byte of the byte strings.
std::size_t textBound(const UserOp& op, Bytes signature) noexcept {
    constexpr std::size_t kAuthorization = 128 + 4 * kQuantityMax + 42 + 2 * 66;
    // Eight quantities are the most either form has: the nonce, five gas fields and the two
    // paymaster limits of the RPC form. The 512 bytes take the keys, punctuation, addresses and
    // "0x" prefixes. A member added to a text needs room here.
    return 512 + 8 * kQuantityMax + (op.authorization ? kAuthorization : 0) +
           2 * (op.initCode.size() + op.callData.size() + op.paymasterAndData.size() + signature.size());
}

// Both text forms use this, so a change of order or keys here changes both.
void writeGas(HexObjectWriter& w, const UserOp& op) noexcept {
    w.quantity("callGasLimit", U256::fromU128(op.callGasLimit));
    w.quantity("verificationGasLimit", U256::fromU128(op.verificationGasLimit));
    w.quantity("preVerificationGas", op.preVerificationGas);
    w.quantity("maxFeePerGas", U256::fromU128(op.maxFeePerGas));
    w.quantity("maxPriorityFeePerGas", U256::fromU128(op.maxPriorityFeePerGas));
}

// The eip7702Auth member, when the operation carries an authorization: the
// numbers as quantities, r and s as 32 bytes each.
void writeAuthorization(HexObjectWriter& w, const UserOp& op) noexcept {
    if (!op.authorization) return;
    const Authorization& auth = *op.authorization;
    HexObjectWriter a = w.object("eip7702Auth");
    a.quantity("chainId", U256::fromU64(auth.chainId));
    a.address("address", auth.address);
    a.quantity("nonce", U256::fromU64(auth.nonce));
    a.quantity("yParity", U256::fromU64(auth.yParity));
    a.bytes("r", auth.r);
    a.bytes("s", auth.s);
    a.close();
}

// The RPC object's members up to and including callData.
void writeRpcHead(HexObjectWriter& w, const UserOp& op) noexcept {
    w.address("sender", op.sender);
    w.quantity("nonce", op.nonce);
    // Under 20 bytes, neither factory member is written. With exactly 20, factoryData is the empty
    // "0x".
    if (op.initCode.size() >= 20) {
        w.address("factory", Address::fromBytes(op.initCode.data()));
        w.bytes("factoryData", op.initCode.subspan(20));
    }
    w.bytes("callData", op.callData);
}

// The members after callData, and the object's end.
void writeRpcTail(HexObjectWriter& w, const UserOp& op, Bytes signature) noexcept {
    writeGas(w, op);
    // The same rule with 52 bytes: below that the four paymaster members are left out, and at
    // exactly 52 paymasterData is "0x".
    if (PaymasterFields::fits(op.paymasterAndData)) {
        const PaymasterFields pm(op.paymasterAndData);
        w.address("paymaster", pm.paymaster());
        w.quantity("paymasterVerificationGasLimit", U256::fromU128(pm.verificationGasLimit()));
        w.quantity("paymasterPostOpGasLimit", U256::fromU128(pm.postOpGasLimit()));
        w.bytes("paymasterData", pm.data());
    }
    w.bytes("signature", signature);
    writeAuthorization(w, op);
    w.close();
}

}  // namespace

Result<std::string_view> toRpcText(const UserOp& op, std::span<const std::uint8_t> signature, Allocator a) noexcept {
    ByteBuffer buf(a);
    buf.reserve(textBound(op, signature));
    HexObjectWriter w(buf);
    writeRpcHead(w, op);
    writeRpcTail(w, op, signature);
    return buf.take();
}

Result<std::string_view> RpcTextHead::of(const UserOp& op) noexcept {
    // These are exactly the fields writeRpcHead reads. A member added there has to be compared and
    // stored here as well, or an outdated start would be returned.
    if (!text_.empty() && op.sender == sender_ && op.nonce == nonce_ && sameView(op.initCode, initCode_) &&
        sameView(op.callData, callData_))
        return text_;
    a_.freeText(text_);
    // Cleared right after the release, so that if writing fails below, the destructor does not
    // release the old block again and the next call writes anew.
    text_ = {};
    ByteBuffer buf(a_);
    buf.reserve(textBound(op, {}));
    HexObjectWriter w(buf);
    writeRpcHead(w, op);
    auto text = buf.take();
    if (!text) return fail(text.error());
    // Reached only on success, so the kept fields always describe the kept text. The view returned
    // stays valid until a call that rewrites the start, or until this object is destroyed.
    text_ = *text;
    sender_ = op.sender;
    nonce_ = op.nonce;
    initCode_ = op.initCode;
    callData_ = op.callData;
    return text_;
}

Result<std::string_view> toRpcText(const UserOp& op, std::span<const std::uint8_t> signature, Allocator a,
                                   RpcTextHead& head) noexcept {
    auto start = head.of(op);
    if (!start) return fail(start.error());
    ByteBuffer buf(a);
    buf.reserve(textBound(op, signature));
    buf.append(*start);
    // The copied start already holds the opening brace and its members but no closing brace, so
    // the first member of the tail has to begin with a comma.
    HexObjectWriter w(buf, false);
    writeRpcTail(w, op, signature);
    return buf.take();
}

Result<std::string_view> toJsonText(const UserOp& op, std::span<const std::uint8_t> signature,
                                    Allocator a) noexcept {
    ByteBuffer buf(a);
    buf.reserve(textBound(op, signature));
    HexObjectWriter w(buf);
    w.address("sender", op.sender);
    w.quantity("nonce", op.nonce);
    w.bytes("initCode", op.initCode);
    w.bytes("callData", op.callData);
    writeGas(w, op);
    w.bytes("paymasterAndData", op.paymasterAndData);
    w.bytes("signature", signature);
    writeAuthorization(w, op);
    w.close();
    // Asked before take, so that a failure while writing is told apart from one in making the
    // final block.
    if (buf.failed()) return fail(Failure::InvalidValue);
    return buf.take();
}

}  // namespace vantor::core
