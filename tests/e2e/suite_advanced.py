#!/usr/bin/env python3
"""The advanced page in the real window: the gateway log tail, clearing it, the doctor run, the system
information, the application log panel with its filters and its export into the download folder.
Usage: suite_advanced.py --binary PATH [--out DIR]"""

import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, main, make_ready_sandbox, write_home_file  # noqa: E402
from webdriver import wait_until  # noqa: E402

DOWNLOADS = "下载"  # the download folder the user-dirs file names, inside the temporary HOME

AREA = "[data-testid=service-log-area]"
LINES = "[data-testid=service-log-line]"

SCROLL_STATE = """const a = document.querySelector(arguments[0]);
return a ? {top: a.scrollTop, height: a.scrollHeight, visible: a.clientHeight} : null;"""

EXPORT_LINE = re.compile(r"^\[\d{2}:\d{2}:\d{2}\] \[(DEBUG|INFO|WARN|ERROR)\] \[[A-Za-z]+\] .+$")


class AdvancedSuite(Suite):
    uses_gateway_port = True

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)
        write_home_file(home, os.path.join(".config", "user-dirs.dirs"), f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOADS}"\n')

    @classmethod
    def extra_env(cls, home):
        # The program reads the user-dirs file of the temporary HOME, not the machine's.
        return {"XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DOWNLOAD_DIR": ""}

    # -- helpers ---------------------------------------------------------------------------
    def log_file(self, name):
        return os.path.join(self.home, ".quillmar", "logs", name)

    def append_log(self, *lines):
        with open(self.log_file("gateway.log"), "a", encoding="utf-8") as f:
            for line in lines:
                f.write(line + "\n")

    def shown_lines(self):
        return self.texts(LINES)

    def scroll_state(self):
        return self.js(SCROLL_STATE, AREA)

    def at_bottom(self):
        s = self.scroll_state()
        return s["height"] - s["top"] - s["visible"] <= 1

    def download_dir(self):
        return os.path.join(self.home, DOWNLOADS)

    def select(self, testid, value):
        """A real click on the list box's choice."""
        self.click(f"[data-testid={testid}] option[value='{value}']")
        wait_until(lambda: self.js(f"return document.querySelector('[data-testid={testid}]').value") == value,
                   5, f"{testid} on {value}")

    def app_rows(self):
        return self.texts("[data-testid=app-log-row]")

    def scroll_to(self, testid):
        """Scrolls the page column so the card starts at its top, and waits until that has been drawn."""
        self.s.execute_async("""const [id, done] = arguments;
            const page = document.querySelector('[data-testid=advanced-page]');
            const card = document.querySelector(`[data-testid=${id}]`);
            page.scrollTop += card.getBoundingClientRect().top - page.getBoundingClientRect().top;
            requestAnimationFrame(() => requestAnimationFrame(() => done(null)));""", testid)

    # -- tests -----------------------------------------------------------------------------
    def test_open_page_with_gateway_running(self):
        got = self.invoke("start_service")
        assert got["ok"] and got["value"].startswith("服务已启动，PID: "), got
        self.set_window_size(1200, 800)
        self.click("[data-nav=advanced]")
        self.wait_text("服务运行日志")
        wait_until(lambda: any("listening on" in t for t in self.shown_lines()), 15, "the gateway's start lines")
        wait_until(lambda: "运行中" in self.js("return document.querySelector('[data-testid=advanced-page]').innerText"),
                   15, "the status card to show the running gateway")

    def test_appended_lines_appear_and_the_view_follows_the_bottom(self):
        assert self.at_bottom()
        # Two lines at a time stay within the 50 px slack, so the view keeps following.
        for i in range(0, 16, 2):
            new = [f"zz tail {i:02d} INFO ready", f"zz tail {i + 1:02d} Warning slow"]
            self.append_log(*new)
            wait_until(lambda: self.shown_lines()[-1] == new[-1], 10, f"line {new[-1]!r} in the view")
            # The view scrolls after the frame that drew the line.
            wait_until(self.at_bottom, 5, f"the view at the bottom after {new[-1]!r}: {self.scroll_state()}")
        s = self.scroll_state()
        assert s["height"] > s["visible"] + 100, s  # the area really scrolls
        colours = self.js("""return Array.from(document.querySelectorAll(arguments[0]))
            .slice(-2).map(e => getComputedStyle(e).color)""", LINES)
        assert colours == ["rgb(21, 128, 61)", "rgb(161, 98, 7)"], colours
        # The count is drawn in the frame after the rows.
        count = lambda: self.js("return document.querySelector('[data-testid=service-log-count]').innerText.trim()")
        wait_until(lambda: count() == f"({len(self.shown_lines())} 行)", 5, "the line count to match the rows")
        self.wait_still()
        self.screenshot("advanced-service-log")

    def test_scrolled_up_view_stays(self):
        self.js("document.querySelector(arguments[0]).scrollTop = 0", AREA)
        self.append_log("zz tail 90 read while scrolled up")
        wait_until(lambda: self.shown_lines()[-1] == "zz tail 90 read while scrolled up", 10, "the new line")
        assert self.scroll_state()["top"] == 0, self.scroll_state()
        # Back near the bottom, it follows again.
        self.js("const a = document.querySelector(arguments[0]); a.scrollTop = a.scrollHeight", AREA)
        self.append_log("zz tail 91 followed again")
        wait_until(lambda: self.shown_lines()[-1] == "zz tail 91 followed again", 10, "the next line")
        wait_until(self.at_bottom, 5, f"the view at the bottom again: {self.scroll_state()}")

    def test_clear_empties_both_files(self):
        with open(self.log_file("gateway.err.log"), "a", encoding="utf-8") as f:
            f.write("zz err line ERROR\n")
        wait_until(lambda: "zz err line ERROR" in self.shown_lines(), 10, "the error-log line")
        self.click("button[title='清空服务日志']")
        wait_until(lambda: all(os.path.getsize(self.log_file(n)) == 0 for n in ("gateway.log", "gateway.err.log")),
                   10, "both gateway log files empty")
        self.wait_text("暂无日志，请先启动服务")
        assert "[服务] 清理所有服务日志文件..." in self.log_text()
        self.append_log("zz after clear")
        wait_until(lambda: self.shown_lines() == ["zz after clear"], 10, "the line written after clearing")

    def test_rows_are_as_wide_as_their_text_and_long_lines_wrap(self):
        short_line, long_line = "zz short", "zz long " + "0123456789" * 60
        self.append_log(short_line, long_line)
        wait_until(lambda: {short_line, long_line} <= set(self.shown_lines()), 10, "the short and the long line")
        boxes = self.js("""const [areaCss, linesCss] = arguments;
            const area = document.querySelector(areaCss), css = getComputedStyle(area);
            const inner = area.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight);
            const rows = Array.from(document.querySelectorAll(linesCss)).map(e => {
              const r = e.getBoundingClientRect();
              return [e.textContent, r.width, r.height];
            });
            return {inner, rows};""", AREA, LINES)
        rows = {text: (width, height) for text, width, height in boxes["rows"]}
        short_width, short_height = rows[short_line]
        long_width, long_height = rows[long_line]
        assert short_width < boxes["inner"] / 3, boxes
        assert abs(long_width - boxes["inner"]) <= 1 and long_height > 3 * short_height, boxes

    def test_diagnostics_list_the_doctor_rows(self):
        expected = self.invoke("run_doctor")["value"]
        self.scroll_to("diagnostics-panel")
        self.click_text("运行诊断")
        wait_until(lambda: len(self.texts("[data-testid=diagnostic-row]")) == len(expected), 30, "the doctor rows")
        rows = self.texts("[data-testid=diagnostic-row]")
        for row, result in zip(rows, expected):
            assert row.startswith(result["name"]), (row, result)
        passed = sum(1 for r in expected if r["passed"])
        failed = len(expected) - passed
        summary = self.texts("[data-testid=diagnostics-summary]")[0]
        want = f"{passed} 项通过" + (f"\n{failed} 项失败" if failed else "")
        assert summary.replace("\n", "").replace(" ", "") == want.replace("\n", "").replace(" ", ""), summary
        assert [r["name"] for r in expected][:4] == ["Quillmar 安装", "Node.js", "配置文件", "环境变量"], expected
        self.wait_still()
        self.screenshot("advanced-diagnostics")

    def test_system_information(self):
        self.scroll_to("system-info-panel")
        os_text = self.texts("[data-testid=sysinfo-os]")[0]
        assert os_text.startswith("Linux ") and os_text.endswith("(x86_64)"), os_text
        assert self.texts("[data-testid=sysinfo-quillmar]")[0].strip() == "2026.1.15", self.texts("[data-testid=sysinfo-quillmar]")
        assert self.texts("[data-testid=sysinfo-config-dir]")[0] == os.path.join(self.home, ".quillmar")
        assert self.texts("[data-testid=sysinfo-node]")[0].startswith("v"), self.texts("[data-testid=sysinfo-node]")
        self.wait_still()
        self.screenshot("advanced-system-info")

    def test_app_log_panel_shows_and_filters_the_api_lines(self):
        self.scroll_to("app-logs-panel")
        # The list draws only the rows in view: what it holds is read from the store, what it draws ends
        # with the newest entry.
        messages = self.js("return window.logStore.logs.map(e => e.message)")
        for text in ("📡 调用 API: get_system_info", "✅ API 响应: run_doctor", "📡 调用 API: get_service_status",
                     "👆 用户操作: 运行系统诊断"):
            assert any(text in m for m in messages), text
        assert not any("get_logs" in m for m in messages), "the log poll is not logged"
        rows = self.app_rows()
        assert rows and messages[-1] in rows[-1], (messages[-1], rows[-1:])
        modules = self.js("""return Array.from(document.querySelectorAll('[data-testid=app-logs-module] option'))
            .map(o => o.textContent)""")
        assert modules[0] == "所有模块" and {"API", "Testing"} <= set(modules[1:]), modules

        self.select("app-logs-level", "info")
        levels = self.texts("[data-testid=app-log-row] [data-testid=app-log-level]")
        assert levels and set(levels) == {"INFO"}, levels
        assert not any("📡 调用 API" in r for r in self.app_rows()), "debug lines are filtered out"
        self.select("app-logs-level", "all")
        self.select("app-logs-module", "Testing")
        rows = self.app_rows()
        assert rows and all("[Testing]" in r for r in rows), rows
        count = self.js("return document.querySelector('[data-testid=app-logs-count]').innerText")
        assert count == f"({len(rows)} 条)", count
        self.wait_still()
        self.screenshot("advanced-app-logs")

    def test_export_writes_the_shown_lines_into_the_download_folder(self):
        # The module filter from the previous test is still on Testing.
        shown = len(self.app_rows())
        name = f"quillmar-helper-logs-{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d}.txt"
        first = os.path.join(self.download_dir(), name)
        self.click("button[title='导出日志']")
        wait_until(lambda: os.path.exists(first) and os.path.getsize(first) > 0, 15, f"{first}")
        with open(first, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        assert not text.endswith("\n") and len(lines) == shown, (shown, text)
        assert all(EXPORT_LINE.match(line) and "] [Testing] " in line for line in lines), text
        assert any(line.endswith("] [INFO] [Testing] 👆 用户操作: 运行系统诊断") for line in lines), text
        toast = lambda: " ".join(self.texts("[data-toast=success]"))  # noqa: E731
        wait_until(lambda: f"日志已导出到 {first}" in toast(), 10, "the toast naming the saved file")
        self.screenshot("advanced-export-saved")
        assert any(re.search(r'\[DEBUG\] \[Testing\] 📊 状态变化: 诊断结果 \[\{"total":\d+,"passed":\d+,"failed":\d+\}\]$',
                             line) for line in lines), text

        self.click("button[title='导出日志']")
        second = os.path.join(self.download_dir(), name.replace(".txt", " (1).txt"))
        wait_until(lambda: os.path.exists(second) and os.path.getsize(second) > 0, 15, f"{second}")
        wait_until(lambda: f"日志已导出到 {second}" in toast(), 10, "the toast naming the second file")
        with open(first, encoding="utf-8") as f:
            assert f.read() == text, "the first export is not overwritten"
        assert sorted(os.listdir(self.download_dir())) == sorted([name, os.path.basename(second)])

    def test_other_downloads_are_refused(self):
        self.js("""const a = document.createElement('a'); a.href = 'data:text/plain,refused'; a.download = 'x.txt';
                   document.body.appendChild(a); a.click(); a.remove();""")
        wait_until(lambda: "已拒绝导航: data:text/plain,refused" in self.log_text(), 10, "the refusal in the log")
        assert not os.path.exists(os.path.join(self.download_dir(), "x.txt"))
        assert self.js("return location.href") == "quillmar://localhost/"

    def test_stop_gateway(self):
        got = self.invoke("stop_service")
        assert got == {"ok": True, "value": "服务已停止"}, got


if __name__ == "__main__":
    sys.exit(main(AdvancedSuite))
