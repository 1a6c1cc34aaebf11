#include "key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "values.hpp"

namespace cli {

namespace {

// Longer files are not key files; a key with white space and "0x" is 66
// bytes and a little more.
constexpr std::size_t kMaxKeyText = 1024;

// A text buffer that is wiped when it goes away.
struct SecretText {
    char data[kMaxKeyText + 1];
    std::size_t size = 0;
    ~SecretText() { explicit_bzero(data, sizeof data); }
};

[[noreturn]] void fail(const std::string& message) { throw vantor_aa::error(AA_ERR_INVALID_PRIVATE_KEY, message); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool parseKeyText(std::string_view text, Key& out) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    return decodeHex(text, out.bytes());
}

// A key file that other users may read (or change) is used, as the user
// asked, but not in silence. Pipes and devices (--key-file /dev/stdin, or a
// shell's <(...)) are not files the user keeps and are not judged.
void warnIfOpen(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    std::fprintf(stderr,
                 "vantor-aa: warning: key file %s is open to other users (mode %04o); "
                 "make it yours alone: chmod 600 %s\n",
                 path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str());
}

void readFile(const std::string& path, SecretText& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open key file " + path + ": " + std::strerror(errno));
    warnIfOpen(fd, path);
    for (;;) {
        const ssize_t n = read(fd, text.data + text.size, sizeof text.data - text.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            fail("cannot read key file " + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.size += static_cast<std::size_t>(n);
        if (text.size > kMaxKeyText) break;
    }
    close(fd);
}

constexpr const char* kExpected = ": expected 64 hex digits (\"0x\" optional)";

}  // namespace

Key::~Key() { explicit_bzero(bytes_.data(), bytes_.size()); }

void loadKey(const KeySource& source, Key& out) {
    if (!source.file.empty()) {
        SecretText text;
        readFile(source.file, text);
        if (text.size > kMaxKeyText || !parseKeyText({text.data, text.size}, out))
            fail("key file " + source.file + kExpected);
        return;
    }
    char* value = std::getenv(source.env.c_str());
    if (value == nullptr) fail("environment variable " + source.env + " is not set");
    const std::size_t len = std::strlen(value);
    const bool ok = parseKeyText({value, len}, out);
    explicit_bzero(value, len);
    if (!ok) fail("environment variable " + source.env + kExpected);
}

vantor_aa::signer signerFor(const KeySource& source) {
    Key key;
    loadKey(source, key);
    return vantor_aa::signer::local(key.bytes());
}

}  // namespace cli
