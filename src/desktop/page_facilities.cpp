/*
 * Answers the named operations a page calls. Short ones are answered before run returns, while the
 * update operations are posted to the worker pool and answer from there. A check leaves the
 * manifest it found in a field guarded by a mutex, and a later install of the same version takes
 * it from there instead of checking again. Download progress goes out as channel events, apart
 * from the final answer.
 */
#include "desktop/page_facilities.h"

#include <fmt/format.h>

#include <glib.h>

#include <cstdlib>

#include "core/build_settings.h"
#include "core/logger.h"
#include "core/quote.h"
#include "desktop/navigation.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::shell";

std::string string_arg(const Document& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

void reply(const Respond& respond, Result<Json> r) {
    if (r) {
        respond(true, std::move(r).value());
    } else {
        respond(false, Json(std::move(r).error()));
    }
}

// A key without a value still gives an empty "data" object, as when the total size is unknown;
// without a key there is no "data" at all. A chunk of 4096 bytes becomes
// {"event":"Progress","data":{"chunkLength":4096}}.
Json progress_event(const char* kind, const char* key = nullptr, std::optional<std::uint64_t> value = std::nullopt) {
    Json event = {{"event", kind}};
    if (key) {
        Json data = Json::object();
        if (value) data[key] = *value;
        event["data"] = std::move(data);
    }
    return event;
}

Json update_handle(const updater::Manifest& m, const std::string& current) {
    return Json{{"version", m.version},
                {"currentVersion", current},
                {"date", m.pub_date.empty() ? Json(nullptr) : Json(m.pub_date)},
                {"body", m.notes.empty() ? Json(nullptr) : Json(m.notes)}};
}

}  // namespace

PageFacilities::PageFacilities(const AppContext& context, OrderedChannel& channel, WindowActions actions,
                               std::shared_ptr<WorkerPool> pool, std::string executable)
    : context_(context), channel_(channel), actions_(std::move(actions)), pool_(std::move(pool)) {
    updater::UpdaterConfig config;
    config.endpoint = context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front();
    config.public_key = context.updater.public_key;
    config.current_version = context.version;
    // The overrides see the endpoint, key and version already filled in. The executable and
    // temporary folder are set afterwards, so the overrides cannot change them.
    updater::apply_development_overrides(config, build::kDevelopmentBuild,
                                         [](const char* name) -> const char* { return std::getenv(name); });
    config.executable = std::move(executable);
    config.temp_dir = g_get_tmp_dir();
    updater_ = std::make_unique<updater::Updater>(std::move(config));
}

void PageFacilities::sweep_leftovers() {
    pool_->post([updater = updater_.get()] {
        if (const std::size_t removed = updater->remove_leftovers()) {
            qh::log::info(kTarget, "[更新] 已清理未完成更新的残留: {} 项", removed);
        }
    });
}

Result<Json> PageFacilities::check_for_update() {
    auto found = updater_->check();
    if (!found) {
        // A failed check is not an error for the page when an installed version is waiting for a
        // restart: the answer then succeeds and names that version.
        if (auto installed = updater_->awaiting_restart()) {
            qh::log::info(kTarget, "[更新] 新版本 {} 已安装，重新启动后生效", *installed);
            return Json{{"installedVersion", *installed}};
        }
        qh::log::warn(kTarget, "[更新] 检查更新失败: {}", found.error());
        return Err(std::move(found).error());
    }
    std::lock_guard lock(found_mu_);
    // Stored even when empty, so a check that finds nothing clears an earlier manifest; a failed
    // check has already returned and leaves it as it was.
    found_ = *found;
    if (!*found) {
        qh::log::info(kTarget, "[更新] 已是最新版本 {}", context_.version);
        return Json(nullptr);
    }
    qh::log::info(kTarget, "[更新] 发现新版本 {}", (*found)->version);
    return update_handle(**found, context_.version);
}

Result<Json> PageFacilities::download_and_install(const Document& args) {
    const std::string version = string_arg(args, "version");
    const std::string channel = string_arg(args, "progressEvent");
    std::optional<updater::Manifest> update;
    {
        std::lock_guard lock(found_mu_);
        // Copied out so that the mutex is not held during the download and a check can store its
        // result meanwhile.
        if (found_ && found_->version == version) update = found_;
    }
    if (!update) {
        auto found = updater_->check();
        if (!found) return Err(std::move(found).error());
        // Only the version the page named is installed: if it asks for 1.2.0 and the new check
        // finds 1.3.0, the call fails.
        if (!*found || (*found)->version != version) return Err(fmt::format("没有可安装的更新 {}", cut_quote(version)));
        update = std::move(*found);
    }
    // Refers to the local event name, so the callbacks built on it are valid only during this
    // call. Without a "progressEvent" argument no progress is sent.
    auto emit = [this, &channel](const Json& payload) {
        if (!channel.empty()) channel_.push_event(channel, payload);
    };
    updater::DownloadEvents events{
        [&emit](std::optional<std::uint64_t> total) { emit(progress_event("Started", "contentLength", total)); },
        [&emit](std::uint64_t chunk) { emit(progress_event("Progress", "chunkLength", chunk)); },
        [&emit] { emit(progress_event("Finished")); }};
    qh::log::info(kTarget, "[更新] 开始下载并安装 {}", update->version);
    if (auto done = updater_->download_and_install(*update, events); !done) {
        qh::log::error(kTarget, "[更新] 更新失败: {}", done.error());
        return Err(std::move(done).error());
    }
    qh::log::info(kTarget, "[更新] 新版本 {} 已安装", update->version);
    return Json(nullptr);
}

std::string PageFacilities::unsupported_text(std::string_view name) {
    return fmt::format("Command {} is not supported by this shell", cut_quote(name));
}

Result<Json> PageFacilities::open_link(const Document& args) {
    const std::string uri = string_arg(args, "path");
    // A missing or non-text "path" arrives here as an empty string and is refused like an unlisted
    // scheme.
    if (!is_openable_link(uri)) {
        const std::string shown = mask_link_secrets(uri);
        qh::log::warn(kTarget, "[Shell] 拒绝打开链接: {}", shown);
        return Err(
            fmt::format("Not allowed to open {}: only http, https, mailto and tel links are opened", cut_quote(shown)));
    }
    QH_CHECK(actions_.open_uri(uri));
    return Json(nullptr);
}

void PageFacilities::run(const std::string& name, const Document& args, Respond respond) {
    auto answer = [&respond](Result<Json> r) { reply(respond, std::move(r)); };
    if (name == "app:version") return answer(Json(context_.version));
    if (name == "app:name") return answer(Json(context_.product_name));
    if (name == "app:identifier") return answer(Json(context_.identifier));
    if (name == "app:shell_version") return answer(Json(context_.shell_version));
    // fetch_add returns the value before the addition, so the first listener gets 1 and the next
    // 2. Only the number is handed out; no subscription is stored here, so unlisten has nothing to
    // undo.
    if (name == "event:listen") return answer(Json(next_listener_.fetch_add(1)));
    if (name == "event:unlisten") return answer(Json(nullptr));
    if (name == "event:emit" || name == "event:emit_to") {
        const auto payload = args.find("payload");
        channel_.push_event(string_arg(args, "event"), payload == args.end() ? Json(nullptr) : Json(*payload));
        return answer(Json(nullptr));
    }
    if (name == "shell:open") return answer(open_link(args));
    if (name == "updater:check") {
        // The job needs its own copy of respond, because the answer helper refers to a parameter
        // that is gone once run returns.
        return pool_->post_call([this, respond] { reply(respond, check_for_update()); }, respond);
    }
    if (name == "updater:download_and_install") {
        return pool_->post_call([this, args, respond] { reply(respond, download_and_install(args)); }, respond);
    }
    if (name == "process:restart") {
        qh::log::info(kTarget, "[Shell] 重新启动应用");
        actions_.restart();
        return answer(Err("重新启动失败"));
    }
    if (name == "process:exit") {
        const auto code = args.find("code");
        // Answered first, because exit may not come back. A code that is missing or not an
        // integer, such as "3" as text, exits with 0.
        respond(true, Json(nullptr));
        actions_.exit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
        return;
    }
    answer(Err(unsupported_text(name)));
}

}  // namespace qh::desktop
