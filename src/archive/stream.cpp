/*
 * Decodes a compressed file on a second thread and feeds the bytes to a libarchive reader on the
 * caller's thread. A fixed set of chunks circulates: the decoder takes a free one, fills it and
 * queues it, and the reader's callback holds it until its next call, then frees it. One mutex
 * guards the queues and the end flags. The descriptor must stay open until the stream is
 * destroyed, which stops and joins the thread.
 */
#include "archive/stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qh::archive {

namespace {

constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kChunks = 6;  // one held by each side, four queued

bool starts_compressed(int fd) {
    // pread leaves the file offset alone, so a caller that gets no stream can still read the file
    // from where it stood.
    unsigned char magic[4] = {};
    if (::pread(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) return false;
    const bool gzip = magic[0] == 0x1f && magic[1] == 0x8b;
    const bool zstd = magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f && magic[3] == 0xfd;
    return gzip || zstd;
}

}  // namespace

std::string archive_text(struct archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown error";
}

void support_compressions(struct archive* reader) {
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_zstd(reader);
}

std::unique_ptr<DecodedStream> DecodedStream::start(int fd) {
    if (!starts_compressed(fd)) return nullptr;
    std::unique_ptr<DecodedStream> stream(new DecodedStream());
    // The whole pool, 6 chunks of 1 MiB, is allocated here. Memory stays bounded because a decoder
    // without a free chunk waits for the reader.
    for (std::size_t i = 0; i < kChunks; ++i) stream->free_.push_back({std::make_unique<char[]>(kChunkSize), 0});
    try {
        stream->thread_ = std::thread([s = stream.get(), fd] { s->decode(fd); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return stream;
}

DecodedStream::~DecodedStream() {
    {
        // Set under the mutex, so that a decoder between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    has_space_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int DecodedStream::open(struct archive* reader) {
    // The reader keeps `this` as its callback data, so the stream must outlive all reading through
    // it.
    return archive_read_open(reader, this, nullptr, &DecodedStream::read_next, nullptr);
}

void DecodedStream::decode(int fd) {
    ArchivePtr d(archive_read_new());
    support_compressions(d.get());
    // The raw format presents the decompressed bytes as one entry, which leaves the tar structure
    // for the caller's reader to parse.
    archive_read_support_format_raw(d.get());
    struct archive_entry* entry = nullptr;
    if (archive_read_open_fd(d.get(), fd, kChunkSize) != ARCHIVE_OK ||
        archive_read_next_header(d.get(), &entry) != ARCHIVE_OK)
        return finish(archive_text(d.get()));
    while (auto chunk = take_free_chunk()) {
        la_ssize_t n = archive_read_data(d.get(), chunk->bytes.get(), kChunkSize);
        if (n < 0) return finish(archive_text(d.get()));
        if (n == 0) return finish({});
        chunk->size = static_cast<std::size_t>(n);
        publish(std::move(*chunk));
    }
}

// Waits for a chunk to fill; nothing once the reader has gone.
std::optional<DecodedStream::Chunk> DecodedStream::take_free_chunk() {
    std::unique_lock lock(mutex_);
    has_space_.wait(lock, [&] { return stopping_ || !free_.empty(); });
    if (stopping_) return std::nullopt;
    Chunk c = std::move(free_.back());
    free_.pop_back();
    return c;
}

void DecodedStream::publish(Chunk chunk) {
    {
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(chunk));
    }
    has_data_.notify_one();
}

void DecodedStream::finish(std::string error) {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = std::move(error);
    }
    has_data_.notify_one();
}

la_ssize_t DecodedStream::read_next(struct archive* reader, void* self, const void** buffer) {
    auto* s = static_cast<DecodedStream*>(self);
    std::unique_lock lock(s->mutex_);
    // Being called again means that libarchive is done with the previous block; only now may its
    // chunk be refilled.
    if (s->held_) {
        s->free_.push_back(std::move(*s->held_));
        s->held_.reset();
        s->has_space_.notify_one();
    }
    s->has_data_.wait(lock, [&] { return !s->full_.empty() || s->finished_; });
    // Queued chunks go out before the end or an error is looked at, so everything decoded ahead of
    // a failure still arrives.
    if (!s->full_.empty()) {
        s->held_ = std::move(s->full_.front());
        s->full_.pop_front();
        *buffer = s->held_->bytes.get();
        return static_cast<la_ssize_t>(s->held_->size);
    }
    if (!s->error_.empty()) {
        archive_set_error(reader, EIO, "%s", s->error_.c_str());
        return -1;
    }
    // Zero bytes is libarchive's sign for the end of the input.
    return 0;
}

}  // namespace qh::archive
