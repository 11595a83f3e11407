#include "desktop/call_replies.h"

#include <utility>

namespace qh::desktop {

void CallReplies::keep(std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* context) {
    // A reply still kept under the id is let go: the answer's items name their call, so whichever
    // way they travel they settle the right one.
    waiting_[id] = Waiting{decltype(Waiting::reply)(webkit_script_message_reply_ref(reply)),
                           decltype(Waiting::context)(JSC_CONTEXT(g_object_ref(context)))};
}

bool CallReplies::answer(std::uint64_t id, const std::string& items) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return false;
    const Waiting waiting = std::move(found->second);
    waiting_.erase(found);
    JSCValue* text = jsc_value_new_string(waiting.context.get(), items.c_str());
    webkit_script_message_reply_return_value(waiting.reply.get(), text);
    g_object_unref(text);
    return true;
}

}  // namespace qh::desktop
