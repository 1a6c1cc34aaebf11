// A growable byte buffer over an Allocator. A failed growth marks the buffer
// failed and drops further writes, so a writer can append freely and check
// once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "utils/alloc.hpp"
#include "utils/hex.hpp"

namespace vantor {

class ByteBuffer {
public:
    explicit ByteBuffer(Allocator a) noexcept : a_(a) {}
    ~ByteBuffer() { a_.free(data_, cap_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    bool reserve(std::size_t extra) noexcept {
        if (failed_) return false;
        if (cap_ - len_ >= extra) return true;
        if (extra > SIZE_MAX - len_) return fail();
        std::size_t want = cap_ < 64 ? 64 : cap_;
        while (want < len_ + extra) {
            if (want > SIZE_MAX / 2) {
                want = len_ + extra;
                break;
            }
            want *= 2;
        }
        void* p = a_.realloc(data_, cap_, want, 1);
        if (p == nullptr) return fail();
        data_ = static_cast<char*>(p);
        cap_ = want;
        return true;
    }
    void append(const void* src, std::size_t n) noexcept {
        if (n == 0 || !reserve(n)) return;
        std::memcpy(data_ + len_, src, n);
        len_ += n;
    }
    void append(std::string_view s) noexcept { append(s.data(), s.size()); }
    // Two lowercase hex digits per byte, no prefix.
    void appendHexDigits(std::span<const std::uint8_t> bytes) noexcept {
        if (bytes.empty()) return;
        if (bytes.size() > SIZE_MAX / 2) {
            fail();
            return;
        }
        if (!reserve(2 * bytes.size())) return;
        hex::writeDigits(bytes, data_ + len_);
        len_ += 2 * bytes.size();
    }
    void push(char c) noexcept {
        if (!reserve(1)) return;
        data_[len_++] = c;
    }

    // Drops the contents and keeps the capacity.
    void clear() noexcept { len_ = 0; }

    bool failed() const noexcept { return failed_; }
    std::size_t size() const noexcept { return len_; }
    std::string_view view() const noexcept { return {data_, len_}; }

    // Hands the contents over as a block of exactly size() bytes from the same
    // allocator (shrinking in place or copying); OutOfMemory when the buffer
    // failed earlier or the final block cannot be had. An empty buffer yields
    // an empty view that owns nothing.
    [[nodiscard]] Result<std::string_view> take() noexcept {
        if (failed_) return vantor::fail(Failure::OutOfMemory);
        if (len_ == 0) return std::string_view{};
        void* p = a_.realloc(data_, cap_, len_, 1);
        if (p == nullptr) return vantor::fail(Failure::OutOfMemory);
        std::string_view out(static_cast<char*>(p), len_);
        data_ = nullptr;
        len_ = cap_ = 0;
        return out;
    }

private:
    bool fail() noexcept {
        failed_ = true;
        return false;
    }

    Allocator a_;
    char* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
    bool failed_ = false;
};

}  // namespace vantor
