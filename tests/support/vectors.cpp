/*
 * Parses the fixture file on first use and keeps the document for the life of the process, so the
 * references and views handed out stay valid. A file that cannot be read or a section that is not
 * an array aborts the test binary.
 */
#include "support/vectors.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/owned.hpp"

namespace test {

namespace {

const vantor::json::Value& document() {
    static const vantor::json::OwnedValue doc = [] {
        std::ifstream in(VANTOR_FIXTURES_DIR "/vectors.json", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        auto parsed = vantor::json::parse(vantor::cHeap(), text);
        if (!in || !parsed) {
            std::fprintf(stderr, "cannot read %s\n", VANTOR_FIXTURES_DIR "/vectors.json");
            std::abort();
        }
        return vantor::json::OwnedValue(vantor::cHeap(), *parsed);
    }();
    return doc.get();
}

}  // namespace

const vantor::json::Value& vectors(std::string_view section) {
    const vantor::json::Value* v = document().find(section);
    if (v == nullptr || !v->isArray()) std::abort();
    return *v;
}

std::string_view field(const vantor::json::Value& v, std::string_view key) {
    const vantor::json::Value* f = v.find(key);
    // A missing key gives an empty view, so a comparison with real text fails instead of crashing.
    return f == nullptr ? std::string_view{} : f->str();
}

vantor::U256 decimal256(std::string_view digits) {
    vantor::U256 r;
    for (char c : digits) {
        // Multiplies the whole number by ten and adds the digit, lowest limb first: "25" goes from
        // 2 to 2 * 10 + 5. The 128-bit product keeps what spills into the next limb.
        unsigned __int128 carry = static_cast<unsigned>(c - '0');
        for (auto& limb : r.limb) {
            const unsigned __int128 x = static_cast<unsigned __int128>(limb) * 10 + carry;
            limb = static_cast<std::uint64_t>(x);
            carry = x >> 64;
        }
    }
    return r;
}

}  // namespace test
