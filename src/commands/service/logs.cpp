#include "commands/service/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/logger.h"
#include "core/text.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::service {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::service";
constexpr std::size_t kBlockSize = 4096;

using platform::error_text;
using platform::UniqueFd;

bool read_exact_at(int fd, char* buf, std::size_t len, off_t at) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, buf + done, len - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line found by the backward scan: where it starts and ends in the file and, when it is
// short enough, its bytes (CRs removed); a longer one keeps only its length and is read again
// from its start, up to the limit.
struct TailLine {
    off_t start = 0;
    off_t end = 0;
    std::string bytes;
    bool cut = false;
};

// The line being gathered: its pieces, last piece first, while they fit the limit.
class LineGatherer {
public:
    explicit LineGatherer(off_t end) : end_(end) {}

    void add_piece(std::string_view piece) {
        if (!content_) content_ = piece.find_first_not_of('\r') != std::string_view::npos;
        held_ += piece.size();
        if (held_ > kTailLineLimit) {
            pieces_.clear();
            return;
        }
        pieces_.emplace_back(piece);
    }
    bool has_content() const { return content_; }

    // The gathered line, which starts at `start`; the gatherer then begins the line before it.
    TailLine finish(off_t start) {
        TailLine line{start, end_, {}, held_ > kTailLineLimit};
        if (!line.cut) {
            line.bytes.reserve(held_);
            for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) line.bytes += *it;
            line.bytes.erase(std::remove(line.bytes.begin(), line.bytes.end(), '\r'), line.bytes.end());
        }
        pieces_.clear();
        held_ = 0;
        content_ = false;
        end_ = start > 0 ? start - 1 : 0;
        return line;
    }

private:
    std::vector<std::string> pieces_;
    std::size_t held_ = 0;
    bool content_ = false;
    off_t end_;
};

// Drops an incomplete UTF-8 sequence that the cut left at the end.
void drop_split_sequence(std::string& bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) bytes.erase(bytes.size() - back);
        return;
    }
}

// The first kTailLineLimit bytes of a long line, read again from the file.
Result<std::string> read_line_head(int fd, const TailLine& line) {
    std::string head(kTailLineLimit, '\0');
    if (!read_exact_at(fd, head.data(), head.size(), line.start)) return Err(error_text(errno));
    head.erase(std::remove(head.begin(), head.end(), '\r'), head.end());
    drop_split_sequence(head);
    return head;
}

// Raw lines gathered from the end, last line first; a failure answers the error text. The cost
// is one pass over the bytes scanned and at most kTailLineLimit bytes held per line.
Result<std::vector<TailLine>> gather_tail(int fd, off_t size, std::uint32_t max_lines) {
    std::vector<TailLine> lines;
    off_t remaining = size;
    LineGatherer current(size);
    char block[kBlockSize];
    while (lines.size() < max_lines && remaining > 0) {
        std::size_t len = static_cast<std::size_t>(std::min<off_t>(remaining, kBlockSize));
        remaining -= static_cast<off_t>(len);
        if (!read_exact_at(fd, block, len, remaining)) return Err(error_text(errno));
        std::string_view rest(block, len);
        while (lines.size() < max_lines) {
            const auto lf = rest.rfind('\n');
            if (lf == std::string_view::npos) {
                current.add_piece(rest);
                break;
            }
            current.add_piece(rest.substr(lf + 1));
            const bool content = current.has_content();
            TailLine line = current.finish(remaining + static_cast<off_t>(lf) + 1);
            if (content) lines.push_back(std::move(line));
            rest = rest.substr(0, lf);
        }
    }
    if (remaining == 0 && lines.size() < max_lines && current.has_content()) lines.push_back(current.finish(0));
    for (auto& line : lines) {
        if (!line.cut) continue;
        QH_TRY(head, read_line_head(fd, line));
        line.bytes = std::move(head);
    }
    return lines;
}

Result<std::vector<TailLine>> read_tail(const std::string& path, std::uint32_t max_lines) {
    // A named pipe in place of a log is not waited on.
    auto opened = platform::open_regular_file(path, O_RDONLY | O_CLOEXEC);
    if (opened.other) return Err(fmt::format("the path holds {}, not a regular file", opened.other));
    if (!opened.fd.valid()) return Err(error_text(opened.error));
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) return Err(error_text(errno));
    return gather_tail(opened.fd.get(), st.st_size, max_lines);
}

std::string line_text(const TailLine& line) {
    std::string text(text::trim(runners::decode_lossy(line.bytes)));
    if (line.cut && !text.empty()) text += fmt::format("…(已截断，共 {} 字节)", line.end - line.start);
    return text;
}

}  // namespace

std::string gateway_log_path() { return sandbox::get_quillmar_dir() + "/logs/gateway.log"; }
std::string gateway_err_log_path() { return sandbox::get_quillmar_dir() + "/logs/gateway.err.log"; }

std::vector<std::string> read_last_lines(const std::string& path, std::uint32_t max_lines) {
    if (!sandbox::path_exists(path)) return {};
    auto raw = read_tail(path, max_lines);
    if (!raw) {
        log::debug(kLog, "[服务] 读取日志失败 {}: {}", path, raw.error());
        return {};
    }
    std::vector<std::string> lines;
    for (auto it = raw->rbegin(); it != raw->rend(); ++it) {
        std::string line = line_text(*it);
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
        auto opened = platform::open_regular_file(path, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
        if (!opened.fd.valid()) {
            log::info(kLog, "[服务] 无法清空日志文件 {}: {}", path,
                      opened.other ? fmt::format("the path holds {}, not a regular file", opened.other)
                                   : error_text(opened.error));
            continue;
        }
        ++cleared;
    }
    return fmt::format("已清空 {} 个日志文件", cleared);
}

void register_log_commands(CommandTable& table) {
    table.add("get_logs", {"lines"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(lines, args.optional_u32("lines"));
        return Json(get_logs(lines));
    });
    table.add("clear_service_logs", [](const Args&, AppHandle&) -> Result<Json> { return Json(clear_service_logs()); });
}

}  // namespace qh::commands::service
