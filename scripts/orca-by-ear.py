#!/usr/bin/python3
"""What Orca says as the keyboard comes back to the main window, read from
its debug log.

Starts the app under the set-up of tests/a11y/screen_reader.py (its own X
server, openbox, session bus and accessibility bus; two meetings stored,
one with a transcript), then Orca with fresh preferences (key echo off, so
that only what Orca says of the app is heard) and a debug log. Each step
presses keys or clicks, waits until Orca has been quiet for a moment and
prints what it spoke: every utterance, and the characters spoken before the
utterance that names the focused control.

Orca refuses to start beside another Orca of the same user (it looks them up
by process name); this one runs under the name of the python interpreter, so
it neither sees nor disturbs others.

Needs the packages of scripts/packages.sh --tests and orca. Run it inside
the test environment, for example
  TALVIK_SKIP_PACKAGES=1 BUILD_DIR=$PWD/build \\
    TALVIK_RUN="scripts/orca-by-ear.py build/talvik" scripts/test.sh

Usage: orca-by-ear.py <talvik binary> [--keep-log FILE]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "a11y"))
import reach  # noqa: E402  (stores two meetings before the start)
import screen_reader as sr  # noqa: E402

ORCA_MAIN = r"""
import sys
sys.argv = ["orca"]
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_INFO
debug.debugFile = open(sys.stdin.readline().strip(), "w", buffering=1)
import faulthandler, signal
faulthandler.register(signal.SIGUSR1, file=debug.debugFile, all_threads=True)
prefs = sys.stdin.readline().strip()

# A speech server that says nothing: what Orca would say is in the log
# (its SPEECH OUTPUT lines) and no sound server or synthesizer is waited on.
import types
from orca import speechserver

class SilentServer(speechserver.SpeechServer):
    @staticmethod
    def getFactoryName():
        return "silent"

    @staticmethod
    def getSpeechServers():
        return [SilentServer.server]

    @staticmethod
    def getSpeechServer(info=None):
        return SilentServer.server

    def getInfo(self):
        return ["silent", "silent"]

    def getVoiceFamilies(self):
        return []

SilentServer.server = SilentServer()
module = types.ModuleType("talvik_silent_speech")
module.SpeechServer = SilentServer
sys.modules["talvik_silent_speech"] = module

from orca import orca
manager = orca.getSettingsManager()
manager.activate(prefs, {"enableKeyEcho": False, "enableSound": False, "enableBraille": False,
                         "speechServerFactory": "talvik_silent_speech", "speechServerInfo": None,
                         "speechFactoryModules": ["talvik_silent_speech"]})
sys.exit(orca.main())
"""

SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\S+)?(?:\{.*\})?$")


class Orca:
    def __init__(self, launch, root):
        self.log_path = os.path.join(root, "orca-debug.out")
        prefs = os.path.join(root, "orca-prefs")
        os.makedirs(prefs)
        self.proc = subprocess.Popen([sys.executable, "-c", ORCA_MAIN], env=launch.desktop.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.proc.stdin.write(("%s\n%s\n" % (self.log_path, prefs)).encode())
        self.proc.stdin.close()
        sr.wait_until(lambda: "ORCA: ATSPI registry initialized" in self.text(), 60, "Orca's start")
        self.mark()

    def text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def mark(self):
        self.start = len(self.text())

    def spoken_since_mark(self):
        out = []
        for line in self.text()[self.start:].splitlines():
            m = SPOKEN.search(line)
            if m:
                out.append(m.group(1))
        return out

    def quiet(self, seconds=2.0, timeout=30):
        """Waits until the log has not grown for `seconds`."""
        end = time.monotonic() + timeout
        last, since = len(self.text()), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.2)
            now = len(self.text())
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= seconds:
                return
        sr.log("  (Orca's log still growing after %d s)" % timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def focused_name(launch):
    """The name and role of the app's focused control on screen. A row keeps
    its focused state after the focus left its list, so a row counts only
    while its list has the focus."""
    found = []
    for node, info in launch.tree():
        try:
            if info["showing"] and node.getState().contains(sr.pyatspi.STATE_FOCUSED) \
                    and info["role"] not in ("frame", "window", "dialog"):
                found.append(info)
        except Exception:
            pass
    roles = [f["role"] for f in found]
    if "list" in roles:
        rows = [f for f in found if f["role"] == "list item"]
        chosen = rows[0] if rows else found[roles.index("list")]
    else:
        others = [f for f in found if f["role"] != "list item"]
        chosen = others[0] if others else None
    if not chosen:
        return "", ""
    return chosen["name"] or chosen["text"][:40], chosen["role"]


def heard(orca, launch, what, action, results):
    """Runs `action`, then prints what Orca said and how much of it came
    before the focused control's name."""
    orca.quiet(1.0)
    orca.mark()
    action()
    orca.quiet()
    said = orca.spoken_since_mark()
    name, role = focused_name(launch)
    before = None
    chars = 0
    for s in said:
        if name and name in s:
            before = chars
            break
        chars += len(s)
    sr.log("%s -> focus on %r (%s)" % (what, name, role))
    for s in said:
        sr.log("    spoke: %r" % s)
    total = sum(len(s) for s in said)
    sr.log("  %s characters before the control, %d in all" % ("?" if before is None else before, total))
    results.append((what, before, total))


def tab_to(launch, name, limit=60):
    """Tabs until the focus is on the control named `name`."""
    launch.focus_main()
    seen = []
    for _ in range(limit):
        now = focused_name(launch)
        if now[0] == name:
            return
        seen.append("%s (%s)" % now)
        launch.key("Tab")
        time.sleep(0.2)
    raise AssertionError("Tab never reached %s, only %s" % (name, ", ".join(seen)))


def returns(orca, l, results, where):
    """The focus comes back to the main window from a rail popover and from
    the palette."""
    heard(orca, l, where + ": popover", lambda: l.click("회의 메모 · 검색"), results)
    heard(orca, l, where + ": popover closed (Escape)", lambda: l.key("Escape"), results)
    heard(orca, l, where + ": palette", lambda: (l.focus_main(), l.key("ctrl+k")), results)
    heard(orca, l, where + ": palette closed (Escape)", lambda: l.key("Escape"), results)


def run(binary, keep_log):
    root = tempfile.mkdtemp(prefix="talvik-orca.")
    launch = orca = None
    results = []
    try:
        launch = sr.Launch(binary, root)
        orca = Orca(launch, root)
        l = launch
        l.focus_main()
        orca.quiet()
        sr.log("started: %r" % orca.spoken_since_mark())

        # The meetings workspace with the finished meeting open, the focus
        # on its export button.
        l.step("meetings", lambda: l.click("회의", role="radio button"))
        l.step("finished meeting", lambda: l.click(None, role="list item",
                                                   match=lambda i: i["name"].startswith("주간 제품 회의")))
        tab_to(l, "내보내기")
        returns(orca, l, results, "meeting")
        heard(orca, l, "meeting: Ctrl+Shift+M", lambda: (l.focus_main(), l.key("ctrl+shift+m")), results)
        returns(orca, l, results, "Model Hub")
        for space in ("설정", "동기화", "사람", "실시간 통역"):
            heard(orca, l, space + ": switched by the rail", lambda: l.click(space, role="radio button"), results)
            returns(orca, l, results, space)
        l.alive()
        sr.log("summary (characters before the control / in all):")
        for what, before, total in results:
            sr.log("  %-45s %5s %5d" % (what, "?" if before is None else before, total))
        return 0
    except (AssertionError, RuntimeError) as e:
        sr.log("FAIL: %s" % e)
        return 1
    finally:
        if orca:
            orca.stop()
            if keep_log:
                shutil.copy(orca.log_path, keep_log)
        if launch:
            launch.end()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--keep-log")
    args = parser.parse_args()
    return run(os.path.abspath(args.binary), args.keep_log)


if __name__ == "__main__":
    sys.exit(main())
