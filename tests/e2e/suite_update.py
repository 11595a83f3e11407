#!/usr/bin/env python3
"""The program's self-update in the real window: the built program installed by scripts/package
(its stand-ins shipped) into a temporary prefix checks a loopback HTTPS endpoint whose
latest.json names a package of a 2.6.2 build made by scripts/package and signed with a key made
here; it installs it, restarts, and the restarted program answers 2.6.2, with one program folder
left in lib/ and no download in TMPDIR. A package with one byte changed and an unreachable
endpoint fail with the program left as it was.

Usage: suite_update.py --binary PATH [--out DIR]"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROOT, Suite, main, make_ready_sandbox, program_pid  # noqa: E402
from webdriver import Driver, Session, WebDriverError, free_port, stop_child, wait_until  # noqa: E402

NEW_VERSION = "2.6.2"
NAME = "quillmar-helper"

# Records, in order, every distinct progress text the page shows (kept in the page).
RECORD_PROGRESS = """
window.__qhSeen = [];
const note = () => {
  const text = document.body.innerText;
  for (const m of text.matchAll(/正在下载[^\\n]*|已下载[^\\n]*|正在安装\\.\\.\\.|安装完成，即将重启\\.\\.\\./g)) {
    const kind = m[0].startsWith('正在下载') || m[0].startsWith('已下载') ? 'download' : m[0];
    if (window.__qhSeen[window.__qhSeen.length - 1] !== kind) window.__qhSeen.push(kind);
  }
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
return null;
"""


def build_root_of(binary):
    d = os.path.dirname(binary)
    while d != "/" and not os.path.exists(os.path.join(d, "CMakeCache.txt")):
        d = os.path.dirname(d)
    if d == "/":
        raise RuntimeError(f"no CMakeCache.txt above {binary}")
    return d


def cache_value(build_root, key):
    with open(os.path.join(build_root, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def build_new_version(binary):
    """The same program configured with version 2.6.2 in a build tree beside the given one; only
    the program target is built, through ccache when it is there."""
    root = build_root_of(binary)
    tree = f"{root}-v{NEW_VERSION}"
    env = dict(os.environ, CCACHE_BASEDIR=os.environ.get("CCACHE_BASEDIR", ROOT), CCACHE_NOHASHDIR="1")
    if not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        args = ["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", f"-DQH_VERSION={NEW_VERSION}",
                f"-DCMAKE_BUILD_TYPE={cache_value(root, 'CMAKE_BUILD_TYPE') or 'RelWithDebInfo'}",
                "-DQH_BUILD_TESTS=OFF", "-DQH_BUILD_BENCH=OFF"]
        if shutil.which("ccache"):
            args += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", NAME], env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(tree, "src", "desktop", NAME)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_state(path):
    """Every file below `path` with its size and the hash of the executable."""
    out = {}
    for d, _, files in os.walk(path):
        for name in files:
            p = os.path.join(d, name)
            out[os.path.relpath(p, path)] = os.lstat(p).st_size
    out["sha256"] = sha256(os.path.join(path, "lib", NAME, NAME))
    return out


def tampered_copy(site, url):
    """A copy of the package at `url` in `site` with one byte in its middle flipped; its address."""
    base, name = url.rsplit("/", 1)
    with open(os.path.join(site, name), "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    with open(os.path.join(site, "tampered-" + name), "wb") as f:
        f.write(bytes(data))
    return f"{base}/tampered-{name}"


def signed_by_another_key(work, package, trusted):
    """The Base64 .minisig of `package` with the trusted comment `trusted`, signed by a key made here that
    the program does not hold."""
    key, pub, sig = (os.path.join(work, f"other.{ext}") for ext in ("key", "pub", "minisig"))
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", key], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", sig, "-t", trusted], check=True,
                   stdout=subprocess.DEVNULL)
    with open(sig, "rb") as f:
        return base64.b64encode(f.read()).decode()


# Holds the file named by its argument shared, as a running program holds its folder's lock.
HOLD_SHARED = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(600)
"""


def refused_without_links(package, binary, work):
    """scripts/package into prefixes on a FAT image (through FUSE), which cannot hold the links:
    refused in one sentence before anything is unpacked, and nothing is left behind."""
    if not (os.access("/dev/fuse", os.W_OK) and shutil.which("fusefat") and shutil.which("mkfs.vfat")):
        raise RuntimeError("fusefat, dosfstools and /dev/fuse are needed (scripts/setup installs the packages)")
    image, mount = os.path.join(work, "fat.img"), os.path.join(work, "fat")
    os.makedirs(mount)
    subprocess.run(["truncate", "-s", "64M", image], check=True)
    subprocess.run(["mkfs.vfat", image], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["fusefat", "-o", "rw+", image, mount], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        os.makedirs(os.path.join(mount, "existing", "lib"))
        for prefix in (os.path.join(mount, "new"), os.path.join(mount, "existing")):
            before = sorted(os.walk(mount))
            out = os.path.join(work, "fat-out")
            r = subprocess.run([package, "--stand-ins", "--binary", binary, "--out", out, "--prefix", prefix],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            assert r.returncode == 1 and r.stdout == "", r
            assert r.stderr.splitlines() == [
                f"package: the file system of {prefix} cannot hold symbolic links, which the install needs for "
                f"lib/{NAME} and bin/{NAME}: choose a prefix on another file system with --prefix"], r.stderr
            assert sorted(os.walk(mount)) == before, sorted(os.walk(mount))
            assert not os.path.exists(out), os.listdir(out)
    finally:
        subprocess.run(["fusermount", "-u", mount], check=True)


def held_folder_stays(package, binary, new_binary, work):
    """scripts/package leaves a program folder that a running program holds (its in-use lock,
    held shared here by flock(1)); the install after that program ended removes it."""
    prefix = os.path.join(work, "held-prefix")
    lib = os.path.join(prefix, "lib")
    out = os.path.join(work, "held-out")

    def install(program, check=True):
        return subprocess.run([package, "--stand-ins", "--binary", program, "--out", out, "--prefix", prefix],
                              check=check, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    install(binary)
    old = os.readlink(os.path.join(lib, NAME))
    lock = os.path.join(lib, old, f".{NAME}.in-use")
    holder = subprocess.Popen([sys.executable, "-c", HOLD_SHARED, lock], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        again = install(binary, check=False)
        assert again.returncode == 1 and "is running" in again.stderr, again
        install(new_binary)
        assert os.readlink(os.path.join(lib, NAME)) == f"{NAME}-{NEW_VERSION}"
        assert sorted(os.listdir(lib)) == sorted([NAME, old, f"{NAME}-{NEW_VERSION}", f".{NAME}.lock"]), os.listdir(lib)
    finally:
        stop_child(holder)
    install(new_binary)
    assert sorted(os.listdir(lib)) == sorted([NAME, f"{NAME}-{NEW_VERSION}", f".{NAME}.lock"]), os.listdir(lib)


# Holds a program folder as a running program does: the folder itself and its lock file, shared.
HOLD_FOLDER = """
import fcntl, os, sys, time
folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(folder, fcntl.LOCK_SH)
lock = os.open(os.path.join(sys.argv[1], sys.argv[2]), os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(lock, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(600)
"""

# A stand-in for the program: records how it was started in $QH_LAUNCH_MARK.
LAUNCHED = """#!/bin/sh
printf '%s\\n' "$0" > "$QH_LAUNCH_MARK"
"""


def menu_entry_starts_the_program(package, work):
    """scripts/package into prefixes with a space, Unicode and a space, a %, and a relative path:
    the desktop entry names the program by an absolute path, GLib's own parser loads it, and
    `gio launch` of the installed entry starts the program."""
    build = os.path.join(work, "stand-in-build")
    standin = os.path.join(build, "src", "desktop", NAME)
    os.makedirs(os.path.dirname(standin))
    with open(os.path.join(build, "CMakeCache.txt"), "w", encoding="utf-8") as f:
        f.write("CMAKE_PROJECT_VERSION:STATIC=2.6.1\n")
    with open(standin, "w", encoding="utf-8") as f:
        f.write(LAUNCHED)
    os.chmod(standin, 0o755)
    base = os.path.join(work, "launch")
    os.makedirs(base)
    for given, absolute in (("My Apps", os.path.join(base, "My Apps")),
                            ("程序 目录/小珀", os.path.join(base, "程序 目录", "小珀")),
                            ("50%off", os.path.join(base, "50%off")),
                            ("rel/p", os.path.join(base, "rel", "p"))):
        mark = os.path.join(work, "launched")
        if os.path.exists(mark):
            os.remove(mark)
        prefix = given if given == "rel/p" else absolute
        subprocess.run([package, "--stand-ins", "--binary", standin, "--out", os.path.join(work, "launch-out"),
                        "--prefix", prefix], cwd=base, check=True, stdout=subprocess.DEVNULL, timeout=300)
        entry = os.path.join(absolute, "share", "applications", "com.quillmar.helper.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        exec_line = [line for line in text.splitlines() if line.startswith("Exec=")]
        assert len(exec_line) == 1 and os.path.join(absolute, "bin", NAME).replace("%", "%%") in exec_line[0], \
            (given, exec_line)
        if shutil.which("desktop-file-validate"):
            checked = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE, text=True)
            assert checked.returncode == 0, (given, checked.stdout)
        env = dict(os.environ, QH_LAUNCH_MARK=mark)
        launched = subprocess.run(["gio", "launch", entry], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
        assert launched.returncode == 0, (given, launched.stderr)
        wait_until(lambda: os.path.exists(mark) and os.path.getsize(mark) > 0, 30, f"the program started for {given}")
        with open(mark, encoding="utf-8") as f:
            started = f.read().strip()
        assert os.path.realpath(started) == os.path.realpath(os.path.join(absolute, "lib", NAME, NAME)), \
            (given, started)
        print(f"  menu entry of prefix {given!r}: {exec_line[0]}")


def folder_stays_whatever_its_lock_file(package, binary, new_binary, work):
    """A running program's folder whose lock file was deleted or replaced by a link, a folder or
    a FIFO: scripts/package neither waits nor reinstalls over it, and an install of another
    version keeps it."""
    for kind in ("deleted", "link", "folder", "fifo"):
        prefix = os.path.join(work, f"lock-{kind}")
        lib = os.path.join(prefix, "lib")
        out = os.path.join(work, "lock-out")

        def install(program):
            return subprocess.run([package, "--stand-ins", "--binary", program, "--out", out, "--prefix", prefix],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)

        assert install(binary).returncode == 0
        old = os.readlink(os.path.join(lib, NAME))
        folder = os.path.join(lib, old)
        holder = subprocess.Popen([sys.executable, "-c", HOLD_FOLDER, folder, f".{NAME}.in-use"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            assert holder.stdout.readline() == "held\n"
            lock = os.path.join(folder, f".{NAME}.in-use")
            os.remove(lock)
            if kind == "link":
                os.symlink(os.path.join(work, "lock-target"), lock)
            elif kind == "folder":
                os.mkdir(lock)
            elif kind == "fifo":
                os.mkfifo(lock)
            again = install(binary)
            assert again.returncode == 1 and "is running" in again.stderr, (kind, again)
            assert install(new_binary).returncode == 0, kind
            assert os.readlink(os.path.join(lib, NAME)) == f"{NAME}-{NEW_VERSION}", kind
            assert os.path.isfile(os.path.join(folder, NAME)), (kind, os.listdir(lib))
        finally:
            stop_child(holder)


def chain_stays(package, binary, work):
    """lib/quillmar-helper reaching its folder through another link named like a version:
    scripts/package's sweep keeps that link (and removes an old version's folder), so installing
    the same version again goes through and bin/ runs."""
    prefix = os.path.join(work, "chain-prefix")
    lib = os.path.join(prefix, "lib")
    out = os.path.join(work, "chain-out")

    def install():
        return subprocess.run([package, "--stand-ins", "--binary", binary, "--out", out, "--prefix", prefix],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)

    assert install().returncode == 0
    folder = os.readlink(os.path.join(lib, NAME))
    shutil.copytree(os.path.join(lib, folder), os.path.join(lib, f"{NAME}-2.5.0"), symlinks=True)
    os.symlink(folder, os.path.join(lib, f"{NAME}-9.9.9"))
    fresh = os.path.join(lib, ".chain-link")
    os.symlink(f"{NAME}-9.9.9", fresh)
    os.replace(fresh, os.path.join(lib, NAME))
    again = install()
    assert again.returncode == 0, again.stderr
    entries = sorted(os.listdir(lib))
    assert entries == sorted([NAME, folder, f"{NAME}-9.9.9", f".{NAME}.lock"]), entries
    assert os.path.isfile(os.path.realpath(os.path.join(prefix, "bin", NAME))), entries


class UpdateSuite(Suite):
    """Settings' update check, the root's update banner, the install and the restart."""

    site = {}

    @classmethod
    def prepare(cls, home):
        make_ready_sandbox(home)

    @classmethod
    def program(cls, binary, home):
        work = os.path.dirname(home)
        s = cls.site
        s["work"] = work
        s["prefix"] = os.path.join(work, "prefix")
        s["dir"] = os.path.join(work, "site")
        s["tmp"] = os.path.join(work, "tmp")
        s["port"] = free_port()
        os.makedirs(s["tmp"])
        new_binary = build_new_version(binary)
        s["new_sha256"] = sha256(new_binary)
        key, pub = os.path.join(work, "release.key"), os.path.join(work, "release.pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", key], check=True, stdout=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            s["pubkey"] = base64.b64encode(f.read()).decode()
        package = os.path.join(ROOT, "scripts", "package")
        refused = subprocess.run([package, "--binary", binary, "--out", os.path.join(work, "refused"), "--no-install"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        assert refused.returncode == 2 and "--stand-ins" in refused.stderr, refused
        assert not os.path.exists(os.path.join(work, "refused")), os.listdir(os.path.join(work, "refused"))
        refused_without_links(package, binary, work)
        held_folder_stays(package, binary, new_binary, work)
        menu_entry_starts_the_program(package, work)
        folder_stays_whatever_its_lock_file(package, binary, new_binary, work)
        chain_stays(package, binary, work)
        # Installed twice: the second install of the same version keeps the layout.
        for _ in range(2):
            subprocess.run([package, "--stand-ins", "--binary", binary, "--out", os.path.join(work, "installed"),
                            "--prefix", s["prefix"]], check=True, stdout=subprocess.DEVNULL)
        lib = os.path.join(s["prefix"], "lib")
        folder = os.readlink(os.path.join(lib, NAME))
        assert folder.startswith(f"{NAME}-") and sorted(os.listdir(lib)) == sorted([NAME, folder, f".{NAME}.lock"]), \
            os.listdir(lib)
        subprocess.run([package, "--stand-ins", "--binary", new_binary, "--out", s["dir"], "--no-install", "--sign", key,
                        "--url", f"https://127.0.0.1:{s['port']}", "--notes", "e2e"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(s["dir"], "latest.json"), encoding="utf-8") as f:
            s["good"] = f.read()
        manifest = json.loads(s["good"])
        entry = manifest["platforms"]["linux-x86_64"]
        trusted = base64.b64decode(entry["signature"]).decode().split("\n")[2]
        fields = dict(f.split(":", 1) for f in trusted[len("trusted comment: "):].split("\t"))
        archive = entry["url"].rsplit("/", 1)[1]
        assert fields.keys() == {"timestamp", "file", "version", "platform"} and fields["file"] == archive \
            and fields["version"] == NEW_VERSION and fields["platform"] == "linux-x86_64", trusted
        other = json.loads(s["good"])
        other["platforms"]["linux-x86_64"]["signature"] = signed_by_another_key(
            work, os.path.join(s["dir"], archive), trusted[len("trusted comment: "):])
        s["other_key"] = json.dumps(other)
        entry["url"] = tampered_copy(s["dir"], entry["url"])
        s["tampered"] = json.dumps(manifest)
        cert, cert_key = os.path.join(work, "cert.pem"), os.path.join(work, "cert-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", cert_key, "-out", cert], check=True, stderr=subprocess.DEVNULL)
        s["cert"], s["cert_key"] = cert, cert_key
        return os.path.join(s["prefix"], "lib", NAME, NAME)

    @classmethod
    def extra_env(cls, home):
        s = cls.site
        return {"QUILLMAR_HELPER_UPDATE_ENDPOINT": f"https://127.0.0.1:{s['port']}/latest.json",
                "QUILLMAR_HELPER_UPDATE_PUBKEY": s["pubkey"], "QUILLMAR_HELPER_UPDATE_CA_FILE": s["cert"],
                "TMPDIR": s["tmp"]}

    # -- helpers ---------------------------------------------------------------------------
    def screenshot(self, name, session=None):
        """A screenshot once two frames in a row are equal (animations over, frame painted)."""
        session = session or self.s
        last = None
        for _ in range(30):
            session.execute_async("const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(d));")
            data = session.screenshot_png()
            if data == last:
                break
            last = data
        path = os.path.join(self.out_dir, f"{name}.png")
        with open(path, "wb") as f:
            f.write(last)
        print(f"  screenshot: {path}")
        return path

    def serve(self, which):
        s = self.site
        with open(os.path.join(s["dir"], "latest.json.tmp"), "w", encoding="utf-8") as f:
            f.write(s[which])
        os.replace(os.path.join(s["dir"], "latest.json.tmp"), os.path.join(s["dir"], "latest.json"))
        if "server" not in s:
            port_file = os.path.join(s["work"], "server-port")
            s["server"] = subprocess.Popen(
                [sys.executable, os.path.join(ROOT, "tests", "fixtures", "https-server.py"), "--dir", s["dir"],
                 "--cert", s["cert"], "--key", s["cert_key"], "--port-file", port_file, "--port", str(s["port"])],
                stderr=open(os.path.join(self.out_dir, "UpdateSuite-https.log"), "wb"))
            wait_until(lambda: os.path.exists(port_file), 20, "the HTTPS server")

    def open_settings(self):
        if "应用更新" not in self.body_text():
            self.click_text("设置", "aside button, nav button")
            self.wait_text("应用更新")

    def check_now(self):
        self.open_settings()
        self.click_text("检查更新")
        wait_until(lambda: "检查中..." not in self.body_text(), 30, "the check to end")

    def update_button_idle(self):
        return self.js("""return Array.from(document.querySelectorAll('button'))
            .some(b => b.innerText.includes('立即更新') && !b.disabled && b.offsetParent !== null);""")

    # -- tests -----------------------------------------------------------------------------
    def test_unreachable_endpoint_shows_the_failure(self):
        self.check_now()
        self.wait_text("检查更新失败: 无法连接更新服务器")
        assert "已是最新" not in self.body_text()
        assert "发现小珀虫助手新版本" not in self.body_text()
        self.screenshot("update-unreachable")

    def test_check_finds_the_new_version_and_opens_the_banner(self):
        self.serve("good")
        self.check_now()
        self.wait_text(f"发现新版本 {NEW_VERSION}，")
        self.wait_text(f"发现小珀虫助手新版本 {NEW_VERSION}")
        wait_until(self.update_button_idle, 10, "the banner's update button")
        self.screenshot("update-found")

    def test_tampered_package_leaves_the_install_untouched(self):
        before = tree_state(self.site["prefix"])
        self.serve("tampered")
        self.check_now()
        self.wait_text(f"发现新版本 {NEW_VERSION}，")
        wait_until(self.update_button_idle, 10, "the banner's update button")
        self.click_text("立即更新")
        wait_until(lambda: "更新包签名验证失败: 签名与更新包内容不符" in self.log_text(), 60, "the signature failure")
        wait_until(self.update_button_idle, 20, "the update button offered again")
        assert tree_state(self.site["prefix"]) == before
        assert os.listdir(self.site["tmp"]) == [], os.listdir(self.site["tmp"])
        self.screenshot("update-tampered-package")

    def test_package_signed_by_another_key_says_why_in_the_banner(self):
        before = tree_state(self.site["prefix"])
        self.serve("other_key")
        self.check_now()
        self.wait_text(f"发现新版本 {NEW_VERSION}，")
        wait_until(self.update_button_idle, 10, "the banner's update button")
        self.click_text("立即更新")
        shown = "更新安装失败: 更新包签名验证失败: 签名的密钥 ID 与公钥不符"
        self.wait_text(shown, 60)
        wait_until(self.update_button_idle, 20, "the update button offered again")
        assert self.texts("[role=alert]") == [shown], self.texts("[role=alert]")
        assert tree_state(self.site["prefix"]) == before
        assert os.listdir(self.site["tmp"]) == [], os.listdir(self.site["tmp"])
        self.screenshot("update-signed-by-another-key")
        # The text stays until the banner is closed.
        self.click(".fixed.z-50 button[aria-label='关闭']")
        wait_until(lambda: shown not in self.body_text(), 10, "the banner closed")

    def test_update_installs_and_restarts_into_the_new_version(self):
        self.serve("good")
        self.check_now()
        self.wait_text(f"发现新版本 {NEW_VERSION}，")
        wait_until(self.update_button_idle, 10, "the banner's update button")
        self.js(RECORD_PROGRESS)
        self.click_text("立即更新")
        seen = []

        def restarted():
            try:
                seen[:] = self.js("return window.__qhSeen") or seen
            except Exception:  # noqa: BLE001 - the page ends with the old image
                pass
            return self.log_text().count("🪲 Quillmar Helper 启动") == 2

        wait_until(restarted, 120, "the restart into the new version")
        print(f"  progress texts seen: {seen}")
        assert seen[:1] == ["download"], seen
        assert "正在安装..." in seen and seen.index("正在安装...") > 0, seen
        if "安装完成，即将重启..." in seen:
            assert seen.index("安装完成，即将重启...") > seen.index("正在安装..."), seen
        lib = os.path.join(self.site["prefix"], "lib")
        installed = os.path.join(lib, NAME, NAME)
        assert sha256(installed) == self.site["new_sha256"]
        # One program folder, the new version's, named by the link; nothing else but the lock. The
        # updating program kept its own folder until it ended; the restarted one's sweep removes it.
        expected = sorted([NAME, f"{NAME}-{NEW_VERSION}", f".{NAME}.lock"])
        wait_until(lambda: sorted(os.listdir(lib)) == expected, 30, "the restart's sweep")
        entries = sorted(os.listdir(lib))
        assert [e for e in entries if os.path.isdir(os.path.join(lib, e)) and not os.path.islink(os.path.join(lib, e))] \
            == [f"{NAME}-{NEW_VERSION}"], entries
        assert os.readlink(os.path.join(lib, NAME)) == f"{NAME}-{NEW_VERSION}"
        assert os.path.realpath(os.path.join(self.site["prefix"], "bin", NAME)) == \
            os.path.join(os.path.realpath(lib), f"{NAME}-{NEW_VERSION}", NAME)
        assert os.listdir(self.site["tmp"]) == [], os.listdir(self.site["tmp"])

        # The restarted program, reached through the inspector address the first start was given.
        pid = self.program_pid()
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        target = env[b"WEBKIT_INSPECTOR_SERVER"].decode()
        assert os.readlink(f"/proc/{pid}/exe") == os.path.realpath(installed)
        attached = AttachedDriver(target, {k.decode(): v.decode() for k, v in env.items()},
                                  os.path.join(self.out_dir, "UpdateSuite-attached-driver.log"))
        try:
            session = wait_until(lambda: attached.try_session(), 60, "a session with the restarted program")
            wait_until(lambda: session.execute("return document.documentElement.dataset.qhReady") == "true", 30,
                       "the restarted page")
            version = session.execute_async(
                "const d = arguments[0]; window.__QUILLMAR_HELPER__.app.getVersion().then(d, d);")
            assert version == NEW_VERSION, version
            wait_until(lambda: f"v{NEW_VERSION}" in session.execute("return document.body.innerText"), 30,
                       "the sidebar showing the new version")
            try:
                self.screenshot("update-restarted", session)
            except (OSError, WebDriverError) as e:  # the record only: every check above has passed
                print(f"  note: no screenshot of the restarted window through the attached session: {e}")
            session.close()
        finally:
            attached.stop()

    def program_pid(self):
        return program_pid(self.driver)


class AttachedDriver(Driver):
    """WebKitWebDriver attached to a running program's inspector address."""

    def __init__(self, target, env, log_path):
        self.port = free_port()
        self.display = env.get("DISPLAY")
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1",
                                      f"--target={target}"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, 20, "WebKitWebDriver to listen")

    def try_session(self):
        try:
            session = Session.__new__(Session)
            session.driver = self
            session.id = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, 30)["sessionId"]
            session.call("POST", "/timeouts", {"script": 15000, "pageLoad": 30000, "implicit": 0})
            return session
        except Exception:  # noqa: BLE001 - the program may not listen yet
            return None

    def stop(self):
        stop_child(self.proc)
        self.log.close()


def stop_server():
    server = UpdateSuite.site.get("server")
    if server:
        stop_child(server)


if __name__ == "__main__":
    try:
        code = main(UpdateSuite)
    finally:
        stop_server()
    sys.exit(code)
