#pragma once
// The message replies of the page's calls that wait for their answers, by call id. Main thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace qh::desktop {

class CallReplies {
public:
    // Keeps `reply`, and the engine context its text will be made in, until call `id` is answered.
    void keep(std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* context);
    // Sends `items` as the text of call `id`'s reply and lets it go; false when no reply waits for it.
    bool answer(std::uint64_t id, const std::string& items);

private:
    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
    };
    struct ObjectUnref {
        void operator()(gpointer p) const { g_object_unref(p); }
    };
    struct Waiting {
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
        std::unique_ptr<JSCContext, ObjectUnref> context;
    };
    std::unordered_map<std::uint64_t, Waiting> waiting_;
};

}  // namespace qh::desktop
