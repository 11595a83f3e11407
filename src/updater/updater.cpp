#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/system.h"
#include "updater/install.h"
#include "updater/minisign.h"

namespace qh::updater {

namespace {

// A download target only this user can read: created exclusively under a random name, mode
// 0600, removed when it goes.
class PrivateTempFile {
public:
    static Result<PrivateTempFile> create(const std::string& dir) {
        unsigned char bytes[12];
        platform::random_bytes(bytes, sizeof bytes);
        std::string name = dir + "/quillmar-helper-update-";
        for (unsigned char b : bytes) name += fmt::format("{:02x}", b);
        name += ".tar.gz";
        platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return Err(fmt::format("创建下载文件失败: {}", platform::os_error_text(errno)));
        return PrivateTempFile(std::move(name), std::move(fd));
    }

    PrivateTempFile(PrivateTempFile&&) = default;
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

class BusyFlag {
public:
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

void apply_development_overrides(UpdaterConfig& config, bool development_build,
                                 const char* (*lookup)(const char*)) {
    config.policy = transport_policy(development_build, lookup(kCaFileVariable));
    if (!development_build) return;
    if (const char* endpoint = lookup(kEndpointVariable); endpoint && *endpoint) config.endpoint = endpoint;
    if (const char* key = lookup(kPublicKeyVariable); key && *key) config.public_key = key;
}

Result<std::optional<Manifest>> Updater::check() const {
    QH_TRY(body, fetch_text(config_.endpoint, config_.policy));
    QH_TRY(manifest, parse_manifest(body));
    return newer_than(std::move(manifest), config_.current_version);
}

Result<void> Updater::download_and_install(const Manifest& update, const DownloadEvents& events) {
    BusyFlag busy(busy_);
    if (!busy.owned()) return Err("更新正在进行中，请稍候");
    return run_install(update, events);
}

Result<void> Updater::run_install(const Manifest& update, const DownloadEvents& events) {
    auto key = decode_public_key(config_.public_key);
    if (!key) return Err(fmt::format("更新公钥无效: {}", key.error()));
    auto signature = parse_signature(update.signature);
    if (!signature) return Err(fmt::format("更新包签名验证失败: {}", signature.error()));
    const std::string install_dir = install_dir_of(config_.executable);
    const std::string program = std::filesystem::path(config_.executable).filename().string();
    QH_CHECK(check_install_target(install_dir, program));

    QH_TRY(file, PrivateTempFile::create(config_.temp_dir));
    if (auto fetched = download_to_fd(update.url, config_.policy, file.fd(), events); !fetched) {
        return Err(fmt::format("下载更新失败: {}", fetched.error()));
    }
    if (auto verified = verify_file(*key, *signature, file.path()); !verified) {
        return Err(fmt::format("更新包签名验证失败: {}", verified.error()));
    }
    return install_package(file.path(), install_dir, program);
}

}  // namespace qh::updater
