#include "desktop/application.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/build_settings.h"
#include "core/dispatcher.h"
#include "core/logger.h"
#include "core/worker_pool.h"
#include "desktop/bridge.h"
#include "desktop/bridge_script.h"
#include "desktop/download_handler.h"
#include "desktop/invoke_key.h"
#include "desktop/navigation.h"
#include "desktop/page_facilities.h"
#include "platform/process.h"
#include "updater/install.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

// Everything the window needs while the event loop runs. Created once, kept until the process
// ends (running command tasks may still answer while the process goes down).
struct WindowState {
    AppContext context;
    std::shared_ptr<StateRegistry> state;
    InvokeKey delivery_key = InvokeKey::generate();  // only the back end's drains carry it
    OrderedChannel channel{[this] { schedule_drain(); }, delivery_key.text()};
    ChannelEventSink sink{channel};
    std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
    std::shared_ptr<WorkerPool> pool;
    std::unique_ptr<AppHandle> app;
    std::unique_ptr<Dispatcher> dispatcher;
    InvokeKey key = InvokeKey::generate();
    std::unique_ptr<PageFacilities> facilities;
    std::unique_ptr<Bridge> bridge;
    bool automation = false;
    std::function<void()> page_loaded;  // cleared once run

    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

    void schedule_drain();
};

gboolean drain_channel(gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    const std::string script = ws->channel.take_script();
    if (!script.empty() && ws->view) {
        webkit_web_view_evaluate_javascript(ws->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void WindowState::schedule_drain() { g_idle_add_full(G_PRIORITY_DEFAULT, drain_channel, this, nullptr); }

std::string unescape_path(const char* path) {
    if (!path) return {};
    gchar* decoded = g_uri_unescape_string(path, nullptr);
    if (!decoded) return path;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    auto served = serve_embedded_asset(ws->context.assets, unescape_path(webkit_uri_scheme_request_get_path(request)));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string mime(served->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct GCharsFree {
    void operator()(char* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GCharsFree>;
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using JSCRef = std::unique_ptr<JSCValue, GObjectUnref>;

// The value as JSON text; nothing when the engine cannot write it (nested too deep for it).
std::optional<std::string> to_json_text(JSCValue* value) {
    GChars json(jsc_value_to_json(value, 0));
    if (!json) {
        jsc_context_clear_exception(jsc_value_get_context(value));
        return std::nullopt;
    }
    return std::string(json.get());
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCRef v(jsc_value_object_get_property(object, name));
    if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
    GChars text(jsc_value_to_string(v.get()));
    return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

// The first argument the engine cannot write as JSON, or "args" when it is the whole object.
std::string unwritable_argument(JSCValue* args) {
    if (!args || !jsc_value_is_object(args)) return "args";
    std::string found = "args";
    char** names = jsc_value_object_enumerate_properties(args);
    for (char** n = names; n && *n; ++n) {
        JSCRef v(jsc_value_object_get_property(args, *n));
        if (v && !to_json_text(v.get())) {
            found = *n;
            break;
        }
    }
    g_strfreev(names);
    return found;
}

// A message the engine cannot write as JSON still gets its answer: an argument error for the
// argument it could not write.
void handle_unwritable_message(WindowState& ws, JSCValue* value) {
    BridgeMessage msg;
    JSCRef id(jsc_value_object_get_property(value, "id"));
    const double number = id && jsc_value_is_number(id.get()) ? jsc_value_to_double(id.get()) : 0;
    if (!(number >= 1 && number <= 9007199254740991.0) || number != static_cast<double>(static_cast<std::uint64_t>(number))) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: bridge message has no id");
        return;
    }
    msg.id = static_cast<std::uint64_t>(number);
    msg.key = string_property(value, "key").value_or("");
    auto cmd = string_property(value, "cmd");
    if (!cmd) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: bridge message has no command name");
        return;
    }
    msg.cmd = std::move(*cmd);
    JSCRef args(jsc_value_object_get_property(value, "args"));
    msg.too_deep = unwritable_argument(args.get());
    ws.bridge->handle(std::move(msg));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: bridge message is not a JSON object");
        return;
    }
    if (auto json = to_json_text(value)) {
        ws->bridge->handle_message(*json);
    } else {
        handle_unwritable_message(*ws, value);
    }
}

Result<void> open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        const std::string shown = mask_link_secrets(uri);
        for (auto at = reason.find(uri); !uri.empty() && at != std::string::npos; at = reason.find(uri, at + shown.size())) {
            reason.replace(at, uri.size(), shown);
        }
        qh::log::warn(kTarget, "[Shell] 无法打开链接 {}: {}", shown, reason);
        return Err(fmt::format("无法打开链接: {}", reason));
    }
    qh::log::info(kTarget, "[Shell] 已用系统程序打开: {}", mask_link_secrets(uri));
    return Ok();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto verdict = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? decide_new_window(uri)
                                                                               : decide_navigation(uri, clicked);
    qh::log::debug(kTarget, "[窗口] 导航请求: {} (类型 {})", mask_link_secrets(uri), static_cast<int>(type));
    switch (verdict) {
        case NavigationDecision::allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::open_externally:
            webkit_policy_decision_ignore(decision);
            qh::log::info(kTarget, "[窗口] 在系统浏览器中打开: {}", mask_link_secrets(uri));
            (void)open_with_system(uri);
            break;
        case NavigationDecision::download:
            webkit_policy_decision_download(decision);
            break;
        case NavigationDecision::refuse:
            webkit_policy_decision_ignore(decision);
            qh::log::warn(kTarget, "[窗口] 已拒绝导航: {}", mask_link_secrets(uri));
            break;
    }
    return TRUE;
}

// A script's window.open: web addresses go to the system browser; no second window is made.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (decide_new_window(uri) == NavigationDecision::open_externally) {
        qh::log::info(kTarget, "[窗口] 在系统浏览器中打开: {}", mask_link_secrets(uri));
        (void)open_with_system(uri);
    } else {
        qh::log::warn(kTarget, "[窗口] 已拒绝导航: {}", mask_link_secrets(uri));
    }
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    qh::log::debug(kTarget, "[窗口] 页面已加载: {}", webkit_web_view_get_uri(view));
    auto* ws = static_cast<WindowState*>(data);
    if (auto callback = std::exchange(ws->page_loaded, nullptr)) callback();
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    qh::log::error(kTarget, "[窗口] 网页进程意外退出 (原因 {})", static_cast<int>(reason));
    return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WindowState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, ws->context.package_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(ws->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), ws);
    qh::log::info(kTarget, "[窗口] 自动化会话已开始");
}

// Children present before the window exists are the web-engine processes of the image this
// process replaced by a restart; they end with their connection and are reaped here.
std::vector<pid_t> list_children() {
    std::vector<pid_t> out;
    const std::string self = std::to_string(getpid());
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (!dir) return out;
    while (const char* name = g_dir_read_name(dir)) {
        if (name[0] < '0' || name[0] > '9') continue;
        const auto pid = static_cast<pid_t>(std::atol(name));
        auto fields = qh::platform::process_stat_fields(pid);
        if (fields && fields->size() > 1 && (*fields)[1] == self) out.push_back(pid);
    }
    g_dir_close(dir);
    return out;
}

void reap_when_ended(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        g_child_watch_add(pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
    }
}

// The running program's file inside its program folder.
std::string executable_path() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

void restart_process(const std::string& executable) {
    // The current version through the install's link (after an update the new one, while the
    // folder of this one is gone), same environment, in this process's place.
    const std::string launch = qh::updater::launch_path(executable);
    std::string self = !launch.empty() && ::access(launch.c_str(), X_OK) == 0 ? launch : "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    execv(self.c_str(), argv);
    qh::log::error(kTarget, "[Shell] 重新启动失败: {}", std::strerror(errno));
}

GdkPixbuf* window_icon(const AppContext& ctx) {
    if (ctx.window_icon_rgba.size() != 32u * 32u * 4u) return nullptr;
    GBytes* bytes = g_bytes_new_static(ctx.window_icon_rgba.data(), ctx.window_icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Hardware GL needs a GPU render node this user may open.
bool has_gpu_render_node() {
    DIR* dri = ::opendir("/dev/dri");
    if (!dri) return false;
    bool found = false;
    while (dirent* e = ::readdir(dri)) {
        if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
        int fd = ::openat(::dirfd(dri), e->d_name, O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        found = true;
        break;
    }
    ::closedir(dri);
    return found;
}

// Without hardware GL the engine would composite through software GL, which costs memory and
// start time; it then draws without compositing. Set before the engine starts; a value the
// user set stays.
void choose_compositing() {
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || has_gpu_render_node()) return;
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    qh::log::info(kTarget, "[窗口] 未找到 GPU 渲染节点，不使用合成模式");
}

// Tells the pages whether the engine composites, so that they animate only when it does.
bool compositing_disabled() {
    const char* value = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return value && std::strcmp(value, "0") != 0;
}

std::string compositing_script() {
    return std::string("window.__QH_COMPOSITING__=") + (compositing_disabled() ? "false" : "true") + ";\n";
}

// The engine's context: the page scheme, and automation when a test drives the window.
Result<void> make_web_context(WindowState& ws) {
    ws.web_context = webkit_web_context_new();
    if (!ws.web_context) return Err("无法创建网页上下文");
    webkit_web_context_register_uri_scheme(ws.web_context, std::string(kPageScheme).c_str(), on_page_request, &ws,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ws.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    if (ws.automation) {
        webkit_web_context_set_automation_allowed(ws.web_context, TRUE);
        g_signal_connect(ws.web_context, "automation-started", G_CALLBACK(on_automation_started), &ws);
    }
    return Ok();
}

// The message channel of the bridge and its script, injected into the program's own pages only.
void make_content_manager(WindowState& ws) {
    ws.content = webkit_user_content_manager_new();
    g_signal_connect(ws.content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(on_script_message), &ws);
    webkit_user_content_manager_register_script_message_handler(ws.content, kMessageChannel);
    const std::string script = compositing_script() + bridge_script(ws.key, ws.delivery_key, ws.context.global_page_api);
    const std::string allow = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                           nullptr);
    webkit_user_content_manager_add_script(ws.content, user_script);
    webkit_user_script_unref(user_script);
}

Result<void> make_view(WindowState& ws) {
    ws.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ws.web_context,
                                           "user-content-manager", ws.content, "is-controlled-by-automation",
                                           ws.automation ? TRUE : FALSE, nullptr));
    if (!ws.view) return Err("无法创建网页视图");
    WebKitSettings* settings = webkit_web_view_get_settings(ws.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, ws.context.window.devtools ? TRUE : FALSE);
    // A script's window.open, also after an awaited call (when the click's gesture is gone), reaches
    // the "create" handler, which opens web addresses in the system browser and makes no window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(ws.view, "decide-policy", G_CALLBACK(on_decide_policy), &ws);
    g_signal_connect(ws.view, "create", G_CALLBACK(on_create_web_view), &ws);
    g_signal_connect(ws.view, "load-changed", G_CALLBACK(on_load_changed), &ws);
    g_signal_connect(ws.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &ws);
    watch_downloads(ws.web_context, ws.view, [&ws](const Json& outcome) { ws.channel.push_event(kDownloadEvent, outcome); });
    return Ok();
}

// The GTK window around the view, as the window settings give it.
Result<void> make_window(WindowState& ws) {
    const auto& win = ws.context.window;
    ws.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!ws.window) return Err("无法创建窗口");
    GtkWindow* window = GTK_WINDOW(ws.window);
    gtk_window_set_title(window, win.title.c_str());
    gtk_window_set_default_size(window, win.width, win.height);
    GdkGeometry hints{};
    hints.min_width = win.min_width;
    hints.min_height = win.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, win.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, win.decorations ? TRUE : FALSE);
    if (win.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = window_icon(ws.context)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(ws.window), GTK_WIDGET(ws.view));
    g_signal_connect(ws.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return Ok();
}

Result<void> build_window(WindowState& ws) {
    choose_compositing();
    QH_CHECK(make_web_context(ws));
    make_content_manager(ws);
    QH_CHECK(make_view(ws));
    QH_CHECK(make_window(ws));
    webkit_web_view_load_uri(ws.view, (std::string(kStartPage)).c_str());
    gtk_widget_show_all(ws.window);
    gtk_widget_grab_focus(GTK_WIDGET(ws.view));
    return Ok();
}

}  // namespace

std::string_view plugin_name(Plugin plugin) {
    switch (plugin) {
        case Plugin::updater: return "updater";
        case Plugin::shell: return "shell";
        case Plugin::fs: return "fs";
        case Plugin::process: return "process";
        case Plugin::notification: return "notification";
    }
    return "";
}

ApplicationBuilder::ApplicationBuilder() : state_(std::make_shared<StateRegistry>()), inherited_(list_children()) {}

ApplicationBuilder& ApplicationBuilder::plugin(Plugin plugin) {
    plugins_.push_back(plugin);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(std::function<void(CommandTable&)> register_commands) {
    register_commands_ = std::move(register_commands);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_page_loaded(std::function<void()> callback) {
    page_loaded_ = std::move(callback);
    return *this;
}

Result<void> ApplicationBuilder::run(AppContext context) {
    g_set_prgname(context.package_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Err("无法打开显示 (DISPLAY)");
    reap_when_ended(inherited_);

    auto* ws = new WindowState{};  // lives until the process ends
    ws->context = std::move(context);
    ws->state = state_;
    ws->page_loaded = page_loaded_;
    const char* automation = std::getenv(kAutomationVar);
    ws->automation = automation && std::strcmp(automation, "1") == 0;
    if (register_commands_) register_commands_(*ws->table);
    ws->pool = std::make_shared<WorkerPool>();
    ws->app = std::make_unique<AppHandle>(AppHandle{
        ws->sink,
        [](std::string_view rel) -> std::optional<std::string> {
            const std::string dir = qh::build::kResourceDir;
            if (dir.empty()) return std::nullopt;
            return dir + "/" + std::string(rel);
        },
        *ws->state});
    ws->dispatcher = std::make_unique<Dispatcher>(ws->table, ws->pool, *ws->app);
    const std::string executable = executable_path();
    ws->facilities = std::make_unique<PageFacilities>(
        ws->context, ws->channel,
        WindowActions{open_with_system, [executable] { restart_process(executable); },
                      [](int code) {
                          std::fflush(nullptr);
                          std::_Exit(code);
                      },
                      [pool = ws->pool](std::function<void()> task) { pool->post(std::move(task)); }},
        executable);
    ws->bridge = std::make_unique<Bridge>(ws->key, *ws->dispatcher, *ws->facilities, ws->channel);
    for (auto p : plugins_) qh::log::debug(kTarget, "[窗口] 插件已注册: {}", plugin_name(p));

    QH_CHECK(build_window(*ws));
    gtk_main();
    return Ok();
}

}  // namespace qh::desktop
