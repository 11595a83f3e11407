/*
 * Unpacks zip and tar archives below a destination directory, with libarchive reading the entries.
 * Both extractors turn an entry's name into relative path components and hand them to one Writer,
 * which creates directories and files relative to open directory descriptors and skips paths that
 * cross a symbolic link. Symbolic links are queued while the entries are read and made after the
 * last one, so an extraction that fails midway leaves its earlier files in place and makes no
 * links. The archive kind decides how existing files are replaced, which mode and time they get
 * and how errors read.
 */
#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "archive/paths.h"
#include "archive/stream.h"
#include "archive/file_tree.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace qh::archive {

using file_tree::os_error_text;

Result<ArchiveFile> ArchiveFile::open(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Err(os_error_text(errno));
    struct stat st {};
    // Opening a directory read-only succeeds on Linux, so it is turned away here with a clear
    // error instead of failing at the first read.
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
    return ArchiveFile(std::move(fd));
}

namespace {

using platform::UniqueFd;

enum class Kind { zip, tar };

// The entry's name and link target, in UTF-8 where the archive says which.
std::string_view entry_name(struct archive_entry* entry) {
    // The view points into the entry's own storage and holds until the next header is read. A name
    // that neither call can give comes back empty.
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    return raw ? raw : "";
}

// Returned as an owned string because the queued links outlive the entry, which is reused for the
// next header.
std::string link_target(struct archive_entry* entry) {
    const char* target = archive_entry_symlink_utf8(entry);
    if (!target) target = archive_entry_symlink(entry);
    return target ? target : "";
}

// Writes entries below one destination directory through descriptors, so that no path
// component created by an earlier entry is ever followed as a link.
class Writer {
public:
    Writer(UniqueFd dest_fd, std::string dest, Kind kind)
        : dest_fd_(std::move(dest_fd)), dest_(std::move(dest)), kind_(kind) {}

    Kind kind() const { return kind_; }

    std::string output_path(const Components& rel) const { return dest_ + "/" + join(rel); }

    // The directory that holds rel's last component, created as needed. Nothing (and no
    // error) when the path crosses a link or a non-directory that is a link.
    Result<int> parent(const Components& rel, bool& crosses_link) { return walk(rel, rel.size() - 1, crosses_link); }

    Result<void> make_dir(const Components& rel) {
        bool link = false;
        // A directory path that crosses a link counts as done: the flag is dropped and nothing is
        // created beyond the link.
        QH_TRY(fd, walk(rel, rel.size(), link));
        (void)fd;
        return Ok();
    }

    // Creates the file for an entry; answers its descriptor, or an invalid one to skip it.
    Result<UniqueFd> create_file(const Components& rel) {
        bool link = false;
        QH_TRY(dir, parent(rel, link));
        if (link) return UniqueFd();
        const char* leaf = rel.back().c_str();
        // Tar replaces the file instead of writing into it, so another hard link to the old file
        // keeps its content. The unlink may fail: a missing name is normal, and a directory stays,
        // which makes the O_EXCL open fail with EEXIST.
        if (kind_ == Kind::tar) {
            ::unlinkat(dir, leaf, 0);
            int fd = ::openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return Err(os_error_text(errno));
            return UniqueFd(fd);
        }
        // Zip truncates an existing file in place. The mode 0600 holds until write_file_entry sets
        // the final one.
        int fd = ::openat(dir, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ELOOP) {  // an earlier link entry: replace the link, never follow it
            ::unlinkat(dir, leaf, 0);
            fd = ::openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd < 0) return Err(os_error_text(errno));
        return UniqueFd(fd);
    }

    void defer_link(Components rel, std::string target) { links_.push_back({std::move(rel), std::move(target)}); }

    // Links are made after every file, so no entry is written through one of them.
    Result<void> create_links() {
        for (const auto& l : links_) {
            // The target is checked here and not when it is queued; a link that would lead outside
            // is dropped without an error.
            if (!link_stays_inside(l.rel, l.target)) continue;
            bool crosses = false;
            QH_TRY(dir, parent(l.rel, crosses));
            if (crosses) continue;
            const char* leaf = l.rel.back().c_str();
            struct stat st {};
            if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // A real directory wins over a link of the same name. A file or an earlier link is
                // replaced, so of two link entries with one name the later stays.
                if (S_ISDIR(st.st_mode)) continue;
                ::unlinkat(dir, leaf, 0);
            }
            if (::symlinkat(l.target.c_str(), dir, leaf) != 0) return Err(os_error_text(errno));
        }
        return Ok();
    }

private:
    struct Link {
        Components rel;
        std::string target;
    };

    // Opens the first count components one below the other, creating missing ones. For a/b/c with
    // count 2 it opens a, then b inside a, and caches b under the key "a/b", so a following a/b/d
    // needs no new opens. The descriptor it answers still belongs to the Writer and may be closed
    // by the next walk, so callers use it at once and don't close it.
    Result<int> walk(const Components& rel, std::size_t count, bool& crosses_link) {
        crosses_link = false;
        std::string key = join(Components(rel.begin(), rel.begin() + static_cast<std::ptrdiff_t>(count)));
        if (count == 0) return dest_fd_.get();
        // The cached directory cannot go stale through this class: its unlinkat calls lack
        // AT_REMOVEDIR, so they leave directories alone.
        if (cached_.valid() && key == cached_key_) return cached_.get();
        UniqueFd current;
        int at = dest_fd_.get();
        for (std::size_t i = 0; i < count; ++i) {
            const char* name = rel[i].c_str();
            int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                // EEXIST is accepted because something else may have made the name in between; the
                // second open still refuses a link.
                if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST) return Err(os_error_text(errno));
                fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                // errno is saved before fstatat can overwrite it. The open's error does not tell a
                // link from a plain file, as ENOTDIR can stand for both, so the type is looked up.
                int e = errno;
                struct stat st {};
                if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    crosses_link = true;
                    return -1;
                }
                return Err(os_error_text(e == ELOOP ? ENOTDIR : e));
            }
            current = UniqueFd(fd);
            at = fd;
        }
        cached_ = std::move(current);
        cached_key_ = std::move(key);
        return cached_.get();
    }

    UniqueFd dest_fd_;
    // Used for the paths in messages; file access goes through dest_fd_.
    std::string dest_;
    Kind kind_;
    UniqueFd cached_;
    std::string cached_key_;
    std::vector<Link> links_;
};

Result<UniqueFd> open_destination(const std::string& dest) {
    if (!file_tree::is_directory(dest)) {
        if (int e = platform::create_dirs(dest, 0755)) return Err(os_error_text(e));
    }
    // Opened without O_NOFOLLOW: the destination itself may be a link, and the rule against
    // following links starts below it.
    int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(os_error_text(errno));
    return UniqueFd(fd);
}

// Copies the entry's data into `fd`; answers the reader's text on failure.
Result<void> copy_data(struct archive* a, struct archive_entry* entry, int fd) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    while (true) {
        int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Stricter than the header loops: here even a warning ends the extraction.
        if (r != ARCHIVE_OK) return Err(archive_text(a));
        const char* p = static_cast<const char*>(buf);
        std::size_t left = size;
        // Blocks carry their own offsets and may leave gaps. Writing at the offset leaves a gap as
        // a hole that reads as zeros.
        la_int64_t at = offset;
        while (left > 0) {
            ssize_t n = ::pwrite(fd, p, left, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Err(os_error_text(errno));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            at += n;
        }
        if (at > end) end = at;
    }
    // A hole at the end has no block. With a stored size of 4096 and data ending at 1000, the file
    // is extended to 4096; it is not shortened here.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
        if (::ftruncate(fd, archive_entry_size(entry)) != 0) return Err(os_error_text(errno));
    }
    return Ok();
}

// Plain write permission unless the stored mode lacks the owner-write bit; executable bits kept.
mode_t file_mode(mode_t stored, Kind kind) {
    // Tar 0555 stays 0555, while zip 0555 becomes 0755; 0600 becomes 0644 for both. Set-user-ID
    // and similar bits are dropped.
    mode_t base = (kind == Kind::tar && (stored & 0200) == 0) ? 0444 : 0644;
    return base | (stored & 0111);
}

// Write errors from copy_data pass through here too and come out unchanged, as they match none of
// the texts.
std::string zip_read_failure(const std::string& text) {
    if (text.find("bad CRC") != std::string::npos) return "Invalid checksum";
    if (text.find("Unsupported ZIP compression method") != std::string::npos ||
        text.find("Unsupported compression") != std::string::npos)
        return "unsupported Zip archive: " + text;
    return text;
}

// The entry's modification time on the file (0 is written as 1); the access time stays.
void set_modification_time(int fd, time_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mtime == 0 ? 1 : mtime;
    times[1].tv_nsec = 0;
    ::futimens(fd, times);
}

// Writes a regular file entry: its data, its mode and, for tar, its modification time. An entry
// whose path crosses a link is skipped. A tar failure names the file; a zip failure keeps the
// system's text, or the reader's text by the zip rule.
Result<void> write_file_entry(Writer& writer, struct archive* a, struct archive_entry* entry, const Components& rel) {
    const Kind kind = writer.kind();
    auto named = [&](const std::string& text) {
        return fmt::format("解压文件失败 {}: {}", writer.output_path(rel), text);
    };
    auto out = writer.create_file(rel);
    if (!out) return Err(kind == Kind::tar ? named(out.error()) : out.error());
    // Skipped as a success; libarchive passes over the unread data when the next header is read.
    if (!out->valid()) return Ok();
    if (auto copied = copy_data(a, entry, out->get()); !copied)
        return Err(kind == Kind::tar ? named(copied.error()) : zip_read_failure(copied.error()));
    ::fchmod(out->get(), file_mode(archive_entry_perm(entry), kind));
    // Set after the data, since a later write would move the time on again.
    if (kind == Kind::tar) set_modification_time(out->get(), archive_entry_mtime(entry));
    return Ok();
}

// The reader does not recognise an archive that is only an end record with no entries.
bool is_empty_zip(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
    // The end record takes 22 bytes plus a comment of up to 65535, so it has to start within this
    // tail.
    const off_t tail = std::min<off_t>(st.st_size, 22 + 65535);
    std::string buf(static_cast<std::size_t>(tail), '\0');
    if (::pread(fd, buf.data(), buf.size(), st.st_size - tail) != static_cast<ssize_t>(buf.size())) return false;
    // Searches from the last place where a whole record fits: with 30 bytes i runs from 8 down to
    // 0. The signature nearest the end decides, by its two entry counts, stored low byte first.
    for (std::size_t i = buf.size() - 22 + 1; i-- > 0;) {
        if (buf.compare(i, 4, "PK\x05\x06") != 0) continue;
        auto u16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(buf[at])) |
                   (static_cast<unsigned>(static_cast<unsigned char>(buf[at + 1])) << 8);
        };
        return u16(i + 8) == 0 && u16(i + 10) == 0;
    }
    return false;
}

}  // namespace

Result<void> extract_zip(ArchiveFile file, const std::string& dest, std::size_t strip) {
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), file.fd(), 8192) != ARCHIVE_OK) {
        if (!is_empty_zip(file.fd())) return Err("invalid Zip archive: " + archive_text(a.get()));
        // An archive without entries still leaves its destination directory behind.
        QH_TRY(dest_fd, open_destination(dest));
        return Ok();
    }
    struct archive_entry* entry = nullptr;
    // The first header is read before the destination is opened, so a file that is no zip creates
    // no directory.
    int r = archive_read_next_header(a.get(), &entry);
    if (r < ARCHIVE_WARN) return Err("invalid Zip archive: " + archive_text(a.get()));
    QH_TRY(dest_fd, open_destination(dest));
    Writer writer(std::move(dest_fd), dest, Kind::zip);
    for (; r != ARCHIVE_EOF; r = archive_read_next_header(a.get(), &entry)) {
        if (r < ARCHIVE_WARN) return Err("invalid Zip archive: " + archive_text(a.get()));
        if (archive_entry_is_encrypted(entry)) return Err("unsupported Zip archive: Password required to decrypt file");
        std::string_view name = entry_name(entry);
        auto rel = zip_entry_path(name, strip);
        if (!rel) continue;
        // In a zip the trailing slash marks a directory, and it is tested before the stored file
        // type.
        if (name.ends_with('/')) {
            QH_CHECK(writer.make_dir(*rel));
            continue;
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            writer.defer_link(std::move(*rel), link_target(entry));
            continue;
        }
        QH_CHECK(write_file_entry(writer, a.get(), entry, *rel));
    }
    return writer.create_links();
}

Result<void> extract_tar(ArchiveFile file, const std::string& dest) {
    // Unlike for zip, the destination is made first and remains even if the archive turns out to
    // be unreadable.
    QH_TRY(dest_fd, open_destination(dest));
    // Declared before the reader, which reads from it until freed.
    auto decoded = DecodedStream::start(file.fd());
    ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    int opened = ARCHIVE_OK;
    if (decoded) {
        opened = decoded->open(a.get());
    } else {
        // Without a decoded stream libarchive reads the descriptor itself, in blocks of 1048576
        // bytes.
        support_compressions(a.get());
        opened = archive_read_open_fd(a.get(), file.fd(), 1 << 20);
    }
    if (opened != ARCHIVE_OK) return Err(archive_text(a.get()));
    Writer writer(std::move(dest_fd), dest, Kind::tar);
    struct archive_entry* entry = nullptr;
    while (true) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Err(archive_text(a.get()));
        auto rel = tar_entry_path(entry_name(entry));
        if (!rel) continue;
        bool crosses = false;
        // Runs before the type is looked at, so the parent directories appear even for entries
        // that are then skipped. For a file, create_file finds the same directory in the cache.
        QH_TRY(dir, writer.parent(*rel, crosses));
        (void)dir;
        if (crosses) continue;
        // Tested before the type because a hard link entry may call itself a regular file, and
        // would then be written without its content.
        if (archive_entry_hardlink(entry) != nullptr) continue;
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR: QH_CHECK(writer.make_dir(*rel)); break;
            case AE_IFREG:
                // Sparse files are left out without an error; this break leaves the switch, not
                // the loop.
                if (archive_entry_sparse_count(entry) > 0) break;
                QH_CHECK(write_file_entry(writer, a.get(), entry, *rel));
                break;
            case AE_IFLNK: writer.defer_link(std::move(*rel), link_target(entry)); break;
            // Devices, FIFOs and other types are passed over.
            default: break;
        }
    }
    return writer.create_links();
}

}  // namespace qh::archive
