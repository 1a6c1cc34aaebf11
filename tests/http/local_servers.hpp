// The ports of the local HTTP and HTTPS servers the fixture started.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace test {

struct Ports {
    std::string http, https, https_untrusted, tls12, tls13;
};

// The file is read once, on the first call, and the result is kept for the whole process, so the
// servers' ports must be written before then.
inline const Ports& ports() {
    static const Ports p = [] {
        std::map<std::string, std::string> byName;
        std::ifstream in(VANTOR_HTTP_SERVER_DIR "/ports");
        std::string name, port;
        while (in >> name >> port) byName[name] = port;
        // Ports is filled by position, so this order must match its declaration. A name the file
        // lacks gives an empty string.
        return Ports{byName["http"], byName["https"], byName["https_untrusted"], byName["tls12"], byName["tls13"]};
    }();
    return p;
}

inline std::string http(std::string_view target) { return "http://127.0.0.1:" + ports().http + std::string(target); }

}  // namespace test
