// The C++ header against the installed packages (scripts/package-check.sh):
// the EIP-7702 account of a key and its signed authorization, printed as the
// C consumer's `authorization` prints them.
//
//   consumer_cpp KEY CHAIN DELEGATE NONCE
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vantor_aa.hpp>

namespace {

// Right-aligns the digits in N bytes, padding with zeros on the left, so short numbers keep their
// value. The text must hold an even number of digits, at most 2 * N.
template <std::size_t N>
std::array<std::uint8_t, N> fromHex(std::string text) {
    if (text.rfind("0x", 0) == 0) text.erase(0, 2);
    std::array<std::uint8_t, N> out{};
    // For "0x01" and N = 32 the prefix is gone by now, one byte remains and skip is 31, so only
    // out[31] is set, to 1.
    const std::size_t skip = N - text.size() / 2;
    for (std::size_t i = 0; i < text.size() / 2; ++i)
        out[skip + i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

template <std::size_t N>
std::string toHex(const std::array<std::uint8_t, N>& bytes) {
    std::string out = "0x";
    // Room for two digits and the terminator snprintf writes.
    char two[3];
    for (const auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: consumer_cpp KEY CHAIN DELEGATE NONCE\n");
        return 2;
    }
    try {
        // The context and the owner are declared before the account, so they are destroyed after
        // it.
        const vantor_aa::context ctx(std::strtoull(argv[2], nullptr, 10));
        const auto owner = vantor_aa::signer::local(fromHex<32>(argv[1]));
        const auto delegate = fromHex<20>(argv[3]);
        const auto account = vantor_aa::account::eip7702(ctx, owner, delegate);
        const auto auth = account.sign_authorization(std::strtoull(argv[4], nullptr, 10));
        // Four fields: the address, y_parity, r and s. The digest is not among them.
        std::printf("%s %u %s %s\n", toHex(account.address()).c_str(), static_cast<unsigned>(auth.y_parity),
                    toHex(auth.r).c_str(), toHex(auth.s).c_str());
    } catch (const vantor_aa::error& e) {
        std::fprintf(stderr, "%s: %s\n", e.status_name(), e.what());
        return 1;
    }
    return 0;
}
