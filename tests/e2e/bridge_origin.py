#!/usr/bin/env python3
"""The bridge script's own guard, on its own: with the navigation guard switched off (its
"decide-policy" handler is never connected, through a preloaded shim), documents of other origins
are shown, and none of them receives the bridge. Usage: bridge_origin.py --binary PATH [--out DIR]"""

import http.server
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, install_tool_double, main  # noqa: E402
from webdriver import wait_until  # noqa: E402

FOREIGN_PAGE = b"<!doctype html><title>foreign</title><p>another origin</p>"

# What a document sees of the bridge, and where it is.
PROBE = """return [location.href, document.title, typeof window.__QH_IPC__, typeof window.__QUILLMAR_HELPER__]"""


def shim_path():
    if os.environ.get("QH_DROP_SIGNAL_SHIM"):
        return os.environ["QH_DROP_SIGNAL_SHIM"]
    binary = sys.argv[sys.argv.index("--binary") + 1]
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    return os.path.join(build, "tests", "libqh_drop_signal.so")


class ForeignPages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 - the standard handler's name
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(FOREIGN_PAGE)))
        self.end_headers()
        self.wfile.write(FOREIGN_PAGE)

    def log_message(self, *args):
        pass


class BridgeOriginSuite(Suite):
    @classmethod
    def prepare(cls, home):
        install_tool_double(home)

    @classmethod
    def extra_env(cls, home):
        shim = shim_path()
        if not os.path.exists(shim):
            raise FileNotFoundError(f"{shim} is missing: build the target qh_drop_signal")
        return {"LD_PRELOAD": shim, "QH_DROP_SIGNAL": "decide-policy"}

    def navigate(self, url):
        self.s.call("POST", "/url", {"url": url})
        return wait_until(lambda: (lambda p: p if p[0] == url else None)(self.s.execute(PROBE)), 15,
                          f"the document of {url}")

    def test_no_bridge_in_documents_of_other_origins(self):
        assert "drop_signal: dropped decide-policy" in self.log_text(), "the navigation guard is still connected"
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        try:
            for url in (f"http://127.0.0.1:{port}/", f"http://localhost:{port}/quillmar://localhost/"):
                got = self.navigate(url)
                assert got == [url, "foreign", "undefined", "undefined"], got
            # The own origin still gets it after the foreign documents.
            got = self.navigate("quillmar://localhost/")
            assert got[2:] == ["object", "object"], got
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    sys.exit(main(BridgeOriginSuite))
