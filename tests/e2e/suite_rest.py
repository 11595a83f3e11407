#!/usr/bin/env python3
"""Pages at rest in the real window, in counts: with the gateway of the tool double running and writing a
line per second, and the page log fed far past its caps, the page log store, its drawn rows, the gateway
log tail and the page's elements stay within their bounds window after window; without compositing no
animation runs for ever.
Usage: suite_rest.py --binary PATH [--out DIR]   (QH_REST_WINDOWS, QH_REST_WINDOW_S: 3 windows of 20 s)"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, main, make_ready_sandbox, write_home_file  # noqa: E402
from webdriver import wait_until  # noqa: E402

WINDOWS = int(os.environ.get("QH_REST_WINDOWS", "3"))
WINDOW_S = float(os.environ.get("QH_REST_WINDOW_S", "20"))
STORE_CAP = 500  # debug and info entries
KEPT_CAP = 500  # warnings and errors, apart
TAIL_CAP = 50
ROWS_CAP = 60  # a 20 rem list shows about a dozen rows; the rest is overscan and slack

ENDLESS = """return document.getAnimations().filter(a => a.playState === 'running' && a.effect &&
  a.effect.getComputedTiming().iterations === Infinity).length;"""

# Feeds the page log through the page's own store at a steady pace: routine lines with an argument,
# and every tenth a warning or an error. Answers nothing; `window.__restFeed` counts what went in.
FEED = """
window.__restFeed = 0;
window.__restTimer = setInterval(() => {
  for (let i = 0; i < 200; i += 1) {
    const n = ++window.__restFeed;
    const level = n % 10 === 0 ? (n % 20 === 0 ? 'error' : 'warn') : (n % 3 ? 'debug' : 'info');
    window.logStore.add({ timestamp: new Date(), level, module: 'Bench', message: `entry ${n}`,
                          args: n % 2 ? [{ n, lines: ['a', 'b'] }] : [] });
  }
}, 100);
"""

COUNTS = """
const logs = window.logStore.logs;
const kept = logs.filter(e => e.level === 'warn' || e.level === 'error').length;
return { fed: window.__restFeed || 0, routine: logs.length - kept, kept,
         rows: document.querySelectorAll('[data-testid=app-log-row]').length,
         tail: document.querySelectorAll('[data-testid=service-log-line]').length,
         elements: document.getElementsByTagName('*').length };
"""


class RestSuite(Suite):
    uses_gateway_port = True

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)
        write_home_file(home, os.path.join(".quillmar-double", "control.json"), '{"gateway": {"log_every_ms": 1000}}')

    def static_motion(self):
        return self.js("return document.documentElement.dataset.motion") == "static"

    def test_a_running_gateway_leaves_no_endless_animation_without_compositing(self):
        got = self.invoke("start_service")
        assert got["ok"], got
        self.wait_text("quillmar 运行中", 30)
        if self.static_motion():
            assert self.js(ENDLESS) == 0, "an endless animation runs"
        else:
            print("  (the engine composites here: endless animations are allowed)")

    def test_advanced_page_stays_within_its_caps_window_after_window(self):
        self.click_text("高级", "aside button, nav button")
        wait_until(lambda: self.js("return !!document.querySelector('[data-testid=app-logs-list]')"), 10,
                   "the page log panel")
        self.js(FEED)
        windows = []
        try:
            for _ in range(WINDOWS):
                time.sleep(WINDOW_S)
                windows.append(self.js(COUNTS))
        finally:
            self.js("clearInterval(window.__restTimer)")
        print("  windows: " + "; ".join(f"fed {w['fed']} store {w['routine']}+{w['kept']} rows {w['rows']} "
                                       f"tail {w['tail']} elements {w['elements']}" for w in windows))
        self.screenshot("rest-advanced-after-feed")
        assert self.js("return !!document.querySelector('.status-dot.running')"), "the running dot"
        for w in windows:
            assert w["routine"] <= STORE_CAP and w["kept"] <= KEPT_CAP, w
            assert 0 < w["rows"] <= ROWS_CAP, w
            assert w["tail"] <= TAIL_CAP, w
        last = windows[-1]
        # the feed went far past both caps, and both stores are full
        assert last["fed"] > 4 * (STORE_CAP + KEPT_CAP), last
        assert (last["routine"], last["kept"]) == (STORE_CAP, KEPT_CAP), last
        assert max(w["elements"] for w in windows) <= windows[0]["elements"] + ROWS_CAP, windows
        # the newest entry is the one drawn at the bottom
        bottom = self.js("const r = document.querySelectorAll('[data-testid=app-log-row]');"
                         "return Array.from(r).map(e => e.innerText).filter(t => t.includes('entry ')).pop() || '';")
        fed = self.js("return window.__restFeed")
        assert f"entry {fed}" in bottom, (fed, bottom)
        if self.static_motion():
            assert self.js(ENDLESS) == 0, "an endless animation runs"


if __name__ == "__main__":
    main(RestSuite)
