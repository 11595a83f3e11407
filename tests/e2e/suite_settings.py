#!/usr/bin/env python3
"""Settings page in the real window over a finished installation: real X keys in the uninstall
dialog with the gateway running, the dialog's choice and the full uninstall, which removes the whole
.quillmar folder and brings the first-run wizard back."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, main, make_ready_sandbox  # noqa: E402
from webdriver import wait_until  # noqa: E402


FOCUS_IN_DIALOG = "return !!document.activeElement?.closest('[data-dialog=\"uninstall\"]')"
FOCUSED = """
const el = document.activeElement;
return {inDialog: !!el?.closest('[data-dialog="uninstall"]'),
        what: el ? `${el.tagName} ${(el.innerText || el.getAttribute('aria-label') || '').trim()}` : 'none'};
"""


class SettingsSuite(Suite):
    # The uninstall stops whatever listens on the gateway port.
    uses_gateway_port = True

    def shot(self, name):
        self.wait_still()
        self.screenshot(name)

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)

    def dot_quillmar(self):
        return os.path.join(self.home, ".quillmar")

    def open_settings(self):
        wait_until(lambda: self.js("return !document.querySelector('[data-page=\"setup\"]') && "
                                   "document.body.innerText.includes('设置')"), 30, "the main layout")
        self.click_text("设置", "aside button, nav button")
        wait_until(lambda: self.js("return !!document.querySelector('[data-page=\"settings\"]')"), 10,
                   "the settings page")

    def open_uninstall_dialog(self):
        self.click_text("卸载 Quillmar")
        self.wait_text("保留配置数据以便下次快速恢复")
        wait_until(lambda: self.js(FOCUS_IN_DIALOG), 10, "the focus inside the dialog")
        self.wait_still()

    def gateway_running(self):
        got = self.invoke("get_service_status")
        assert got["ok"], got
        return got["value"]["running"]

    def test_real_keys_stay_in_the_dialog_and_never_reach_the_page(self):
        got = self.invoke("start_service")
        assert got["ok"], got
        wait_until(self.gateway_running, 30, "the gateway to run")
        self.open_settings()
        self.wait_text("运行中", 30)

        # Shift+Tab four times, then Enter: with the focus walking out, Enter hit the page's stop.
        self.open_uninstall_dialog()
        for _ in range(4):
            self.x_press("shift+Tab")
        at = self.js(FOCUSED)
        if not at["inDialog"]:
            raise AssertionError(f"Shift+Tab x4 left the dialog for {at['what']}")
        self.screenshot("settings-dialog-after-shift-tab")
        self.x_press("Return")
        time.sleep(1)  # a stop the Enter set off would have begun by now
        if not self.gateway_running():
            raise AssertionError(f"Enter on {at['what']} reached the page: the gateway stopped")
        if not os.path.isdir(self.dot_quillmar()):
            raise AssertionError("Enter uninstalled")
        if self.js("return !!document.querySelector('[data-dialog=\"uninstall\"]')"):
            self.x_press("Escape")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-dialog=\"uninstall\"]')"), 10,
                   "the dialog to close")

        self.open_uninstall_dialog()
        self.assert_tab_stays_inside("[data-dialog='uninstall']")
        self.x_press("Escape")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-dialog=\"uninstall\"]')"), 10,
                   "Esc to close the dialog")
        at = self.js(FOCUSED)
        if "卸载 Quillmar" not in at["what"]:
            raise AssertionError(f"the focus went to {at['what']}, not back to its opener")

    def test_the_page_and_the_dialog_choice(self):
        self.open_settings()
        text = self.body_text()
        for t in ("应用更新", "检查小珀虫助手是否有新版本", "检查更新", "危险操作", "以下操作不可撤销，请谨慎操作"):
            if t not in text:
                raise AssertionError(f"{t!r} missing from the page")
        self.shot("settings-page")

        self.click_text("卸载 Quillmar")
        self.wait_text("保留配置数据以便下次快速恢复")
        self.click_text("完全卸载", "[data-dialog='uninstall'] label")
        self.wait_text("永久删除quillmar所有配置以及会话历史数据 (删除 ~/.quillmar 目录)")
        self.wait_no_text("保留配置数据以便下次快速恢复")
        self.shot("settings-dialog-fully")

    def test_full_uninstall_removes_dot_quillmar(self):
        if not os.path.isdir(self.dot_quillmar()):
            raise AssertionError("the ready sandbox is missing")
        self.click_text("确认卸载", "[data-dialog='uninstall'] button")
        # The green result may give way to the wizard before a poll sees it; the back end's log line
        # shows the choice that was sent.
        wait_until(lambda: any(t in self.body_text() for t in ("Quillmar 已完全卸载，所有配置和数据已清理", "重要提示与免责声明")),
                   60, "the result or the wizard")
        self.wait_text("重要提示与免责声明", 30)
        if "正在卸载 Quillmar (完全卸载: true)" not in self.log_text():
            raise AssertionError("no full uninstall in the program log")
        # The wizard's host checks the environment at once, and that check makes the empty sandbox
        # folder again; nothing else of .quillmar may be left.
        left = sorted(os.path.relpath(os.path.join(d, n), self.home)
                      for d, dirs, files in os.walk(self.dot_quillmar()) for n in dirs + files)
        if left not in ([], [".quillmar/sandbox"]):
            raise AssertionError(f".quillmar still holds {left[:20]}")
        self.shot("settings-wizard-after-full-uninstall")


if __name__ == "__main__":
    sys.exit(main(SettingsSuite))
