/*
 * Turns the build settings for the mirror and the code host into name and value pairs for a
 * child's environment. Joining lists only concatenates them, so a repeated name stays repeated.
 */
#include "utils/npm_mirror.h"

#include <iterator>

#include "core/build_settings.h"

namespace qh::npm_mirror {

Environment binary_hosts() {
    const std::string mirror = build::kNpmDownloadMirror;
    return {
        {"npm_config_disturl", mirror + "/binaries/node"},
        {"npm_config_sharp_binary_host", mirror + "/binaries/sharp"},
        {"npm_config_sqlite3_binary_site", mirror + "/binaries/sqlite3"},
    };
}

// Git reads KEY_n and VALUE_n for n below the count, so another rewrite needs a higher count too.
// "git@{host}:a/b" is fetched as a/b over https, without an SSH key.
Environment git_rewrites() {
    const std::string host = build::kCodeHost;
    const std::string insteadof_https = "url.https://" + host + "/.insteadOf";
    return {
        {"GIT_CONFIG_COUNT", "3"},
        {"GIT_CONFIG_KEY_0", insteadof_https},
        {"GIT_CONFIG_VALUE_0", "git@" + host + ":"},
        {"GIT_CONFIG_KEY_1", insteadof_https},
        {"GIT_CONFIG_VALUE_1", "ssh://git@" + host + "/"},
        {"GIT_CONFIG_KEY_2", "url." + std::string(build::kCodeHostProxy) + "https://" + host + "/.insteadOf"},
        {"GIT_CONFIG_VALUE_2", "https://" + host + "/"},
    };
}

void append(Environment& env, Environment more) {
    env.insert(env.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace qh::npm_mirror
