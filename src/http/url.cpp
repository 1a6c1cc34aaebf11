/*
 * Reads, resolves and compares URLs through libcurl's URL API. parseUrl screens the text before
 * libcurl parses a scratch copy, and originOf extracts the parts that redirectTarget compares to
 * decide whether credentials survive. redirectTarget does not call checkNoDowngrade, so a redirect
 * from https to http is refused only if the caller runs that check as well.
 */
#include "http/url.hpp"

#include <cstring>
#include <initializer_list>

#include "http/text.hpp"

namespace vantor::http::detail {

namespace {

// A NUL-terminated copy in `a`; null when out of memory.
const char* cString(Allocator a, std::string_view s) noexcept {
    auto* p = static_cast<char*>(a.alloc(s.size() + 1, 1));
    if (p == nullptr) return nullptr;
    // memcpy must not be given a null source even for zero bytes, and an empty view may hold one.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Every code but out of memory becomes InvalidFormat, including the one for a part the URL does
// not have.
Failure fromUrlCode(CURLUcode uc) noexcept {
    return uc == CURLUE_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::InvalidFormat;
}

bool isWebScheme(std::string_view scheme) noexcept {
    return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

// The checks on the URL text that come before any parsing.
Status checkScheme(std::string_view url) noexcept {
    // The first colon ends the scheme, wherever it stands. "host:80/x" is therefore read as scheme
    // "host" and fails as UnsupportedUriScheme, while "a/b:c" fails at the slash with
    // UnexpectedCharacter. An empty scheme passes the loop and is refused as unsupported.
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return fail(Failure::InvalidFormat);
    const std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return fail(Failure::UnexpectedCharacter);
    }
    if (!isWebScheme(scheme)) return fail(Failure::UnsupportedUriScheme);
    return {};
}

// Ports are compared as text. This relies on originOf filling in the default, so that https
// without a port equals https with port 443.
bool sameOrigin(const Origin& a, const Origin& b) noexcept {
    return equalsIgnoreCase(a.scheme.view(), b.scheme.view()) && equalsIgnoreCase(a.host.view(), b.host.view()) &&
           a.port.view() == b.port.view();
}

}  // namespace

Result<Url> parseUrl(Allocator scratch, std::string_view text) noexcept {
    if (auto st = checkScheme(text); !st) return fail(st.error());
    // libcurl reads up to the first NUL; one inside would silently cut the URL.
    if (text.find('\0') != std::string_view::npos) return fail(Failure::InvalidFormat);
    const char* c = cString(scratch, text);
    if (c == nullptr) return fail(Failure::OutOfMemory);
    Url url(curl_url());
    if (url.get() == nullptr) return fail(Failure::OutOfMemory);
    if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, c, 0); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    return url;
}

Status getPart(const Url& url, CURLUPart part, CurlText& out, unsigned flags) noexcept {
    if (CURLUcode uc = curl_url_get(url.get(), part, out.out(), flags); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    return {};
}

Status originOf(const Url& url, Origin& o) noexcept {
    if (auto st = getPart(url, CURLUPART_SCHEME, o.scheme); !st) return st;
    if (auto st = getPart(url, CURLUPART_HOST, o.host); !st) return st;
    // Without this flag, a URL that names no port would make the call fail instead of giving the
    // default of its scheme.
    return getPart(url, CURLUPART_PORT, o.port, CURLU_DEFAULT_PORT);
}

Result<Url> redirectTarget(Allocator scratch, const Origin& first, const Url& from,
                           std::string_view location) noexcept {
    const char* c = cString(scratch, location);
    if (c == nullptr) return fail(Failure::OutOfMemory);
    // Setting a relative URL on a handle resolves it against what the handle holds, so a duplicate
    // is used and `from` stays unchanged.
    Url next(curl_url_dup(from.get()));
    if (next.get() == nullptr) return fail(Failure::OutOfMemory);
    // Letting unknown schemes through here means they are reported below as UnsupportedUriScheme,
    // not as InvalidFormat. The other two flags accept spaces in the Location and encode them.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (CURLUcode uc = curl_url_set(next.get(), CURLUPART_URL, c, flags); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    CurlText scheme;
    if (auto st = getPart(next, CURLUPART_SCHEME, scheme); !st) return fail(st.error());
    if (!isWebScheme(scheme.view())) return fail(Failure::UnsupportedUriScheme);
    Origin to;
    if (auto st = originOf(next, to); !st) return fail(st.error());
    // The comparison is with the caller's origin, not with the previous hop. Credentials written
    // in the Location itself are dropped too when it leads elsewhere.
    if (!sameOrigin(first, to)) {
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            // A null value clears the part.
            if (CURLUcode uc = curl_url_set(next.get(), part, nullptr, 0); uc != CURLUE_OK) {
                return fail(fromUrlCode(uc));
            }
        }
    }
    return next;
}

// Judges a single hop, so it has to run for each redirect in a chain. A hop that starts from http
// passes whatever the target's scheme.
Status checkNoDowngrade(const Url& from, const Url& to) noexcept {
    CurlText a, b;
    if (auto st = getPart(from, CURLUPART_SCHEME, a); !st) return st;
    if (auto st = getPart(to, CURLUPART_SCHEME, b); !st) return st;
    if (equalsIgnoreCase(a.view(), "https") && !equalsIgnoreCase(b.view(), "https")) {
        return fail(Failure::RedirectWouldDowngrade);
    }
    return {};
}

}  // namespace vantor::http::detail
