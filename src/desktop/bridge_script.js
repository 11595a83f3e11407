(function () {
  'use strict';
  if (window.__QH_IPC__) return;
  // The program fills in the placeholders (bridge_script.cpp); quoted ones become numbers, a flag and a text.
  var KEY = '@KEY@';
  var DELIVERY = '@DELIVERY@';
  var LIMIT = '@LIMIT@';
  var MAX_VALUES = '@MAX_VALUES@';
  var GLOBAL_API = '@GLOBAL@';
  // Taken before any page script runs, so a page that replaces them later changes nothing here.
  var channel = window.webkit.messageHandlers.qh;
  var post = channel.postMessage.bind(channel);
  var PromiseCtor = Promise;
  var Uint32ArrayCtor = Uint32Array;
  var random = crypto.getRandomValues.bind(crypto);
  var StringCtor = String;
  var logError = console.error.bind(console);
  var parseJSON = JSON.parse;
  var call = Function.prototype.call;
  var keysOf = Object.keys;
  var create = Object.create;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var protoOf = Object.getPrototypeOf;
  var stringify = JSON.stringify;
  var isArray = Array.isArray;
  var isFiniteNumber = Number.isFinite;
  var ObjectProto = Object.prototype;
  var hasOwn = call.bind(ObjectProto.hasOwnProperty);
  var ownMember = Object.hasOwn;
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

  // Thrown to end a copy; whatever else is thrown during one came from a Proxy's trap.
  var STOP = freeze(create(null));

  // Ends the copy `job` with the reason why the value it reads is not taken.
  function stop(job, why) {
    job.why = why;
    throw STOP;
  }

  // The value of a member from its own descriptor: a getter is never called, and a value that
  // reads otherwise than its descriptor says (a Proxy's traps) is refused.
  function memberValue(job, v, key, d) {
    if (d === undefined) return stop(job, 'a value that changes while it is read is not JSON data');
    if (!ownMember(d, 'value')) return stop(job, 'a getter is not JSON data');
    var value = d.value;
    var read = v[key];
    if (read !== value && (read === read || value === value)) {
      return stop(job, 'a value that changes while it is read is not JSON data');
    }
    return value;
  }

  // Takes `count` more values from the call's allowance.
  function take(job, count) {
    if (count > job.left) stop(job, 'more than ' + MAX_VALUES + ' values in one call are not accepted');
    job.left -= count;
  }

  function textOfArray(job, v, depth) {
    var length = describe(v, 'length').value;
    // A Proxy's trap may answer any value; nothing of it is converted.
    if (typeof length !== 'number') return stop(job, 'a value that cannot be read is not JSON data');
    // Refused before anything is read: the length is only a claim.
    if (length > MAX_VALUES) return stop(job, 'an array longer than ' + MAX_VALUES + ' elements is not accepted');
    take(job, length);
    var text = '[';
    for (var i = 0; i < length; i++) {
      var d = describe(v, i);
      if (d === undefined) return stop(job, 'a sparse array (one with holes) is not accepted');
      if (i > 0) text += ',';
      text += textOf(job, memberValue(job, v, i, d), depth + 1);
    }
    return text + ']';
  }

  function textOfObject(job, v, depth) {
    var names = keysOf(v);
    take(job, names.length);
    var text = '{';
    for (var i = 0; i < names.length; i++) {
      var key = names[i];
      // Members of the arguments object are the arguments, named in refusals.
      if (depth === 0) job.name = key;
      var value = memberValue(job, v, key, describe(v, key));
      // Left out, as in JSON.
      if (value === undefined) continue;
      if (text.length > 1) text += ',';
      text += stringify(key) + ':' + textOf(job, value, depth + 1);
    }
    return text + '}';
  }

  // The JSON text of one value read from the arguments; elements that are `undefined` are null.
  // Texts and keys are quoted by JSON.stringify, which looks up no toJSON on a primitive.
  function textOf(job, v, depth) {
    switch (typeof v) {
      case 'string': return stringify(v);
      case 'boolean': return v ? 'true' : 'false';
      case 'undefined': return 'null';
      case 'number': return isFiniteNumber(v) ? '' + v : stop(job, 'a number that is not finite is not JSON data');
      case 'function': return stop(job, 'a function is not JSON data');
      case 'symbol': return stop(job, 'a Symbol is not JSON data');
      case 'bigint': return stop(job, 'a BigInt is not JSON data');
      case 'object': break;
      default: return stop(job, 'a value of an unknown kind is not JSON data');
    }
    if (v === null) return 'null';
    var array = isArray(v);
    if (!array) {
      var proto = protoOf(v);
      if (proto !== ObjectProto && proto !== null) {
        return stop(job, 'an object that is not a plain object or array is not JSON data');
      }
    }
    // Past the limit (a cycle included): the back end names the argument.
    if (depth > LIMIT) {
      job.deep = true;
      throw STOP;
    }
    return array ? textOfArray(job, v, depth) : textOfObject(job, v, depth);
  }

  // The arguments as JSON text, each value read once, or the first argument that is not JSON
  // data ({name, reason}) or nests deeper than the back end reads ({name, deep}). The text is
  // what is checked and what is sent: as text, a member named __proto__ reaches the back end
  // as a member (a copy of the object made by the engine would turn it into a prototype).
  // It costs about what serialising the arguments costs.
  function argumentsText(args) {
    var job = { left: MAX_VALUES, name: 'args', why: null, deep: false };
    try {
      return { text: textOf(job, args, 0) };
    } catch (e) {
      // A Proxy's trap, or a revoked Proxy, throws when it is read.
      if (e !== STOP) return { name: job.name, reason: 'a value that cannot be read is not JSON data' };
      return job.deep ? { name: job.name, deep: true } : { name: job.name, reason: job.why };
    }
  }

  function argumentError(name, cmd, reason) {
    return 'invalid args `' + cutQuote(name) + '` for command `' + cutQuote(cmd) + '`: ' + reason;
  }

  // The message for a call, or the refusal text when the arguments are not JSON data.
  function message(id, name, args) {
    if (args == null) return { message: { key: KEY, id: id, cmd: name, args: '{}' } };
    var read = argumentsText(args);
    if (read.reason) return { refused: argumentError(read.name, name, read.reason) };
    if (read.deep) return { message: { key: KEY, id: id, cmd: name, args: '{}', tooDeep: read.name } };
    return { message: { key: KEY, id: id, cmd: name, args: read.text } };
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
        // Sent as JSON text, which the back end reads as it is. It answers through the message's reply:
        // the items up to this call's answer.
        promiseThen(post(stringify(built.message)), takeReply, ignore);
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

  // Answers and events in the order the back end queued them.
  function takeItems(items) {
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

  // A reply without a text is one the back end let go: its call is not answered.
  function takeReply(text) {
    if (typeof text === 'string') takeItems(parseJSON(text));
  }

  // Called by the back end only, with the items as JSON text: without the delivery key nothing happens.
  function deliver(text, key) {
    if (key !== DELIVERY) return;
    takeItems(parseJSON(text));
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
