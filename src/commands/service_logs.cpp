/*
 * Reads the ends of the gateway's two log files and empties them on request. A tail is gathered in
 * blocks from the end of the file, so the cost follows the lines asked for and not the file's
 * size; the raw lines are then put back in file order, decoded and trimmed. The merged answer is
 * sorted by text, which matches time order only as far as the lines begin with sortable
 * timestamps. A file that is missing or unreadable adds nothing and does not stop the other.
 */
#include "commands/service_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/logger.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::service {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::service";
constexpr std::size_t kBlockSize = 4096;

using platform::error_text;
using platform::UniqueFd;

// Fills the whole buffer or fails with errno set. pread may deliver less than asked, so it is
// repeated from where it stopped, and an interrupted call is tried again.
bool read_exact_at(int fd, char* buf, std::size_t len, off_t at) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, buf + done, len - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file comes early when the file shrank after its size was taken, as clearing
            // does. pread sets no errno then, so one is supplied for the caller's error text.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Raw lines gathered from the end, last line first; a failure answers the error text.
Result<std::vector<std::string>> gather_tail(const std::string& path, std::uint32_t max_lines) {
    std::vector<std::string> lines;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Err(error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err(error_text(errno));
    // The size is taken once, so lines appended during the read are not seen. For 5000 bytes the
    // first block covers 904 to 4999 and the second 0 to 903.
    off_t remaining = st.st_size;
    std::string pending;  // bytes of the line being gathered, in file order
    char block[kBlockSize];
    while (lines.size() < max_lines && remaining > 0) {
        std::size_t size = static_cast<std::size_t>(std::min<off_t>(remaining, kBlockSize));
        remaining -= static_cast<off_t>(size);
        if (!read_exact_at(fd.get(), block, size, remaining)) return Err(error_text(errno));
        std::string reversed;  // this block's bytes of the current line, back to front
        for (std::size_t i = size; i-- > 0;) {
            char c = block[i];
            // Carriage returns are dropped wherever they stand, not only before a line feed.
            if (c == '\r') continue;
            // Going backwards, a line feed marks the start of the line gathered so far. In
            // "ab\ncd\n" the last byte closes an empty line, which is skipped; then d and c are
            // collected, and the next line feed turns them into "cd".
            if (c == '\n') {
                std::string line(reversed.rbegin(), reversed.rend());
                line += pending;
                reversed.clear();
                pending.clear();
                if (!line.empty()) {
                    lines.push_back(std::move(line));
                    if (lines.size() >= max_lines) break;
                }
                continue;
            }
            reversed.push_back(c);
        }
        // The line may go on in the block before, so its part found here goes in front of the
        // later bytes: with "he" and "llo" on either side of a block border, pending is first
        // "llo" and then "hello".
        pending = std::string(reversed.rbegin(), reversed.rend()) + pending;
    }
    // The first line of a file has no line feed before it, so the loop never closes it; it is
    // added once the start of the file is reached and there is still room.
    if (remaining == 0 && lines.size() < max_lines && !pending.empty()) lines.push_back(std::move(pending));
    return lines;
}

}  // namespace

std::string gateway_log_path() { return sandbox::get_quillmar_dir() + "/logs/gateway.log"; }
std::string gateway_err_log_path() { return sandbox::get_quillmar_dir() + "/logs/gateway.err.log"; }

std::vector<std::string> read_last_lines(const std::string& path, std::uint32_t max_lines) {
    if (!sandbox::path_exists(path)) return {};
    auto raw = gather_tail(path, max_lines);
    if (!raw) {
        log::debug(kLog, "[服务] 读取日志失败 {}: {}", path, raw.error());
        return {};
    }
    std::vector<std::string> lines;
    for (auto it = raw->rbegin(); it != raw->rend(); ++it) {
        // Decoding waits until a line is whole, because a multi-byte character may be split across
        // two blocks.
        std::string line = runners::trim(runners::decode_lossy(*it));
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> get_logs(std::optional<std::uint32_t> lines) {
    std::uint32_t n = lines.value_or(kDefaultLogLines);
    std::vector<std::string> all;
    for (const auto& path : {gateway_log_path(), gateway_err_log_path()}) {
        auto part = read_last_lines(path, n);
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    // Sorting has to come first, since unique drops only neighbouring repeats. With n = 2, "a",
    // "c" from one file and "b", "c" from the other become a, b, c, and the last two, b and c, are
    // kept.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > n) all.erase(all.begin(), all.end() - n);
    return all;
}

std::string clear_service_logs() {
    log::info(kLog, "[服务] 清理所有服务日志文件...");
    int cleared = 0;
    for (const auto& path : {gateway_log_path(), gateway_err_log_path()}) {
        if (!sandbox::path_exists(path)) continue;
        // The file is emptied in place and not removed, so a process that has it open goes on
        // writing to the same file.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            log::info(kLog, "[服务] 无法清空日志文件 {}: {}", path, error_text(errno));
            continue;
        }
        ::close(fd);
        ++cleared;
    }
    return fmt::format("已清空 {} 个日志文件", cleared);
}

void register_log_commands(CommandTable& table) {
    table.add("get_logs", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(lines, args.optional_u32("lines"));
        return Json(get_logs(lines));
    });
    table.add("clear_service_logs",
              [](const Args&, AppHandle&) -> Result<Json> { return Json(clear_service_logs()); });
}

}  // namespace qh::commands::service
