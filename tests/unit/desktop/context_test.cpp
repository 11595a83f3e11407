/*
 * Checks the values that build_app_context() fills in, then the two ways of running a builder.
 * run_context_thread hands back a result that holds a context or an error, while
 * build_context_or_exit ends the process when the builder throws.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>

#include <stdexcept>
#include <string>

#include "desktop/context.h"

namespace qh::desktop {
namespace {

TEST(Context, IdentityWindowAndUpdateSettings) {
    const AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.product_name, "Quillmar Helper");
    EXPECT_EQ(ctx.version, "2.6.1");
    EXPECT_EQ(ctx.identifier, "com.quillmar.helper");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "小珀虫助手");
    EXPECT_EQ(ctx.window.width, 1200);
    EXPECT_EQ(ctx.window.height, 800);
    EXPECT_EQ(ctx.window.min_width, 900);
    EXPECT_EQ(ctx.window.min_height, 600);
    EXPECT_TRUE(ctx.window.centered);
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    const std::string& endpoint = ctx.updater.endpoints[0];
    // An HTTPS address whose path is "/latest.json" on the download host.
    ASSERT_EQ(endpoint.rfind("https://", 0), 0u);
    const auto path = endpoint.find('/', 8);
    ASSERT_NE(path, std::string::npos) << endpoint;
    EXPECT_EQ(endpoint.substr(path), "/latest.json");
    EXPECT_GT(path, 8u) << endpoint;

    // The key: Base64 (152 characters) of a comment line and a key line.
    ASSERT_EQ(ctx.updater.public_key.size(), 152u);
    // Base64 packs three bytes into four characters, so 152 characters give at most 114 bytes and
    // the buffer cannot overflow. The resize to len drops the unused zero bytes.
    std::string text(152, '\0');
    std::size_t len = 0;
    ASSERT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), ctx.updater.public_key.c_str(),
                          ctx.updater.public_key.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    text.resize(len);
    EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(ContextThread, RunsTheBodyOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // The body writes to locals of this test, so the checks below rely on the call returning only
    // after the body has finished.
    auto ctx = run_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return build_app_context();
    });
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextThreadStack);
    EXPECT_EQ(ctx->version, "2.6.1");
}

TEST(ContextThreadDeathTest, AFailureInsideTheThreadExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is matched against the child's stderr and must end with the exception's own
    // text.
    EXPECT_EXIT(build_context_or_exit([]() -> AppContext { throw std::runtime_error("boom"); }),
                ::testing::ExitedWithCode(101), "failed to create the generated application context: boom");
}

}  // namespace
}  // namespace qh::desktop
