#include "desktop/bridge_script.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"

namespace qh::desktop {

namespace {

constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (window.__QH_IPC__) return;
  var KEY = '@KEY@';
  var channel = window.webkit.messageHandlers.qh;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage({ key: KEY, id: id, cmd: String(cmd), args: args == null ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }

  function deliver(items) {
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item.k === 'e') {
        var handlers = listeners.get(item.event);
        if (!handlers) continue;
        Array.from(handlers.values()).forEach(function (handler) {
          try { handler({ event: item.event, payload: item.payload }); } catch (e) { console.error(e); }
        });
      } else {
        var call = pending.get(item.id);
        if (!call) continue;
        pending.delete(item.id);
        if (item.ok) call.resolve(item.value); else call.reject(item.value);
      }
    }
  }

  function listen(event, handler) {
    return invoke('event:listen', { event: String(event) }).then(function (id) {
      var handlers = listeners.get(event);
      if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
      handlers.set(id, handler);
      return function () {
        if (handlers.delete(id)) invoke('event:unlisten', { event: String(event), eventId: id }).catch(function () {});
      };
    });
  }

  // Build settings the pages need (the npm registry mirror the first-run wizard sends).
  var settings = Object.freeze({ npmRegistryMirror: @MIRROR@ });

  Object.defineProperty(window, '__QH_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, deliver: deliver, settings: settings }),
    writable: false, configurable: false, enumerable: false
  });

  // Links with the target "_blank" to the web, mail or phone go to the system's handler.
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented) return;
    var el = e.target;
    var a = el && el.closest ? el.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    var href = a.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    // A failure goes to the page, which tells the user; the address is the page's to mask.
    invoke('shell:open', { path: href }).catch(function (err) {
      window.dispatchEvent(new CustomEvent('quillmar-link-failed', { detail: { url: href, error: String(err) } }));
    });
  }, true);
@GLOBAL@})();
)JS";

constexpr const char* kGlobalApi = R"JS(
  function op(name) { return function (args) { return invoke(name, args); }; }
  Object.defineProperty(window, '__QUILLMAR_HELPER__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, emit: function (event, payload) { return invoke('event:emit', { event: event, payload: payload }); } }),
      app: Object.freeze({ getName: op('app:name'), getVersion: op('app:version'), getIdentifier: op('app:identifier'), getShellVersion: op('app:shell_version') }),
      shell: Object.freeze({ open: function (path) { return invoke('shell:open', { path: String(path) }); } }),
      process: Object.freeze({ exit: function (code) { return invoke('process:exit', { code: code | 0 }); }, relaunch: op('process:restart') }),
      updater: Object.freeze({ check: op('updater:check'), downloadAndInstall: op('updater:download_and_install') }),
      fs: Object.freeze({ exists: op('fs:exists'), readTextFile: op('fs:read_text_file') }),
      notification: Object.freeze({ isPermissionGranted: op('notification:is_permission_granted'), notify: op('notification:notify') })
    }),
    writable: false, configurable: false, enumerable: false
  });
)JS";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string bridge_script(const InvokeKey& key, bool global_page_api) {
    std::string script = kBridge;
    replace_all(script, "@GLOBAL@", global_page_api ? kGlobalApi : "");
    replace_all(script, "@KEY@", key.text());  // hexadecimal digits only
    // A JSON string is a JavaScript string literal; ASCII-only so no line separator ends it.
    replace_all(script, "@MIRROR@", nlohmann::json(build::kNpmRegistryMirror).dump(-1, ' ', true));
    return script;
}

}  // namespace qh::desktop
