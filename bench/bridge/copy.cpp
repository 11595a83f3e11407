// The page bridge's checked copy of a call's arguments beside JSON.stringify of the same value,
// in the engine the window runs (JavaScriptCore), for the shapes that once froze the window.
// Prints, per shape, the median of both times and their ratio, and whether the call was sent.

#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/bridge_script.h"
#include "desktop/invoke_key.h"

namespace {

// What the bridge takes from the page at start, with a channel that keeps the last message (its reply
// never comes).
constexpr const char* kPage = R"(
var window = globalThis;
window.webkit = {messageHandlers: {qh: {postMessage: function (m) { window.posted = m; return new Promise(function () {}); }}}};
var crypto = {getRandomValues: function (a) { for (var i = 0; i < a.length; i++) a[i] = (Math.random() * 4294967296) >>> 0; return a; }};
var document = {addEventListener: function () {}};
var console = {error: function () {}};
)";

struct Shape {
    const char* name;
    const char* build;  // an expression for the value
};

constexpr Shape kShapes[] = {
    {"object of 100,000 members",
     "(() => { const o = {}; for (let i = 0; i < 100000; i++) o['k' + i] = i; return o; })()"},
    {"100,000 strings", "Array.from({length: 100000}, (_, i) => 'text ' + i)"},
    {"array of 1,000,000 zeros", "new Array(1000000).fill(0)"},
    {"sparse array of length 2^24", "(() => { const a = []; a[2 ** 24 - 1] = 0; return a; })()"},
    {"sparse array of length 10^6", "(() => { const a = []; a[999999] = 0; return a; })()"},
    {"a 10 MB name", "({['n'.repeat(10 * 1024 * 1024)]: 1})"},
};

constexpr int kRuns = 3;

void evaluate(JSCContext* ctx, const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(ctx)) {
        std::fprintf(stderr, "%s\n", jsc_exception_report(e));
        std::exit(1);
    }
    g_object_unref(v);
}

double median_ms(JSCContext* ctx, const std::string& code) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        evaluate(ctx, code);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    using qh::desktop::InvokeKey;
    JSCContext* ctx = jsc_context_new();
    evaluate(ctx, kPage);
    evaluate(ctx, qh::desktop::bridge_script(InvokeKey::generate(), InvokeKey::generate(), false));
    std::printf("%-30s %12s %16s %8s  %s\n", "argument", "copy (ms)", "stringify (ms)", "ratio", "outcome");
    for (const Shape& shape : kShapes) {
        evaluate(ctx, std::string("window.value = ") + shape.build + "; window.posted = null; window.refusal = null;");
        // The copy runs inside the call, before its promise is made; the channel is not timed.
        const double copy = median_ms(ctx,
                                      "window.__QH_IPC__.invoke('save_config', {config: window.value}).then(null, e => "
                                      "{ window.refusal = e; });");
        const double reference = median_ms(ctx, "JSON.stringify({config: window.value});");
        evaluate(ctx, "0");  // runs the settled promises' handlers
        JSCValue* refused = jsc_context_evaluate(ctx, "window.refusal === null ? '' : String(window.refusal)", -1);
        char* text = jsc_value_to_string(refused);
        const std::string outcome = text && *text ? std::string("refused: ") + text : "sent";
        g_free(text);
        g_object_unref(refused);
        std::printf("%-30s %12.1f %16.1f %8.3f  %s\n", shape.name, copy, reference, copy / reference,
                    outcome.substr(0, 120).c_str());
        evaluate(ctx, "window.value = null; window.posted = null;");
    }
    g_object_unref(ctx);
    return 0;
}
