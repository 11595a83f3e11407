#!/usr/bin/env python3
"""Settings page in the real window over a finished installation: the dialog's choice and the full
uninstall, which removes the whole .quillmar folder and brings the first-run wizard back."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, main, make_ready_sandbox  # noqa: E402
from webdriver import wait_until  # noqa: E402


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

    def test_the_page_and_the_dialog_choice(self):
        wait_until(lambda: self.js("return !document.querySelector('[data-page=\"setup\"]') && "
                                   "document.body.innerText.includes('设置')"), 30, "the main layout")
        self.click_text("设置", "aside button, nav button")
        wait_until(lambda: self.js("return !!document.querySelector('[data-page=\"settings\"]')"), 10,
                   "the settings page")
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
