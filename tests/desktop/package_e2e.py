"""Whole-process test of the update offer as a player of the release package meets it: the package is
packed from this build (cpack, as the release is), unpacked into a folder of its own, so the program
runs as an installed copy, and started against a real game server (BW_TEST_SERVER, which only a build
with the test suite honours). A server whose downloads folder holds a newer package: the launcher asks
at start and, answered yes, opens "{server}/#pobierz" in the system's browser (a stand-in browser
records the address). A server that holds only this version: asked from the launcher's button, the
game says it is the newest.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK package_e2e.py
"""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

import desktop_e2e as d
import launcher_e2e as l

BUILD_DIR = os.path.dirname(os.path.abspath(d.BINARY))


def pack(work):
    """The release package of this build, unpacked: (package file, version, program)."""
    out = os.path.join(work, "out")
    subprocess.run([os.environ.get("CPACK", "cpack"), "-G", "TGZ", "--config",
                    os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out], check=True, capture_output=True,
                   timeout=600)
    packages = glob.glob(os.path.join(out, "Brightwick-Linux-*.tar.gz"))
    d.check(len(packages) == 1, "one package: %r" % packages)
    package = packages[0]
    top = os.path.basename(package)[:-len(".tar.gz")]
    version = top[len("Brightwick-Linux-"):]
    unpacked = os.path.join(work, "unpacked")
    with tarfile.open(package) as t:
        t.extractall(unpacked)
    return package, version, os.path.join(unpacked, top, "brightwick")


def stand_in_browser(work):
    """A browser that writes the address it is given to a file: found both as the system's handler of
    web addresses (through the desktop's application database) and as xdg-open on PATH."""
    bin_dir = os.path.join(work, "bin")
    apps = os.path.join(work, "share", "applications")
    config = os.path.join(work, "config")
    for folder in (bin_dir, apps, config):
        os.makedirs(folder, exist_ok=True)
    opened = os.path.join(work, "opened.txt")
    script = os.path.join(bin_dir, "stand-in-browser")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(script, 0o755)
    shutil.copy(script, os.path.join(bin_dir, "xdg-open"))
    with open(os.path.join(apps, "stand-in-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n" % script)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
                "x-scheme-handler/https=stand-in-browser.desktop\ntext/html=stand-in-browser.desktop\n")
    env = {
        "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
        "XDG_DATA_HOME": os.path.join(work, "share"),
        "XDG_CONFIG_HOME": config,
        "BROWSER": script,
    }
    return opened, env


def opened_addresses(opened):
    try:
        with open(opened, encoding="utf-8") as f:
            return f.read().split()
    except OSError:
        return []


def start_installed(program, server, browser_env):
    env = dict(os.environ)
    env.update(browser_env)
    for key in ("BW_DEVELOPMENT", "BW_LANG"):
        env.pop(key, None)
    env["BW_TEST_SERVER"] = server.address()
    folder = os.path.dirname(program)
    log = open(os.path.join(folder, "stderr.txt"), "a")
    proc = subprocess.Popen([program, "--lang", "pl"], cwd=folder, env=env, stdout=log, stderr=log)
    l.CLIENT["pid"] = proc.pid
    return proc


def newer_offered(work, package, version, program, opened, browser_env):
    folder = os.path.join(work, "newer-server")
    os.makedirs(os.path.join(folder, "data", "downloads"))
    parts = [int(p) for p in version.split(".")]
    newer = ".".join(str(p) for p in parts[:-1] + [parts[-1] + 1])
    shutil.copy(package, os.path.join(folder, "data", "downloads", "Brightwick-Linux-%s.tar.gz" % newer))
    server = l.Server(folder)
    proc = None
    try:
        proc = start_installed(program, server, browser_env)
        window = l.launcher()
        info = [d.spoken(n) for n in d.walk(window) if d.spoken(n).startswith("Wersja ")]
        d.check(info and info[0].endswith("Serwer: " + server.address()), "the information line: %r" % info)
        box, name = l.message_box("Dostępna jest nowa wersja gry: %s (masz %s)." % (newer, version))
        d.check_named(box, "the update question")
        buttons = [d.spoken(n) for n in d.walk(box) if n.getRoleName() == "push button"]
        d.check(sorted(buttons) == ["Nie", "Tak"], "the answers in the game's language: %r" % buttons)
        d.shot("40-update-offered")
        l.focus_newest(name)
        d.key("Return")  # "Tak" is the default answer
        d.wait_for("the download page opened", lambda: opened_addresses(opened))
        d.check(opened_addresses(opened) == [server.address() + "/#pobierz"],
                "the download page of the game's own server: %r" % opened_addresses(opened))
    finally:
        if proc is not None:
            l.end(proc)
        server.stop()


def newest_already(work, package, version, program, opened, browser_env):
    folder = os.path.join(work, "same-server")
    os.makedirs(os.path.join(folder, "data", "downloads"))
    shutil.copy(package, os.path.join(folder, "data", "downloads"))
    server = l.Server(folder)
    before = list(opened_addresses(opened))
    proc = None
    try:
        proc = start_installed(program, server, browser_env)
        window = l.launcher()
        l.wait_status(window, "Połączono z serwerem %s." % server.address())
        d.focus_window("Brightwick")
        d.focus_to(lambda n: d.spoken(n) == "Sprawdź aktualizacje", "the update button")
        d.key("space")
        l.wait_status(window, "Masz najnowszą wersję gry (%s)." % version)
        d.check(opened_addresses(opened) == before, "no page opened: %r" % opened_addresses(opened))
    finally:
        if proc is not None:
            l.end(proc)
        server.stop()


def main():
    work = tempfile.mkdtemp(prefix="bw-package-e2e-")
    runs = []
    try:
        package, version, program = pack(work)
        opened, browser_env = stand_in_browser(work)
        runs = [("newer_offered", lambda: newer_offered(work, package, version, program, opened, browser_env)),
                ("newest_already", lambda: newest_already(work, package, version, program, opened, browser_env))]
        only = sys.argv[2:]
        for name, run in runs:
            if only and name not in only:
                continue
            try:
                run()
            except Exception as e:
                d.FAILURES.append("%s: %s" % (name, e))
                print("FAIL: %s: %s (windows: %r)" % (name, e, d.tops()), flush=True)
        log = os.path.join(os.path.dirname(program), "stderr.txt")
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                d.check("wxWidgets assert" not in f.read(), "no toolkit assertion")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    d.finish(len(runs))


if __name__ == "__main__":
    main()
