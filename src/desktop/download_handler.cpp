#include "desktop/download_handler.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/logger.h"
#include "desktop/downloads.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link counts as taken
}

std::string user_download_directory() {
    const char* env = std::getenv("XDG_DOWNLOAD_DIR");
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return download_directory(env ? env : "", special ? special : "", g_get_home_dir());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const std::string dir = user_download_directory();
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
        qh::log::warn(kTarget, "[窗口] 无法创建下载目录 {}", dir);
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto path = choose_download_path(dir, safe_file_name(suggested ? suggested : ""), path_exists);
    gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        qh::log::warn(kTarget, "[窗口] 无法确定下载文件名: {}", suggested ? suggested : "");
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    qh::log::info(kTarget, "[窗口] 下载保存到: {}", *path);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    qh::log::warn(kTarget, "[窗口] 下载失败: {}", error ? error->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* own_view = static_cast<WebKitWebView*>(data);
    const char* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string uri = raw ? raw : "";
    if (webkit_download_get_web_view(download) != own_view || !is_own_download(uri)) {
        qh::log::warn(kTarget, "[窗口] 已拒绝下载: {}", uri);
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, WebKitWebView* view) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), view);
}

}  // namespace qh::desktop
