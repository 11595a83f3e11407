/*
 * Gives a test a throwaway home directory by pointing HOME and the double's directory variable at
 * a new place under /tmp, and puts both back on destruction. The tool double is copied from the
 * fixtures into that home; tests steer it through control.json and read its runs from
 * journal.jsonl. The environment belongs to the whole process, so overlapping homes must end in
 * reverse order of creation.
 */
#include "temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qh::testing {

namespace fs = std::filesystem;

namespace {

// The flag tells a variable that was unset from one that was set but empty, which the saved text
// alone cannot.
void restore_env(const char* name, bool had, const std::string& old) {
    if (had)
        ::setenv(name, old.c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TempHome::TempHome() {
    // mkdtemp overwrites the six X characters in place, so this string then holds the real
    // directory name.
    std::string tmpl = "/tmp/qh-home-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    home_ = tmpl;
    if (const char* h = std::getenv("HOME")) {
        had_home_ = true;
        // The value is copied because the pointer from getenv may not survive the setenv below.
        old_home_ = h;
    }
    if (const char* d = std::getenv("QUILLMAR_DOUBLE_DIR")) {
        had_double_dir_ = true;
        old_double_dir_ = d;
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("QUILLMAR_DOUBLE_DIR", double_dir().c_str(), 1);
    fs::create_directories(double_dir());
}

TempHome::~TempHome() {
    restore_env("HOME", had_home_, old_home_);
    restore_env("QUILLMAR_DOUBLE_DIR", had_double_dir_, old_double_dir_);
    // The error code overload reports failures without throwing, since an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(home_, ec);  // does not follow links
}

void TempHome::install_tool_double() const {
    const fs::path modules = fs::path(app_dir()) / "node_modules";
    const fs::path package = modules / "quillmar";
    fs::create_directories(modules / ".bin");
    fs::copy(fixture_path("quillmar"), package, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Dependencies inside the fixture are dropped from the copy, leaving just the double's own
    // files.
    fs::remove_all(package / "node_modules");
    fs::permissions(package / "bin" / "quillmar.js", fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
    const fs::path link = modules / ".bin" / "quillmar";
    std::error_code ec;
    // An older link is removed first, because create_symlink fails on an existing name and a
    // second install would throw.
    fs::remove(link, ec);
    // The target is relative to .bin, so it leads to node_modules/quillmar/bin/quillmar.js.
    fs::create_symlink("../quillmar/bin/quillmar.js", link);
}

void TempHome::write_control(const std::string& json_text) const {
    write_file(double_dir() + "/control.json", json_text);
}

std::vector<std::string> TempHome::journal() const {
    std::vector<std::string> lines;
    // A journal that does not exist yet reads as no lines, so a test can ask before the tool has
    // run.
    std::ifstream in(double_dir() + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

void TempHome::write_file(const std::string& path, const std::string& content) const {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string TempHome::read_file(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An empty name gives the fixtures directory itself with a trailing slash.
std::string fixture_path(const std::string& rel) { return std::string(QH_FIXTURES_DIR) + "/" + rel; }

}  // namespace qh::testing
