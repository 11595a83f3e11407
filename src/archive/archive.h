#pragma once
// Archive extraction (zip, and tar compressed with gzip or Zstandard) into a directory, never outside it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/fd.h"

namespace qh::archive {

// An archive file opened for reading; the descriptor is closed when the object goes.
class ArchiveFile {
public:
    // Fails with the system's error text.
    static Result<ArchiveFile> open(const std::string& path);

    int fd() const { return fd_.get(); }

private:
    explicit ArchiveFile(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// The relative path of plain names that an entry name stands for inside the destination, or
// nothing when the name would leave it (or holds a NUL).
std::optional<std::vector<std::string>> contained_path(std::string_view name);

// Unpacks a zip archive; the first `strip` components of every entry path are dropped.
Result<void> extract_zip(ArchiveFile file, const std::string& dest, std::size_t strip);

// Unpacks a tar archive compressed with gzip or Zstandard, dropping the first component of
// every entry path. The data is decoded on a second thread while the entries are written, where
// a thread can be started.
Result<void> extract_tar(ArchiveFile file, const std::string& dest);

}  // namespace qh::archive
