#pragma once
// HTTPS transfers with libcurl: certificate and host verified, redirects only to https, bounded
// connect and stall timeouts and bounded sizes. Plain http is refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace qh::updater {

struct TransportPolicy {
    std::string ca_file;  // trust anchors in place of the system's store; empty: the system's store
    long connect_timeout_s = 15;
    long stall_timeout_s = 30;  // no byte at all for this long ends the transfer
};

// The policy of this build: a release build trusts only the system's store; other builds trust
// the CA file named by `ca_file_env` instead when it is set and not empty (tests).
TransportPolicy transport_policy(bool development_build, const char* ca_file_env);

inline constexpr const char* kCaFileVariable = "QUILLMAR_HELPER_UPDATE_CA_FILE";

inline constexpr std::size_t kManifestLimit = 1u << 20;
inline constexpr std::uint64_t kPackageLimit = 1ull << 30;

// Fetches a small text document (at most `limit` bytes).
Result<std::string> fetch_text(const std::string& url, const TransportPolicy& policy,
                               std::size_t limit = kManifestLimit);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> total)> started;
    std::function<void(std::uint64_t chunk)> progress;
    std::function<void()> finished;
};

// Streams the body into `fd`: one started (total when announced), a progress per piece, one
// finished after the last byte.
Result<void> download_to_fd(const std::string& url, const TransportPolicy& policy, int fd, const DownloadEvents& events,
                            std::uint64_t limit = kPackageLimit);

}  // namespace qh::updater
