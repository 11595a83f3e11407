#pragma once
// Shared pieces of the configuration tests: a temp HOME, the client, and a captured log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "commands/registry.h"
#include "log_capture.h"
#include "temp_home.h"
#include "test_client.h"

namespace qh::testing {

// A fresh HOME, a captured log and a client with the configuration commands.
class ConfigTest : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    TestClient client{qh::commands::register_config_commands};

    std::string config_path() const { return home.config_dir() + "/quillmar.json"; }
    std::string env_path() const { return home.config_dir() + "/env"; }
    void write_config(const std::string& text) const { home.write_file(config_path(), text); }
    std::string read_config() const { return home.read_file(config_path()); }
    Document config_doc() const { return Document::parse(read_config()); }

    Answer ok_call(const std::string& name, const Document& args = Document::object()) {
        Answer a = client.call(name, args);
        EXPECT_TRUE(a.handled) << name;
        EXPECT_TRUE(a.ok) << name << ": " << a.error();
        return a;
    }
    std::string failed_call(const std::string& name, const Document& args = Document::object()) {
        Answer a = client.call(name, args);
        EXPECT_TRUE(a.handled) << name;
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        return a.error();
    }
};

}  // namespace qh::testing
