#pragma once
// The mirror settings given to npm runs that fetch from the mirror: binary download hosts and the
// Git address rewrites that send code-host fetches through the proxy.

#include <string>
#include <utility>
#include <vector>

namespace qh::npm_mirror {

using Environment = std::vector<std::pair<std::string, std::string>>;

// npm_config_disturl, the sharp and the sqlite3 binary hosts.
Environment binary_hosts();
// GIT_CONFIG_COUNT and the three insteadOf rewrites of the code host.
Environment git_rewrites();

// Appends `more` to `env` in its order.
void append(Environment& env, Environment more);

}  // namespace qh::npm_mirror
