// The owner key, read from a file or an environment variable (never from the
// command line) and wiped from memory when it is no longer needed.
#pragma once

#include <string>

#include "vantor_aa.hpp"

namespace cli {

// 32 key bytes that are wiped when the object goes away.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    const vantor_aa::bytes32& bytes() const { return bytes_; }
    vantor_aa::bytes32& bytes() { return bytes_; }

private:
    vantor_aa::bytes32 bytes_{};
};

// Where the key comes from: exactly one of the two is set.
struct KeySource {
    std::string file;
    std::string env;
};

// Reads 64 hex digits, "0x" optional, white space around them ignored.
// Throws vantor_aa::error with AA_ERR_INVALID_PRIVATE_KEY when the source
// cannot be read or holds anything else; the message never shows the text.
// An environment variable's value is wiped in place once read.
void loadKey(const KeySource& source, Key& out);

// The local signer over the key, which keeps its own copy.
vantor_aa::signer signerFor(const KeySource& source);

}  // namespace cli
