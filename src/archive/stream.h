#pragma once
// The libarchive reader's handle and error text shared by the unpacking, and a compressed
// archive decoded on a thread of its own, so that decoding runs while the reader writes the
// entries out.

#include <archive.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qh::archive {

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// The reader's last error text.
std::string archive_text(struct archive* a);

// Lets `reader` read the compressions this unpacking accepts: gzip and Zstandard.
void support_compressions(struct archive* reader);

class DecodedStream {
public:
    // Starts decoding `fd` (gzip or Zstandard, read from offset 0); nothing when the file is
    // neither or no thread can be started, and the caller then reads it directly.
    static std::unique_ptr<DecodedStream> start(int fd);

    ~DecodedStream();
    DecodedStream(const DecodedStream&) = delete;
    DecodedStream& operator=(const DecodedStream&) = delete;

    // Opens `reader` on the decoded bytes; a decoding failure reaches it as a read error.
    int open(struct archive* reader);

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    DecodedStream() = default;
    void decode(int fd);
    std::optional<Chunk> take_free_chunk();
    void publish(Chunk chunk);
    void finish(std::string error);
    static la_ssize_t read_next(struct archive* reader, void* self, const void** buffer);

    std::mutex mutex_;
    std::condition_variable has_data_;
    std::condition_variable has_space_;
    std::deque<Chunk> full_;
    std::vector<Chunk> free_;
    std::optional<Chunk> held_;  // the chunk the reader is on; its bytes stay valid until the next read
    bool finished_ = false;
    bool stopping_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace qh::archive
