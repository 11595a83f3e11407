/*
 * Gathers the build's fixed settings and embedded data into one AppContext, on a thread with a
 * stack of known size. build_context_or_exit calls run_context_thread, which starts the thread,
 * waits for it and turns a failed start or a throwing body into an error text. The job record on
 * the caller's stack carries the result across, and the join before it is read makes a lock
 * unnecessary.
 */
#include "desktop/context.h"

#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "desktop/context_settings.h"

namespace qh::desktop {

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = settings::kProductName;
    ctx.version = settings::kVersion;
    ctx.identifier = settings::kIdentifier;
    ctx.package_name = settings::kPackageName;
    ctx.description = settings::kPackageDescription;
    // The version of the headers compiled against, which may differ from the library loaded at run
    // time.
    ctx.shell_version = fmt::format("webkitgtk {}.{}.{}", WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION,
                                    WEBKIT_MICRO_VERSION);
    ctx.updater.endpoints = {settings::kUpdateEndpoint};
    ctx.updater.public_key = settings::kUpdatePublicKey;
    ctx.assets = embedded_assets();
    ctx.script_hash = page_script_hash();
    ctx.window_icon_rgba = default_window_icon_rgba();
    return ctx;
}

namespace {

struct ThreadJob {
    const std::function<AppContext()>* body;
    std::optional<AppContext> result;
    std::string failure;
};

void* context_thread_main(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    // An exception leaving a thread's start function would end the process, so it becomes text
    // here.
    try {
        job->result = (*job->body)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

Result<AppContext> run_context_thread(const std::function<AppContext()>& body) {
    ThreadJob job{&body, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread{};
    // Both calls return their error number rather than setting errno, so rc alone carries the
    // reason.
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Err(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_setname_np(thread, "build-context");
    pthread_join(thread, nullptr);
    if (!job.result) {
        return Err(fmt::format("failed to create the generated application context: {}", job.failure));
    }
    return std::move(*job.result);
}

AppContext build_context_or_exit(const std::function<AppContext()>& body) {
    auto ctx = run_context_thread(body);
    if (!ctx) {
        std::fprintf(stderr, "%s\n", ctx.error().c_str());
        // _Exit need not flush streams and runs no exit handlers or static destructors, hence the
        // flush by hand.
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(ctx).value();
}

}  // namespace qh::desktop
