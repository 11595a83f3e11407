/*
 * Gives facts about the machine and the user, random data, and a marked block in the shell
 * profiles that puts a directory on PATH. The profile side works on whole files: read one, find
 * the block between its two markers, replace or append it, and write the file back atomically. The
 * same generated text serves for writing and for checking, so a second run with the same directory
 * leaves the files alone.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

namespace qh::platform {

namespace {

// Blocks already written to profiles are found by these exact texts; with other markers an old
// block would stay and a second one be appended.
constexpr std::string_view kBlockBegin = "# >>> quillmar-helper PATH >>>";
constexpr std::string_view kBlockEnd = "# <<< quillmar-helper PATH <<<";

// Single-quoted for sh: every ' becomes '\''.
std::string sh_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// The block's lines; the guard keeps PATH from growing when the file is read again.
std::string path_block(std::string_view dir) {
    // Quoted once for both uses: in the case pattern the quotes also stop characters such as *
    // from matching as wildcards. ${PATH:+:$PATH} adds the colon only when PATH is not empty, as
    // an empty entry would mean the working directory.
    const std::string q = sh_quote(dir);
    return fmt::format("{}\ncase \":$PATH:\" in\n  *:{}:*) ;;\n  *) export PATH={}\"${{PATH:+:$PATH}}\" ;;\nesac\n{}\n",
                       kBlockBegin, q, q, kBlockEnd);
}

struct Block {
    std::size_t begin, end;  // [begin, end) includes the end marker's line feed
};

std::optional<Block> find_block(const std::string& content) {
    // The begin marker counts only at the start of a line, and a block with no end marker is
    // treated as absent.
    std::size_t b = content.find(kBlockBegin);
    while (b != std::string::npos && b != 0 && content[b - 1] != '\n') b = content.find(kBlockBegin, b + 1);
    if (b == std::string::npos) return std::nullopt;
    std::size_t e = content.find(kBlockEnd, b);
    if (e == std::string::npos) return std::nullopt;
    e += kBlockEnd.size();
    if (e < content.size() && content[e] == '\n') ++e;
    return Block{b, e};
}

Result<std::optional<std::string>> read_optional(const std::string& path) {
    int error = 0;
    auto content = read_file(path, &error);
    // Only a missing file passes as no content. Any other failure must stop here, or
    // add_user_path_block would take the profile for empty and replace it with the block alone.
    if (!content && error != ENOENT) return Err(fmt::format("读取 {} 失败: {}", path, error_text(error)));
    return content;
}

// A profile file replaced as a whole; a new one gets 0644, a link is written at its target.
Result<void> write_profile(const std::string& path, const std::string& content) {
    if (int e = write_file_atomic(path, content, AtomicWrite{.new_mode = 0644}))
        return Err(fmt::format("写入 {} 失败: {}", path, error_text(e)));
    return Ok();
}

// The file's content with the block for `dir` in place of any earlier block, or appended.
std::string with_block(const std::string& content, std::string_view dir) {
    const std::string block = path_block(dir);
    if (auto b = find_block(content)) {
        return content.substr(0, b->begin) + block + content.substr(b->end);
    }
    std::string out = content;
    // Content "x" becomes x, a line feed, a blank line and the block; an empty file gets the block
    // alone.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    if (!out.empty()) out.push_back('\n');
    return out + block;
}

bool file_has_block(const std::string& content, std::string_view dir) {
    auto b = find_block(content);
    return b && content.compare(b->begin, b->end - b->begin, path_block(dir)) == 0;
}

std::vector<std::string> profile_files(const std::string& home) {
    std::vector<std::string> files{home + "/.profile"};
    struct stat st {};
    if (::stat((home + "/.bashrc").c_str(), &st) == 0) files.push_back(home + "/.bashrc");
    return files;
}

}  // namespace

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    while (true) {
        int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the buffer was too small; it doubles until it reaches 1 MiB. The strings in
        // pw point into buf, so the result is copied out before the return.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

void random_bytes(void* buffer, std::size_t size) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no secure randomness: nothing sensible to go on with
    });
    randombytes_buf(buffer, size);
}

std::string random_hex(std::size_t size) {
    std::string bytes(size, '\0');
    random_bytes(bytes.data(), size);
    // Two digits a byte plus the closing zero that sodium_bin2hex writes and pop_back removes: 16
    // bytes need 33 characters and give 32.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), size);
    sodium_memzero(bytes.data(), size);
    hex.pop_back();
    return hex;
}

std::string machine_arch() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

Result<std::string> os_version() {
    utsname u{};
    if (::uname(&u) != 0) return Err(error_text(errno));
    std::string name = "Linux";
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of PRETTY_NAME=. A missing file or an empty name leaves plain Linux in
        // place.
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) name = v;
        break;
    }
    return name + " " + u.release;
}

Result<void> add_user_path_block(const std::string& home, const std::string& dir) {
    // The explicit length 3 keeps the zero byte in the set.
    if (dir.empty() || dir.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        return Err(fmt::format("PATH 目录无效: {}", dir));
    for (const auto& file : profile_files(home)) {
        QH_TRY(content, read_optional(file));
        const std::string old = content.value_or("");
        // Skipping makes a repeated call change nothing; after a failure, files done earlier keep
        // their block.
        if (file_has_block(old, dir)) continue;
        QH_CHECK(write_profile(file, with_block(old, dir)));
    }
    return Ok();
}

bool has_user_path_block(const std::string& home, const std::string& dir) {
    for (const auto& file : profile_files(home)) {
        auto content = read_optional(file);
        // An unreadable or missing file counts as lacking the block.
        if (!content || !content->has_value() || !file_has_block(**content, dir)) return false;
    }
    return true;
}

}  // namespace qh::platform
