// The same-work floor of the pages at rest: a bare GTK window with one WebKitWebView, in the program's
// compositing mode, making the pages' round trips and nothing else. Each round trip is a script message
// answered through its reply: the gateway status every --status-ms, and with --tail the last 50 lines of a
// log that gains a line a second every --logs-ms, drawn as 50 rows by position in a scroll box at the
// program's log area (--area x,y,width,height), following its bottom. With --program-delivery the answers go
// back the way the program sends its events instead: a plain message, answered by a script that hands the page
// the answer as JSON text. With --built-pages the view shows the program's own built pages instead (see BuiltPages);
// --open LABEL then clicks the entry of that label once the layout is drawn, and --running answers the status with
// the floor's running gateway in place of the recorded one.
// Prints "floor ready" on standard error once the page has loaded.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/json.h"
#include "desktop/assets.h"
#include "desktop/bridge_script.h"
#include "desktop/collector.h"
#include "desktop/compositing.h"
#include "desktop/navigation.h"
#include "desktop/page_scheme.h"

namespace {

constexpr int kTailLines = 50;

struct Options {
    bool tail = false;
    bool program_delivery = false;
    bool program_bridge = false;
    int status_ms = 3000;
    int logs_ms = 2000;
    int x = 0, y = 0, width = 0, height = 0;
    std::string answers;  // --built-pages: the program's answers by command, as JSON
    std::string open;     // --open: the label of the page entry the built pages open
    bool running = false;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--tail") {
            o.tail = true;
        } else if (arg == "--program-delivery") {
            o.program_delivery = true;
        } else if (arg == "--status-ms") {
            o.status_ms = std::atoi(next), ++i;
        } else if (arg == "--logs-ms") {
            o.logs_ms = std::atoi(next), ++i;
        } else if (arg == "--program-bridge") {
            o.program_bridge = true;
        } else if (arg == "--open") {
            o.open = next, ++i;
        } else if (arg == "--running") {
            o.running = true;
        } else if (arg == "--built-pages") {
            o.answers = next, ++i;
        } else if (arg == "--area") {
            std::sscanf(next, "%d,%d,%d,%d", &o.x, &o.y, &o.width, &o.height), ++i;
        }
    }
    return o;
}

// The tail of a log that gains a line a second from the start, as the tool double's gateway writes it.
std::string tail_json(gint64 started_us) {
    const gint64 written = (g_get_monotonic_time() - started_us) / G_USEC_PER_SEC;
    std::string out = "[";
    for (gint64 n = written > kTailLines ? written - kTailLines + 1 : 1; n <= written; ++n) {
        if (out.size() > 1) out += ",";
        out += "\"[gateway] heartbeat " + std::to_string(n) + "\"";
    }
    return out + "]";
}

constexpr const char* kStatusJson =
    R"({"running":true,"pid":4242,"port":18789,"uptime_seconds":120,"memory_mb":48.5,"cpu_percent":null})";

struct BuiltPages;

// When the floor started (its log gains a line a second from then), its view, and the built pages' answers.
struct Floor {
    gint64 started_us = 0;
    WebKitWebView* view = nullptr;
    BuiltPages* pages = nullptr;
};

// Runs a drain's script in the page, as the program delivers its events.
void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Answers a script message through its reply with `value`, made in the message's context; the handler then
// returns TRUE, as the reply is sent.
gboolean reply_with(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    const auto started = static_cast<Floor*>(data)->started_us;
    char* name = jsc_value_to_string(message);
    const std::string answer = std::strcmp(name, "get_logs") == 0 ? tail_json(started) : kStatusJson;
    g_free(name);
    return reply_with(reply, jsc_value_new_from_json(jsc_value_get_context(message), answer.c_str()));
}

// The program's way back instead of the reply: a plain script message, answered by calling one page
// function with the answer as JSON text.
void on_post(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    const auto started = floor->started_us;
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    JSCValue* idv = jsc_value_object_get_property(message, "id");
    JSCValue* namev = jsc_value_object_get_property(message, "cmd");
    char* name = jsc_value_to_string(namev);
    const std::string answer = std::strcmp(name, "get_logs") == 0 ? tail_json(started) : kStatusJson;
    const std::string items = "[{\"id\":" + std::to_string(jsc_value_to_int32(idv)) + ",\"value\":" + answer + "}]";
    g_free(name);
    g_object_unref(idv);
    g_object_unref(namev);
    run_script(floor->view, "window.__answer(" + qh::Json(items).dump() + ");");
}

// The program's own pages from its embedded table, in the program's origin, answered from its recorded answers
// (--built-pages FILE: {"command": {"ok": true, "value": ...} or {"ok": false, "error": "..."}}), the log tail
// from the floor's own log. Through each call's reply by default; with --program-bridge the program's own bridge
// script posts each call, and its answer goes back through the call's reply as a list of items, as the program
// sends it.
struct BuiltPages {
    Floor* floor = nullptr;
    qh::Json answers;
    bool running = false;
};

struct Answer {
    bool ok = true;
    qh::Json value;
};

Answer answer_for(const BuiltPages& pages, const std::string& cmd) {
    if (cmd == "get_logs") return {true, qh::Json::parse(tail_json(pages.floor->started_us))};
    if (cmd == "get_service_status" && pages.running) return {true, qh::Json::parse(kStatusJson)};
    const auto it = pages.answers.find(cmd);
    if (it == pages.answers.end() || !it->is_object()) return {true, nullptr};
    const bool ok = it->value("ok", false);
    return {ok, it->value(ok ? "value" : "error", qh::Json())};
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    char* name = jsc_value_to_string(message);
    const Answer answer = answer_for(*static_cast<BuiltPages*>(data), name);
    g_free(name);
    if (!answer.ok) {
        const std::string text = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        return TRUE;
    }
    // As text: an object sent through the reply reaches the page with its keys in no fixed order.
    return reply_with(reply, jsc_value_new_string(jsc_value_get_context(message), answer.value.dump().c_str()));
}

// The pages' bridge object for replies: each call one script message; no event is ever sent.
constexpr const char* kReplyBridge = R"(
window.__QH_IPC__ = Object.freeze({
  invoke: (cmd) => window.webkit.messageHandlers.qh.postMessage(String(cmd)).then(JSON.parse),
  listen: () => Promise.resolve(() => {}),
  deliver: () => {},
  settings: Object.freeze({ npmRegistryMirror: 'http://127.0.0.1:9/' }),
});
)";

gboolean on_program_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    const qh::Json call = qh::Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!call.is_object()) return TRUE;
    const Answer answer = answer_for(*floor->pages, call.value("cmd", std::string()));
    qh::Json item = qh::Json::object();
    item["k"] = "a";
    item["id"] = call.value("id", std::uint64_t{0});
    item["ok"] = answer.ok;
    item["value"] = answer.value;
    return reply_with(reply,
                      jsc_value_new_string(jsc_value_get_context(message), qh::Json::array({item}).dump().c_str()));
}

// Connects the built pages' calls and puts their bridge script in; false when the answers cannot be read.
bool connect_built_pages(WebKitUserContentManager* content, Floor& floor, const Options& o) {
    gchar* text = nullptr;
    if (!g_file_get_contents(o.answers.c_str(), &text, nullptr, nullptr)) return false;
    floor.pages->answers = qh::Json::parse(text, nullptr, false);
    g_free(text);
    if (!floor.pages->answers.is_object()) return false;
    std::string script = qh::desktop::compositing_script();
    if (o.program_bridge) {
        const auto key = qh::desktop::InvokeKey::generate();
        const auto delivery = qh::desktop::InvokeKey::generate();
        g_signal_connect(content, "script-message-with-reply-received::qh", G_CALLBACK(on_program_call), &floor);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "qh", nullptr);
        script += qh::desktop::bridge_script(key, delivery, false);
    } else {
        g_signal_connect(content, "script-message-with-reply-received::qh", G_CALLBACK(on_page_call), floor.pages);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "qh", nullptr);
        script += kReplyBridge;
    }
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    return true;
}

// Clicks the built pages' entry labelled `label` once the layout has drawn it.
std::string open_entry_script(const std::string& label) {
    return "(() => { const label = " + qh::Json(label).dump() + R"(;
  const timer = setInterval(() => {
    const entry = Array.from(document.querySelectorAll('button, a')).find(e => e.innerText.trim() === label);
    if (entry) { clearInterval(timer); entry.click(); }
  }, 100);
})();)";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const auto* o = static_cast<const Options*>(data);
    if (!o->open.empty()) run_script(view, open_entry_script(o->open));
    std::fprintf(stderr, "floor ready\n");
}

std::string page(const Options& o) {
    std::string html = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f9fafb; }
#area { position: absolute; box-sizing: border-box; overflow-y: auto; background: #fff; padding: 12px;
        font: 12px/19.5px "SF Mono", "JetBrains Mono", "Fira Code", Menlo, monospace; }
.row { width: fit-content; max-width: 100%; white-space: pre-wrap; word-break: break-all; padding: 2px 0;
       color: #4b5563; }
</style></head><body><div id="area"></div><script>
const tail = @TAIL@;
const waiting = {};
let next = 1;
window.__answer = (text) => { for (const a of JSON.parse(text)) { const w = waiting[a.id]; delete waiting[a.id]; w(a.value); } };
const call = @PROGRAM@ ? (name) => new Promise((resolve) => { const id = next++; waiting[id] = resolve;
  window.webkit.messageHandlers.qh.postMessage({ id, cmd: name }); })
  : (name) => window.webkit.messageHandlers.qh.postMessage(name);
const area = document.getElementById('area');
const rows = [];
let status = null;
function draw(lines) {
  const near = area.scrollHeight - area.scrollTop <= area.clientHeight + 50;
  while (rows.length < lines.length) {
    const row = document.createElement('div');
    row.className = 'row';
    rows.push(area.appendChild(row));
  }
  while (rows.length > lines.length) rows.pop().remove();
  lines.forEach((line, i) => { if (rows[i].textContent !== line) rows[i].textContent = line; });
  if (near) area.scrollTop = area.scrollHeight;
}
function poll(name, take) {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    call(name).then(take, () => {}).finally(() => { pending = false; });
  };
}
const status_poll = poll('get_service_status', (s) => { status = s; });
status_poll();
setInterval(status_poll, @STATUS_MS@);
if (tail) {
  Object.assign(area.style, { left: '@X@px', top: '@Y@px', width: '@W@px', height: '@H@px' });
  const logs_poll = poll('get_logs', draw);
  logs_poll();
  setInterval(logs_poll, @LOGS_MS@);
} else {
  area.style.display = 'none';
}
</script></body></html>)";
    auto put = [&html](const std::string& from, const std::string& to) {
        for (auto at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
            html.replace(at, from.size(), to);
    };
    put("@TAIL@", o.tail ? "true" : "false");
    put("@PROGRAM@", o.program_delivery ? "true" : "false");
    put("@STATUS_MS@", std::to_string(o.status_ms));
    put("@LOGS_MS@", std::to_string(o.logs_ms));
    put("@X@", std::to_string(o.x));
    put("@Y@", std::to_string(o.y));
    put("@W@", std::to_string(o.width));
    put("@H@", std::to_string(o.height));
    return html;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Options options = parse_options(argc, argv);
    const bool built_pages = !options.answers.empty();
    qh::desktop::choose_compositing();
    // The built pages run with the program's engine settings, so that they show the program's own side alone.
    if (built_pages) qh::desktop::use_one_gc_marker();
    BuiltPages pages;
    pages.running = options.running;
    Floor floor{g_get_monotonic_time(), nullptr, &pages};
    pages.floor = &floor;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (built_pages) {
        if (!connect_built_pages(content, floor, options)) {
            std::fprintf(stderr, "cannot read the answers in %s\n", options.answers.c_str());
            return 2;
        }
    } else if (options.program_delivery) {
        g_signal_connect(content, "script-message-received::qh", G_CALLBACK(on_post), &floor);
        webkit_user_content_manager_register_script_message_handler(content, "qh");
    } else {
        g_signal_connect(content, "script-message-with-reply-received::qh", G_CALLBACK(on_call), &floor);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "qh", nullptr);
    }
    // The built pages in a context of their own with the page scheme, as the program has it.
    WebKitWebContext* context = built_pages ? webkit_web_context_new() : webkit_web_context_get_default();
    const auto assets = qh::desktop::embedded_assets();  // the scheme handler keeps its address
    if (built_pages) qh::desktop::register_page_scheme(context, assets);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    floor.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &options);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (built_pages)
        webkit_web_view_load_uri(floor.view, std::string(qh::desktop::kStartPage).c_str());
    else
        webkit_web_view_load_html(floor.view, page(options).c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
