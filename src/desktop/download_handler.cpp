/*
 * Follows the view's own downloads from their start to one report. on_download_started turns away
 * those of another view or origin; an accepted one gets a DownloadWatch, which the later signal
 * handlers find again on the download object. on_decide_destination picks the folder and a free
 * name, then on_download_failed and on_download_finished close the watch with an error or the
 * path. The first outcome wins, so a later signal cannot produce a second report.
 */
#include "desktop/download_handler.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/logger.h"
#include "desktop/downloads.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link counts as taken
}

// A null from either source becomes an empty text, which download_directory passes over.
std::string user_download_directory() {
    const char* env = std::getenv("XDG_DOWNLOAD_DIR");
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return download_directory(env ? env : "", special ? special : "", g_get_home_dir());
}

// What one download reports when it ends; owned by the download object.
struct DownloadWatch {
    // Borrowed from the Downloads record the context owns.
    DownloadReport* report;
    std::string name;
    std::string path;
    bool ended = false;

    // Later calls are ignored: when the folder cannot be made, fail reports first and the finished
    // signal after the cancel changes nothing.
    void end(Json outcome) {
        if (ended) return;
        ended = true;
        outcome["name"] = name;
        (*report)(outcome);
    }
    void fail(const std::string& text) { end(Json{{"error", text}}); }
};

DownloadWatch* watch_of(WebKitDownload* download) {
    return static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), "qh-watch"));
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    DownloadWatch* watch = watch_of(download);
    watch->name = suggested ? suggested : "";
    const std::string dir = user_download_directory();
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
        qh::log::warn(kTarget, "[窗口] 无法创建下载目录 {}", dir);
        watch->fail(fmt::format("无法创建下载目录 {}", dir));
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto path = choose_download_path(dir, safe_file_name(watch->name), path_exists);
    gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        qh::log::warn(kTarget, "[窗口] 无法确定下载文件名: {}", watch->name);
        watch->fail(fmt::format("无法确定下载文件名: {}", watch->name));
        webkit_download_cancel(download);
        return TRUE;
    }
    // A file that appears under the name after the check fails the download instead of being
    // replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    watch->path = *path;
    qh::log::info(kTarget, "[窗口] 下载保存到: {}", *path);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    const std::string reason = error ? error->message : "";
    qh::log::warn(kTarget, "[窗口] 下载失败: {}", reason);
    watch_of(download)->fail(fmt::format("下载失败: {}", reason));
}

// Emitted after "failed" too; a download that failed has reported already.
void on_download_finished(WebKitDownload* download, gpointer) {
    DownloadWatch* watch = watch_of(download);
    // No destination was set, so nothing was saved; after a reported failure this has no effect.
    if (watch->path.empty()) {
        watch->fail("下载未完成");
    } else {
        watch->end(Json{{"path", watch->path}});
    }
}

struct Downloads {
    WebKitWebView* view;
    DownloadReport report;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* downloads = static_cast<Downloads*>(data);
    const char* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string uri = raw ? raw : "";
    // Refused before a watch or a handler is attached, so such a download ends without a report.
    if (webkit_download_get_web_view(download) != downloads->view || !is_own_download(uri)) {
        qh::log::warn(kTarget, "[窗口] 已拒绝下载: {}", uri);
        webkit_download_cancel(download);
        return;
    }
    // The watch is freed with the download, so the handlers below need no data of their own.
    g_object_set_data_full(G_OBJECT(download), "qh-watch", new DownloadWatch{&downloads->report, {}, {}},
                           [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadReport report) {
    // Tied to the context's lifetime, since the signal can fire for as long as the context exists.
    auto* downloads = new Downloads{view, std::move(report)};
    g_object_set_data_full(G_OBJECT(context), "qh-downloads", downloads,
                           [](gpointer p) { delete static_cast<Downloads*>(p); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), downloads);
}

}  // namespace qh::desktop
