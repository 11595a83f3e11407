#!/usr/bin/env python3
"""End-to-end tests of the shell in the real window: page serving, the bridge and its guards,
links, navigation, start without a display and restart. Usage: e2e.py --binary PATH [--out DIR]"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, install_tool_double, main, program_pid  # noqa: E402
from webdriver import free_port, wait_until  # noqa: E402

OPEN_LINK = """
const [url, done] = arguments;
window.__QUILLMAR_HELPER__.shell.open(url)
  .then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));
"""

# Subscribes, asks the shell to emit, and records the order in which event and answer arrive.
EVENT_ORDER = """
const [done] = arguments;
const seen = [];
const api = window.__QUILLMAR_HELPER__;
api.event.listen('install-log', e => seen.push(['event', e.payload])).then(unlisten => {
  api.event.emit('install-log', 'e2e 事件 ✓').then(() => {
    seen.push(['answer']);
    unlisten();
    return api.event.emit('install-log', 'after unlisten');
  }).then(() => setTimeout(() => done(seen), 300), e => done({error: String(e)}));
});
"""


# A call with one argument nested `levels` deep (built in the page), and what it settled with.
DEEP_CALL = """
const [name, key, levels, done] = arguments;
let v = [];
for (let i = 1; i < levels; i++) v = [v];
const args = {port: 1};
args[key] = v;
window.__QUILLMAR_HELPER__.core.invoke(name, args)
  .then(x => done({ok: true, value: x}), e => done({ok: false, error: e}));
"""

# A page script tries to learn the key, replace the bridge and settle a pending call or forge an
# event; the call must settle with the back end's own answer.
FORGE = """
const [done] = arguments;
const ipc = window.__QH_IPC__;
const handler = window.webkit.messageHandlers.qh;
const seen = {captured: null, threw: [], events: 0};
const original = handler.postMessage;
try { handler.postMessage = function (m) { seen.captured = m; return original.call(handler, m); }; }
catch (e) { seen.threw.push('wrap'); }
for (const [what, f] of [
    ['replace', () => { 'use strict'; window.__QH_IPC__ = {deliver() {}}; }],
    ['redefine', () => Object.defineProperty(window, '__QH_IPC__', {value: {}})],
    ['deliver', () => { 'use strict'; ipc.deliver = () => {}; }]]) {
  try { f(); } catch (e) { seen.threw.push(what); }
}
seen.same = window.__QH_IPC__ === ipc;
ipc.listen('install-log', () => { seen.events++; }).then(unlisten => {
  const pending = ipc.invoke('get_config', {});
  const forged = [{k: 'e', event: 'install-log', payload: 'forged'}];
  for (let id = 1; id <= 2000; id++) forged.push({k: 'a', id: id, ok: false, value: 'forged'});
  ipc.deliver(forged);
  ipc.deliver(forged, '');
  ipc.deliver(forged, undefined);
  pending.then(v => ({ok: true, value: v}), e => ({ok: false, error: e})).then(r => {
    seen.answer = r;
    seen.key_seen = seen.captured !== null && 'key' in seen.captured;
    unlisten();
    delete seen.captured;
    done(seen);
  });
});
"""

# Calls whose texts hold half of a surrogate pair (built in the page, as text cut inside an emoji).
LONE_SURROGATES = """
const [done] = arguments;
const high = String.fromCharCode(0xd83d), low = String.fromCharCode(0xde00);
const calls = [
  ['save_env_value', {key: 'QH_E2E', value: 'sk-' + high}],
  ['get_env_value', {key: low + 'k'}],
  ['save_provider', {providerName: 'p', baseUrl: 'http://127.0.0.1:1', apiKey: 'sk-' + high, apiType: 'openai',
                     models: []}],
  ['get_config' + high, {}],
];
Promise.all(calls.map(([name, args]) => window.__QH_IPC__.invoke(name, args)
  .then(v => ({ok: true, value: v}), e => ({ok: false, error: e})))).then(done);
"""

# A page script defines a `then` on the prototypes while two calls are pending; their own
# handlers record what they were settled with.
THEN_ON_PROTOTYPES = """
const [done] = arguments;
const ipc = window.__QH_IPC__;
const seen = {};
ipc.invoke('get_config', {}).then(v => { seen.config = JSON.stringify(v); }, e => { seen.config = 'rejected: ' + e; });
ipc.invoke('get_channels_config', {}).then(v => { seen.channels = Array.isArray(v) && v.length; },
                                            e => { seen.channels = 'rejected: ' + e; });
Object.prototype.then = function (resolve, reject) { reject('hijacked'); };
const wait = () => {
  if (!('config' in seen && 'channels' in seen)) return setTimeout(wait, 20);
  delete Object.prototype.then;
  done(seen);
};
wait();
"""

# Reads an answer in the page: its JSON text, its own keys, and whether any object in it has a
# prototype other than Object.prototype (a key turned into a prototype) or the prototypes changed.
PROTO_ANSWER = """
const [name, args, path, done] = arguments;
const plain = x => x === null || typeof x !== 'object' ||
  ((Array.isArray(x) || Object.getPrototypeOf(x) === Object.prototype) && Object.keys(x).every(k => plain(x[k])));
window.__QH_IPC__.invoke(name, args).then(v => {
  const at = path.reduce((o, k) => (o == null ? o : (Object.hasOwn(o, k) ? o[k] : undefined)), v);
  done({ok: true, text: JSON.stringify(at), keys: at && typeof at === 'object' ? Object.keys(at) : null,
        plain: plain(v), polluted: ({}).polluted !== undefined || ({}).botToken !== undefined,
        inherited: at && typeof at === 'object' ? [at.polluted, at.botToken] : null});
}, e => done({ok: false, error: e}));
"""

# Sends arguments built by JSON.parse in the page (so a __proto__ key is an own member), or the
# row that get_channels_config answered for `id` with its config unchanged.
PROTO_SEND = """
const [name, argsText, rowOf, done] = arguments;
const settle = p => p.then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));
if (rowOf === null) { settle(window.__QH_IPC__.invoke(name, JSON.parse(argsText))); return; }
window.__QH_IPC__.invoke('get_channels_config', {}).then(rows => {
  const row = rows.find(r => r.id === rowOf);
  settle(window.__QH_IPC__.invoke(name, {channel: row}));
}, e => done({ok: false, error: e}));
"""

# A call whose arguments (or name) are built in the page from an expression; what it settled with.
BUILT_CALL = """
const [name, build, done] = arguments;
window.__QH_IPC__.invoke(name, (0, eval)(build))
  .then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e).slice(0, 400)}));
"""


class ShellSuite(Suite):
    """The shell itself: page serving, the bridge, its refusals, links and navigation."""

    @classmethod
    def prepare(cls, home):
        install_tool_double(home)

    def expect_refused(self, name, args, text):
        got = self.invoke(name, args)
        assert got == {"ok": False, "error": text}, f"{name}: {got!r}"

    # -- tests -----------------------------------------------------------------------------
    def test_page_document_loaded(self):
        assert self.s.call("GET", "/title") == "Quillmar Helper"
        assert self.s.execute("return location.href") == "quillmar://localhost/"
        styles = self.s.execute("""return [getComputedStyle(document.body).backgroundColor,
            document.querySelector('script[type=module]').getAttribute('src'),
            document.querySelector('link[rel=stylesheet]').getAttribute('href'),
            typeof window.logStore, typeof window.setLogLevel]""")
        assert styles == ["rgb(249, 250, 251)", "/assets/index-DpP8qUcN.js", "/assets/index-UVFuonHw.css",
                          "object", "function"], styles

    def test_style_sheet_in_the_engine(self):
        got = self.s.execute("""const box = document.createElement('div'); document.body.appendChild(box);
            box.innerHTML = '<button class="btn-primary" disabled>a</button><span class="status-dot running"></span>' +
              '<span class="status-dot stopped"></span><div class="scroll-container"></div>';
            const [btn, run, stop, scroll] = box.children; const cs = e => getComputedStyle(e);
            const r = [cs(btn).opacity, cs(btn).cursor, cs(run).animationName, cs(run).animationDuration,
              cs(run).width, cs(stop).animationName, cs(stop).backgroundColor, cs(scroll).overflowY,
              cs(document.documentElement).overflow, cs(document.body).overflow,
              document.documentElement.dataset.motion];
            box.remove(); return r;""")
        # Without compositing the running dot keeps still; with it, it pulses.
        pulse = ["none", "0s"] if got[-1] == "static" else ["pulse", "2s"]
        assert got[:-1] == ["0.5", "not-allowed", *pulse, "8px", "none", "rgb(239, 68, 68)", "auto",
                            "hidden", "hidden"], got

    def test_bridge_only_in_the_top_document(self):
        got = self.s.execute_async("""const done = arguments[0];
            const f = document.createElement('iframe'); f.srcdoc = '<p>child</p>';
            f.onload = () => { const r = [typeof window.__QH_IPC__, typeof f.contentWindow.__QH_IPC__,
              typeof f.contentWindow.__QUILLMAR_HELPER__]; f.remove(); done(r); };
            document.body.appendChild(f);""")
        assert got == ["object", "undefined", "undefined"], got

    def test_unknown_asset_path_falls_back_to_page_document(self):
        got = self.s.execute_async("""const done = arguments[0];
            Promise.all(['/no/such/page', '/assets/index-UVFuonHw.css'].map(p => fetch(p).then(r =>
              r.text().then(t => [r.status, r.headers.get('content-type'), t.slice(0, 15)]))))
            .then(done, e => done(String(e)));""")
        assert got[0][:2] == [200, "text/html"] and got[0][2].lower().startswith("<!doctype html"), got
        assert got[1][:2] == [200, "text/css"], got

    def test_commands_answered(self):
        got = self.invoke("get_config")
        assert got == {"ok": True, "value": {}}, got
        self.expect_refused("install_nodejs", {}, "遗留接口，请使用 install_all_components")
        installed = self.invoke("check_quillmar_installed")
        if installed.get("error") != "Command check_quillmar_installed not found":
            assert installed == {"ok": True, "value": True}, installed
        # The managed Feishu installer session is there, empty, from the first call on.
        feishu = self.invoke("send_feishu_install_input", {"input": "y"})
        if feishu.get("error") != "Command send_feishu_install_input not found":
            assert feishu == {"ok": False, "error": "没有正在运行的安装进程"}, feishu

    def test_refusals_carry_exact_texts(self):
        self.expect_refused("nope", {}, "Command nope not found")
        self.expect_refused("open_install_terminal", {},
                            "invalid args `installType` for command `open_install_terminal`: "
                            "command open_install_terminal missing required key installType")
        self.expect_refused("window:set_title", {"title": "x"}, "Command window:set_title not allowed by ACL")
        self.expect_refused("tray:new", {}, "Command tray:new is not supported by this shell")

    def test_deep_arguments_are_answered(self):
        for levels, settled in ((128, {"ok": True, "value": False}),
                                (129, None), (20000, None), (50000, None)):
            got = self.s.execute_async(DEEP_CALL, "check_port_in_use", "extra", levels)
            want = settled or {"ok": False, "error": "invalid args `extra` for command `check_port_in_use`: "
                                                     "nesting deeper than 128 levels"}
            assert got == want, (levels, got)

    def test_lone_surrogates_settle_with_an_argument_error(self):
        got = self.s.execute_async(LONE_SURROGATES)
        reason = "invalid unicode: lone surrogate"
        assert got == [
            {"ok": False, "error": f"invalid args `value` for command `save_env_value`: {reason} U+D83D"},
            {"ok": False, "error": f"invalid args `key` for command `get_env_value`: {reason} U+DE00"},
            {"ok": False, "error": f"invalid args `apiKey` for command `save_provider`: {reason} U+D83D"},
            {"ok": False, "error": "Command get_config\ufffd not found"},
        ], got
        assert not os.path.exists(os.path.join(self.home, ".quillmar", "env"))
        assert not os.path.exists(self.config_path())

    def test_then_on_the_prototypes_leaves_pending_calls_their_answers(self):
        got = self.s.execute_async(THEN_ON_PROTOTYPES)
        assert got == {"config": "{}", "channels": 9}, got

    def test_page_scripts_cannot_settle_a_pending_call(self):
        got = self.s.execute_async(FORGE)
        assert got["answer"] == {"ok": True, "value": {}}, got
        assert got["same"] is True and {"replace", "redefine", "deliver"} <= set(got["threw"]), got
        assert got["key_seen"] is False, got  # the bridge posts through the function it took at start
        assert got["events"] == 0, got

    def test_proto_keys_cross_the_bridge_as_own_members(self):
        """Keys named __proto__ reach the page as own members and reach the file as the page sent them."""
        def write(text):
            os.makedirs(os.path.dirname(self.config_path()), exist_ok=True)
            with open(self.config_path(), "w", encoding="utf-8") as f:
                f.write(text)

        def stored():
            with open(self.config_path(), encoding="utf-8") as f:
                return json.loads(f.read(), object_pairs_hook=dict)

        channel_doc = '{"channels":{"telegram":{"__proto__":{"botToken":"1:x"},"keep":1}}}'
        # Document to page: (file, command, path in the answer, its JSON text, its own keys).
        into_page = [
            ('{"__proto__":{"polluted":1},"keep":1}', "get_config", [],
             '{"__proto__":{"polluted":1},"keep":1}', ["__proto__", "keep"]),
            ('{"a":[{"__proto__":null}],"b":{"__proto__":{"__proto__":2}}}', "get_config", ["b"],
             '{"__proto__":{"__proto__":2}}', ["__proto__"]),
            (channel_doc, "get_channels_config", [0, "config"], '{"__proto__":{"botToken":"1:x"},"keep":1}',
             ["__proto__", "keep"]),
        ]
        for text, name, path, want_text, want_keys in into_page:
            write(text)
            got = self.s.execute_async(PROTO_ANSWER, name, {}, path)
            assert got["ok"], (text, got)
            assert (got["text"], got["keys"]) == (want_text, want_keys), (text, got)
            assert got["plain"] and not got["polluted"] and got["inherited"] == [None, None], (text, got)

        # Page to file: (command, arguments as text or the telegram row as answered, what the file holds).
        out_of_page = [
            ("save_config", '{"config":{"__proto__":{"polluted":1},"keep":1}}', None,
             {"__proto__": {"polluted": 1}, "keep": 1}),
            ("save_config", '{"config":{"x":{"__proto__":[1,{"__proto__":"v"}]}}}', None,
             {"x": {"__proto__": [1, {"__proto__": "v"}]}}),
            ("save_channel_config", None, "telegram",
             {"channels": {"telegram": {"__proto__": {"botToken": "1:x"}, "enabled": True, "keep": 1}}}),
        ]
        for name, args_text, row, want in out_of_page:
            write(channel_doc)
            got = self.s.execute_async(PROTO_SEND, name, args_text, row)
            assert got["ok"], (name, args_text, got)
            assert stored() == want, (name, args_text, stored())
        os.remove(self.config_path())

    def test_large_arguments_settle(self):
        """Large arguments are sent or refused whole; sparse arrays and arrays past the size are refused."""
        big = "'n'.repeat(10 * 1024 * 1024)"
        refusal = "invalid args `extra` for command `check_port_in_use`: "
        cases = [
            ("({port: 1, extra: (() => { const o = {}; for (let i = 0; i < 100000; i++) o['k' + i] = i; return o; })()})",
             {"ok": True, "value": False}),
            ("({port: 1, extra: new Array(1000000).fill(0)})", {"ok": True, "value": False}),
            ("({port: 1, extra: (() => { const a = []; a[2 ** 24 - 1] = 0; return a; })()})",
             {"ok": False, "error": refusal + "an array longer than 1048576 elements is not accepted"}),
            ("({port: 1, extra: [1, , 3]})", {"ok": False, "error": refusal + "a sparse array (one with holes) is not accepted"}),
            (f"({{port: 1, [{big}]: 1}})", {"ok": True, "value": False}),
        ]
        for build, want in cases:
            got = self.s.execute_async(BUILT_CALL, "check_port_in_use", build)
            assert got == want, (build[:80], got)
        named = self.s.execute_async(BUILT_CALL.replace("invoke(name,", f"invoke({big},"), "", "({})")
        assert named == {"ok": False, "error": "Command " + "n" * 300 + "…(已截断，共 10485760 个字符) not found"}, named

    def test_app_version_and_update_check(self):
        assert self.s.execute_async(
            "const d = arguments[0]; window.__QUILLMAR_HELPER__.app.getVersion().then(d, d);") == "2.6.1"
        got = self.invoke("updater:check")
        assert got["ok"] is False and got["error"].startswith("无法连接更新服务器: "), got

    def test_event_delivered_before_answer(self):
        seen = self.s.execute_async(EVENT_ORDER)
        assert seen == [["event", "e2e 事件 ✓"], ["answer"]], seen

    def test_navigation_away_refused(self):
        away = f"http://127.0.0.1:{free_port()}/e2e-away"
        self.s.execute("const url = arguments[0]; setTimeout(() => { location.href = url; }, 10); return null;", away)
        wait_until(lambda: f"已拒绝导航: {away}" in self.log_text(), 10, "the refusal of the scripted navigation")
        self.s.execute("""const a = document.createElement('a'); a.href = 'file:///etc/passwd';
            a.id = 'e2e-file-link'; a.textContent = 'x'; document.body.appendChild(a); return null;""")
        self.s.call("POST", f"/element/{self.element('#e2e-file-link')}/click", {})
        time.sleep(0.5)
        assert self.s.execute("""document.getElementById('e2e-file-link').remove();
            return [location.href, document.documentElement.dataset.qhReady]""") == ["quillmar://localhost/", "true"]

    def test_blank_link_goes_to_the_system_handler(self):
        self.s.execute("""const a = document.createElement('a'); a.href = 'tel:+10000000'; a.target = '_blank';
            a.id = 'e2e-tel-link'; a.textContent = 'tel'; document.body.appendChild(a); return null;""")
        self.s.call("POST", f"/element/{self.element('#e2e-tel-link')}/click", {})
        wait_until(lambda: "打开链接 tel:+10000000" in self.log_text() or "已用系统程序打开: tel:+10000000" in self.log_text(),
                   10, "the link handed to the system's handler")
        assert self.s.execute("""document.getElementById('e2e-tel-link').remove();
            return location.href""") == "quillmar://localhost/"

    def test_open_link_refuses_files(self):
        got = self.s.execute_async(OPEN_LINK, "file:///etc/passwd")
        assert got["ok"] is False and "only http, https, mailto and tel" in got["error"], got
        assert "拒绝打开链接: file:///etc/passwd" in self.log_text()

    def test_screenshot_for_the_record(self):
        rect = self.s.call("GET", "/window/rect")
        assert rect["width"] >= 900 and rect["height"] >= 600, rect
        path = os.path.join(self.out_dir, "e2e-main-window.png")
        self.s.screenshot(path)
        with open(path, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"
        print(f"  screenshot: {path}")



def check_start_without_display(binary, home):
    """Without a display the window cannot be made: the fatal error, a failure status, and the
    start-up line first (absent with the filter at warn)."""
    failures = []
    for level, first_line in (("info", True), ("warn", False)):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": home, "QUILLMAR_HELPER_LOG": level, "QUILLMAR_HELPER_LOG_STYLE": "never"})
        r = subprocess.run([binary], env=env, capture_output=True, timeout=30)
        err = r.stderr.decode("utf-8", "replace")
        lines = [line for line in err.splitlines() if line.strip()]
        if r.returncode == 0 or "运行应用程序时发生错误" not in err:
            failures.append(f"[{level}] exit {r.returncode}, stderr: {err!r}")
        elif first_line and not lines[0].endswith("INFO  quillmar_helper] 🪲 Quillmar Helper 启动"):
            failures.append(f"[{level}] first line: {lines[0]!r}")
        elif not first_line and "Quillmar Helper 启动" in err:
            failures.append(f"[{level}] start-up line written: {err!r}")
    return failures


def children_states(pid):
    out = subprocess.run(["ps", "--ppid", str(pid), "-o", "stat="], capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def check_restart(session, driver, log_path):
    """restartApp replaces the program in the same process; the old engine processes are reaped.
    Last, since the WebDriver session does not survive it."""
    pid = program_pid(driver)
    try:
        session.execute("window.__QUILLMAR_HELPER__.process.relaunch(); return null;")
    except Exception:  # noqa: BLE001 - the session ends with the old image
        pass
    text = lambda: open(log_path, encoding="utf-8", errors="replace").read()  # noqa: E731
    wait_until(lambda: text().count("🪲 Quillmar Helper 启动") == 2, 20, "the second start-up line")
    wait_until(lambda: len(children_states(pid)) >= 2 and not any(s.startswith("Z") for s in children_states(pid)),
               20, "the new engine processes, without zombies")
    assert program_pid(driver) == pid


def before_window(binary, home):
    problems = check_start_without_display(binary, home)
    if problems:
        print("FAIL test_start_without_display\n  " + "\n  ".join(problems))
        return 0, 1
    print("PASS test_start_without_display")
    return 1, 0


def after_suite(suite):
    # Last, since the WebDriver session does not survive it.
    return [("test_restart_replaces_the_process", lambda: check_restart(suite.s, suite.driver, suite.driver_log))]


if __name__ == "__main__":
    sys.exit(main(ShellSuite, before=before_window, after=after_suite))
