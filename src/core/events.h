#pragma once
// Named events sent to every window ("install-progress", "install-log", ...).

#include <string>
#include <string_view>

#include "core/json.h"

namespace qh {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Drops every event (commands called where no window listens).
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

}  // namespace qh
