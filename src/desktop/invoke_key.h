#pragma once
// The process's invoke key: random per process, put only into documents of the program's own
// origin, and compared in constant time against the key every page call carries.

#include <string>
#include <string_view>

namespace qh::desktop {

class InvokeKey {
public:
    // 32 random bytes as 64 lower-case hexadecimal digits.
    static InvokeKey generate();
    explicit InvokeKey(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    bool matches(std::string_view candidate) const;

private:
    std::string text_;
};

}  // namespace qh::desktop
