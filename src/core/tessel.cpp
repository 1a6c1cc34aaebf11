/*
 * Sizes are summed with overflow checks first, then one zeroed block is allocated and filled in
 * place. The single and the batch form share a 100-byte head and differ in its mode word and in
 * the payload after it. The block has to start zeroed, because padding and the single call's mode
 * are never written.
 */
#include "core/tessel.hpp"

#include <cstring>

#include "primitives/abi.hpp"

namespace vantor::core {

namespace {

// execute(bytes32,bytes)
constexpr std::uint8_t kExecuteSelector[4] = {0xe9, 0xae, 0x5c, 0x53};
constexpr std::size_t kHead = 4 + 3 * abi::kWord;  // selector, mode, offset, length

// The offset 64 counts from the byte after the selector, past the mode and offset words, to the
// length word at byte 68. A null `mode` leaves its word as zeros, which is the mode of a single
// call.
void writeHead(std::uint8_t* out, const std::uint8_t mode[32], std::size_t exec_len) noexcept {
    std::memcpy(out, kExecuteSelector, 4);
    if (mode != nullptr) std::memcpy(out + 4, mode, 32);
    abi::putUint(out + 36, 64);
    abi::putUint(out + 68, exec_len);
}

// 128 + pad(n) bytes of one batch tuple; false on overflow.
bool tupleSize(std::size_t n, std::size_t& out) noexcept {
    std::size_t padded = 0;
    if (!abi::padToWord(n, padded) || padded > SIZE_MAX - 128) return false;
    out = 128 + padded;
    return true;
}

}  // namespace

Result<std::span<std::uint8_t>> encodeExecute(Allocator a, const Call& call) noexcept {
    const std::size_t n = call.data.size();
    std::size_t padded = 0;
    // Each addition is guarded before it is made. With 4 data bytes, 52 + 4 = 56 is padded to 64
    // and the block has 164 bytes, while the length word still says 56.
    if (n > SIZE_MAX - 52 || !abi::padToWord(52 + n, padded) || padded > SIZE_MAX - kHead)
        return fail(Failure::OutOfMemory);
    const std::size_t len = kHead + padded;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    writeHead(out, nullptr, 52 + n);
    std::memcpy(out + kHead, call.target.bytes.data(), 20);
    call.value.toBigEndian(out + kHead + 20);
    if (n > 0) std::memcpy(out + kHead + 52, call.data.data(), n);
    return std::span<std::uint8_t>(out, len);
}

Result<std::size_t> callArraySize(std::span<const Call> calls) noexcept {
    const std::size_t k = calls.size();
    // 64 + 32k + sum(128 + pad(n_i)), computed with overflow checks.
    if (k > (SIZE_MAX - 64) / abi::kWord) return fail(Failure::OutOfMemory);
    std::size_t size = 64 + abi::kWord * k;
    for (const Call& c : calls) {
        std::size_t t = 0;
        if (!tupleSize(c.data.size(), t) || t > SIZE_MAX - size) return fail(Failure::OutOfMemory);
        size += t;
    }
    return size;
}

void writeCallArray(std::uint8_t* out, std::span<const Call> calls) noexcept {
    const std::size_t k = calls.size();
    abi::putUint(out, 32);     // offset of the array
    abi::putUint(out + 32, k);  // element count
    std::uint8_t* offsets = out + 64;
    // For two calls with 4 and 0 data bytes the offsets are 64 and 64 + 160 = 224, and the
    // encoding ends at 64 + 224 + 128 = 416, the size callArraySize returns.
    std::size_t tuple_offset = abi::kWord * k;  // counted from the first offset word
    for (std::size_t i = 0; i < k; ++i) {
        const Call& c = calls[i];
        abi::putUint(offsets + abi::kWord * i, tuple_offset);
        std::uint8_t* tuple = offsets + tuple_offset;
        abi::putAddress(tuple, c.target);
        abi::putU256(tuple + 32, c.value);
        abi::putUint(tuple + 64, 96);
        abi::putUint(tuple + 96, c.data.size());
        if (!c.data.empty()) std::memcpy(tuple + 128, c.data.data(), c.data.size());
        std::size_t t = 0;
        // Cannot overflow once callArraySize has accepted the same calls, so that has to come
        // first.
        tupleSize(c.data.size(), t);
        tuple_offset += t;
    }
}

Result<std::span<std::uint8_t>> encodeExecuteBatch(Allocator a, std::span<const Call> calls) noexcept {
    auto exec_len = callArraySize(calls);
    if (!exec_len || *exec_len > SIZE_MAX - kHead) return fail(Failure::OutOfMemory);
    const std::size_t len = kHead + *exec_len;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    writeHead(out, EXEC_MODE_BATCH, *exec_len);
    writeCallArray(out + kHead, calls);
    return std::span<std::uint8_t>(out, len);
}

}  // namespace vantor::core
