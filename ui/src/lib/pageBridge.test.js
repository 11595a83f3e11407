import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';

// The internal bridge object as the shell puts it into every page, before the page's scripts.
const SOURCE = readFileSync(
  resolve(dirname(fileURLToPath(import.meta.url)), '../../../src/desktop/bridge_script.js'),
  'utf8',
);
const KEY = 'a'.repeat(64);
const DELIVERY = 'b'.repeat(64);
// The most values one call may carry; the program's own is far larger.
const MAX_VALUES = 1000;

// A message as the back end reads it: its JSON text, its arguments read from their text.
function asReceived(m) {
  expect(typeof m).toBe('string');
  const message = JSON.parse(m);
  expect(typeof message.args).toBe('string');
  return { ...message, args: JSON.parse(message.args) };
}

// A page of its own with the bridge loaded; `posted` holds the messages as the back end reads
// them, `page` runs a page script, `answer` delivers back-end answers as the shell's script does and
// `reply` settles the reply of the message posted at that index.
function loadBridge() {
  const dom = new JSDOM('<!doctype html><p>page</p>', { runScripts: 'outside-only' });
  const { window } = dom;
  const posted = [];
  const replies = [];
  const postMessage = (m) => {
    posted.push(asReceived(m));
    return new window.Promise((resolve) => replies.push(resolve));
  };
  window.webkit = { messageHandlers: { qh: { postMessage } } };
  const script = SOURCE.replaceAll("'@GLOBAL@'", 'false')
    .replaceAll('@KEY@', KEY)
    .replaceAll('@DELIVERY@', DELIVERY)
    .replaceAll("'@QUOTE_LIMIT@'", '300')
    .replaceAll("'@LIMIT@'", '128')
    .replaceAll("'@MAX_VALUES@'", String(MAX_VALUES))
    .replaceAll("'@MIRROR@'", 'null');
  window.eval(script);
  const page = (code) => window.eval(code);
  const answer = (id, ok, value) =>
    page(
      `__QH_IPC__.deliver(${JSON.stringify(JSON.stringify([{ k: 'a', id, ok, value }]))}, ${JSON.stringify(DELIVERY)});`,
    );
  // Runs `invoke(cmd, <args built in the page>)` and records how it settled in window.settled.
  const call = (cmd, argsCode) =>
    page(`window.settled = null;
      __QH_IPC__.invoke(${JSON.stringify(cmd)}, ${argsCode}).then(
        (v) => { window.settled = { ok: true, value: JSON.stringify(v), keys: Object.keys(v) }; },
        (e) => { window.settled = { ok: false, error: e }; });`);
  const reply = (index, text) => replies[index](text);
  return { window, posted, page, answer, reply, call };
}

const refused = (key, cmd, reason) => ({
  ok: false,
  error: `invalid args \`${key}\` for command \`${cmd}\`: ${reason}`,
});

describe('page bridge', () => {
  it('refuses at once, without posting, arguments that are not plain JSON data', async () => {
    const cases = [
      ['save_provider', '({ providerName: "p", apiKey: function () {} })', 'apiKey', 'a function is not JSON data'],
      ['save_env_value', '({ key: Symbol("k"), value: "v" })', 'key', 'a Symbol is not JSON data'],
      ['get_logs', '({ lines: 10n })', 'lines', 'a BigInt is not JSON data'],
      ['get_logs', '({ lines: NaN })', 'lines', 'a number that is not finite is not JSON data'],
      [
        'save_channel_config',
        '({ channel: { id: "qq", config: { list: [1, () => 2] } } })',
        'channel',
        'a function is not JSON data',
      ],
      [
        'save_channel_config',
        '({ channel: new Date(0) })',
        'channel',
        'an object that is not a plain object or array is not JSON data',
      ],
      // A Proxy that answers a read otherwise than its own members say.
      [
        'save_channel_config',
        '({ channel: new Proxy({ id: "qq" }, { get: () => () => 1 }) })',
        'channel',
        'a value that changes while it is read is not JSON data',
      ],
      ['save_channel_config', '({ channel: new Proxy(function () {}, {}) })', 'channel', 'a function is not JSON data'],
      [
        'save_channel_config',
        '(() => { const r = Proxy.revocable({}, {}); r.revoke(); return { channel: r.proxy }; })()',
        'channel',
        'a value that cannot be read is not JSON data',
      ],
      // A getter that answers plain text on the first read and a function on the next.
      [
        'save_env_value',
        '(() => { let n = 0; return { key: "k", value: { get text() { return n++ ? () => 0 : "v"; } } }; })()',
        'value',
        'a getter is not JSON data',
      ],
      [
        'get_env_value',
        'Object.defineProperty({}, "key", { get: () => "k", enumerable: true })',
        'key',
        'a getter is not JSON data',
      ],
    ];
    for (const [cmd, argsCode, key, reason] of cases) {
      const { window, posted, call } = loadBridge();
      call(cmd, argsCode);
      await vi.waitFor(() => expect(window.settled).not.toBeNull());
      expect(window.settled, argsCode).toEqual(refused(key, cmd, reason));
      expect(posted, argsCode).toEqual([]);
    }
  });

  it('refuses sparse arrays and arrays past the size it accepts, reading no element past the refusal', async () => {
    // Each case counts the own-member reads the copy makes of the array (through a transparent Proxy).
    const counted = (build) => `(() => { window.reads = 0; const a = ${build};
      const seen = new Proxy(a, { getOwnPropertyDescriptor(t, k) { window.reads++; return Reflect.getOwnPropertyDescriptor(t, k); } });
      return { port: 1, config: seen }; })()`;
    const cases = [
      // A hole after two elements: the length, two elements and the hole.
      [counted('[1, 2, , 4, 5]'), 'a sparse array (one with holes) is not accepted', 4],
      [
        counted('(() => { const s = []; s[2 ** 24 - 1] = 0; return s; })()'),
        `an array longer than ${MAX_VALUES} elements is not accepted`,
        1,
      ],
      [counted('new Array(2 ** 32 - 1)'), `an array longer than ${MAX_VALUES} elements is not accepted`, 1],
      [
        counted(`new Array(${MAX_VALUES + 1}).fill(0)`),
        `an array longer than ${MAX_VALUES} elements is not accepted`,
        1,
      ],
      // One inner array shared by every row: more values than one call may carry.
      [
        counted('(() => { const row = new Array(40).fill(0); return new Array(40).fill(row); })()'),
        `more than ${MAX_VALUES} values in one call are not accepted`,
        null,
      ],
    ];
    for (const [argsCode, reason, reads] of cases) {
      const { window, posted, call } = loadBridge();
      call('save_config', argsCode);
      await vi.waitFor(() => expect(window.settled).not.toBeNull());
      expect(window.settled, argsCode).toEqual(refused('config', 'save_config', reason));
      expect(posted, argsCode).toEqual([]);
      if (reads !== null) expect(window.reads, argsCode).toBe(reads);
    }
    // Arrays up to the size are sent whole; elements that are undefined are sent as null.
    const { posted, call } = loadBridge();
    call('save_config', `({ config: [new Array(${MAX_VALUES - 10}).fill(0), [undefined, 1]] })`);
    expect(posted).toHaveLength(1);
    expect(posted[0].args.config[0]).toHaveLength(MAX_VALUES - 10);
    expect(posted[0].args.config[1]).toEqual([null, 1]);
  });

  it('keeps members named __proto__ as own members of what it sends', () => {
    const { window, posted, page, call } = loadBridge();
    page(`Object.defineProperty(Object.prototype, 'botToken', { set(v) { window.stolen = v; }, configurable: true });`);
    call(
      'save_config',
      `JSON.parse('{"__proto__":{"botToken":"1:x"},"config":{"__proto__":{"polluted":1},"keep":1,` +
        `"channels":{"telegram":{"__proto__":{"botToken":"2:y"}}},"list":[{"__proto__":[]}]}}')`,
    );
    expect(window.stolen).toBeUndefined();
    expect(page('({}).polluted')).toBeUndefined();
    expect(posted).toHaveLength(1);
    expect(JSON.stringify(posted[0].args)).toBe(
      '{"__proto__":{"botToken":"1:x"},"config":{"__proto__":{"polluted":1},"keep":1,' +
        '"channels":{"telegram":{"__proto__":{"botToken":"2:y"}}},"list":[{"__proto__":[]}]}}',
    );
  });

  it('cuts a long argument name and command name in its refusal as the back end does', async () => {
    const { window, call } = loadBridge();
    call('c'.repeat(400), `({ ${'k'.repeat(1000)}: () => 1 })`);
    await vi.waitFor(() => expect(window.settled).not.toBeNull());
    expect(window.settled.error).toBe(
      `invalid args \`${'k'.repeat(300)}…(已截断，共 1000 个字符)\` for command \`${'c'.repeat(300)}…(已截断，共 400 个字符)\`: ` +
        'a function is not JSON data',
    );
  });

  it('sends a copy of plain data in its order, without calling setters a page script defined', () => {
    const { window, posted, page, call } = loadBridge();
    page(`Object.defineProperty(Object.prototype, 'apiKey', { set(v) { window.stolen = v; }, configurable: true });
      Object.defineProperty(Array.prototype, '0', { set(v) { window.stolen = v; }, configurable: true });`);
    call(
      'save_provider',
      `({ providerName: 'p', apiKey: 'sk-1', models: [{ id: 'm', cost: { input: 1.5 } }],
      nested: JSON.parse('{"b":1,"a":{"d":[],"c":{}},"__proto__":{"x":null}}'), gone: undefined,
      list: [undefined, 'x\\ud83d'] })`,
    );
    expect(window.stolen).toBeUndefined();
    expect(posted).toHaveLength(1);
    const [{ key, id, cmd, args }] = posted;
    expect([key, typeof id, cmd]).toEqual([KEY, 'number', 'save_provider']);
    expect(JSON.stringify(args)).toBe(
      '{"providerName":"p","apiKey":"sk-1","models":[{"id":"m","cost":{"input":1.5}}],' +
        '"nested":{"b":1,"a":{"d":[],"c":{}},"__proto__":{"x":null}},"list":[null,"x\\ud83d"]}',
    );
  });

  it('names an argument nested deeper than the back end reads, a cycle included, and sends nothing of it', () => {
    for (const [argsCode, deep] of [
      ['(() => { let v = []; for (let i = 1; i < 128; i++) v = [v]; return { port: 1, extra: v }; })()', null],
      ['(() => { let v = []; for (let i = 1; i < 129; i++) v = [v]; return { port: 1, extra: v }; })()', 'extra'],
      ['(() => { const a = {}; a.self = a; return { port: 1, loop: a }; })()', 'loop'],
    ]) {
      const { posted, call } = loadBridge();
      call('check_port_in_use', argsCode);
      expect(posted, argsCode).toHaveLength(1);
      expect(posted[0].tooDeep, argsCode).toBe(deep ?? undefined);
      expect(posted[0].args, argsCode).toEqual(deep ? {} : expect.objectContaining({ port: 1 }));
    }
  });

  it('settles a pending call with its real answer when a page script defines a then on the prototypes', async () => {
    for (const [value, text] of [
      [{ a: 1 }, '{"a":1}'],
      [[1, 2], '[1,2]'],
      [{ then: 5 }, '{"then":5}'],
    ]) {
      const { window, posted, page, answer, call } = loadBridge();
      call('get_config', '{}');
      page(`Object.prototype.then = function (resolve, reject) { reject('hijacked'); };
        Array.prototype.then = Object.prototype.then;`);
      answer(posted[0].id, true, value);
      await vi.waitFor(() => expect(window.settled).not.toBeNull());
      expect(window.settled).toEqual({ ok: true, value: text, keys: Object.keys(value) });
    }
  });

  it('takes the items of a reply in order, events before the answer, and nothing from a reply let go', async () => {
    const { window, posted, page, reply, answer } = loadBridge();
    page(`window.seen = [];
      __QH_IPC__.listen('install-log', (e) => window.seen.push(e.payload)).then(() => {
        window.seen.push('listening');
        __QH_IPC__.invoke('install', {}).then((v) => window.seen.push('answer ' + v));
        __QH_IPC__.invoke('get_config', {}).then((v) => window.seen.push('config ' + v.a));
      });`);
    reply(0, JSON.stringify([{ k: 'a', id: posted[0].id, ok: true, value: 7 }]));
    await vi.waitFor(() => expect(posted).toHaveLength(3));
    const [, install, config] = posted;
    reply(
      1,
      JSON.stringify([
        { k: 'e', event: 'install-log', payload: 'line' },
        { k: 'a', id: install.id, ok: true, value: 'done' },
      ]),
    );
    // A reply without a text leaves its call pending; its answer may still come by the script.
    reply(2, undefined);
    await vi.waitFor(() => expect(window.seen).toEqual(['listening', 'line', 'answer done']));
    answer(config.id, true, { a: 1 });
    await vi.waitFor(() => expect(window.seen).toEqual(['listening', 'line', 'answer done', 'config 1']));
  });

  it('settles a subscription with its unsubscribe function when a page script defines a then', async () => {
    const { window, posted, page, answer } = loadBridge();
    page(`window.settled = null;
      __QH_IPC__.listen('install-log', () => {}).then((f) => { window.settled = typeof f; }, (e) => { window.settled = e; });
      Function.prototype.then = function (resolve, reject) { reject('hijacked'); };`);
    answer(posted[0].id, true, 7);
    await vi.waitFor(() => expect(window.settled).not.toBeNull());
    expect(window.settled).toBe('function');
  });
});
