(function () {
  'use strict';
  if (window.__QH_IPC__) return;
  // The program fills in the placeholders (bridge_script.cpp); quoted ones become numbers, a flag and a text.
  var KEY = '@KEY@';
  var DELIVERY = '@DELIVERY@';
  var LIMIT = '@LIMIT@';
  var GLOBAL_API = '@GLOBAL@';
  // Taken before any page script runs, so a page that replaces them later changes nothing here.
  var channel = window.webkit.messageHandlers.qh;
  var post = channel.postMessage.bind(channel);
  var PromiseCtor = Promise;
  var Uint32ArrayCtor = Uint32Array;
  var random = crypto.getRandomValues.bind(crypto);
  var StringCtor = String;
  var logError = console.error.bind(console);
  var call = Function.prototype.call;
  var keysOf = Object.keys;
  var create = Object.create;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var protoOf = Object.getPrototypeOf;
  var isArray = Array.isArray;
  var same = Object.is;
  var isFiniteNumber = Number.isFinite;
  var ObjectProto = Object.prototype;
  var hasOwn = call.bind(ObjectProto.hasOwnProperty);
  var charCodeAt = call.bind(String.prototype.charCodeAt);
  var sliceText = call.bind(String.prototype.slice);
  var promiseThen = call.bind(Promise.prototype.then);
  var QUOTE_LIMIT = '@QUOTE_LIMIT@';
  // Records without a prototype: no page script can hook their lookups.
  var pending = create(null);
  var listeners = create(null);

  // Defines a member, so that no setter a page script put on a prototype is called.
  function put(target, key, value, enumerable) {
    var d = create(null);
    d.value = value;
    d.writable = true;
    d.enumerable = enumerable;
    d.configurable = true;
    defineProperty(target, key, d);
  }

  // The text, or its first QUOTE_LIMIT characters and a marker with the full count (as the back end cuts).
  function cutQuote(text) {
    var count = 0, end = 0;
    for (var i = 0; i < text.length; i++) {
      var unit = charCodeAt(text, i);
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
        var next = charCodeAt(text, i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) i++;
      }
      if (++count === QUOTE_LIMIT) end = i + 1;
    }
    return count <= QUOTE_LIMIT ? text : sliceText(text, 0, end) + '…(已截断，共 ' + count + ' 个字符)';
  }

  // Ids are random (53 bits), so a page script cannot take the id of a call before it is made.
  function newId() {
    var words = new Uint32ArrayCtor(2);
    for (;;) {
      random(words);
      var id = (words[0] & 0x1fffff) * 4294967296 + words[1];
      if (id > 0 && !(id in pending)) return id;
    }
  }

  // Why a value read from the arguments is no JSON data, or null when it is.
  function refusal(v) {
    switch (typeof v) {
      case 'string': case 'boolean': case 'undefined': return null;
      case 'number': return isFiniteNumber(v) ? null : 'a number that is not finite is not JSON data';
      case 'function': return 'a function is not JSON data';
      case 'symbol': return 'a Symbol is not JSON data';
      case 'bigint': return 'a BigInt is not JSON data';
      case 'object':
        if (v === null || isArray(v)) return null;
        var proto = protoOf(v);
        return proto === ObjectProto || proto === null ? null : 'an object that is not a plain object or array is not JSON data';
      default: return 'a value of an unknown kind is not JSON data';
    }
  }

  // The member's value from its own descriptor: a getter is never called, and a value that reads
  // otherwise than its descriptor says (a Proxy's traps) is refused.
  function memberOf(v, key) {
    var d = describe(v, key);
    if (d && !hasOwn(d, 'value')) return { refused: 'a getter is not JSON data' };
    if (!d || !same(v[key], d.value)) return { refused: 'a value that changes while it is read is not JSON data' };
    return { value: d.value };
  }

  // A plain copy of the arguments, each value read once, or the first argument that is not JSON
  // data ({name, reason}) or nests deeper than the back end reads ({name, deep}). The copy is
  // what is checked and what is sent. Members that are `undefined` are left out and elements
  // that are `undefined` become null, as in JSON.
  function plainCopy(args) {
    var root = create(null);
    var stack = create(null), n = 0;
    stack[n++] = [root, 'v', args, 0, 'args'];
    while (n) {
      var frame = stack[--n];
      var name = frame[4];
      try {
        var found = copyLevel(frame, stack, n);
      } catch (e) {
        // A Proxy's trap, or a revoked Proxy, throws when it is read.
        return { name: name, reason: 'a value that cannot be read is not JSON data' };
      }
      if (typeof found !== 'number') return found;
      n = found;
    }
    return { value: root.v };
  }

  // Copies one value of a frame into its slot and stacks its members; answers the new stack
  // size, or the refusal.
  function copyLevel(frame, stack, n) {
    var target = frame[0], slot = frame[1], v = frame[2], depth = frame[3], name = frame[4];
    var why = refusal(v);
    if (why !== null) return { name: name, reason: why };
    if (v === null || typeof v !== 'object') {
      put(target, slot, v === undefined ? null : v, true);
      return n;
    }
    if (depth > LIMIT) return { name: name, deep: true };
    var array = isArray(v);
    var copy = array ? [] : {};
    put(target, slot, copy, true);
    var names = array ? null : keysOf(v);
    var size = array ? memberOf(v, 'length').value : names.length;
    for (var i = 0; i < size; i++) {
      var key = array ? StringCtor(i) : names[i];
      var child = depth === 0 && !array ? key : name;
      var member = array && !hasOwn(v, key) ? { value: undefined } : memberOf(v, key);
      if (member.refused) return { name: child, reason: member.refused };
      if (member.value === undefined && !array) continue;
      // Placed now, so members keep their order; the value is filled in from the stack.
      put(copy, key, null, true);
      stack[n++] = [copy, key, member.value, depth + 1, child];
    }
    return n;
  }

  function argumentError(name, cmd, reason) {
    return 'invalid args `' + cutQuote(name) + '` for command `' + cutQuote(cmd) + '`: ' + reason;
  }

  // The message for a call, or the refusal text when the arguments are not JSON data.
  function message(id, name, args) {
    if (args == null) return { message: { key: KEY, id: id, cmd: name, args: {} } };
    var copied = plainCopy(args);
    if (copied.reason) return { refused: argumentError(copied.name, name, copied.reason) };
    if (copied.deep) return { message: { key: KEY, id: id, cmd: name, args: {}, tooDeep: copied.name } };
    return { message: { key: KEY, id: id, cmd: name, args: copied.value } };
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var name = StringCtor(cmd);
      var id = newId();
      var built = message(id, name, args);
      if (built.refused) {
        reject(built.refused);
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      try {
        post(built.message);
      } catch (e) {
        delete pending[id];
        reject(StringCtor((e && e.message) || e));
      }
    });
  }

  // An answer that is an object gets an own `then` that is no function, so settling the call
  // never calls a `then` that a page script put on a prototype.
  function settle(entry, ok, value) {
    if (!ok) {
      entry.reject(value);
      return;
    }
    if (value !== null && typeof value === 'object' && !hasOwn(value, 'then')) put(value, 'then', undefined, false);
    entry.resolve(value);
  }

  // Called by the back end only: without the delivery key nothing happens.
  function deliver(items, key) {
    if (key !== DELIVERY) return;
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item.k === 'e') {
        var handlers = listeners[item.event];
        if (!handlers) continue;
        var ids = keysOf(handlers);
        for (var h = 0; h < ids.length; h++) {
          var handler = handlers[ids[h]];
          if (!handler) continue;
          try { handler({ event: item.event, payload: item.payload }); } catch (e) { logError(e); }
        }
      } else {
        var entry = pending[item.id];
        if (!entry) continue;
        delete pending[item.id];
        settle(entry, item.ok, item.value);
      }
    }
  }

  function ignore() {}

  function listen(event, handler) {
    var name = StringCtor(event);
    return promiseThen(invoke('event:listen', { event: name }), function (id) {
      var handlers = listeners[name];
      if (!handlers) { handlers = create(null); listeners[name] = handlers; }
      handlers[id] = handler;
      var unlisten = function () {
        if (!(id in handlers)) return;
        delete handlers[id];
        promiseThen(invoke('event:unlisten', { event: name, eventId: id }), ignore, ignore);
      };
      // Settled like an answer: a then on the prototypes is not called on it.
      put(unlisten, 'then', undefined, false);
      return unlisten;
    });
  }

  // Build settings the pages need (the npm registry mirror the first-run wizard sends).
  var settings = freeze({ npmRegistryMirror: '@MIRROR@' });

  defineProperty(window, '__QH_IPC__', {
    value: freeze({ invoke: invoke, listen: listen, deliver: deliver, settings: settings }),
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
    promiseThen(invoke('shell:open', { path: href }), ignore, function (err) {
      window.dispatchEvent(new CustomEvent('quillmar-link-failed', { detail: { url: href, error: String(err) } }));
    });
  }, true);

  if (!GLOBAL_API) return;
  function op(name) { return function (args) { return invoke(name, args); }; }
  defineProperty(window, '__QUILLMAR_HELPER__', {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({ listen: listen, emit: function (event, payload) { return invoke('event:emit', { event: event, payload: payload }); } }),
      app: freeze({ getName: op('app:name'), getVersion: op('app:version'), getIdentifier: op('app:identifier'), getShellVersion: op('app:shell_version') }),
      shell: freeze({ open: function (path) { return invoke('shell:open', { path: String(path) }); } }),
      process: freeze({ exit: function (code) { return invoke('process:exit', { code: code | 0 }); }, relaunch: op('process:restart') }),
      updater: freeze({ check: op('updater:check'), downloadAndInstall: op('updater:download_and_install') }),
      fs: freeze({ exists: op('fs:exists'), readTextFile: op('fs:read_text_file') }),
      notification: freeze({ isPermissionGranted: op('notification:is_permission_granted'), notify: op('notification:notify') })
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
