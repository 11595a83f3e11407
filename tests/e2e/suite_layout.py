#!/usr/bin/env python3
"""Every page in the real window at the smallest and the start size: no control out of reach at
900x600 (no horizontal overflow, every button and field reachable by scrolling the page area
vertically), the toasts of the window and of the AI page both in sight and clear of the page header,
the docked link toast over no control, and every visible text at WCAG AA contrast against its
composited background, at rest and under the pointer. suite_focus.py and suite_layout_large_text.py run
its helpers again for the focus and for a larger text.
Usage: suite_layout.py --binary PATH [--out DIR]"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pixels  # noqa: E402
from harness import ROOT, Suite, main, make_ready_sandbox  # noqa: E402
from webdriver import wait_until  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
FOCUS_WHAT = """const el = document.activeElement;
return el ? `${el.tagName} ${el.title || ''} ${(el.innerText || '').trim().slice(0, 30)}` : 'none';"""

PAGES = [  # page id, header title, what shows the page is drawn
    ("dashboard", "概览", "return !!document.querySelector('[data-testid=service-status-card]')"),
    ("ai", "AI 模型配置", "return !!document.querySelector('[data-provider]')"),
    ("channels", "消息渠道", "return document.querySelectorAll('button[data-channel]').length === 4"),
    ("advanced", "高级", "return !!document.querySelector('[data-testid=app-logs-list]')"),
    ("settings", "设置", "return !!document.querySelector('[data-page=\"settings\"]')"),
    ("help", "使用帮助", "return document.querySelectorAll('a[data-card]').length === 4"),
]
CHANNELS = ["quillmar-lark", "qqbot", "wecom", "ddingtalk"]

# The controls that lie out of reach: outside the window sideways, or cut off by an ancestor that
# clips without scrolling that way; and every scrolling area wider than its box.
OUT_OF_REACH = r"""
const scrolls = (v) => v === 'auto' || v === 'scroll';
const out = [];
const controls = document.querySelectorAll('button, input, select, textarea, a[href], [role=button]');
for (const el of controls) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility !== 'visible') continue;
  const name = (el.innerText || el.value || el.title || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 30);
  const bad = (why) => out.push(`${name}: ${why} (${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)})`);
  if (r.left < -1 || r.right > innerWidth + 1) { bad('outside the window sideways'); continue; }
  let vertical = false;  // inside an area that scrolls vertically
  // Up to the first fixed box: the ancestors above it do not clip it.
  for (let e = el, a = el.parentElement; a && a !== document.documentElement; e = a, a = a.parentElement) {
    if (getComputedStyle(e).position === 'fixed') break;
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const b = a.getBoundingClientRect();
    const by = `${a.tagName.toLowerCase()}.${a.className.toString().split(' ').slice(0, 4).join('.')} ${Math.round(b.left)}..${Math.round(b.right)} x ${Math.round(b.top)}..${Math.round(b.bottom)}`;
    if (r.left < b.left - 1 || r.right > b.right + 1) { bad(`cut off sideways by ${by}`); break; }
    if (scrolls(s.overflowY)) { vertical = true; continue; }
    if (!vertical && (r.top < b.top - 1 || r.bottom > b.bottom + 1)) { bad(`cut off below or above by ${by}`); break; }
  }
  if (!vertical && (r.top < -1 || r.bottom > innerHeight + 1)) bad('outside the window');
}
for (const a of document.querySelectorAll('*')) {
  const s = getComputedStyle(a);
  if (scrolls(s.overflowX) && a.scrollWidth > a.clientWidth + 1 && a.clientWidth > 0) {
    const tag = a.getAttribute('data-testid') || a.className.toString().slice(0, 60);
    out.push(`scrolls sideways: ${tag} (${a.scrollWidth} > ${a.clientWidth})`);
  }
}
return out;
"""

# Texts squeezed to about one character a line: a run of characters laid out on several lines, two or more of
# them no wider than a character and a half.
STACKED = r"""
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  if ([...text].length < 2 || !node.parentElement) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const lines = Array.from(range.getClientRects()).filter(r => r.width > 0);
  const style = getComputedStyle(node.parentElement);
  if (style.whiteSpace.startsWith('pre') || style.whiteSpace === 'break-spaces') continue;  // laid out as written
  const size = parseFloat(style.fontSize);
  if (lines.filter(r => r.width < size * 1.5).length >= 2) out.push(`${text.slice(0, 20)}: one character a line`);
}
return out;
"""

# The overview's texts cut with an ellipsis.
CUT_TEXTS = r"""
return Array.from(document.querySelectorAll('[data-page=dashboard] .truncate'))
  .filter(e => e.scrollWidth > e.clientWidth + 1).map(e => e.innerText);
"""

RECTS = r"""
const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
return {
  toasts: Array.from(document.querySelectorAll('[role=status]')).map(e => ({text: e.innerText, box: box(e)})),
  header: Array.from(document.querySelectorAll('main header h1, main header p, [data-testid=header-controls] > *')).map(box),
  view: [innerWidth, innerHeight],
};
"""


# Waits in the page until two toasts stand still at full opacity for two frames, then answers RECTS.
BOTH_SETTLED = r"""
const [rects, done] = [new Function(arguments[0]), arguments[arguments.length - 1]];
let last = '';
const poll = () => {
  const toasts = Array.from(document.querySelectorAll('[role=status]'));
  const now = JSON.stringify(rects());
  if (toasts.length === 2 && toasts.every(t => getComputedStyle(t).opacity === '1') && now === last) return done(rects());
  last = now;
  requestAnimationFrame(() => requestAnimationFrame(poll));
};
poll();
"""


# Without compositing every change paints again the part of the view it touches, working out each box's effects
# over it anew: no box of 100x100 px or more may draw a soft shadow (its blur; a focus ring's sharp edge is fine),
# and no box of half the window or more (the window's ground) a gradient. One walk answers both lists, as
# "a soft shadow: ..." and "a wide gradient: ..." findings.
STATIC_PAINT = r"""
if (document.documentElement.dataset.motion !== 'static') return ['the page is not in the static mode'];
const half = window.innerWidth * window.innerHeight / 2;
const found = [];
const named = (el, r) => `${el.tagName.toLowerCase()}.${String(el.className).split(' ').slice(0, 4).join('.')} ` +
                         `(${Math.round(r.width)}x${Math.round(r.height)})`;
const softShadow = (shadow) => shadow.split(/,(?![^(]*\))/).find((part) => {
  if (/rgba\([^)]*,\s*0\)/.test(part)) return false;
  const lengths = part.replace(/rgba?\([^)]*\)/, '').match(/-?[\d.]+px/g) || [];
  return lengths.length >= 3 && parseFloat(lengths[2]) > 0;
});
for (const el of document.querySelectorAll('body *')) {
  const r = el.getBoundingClientRect();
  if (r.width < 100 || r.height < 100) continue;
  const style = getComputedStyle(el);
  const shadow = style.boxShadow === 'none' ? undefined : softShadow(style.boxShadow);
  if (shadow) found.push(`a soft shadow: ${named(el, r)}: ${shadow.trim()}`);
  if (r.width * r.height >= half && /gradient\(/.test(style.backgroundImage)) found.push(`a wide gradient: ${named(el, r)}`);
}
return found;
"""


# The overview's and the advanced page's scroll areas take their size from their parent, so a figure or a log line
# changed while the page rests is laid out inside the area, not from the window's root: each area is as tall as its
# parent, and holds no fixed-position box (the area would become its containing block).
LAYOUT_ROOTS = r"""
const roots = [...document.querySelectorAll('[data-page-area] .layout-root')];
const found = [];
for (const el of roots) {
  const contain = getComputedStyle(el).contain;
  if (!/size/.test(contain) || !/layout/.test(contain)) found.push(`contain is "${contain}"`);
  const height = el.getBoundingClientRect().height, parent = el.parentElement.getBoundingClientRect().height;
  if (height < 1 || Math.abs(height - parent) > 1) found.push(`${Math.round(height)} px tall in ${Math.round(parent)} px`);
  for (const d of el.querySelectorAll('*')) {
    if (getComputedStyle(d).position === 'fixed') found.push(`a fixed box inside: ${d.tagName.toLowerCase()}`);
  }
}
return {count: roots.length, found};
"""
LAYOUT_ROOT_PAGES = ("dashboard", "advanced")


# The end states only: no transition runs, so a capture or a colour read shows the state reached.
NO_TRANSITIONS = """
if (!document.getElementById('qh-no-transitions')) {
  const s = document.createElement('style');
  s.id = 'qh-no-transitions';
  s.textContent = '*, *::before, *::after { transition: none !important; }';
  document.head.appendChild(s);
}
"""

# The focused control (each one marked once with a number), its box and what it is; null on the body.
ACTIVE = r"""
const el = document.activeElement;
if (!el || el === document.body || el === document.documentElement) return null;
window.__qhStops = window.__qhStops || 0;
if (!el.dataset.qhStop) { window.__qhStops += 1; el.dataset.qhStop = String(window.__qhStops); }
const r = el.getBoundingClientRect();
const label = (el.innerText || el.getAttribute('aria-label') || el.title || el.value || el.type || '').trim();
return {id: el.dataset.qhStop, box: [r.left, r.top, r.right, r.bottom], what: `${el.tagName} ${label.slice(0, 30)}`,
        dpr: devicePixelRatio, view: [innerWidth, innerHeight]};
"""

# Every control of the window outside the toasts, each scrolled into view within its scroll area: those
# whose centre another element covers.
COVERED = r"""
const toasts = (el) => el.closest('[data-testid=toast-dock], [data-testid=toast-host]');
const what = (el) => el ? `${el.tagName.toLowerCase()} ${(el.innerText || el.getAttribute('aria-label') || el.title || '').trim().slice(0, 40)}` : 'nothing';
const out = [];
let checked = 0;
for (const el of document.querySelectorAll('button, input, select, textarea, a[href], [role=button]')) {
  if (toasts(el)) continue;
  let r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility !== 'visible') continue;
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  checked += 1;
  if (!hit || !(hit === el || el.contains(hit))) out.push(`${what(el)} lies under ${what(hit)}`);
}
const dock = document.querySelector('[data-testid=toast-dock]');
return {covered: out, checked, docked: dock ? dock.innerText : ''};
"""

# The controls the pointer can rest on, in view: buttons, links, labels, selects and check boxes.
HOVER_TARGETS = r"""
return Array.from(document.querySelectorAll('button, a[href], [role=button], label, select, input[type=checkbox]'))
  .filter(el => {
    if (el.closest('[disabled], [aria-disabled="true"]')) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility === 'visible';
  });
"""


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def contrast_script(scope="null"):
    """The page-side contrast check as a function body: the module's text without its exports. `scope` is
    the script expression of the element whose box is checked (the whole document by default)."""
    with open(os.path.join(ROOT, "ui", "src", "test", "contrast.js"), encoding="utf-8") as f:
        source = f.read().replace("export function", "function")
    return source + f"\nreturn contrastFailures(document, {scope});"


def inflate(box, by):
    return [box[0] - by, box[1] - by, box[2] + by, box[3] + by]


class LayoutSuite(Suite):
    uses_gateway_port = True
    shot_prefix = ""  # a suite that runs these checks again names its screenshots apart

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)

    # -- helpers ---------------------------------------------------------------------------
    def go(self, page):
        self.click(f'button[data-nav="{page}"]')
        title, settled = next((t, s) for p, t, s in PAGES if p == page)
        wait_until(lambda: self.texts("main header h1") == [title], 10, f"the title {title!r}")
        wait_until(lambda: self.js(settled), 20, f"the page {page} drawn")
        self.wait_still()

    def select_channel(self, channel_id):
        self.click(f'button[data-channel="{channel_id}"]')
        wait_until(lambda: self.js(f"return !!document.querySelector('[data-channel-form=\"{channel_id}\"]')"), 10,
                   f"the form of {channel_id}")
        self.wait_still()

    def shot(self, name):
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        time.sleep(0.3)
        self.screenshot(self.shot_prefix + name)

    def views(self):
        """Every page, and each channel form, shown in turn: yields a name for each."""
        for page, _, _ in PAGES:
            self.go(page)
            if page != "channels":
                yield page
                continue
            for channel_id in CHANNELS:
                self.select_channel(channel_id)
                yield f"channels-{channel_id}"

    def check_reach(self, name, problems):
        got = self.js(OUT_OF_REACH) + self.js(STACKED)
        problems.extend(f"{name}: {p}" for p in got)

    def check_contrast(self, name, problems):
        problems.extend(f"{name}: {f}" for f in self.js(contrast_script()))

    def hover(self, ref):
        """A real pointer move onto the element's centre."""
        self.s.call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: ref}, "x": 0, "y": 0}]}]})

    def check_hover_contrast(self, name, problems):
        """Each control under the pointer in turn: every text in its box at AA contrast."""
        self.js(NO_TRANSITIONS)
        script = contrast_script("arguments[0]")
        count = 0
        for target in self.js(HOVER_TARGETS):
            self.js("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'})", target)
            self.hover(target[ELEMENT])
            problems.extend(f"{name}, under the pointer: {f}" for f in self.js(script, target))
            count += 1
        self.s.call("DELETE", "/actions")
        return count

    def frame_box(self, at):
        """The focused control's box in capture pixels, widened by the ring and a little more."""
        dpr = at["dpr"]
        return inflate([v * dpr for v in at["box"]], 7 * dpr)

    def check_focus_walk(self, name, problems, from_body=True, limit=90):
        """Tab (real X key presses) through every control the focus reaches until it comes back to the
        first one: each shows a change of pixels around it while it has the focus, against the same
        window with the focus taken off it. Answers the number of controls reached."""
        self.js(NO_TRANSITIONS)
        if from_body:
            self.js("if (document.activeElement) document.activeElement.blur();")
        seen = []
        outside = 0
        for _ in range(limit):
            self.x_press("Tab")
            at = self.js(ACTIVE)
            if at is None:
                outside += 1
                if outside >= 2:
                    break
                continue
            if seen and at["id"] == seen[0]:
                break
            seen.append(at["id"])
            box = self.frame_box(at)
            focused = pixels.settled(self.s, box)
            self.js("document.activeElement.blur();")
            plain = pixels.settled(self.s, box)
            self.js("document.querySelector(`[data-qh-stop='${arguments[0]}']`).focus({preventScroll: true});", at["id"])
            changed = pixels.changed(focused, plain)
            if changed < 20:
                problems.append(f"{name}: no visible focus on {at['what']} ({changed} pixels changed)")
        else:
            problems.append(f"{name}: the focus did not come round within {limit} Tab presses")
        return len(seen)

    def open_failing_link(self):
        """A link the system cannot open (this machine has no browser), clicked for real: the docked toast."""
        self.js("""const a = document.createElement('a'); a.id = 'e2e-link'; a.target = '_blank';
                   a.href = 'https://docs.example.com/layout'; a.textContent = '外部链接';
                   Object.assign(a.style, {position: 'fixed', left: '8px', bottom: '8px', zIndex: 200});
                   document.body.appendChild(a);""")
        self.click("#e2e-link")
        self.js("document.getElementById('e2e-link').remove()")
        wait_until(lambda: "无法打开链接" in self.js(
            "const d = document.querySelector('[data-testid=toast-dock]'); return d ? d.innerText : ''"), 10,
            "the docked link toast")
        self.wait_still()

    def dismiss_docked(self):
        self.js("const t = document.querySelector('[data-testid=toast-dock] [role=status]'); if (t) t.click();")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=toast-dock] [role=status]')"),
                   10, "the docked toast to go")

    def focused_title(self):
        return self.js("return document.activeElement ? document.activeElement.title : null")

    # -- tests -----------------------------------------------------------------------------
    def test_a_provider_and_a_running_gateway(self):
        wait_until(lambda: self.js("return !!document.querySelector('button[data-nav=\"ai\"]')"), 60, "the main layout")
        saved = self.invoke("save_provider", {
            "providerName": "deepseek", "baseUrl": "https://api.deepseek.com/v1", "apiKey": "sk-e2e-layout-0123456789",
            "apiType": "openai-completions",
            "models": [{"id": "deepseek-chat", "name": "DeepSeek V3.2"}, {"id": "deepseek-reasoner", "name": "DeepSeek R1"}]})
        assert saved["ok"], saved
        primary = self.invoke("set_primary_model", {"modelId": "deepseek/deepseek-chat"})
        assert primary["ok"], primary
        self.go("ai")  # the overview shown at start is drawn again on the next visit

    def test_every_control_in_reach_at_900x600_gateway_stopped(self):
        self.set_window_size(900, 600)
        problems = []
        for name in self.views():
            self.check_reach(name, problems)
            self.shot(f"layout-900x600-{name}")
        assert not problems, "\n".join(problems)

    def test_dialogs_in_reach_at_900x600(self):
        problems = []
        self.go("ai")
        self.click_text("添加AI模型")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the provider dialog")
        self.click_text("DeepSeek", "[role=dialog] button")
        self.wait_still()
        self.check_reach("provider dialog", problems)
        self.check_contrast("provider dialog", problems)
        self.shot("layout-900x600-provider-dialog")
        self.press("Escape")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the dialog to close")
        self.go("settings")
        self.click_text("卸载 Quillmar")
        wait_until(lambda: self.texts("[data-dialog='uninstall']"), 10, "the uninstall dialog")
        self.wait_still()
        self.check_reach("uninstall dialog", problems)
        self.check_contrast("uninstall dialog", problems)
        self.shot("layout-900x600-uninstall-dialog")
        self.click_text("取消", "[data-dialog='uninstall'] button")
        wait_until(lambda: not self.texts("[data-dialog='uninstall']"), 10, "the dialog to close")
        self.go("channels")
        self.select_channel("qqbot")
        self.click_text("清空配置")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the clear confirmation")
        self.wait_still()
        self.check_reach("clear confirmation", problems)
        self.check_contrast("clear confirmation", problems)
        self.shot("layout-900x600-clear-confirmation")
        self.click_text("取消", "[role=dialog] button")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the confirmation to close")
        assert not problems, "\n".join(problems)

    def test_model_name_cut_only_when_it_does_not_fit(self):
        # "deepseek-chat" fits the card at every width; a name that cannot fit is still cut.
        for width, height in ((900, 600), (1000, 700), (1200, 800)):
            self.set_window_size(width, height)
            self.go("ai")
            self.go("dashboard")
            wait_until(lambda: "deepseek-chat" in self.body_text(), 10, "the model on the overview")
            assert self.js(CUT_TEXTS) == [], (width, self.js(CUT_TEXTS))
        self.js("document.querySelector('[data-page=dashboard] .truncate').textContent = 'x'.repeat(300)")
        assert len(self.js(CUT_TEXTS)) == 1
        self.go("ai")

    def test_contrast_gateway_stopped_and_running(self):
        self.set_window_size(1200, 800)
        failures = []
        script = contrast_script()
        for name in self.views():
            failures.extend(f"stopped {name}: {f}" for f in self.js(script))
        started = self.invoke("start_service")
        assert started["ok"], started
        wait_until(lambda: self.js("return !!document.querySelector('.status-dot.running')"), 30, "the running dot")
        for name in self.views():
            failures.extend(f"running {name}: {f}" for f in self.js(script))
            failures.extend(f"running {name}, {f}" for f in self.js(STATIC_PAINT))
            roots = self.js(LAYOUT_ROOTS)
            if roots["count"] != (1 if name in LAYOUT_ROOT_PAGES else 0):
                failures.append(f"running {name}: {roots['count']} layout roots")
            failures.extend(f"running {name}, its scroll area: {f}" for f in roots["found"])
            self.shot(f"layout-1200x800-{name}")
        assert not failures, "\n".join(str(f) for f in failures)

    def test_every_control_in_reach_at_900x600_gateway_running(self):
        self.set_window_size(900, 600)
        problems = []
        for name in self.views():
            self.check_reach(name, problems)
        assert not problems, "\n".join(problems)

    def test_window_and_ai_page_toasts_both_in_sight(self):
        for width, height in ((900, 600), (1200, 800)):
            self.set_window_size(width, height)
            self.go("ai")
            # A link the system cannot open (this machine has no browser): the window's toast.
            self.js("""const a = document.createElement('a'); a.id = 'e2e-link'; a.target = '_blank';
                       a.href = 'https://docs.example.com/layout'; a.textContent = '外部链接';
                       Object.assign(a.style, {position: 'fixed', left: '8px', bottom: '8px', zIndex: 200});
                       document.body.appendChild(a);""")
            self.click_text("测试")
            wait_until(lambda: "连接成功" in " ".join(t["text"] for t in self.js(RECTS)["toasts"]), 30,
                       "the connection toast")
            self.click("#e2e-link")
            rects = self.s.execute_async(BOTH_SETTLED, RECTS)
            self.shot(f"layout-{width}x{height}-two-toasts")
            unreadable = self.js(contrast_script())
            self.js("document.getElementById('e2e-link').remove()")
            texts = sorted((t["text"] for t in rects["toasts"]), key=lambda t: "无法打开链接" in t)
            assert len(texts) == 2 and "连接成功" in texts[0] and "无法打开链接" in texts[1], texts
            vw, vh = rects["view"]
            a, b = (t["box"] for t in rects["toasts"])
            for box in (a, b):
                assert box[0] >= 0 and box[1] >= 0 and box[2] <= vw and box[3] <= vh, (box, rects["view"])
                for part in rects["header"]:
                    assert not overlaps(box, part), ("a toast covers the header", box, part)
            assert not overlaps(a, b), ("the toasts overlap", a, b)
            assert not unreadable, unreadable
            wait_until(lambda: not self.js(RECTS)["toasts"], 15, "the toasts to go")

    def test_link_toast_lies_over_no_control(self):
        problems = []
        for width, height in ((900, 600), (1200, 800)):
            self.set_window_size(width, height)
            for page in ("ai", "dashboard"):
                self.go(page)
                self.open_failing_link()
                got = self.js(COVERED)
                assert "无法打开链接" in got["docked"], got
                assert got["checked"] > 5, got
                problems.extend(f"{page} {width}x{height}: {c}" for c in got["covered"])
                self.shot(f"link-toast-{width}x{height}-{page}")
                if page == "ai":
                    # A real click on the test button while the toast shows runs the test.
                    self.js("document.querySelector('[data-page-area] .scroll-container').scrollTop = 0")
                    self.click_text("测试")
                    wait_until(lambda: "连接成功" in self.body_text(), 30, "the connection toast")
                    assert "无法打开链接" in self.js(COVERED)["docked"]
                self.dismiss_docked()
        assert not problems, "\n".join(problems)

    def test_contrast_under_the_pointer(self):
        self.set_window_size(1200, 800)
        problems = []
        hovered = 0
        for name in self.views():
            hovered += self.check_hover_contrast(name, problems)
        self.go("ai")
        self.click_text("添加AI模型")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the provider dialog")
        self.click_text("自定义模型", "[role=dialog] button")
        self.wait_still()
        self.type_into("[role=dialog] input[placeholder='如 gpt-4o']", "model-a")
        hovered += self.check_hover_contrast("provider dialog", problems)
        self.press("Escape")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the dialog to close")
        self.go("settings")
        self.click_text("卸载 Quillmar")
        wait_until(lambda: self.texts("[data-dialog='uninstall']"), 10, "the uninstall dialog")
        self.wait_still()
        hovered += self.check_hover_contrast("uninstall dialog", problems)
        self.click_text("取消", "[data-dialog='uninstall'] button")
        wait_until(lambda: not self.texts("[data-dialog='uninstall']"), 10, "the dialog to close")
        print(f"  controls hovered: {hovered}")
        assert hovered > 50, hovered
        assert not problems, "\n".join(str(p) for p in problems)

    def test_long_model_id_scrolls_nothing_sideways_at_900x600(self):
        self.set_window_size(900, 600)
        self.go("ai")
        self.click_text("添加AI模型")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the provider dialog")
        self.click_text("自定义模型", "[role=dialog] button")
        self.wait_still()
        long_id = "m" * 300
        self.type_into("[role=dialog] input[placeholder='如 gpt-4o']", long_id)
        self.click("[role=dialog] button[aria-label='添加模型']")
        self.wait_still()
        problems = []
        self.check_reach("provider dialog, 300-character model id", problems)
        self.js("document.querySelector(`[role=dialog] button[aria-label='移除 ${arguments[0]}']`)"
                ".scrollIntoView({block: 'center'})", long_id)
        self.shot("layout-900x600-long-model-id")
        chip = self.js("""const b = document.querySelector(`[role=dialog] button[aria-label='移除 ${arguments[0]}']`);
            const r = b.getBoundingClientRect(); const t = b.previousElementSibling;
            return {box: [r.left, r.right], view: innerWidth, title: t.title};""", long_id)
        assert chip["title"] == long_id and chip["box"][1] <= chip["view"], chip
        self.click(f"[role=dialog] button[aria-label='移除 {long_id}']")
        wait_until(lambda: not self.js(f"return !!document.querySelector(\"[aria-label='移除 {long_id}']\")"), 10,
                   "the chip removed")
        self.press("Escape")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the dialog to close")
        assert not problems, "\n".join(problems)

    def test_wizard_in_reach_and_readable(self):
        # The tool removed (the configuration kept): the page, loaded again, shows the wizard.
        removed = self.invoke("uninstall_quillmar", {"fully": False})
        assert removed["ok"], removed
        # WebDriver's own reload waits for the new document; a script that reloads races its unload.
        self.s.call("POST", "/refresh", {})
        wait_until(lambda: self.js("return !!document.querySelector('[data-page=\"setup\"] button')"), 60,
                   "the wizard with its first button")
        self.wait_still()
        failures = []
        for width, height in ((900, 600), (1200, 800)):
            self.set_window_size(width, height)
            self.wait_still()
            self.check_reach(f"wizard {width}x{height}", failures)
            failures.extend(f"wizard {width}x{height}: {f}" for f in self.js(contrast_script()))
            self.shot(f"layout-{width}x{height}-wizard")
        assert not failures, "\n".join(str(f) for f in failures)


if __name__ == "__main__":
    sys.exit(main(LayoutSuite))
