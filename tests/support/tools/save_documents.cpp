// Saves the configuration document and one env value through the commands, in the HOME it is
// given. Run as a child under the sync-order recorder; exits 0 when both saves answered success.

#include <cstdio>

#include "commands/registry.h"
#include "test_client.h"

int main() {
    qh::testing::TestClient client(qh::commands::register_config_commands, 1);
    const qh::testing::Answer saved = client.call(
        "save_config", {{"config", {{"gateway", {{"mode", "local"}}}, {"note", "durable"}}}});
    const qh::testing::Answer env = client.call("save_env_value", {{"key", "DURABLE_KEY"}, {"value", "v"}});
    if (!saved.ok || !env.ok) {
        std::fprintf(stderr, "save_config: %s\nsave_env_value: %s\n", saved.error().c_str(), env.error().c_str());
        return 1;
    }
    return 0;
}
