"""A small W3C WebDriver client (standard library only) and the processes around it."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_child(proc):
    """SIGTERM, then SIGKILL after ten seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Xvfb:
    """An X server on a display number it picks itself."""

    def __init__(self, size="1400x900x24"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            import select
            ready, _, _ = select.select([pipe], [], [], 20)
            if not ready:
                self.stop()
                raise TimeoutError("Xvfb did not report its display")
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        stop_child(self.proc)


class Driver:
    """WebKitWebDriver on a free loopback port."""

    def __init__(self, env, log_path):
        self.port = free_port()
        self.display = env.get("DISPLAY")
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                     env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, 20, "WebKitWebDriver to listen")

    def _ready(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with {self.proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return payload.get("value")

    def stop(self):
        stop_child(self.proc)
        self.log.close()


class Session:
    def __init__(self, driver, binary, args=()):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = driver.request("POST", "/session", caps, timeout=60)
        self.id = value["sessionId"]
        self.call("POST", "/timeouts", {"script": 15000, "pageLoad": 30000, "implicit": 0})

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot_png(self):
        """The window's pixels as the X server holds them. WebKit's own snapshot waits for the next
        paint, which a still page never makes when the engine draws without compositing."""
        r = self.call("GET", "/window/rect")
        geometry = f"{r['width']}x{r['height']}+{r['x']}+{r['y']}"
        return subprocess.run(["import", "-display", self.driver.display, "-window", "root", "-crop", geometry,
                               "+repage", "-strip", "png:-"], check=True, capture_output=True, timeout=60).stdout

    def screenshot(self, path):
        data = self.screenshot_png()
        with open(path, "wb") as f:
            f.write(data)

    def close(self):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=20)
        except (WebDriverError, OSError):
            pass
