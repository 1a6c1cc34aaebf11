// A host transport that never touches the network: each request body is
// checked byte for byte against a script of expected requests, and answered
// from the script. Replies are handed over in C-heap blocks, as the library
// releases them with free(). Every URL and body is recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "c_api/last_error.hpp"
#include "utils/alloc.hpp"
#include "support/fault_sweep.hpp"
#include "vantor_aa.h"

namespace test {

// The request body the library must send: the JSON-RPC envelope.
inline std::string envelope(std::string_view method, std::string_view params, std::uint64_t id) {
    return std::string(R"({"jsonrpc":"2.0","method":")") + std::string(method) + R"(","params":)" +
           std::string(params) + R"(,"id":)" + std::to_string(id) + "}";
}

// A reply carrying `result` (JSON text).
inline std::string resultReply(std::string_view result) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + std::string(result) + "}";
}

// A JSON-RPC error reply.
inline std::string errorReply(std::string_view message = "boom") {
    return std::string(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")") + std::string(message) +
           R"("}})";
}

// What the transport hands back for one request.
enum class Answer {
    Body,             // 0, the reply in a malloc'd block (an empty reply too)
    NullBody,         // 0, a null pointer with the reply's length
    TransportFailure  // non-zero, with a pointer the library must not release
};

struct Step {
    std::string method = {};
    std::uint64_t id = 1;
    std::optional<std::string> params = std::nullopt;  // exact params text; unset: any
    std::string reply = {};
    Answer answer = Answer::Body;
    int repeat = 1;  // the same step this many times, ids counting up
    std::chrono::milliseconds delay{0};  // how long the answer takes
};

struct Request {
    std::string url;
    std::string body;
    std::string method;
    std::string params;  // the params text cut out of the envelope
};

class ScriptedTransport {
public:
    ScriptedTransport() = default;
    explicit ScriptedTransport(std::vector<Step> steps) { script(std::move(steps)); }

    void script(std::vector<Step> steps) {
        steps_.clear();
        for (Step& s : steps) {
            for (int i = 0; i < s.repeat; ++i) {
                Step one = s;
                one.id = s.id + static_cast<std::uint64_t>(i);
                one.repeat = 1;
                steps_.push_back(one);
            }
        }
        rewind();
    }
    void add(Step s) { steps_.push_back(std::move(s)); }

    // Starts the script over and forgets what was seen.
    void rewind() {
        next_ = 0;
        seen.clear();
    }

    void install(aa_context* ctx) { aa_context_set_http_transport(ctx, &ScriptedTransport::call, this); }

    std::size_t remaining() const { return steps_.size() - next_; }
    std::vector<std::string> methods() const {
        std::vector<std::string> m;
        for (const Request& r : seen) m.push_back(r.method);
        return m;
    }

    std::vector<Request> seen;

    // The aa_http_transport_fn.
    static int call(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
                    std::uint8_t** out_response, std::size_t* out_response_len) {
        auto* self = static_cast<ScriptedTransport*>(user_data);
        EXPECT_NE(url, nullptr);
        EXPECT_EQ(*out_response, nullptr);
        EXPECT_EQ(*out_response_len, 0u);
        Request r{url, std::string(reinterpret_cast<const char*>(body), body_len), "", ""};
        if (self->next_ == self->steps_.size()) {
            ADD_FAILURE() << "unscripted request: " << r.body;
            self->seen.push_back(r);
            return 1;
        }
        const Step& s = self->steps_[self->next_++];
        const std::string head = std::string(R"({"jsonrpc":"2.0","method":")") + s.method + R"(","params":)";
        const std::string tail = R"(,"id":)" + std::to_string(s.id) + "}";
        if (s.params) {
            EXPECT_EQ(r.body, envelope(s.method, *s.params, s.id));
        } else {
            EXPECT_TRUE(r.body.size() >= head.size() + tail.size() && r.body.starts_with(head) &&
                        r.body.ends_with(tail))
                << "expected " << head << "..." << tail << "\n     got " << r.body;
        }
        r.method = s.method;
        if (r.body.size() >= head.size() + tail.size())
            r.params = r.body.substr(head.size(), r.body.size() - head.size() - tail.size());
        self->seen.push_back(r);
        if (s.delay.count() != 0) std::this_thread::sleep_for(s.delay);

        switch (s.answer) {
            case Answer::TransportFailure:
                // A buffer the library must neither read nor release.
                *out_response = notOurs();
                *out_response_len = 3;
                return 7;
            case Answer::NullBody:
                *out_response = nullptr;
                *out_response_len = s.reply.size();
                return 0;
            case Answer::Body:
                break;
        }
        auto* block = static_cast<std::uint8_t*>(std::malloc(s.reply.size() + 1));
        if (!s.reply.empty()) std::memcpy(block, s.reply.data(), s.reply.size());
        *out_response = block;
        *out_response_len = s.reply.size();
        return 0;
    }

private:
    static std::uint8_t* notOurs() {
        static std::uint8_t area[4] = {'b', 'a', 'd', 0};
        return area;
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
};


}  // namespace test
