#pragma once
// Whole files: atomic replacement and the copies a killed writer leaves behind.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qh::platform {

struct AtomicWrite {
    mode_t new_mode = 0600;     // the mode of a file that does not exist yet; an existing file keeps its own
    bool through_links = true;  // a symbolic link stays and its final target is replaced (else the link is)
    bool durable = true;        // the data synced before the rename, the directory after it
};

// Replaces `path` with `bytes`: a temporary "{file}.tmp-{pid}-{n}" in the directory of the file
// written, renamed over it. Answers 0, or the errno of the step that failed (the temporary goes).
// A link chain that loops or is deeper than 40 is ELOOP.
[[nodiscard]] int write_file_atomic(const std::string& path, std::string_view bytes, const AtomicWrite& how = {});

// Removes the temporaries of `path` whose writer has ended, beside the path and beside its final
// target when it is a link; answers how many. This process counts as ended (for the start).
std::size_t remove_stale_temporaries(const std::string& path);

}  // namespace qh::platform
