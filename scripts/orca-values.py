#!/usr/bin/python3
"""What Orca says of values that change and of controls' names, read from
its debug log: the first Tab into a text field, the seek slider during
playback, the recording clock, a combo box changed by the keyboard, popovers
as they open, a copy, the export menu, the palette's Return with nothing to
run and a meeting search typed slowly.

Runs under the set-up of scripts/orca-by-ear.py (its own X server, openbox,
buses, two meetings stored) with a 42-second tone as the finished meeting's
audio. Run it inside the test environment, for example
  TALVIK_SKIP_PACKAGES=1 BUILD_DIR=$PWD/build \\
    TALVIK_RUN="scripts/orca-values.py build/talvik" scripts/test.sh

Usage: orca-values.py <talvik binary> [--keep-log FILE]
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("orca_by_ear", os.path.join(HERE, "orca-by-ear.py"))
ear = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ear)
sr = ear.sr
reach = ear.reach


def said(orca, l, what, action, quiet=2.0):
    """Runs `action` and prints every utterance Orca made after it."""
    orca.quiet(1.0)
    orca.mark()
    action()
    orca.quiet(quiet)
    lines = orca.spoken_since_mark()
    name, role = ear.focused_name(l)
    sr.log("%s -> focus on %r (%s), %d utterances" % (what, name, role, len(lines)))
    for s in lines:
        sr.log("    spoke: %r" % s)
    return lines


def during(orca, l, what, seconds):
    """What Orca says while nothing is pressed for `seconds`."""
    orca.quiet(1.0)
    orca.mark()
    time.sleep(seconds)
    lines = orca.spoken_since_mark()
    sr.log("%s: %d utterances in %d s" % (what, len(lines), seconds))
    for s in lines:
        sr.log("    spoke: %r" % s)
    return lines


class ToneDesktop(reach.SeededDesktop):
    """The two stored meetings, the finished one with a 42-second tone as
    its audio."""

    def __init__(self, root):
        super().__init__(root)
        folder = os.path.join(self.env["XDG_DATA_HOME"], "TalvikMac", "Audio")
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, reach.DONE_MEETING["id"] + ".m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=42",
                        "-ac", "1", "-ar", "16000", "-c:a", "aac", "-b:a", "32k", out], check=True, timeout=120)


sr.Desktop = ToneDesktop


def focus_role(l, role, match=None, limit=80):
    l.focus_main()
    seen = []
    for _ in range(limit):
        name, now = ear.focused_name(l)
        if now == role and (match is None or match(name)):
            return name
        seen.append("%s (%s)" % (name, now))
        l.key("Tab")
        time.sleep(0.2)
    raise AssertionError("Tab never reached a %s, only %s" % (role, ", ".join(seen[:30])))


def first_tab_into_field(orca, l, space, limit=40):
    """Tabs one stop at a time in `space` until a text field has the focus
    and prints what Orca said at each stop: the first arrival in a field."""
    l.step(space, lambda: l.click(space, role="radio button"))
    l.focus_main()
    for _ in range(limit):
        lines = said(orca, l, space + ": Tab", lambda: l.key("Tab"), quiet=1.0)
        name, role = ear.focused_name(l)
        if role in ("text", "password text"):
            return lines
    raise AssertionError("Tab never reached a text field in " + space)


def run(binary, keep_log):
    root = tempfile.mkdtemp(prefix="talvik-orca.")
    launch = orca = None
    try:
        launch = sr.Launch(binary, root)
        l = launch
        orca = ear.Orca(launch, root)
        l.focus_main()
        orca.quiet()

        # The first Tab into a text field.
        first_tab_into_field(orca, l, "사람")
        l.step("meetings", lambda: l.click("회의", role="radio button"))
        l.step("finished meeting", lambda: l.click(None, role="list item",
                                                   match=lambda i: i["name"].startswith("주간 제품 회의")))
        # The seek slider: its value in words, and nothing while playback moves it.
        said(orca, l, "Tab to the seek slider", lambda: focus_role(l, "slider"))
        said(orca, l, "Space on the play button", lambda: (l.key("shift+Tab"), l.key("space")))
        said(orca, l, "back to the slider", lambda: l.key("Tab"))
        during(orca, l, "10 s of playback, focus on the slider", 10)
        said(orca, l, "Right on the slider", lambda: l.key("Right"))
        said(orca, l, "Tab away", lambda: l.key("Tab"))
        during(orca, l, "5 s of playback, focus away", 5)
        # Copy a transcript row.
        said(orca, l, "click a transcript row", lambda: l.click(None, role="list item",
                                                               match=lambda i: "출시" in i["name"]))
        said(orca, l, "Ctrl+C on the row", lambda: l.key("ctrl+c"))
        # The export menu.
        ear.tab_to(l, "내보내기")
        said(orca, l, "Space on 내보내기", lambda: l.key("space"))
        said(orca, l, "Escape from the menu", lambda: l.key("Escape"))
        # Popovers say their names each time.
        for name in ("회의 메모 · 검색", "클립보드 기록", "회의 메모 · 검색"):
            said(orca, l, "popover " + name, lambda: l.click(name))
            said(orca, l, "Escape", lambda: l.key("Escape"))
        # The palette: Return with nothing to run.
        said(orca, l, "palette", lambda: (l.focus_main(), l.key("ctrl+k")))
        said(orca, l, "type zzqq", lambda: l.xdo("type", "--delay", "120", "zzqq"))
        said(orca, l, "Return with no row", lambda: l.key("Return"))
        said(orca, l, "Escape", lambda: l.key("Escape"))
        said(orca, l, "Ctrl+Shift+M", lambda: (l.focus_main(), l.key("ctrl+shift+m")))
        # The meeting search typed slowly.
        l.step("meetings", lambda: l.click("회의", role="radio button"))
        said(orca, l, "Tab to the search", lambda: focus_role(l, "text", match=lambda n: "검색" in n))
        said(orca, l, "type 'xyzw' slowly", lambda: l.xdo("type", "--delay", "700", "xyzw"), quiet=3.0)
        # A combo box changed with the keyboard.
        for space in ("실시간 통역", "설정"):
            l.step(space, lambda: l.click(space, role="radio button"))
            try:
                name = focus_role(l, "combo box")
            except AssertionError as e:
                sr.log("%s: %s" % (space, e))
                continue
            sr.log("%s: combo %r" % (space, name))
            said(orca, l, space + ": Down on the combo", lambda: l.key("Down"))
            said(orca, l, space + ": Up on the combo", lambda: l.key("Up"))
        # The recording clock: nothing per tick.
        said(orca, l, "Ctrl+R", lambda: (l.focus_main(), l.key("ctrl+r")))
        during(orca, l, "10 s of recording", 10)
        said(orca, l, "Ctrl+R (stop)", lambda: (l.focus_main(), l.key("ctrl+r")), quiet=3.0)
        l.alive()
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
