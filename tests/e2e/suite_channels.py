#!/usr/bin/env python3
"""The messaging channels page in the real window: the four channels and their forms, saving
(WeCom's stored shape, hand-written QQ settings kept), the restart prompt against the double's
gateway, clearing, and the Feishu onboarding through the onboarding tool double.
Usage: suite_channels.py --binary PATH [--out DIR]"""

import base64
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROOT, Suite, main, make_ready_sandbox  # noqa: E402
from webdriver import wait_until  # noqa: E402

FEISHU_LINK = "https://open.feishu.cn/page/quillmar-onboard?step=authorize&ticket=e2e-42"

# Settings written by hand that no field shows: a number, a list, a boolean, a "true" text and a
# key holding a dot must all come back as they were after a save of another field.
QQ_BY_HAND = {
    "enabled": True,
    "appId": "1024",
    "clientSecret": "qq-old-secret",
    "maxRetries": 3,
    "allowFrom": ["alice", "bob"],
    "markdown": True,
    "legacy": "true",
    "group.mode": "mention",
}

SETTLED = """return document.getAnimations().every(a => a.playState !== 'running' ||
    !isFinite(a.effect.getComputedTiming().endTime));"""

# Decodes a PNG data URL (stdin) with jsqr and prints the text it holds.
DECODE_QR = """
const { PNG } = require('pngjs');
const jsQR = require('jsqr');
const url = require('fs').readFileSync(0, 'utf8');
const png = PNG.sync.read(Buffer.from(url.split(',')[1], 'base64'));
const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
process.stdout.write(JSON.stringify({ width: png.width, height: png.height, text: code && code.data }));
"""


class ChannelsSuite(Suite):
    uses_gateway_port = True

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)
        config = os.path.join(home, ".quillmar", "quillmar.json")
        with open(config, encoding="utf-8") as f:
            doc = json.load(f)
        doc.setdefault("channels", {})["qqbot"] = QQ_BY_HAND
        with open(config, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=2)

    # -- helpers ---------------------------------------------------------------------------
    def screenshot(self, name):
        """Shoots once the finite animations (modal fades, list indicator, result box) have ended."""
        wait_until(lambda: self.js(SETTLED), 10, "the animations to end")
        time.sleep(0.3)  # the spring of the list indicator runs in script frames, not as an animation
        return super().screenshot(name)

    def open_page(self):
        """Opens the channels page afresh (every visit mounts it anew)."""
        wait_until(lambda: self.js("return !!document.querySelector('button[data-nav=\"channels\"]')"), 60,
                   "the main layout")
        self.click('button[data-nav="dashboard"]')
        self.click('button[data-nav="channels"]')
        wait_until(lambda: self.js("return document.querySelectorAll('button[data-channel]').length") == 4, 20,
                   "the channel list")

    def select(self, channel_id):
        self.click(f'button[data-channel="{channel_id}"]')
        wait_until(lambda: self.js(f"return !!document.querySelector('[data-channel-form=\"{channel_id}\"]')"), 10,
                   f"the form of {channel_id}")

    def badge(self, channel_id):
        return self.js(f"return document.querySelector('button[data-channel=\"{channel_id}\"]').innerText")

    def field(self, key):
        return self.js(f"return document.querySelector('input[data-field=\"{key}\"]').value")

    def dialog_text(self):
        return self.js("return Array.from(document.querySelectorAll('[role=dialog]')).map(d => d.innerText).join('\\n')")

    def click_dialog(self, text):
        self.click_text(text, "[role=dialog] button")

    def wait_dialog(self, text, timeout=10):
        return wait_until(lambda: text in self.dialog_text(), timeout, f"a dialog showing {text!r}")

    def wait_no_dialog(self, timeout=10):
        wait_until(lambda: self.js("return document.querySelectorAll('[role=dialog]').length") == 0, timeout,
                   "the dialog to close")

    def channels(self):
        return self.read_config().get("channels", {})

    def gateway_pid(self):
        try:
            with open(os.path.join(self.double_dir(), "gateway.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def gateway_runs(self):
        return [e["argv"] for e in self.journal() if e["argv"][:1] == ["gateway"]]

    def write_lark_control(self, control):
        os.makedirs(self.double_dir(), exist_ok=True)
        path = os.path.join(self.double_dir(), "lark-control.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(control, f)
        os.replace(path + ".tmp", path)

    def tool_ends(self):
        return self.log_text().count("[飞书安装] 进程退出")

    def decode_qr(self, data_url):
        node = shutil.which("node") or os.path.join(self.home, ".quillmar", "sandbox", "node", "bin", "node")
        out = subprocess.run([node, "-e", DECODE_QR], input=data_url, capture_output=True, text=True,
                             cwd=os.path.join(ROOT, "ui"), check=True, timeout=60).stdout
        return json.loads(out)

    def feishu_view(self):
        return self.js("const v = document.querySelector('[data-feishu-view]'); return v && v.dataset.feishuView")

    # -- tests -----------------------------------------------------------------------------
    def test_four_channels_in_order_with_their_forms(self):
        self.open_page()
        names = [t.split("\n")[0] for t in self.texts("button[data-channel]")]
        assert names == ["飞书", "QQ", "企业微信", "钉钉"], names
        # The first enabled entry (the hand-written QQ one) is selected at mount.
        assert self.js("return !!document.querySelector('[data-channel-form=\"qqbot\"]')")
        assert "已配置" in self.badge("qqbot") and "未配置" in self.badge("wecom"), self.badge("qqbot")
        assert self.field("appId") == "1024" and self.field("clientSecret") == "qq-old-secret"
        link = self.js("const a = document.querySelector('[data-channel-form] a[target=_blank]');"
                       "return [a.innerText, a.title, a.rel, a.href]")
        assert link[:3] == ["配置教程", "在新窗口中查看 QQ 配置教程", "noopener noreferrer"], link
        assert link[3].endswith("/docs/comm-config#qq"), link
        self.screenshot("channels-qq")
        for channel_id, shot, labels in (
            ("wecom", "channels-wecom", ["Bot ID", "Secret", "欢迎语", "思考提示"]),
            ("ddingtalk", "channels-dingtalk", ["Client ID", "Client Secret"]),
            ("quillmar-lark", "channels-feishu-start", []),
        ):
            self.select(channel_id)
            got = [t.replace("*", "").replace("✓", "").strip() for t in self.texts("[data-channel-form] label")]
            assert got == labels, (channel_id, got)
            self.screenshot(shot)
        assert self.feishu_view() == "start"
        assert "保存配置" not in self.js("return document.querySelector('[data-channel-form]').innerText")

    def test_password_toggle(self):
        self.select("wecom")
        assert self.js("return document.querySelector('input[data-field=\"bot.secret\"]').type") == "password"
        self.click('input[data-field="bot.secret"] + button[title="显示"]')
        assert self.js("return document.querySelector('input[data-field=\"bot.secret\"]').type") == "text"
        self.click('input[data-field="bot.secret"] + button[title="隐藏"]')
        assert self.js("return document.querySelector('input[data-field=\"bot.secret\"]').type") == "password"

    def test_empty_required_fields_save_nothing(self):
        self.select("qqbot")
        before = self.channels()["qqbot"]
        for key in ("appId", "clientSecret"):
            # Ctrl+A, then Backspace: typed keys, so the page sees the edit.
            self.type_into('input[data-field="%s"]' % key, "\ue009a\ue009\ue003", clear=False)
        wait_until(lambda: self.field("appId") == "" and self.field("clientSecret") == "", 10, "the fields emptied")
        self.click_text("保存配置")
        wait_until(lambda: self.texts("[data-missing-field]") == ["请填写 App ID", "请填写 App Secret"], 10,
                   "the missing fields named")
        result = self.js("return document.querySelector('[data-channel-result]').innerText")
        assert "保存失败" in result and "请填写必填项: App ID、App Secret" in result, result
        assert self.js("return document.activeElement.dataset.field") == "appId"
        assert self.dialog_text() == "" and self.channels()["qqbot"] == before
        self.screenshot("channels-qq-required-fields")
        # Another channel and back: the emptied fields are still the QQ form's draft.
        self.select("wecom")
        self.select("qqbot")
        assert self.field("appId") == "" and self.field("clientSecret") == ""
        self.type_into('input[data-field="appId"]', QQ_BY_HAND["appId"])
        self.type_into('input[data-field="clientSecret"]', QQ_BY_HAND["clientSecret"])

    def test_qq_save_keeps_hand_written_settings(self):
        self.select("qqbot")
        self.type_into('input[data-field="clientSecret"]', "qq-new-secret")
        # From the keyboard: Enter on 保存配置, the prompt keeps Tab and Shift+Tab, Esc gives the
        # focus back to 保存配置 (disabled while it saved).
        self.js("Array.from(document.querySelectorAll('button')).find(b => b.innerText.includes('保存配置')).focus()")
        self.x_press("Return")
        self.wait_dialog("渠道配置已保存")
        self.wait_still()
        self.assert_tab_stays_inside("[role=dialog]")
        self.x_press("Escape")
        self.wait_no_dialog()
        focused = wait_until(lambda: self.js("return document.activeElement.innerText"), 5, "a focused control")
        assert "保存配置" in focused, f"the focus went to {focused!r}"
        assert self.channels()["qqbot"] == dict(QQ_BY_HAND, clientSecret="qq-new-secret"), self.channels()["qqbot"]
        assert self.field("clientSecret") == "qq-new-secret"

    def test_wecom_save_then_restart_the_gateway(self):
        started = self.invoke("start_service")
        assert started["ok"], started
        first_pid = self.gateway_pid()
        self.select("wecom")
        self.type_into('input[data-field="bot.botId"]', "bot-e2e")
        self.type_into('input[data-field="bot.secret"]', "wecom-secret")
        self.click_text("保存配置")
        self.wait_dialog("渠道配置已保存")
        assert "需要重启 Quillmar 才能使配置生效" in self.dialog_text()
        wecom = self.channels()["wecom"]
        assert wecom == {"enabled": True, "bot": {"botId": "bot-e2e", "secret": "wecom-secret",
                                                  "connectionMode": "websocket", "dm": {"policy": "open"}}}, wecom
        wait_until(lambda: "已配置" in self.badge("wecom"), 10, "the WeCom badge")
        self.screenshot("channels-restart-prompt")
        runs = len(self.gateway_runs())
        self.click_dialog("立即重启")
        self.wait_no_dialog(60)
        runs_now = self.gateway_runs()
        assert runs_now[runs:] == [["gateway", "stop"], ["gateway", "--port", "18789"]], runs_now[runs:]
        assert self.gateway_pid() not in (None, first_pid)
        status = self.invoke("get_service_status")
        assert status["ok"] and status["value"]["running"], status

    def test_failed_restart_keeps_the_prompt_with_its_error(self):
        self.write_control({"gateway": {"exit_immediately": 1}})
        try:
            self.select("wecom")
            self.click_text("保存配置")
            self.wait_dialog("渠道配置已保存")
            self.click_dialog("立即重启")
            wait_until(lambda: self.js("return !!document.querySelector('[data-restart-error]')"), 60,
                       "the restart error in the prompt")
            text = self.dialog_text()
            assert "渠道配置已保存" in text and "服务启动超时（15秒），请检查 quillmar 日志" in text, text
            self.screenshot("channels-restart-failed")
            self.click_dialog("稍后手动重启")
            self.wait_no_dialog()
        finally:
            self.write_control({})

    def test_clear_removes_the_channel(self):
        self.select("wecom")
        self.click_text("清空配置")
        self.wait_dialog("确定清空？")
        assert "将删除当前渠道的所有配置，此操作不可恢复" in self.dialog_text()
        self.wait_still()
        self.assert_tab_stays_inside("[role=dialog]")
        self.screenshot("channels-clear-confirm")
        self.click_dialog("确定")
        self.wait_dialog("渠道配置已清空")
        self.click_dialog("稍后手动重启")
        self.wait_no_dialog()
        result = self.js("return document.querySelector('[data-channel-result]').innerText")
        assert "清空成功" in result and "企业微信 配置已清空" in result and "测试" not in result, result
        self.screenshot("channels-cleared")
        assert "wecom" not in self.channels()
        assert self.field("bot.botId") == "" and "未配置" in self.badge("wecom")

    def test_feishu_onboarding_shows_the_link_and_completes(self):
        colour_link = f"请使用飞书扫码授权: \x1b[1;36m{FEISHU_LINK}\x1b[0m\n"
        self.write_lark_control({"link_text": colour_link, "wait_file": "lark-release",
                                 "feishu_config": {"appId": "cli_e2e", "appSecret": "feishu-secret"}})
        self.select("quillmar-lark")
        self.click_text("启动飞书自动配置")
        img = wait_until(lambda: self.js("const i = document.querySelector('img[alt=\"飞书扫码\"]');"
                                         "return i && i.complete && i.src"), 90, "the QR code")
        assert "请使用飞书APP扫码" in self.body_text()
        assert self.js("const i = document.querySelector('img[alt=\"飞书扫码\"]');"
                       "return [i.clientWidth, i.clientHeight]") == [220, 220]
        decoded = self.decode_qr(img)
        assert decoded == {"width": 280, "height": 280, "text": FEISHU_LINK}, decoded
        self.screenshot("channels-feishu-running")

        open(os.path.join(self.double_dir(), "lark-release"), "w").close()
        self.wait_dialog("飞书配置已完成", 60)
        assert self.feishu_view() == "ready" and "飞书配置已就绪" in self.body_text()
        self.screenshot("channels-feishu-done-prompt")
        self.click_dialog("稍后手动重启")
        self.wait_no_dialog()
        assert self.channels()["feishu"] == {"appId": "cli_e2e", "appSecret": "feishu-secret"}
        wait_until(lambda: "已配置" in self.badge("quillmar-lark"), 20, "the Feishu badge")
        self.screenshot("channels-feishu-ready")
        # The tool's menu prompt was answered by the back end with one Enter.
        with open(os.path.join(self.double_dir(), "lark-stdin.bin"), "rb") as f:
            assert f.read() == b"\n"

    def test_feishu_reconfigure_then_abort(self):
        ends = self.tool_ends()
        # The tool exits 0 once its input closes, as if it had finished.
        self.write_lark_control({"until_eof": True, "exit": 0})
        self.click_text("重新运行配置向导")
        self.wait_dialog("重新配置飞书")
        assert "是否删除已有的账号配置，重新配置飞书？" in self.dialog_text()
        self.wait_still()
        self.assert_tab_stays_inside("[role=dialog]")
        self.screenshot("channels-feishu-reconfirm")
        self.click_dialog("确定")
        wait_until(lambda: self.js("return !!document.querySelector('img[alt=\"飞书扫码\"]')"), 90, "the QR code")
        assert "feishu" not in self.channels()
        self.click_text("中止配置")
        wait_until(lambda: self.feishu_view() == "start", 10, "the start view")
        # The aborted tool sees its input end and exits 0; the page stays at the start view, with
        # no confirmation and no notice, before and after the end.
        views = set()

        def ended():
            views.add(self.feishu_view())
            return self.tool_ends() > ends

        wait_until(ended, 30, "the aborted tool's end")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            views.add(self.feishu_view())
            time.sleep(0.1)
        assert views == {"start"}, views
        assert not self.js("return !!document.querySelector('[data-feishu-notice]')")
        self.wait_text("飞书配置向导")
        assert self.feishu_view() == "start" and "未配置" in self.badge("quillmar-lark")
        self.screenshot("channels-feishu-start-after-abort")

    def test_feishu_end_without_settings_says_it_did_not_complete(self):
        # The tool exits 0 without writing the channel: no ready view, no done prompt, and once the
        # checks end unconfirmed the start view says the configuration did not complete.
        self.write_lark_control({"hold_ms": 300})
        self.click_text("启动飞书自动配置")
        wait_until(lambda: self.feishu_view() == "confirming", 60, "the confirming view")
        self.screenshot("channels-feishu-confirming")
        notice = wait_until(lambda: self.js("const n = document.querySelector('[data-feishu-notice]');"
                                            "return n && n.innerText"), 30, "the notice")
        assert "飞书配置未完成" in notice and "未检测到飞书配置" in notice, notice
        assert self.feishu_view() == "start" and "飞书配置已就绪" not in self.body_text()
        assert self.dialog_text() == "" and "未配置" in self.badge("quillmar-lark")
        self.screenshot("channels-feishu-not-completed")


if __name__ == "__main__":
    sys.exit(main(ChannelsSuite))
