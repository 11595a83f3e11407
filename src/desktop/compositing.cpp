/*
 * Probes /dev/dri and records the outcome in the environment, which the page script reads back, so
 * a value the user set reaches the pages too; the script must therefore be built after the choice.
 */
#include "desktop/compositing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/logger.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";
constexpr const char* kDisableVar = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool has_gpu_render_node() {
    DIR* dri = ::opendir("/dev/dri");
    if (!dri) return false;
    bool found = false;
    while (dirent* e = ::readdir(dri)) {
        if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
        // Opened for real, since a listed node may still be closed to this user; the next one is
        // tried then.
        int fd = ::openat(::dirfd(dri), e->d_name, O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        found = true;
        break;
    }
    ::closedir(dri);
    return found;
}

// Unset or "0" means compositing; an empty value counts as disabled.
bool compositing_disabled() {
    const char* value = std::getenv(kDisableVar);
    return value && std::strcmp(value, "0") != 0;
}

}  // namespace

void choose_compositing() {
    if (std::getenv(kDisableVar) || has_gpu_render_node()) return;
    ::setenv(kDisableVar, "1", 1);
    qh::log::info(kTarget, "[窗口] 未找到 GPU 渲染节点，不使用合成模式");
}

std::string compositing_script() {
    return std::string("window.__QH_COMPOSITING__=") + (compositing_disabled() ? "false" : "true") + ";\n";
}

}  // namespace qh::desktop
