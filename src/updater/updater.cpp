/*
 * Decides whether a newer release exists, then fetches, verifies and installs it. A check turns
 * the endpoint's text into a manifest and compares it with the version that the install link
 * names, or with the running one when no newer install awaits a restart. An install does its key,
 * signature, version, platform and target checks first, downloads into a private file, verifies
 * that file and only then hands it to the installer. Installs and the sweep of leftovers share one
 * busy flag, so in one updater they exclude each other.
 */
#include "updater/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/system.h"
#include "updater/install.h"
#include "updater/minisign.h"

namespace qh::updater {

namespace {

// "quillmar-helper-update-{pid}-{random}.tar.gz": the writer's pid in the name, as the
// configuration's temporary copies carry it.
constexpr std::string_view kDownloadPrefix = "quillmar-helper-update-";
constexpr std::string_view kDownloadSuffix = ".tar.gz";

// Drops the suffix and leaves the rest to writer_in_name:
// "quillmar-helper-update-4711-ab12.tar.gz" is passed on as "quillmar-helper-update-4711-ab12". A
// name without the suffix has no writer, so the sweep passes it over.
std::optional<pid_t> download_writer(std::string_view name) {
    if (!name.ends_with(kDownloadSuffix)) return std::nullopt;
    name.remove_suffix(kDownloadSuffix.size());
    return writer_in_name(name, kDownloadPrefix);
}

// The value of the field `key` in a trusted comment.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
    while (!comment.empty()) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        // The size test comes first so that the index stays inside the field, and the colon must
        // follow the key directly: "versions:2" does not answer for "version". The first matching
        // field wins, and the view returned points into the caller's comment text.
        if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':') {
            return field.substr(key.size() + 1);
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

// A download target only this user can read: created exclusively under a random name, mode
// 0600, removed when it goes.
class PrivateTempFile {
public:
    static Result<PrivateTempFile> create(const std::string& dir) {
        std::string name = fmt::format("{}/{}{}-{}{}", dir, kDownloadPrefix, ::getpid(), platform::random_hex(12),
                                       kDownloadSuffix);
        // O_EXCL makes an existing name, even a dangling link, a failure instead of a file to
        // reuse. O_CLOEXEC keeps the descriptor out of programs started during the download.
        platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return Err(fmt::format("创建下载文件失败: {}", platform::os_error_text(errno)));
        return PrivateTempFile(std::move(name), std::move(fd));
    }

    PrivateTempFile(PrivateTempFile&&) = default;
    // A defaulted assignment would overwrite path_ and leave the earlier file on disk with nobody
    // to unlink it.
    PrivateTempFile& operator=(PrivateTempFile&&) = delete;
    ~PrivateTempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    PrivateTempFile(std::string path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    platform::UniqueFd fd_;
};

// Holds the updater's busy flag for a scope. Construction does not fail or wait, so the holder
// must ask owned() before it goes on.
class BusyFlag {
public:
    // exchange answers the earlier value, so of several simultaneous callers just one sees false
    // and becomes the owner. The others must not clear the flag when they go, or a further caller
    // could enter while the owner still works.
    explicit BusyFlag(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
    ~BusyFlag() {
        if (owned_) flag_.store(false);
    }
    bool owned() const { return owned_; }

private:
    std::atomic<bool>& flag_;
    bool owned_;
};

}  // namespace

// The policy is set for both kinds of build, with the build kind passed along; the endpoint and
// key change in development builds only. For those two an empty variable counts as unset and keeps
// the configured value.
void apply_development_overrides(UpdaterConfig& config, bool development_build, const char* (*lookup)(const char*)) {
    config.policy = transport_policy(development_build, lookup(kCaFileVariable));
    if (!development_build) return;
    if (const char* endpoint = lookup(kEndpointVariable); endpoint && *endpoint) config.endpoint = endpoint;
    if (const char* key = lookup(kPublicKeyVariable); key && *key) config.public_key = key;
}

Result<void> check_signed_release(std::string_view trusted_comment, std::string_view offered, std::string_view current,
                                  std::string_view platform) {
    const auto signed_text = comment_field(trusted_comment, "version");
    const auto signed_version = signed_text ? parse_version(*signed_text) : std::nullopt;
    const auto offered_version = parse_version(offered);
    const auto current_version = parse_version(current);
    if (!signed_version || !offered_version || *signed_version != *offered_version) {
        return Err(kSignedVersionMismatch);
    }
    if (current_version && *signed_version <= *current_version) return Err(kSignedVersionMismatch);
    // A comment without a platform field yields an empty optional, which differs from every
    // platform name and so is refused as well.
    if (comment_field(trusted_comment, "platform") != platform) return Err("更新包的平台与签名不符");
    return Ok();
}

std::size_t remove_download_leftovers(const std::string& temp_dir) {
    std::size_t removed = 0;
    DIR* dir = ::opendir(temp_dir.c_str());
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        const auto writer = download_writer(e->d_name);
        // A download whose writer still runs may belong to another process in the middle of its
        // update, so it stays.
        if (!writer || !platform::writer_gone(*writer)) continue;
        const std::string path = temp_dir + "/" + e->d_name;
        struct stat st {};
        // lstat judges the entry itself, so a link or folder that bears a matching name is left
        // alone. Only an unlink that succeeded is counted.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// With 1.4.0 running, a link to 1.5.0 answers "1.5.0" and a link to 1.4.0 answers nothing. A text
// that is returned has been parsed here already, and run_install relies on that.
std::optional<std::string> Updater::awaiting_restart() const {
    auto layout = locate_install(config_.executable);
    if (!layout) return std::nullopt;
    auto linked = linked_version(*layout);
    const auto installed = linked ? parse_version(*linked) : std::nullopt;
    const auto running = parse_version(config_.current_version);
    if (!installed || !running || *installed <= *running) return std::nullopt;
    return linked;
}

Result<std::optional<Manifest>> Updater::check() const {
    QH_TRY(body, fetch_text(config_.endpoint, config_.policy));
    QH_TRY(manifest, parse_manifest(body));
    const auto installed = awaiting_restart();
    // The baseline is the installed version if one awaits a restart. With 1.4.0 running and 1.5.0
    // installed, a manifest for 1.5.0 is not newer and ends in the restart message below, while
    // 1.6.0 is offered.
    QH_TRY(found, newer_than(std::move(manifest), installed.value_or(config_.current_version)));
    if (!found && installed) return Err(awaiting_restart_text(*installed));
    return found;
}

std::size_t Updater::remove_leftovers() {
    BusyFlag busy(busy_);
    // Holding the flag also works the other way: an update asked for during the sweep is refused
    // as already in progress.
    if (!busy.owned()) return 0;
    std::size_t removed = remove_download_leftovers(config_.temp_dir);
    if (auto layout = locate_install(config_.executable)) removed += remove_install_leftovers(*layout);
    return removed;
}

Result<void> Updater::download_and_install(const Manifest& update, const DownloadEvents& events) {
    // The flag stays taken until run_install has returned and is released on each of its ways out.
    BusyFlag busy(busy_);
    if (!busy.owned()) return Err("更新正在进行中，请稍候");
    return run_install(update, events);
}

Result<void> Updater::run_install(const Manifest& update, const DownloadEvents& events) {
    auto key = decode_public_key(config_.public_key);
    if (!key) return Err(fmt::format("更新公钥无效: {}", key.error()));
    auto signature = parse_signature(update.signature);
    if (!signature) return Err(fmt::format("更新包签名验证失败: {}", signature.error()));
    // The trusted comment is checked before any byte is downloaded: its signature needs no file.
    if (auto trusted = verify_trusted_comment(*key, *signature); !trusted) {
        return Err(fmt::format("更新包签名验证失败: {}", trusted.error()));
    }
    // A version another instance installed since this program started answers as a check does.
    const auto installed = awaiting_restart();
    const auto offered = parse_version(update.version);
    // Dereferencing the parsed installed version is allowed because awaiting_restart returns only
    // text that parses. An offer that does not parse falls through to check_signed_release, which
    // refuses it.
    if (installed && offered && *offered <= *parse_version(*installed)) return Err(awaiting_restart_text(*installed));
    QH_CHECK(
        check_signed_release(signature->trusted_comment, update.version, installed.value_or(config_.current_version)));
    QH_TRY(layout, locate_install(config_.executable));
    // The target is examined ahead of the download, so an install that cannot go ahead costs no
    // transfer.
    QH_CHECK(check_install_target(layout));

    remove_download_leftovers(config_.temp_dir);
    // The file must outlive install_package, which reads it by path; its destructor unlinks it on
    // success and failure alike.
    QH_TRY(file, PrivateTempFile::create(config_.temp_dir));
    if (auto fetched = download_to_fd(update.url, config_.policy, file.fd(), events); !fetched) {
        return Err(fmt::format("下载更新失败: {}", fetched.error()));
    }
    if (auto verified = verify_file(*key, *signature, file.path()); !verified) {
        return Err(fmt::format("更新包签名验证失败: {}", verified.error()));
    }
    // check_signed_release has refused an offer that does not parse, so this dereference holds.
    // The installer gets text rebuilt from the three numbers, not the manifest's own spelling.
    const auto version = *parse_version(update.version);
    return install_package(file.path(), layout, fmt::format("{}.{}.{}", version[0], version[1], version[2]));
}

}  // namespace qh::updater
