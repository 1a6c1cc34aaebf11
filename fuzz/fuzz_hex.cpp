// Fuzz target: hex text readers (hex::hexToBytes, Address::fromHex,
// parseQuantity) against straightforward reference readers written
// here from their documented behaviour, plus the writers' round trips
// (bytesToHex, formatQuantity). With an injected allocation failure (see
// common.hpp) hexToBytes and bytesToHex may also fail with OutOfMemory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "core/userop.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/hex.hpp"
#include "primitives/quantity.hpp"

using vantor::Failure;
using vantor::U256;

namespace {

int refDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view refStrip(std::string_view t) {
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    return t;
}

// Decoding: optional prefix; an odd digit count puts the first digit alone in
// byte 0. Nothing on a non-hex character.
std::optional<std::vector<std::uint8_t>> refDecode(std::string_view text) {
    std::string_view d = refStrip(text);
    std::vector<std::uint8_t> out;
    std::string padded;
    if (d.size() % 2 == 1) {
        padded = "0";
        padded += d;
        d = padded;
    }
    for (std::size_t i = 0; i < d.size(); i += 2) {
        const int hi = refDigit(d[i]);
        const int lo = refDigit(d[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

bool sameBytes(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

void checkHexToBytes(std::string_view text, bool injected) {
    const vantor::Allocator heap = vantor::cHeap();
    const auto want = refDecode(text);
    auto got = vantor::hex::hexToBytes(heap, text);
    if (!got) {
        if (got.error() == Failure::OutOfMemory) {
            FUZZ_CHECK(injected);
            return;
        }
        FUZZ_CHECK(got.error() == Failure::InvalidHexCharacter);
        FUZZ_CHECK(!want.has_value());
        return;
    }
    FUZZ_CHECK(want.has_value());
    FUZZ_CHECK(sameBytes(*got, *want));
    FUZZ_CHECK(vantor::hex::decodedLength(text) == want->size());

    // Writing the bytes gives "0x" and lowercase digits that read back.
    auto written = vantor::hex::bytesToHex(heap, *got);
    if (written) {
        FUZZ_CHECK(written->size() == 2 + 2 * got->size());
        FUZZ_CHECK(written->substr(0, 2) == "0x");
        for (char c : written->substr(2)) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        const auto again = refDecode(*written);
        FUZZ_CHECK(again.has_value() && sameBytes(*got, *again));
        heap.freeText(*written);
    } else {
        FUZZ_CHECK(injected && written.error() == Failure::OutOfMemory);
    }
    heap.free(got->data(), got->size());
}

// Addresses decode in a 1024-byte stack area: longer decodings fail with
// OutOfMemory before any character is looked at.
void checkAddress(std::string_view text) {
    auto got = vantor::Address::fromHex(text);
    const std::size_t digits = refStrip(text).size();
    const std::size_t n = digits / 2 + digits % 2;
    if (n > 1024) {
        FUZZ_CHECK(!got && got.error() == Failure::OutOfMemory);
        return;
    }
    const auto want = refDecode(text);
    if (!want) {
        FUZZ_CHECK(!got && got.error() == Failure::InvalidHexCharacter);
    } else if (want->size() != 20) {
        FUZZ_CHECK(!got && got.error() == Failure::InvalidAddressLength);
    } else {
        FUZZ_CHECK(got.has_value());
        FUZZ_CHECK(std::memcmp(got->bytes.data(), want->data(), 20) == 0);
        char back[42];
        got->writeHex(back);
        const auto again = refDecode({back, sizeof back});
        FUZZ_CHECK(again.has_value() && *again == *want);
    }
}

void checkQuantity(std::string_view text, std::size_t maxDigits) {
    auto got = vantor::parseQuantity(text, maxDigits);
    const std::string_view d = refStrip(text);
    if (d.size() > maxDigits || d.size() > 64) {
        FUZZ_CHECK(!got && got.error() == Failure::Overflow);
        return;
    }
    const auto want = refDecode(text);
    if (!want) {
        FUZZ_CHECK(!got && got.error() == Failure::InvalidCharacter);
        return;
    }
    FUZZ_CHECK(got.has_value());
    std::uint8_t be[32] = {};
    got->toBigEndian(be);
    std::uint8_t ref[32] = {};
    if (!want->empty()) std::memcpy(ref + 32 - want->size(), want->data(), want->size());
    FUZZ_CHECK(std::memcmp(be, ref, 32) == 0);
    FUZZ_CHECK(U256::fromBigEndian(be) == *got);

    // The quantity text: "0x", no leading zeros, and the same value back.
    char q[66];
    const std::size_t len = vantor::core::formatQuantity(*got, q);
    FUZZ_CHECK(len >= 3 && len <= 66 && q[0] == '0' && q[1] == 'x');
    FUZZ_CHECK(len == 3 || q[2] != '0');
    auto back = vantor::parseQuantity({q, len}, 64);
    FUZZ_CHECK(back.has_value() && *back == *got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input in = fuzz::splitInput(data, size);
    const std::string_view text = in.text();
    {
        const fuzz::FaultInjection armed(in.failFrom);
        checkHexToBytes(text, in.failFrom != 0);
    }
    checkAddress(text);
    for (std::size_t maxDigits : {std::size_t{32}, std::size_t{64}, text.size() % 65}) checkQuantity(text, maxDigits);
    return 0;
}
