/*
 * Checks three things: the last-error text, the context with its hooks, and the hosted RPC URL.
 * The error tests write through the internal setter and read through the C getter, because the
 * text belongs to a thread and outlives successful calls. The context tests look straight at the
 * record's fields to see what creation and the hook setters stored. The URL tests call the builder
 * with the C heap and cover both accepted and refused project ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "handles/context.hpp"
#include "c_api/last_error.hpp"
#include "core/deployment.hpp"
#include "core/root.hpp"
#include "support/handles.hpp"

using namespace vantor;

TEST(LastError, StartsEmptyAndSurvivesSuccess) {
    // A new thread has no earlier message, whatever other tests left on the main one.
    std::thread([] {
        EXPECT_STREQ(aa_get_last_error(), "");
        // The pieces are joined in order, and a Failure is written as its name.
        capi::setLastError({"first ", Failure::JsonRpcError});
        EXPECT_STREQ(aa_get_last_error(), "first JsonRpcError");
        auto ctx = test::makeContext();  // a success records nothing
        // The missing out-pointer is reported by status alone; the older message stays.
        EXPECT_EQ(aa_context_create("", "", "", 1, nullptr), AA_ERR_NULL_ARGUMENT);
        EXPECT_STREQ(aa_get_last_error(), "first JsonRpcError");
        capi::setLastError({"receipt polling timed out after ", std::uint64_t{60000}, "ms"});
        EXPECT_STREQ(aa_get_last_error(), "receipt polling timed out after 60000ms");
    }).join();
}

TEST(LastError, MessagesOf1024BytesOrMoreAreDropped) {
    // 1023 characters and the terminator make 1024 bytes, the largest message that is kept.
    const std::string fits(1023, 'x');
    capi::setLastError({std::string_view(fits)});
    EXPECT_EQ(std::string(aa_get_last_error()), fits);
    // One character more and the text is dropped whole, not cut. The previous message goes with
    // it.
    capi::setLastError({std::string_view(fits), "y"});
    EXPECT_STREQ(aa_get_last_error(), "");
    // A number counts by its digits: 1019 + 4 is 1023 and fits, while 1020 + 4 below is 1024 and
    // does not.
    capi::setLastError({std::string_view(fits.data(), 1019), std::uint64_t{1234}});
    EXPECT_EQ(std::string(aa_get_last_error()).size(), 1023u);
    capi::setLastError({std::string_view(fits.data(), 1020), std::uint64_t{1234}});
    EXPECT_STREQ(aa_get_last_error(), "");
}

TEST(LastError, IsPerThread) {
    std::string seen_a, seen_b;
    std::thread a([&] {
        capi::setLastError({"thread a"});
        // Copied inside the thread, since the returned text belongs to it. Each thread writes its
        // own string, and both are read after the joins.
        seen_a = aa_get_last_error();
    });
    std::thread b([&] {
        capi::setLastError({"thread b"});
        seen_b = aa_get_last_error();
    });
    a.join();
    b.join();
    EXPECT_EQ(seen_a, "thread a");
    EXPECT_EQ(seen_b, "thread b");
}

TEST(Context, CopiesTextsAndStartsWithoutHooks) {
    std::string project = "abc", url = "http://127.0.0.1:9";
    aa_context* ctx = nullptr;
    ASSERT_EQ(aa_context_create(project.c_str(), "r", url.c_str(), 137, &ctx), AA_OK);
    // Overwriting the sources shows that the context holds its own copies.
    project.assign("zzz");
    url.assign("zzz");
    EXPECT_EQ(ctx->project_id, "abc");
    EXPECT_EQ(ctx->reserved, "r");
    EXPECT_EQ(ctx->rpc_url, "http://127.0.0.1:9");
    EXPECT_EQ(ctx->chain_id, 137u);
    EXPECT_EQ(ctx->gas_middleware, nullptr);
    EXPECT_EQ(ctx->paymaster_middleware, nullptr);
    EXPECT_EQ(ctx->http_transport, nullptr);
    // This context came from the C call and not from the test helper, so it is destroyed by hand.
    EXPECT_EQ(aa_context_destroy(ctx), AA_OK);
}

TEST(Context, NullTextsReadAsEmpty) {
    aa_context* ctx = nullptr;
    // Null is accepted for the three texts, unlike the null out-pointer refused above.
    ASSERT_EQ(aa_context_create(nullptr, nullptr, nullptr, 1, &ctx), AA_OK);
    EXPECT_TRUE(ctx->project_id.empty() && ctx->reserved.empty() && ctx->rpc_url.empty());
    EXPECT_EQ(aa_context_destroy(ctx), AA_OK);
}

namespace {
// These three stubs serve as addresses to compare; no test here makes the context call them.
aa_status gasHook(aa_context*, aa_gas_price*) { return AA_OK; }
aa_status pmHook(aa_context*, const uint8_t*, size_t, const char*, uint64_t, int32_t, aa_paymaster_result*) {
    return AA_OK;
}
int transportHook(void*, const char*, const uint8_t*, size_t, uint8_t**, size_t*) { return 0; }
}  // namespace

TEST(Context, HooksInstallReplaceAndRemove) {
    auto ctx = test::makeContext();
    int token = 0;
    EXPECT_EQ(aa_context_set_gas_middleware(ctx.get(), gasHook), AA_OK);
    EXPECT_EQ(aa_context_set_paymaster_middleware(ctx.get(), pmHook), AA_OK);
    EXPECT_EQ(aa_context_set_http_transport(ctx.get(), transportHook, &token), AA_OK);
    EXPECT_EQ(ctx->gas_middleware, gasHook);
    EXPECT_EQ(ctx->paymaster_middleware, pmHook);
    EXPECT_EQ(ctx->http_transport, transportHook);
    // Null is how a hook is removed, and it is reported as success.
    EXPECT_EQ(aa_context_set_gas_middleware(ctx.get(), nullptr), AA_OK);
    EXPECT_EQ(aa_context_set_http_transport(ctx.get(), nullptr, &token), AA_OK);
    EXPECT_EQ(ctx->gas_middleware, nullptr);
    EXPECT_EQ(ctx->http_transport, nullptr);
    EXPECT_EQ(ctx->http_transport_user_data, &token) << "user data is kept without a transport";

    // A null context is refused by each call before the hook is looked at.
    EXPECT_EQ(aa_context_destroy(nullptr), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_context_set_gas_middleware(nullptr, gasHook), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_context_set_paymaster_middleware(nullptr, pmHook), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_context_set_http_transport(nullptr, transportHook, nullptr), AA_ERR_NULL_CONTEXT);
}

TEST(HostedUrl, Forms) {
    // Taken from the deployment settings, so the table checks just the part the builder appends.
    const std::string base(core::deployment().hostedBaseUrl);
    // The id is inserted as it stands, even when empty, and the chain id is written in decimal up
    // to 2^64 - 1. Three dots pass, whereas one or two are refused in the next test.
    struct Case {
        const char* project;
        std::uint64_t chain;
        std::string suffix;
    } cases[] = {
        {"abc", 137, "/api/v3/abc/chain/137"},
        {"", 1, "/api/v3//chain/1"},
        {"p", 0, "/api/v3/p/chain/0"},
        {"p", 18446744073709551615ull, "/api/v3/p/chain/18446744073709551615"},
        {"Ab-9_x.y", 5, "/api/v3/Ab-9_x.y/chain/5"},
        {"...", 5, "/api/v3/.../chain/5"},
    };
    for (const auto& c : cases) {
        auto url = core::buildRpcUrl(cHeap(), c.project, c.chain);
        ASSERT_TRUE(url);
        EXPECT_EQ(std::string(*url), base + c.suffix);
        // The text came from this allocator and must go back to the same one.
        cHeap().freeText(*url);
    }
}

// A project id that could leave its path segment (another path, a query, a
// fragment, an escape, a dot segment) never forms a URL.
TEST(HostedUrl, ProjectIdsThatWouldSteerTheRequestAreRefused) {
    // Held as std::string so that the id with a zero byte inside keeps its full length of 3; a
    // plain literal would end at "a".
    for (const std::string& id : std::vector<std::string>{"x/../../../admin?y=1#", "p/chain/5#", "a/b", "a\\b", "a?b", "a#", "%2e%2e", "a b",
                                 "a\tb", "a\nb", std::string("a\0b", 3), "\x7f", ".", ".."}) {
        SCOPED_TRACE(id);
        auto url = core::buildRpcUrl(cHeap(), id, 1);
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error(), Failure::InvalidCharacter);
    }
}
