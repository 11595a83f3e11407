#!/usr/bin/env python3
"""The AI configuration page in the real window: adding, switching, testing, deleting and editing
providers against the real back end, a temporary quillmar.json and the tool double's gateway."""

import os
import re
import time
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, main, make_ready_sandbox, wait_until  # noqa: E402

DIALOG = "[role=dialog]"
TOAST = "[role=status]"
RESTART_WAIT = 60  # a restart is a stop, a pause and a start that waits for the port


class AISuite(Suite):
    uses_gateway_port = True

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)

    # -- helpers ---------------------------------------------------------------------------
    def gateway_starts(self):
        return [e for e in self.journal() if e["argv"][:1] == ["gateway"] and "stop" not in e["argv"]]

    def gateway_stops(self):
        return [e for e in self.journal() if e["argv"][:2] == ["gateway", "stop"]]

    def toast_text(self):
        return " ".join(self.texts(TOAST))

    def wait_toast(self, text, timeout=RESTART_WAIT):
        return wait_until(lambda: text in self.toast_text(), timeout, f"the toast {text!r}")

    def card_text(self, name):
        return self.s.execute(
            "const c = document.querySelector(`[data-provider='${arguments[0]}']`); return c ? c.innerText : null;",
            name)

    def open_card(self, name):
        if "选择要使用的模型" not in (self.card_text(name) or ""):
            self.click(f"[data-provider='{name}'] button")
            wait_until(lambda: "选择要使用的模型" in (self.card_text(name) or ""), 10, f"the card {name} open")

    def open_add_dialog(self):
        self.click_when_hittable("添加AI模型", "button")
        wait_until(lambda: self.texts(DIALOG), 10, "the provider dialog")
        self.wait_text("从左侧选择一个 Provider")

    def click_when_hittable(self, text, css):
        """Scrolls the element into view (inner scroll areas too, as a user would) and clicks it once its
        centre is its own: opening cards, dialogs and leaving backdrops animate on this page."""
        wait_until(lambda: self.s.execute(
            """const [css, text] = arguments; const e = Array.from(document.querySelectorAll(css))
                 .find(b => b.innerText.includes(text));
               if (!e) return false;
               e.scrollIntoView({block: 'center'});
               const r = e.getBoundingClientRect();
               const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
               return r.height > 0 && !!hit && e.contains(hit);""", css, text),
            15, f"{text!r} in {css} to be clickable")
        self.click_text(text, css)

    def dialog_entry(self, name):
        self.click_when_hittable(name, f"{DIALOG} button")

    def dialog_closed(self):
        wait_until(lambda: not self.texts(f"{DIALOG}, [data-testid=provider-dialog-backdrop]"), 10,
                   "the dialog and its backdrop to go")

    def shot(self, name):
        """A screenshot once the page has painted what the DOM holds (this machine paints slowly under load)."""
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        time.sleep(0.5)
        self.screenshot(name)

    def type_key(self, key):
        wait_until(lambda: self.s.execute(f"return !!document.querySelector('{DIALOG} input[type=password]')"), 10,
                   "the key field")
        self.type_into(f"{DIALOG} input[type=password]", key)

    def delete_card(self, name, shot=None, keys=False):
        self.open_card(name)
        for attempt in range(3):
            self.click_when_hittable("删除", f"[data-provider='{name}'] button")
            try:
                self.wait_text("确定删除？", 5)
                break
            except TimeoutError:
                print(f"  the confirmation did not open after click {attempt + 1}")
        self.wait_text("确定删除？")
        if keys:
            self.wait_still()
            self.assert_tab_stays_inside("[role=alertdialog]")
        if shot:
            self.shot(shot)
        self.click_text("确定", "[role=alertdialog] button")
        wait_until(lambda: self.card_text(name) is None, RESTART_WAIT, f"the card {name} to go")

    # -- tests -----------------------------------------------------------------------------
    def test_empty_page(self):
        self.set_window_size(1200, 800)
        self.click_text("AI 配置", "aside nav button")
        self.wait_text("还没有配置任何 AI 模型", 20)
        text = self.body_text()
        assert "未设置，请在下方选择" in text and "添加第一个模型" in text, text
        assert self.s.execute(
            "return Array.from(document.querySelectorAll('button')).find(b => b.innerText.trim() === '测试').disabled")
        self.shot("ai-page-empty")

    def test_dialog_from_the_keyboard(self):
        self.open_add_dialog()
        wait_until(lambda: self.js(f"return document.querySelector('{DIALOG}').contains(document.activeElement)"), 10,
                   "the focus inside the dialog")
        for _ in range(40):  # Tab round the whole dialog: the focus never leaves it
            self.press("Tab")
            assert self.js(f"return document.querySelector('{DIALOG}').contains(document.activeElement)")
        self.assert_tab_stays_inside(DIALOG)  # the X server's own Shift+Tab and Tab
        self.shot("ai-dialog-keyboard-focus")
        self.press("Escape")
        self.dialog_closed()
        opener = self.js("return document.activeElement && document.activeElement.innerText")
        assert "添加AI模型" in (opener or "").replace(" ", ""), opener

    def test_add_deepseek_as_first_provider(self):
        self.open_add_dialog()
        self.shot("ai-dialog-add-nothing-selected")
        self.dialog_entry("DeepSeek")
        self.wait_text("2 个模型将全部安装")
        self.type_key("sk-e2e-deepseek-0123456789")
        self.shot("ai-dialog-add-preset")
        starts = len(self.gateway_starts())
        self.click_text("添加", f"{DIALOG} button.btn-primary")
        self.wait_toast("已添加并自动应用模型: DeepSeek V3.2，服务已重启")
        # The toast follows the restart: the gateway was stopped and started again before it showed.
        assert len(self.gateway_starts()) == starts + 1
        assert self.gateway_stops(), self.journal()
        self.dialog_closed()
        cfg = self.read_config()
        provider = cfg["models"]["providers"]["deepseek"]
        assert [m["id"] for m in provider["models"]] == ["deepseek-chat", "deepseek-reasoner"], provider
        assert provider["apiKey"] == "sk-e2e-deepseek-0123456789"
        assert cfg["agents"]["defaults"]["model"] == "deepseek/deepseek-chat"
        assert set(cfg["agents"]["defaults"]["models"]) == {"deepseek/deepseek-chat", "deepseek/deepseek-reasoner"}
        wait_until(lambda: "使用中" in (self.card_text("deepseek") or ""), 10, "the deepseek card in use")
        assert "deepseek/deepseek-chat" in self.body_text()
        self.shot("ai-page-first-provider-toast")
        assert "sk-e2e-deepseek-0123456789" not in self.log_text()

    def test_second_provider_and_switch(self):
        self.wait_no_text("服务已重启", 10)
        self.open_add_dialog()
        self.dialog_entry("Qwen (通义千问)")
        self.wait_text("6 个模型将全部安装")
        self.type_key("sk-e2e-qwen-abcdefghij")
        starts = len(self.gateway_starts())
        self.click_text("添加", f"{DIALOG} button.btn-primary")
        self.wait_toast("添加成功", 20)
        assert self.toast_text() == "添加成功"
        self.dialog_closed()
        wait_until(lambda: self.card_text("qwen") is not None, 10, "the qwen card")
        assert len(self.gateway_starts()) == starts
        assert self.read_config()["agents"]["defaults"]["model"] == "deepseek/deepseek-chat"
        assert "未使用" in self.card_text("qwen")

        self.open_card("qwen")
        self.click_when_hittable("Qwen Max Latest", "[data-provider='qwen'] [role=radio]")
        self.click_when_hittable("切换并应用", "[data-provider='qwen'] button")
        self.wait_toast("已切换并应用，服务已重启")
        assert len(self.gateway_starts()) == starts + 1
        assert self.read_config()["agents"]["defaults"]["model"] == "qwen/qwen-max-latest"
        wait_until(lambda: "使用中" in self.card_text("qwen") and "未使用" in self.card_text("deepseek"), 10,
                   "the badges to follow the switch")
        wait_until(lambda: "已应用" in self.card_text("qwen"), 10, "the switch button to read 已应用")
        assert "qwen/qwen-max-latest" in self.body_text()
        self.shot("ai-page-two-providers")

    def test_connection_test(self):
        self.wait_no_text("已切换并应用", 10)
        self.click_text("测试")
        self.wait_toast("连接成功", 30)
        wait_until(lambda: len(self.texts(TOAST)) == 1, 10, "one toast")
        assert re.fullmatch(r"连接成功 · \d+ms", self.toast_text()), self.toast_text()
        assert any(e["argv"][:2] == ["agent", "--local"] for e in self.journal())

        self.write_control({"agent": {"stdout": "Error: 401 invalid api key\n"}})
        try:
            wait_until(lambda: not self.s.execute(
                "return Array.from(document.querySelectorAll('button')).find(b => b.innerText.trim() === '测试').disabled"),
                10, "the test button")
            self.click_text("测试")
            self.wait_toast("401 invalid api key", 30)
            # The success toast it replaced leaves; the one on show is the red error toast.
            wait_until(lambda: self.texts(TOAST) == ["Error: 401 invalid api key"], 10, "only the error toast")
            assert "bg-red-700" in self.s.execute(f"return document.querySelector('{TOAST}').className")
            self.shot("ai-page-test-failed")
        finally:
            self.write_control({})

    def test_delete_the_provider_holding_the_primary(self):
        starts = len(self.gateway_starts())
        self.delete_card("qwen", shot="ai-delete-confirmation", keys=True)
        assert len(self.gateway_starts()) == starts + 1
        cfg = self.read_config()
        assert "qwen" not in cfg["models"]["providers"]
        assert "model" not in cfg["agents"]["defaults"]
        self.wait_text("未设置，请在下方选择")
        # A provider that holds nothing is deleted without a restart.
        self.delete_card("deepseek")
        assert len(self.gateway_starts()) == starts + 1
        self.wait_text("还没有配置任何 AI 模型")
        assert self.read_config()["models"]["providers"] == {}

    def test_ollama_panel(self):
        self.open_add_dialog()
        self.dialog_entry("Ollama (本地)")
        self.wait_text("本地运行，需填写服务地址和要使用的模型")
        self.type_into(f"{DIALOG} input[placeholder^='如 qwen2']", "llama3")
        self.click(f"{DIALOG} button[aria-label='添加模型']")
        self.shot("ai-dialog-add-ollama")
        self.click_text("取消", f"{DIALOG} button")
        self.dialog_closed()
        assert "ollama" not in self.read_config()["models"]["providers"]

    def test_edit_custom_provider_keeps_its_own_entry(self):
        self.open_add_dialog()
        self.dialog_entry("自定义模型")
        self.wait_text("API 类型")
        self.type_into(f"{DIALOG} input[placeholder='如: my-openai']", "my-deepseek-proxy")
        self.type_into(f"{DIALOG} input[placeholder^='https://']", "http://127.0.0.1:9/v1")
        self.type_into(f"{DIALOG} input[type=password]", "sk-e2e-proxy-key-xyz")
        self.type_into(f"{DIALOG} input[placeholder='如 gpt-4o']", "deepseek-chat")
        self.click(f"{DIALOG} button[aria-label='添加模型']")
        self.shot("ai-dialog-add-custom")
        self.click_text("添加", f"{DIALOG} button.btn-primary")
        self.wait_toast("已添加并自动应用模型: deepseek-chat，服务已重启")
        self.dialog_closed()
        assert self.read_config()["agents"]["defaults"]["model"] == "my-deepseek-proxy/deepseek-chat"

        self.open_card("my-deepseek-proxy")
        self.click_when_hittable("编辑", "[data-provider='my-deepseek-proxy'] button")
        self.wait_text("编辑 Provider: my-deepseek-proxy")
        assert "✓ 已配置" in " ".join(self.texts(DIALOG))
        self.shot("ai-dialog-edit")
        starts = len(self.gateway_starts())
        self.click_text("更新", f"{DIALOG} button.btn-primary")
        self.wait_toast("更新成功，服务已重启以应用新配置")
        assert len(self.gateway_starts()) == starts + 1
        cfg = self.read_config()
        assert list(cfg["models"]["providers"]) == ["my-deepseek-proxy"], cfg["models"]["providers"]
        entry = cfg["models"]["providers"]["my-deepseek-proxy"]
        assert entry["baseUrl"] == "http://127.0.0.1:9/v1" and entry["apiKey"] == "sk-e2e-proxy-key-xyz"
        assert [m["id"] for m in entry["models"]] == ["deepseek-chat"]
        assert not [k for k in cfg["agents"]["defaults"]["models"] if k.startswith("deepseek/")]
        self.dialog_closed()
        self.shot("ai-page-custom-provider")


if __name__ == "__main__":
    sys.exit(main(AISuite))
