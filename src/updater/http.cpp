/*
 * Performs blocking HTTPS GET transfers with libcurl, into a string or into a file descriptor.
 * Both entry points get a configured handle from open_easy, attach a sink and its write callback,
 * run the transfer and let transfer_outcome turn the result into one error text. The callbacks run
 * inside curl_easy_perform and share the sink with their caller: to stop a transfer they store a
 * failure text and return 0. The sink and the error buffer live on the caller's stack and must
 * last as long as the transfer.
 */
#include "updater/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "core/text.h"

namespace qh::updater {

namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool is_https(std::string_view url) { return text::starts_with_nocase(url, "https://"); }

Result<Easy> open_easy(const std::string& url, const TransportPolicy& policy, char* errbuf) {
    if (!is_https(url)) return Err(fmt::format("更新地址必须使用 HTTPS: {}", url));
    // Global initialisation must happen before the first handle and is not thread-safe in every
    // libcurl, so concurrent first calls wait here for one of them to finish it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy(curl_easy_init());
    if (!easy) return Err("无法初始化网络连接");
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // libcurl keeps this pointer instead of copying the buffer, so callers declare the buffer
    // before the handle and it is destroyed after it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, policy.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, policy.connect_timeout_s);
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // stall_timeout_s seconds, 30 by default. A slow download that keeps moving is not cut off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, policy.stall_timeout_s);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above fails the transfer, so the body of an error page does not reach the
    // sinks.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quillmar-helper-updater");
    return easy;
}

long response_code(CURL* h) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string oversize_text(std::uint64_t limit) { return fmt::format("更新服务器的应答过大 (超过 {} 字节)", limit); }

// The failure of a finished transfer, or nothing when it succeeded with status 200.
Result<void> transfer_outcome(CURL* h, CURLcode rc, const char* errbuf, const std::string& own_failure) {
    // Comes first because a callback that returns 0 makes libcurl report only a general write
    // error, which would hide the real cause.
    if (!own_failure.empty()) return Err(own_failure);
    // FAILONERROR lets other statuses below 400 through, so a 204 arrives here with CURLE_OK and
    // is still a failure.
    if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && response_code(h) != 200)) {
        return Err(fmt::format("更新服务器返回 HTTP {}", response_code(h)));
    }
    if (rc == CURLE_OK) return Ok();
    const std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) return Err(fmt::format("连接更新服务器超时: {}", reason));
    return Err(fmt::format("无法连接更新服务器: {}", reason));
}

struct TextSink {
    std::string body;
    std::size_t limit = 0;
    std::string failure;
};

size_t write_text(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TextSink*>(user);
    const size_t n = size * count;
    // The piece is refused whole: with a limit of 1048576 and 1048000 bytes held, 600 more would
    // make 1048600, so nothing is appended. A body of exactly the limit passes.
    if (sink->body.size() + n > sink->limit) {
        sink->failure = oversize_text(sink->limit);
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct FileSink {
    CURL* handle = nullptr;
    int fd = -1;
    const DownloadEvents* events = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    bool started = false;
    std::string failure;

    // Reports the announced length, which is known only once the headers have arrived; libcurl
    // gives -1 when there is none, and the event then carries no total.
    void start() {
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (events->started) {
            events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                        : std::nullopt);
        }
    }
};

size_t write_file(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t n = size * count;
    // The first piece proves that the headers are in, and started must come before any progress
    // event.
    if (!sink->started) sink->start();
    if (sink->written + n > sink->limit) {
        sink->failure = oversize_text(sink->limit);
        return 0;
    }
    if (int e = platform::write_all(sink->fd, std::string_view(data, n))) {
        sink->failure = fmt::format("写入更新包失败: {}", platform::os_error_text(e));
        return 0;
    }
    sink->written += n;
    if (sink->events->progress) sink->events->progress(n);
    return n;
}

}  // namespace

TransportPolicy transport_policy(bool development_build, const char* ca_file_env) {
    TransportPolicy policy;
    // The null test comes before the dereference; an unset or empty variable leaves ca_file empty,
    // and open_easy then leaves CURLOPT_CAINFO alone.
    if (development_build && ca_file_env && *ca_file_env) policy.ca_file = ca_file_env;
    return policy;
}

Result<std::string> fetch_text(const std::string& url, const TransportPolicy& policy, std::size_t limit) {
    char errbuf[CURL_ERROR_SIZE] = {0};
    QH_TRY(easy, open_easy(url, policy, errbuf));
    TextSink sink{{}, limit, {}};
    // Refuses an announced length above the limit before the body is read; write_text covers a
    // body whose length was not announced.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    // Caps the whole transfer at 60 seconds. download_to_fd sets no such cap, since a large
    // package may rightly take longer.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, write_text);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(easy.get());
    if (rc == CURLE_FILESIZE_EXCEEDED) return Err(oversize_text(limit));
    QH_CHECK(transfer_outcome(easy.get(), rc, errbuf, sink.failure));
    return std::move(sink.body);
}

Result<void> download_to_fd(const std::string& url, const TransportPolicy& policy, int fd, const DownloadEvents& events,
                            std::uint64_t limit) {
    char errbuf[CURL_ERROR_SIZE] = {0};
    QH_TRY(easy, open_easy(url, policy, errbuf));
    FileSink sink;
    sink.handle = easy.get();
    sink.fd = fd;
    sink.events = &events;
    sink.limit = limit;
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(easy.get());
    if (rc == CURLE_FILESIZE_EXCEEDED) return Err(oversize_text(limit));
    // On failure finished is not called, although started and progress may have been, and the
    // bytes already written stay in fd.
    QH_CHECK(transfer_outcome(easy.get(), rc, errbuf, sink.failure));
    // An empty body may never reach write_file, so started is sent here to keep it ahead of
    // finished.
    if (!sink.started) sink.start();
    if (events.finished) events.finished();
    return Ok();
}

}  // namespace qh::updater
