#pragma once
// The self-update facility without the window: asks the endpoint for the manifest, downloads
// the package into a private temporary file, verifies its minisign signature and installs it.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/manifest.h"

namespace qh::updater {

struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;  // Base64 of the minisign public-key text
    std::string current_version;
    TransportPolicy policy;
    std::string executable;  // the running program's file
    std::string temp_dir = "/tmp";
};

inline constexpr const char* kEndpointVariable = "QUILLMAR_HELPER_UPDATE_ENDPOINT";
inline constexpr const char* kPublicKeyVariable = "QUILLMAR_HELPER_UPDATE_PUBKEY";

// Builds other than release take the endpoint, the public key (Base64, as the build setting)
// and the CA file (kCaFileVariable) from the environment when they are set, for the tests'
// loopback server; a release build ignores all three.
void apply_development_overrides(UpdaterConfig& config, bool development_build, const char* (*lookup)(const char*));

inline constexpr const char* kSignedVersionMismatch = "更新包的版本与签名不符";

// The signed trusted comment ("key:value" fields separated by tabs) must name the offered
// version, newer than `current`, and `platform`.
Result<void> check_signed_release(std::string_view trusted_comment, std::string_view offered, std::string_view current,
                                  std::string_view platform = kPlatform);

// Removes the downloads in `temp_dir` whose writer has ended; answers how many.
std::size_t remove_download_leftovers(const std::string& temp_dir);

// An updater holds the folder of the program it runs from for its life (RunningFolder), so that
// no install or sweep of another process removes it meanwhile.
class Updater {
public:
    explicit Updater(UpdaterConfig config)
        : config_(std::move(config)), running_(RunningFolder::hold(config_.executable)) {}

    const UpdaterConfig& config() const { return config_; }

    // The manifest when it names a newer version, nothing when it does not. Once an update
    // installed a newer version beside this program, only what is newer than that one is
    // offered; otherwise the answer is the failure that names it and the restart it awaits.
    Result<std::optional<Manifest>> check() const;

    // The version the link names when it is newer than this program's: installed since this
    // program started, it takes effect after a restart.
    std::optional<std::string> awaiting_restart() const;

    // Removes what killed updates left (downloads, staging and replaced folders) unless an
    // update is under way; answers how many entries went.
    std::size_t remove_leftovers();

    // Downloads, verifies and installs the package of `update`. Nothing is unpacked before the
    // signature is verified; any failure leaves the installed program as it was and removes the
    // download. One at a time. A version not newer than one installed since this program started
    // (before the download or while it ran) is refused with the text a check answers then.
    Result<void> download_and_install(const Manifest& update, const DownloadEvents& events);

private:
    Result<void> run_install(const Manifest& update, const DownloadEvents& events);

    UpdaterConfig config_;
    RunningFolder running_;
    std::atomic<bool> busy_{false};
};

}  // namespace qh::updater
