#include "desktop/page_facilities.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "desktop/navigation.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::shell";

std::string string_arg(const Document& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

std::string PageFacilities::unsupported_text(std::string_view name) {
    return fmt::format("Command {} is not supported by this shell", name);
}

Result<Json> PageFacilities::open_link(const Document& args) {
    const std::string uri = string_arg(args, "path");
    if (!is_openable_link(uri)) {
        qh::log::warn(kTarget, "[Shell] 拒绝打开链接: {}", uri);
        return Err(fmt::format("Not allowed to open {}: only http, https, mailto and tel links are opened", uri));
    }
    QH_CHECK(actions_.open_uri(uri));
    return Json(nullptr);
}

void PageFacilities::run(const std::string& name, const Document& args, Respond respond) {
    auto answer = [&respond](Result<Json> r) {
        if (r) {
            respond(true, std::move(r).value());
        } else {
            respond(false, Json(std::move(r).error()));
        }
    };
    const auto& endpoint = context_.updater.endpoints.empty() ? std::string() : context_.updater.endpoints.front();

    if (name == "app:version") return answer(Json(context_.version));
    if (name == "app:name") return answer(Json(context_.product_name));
    if (name == "app:identifier") return answer(Json(context_.identifier));
    if (name == "app:shell_version") return answer(Json(context_.shell_version));
    if (name == "event:listen") return answer(Json(next_listener_.fetch_add(1)));
    if (name == "event:unlisten") return answer(Json(nullptr));
    if (name == "event:emit" || name == "event:emit_to") {
        const auto payload = args.find("payload");
        channel_.push_event(string_arg(args, "event"), payload == args.end() ? Json(nullptr) : Json(*payload));
        return answer(Json(nullptr));
    }
    if (name == "shell:open") return answer(open_link(args));
    if (name == "updater:check") {
        return answer(Err(fmt::format("检查更新失败: 更新地址 {} 无应答", endpoint)));
    }
    if (name == "updater:download_and_install") {
        return answer(Err(fmt::format("下载更新失败: 更新地址 {} 无应答", endpoint)));
    }
    if (name == "process:restart") {
        qh::log::info(kTarget, "[Shell] 重新启动应用");
        actions_.restart();
        return answer(Err("重新启动失败"));
    }
    if (name == "process:exit") {
        const auto code = args.find("code");
        respond(true, Json(nullptr));
        actions_.exit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
        return;
    }
    answer(Err(unsupported_text(name)));
}

}  // namespace qh::desktop
