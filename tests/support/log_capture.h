#pragma once
// Captures every log line at debug level for the life of the object.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"

namespace qh::testing {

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
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // All lines, each followed by a newline.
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
    // Per line: whether one line holds `part`, and how many lines do.
    bool line_has(std::string_view part) const { return lines_with(part) > 0; }
    std::size_t lines_with(std::string_view part) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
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

}  // namespace qh::testing
