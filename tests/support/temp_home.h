#pragma once
// A temporary HOME for one test: created in SetUp, removed afterwards; HOME and the tool
// double's state directory point into it. PATH keeps the machine's node for the double.

#include <string>
#include <vector>

namespace qh::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& home() const { return home_; }
    std::string config_dir() const { return home_ + "/.quillmar"; }
    std::string app_dir() const { return home_ + "/.quillmar/sandbox/quillmar-app"; }
    // The double's state directory ($QUILLMAR_DOUBLE_DIR): journal.jsonl, control.json.
    std::string double_dir() const { return home_ + "/.quillmar-double"; }

    // Lays the tool double out in {app}/node_modules/quillmar with its .bin/quillmar link.
    void install_tool_double() const;
    // Writes the double's control.json (JSON text).
    void write_control(const std::string& json_text) const;
    // The journal's lines, each a JSON object text.
    std::vector<std::string> journal() const;

    void write_file(const std::string& path, const std::string& content) const;
    std::string read_file(const std::string& path) const;

private:
    std::string home_;
    std::string old_home_;
    bool had_home_ = false;
    std::string old_double_dir_;
    bool had_double_dir_ = false;
};

// Path to a fixture inside tests/fixtures.
std::string fixture_path(const std::string& rel);

}  // namespace qh::testing
