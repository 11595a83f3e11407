#include "desktop/bridge_script.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/quote.h"

namespace qh::desktop {

namespace {

constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (window.__QH_IPC__) return;
  var KEY = '@KEY@';
  var DELIVERY = '@DELIVERY@';
  // Taken before any page script runs, so a page that replaces them later changes nothing here.
  var channel = window.webkit.messageHandlers.qh;
  var post = channel.postMessage.bind(channel);
  var PromiseCtor = Promise;
  var random = crypto.getRandomValues.bind(crypto);
  var StringCtor = String;
  var logError = console.error.bind(console);
  var keysOf = Object.keys;
  var LIMIT = @LIMIT@;
  // Records without a prototype: no page script can hook their lookups.
  var pending = Object.create(null);
  var listeners = Object.create(null);

  // Ids are random (53 bits), so a page script cannot take the id of a call before it is made.
  function newId() {
    var words = new Uint32Array(2);
    for (;;) {
      random(words);
      var id = (words[0] & 0x1fffff) * 4294967296 + words[1];
      if (id > 0 && !(id in pending)) return id;
    }
  }

  // The first argument nested deeper than the back end reads, or null. The engine drops a message
  // far deeper than that without a word, so such an argument is named instead of sent.
  function tooDeep(args) {
    var names = keysOf(args);
    for (var n = 0; n < names.length; n++) {
      var stack = [[args[names[n]], 1]];
      while (stack.length) {
        var top = stack.pop(), v = top[0], depth = top[1];
        if (v === null || typeof v !== 'object') continue;
        if (depth > LIMIT) return names[n];
        var inner = keysOf(v);
        for (var i = 0; i < inner.length; i++) {
          var c = v[inner[i]];
          if (c !== null && typeof c === 'object') stack.push([c, depth + 1]);
        }
      }
    }
    return null;
  }

  function message(id, cmd, args) {
    var name = StringCtor(cmd);
    if (args == null) return { key: KEY, id: id, cmd: name, args: {} };
    var deep = typeof args === 'object' ? tooDeep(args) : null;
    if (deep === null) return { key: KEY, id: id, cmd: name, args: args };
    return { key: KEY, id: id, cmd: name, args: {}, tooDeep: deep };
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var id = newId();
      pending[id] = { resolve: resolve, reject: reject };
      try {
        post(message(id, cmd, args));
      } catch (e) {
        delete pending[id];
        reject(StringCtor((e && e.message) || e));
      }
    });
  }

  // Called by the back end only: without the delivery key nothing happens.
  function deliver(items, key) {
    if (key !== DELIVERY) return;
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item.k === 'e') {
        var handlers = listeners[item.event];
        if (!handlers) continue;
        var ids = Object.keys(handlers);
        for (var h = 0; h < ids.length; h++) {
          var handler = handlers[ids[h]];
          if (!handler) continue;
          try { handler({ event: item.event, payload: item.payload }); } catch (e) { logError(e); }
        }
      } else {
        var call = pending[item.id];
        if (!call) continue;
        delete pending[item.id];
        if (item.ok) call.resolve(item.value); else call.reject(item.value);
      }
    }
  }

  function listen(event, handler) {
    var name = StringCtor(event);
    return invoke('event:listen', { event: name }).then(function (id) {
      var handlers = listeners[name];
      if (!handlers) { handlers = Object.create(null); listeners[name] = handlers; }
      handlers[id] = handler;
      return function () {
        if (!(id in handlers)) return;
        delete handlers[id];
        invoke('event:unlisten', { event: name, eventId: id }).catch(function () {});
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

std::string bridge_script(const InvokeKey& key, const InvokeKey& delivery_key, bool global_page_api) {
    std::string script = kBridge;
    replace_all(script, "@GLOBAL@", global_page_api ? kGlobalApi : "");
    replace_all(script, "@KEY@", key.text());  // hexadecimal digits only
    replace_all(script, "@DELIVERY@", delivery_key.text());
    replace_all(script, "@LIMIT@", std::to_string(kMaxNesting));
    // A JSON string is a JavaScript string literal; ASCII-only so no line separator ends it.
    replace_all(script, "@MIRROR@", nlohmann::json(build::kNpmRegistryMirror).dump(-1, ' ', true));
    return script;
}

}  // namespace qh::desktop
