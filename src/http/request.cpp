#include "http/request.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "http/response_head.hpp"
#include "http/url.hpp"
#include "vantor_aa.h"

namespace vantor::http::detail {

namespace {

constexpr char kUserAgent[] = "libvantor_aa/" AA_VERSION_STRING;
constexpr char kProtocols[] = "http,https";
constexpr char kAcceptEncoding[] = "gzip, deflate";

// Called before each request libcurl makes on a connection. When a reused
// connection dies before any byte of the reply, libcurl sends the request
// again on a fresh one: the server may have closed the idle connection just
// as the request went out. A POST may have reached the server by then, so it
// goes out a second time only when the caller says that is harmless, and
// never a third. (A connection found readable or closed before the request is
// written is replaced earlier, when the pool hands it out, and the request
// goes out once.)
int onPrereq(void* user, char*, char*, int, int) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    // A GET (a redirect's) carries nothing that could take effect twice.
    const int allowed = t.resend == Resend::IfUnanswered ? 2 : 1;
    if (++t.attempts > allowed && t.hasBody) {
        t.failure = Failure::ReadFailed;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

Failure fromCurlCode(CURLcode rc, CURL* h, bool timeoutsSet) noexcept {
    switch (rc) {
        case CURLE_OUT_OF_MEMORY:
            return Failure::OutOfMemory;
        case CURLE_URL_MALFORMAT:
            return Failure::InvalidFormat;
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure::UnknownHostName;
        case CURLE_COULDNT_CONNECT: {
            long err = 0;
            if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err) == CURLE_OK && err == ECONNREFUSED) {
                return Failure::ConnectionRefused;
            }
            return Failure::ConnectionFailed;
        }
        // Without limits of the caller's, only libcurl's own connect timeout.
        case CURLE_OPERATION_TIMEDOUT:
            return timeoutsSet ? Failure::Timeout : Failure::ConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
            return Failure::CertificateInvalid;
        // An unreadable trust store is a local TLS problem, not the peer's
        // certificate.
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return Failure::TlsFailure;
        // The scheme is checked before the transfer, so here it means a reply
        // in an HTTP version libcurl does not accept (HTTP/0.9 included).
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_RANGE_ERROR:
            return Failure::HttpProtocolError;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return Failure::ReadFailed;
        case CURLE_SEND_ERROR:
            return Failure::WriteFailed;
        case CURLE_BAD_CONTENT_ENCODING:
            return Failure::DecompressionFailed;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::StreamTooLong;
        default:
            return Failure::HttpClientFailed;
    }
}

class Options {
public:
    explicit Options(CURL* h) noexcept : h_(h) {}
    template <class T>
    void set(CURLoption option, T value) noexcept {
        if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(h_, option, value);
    }
    CURLcode result() const noexcept { return rc_; }

private:
    CURL* h_;
    CURLcode rc_ = CURLE_OK;
};

Failure fromMultiCode(CURLMcode mc) noexcept {
    return mc == CURLM_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::HttpClientFailed;
}

// The socket of the connection a finished exchange leaves open, or -1.
int openConnection(CURL* easy) noexcept {
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) return -1;
    return static_cast<int>(s);
}

// Runs the transfer on the calling thread in steps of at most kCancelPollMs,
// polling the cancel hook between them. `stop` is set when the transfer did
// not run to its end (cancelled, or libcurl's multi interface failed).
CURLcode perform(Handles& h, const Settings& settings, std::optional<Failure>& stop) noexcept {
    if (CURLMcode mc = curl_multi_add_handle(h.multi(), h.easy()); mc != CURLM_OK) {
        stop = fromMultiCode(mc);
        return CURLE_OK;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(h.multi(), &running); mc != CURLM_OK) {
            stop = fromMultiCode(mc);
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(h.multi(), &left)) {
                if (m->msg == CURLMSG_DONE) rc = m->data.result;
            }
            // Asked while the handle is still in its multi handle, whose
            // cache holds the connection; one that libcurl closed (the
            // server said so, or the transfer failed) is not there.
            if (rc == CURLE_OK) h.leaveOpen(openConnection(h.easy()));
            break;
        }
        if (settings.cancelled()) {
            stop = Failure::Cancelled;
            break;
        }
        if (CURLMcode mc = curl_multi_poll(h.multi(), nullptr, 0, kCancelPollMs, nullptr); mc != CURLM_OK) {
            stop = fromMultiCode(mc);
            break;
        }
    }
    curl_multi_remove_handle(h.multi(), h.easy());
    return rc;
}

}  // namespace

Result<Hop> request(Allocator scratch, const Url& url, const std::string_view* body, Resend resend, ByteBuffer& out,
                    const Settings& settings, std::uint32_t timeoutMs) noexcept {
    CurlText text;
    if (auto st = getPart(url, CURLUPART_URL, text); !st) return fail(st.error());

    Transfer t(scratch, &out);
    t.hasBody = body != nullptr;
    t.resend = resend;

    // libcurl writes Host, then Authorization (from the URL's user info), then
    // User-Agent, then the custom lines below in their order; empty entries
    // remove its own Accept and Expect lines. A custom accept-encoding line
    // replaces the one CURLOPT_ACCEPT_ENCODING would add, while that option
    // still turns on decoding. So the head comes out in the intended order and
    // spelling and libcurl adds nothing; the one thing it decides is the Host
    // value, which carries the port only when it is not the scheme's default.
    // A GET after a redirect has no content-length or Content-Type line.
    HeaderList headers;
    bool ok = headers.add("Accept:") && headers.add("Expect:") && headers.add("connection: keep-alive") &&
              headers.add("accept-encoding: gzip, deflate");
    if (body != nullptr) {
        char length[48];
        std::snprintf(length, sizeof length, "content-length: %zu", body->size());
        ok = ok && headers.add(length) && headers.add("Content-Type: application/json");
    }
    if (!ok) return fail(Failure::OutOfMemory);

    Handles handles(settings.pool);
    if (!handles.ok()) return fail(Failure::HttpClientFailed);
    Options o(handles.easy());
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_URL, text.c_str());
    o.set(CURLOPT_PROTOCOLS_STR, kProtocols);
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    o.set(CURLOPT_FOLLOWLOCATION, 0L);
    o.set(CURLOPT_PROXY, "");
    o.set(CURLOPT_NOPROXY, "*");
    // A name lookup still running when a timeout or the cancel hook ends the
    // exchange is left to finish on libcurl's resolver thread, which then
    // releases what it holds, instead of being waited for.
    o.set(CURLOPT_QUICK_EXIT, 1L);
    o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    o.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    o.set(CURLOPT_USERAGENT, kUserAgent);
    o.set(CURLOPT_HTTPHEADER, headers.get());
    o.set(CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    o.set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.set(CURLOPT_SSL_VERIFYHOST, 2L);
    o.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The default trust store, read again by every handle.
    o.set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (settings.pool == nullptr) o.set(CURLOPT_FORBID_REUSE, 1L);
    if (settings.connectTimeoutMs != 0) o.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    if (timeoutMs != 0) o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    o.set(CURLOPT_PREREQFUNCTION, &onPrereq);
    o.set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    o.set(CURLOPT_HEADERFUNCTION, &onHeader);
    o.set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    o.set(CURLOPT_WRITEFUNCTION, &onBody);
    o.set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (body != nullptr) {
        o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        o.set(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    } else {
        o.set(CURLOPT_HTTPGET, 1L);
    }
    if (o.result() != CURLE_OK) {
        return fail(o.result() == CURLE_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::HttpClientFailed);
    }

    std::optional<Failure> stop;
    const CURLcode rc = perform(handles, settings, stop);
    if (stop) return fail(*stop);
    if (t.redirect) return Hop{true, t.status, t.location};
    if (t.failure) return fail(*t.failure);
    const bool timeoutsSet = settings.connectTimeoutMs != 0 || timeoutMs != 0;
    if (rc != CURLE_OK) return fail(fromCurlCode(rc, handles.easy(), timeoutsSet));
    return Hop{false, t.status, {}};
}

}  // namespace vantor::http::detail
