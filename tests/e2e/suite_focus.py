#!/usr/bin/env python3
"""The keyboard focus in the real window, with real X key presses: every control that Tab reaches on
each page and in each dialog shows a visible focus (its pixels change), and the focus stays on the
service buttons of the header and on the diagnostics button after they are pressed.
Usage: suite_focus.py --binary PATH [--out DIR]"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import main  # noqa: E402
from suite_layout import FOCUS_WHAT, LayoutSuite  # noqa: E402
from webdriver import wait_until  # noqa: E402


class FocusSuite(LayoutSuite):
    shot_prefix = "focus-"

    test_a_provider_and_a_running_gateway = LayoutSuite.test_a_provider_and_a_running_gateway

    def test_focus_visible_on_every_control(self):
        self.set_window_size(1200, 800)
        problems = []
        reached = {}
        for name in self.views():
            reached[name] = self.check_focus_walk(name, problems)
            print(f"  {name}: {reached[name]} controls reached by Tab", flush=True)
        self.go("ai")
        self.click_text("添加AI模型")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the provider dialog")
        self.click_text("自定义模型", "[role=dialog] button")
        self.wait_still()
        self.type_into("[role=dialog] input[placeholder='如 gpt-4o']", "model-a")
        self.click("[role=dialog] button[aria-label='添加模型']")
        reached["provider dialog"] = self.check_focus_walk("provider dialog", problems, from_body=False)
        self.shot("provider-dialog")
        self.press("Escape")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the dialog to close")
        self.go("ai")
        if not self.js("return Array.from(document.querySelectorAll('[data-provider] button'))"
                       ".some(b => b.innerText.includes('删除') && b.offsetParent !== null)"):
            self.click("[data-provider] button")
            # The card opens with a height animation: its buttons are clicked where they come to rest.
            self.wait_still()
        self.click_text("删除", "[data-provider] button")
        wait_until(lambda: "确定删除？" in self.body_text(), 10, "the delete confirmation")
        self.wait_still()
        reached["delete confirmation"] = self.check_focus_walk("delete confirmation", problems, from_body=False)
        self.press("Escape")
        self.wait_no_text("确定删除？")
        self.go("settings")
        self.click_text("卸载 Quillmar")
        wait_until(lambda: self.texts("[data-dialog='uninstall']"), 10, "the uninstall dialog")
        self.wait_still()
        reached["uninstall dialog"] = self.check_focus_walk("uninstall dialog", problems, from_body=False)
        self.shot("uninstall-dialog")
        self.click_text("取消", "[data-dialog='uninstall'] button")
        wait_until(lambda: not self.texts("[data-dialog='uninstall']"), 10, "the dialog to close")
        self.go("channels")
        self.select_channel("qqbot")
        self.click_text("清空配置")
        wait_until(lambda: self.texts("[role=dialog]"), 10, "the clear confirmation")
        self.wait_still()
        reached["clear confirmation"] = self.check_focus_walk("clear confirmation", problems, from_body=False)
        self.click_text("取消", "[role=dialog] button")
        wait_until(lambda: not self.texts("[role=dialog]"), 10, "the confirmation to close")
        print(f"  controls reached by Tab: {reached}")
        assert all(n >= 2 for n in reached.values()), reached
        assert not problems, "\n".join(problems)

    def test_focus_stays_after_the_header_buttons_and_the_diagnostics_run(self):
        self.set_window_size(1200, 800)
        if self.js("return !!document.querySelector('.status-dot.running')"):
            assert self.invoke("stop_service")["ok"]
        self.go("ai")
        wait_until(lambda: self.js("return !!document.querySelector('[title=启动服务]')"), 15, "the start button")
        steps = [  # pressed, then the focus is on, with the gateway
            ("启动服务", "停止服务", True),
            ("重启服务", "重启服务", True),
            ("停止服务", "启动服务", False),
        ]
        for pressed, then, running in steps:
            self.js(f"document.querySelector('[title={pressed}]').focus()")
            self.x_press("Return")
            wait_until(lambda: self.js(f"""const b = document.querySelector('[title={then}]');
                return !!b && b.getAttribute('aria-disabled') === null &&
                  !!document.querySelector('.status-dot.{"running" if running else "stopped"}');"""), 40,
                f"{then} after {pressed}")
            # The focus settles within a moment of the buttons (the restart's stand-in goes back).
            try:
                wait_until(lambda: self.focused_title() == then, 5, f"the focus on {then} after {pressed}")
            except TimeoutError:
                raise AssertionError((pressed, self.js(FOCUS_WHAT))) from None
        # The next Tab goes on from there, not from the sidebar.
        self.js("document.querySelector('[title=启动服务]').focus()")
        self.x_press("Return")
        wait_until(lambda: self.js("return !!document.querySelector('[title=重启服务]:not([aria-disabled])')"), 40,
                   "the gateway running")
        self.x_press("Tab")
        assert self.focused_title() == "重启服务", self.js(FOCUS_WHAT)
        self.shot("after-start")
        assert self.invoke("stop_service")["ok"]

        self.go("advanced")
        self.js("Array.from(document.querySelectorAll('button')).find(b => b.innerText.includes('运行诊断')).focus()")
        self.x_press("Return")
        wait_until(lambda: self.js("return !!document.querySelector('[data-testid=diagnostics-summary]')"), 60,
                   "the diagnostics results")
        wait_until(lambda: self.js("return document.activeElement.innerText.includes('运行诊断') && "
                                   "document.activeElement.getAttribute('aria-disabled') === null"), 10,
                   "the run button back, focused")
        self.x_press("shift+Tab")
        assert self.js("return !!document.activeElement.closest('[data-testid=app-logs-panel]')"), self.js(FOCUS_WHAT)
        self.shot("after-diagnostics")


if __name__ == "__main__":
    sys.exit(main(FocusSuite))
