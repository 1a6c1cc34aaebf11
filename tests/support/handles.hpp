// RAII holders for the C handles, so a failing assertion never leaks, and
// small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <array>
#include <cstring>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "vantor_aa.h"

namespace test {

// unique_ptr does not call its deleter for a null pointer, so an empty holder never reaches the
// destroy function.
struct ContextDeleter {
    void operator()(aa_context* c) const { aa_context_destroy(c); }
};
struct SignerDeleter {
    void operator()(aa_signer* s) const { aa_signer_destroy(s); }
};
struct AccountDeleter {
    void operator()(aa_account* a) const { aa_account_destroy(a); }
};
struct UserOpDeleter {
    void operator()(aa_userop* u) const { aa_userop_destroy(u); }
};
// Takes void* so that one deleter serves blocks of different pointer types that have to go back
// through aa_free.
struct FreeDeleter {
    void operator()(void* p) const { aa_free(p); }
};

using Context = std::unique_ptr<aa_context, ContextDeleter>;
using Signer = std::unique_ptr<aa_signer, SignerDeleter>;
using Account = std::unique_ptr<aa_account, AccountDeleter>;
using UserOp = std::unique_ptr<aa_userop, UserOpDeleter>;

// Meant for well-formed test constants: the digits are not checked, and an empty string or a bare
// "0x" gives an empty vector.
inline std::vector<std::uint8_t> fromHex(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    std::vector<std::uint8_t> out;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Whatever the two tests above did not take is treated as an upper-case digit.
        return c - 'A' + 10;
    };
    // Two digits make a byte, the high one first: "4f" gives 4 << 4 | 15 = 79. The bound i + 1 <
    // size leaves out an unpaired last digit.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nib(s[i]) << 4 | nib(s[i + 1])));
    return out;
}

// Writes lower-case digits without "0x"; callers comparing with prefixed text add it themselves.
inline std::string toHex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}
template <class C>
std::string toHex(const C& c) {
    return toHex(c.data(), c.size());
}

// A 32-byte big-endian key with a small value: key32(1) is 31 zero bytes followed by 0x01.
// Different arguments give different owners.
inline std::array<std::uint8_t, 32> key32(std::uint8_t last) {
    std::array<std::uint8_t, 32> k{};
    k[31] = last;
    return k;
}

// Like the other make functions, returns an empty holder on failure, so a test can assert on the
// result before using it.
inline Context makeContext(std::uint64_t chain = 1, const char* rpc = "") {
    aa_context* c = nullptr;
    if (aa_context_create("proj", "", rpc, chain, &c) != AA_OK) return nullptr;
    return Context(c);
}

inline Signer makeLocalSigner(const std::uint8_t* key) {
    aa_signer* s = nullptr;
    if (aa_signer_local(key, &s) != AA_OK) return nullptr;
    return Signer(s);
}

inline Account makeAccount(aa_context* c, aa_signer* s, std::uint32_t version = 1, std::uint32_t index = 0) {
    aa_account* a = nullptr;
    if (aa_account_create(c, s, version, index, &a) != AA_OK) return nullptr;
    return Account(a);
}

// A custom signer whose address and behaviour the test controls.
struct FakeSigner {
    std::uint8_t address[20] = {};
    // Returned by both signing callbacks; they fill the signature buffer whatever its value.
    int signResult = 0;
    // The byte repeated through all 65 bytes of a signature.
    std::uint8_t fill = 0xab;
    std::vector<std::uint8_t> lastMessage;
    bool lastMessageWasNull = false;

    static int signHash(void* u, const std::uint8_t*, std::uint8_t* out) {
        auto* self = static_cast<FakeSigner*>(u);
        std::memset(out, self->fill, 65);
        return self->signResult;
    }
    static int signMessage(void* u, const std::uint8_t* m, std::size_t n, std::uint8_t* out) {
        auto* self = static_cast<FakeSigner*>(u);
        // Recorded separately, because a null message and an empty one both leave lastMessage
        // empty.
        self->lastMessageWasNull = m == nullptr;
        self->lastMessage.assign(m, m + (m ? n : 0));
        std::memset(out, self->fill, 65);
        return self->signResult;
    }
    static void getAddress(void* u, std::uint8_t* out) { std::memcpy(out, static_cast<FakeSigner*>(u)->address, 20); }

    // signHash fills two slots, so hashes and typed-data hashes are answered alike and neither is
    // recorded.
    aa_signer_callbacks callbacks{signHash, signMessage, signHash, getAddress};

    // The signer receives this object's address as user data, so the FakeSigner must stay in place
    // and outlive the returned holder.
    Signer make() {
        aa_signer* s = nullptr;
        if (aa_signer_custom(&callbacks, this, &s) != AA_OK) return nullptr;
        return Signer(s);
    }
};

// An aa_http_options record of this release's size.
inline aa_http_options httpOptions(std::uint32_t connect = 0, std::uint32_t request = 0, bool reuse = false,
                                   aa_cancel_fn cancel = nullptr, void* user = nullptr) {
    // Value-initialised, so a field not set below is zero.
    aa_http_options o{};
    o.struct_size = sizeof o;
    o.connect_timeout_ms = connect;
    o.request_timeout_ms = request;
    o.reuse_connections = reuse ? 1 : 0;
    o.cancel = cancel;
    o.cancel_user_data = user;
    return o;
}

}  // namespace test
