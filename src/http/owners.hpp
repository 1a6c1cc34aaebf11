// Owners of the C resources, so every return path releases them.
#pragma once

#include <curl/curl.h>

#include <string_view>
#include <utility>

#include "http/pool.hpp"

namespace vantor::http::detail {

// The libcurl handles of one exchange: an idle entry of the context's pool
// (given back afterwards) or new ones (closed afterwards).
class Handles {
public:
    explicit Handles(ConnectionPool* pool) noexcept : pool_(pool) {
        if (pool_ != nullptr && pool_->take(h_)) {
            // Options go back to their defaults; open connections and TLS
            // sessions stay.
            curl_easy_reset(easy());
            h_.socket = -1;
            return;
        }
        h_.multi = curl_multi_init();
        h_.easy = curl_easy_init();
        // The multi handle keeps only the connection of its last exchange:
        // the one whose socket the pool watches while the entry is idle.
        if (h_.multi != nullptr) curl_multi_setopt(h_.multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Handles() {
        if (pool_ != nullptr && ok()) {
            pool_->give(h_);
        } else {
            ConnectionPool::close(h_);
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    bool ok() const noexcept { return h_.multi != nullptr && h_.easy != nullptr; }
    // The connection the exchange leaves open (-1: none), for the pool.
    void leaveOpen(int socket) noexcept { h_.socket = socket; }
    CURLM* multi() const noexcept { return static_cast<CURLM*>(h_.multi); }
    CURL* easy() const noexcept { return static_cast<CURL*>(h_.easy); }

private:
    ConnectionPool* pool_;
    PooledHandles h_;
};

class HeaderList {
public:
    HeaderList() noexcept = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    // curl_slist_append copies the text; on failure the list is unchanged.
    bool add(const char* line) noexcept {
        curl_slist* grown = curl_slist_append(list_, line);
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

class Url {
public:
    Url() noexcept = default;
    explicit Url(CURLU* h) noexcept : h_(h) {}
    ~Url() { curl_url_cleanup(h_); }
    Url(Url&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Url& operator=(Url&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    CURLU* get() const noexcept { return h_; }

private:
    CURLU* h_ = nullptr;
};

// A string allocated by libcurl.
class CurlText {
public:
    CurlText() noexcept = default;
    ~CurlText() { curl_free(p_); }
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    char** out() noexcept {
        curl_free(p_);
        p_ = nullptr;
        return &p_;
    }
    const char* c_str() const noexcept { return p_ == nullptr ? "" : p_; }
    std::string_view view() const noexcept { return c_str(); }

private:
    char* p_ = nullptr;
};

}  // namespace vantor::http::detail
