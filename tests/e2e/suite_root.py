#!/usr/bin/env python3
"""End-to-end tests of the root view in the real window: the main layout with its sidebar and
header, the gateway controls against the tool double's gateway, the overview, the help links,
and the wizard gate of a sandbox that is not ready. Usage: suite_root.py --binary PATH [--out DIR]"""

import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, install_tool_double, main, make_ready_sandbox  # noqa: E402
from webdriver import wait_until  # noqa: E402

PAGES = [  # sidebar label, page id, header title
    ("概览", "dashboard", "概览"),
    ("AI 配置", "ai", "AI 模型配置"),
    ("消息渠道", "channels", "消息渠道"),
    ("高级", "advanced", "高级"),
    ("设置", "settings", "设置"),
    ("使用帮助", "help", "使用帮助"),
]

HEADER_CONTROLS = "[data-testid=header-controls]"

# What shows that a page of this area is drawn (the lazily loaded page comes a moment after its title).
SETTLED = {
    "dashboard": "return document.querySelectorAll('[data-testid=service-status-card]').length === 1",
    "help": "return document.querySelectorAll('a[data-card]').length === 4",
}


def port_open(port=18789):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def handed_to_system(log, url):
    """The shell's open operation names the address whether or not a handler took it."""
    return f"已用系统程序打开: {url}" in log or f"打开链接 {url}" in log


class RootSuite(Suite):
    """A finished installation: the main layout and everything it frames."""

    uses_gateway_port = True

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)

    def go(self, label):
        self.click_text(label, "aside nav button")
        title = next(t for lbl, _, t in PAGES if lbl == label)
        wait_until(lambda: self.texts("header h1") == [title], 10, f"the title {title!r}")

    def header_text(self):
        got = self.texts(HEADER_CONTROLS)
        return got[0] if got else ""

    def wait_main_layout(self):
        wait_until(lambda: len(self.texts("aside nav button")) == 6, 30, "the sidebar")

    # -- tests -----------------------------------------------------------------------------
    def test_main_layout_with_six_entries(self):
        self.set_window_size(1200, 800)
        self.wait_main_layout()
        assert self.texts("aside nav button") == [label for label, _, _ in PAGES]
        assert self.texts("header h1") == ["概览"]
        # On the overview the header has no pill and no buttons.
        assert self.texts(HEADER_CONTROLS) == []
        wait_until(lambda: "小珀虫助手 v2.6.1" in self.body_text(), 10, "the version in the footer")

    def test_each_entry_shows_its_title(self):
        for label, page, title in PAGES[1:] + PAGES[:1]:
            self.go(label)
            area = self.js("return document.querySelector('[data-page-area]').dataset.pageArea")
            assert area == page, (label, area)
            if page != "dashboard":
                wait_until(lambda: "已停止" in self.header_text(), 10, "the stopped pill")
            if page in SETTLED:
                wait_until(lambda: self.js(SETTLED[page]), 10, f"the {page} page drawn")
            self.wait_still()
            self.screenshot(f"root-{page}-1200x800")

    def toast(self):
        got = self.texts("[data-toast]")
        return got[-1] if got else ""

    def test_failed_header_start_shows_its_error(self):
        self.go("高级")
        self.write_control({"gateway": {"exit_immediately": 3, "stderr": "config broken\n"}})
        try:
            self.click_text("启动", f"{HEADER_CONTROLS} button")
            wait_until(lambda: "启动服务失败" in self.toast(), 40, "the start's error toast")
            toast = self.toast()
            assert "服务启动超时（15秒），请检查 quillmar 日志" in toast, toast
            assert self.js("return document.querySelector('[data-toast]').dataset.toast") == "error"
            self.screenshot("root-header-start-failed")
            assert "已停止" in self.header_text()
            assert self.js(f"""return Array.from(document.querySelectorAll('{HEADER_CONTROLS} button'))
                .every(b => !b.disabled && b.getAttribute('aria-disabled') === null)""")
        finally:
            self.write_control({})
        wait_until(lambda: not self.texts("[data-toast]"), 10, "the toast to go")

    def test_header_start_runs_the_gateway(self):
        self.go("高级")
        assert not port_open()
        self.click_text("启动", f"{HEADER_CONTROLS} button")
        wait_until(lambda: "运行中" in self.header_text(), 30, "the running pill")
        assert port_open()
        assert "停止" in self.header_text() and "重启" in self.header_text()
        self.screenshot("root-header-running")

    def test_overview_shows_uptime_and_memory(self):
        self.go("概览")
        wait_until(lambda: "quillmar 运行中" in self.body_text(), 10, "the running card")
        wait_until(lambda: re.search(r"已运行 (刚刚启动|\d+ 分钟)", self.body_text()), 10, "the uptime")
        assert re.search(r"占用内存 \d+\.\d MB", self.body_text()), self.body_text()
        assert "打开 Dashboard" in self.body_text()
        self.screenshot("root-dashboard-running")

    def test_open_dashboard_hands_the_token(self):
        # This machine has no handler for web addresses: the page says so, with the token masked.
        self.click_text("打开 Dashboard")
        shown = "http://localhost:18789?token=***"
        wait_until(lambda: handed_to_system(self.log_text(), shown), 10, "the masked address in the log")
        token = self.read_config()["gateway"]["auth"]["token"]
        assert re.fullmatch(r"[0-9a-f]{48}", token), token
        assert token not in self.log_text()
        wait_until(lambda: f"无法打开链接 {shown}" in self.toast(), 10, "the toast with the masked address")
        assert token not in self.js("return document.body.innerHTML")
        assert "复制链接" in self.toast()
        self.screenshot("root-dashboard-link-no-handler")
        assert self.js("return location.href") == "quillmar://localhost/"

    def test_dashboard_fallback_goes_to_the_system_browser(self):
        # An unreadable configuration makes the address fail: the page hands the bare address
        # to the system's handler.
        with open(self.config_path(), encoding="utf-8") as f:
            saved = f.read()
        with open(self.config_path(), "w", encoding="utf-8") as f:
            f.write("{ not json")
        try:
            self.wait_no_text("无法打开链接")
            self.click_text("打开 Dashboard")
            wait_until(lambda: handed_to_system(self.log_text(), "http://localhost:18789:"), 10,
                       "the bare address handed to the system")
            wait_until(lambda: "无法打开链接 http://localhost:18789" in self.toast(), 10, "the toast")
            wait_until(lambda: self.js("return !document.querySelector('button[title=\"打开 Web Dashboard\"]').disabled"),
                       10, "the dashboard link usable again")
        finally:
            with open(self.config_path(), "w", encoding="utf-8") as f:
                f.write(saved)
        assert len(self.s.call("GET", "/window/handles")) == 1
        assert self.js("return location.href") == "quillmar://localhost/"

    def test_unreadable_configuration_shows_the_error_box(self):
        # A quillmar.json that does not parse: the overview and the channels page say so, with
        # the back end's text and a retry, in place of "未知模型" and an empty list in silence.
        with open(self.config_path(), encoding="utf-8") as f:
            saved = f.read()
        with open(self.config_path(), "w", encoding="utf-8") as f:
            f.write("{ not json")
        box = "return (document.querySelector('[data-load-error]') || {}).innerText || ''"
        try:
            refused = self.invoke("get_channels_config")
            assert refused["ok"] is False and refused["error"], refused
            for label, shot in (("消息渠道", "root-channels-unreadable-config"), ("概览", "root-dashboard-unreadable-config")):
                self.go(label)
                text = wait_until(lambda: self.js(box), 10, f"the error box on {label}")
                assert "加载配置失败" in text and "重试" in text, text
                assert refused["error"] in text, (refused, text)
                self.wait_still()
                self.screenshot(shot)
            assert "未启用任何渠道" not in self.body_text()
        finally:
            with open(self.config_path(), "w", encoding="utf-8") as f:
                f.write(saved)
        self.click_text("重试", "[data-load-error] button")
        wait_until(lambda: self.js(box) == "", 10, "the error box gone after the retry")

    def test_overview_at_minimum_size(self):
        self.set_window_size(900, 600)
        self.screenshot("root-dashboard-900x600")
        self.set_window_size(1200, 800)

    def test_header_stop_frees_the_port(self):
        self.go("设置")
        wait_until(lambda: "运行中" in self.header_text(), 10, "the running pill")
        self.click_text("停止", f"{HEADER_CONTROLS} button")
        wait_until(lambda: "已停止" in self.header_text(), 30, "the stopped pill")
        wait_until(lambda: not port_open(), 10, "the port freed")
        self.go("概览")
        wait_until(lambda: "quillmar 已停止" in self.body_text(), 10, "the stopped card")
        assert "打开 Dashboard" not in self.body_text()

    def test_help_cards_open_their_addresses(self):
        self.go("使用帮助")
        wait_until(lambda: self.js("return document.querySelectorAll('a[data-card]').length") == 4, 10,
                   "the help cards")
        cards = self.js("""return Array.from(document.querySelectorAll('a[data-card]'))
            .map(a => [a.dataset.card, a.href, a.target, a.rel])""")
        assert [c[0] for c in cards] == ["docs", "opensource", "bilibili", "email"], cards
        for card, href, target, rel in cards:
            assert target == "_blank" and rel == "noopener noreferrer", (card, target, rel)
            # A click on the card's title, not its link row: the whole card is the link.
            self.click(f"a[data-card={card}] h3")
            wait_until(lambda: handed_to_system(self.log_text(), href), 10, f"{href} handed to the system")
            assert self.js("return location.href") == "quillmar://localhost/"
            assert self.texts("header h1") == ["使用帮助"]
        assert cards[3][1].startswith("mailto:"), cards
        assert all(c[1].startswith("https://") for c in cards[:3]), cards


class WizardGateSuite(Suite):
    """A sandbox with the tool but without Node.js and the plugins: the wizard, not the layout."""

    @classmethod
    def prepare(cls, home):
        install_tool_double(home)

    def test_not_ready_shows_the_wizard_gate(self):
        env = self.invoke("check_environment")
        assert env["ok"] and env["value"]["ready"] is False, env
        wait_until(lambda: self.js("return !!document.querySelector('[data-page=setup]')"), 30, "the wizard")
        assert "正在启动..." not in self.body_text()
        assert self.texts("aside nav button") == []
        assert self.texts("header h1") == []
        self.wait_still()
        self.screenshot("root-wizard-gate")


if __name__ == "__main__":
    results = [main(RootSuite), main(WizardGateSuite)]
    sys.exit(max(results))
