#!/usr/bin/env python3
"""First-run wizard in the real window, from an empty sandbox, and the uninstall that brings it back.

The wizard sends the registry mirror the program was built with. The program is not changed for the
test: its environment carries npm's own settings for an HTTPS proxy on loopback and a test certificate
authority (npm_config_https_proxy, npm_config_cafile), which the sandbox npm inherits. The proxy answers CONNECT only for the
mirror's host, terminates TLS with a certificate for that host and relays to a verdaccio registry on
loopback where the tool double is published as `quillmar`. Nothing leaves the machine.
"""

import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROOT, Suite, main  # noqa: E402
from webdriver import WebDriverError, free_port, stop_child, wait_until  # noqa: E402

REGISTRY_DIR = os.path.join(ROOT, "tests", "integration", "installer")
DOUBLE = os.path.join(ROOT, "tests", "fixtures", "quillmar")
INSTALL_TIMEOUT = 240


def build_mirror(binary):
    """The npm registry mirror in the CMake cache of the build that made `binary`."""
    d = os.path.dirname(os.path.abspath(binary))
    while d != os.path.dirname(d):
        cache = os.path.join(d, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache, encoding="utf-8") as f:
                for line in f:
                    if line.startswith("QH_NPM_REGISTRY_MIRROR:"):
                        return line.split("=", 1)[1].strip()
        d = os.path.dirname(d)
    raise RuntimeError(f"no CMakeCache.txt with QH_NPM_REGISTRY_MIRROR above {binary}")


def make_certificates(work, host):
    """A throw-away CA and a certificate for `host` signed by it; returns (ca, cert, key) paths."""
    ca_key, ca, key, csr, cert = (os.path.join(work, n) for n in ("ca.key", "ca.pem", "host.key", "host.csr", "host.pem"))
    ext = os.path.join(work, "host.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{host}\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Quillmar Helper e2e CA"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={host}"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


class LocalRegistry:
    """verdaccio from tests/integration/installer on a free loopback port, its storage in `work`.
    Tarball addresses name the mirror, so npm fetches them through the proxy too."""

    def __init__(self, work, public_url):
        subprocess.run(["sh", os.path.join(REGISTRY_DIR, "setup-registry.sh")], check=True)
        self.dir = os.path.join(work, "registry")
        os.makedirs(self.dir)
        self.port = free_port()
        with open(os.path.join(self.dir, "config.yaml"), "w") as f:
            f.write(f"storage: {self.dir}/storage\n"
                    f"auth:\n  htpasswd:\n    file: {self.dir}/htpasswd\n    max_users: 10\n"
                    "uplinks: {}\n"
                    "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
                    "log: { type: stdout, format: pretty, level: error }\n")
        env = dict(os.environ, VERDACCIO_PUBLIC_URL=public_url)
        self.proc = subprocess.Popen(
            ["node", os.path.join(REGISTRY_DIR, "node_modules", "verdaccio", "bin", "verdaccio"),
             "--config", os.path.join(self.dir, "config.yaml"), "--listen", f"127.0.0.1:{self.port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._pinged, 60, "verdaccio to answer")
        token = self._request("PUT", "/-/user/org.couchdb.user:tester",
                              {"name": "tester", "password": "tester-password"})["token"]
        self.npmrc = os.path.join(self.dir, "npmrc")
        with open(self.npmrc, "w") as f:
            f.write(f"//127.0.0.1:{self.port}/:_authToken={token}\n")

    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def _request(self, method, path, body=None):
        req = urllib.request.Request(self.url().rstrip("/") + path, method=method,
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"{}")

    def _pinged(self):
        try:
            self._request("GET", "/-/ping")
            return True
        except OSError:
            return False

    def publish_double(self, version):
        pkg = os.path.join(self.dir, f"pkg-{version}")
        shutil.copytree(DOUBLE, pkg, ignore=shutil.ignore_patterns("test", "node_modules"))
        with open(os.path.join(pkg, "package.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        manifest["version"] = version
        with open(os.path.join(pkg, "package.json"), "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=2)
        subprocess.run(["npm", "publish", "--registry", self.url(), "--userconfig", self.npmrc, "--loglevel=error"],
                       cwd=pkg, check=True, stdout=subprocess.DEVNULL)

    def stop(self):
        stop_child(self.proc)


class MirrorProxy:
    """An HTTPS proxy on loopback that answers CONNECT for one host only and relays the decrypted
    stream to the local registry. `down()` closes it so nothing listens; `up()` opens it again."""

    def __init__(self, host, cert, key, upstream_port):
        self.host = host
        self.upstream_port = upstream_port
        self.port = free_port()
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.sock = None
        self.conns = set()
        self.lock = threading.Lock()

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def up(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(64)
        self.sock = s
        threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def down(self):
        if self.sock:
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
            self.sock = None
        with self.lock:
            for c in list(self.conns):
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.conns.clear()

    def _accept(self, s):
        while True:
            try:
                conn, _ = s.accept()
            except OSError:
                return
            with self.lock:
                self.conns.add(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        upstream = None
        try:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            parts = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            if len(parts) < 2 or parts[0] != "CONNECT" or parts[1] != f"{self.host}:443":
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            tls = self.ctx.wrap_socket(conn, server_side=True)
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=30)
            self._relay(tls, upstream)
        except (OSError, ssl.SSLError):
            pass
        finally:
            with self.lock:
                self.conns.discard(conn)
            for s in (upstream, conn):
                if s:
                    try:
                        s.close()
                    except OSError:
                        pass

    @staticmethod
    def _relay(tls, upstream):
        tls.settimeout(None)
        upstream.settimeout(None)
        while True:
            ready = [tls] if tls.pending() else select.select([tls, upstream], [], [], 60)[0]
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (upstream if s is tls else tls).sendall(data)


class Loopback:
    """The registry, the proxy and the environment the program needs to use them."""

    def __init__(self, binary):
        self.work = tempfile.mkdtemp(prefix="qh-e2e-registry-")
        mirror = build_mirror(binary)
        host = mirror.split("://", 1)[1].split("/", 1)[0]
        ca, cert, key = make_certificates(self.work, host)
        self.registry = LocalRegistry(self.work, mirror.rstrip("/") + "/")
        self.registry.publish_double("2026.1.15")
        self.proxy = MirrorProxy(host, cert, key, self.registry.port)
        self.proxy.up()
        # npm's own settings from the environment: the proxy, the CA it trusts, no fetch retries (they
        # would only slow the failing run down).
        self.env = {"npm_config_https_proxy": self.proxy.url(), "npm_config_cafile": ca,
                    "npm_config_fetch_retries": "0"}

    def stop(self):
        self.proxy.down()
        self.registry.stop()
        shutil.rmtree(self.work, ignore_errors=True)


LOOPBACK = None


class SetupSuite(Suite):
    # The uninstall stops whatever listens on the gateway port.
    uses_gateway_port = True

    def shot(self, name):
        self.wait_still()
        self.screenshot(name)

    @classmethod
    def extra_env(cls, home):
        return dict(LOOPBACK.env)

    # -- helpers -------------------------------------------------------------------------
    def sandbox(self, *parts):
        return os.path.join(self.home, ".quillmar", "sandbox", *parts)

    def row(self, row_id):
        return self.js("const r = document.querySelector(`[data-row='${arguments[0]}']`);"
                       "return r ? {tone: r.dataset.tone, text: r.innerText} : null;", row_id)

    def main_layout(self):
        return self.js("return !document.querySelector('[data-page=\"setup\"]') && "
                       "document.body.innerText.includes('设置')")

    def open_settings(self):
        self.click_text("设置", "aside button, nav button")
        wait_until(lambda: self.js("return !!document.querySelector('[data-page=\"settings\"]')"), 10,
                   "the settings page")

    def try_screenshot_checking(self, name):
        # The card shows for at least 400 ms; catch it when the machine lets us.
        try:
            wait_until(lambda: "正在检测系统环境..." in self.body_text(), 2, "the checking card", interval=0.02)
            self.wait_still(1)
            if "正在检测系统环境..." in self.body_text():
                self.screenshot(name)
                return
        except TimeoutError:
            pass
        print("  (the checking card was gone before the screenshot)")

    # -- tests ---------------------------------------------------------------------------
    def test_empty_sandbox_shows_the_disclaimer(self):
        self.wait_text("重要提示与免责声明", 30)
        text = self.body_text()
        for t in ("小珀虫助手", "环境检测与安装向导", "我已阅读并理解，确认安装",
                  "Quillmar 属于新兴技术，请不要在有重要文件的电脑上安装以免造成财产损失。"):
            self.assertIn(t, text)
        version = self.invoke("app:version")
        self.wait_text(f"Quillmar Helper v{version['value']}")
        self.shot("setup-1-disclaimer")
        if self.js("return document.documentElement.dataset.motion") == "static":
            # without compositing the background stands still while the user reads
            endless = self.js("return document.getAnimations().filter(a => a.playState === 'running' && "
                              "a.effect.getComputedTiming().iterations === Infinity).length")
            assert endless == 0, endless

    def test_registry_down_fails_with_the_dialog(self):
        LOOPBACK.proxy.down()
        self.click_text("我已阅读并理解，确认安装")
        self.try_screenshot_checking("setup-2-checking")
        wait_until(lambda: (self.row("nodejs") or {}).get("tone") in ("running", "done", "ready"), 30, "the run's first rows")
        # No click here: this run can fail at any moment, and a click as its dialog fades in would
        # land on the backdrop and dismiss it. The log is opened in the next run.
        self.wait_text("由于网络波动，安装未能完成。是否重新运行安装？", INSTALL_TIMEOUT)
        text = self.body_text()
        self.assertIn("安装失败", text)
        self.assertIn("安装失败: Quillmar 安装失败，退出码", text)
        self.assertEqual(self.row("quillmar")["tone"], "failed")
        self.assertFalse(os.path.exists(self.sandbox("quillmar-app", "node_modules", ".bin", "quillmar")))
        self.shot("setup-4-failure-dialog")

    def test_failed_run_stops_every_spinner_and_shows_the_panel(self):
        # Closing the dialog at 1200x800 leaves the rows honest and the error panel with its two
        # retries in view.
        self.set_window_size(1200, 800)
        self.click_text("取消", "[data-dialog=install-failed] button")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-dialog=install-failed]')"), 10,
                   "the dialog closed")
        self.wait_still()
        self.assertEqual(self.js("return document.querySelectorAll('.animate-spin').length"), 0)
        self.assertEqual(self.row("nodejs")["tone"], "done")
        self.assertIn("Node.js 安装成功", self.row("nodejs")["text"])
        self.assertEqual(self.row("quillmar")["tone"], "failed")
        for plugin in ("qq-plugin", "wecom-plugin", "ddingtalk-plugin"):
            self.assertEqual(self.row(plugin), {"tone": "waiting", "text": self.row(plugin)["text"]})
            self.assertIn("等待安装", self.row(plugin)["text"])
        seen = wait_until(lambda: self.js("""const p = document.querySelector('[data-setup-failure]');
            const r = p && p.getBoundingClientRect();
            return r && r.top >= 0 && r.bottom <= innerHeight ? p.innerText : null;"""), 10,
            "the error panel in view")
        for text in ("安装遇到问题", "安装失败: Quillmar 安装失败，退出码", "重新运行安装", "重新自检"):
            self.assertIn(text, seen)
        self.shot("setup-4b-failure-panel-1200x800")

    def test_failed_retry_with_the_log_open(self):
        # The log is opened before the retry, so no click can meet the failure dialog fading in; the
        # focus then goes back to its toggle, where a click on it during the run would have left it.
        self.click_text("显示运行日志")
        self.wait_text("隐藏运行日志")
        self.wait_still()  # the log's height animation moves the button below it
        self.click_text("重新运行安装")
        self.js("Array.from(document.querySelectorAll('button')).find(b => b.innerText.includes('隐藏运行日志')).focus()")
        # While the retry runs its rows show progress: none keeps a mark of the failed run.
        tones = wait_until(lambda: self.js("""
            if (!document.body.innerText.includes('正在安装（预估需要 10 分钟）...')) return null;
            return Array.from(document.querySelectorAll('[data-row]')).map(r => r.dataset.tone);"""),
            30, "the retry running")
        assert "failed" not in tones, tones
        self.wait_text("由于网络波动，安装未能完成。是否重新运行安装？", INSTALL_TIMEOUT)
        self.wait_still()
        self.assert_tab_stays_inside("[data-dialog=install-failed]")
        self.shot("setup-4c-failure-dialog-log-open")
        self.x_press("Escape")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-dialog=install-failed]')"), 10,
                   "the dialog closed")
        self.assertTrue(self.js("return !!document.querySelector('[data-log-panel]')"))
        seen = wait_until(lambda: self.js("""const p = document.querySelector('[data-setup-failure]');
            const r = p && p.getBoundingClientRect();
            return r && r.top >= 0 && r.bottom <= innerHeight ? p.innerText : null;"""), 10,
            "the error panel in view with the log open")
        for text in ("安装遇到问题", "重新运行安装", "重新自检"):
            self.assertIn(text, seen)
        self.wait_still()
        self.shot("setup-4d-failure-panel-log-open-1200x800")

    def test_retry_succeeds_once_the_registry_is_up(self):
        LOOPBACK.proxy.up()
        self.click_text("重新运行安装")
        if not self.js("return !!document.querySelector('[data-log-panel]')"):
            try:
                self.click_text("显示运行日志")
            except (TimeoutError, WebDriverError):
                print("  (the run had ended before its log was opened)")
        try:
            self.wait_text("正在安装（预估需要 10 分钟）...", 5)
            self.shot("setup-3-installing")
        except TimeoutError:
            print("  (the run had ended before the screenshot)")
        self.wait_text("环境就绪！", INSTALL_TIMEOUT)
        self.shot("setup-5-complete")
        wait_until(self.main_layout, 30, "the main layout")
        self.assertTrue(os.path.exists(self.sandbox("quillmar-app", "node_modules", ".bin", "quillmar")))
        with open(self.sandbox("quillmar-app", ".npmrc"), encoding="utf-8") as f:
            self.assertEqual(f.read(), f"registry={build_mirror(BINARY).rstrip('/')}/\n")
        self.shot("setup-6-main-layout")

    def test_uninstall_keeping_the_configuration_brings_the_wizard_back(self):
        self.assertTrue(os.path.exists(self.config_path()))
        self.open_settings()
        self.shot("settings-1-page")
        self.click_text("卸载 Quillmar")
        self.wait_text("保留配置数据以便下次快速恢复")
        self.shot("settings-2-uninstall-dialog")
        self.click_text("确认卸载", "[data-dialog='uninstall'] button")
        # The green result may give way to the wizard before a poll sees it.
        wait_until(lambda: any(t in self.body_text() for t in ("Quillmar 已从沙箱中卸载，配置已保留", "重要提示与免责声明")),
                   60, "the result or the wizard")
        self.wait_text("重要提示与免责声明", 30)
        self.shot("setup-7-wizard-after-uninstall")
        self.assertIn("正在卸载 Quillmar (完全卸载: false)", self.log_text())
        self.assertFalse(os.path.exists(self.sandbox("quillmar-app")))
        self.assertTrue(os.path.exists(self.sandbox("node", "bin", "node")))
        self.assertTrue(os.path.exists(self.config_path()))

    def test_the_wizard_installs_the_tool_again(self):
        self.click_text("我已阅读并理解，确认安装")
        self.wait_text("环境就绪！", INSTALL_TIMEOUT)
        wait_until(self.main_layout, 30, "the main layout")

    # -- asserts -------------------------------------------------------------------------
    @staticmethod
    def assertIn(part, whole):
        if part not in whole:
            raise AssertionError(f"{part!r} not in {whole[:2000]!r}")

    @staticmethod
    def assertEqual(a, b):
        if a != b:
            raise AssertionError(f"{a!r} != {b!r}")

    @staticmethod
    def assertTrue(v):
        if not v:
            raise AssertionError("expected true")

    @staticmethod
    def assertFalse(v):
        if v:
            raise AssertionError("expected false")


BINARY = None

if __name__ == "__main__":
    BINARY = sys.argv[sys.argv.index("--binary") + 1]
    LOOPBACK = Loopback(BINARY)
    try:
        code = main(SetupSuite)
    finally:
        LOOPBACK.stop()
    sys.exit(code)
