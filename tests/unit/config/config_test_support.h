#pragma once
// Shared pieces of the configuration tests: a temp HOME, the client, and a captured log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "core/logger.h"
#include "temp_home.h"
#include "test_client.h"

namespace qh::testing {

// Captures every log line at debug level for the life of the object.
class LogCapture {
public:
    LogCapture() {
        log::init(log::parse_filter("debug"), [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() {
        log::init(log::parse_filter("info"), [](std::string_view) {});
    }
    std::string text() const {
        std::lock_guard lock(mu_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    std::size_t count(const std::string& part) const {
        std::string all = text();
        std::size_t n = 0;
        for (auto pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + 1)) ++n;
        return n;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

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
