// A stand-in for the program in an install layout. It starts as the program does, holding the
// folder it runs from before anything else, prints one line on stdout and stays until its
// standard input closes.
//
//   program_probe                  held=<0|1> again=<0|1> exe=<the file it runs>
//   program_probe NAME [ARCHIVE V]  resolves the resource NAME as the program does, after
//                                  installing ARCHIVE as version V when given:
//                                  held=<0|1> found=<path, or - for none> (installed=<ok or failure>)

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/build_settings.h"
#include "core/events.h"
#include "core/state_registry.h"
#include "updater/install.h"
#include "updater/start.h"
#include "utils/sandbox.h"

namespace {

std::string own_executable() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
}

std::string resolve(const std::string& executable, const std::string& name) {
    qh::NullEventSink sink;
    qh::StateRegistry state;
    const std::string dir = qh::updater::shell_resource_dir(executable, qh::build::kDevelopmentBuild,
                                                            qh::build::kResourceDir);
    qh::AppHandle app{
        sink, [dir](std::string_view rel) { return std::optional<std::string>(dir + "/" + std::string(rel)); }, state};
    return qh::sandbox::resolve_resource_path(app, name).value_or("-");
}

}  // namespace

int main(int argc, char** argv) {
    const qh::updater::OwnFolder own = qh::updater::hold_own_folder();
    const std::string exe = own_executable();
    std::string line = "held=" + std::string(own.running.held() ? "1" : "0");
    if (argc < 2) {
        line += " again=" + std::string(own.started_again ? "1" : "0") + " exe=" + exe;
    } else {
        std::string installed;
        if (argc >= 4) {
            auto layout = qh::updater::locate_install(exe);
            qh::Result<void> done = layout ? qh::updater::install_package(argv[2], *layout, argv[3])
                                           : qh::Result<void>(qh::Err(layout.error()));
            installed = " installed=" + (done ? std::string("ok") : done.error());
        }
        line += " found=" + resolve(exe, argv[1]) + installed;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
