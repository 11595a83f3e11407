#!/usr/bin/env python3
"""The layout checks of suite_layout.py with the desktop's text made larger (GDK_DPI_SCALE=1.25, which the
web view takes as a page zoom of 1.25): in a 900x600 window (720x480 page pixels) every control of every
page, channel form and dialog is in reach, with the gateway stopped and running.
Usage: suite_layout_large_text.py --binary PATH [--out DIR]"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import main  # noqa: E402
from suite_layout import ELEMENT, LayoutSuite  # noqa: E402
from webdriver import wait_until  # noqa: E402


class LargeTextSuite(LayoutSuite):
    shot_prefix = "large-text-"
    @classmethod
    def extra_env(cls, home):
        return {"GDK_DPI_SCALE": "1.25"}

    def set_window_size(self, width, height):
        """The window's own size; the page, zoomed, is smaller."""
        self.s.call("POST", "/window/rect", {"width": width, "height": height})
        wait_until(lambda: self.s.call("GET", "/window/rect")["width"] == width
                   and self.js("return Math.round(innerWidth * 1.25)") == width, 10, f"the window at {width}x{height}")

    def click_element(self, ref, timeout=5):
        # WebKitWebDriver aims its pointer without the zoom, beside the element: the element's own click.
        self.js("arguments[0].click()", {ELEMENT: ref})

    test_a_provider_and_a_running_gateway = LayoutSuite.test_a_provider_and_a_running_gateway
    test_every_control_in_reach_at_900x600_gateway_stopped = LayoutSuite.test_every_control_in_reach_at_900x600_gateway_stopped
    test_dialogs_in_reach_at_900x600 = LayoutSuite.test_dialogs_in_reach_at_900x600

    def test_every_control_in_reach_at_900x600_gateway_running(self):
        started = self.invoke("start_service")
        assert started["ok"], started
        wait_until(lambda: self.js("return !!document.querySelector('.status-dot.running')"), 30, "the running dot")
        problems = []
        for name in self.views():
            self.check_reach(name, problems)
            self.shot(f"layout-900x600-running-{name}")
        self.go("advanced")
        for panel in ("app-logs-panel", "service-log-card"):
            self.js(f"document.querySelector('[data-testid={panel}]').scrollIntoView({{block: 'start'}})")
            self.shot(f"layout-900x600-running-advanced-{panel}")
        assert not problems, "\n".join(problems)


if __name__ == "__main__":
    sys.exit(main(LargeTextSuite))
