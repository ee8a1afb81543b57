#!/usr/bin/python3
"""What a screen reader and the keyboard reach, and what a workspace switch
costs a screen reader.

Runs the app under the set-up of screen_reader.py (its own X server,
openbox, session bus, keyring and accessibility bus) and checks:
- the pairing code takes the focus from Tab and its text reads as the code,
  digit by digit in its name;
- the meetings list names itself, and a failed meeting's row says its title,
  "실패", date and length; the transcript list names itself and its rows say
  speaker, time and text (two meetings are stored before the start);
- the events one workspace switch sends: a listener on the accessibility bus
  counts them per switch, and the count stays below a bound far above what a
  switch sends now but below the hundreds a switch once sent.

Usage: reach.py <talvik binary> [--switches N] [--measure-only]
       reach.py --listen <seconds> <file>   (the event listener)
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_reader as sr  # noqa: E402

# Far above a switch today (7 to 15 events), below the 138 and 308 a switch
# once sent; a screen reader falls behind on hundreds.
EVENTS_PER_SWITCH_BOUND = 100


def meeting_json(m, status, error=""):
    segments = [{"id": "9C1D6A1E-0000-4000-8000-%012d" % i, "start": seg["start"], "end": seg["start"] + 5,
                 "speaker": seg["speaker"], "text": seg["text"]} for i, seg in enumerate(m.get("segments", []))]
    return {"id": m["id"], "title": m["title"], "createdAt": 787000000.0, "duration": m["duration"],
            "audioFileName": m["id"] + ".m4a", "status": status, "progress": 0, "errorMessage": error,
            "language": "ko", "engineLabel": "whisper.cpp", "segments": segments,
            "speakers": sorted({s["speaker"] for s in segments}), "summary": "", "decisions": [],
            "actionItems": [], "bookmarks": [], "isFavorite": False, "source": "recording"}


FAILED_MEETING = {"id": "9C1D6A1E-0000-4000-8000-00000000F001", "title": "분기 예산 회의", "duration": 185}
DONE_MEETING = {"id": "9C1D6A1E-0000-4000-8000-00000000D002", "title": "주간 제품 회의", "duration": 42,
                "segments": [{"start": 0, "clock": "00:00", "speaker": "화자 1", "text": "출시 일정을 확인하겠습니다."},
                             {"start": 12.5, "clock": "00:12", "speaker": "화자 2", "text": "베타 피드백은 금요일까지 정리합니다."}]}


class SeededDesktop(sr.Desktop):
    """The set-up of screen_reader.py with two meetings stored before the
    app starts: a failed one and a finished one with a transcript."""

    def __init__(self, root):
        super().__init__(root)
        folder = os.path.join(self.env["XDG_DATA_HOME"], "TalvikMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "meetings.json"), "w") as f:
            json.dump([meeting_json(DONE_MEETING, "done"),
                       meeting_json(FAILED_MEETING, "failed", "받아쓰기 도구를 찾을 수 없습니다.")], f,
                      ensure_ascii=False)


sr.Desktop = SeededDesktop


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


# ---------------------------------------------------------------- listener

def listen(seconds, path):
    """Writes one line per accessibility event: its time (monotonic, shared by
    the processes of the machine) and type."""
    sr.load_atspi()
    pyatspi = sr.pyatspi
    from gi.repository import GLib
    out = open(path, "w", buffering=1)

    def on_event(event):
        try:
            source = "%s|%s" % (event.source.getRoleName(), event.source.name)
        except Exception:
            source = "?"
        out.write("%.4f %s %s\n" % (time.monotonic(), event.type, source.replace("\n", " ")))

    # What a screen reader listens to: object, window and focus events.
    pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus")
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    out.write("%.4f ready\n" % time.monotonic())
    pyatspi.Registry.start()


class Listener:
    def __init__(self, launch, seconds):
        self.path = os.path.join(tempfile.mkdtemp(prefix="talvik-a11y-events."), "events")
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--listen", str(seconds), self.path],
                                     env=launch.desktop.env)
        sr.wait_until(lambda: os.path.exists(self.path) and "ready" in open(self.path).read(), sr.LOADED_WAIT,
                      "the listener")
        time.sleep(1.0)  # the registration reaches the app

    def events(self):
        out = []
        with open(self.path) as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if parts[1] != "ready":
                    out.append((float(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)


def measure_switches(l, switches):
    """Clicks through the workspaces and counts the events between one click
    and the next."""
    spaces = sr.WORKSPACES
    # Where each rail button is, read once.
    places = {}
    for space in spaces:
        node = sr.wait_until(lambda: l.find(name=space, role=None,
                                             match=lambda i: i["role"] in ("push button", "toggle button",
                                                                             "radio button", "page tab")),
                             sr.LOADED_WAIT, "rail button " + space)
        info = l.find(name=space, role=None, match=lambda i: i["role"] in ("push button", "toggle button",
                                                                          "radio button", "page tab"))[1]
        x, y, w, h = info["extents"]
        places[space] = (x + w // 2, y + h // 2)
    listener = Listener(l, sr.LOADED_WAIT + switches * 3)
    try:
        marks = []
        for n in range(switches):
            space = spaces[(n + 1) % len(spaces)]
            marks.append((time.monotonic(), space))
            x, y = places[space]
            l.xdo("mousemove", str(x), str(y), "click", "1")
            time.sleep(1.5)
            l.alive()
        end = time.monotonic()
        time.sleep(0.5)
        events = listener.events()
    finally:
        listener.stop()
    counts = []
    kinds = {}
    for i, (start, space) in enumerate(marks):
        stop = marks[i + 1][0] if i + 1 < len(marks) else end
        these = [k for t, k, _ in events if start <= t < stop]
        counts.append((space, len(these)))
        if os.environ.get("TALVIK_A11Y_EVENTS"):
            for t, k, source in events:
                if start <= t < stop:
                    print("    %s %s %s" % (space, k, source))
        for k in these:
            key = re.sub(r"^(object:(state-changed|property-change|children-changed):[^:]*).*", r"\1", k)
            kinds[key] = kinds.get(key, 0) + 1
    return counts, kinds


# ---------------------------------------------------------------- checks

def focused(l):
    hit = l.find(match=lambda i: True, showing=True, tree=[
        (n, i) for n, i in l.tree() if _has_focus(n)])
    return hit[1] if hit else None


def _has_focus(node):
    try:
        return node.getState().contains(sr.pyatspi.STATE_FOCUSED)
    except Exception:
        return False


def check_pairing_code(l):
    l.step("sync workspace", lambda: l.click("동기화", role="radio button"))
    l.step("연결 코드 생성", lambda: l.click("연결 코드 생성"))
    code = sr.wait_until(lambda: l.find(match=lambda i: i["name"].startswith("연결 코드 ")
                                        and re.search(r"\d( \d){5}$", i["name"])), sr.LOADED_WAIT, "the pairing code")
    node, info = l.find(match=lambda i: i["name"].startswith("연결 코드 ") and re.search(r"\d( \d){5}$", i["name"]))
    digits = info["name"][len("연결 코드 "):].replace(" ", "")
    if info["text"] != digits:
        raise AssertionError("the pairing code's text reads %r, its name %r" % (info["text"], info["name"]))
    if not node.getState().contains(sr.pyatspi.STATE_FOCUSABLE):
        raise AssertionError("the pairing code does not take the focus")
    # The keyboard reaches it: Tab to "연결 코드 생성", Shift+Tab back to it.
    l.step("Tab", lambda: (l.focus_main(), l.key("Tab")))
    now = focused(l)
    if not now or now["name"] != "연결 코드 생성":
        raise AssertionError("Tab from the code lands on %r" % (now and now["name"]))
    l.step("Shift+Tab", lambda: l.key("shift+Tab"))
    now = focused(l)
    if not now or now["name"] != info["name"]:
        raise AssertionError("Shift+Tab from 연결 코드 생성 lands on %r, not the code" % (now and now["name"]))
    log("  heard the pairing code: %r, text %r" % (info["name"], info["text"]))


def rows_of(l, list_name):
    found = sr.wait_until(lambda: l.find(name=list_name, role="list"), sr.LOADED_WAIT, "the list " + list_name)
    node = l.find(name=list_name, role="list")[0]
    rows = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            info = sr.read_node(child)
            if info["role"] == "list item":
                rows.append(info)
    return rows


def check_meeting_rows(l):
    # The stored meetings: the failed one's row carries its failure.
    l.step("meetings workspace", lambda: l.click("회의", role="radio button"))
    rows = rows_of(l, "회의 목록")
    names = [r["name"] for r in rows]
    failed = [n for n in names if n.startswith(FAILED_MEETING["title"] + ",")]
    # title, 실패, date ("3월 5일 14:07"), length ("3분 5초")
    if not failed or not re.match(r"^.+, 실패, \d+월 \d+일 \d+:\d\d, 3분 5초$", failed[0]):
        raise AssertionError("the failed meeting's row reads %r" % names)
    done = [n for n in names if n.startswith(DONE_MEETING["title"] + ",")]
    if not done or "실패" in done[0]:
        raise AssertionError("the finished meeting's row reads %r" % names)
    log("  heard the meeting rows: %r" % names)

    # The finished meeting's transcript: speaker, time and text.
    l.step("finished meeting", lambda: l.click(done[0], role="list item"))
    sr.wait_until(lambda: rows_of(l, "받아쓴 내용"), sr.LOADED_WAIT, "the transcript's rows")
    rows = [r["name"] for r in rows_of(l, "받아쓴 내용")]
    expected = ["%s, %s, %s" % (seg["speaker"], seg["clock"], seg["text"]) for seg in DONE_MEETING["segments"]]
    if rows != expected:
        raise AssertionError("the transcript rows read %r" % rows)
    log("  heard the transcript rows: %r" % rows)


def run(binary, switches, measure_only):
    root = tempfile.mkdtemp(prefix="talvik-a11y-reach.")
    launch = None
    failures = []
    try:
        launch = sr.Launch(binary, root)
        counts, kinds = measure_switches(launch, switches)
        numbers = [n for _, n in counts]
        log("events per workspace switch: " + ", ".join("%s %d" % c for c in counts))
        log("  min %d, median %d, max %d, total %d over %d switches"
            % (min(numbers), statistics.median(numbers), max(numbers), sum(numbers), len(numbers)))
        log("  by kind: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items(), key=lambda kv: -kv[1])))
        if max(numbers) > EVENTS_PER_SWITCH_BOUND:
            failures.append("a workspace switch sent %d accessibility events" % max(numbers))
        if not measure_only:
            for check in (check_pairing_code, check_meeting_rows):
                try:
                    check(launch)
                except (AssertionError, RuntimeError) as e:
                    failures.append("%s: %s" % (check.__name__, e))
        launch.alive()
    except (AssertionError, RuntimeError) as e:
        failures.append(str(e))
    finally:
        if failures and launch:
            with open(launch.log_path, errors="replace") as f:
                lines = [x for x in f.read().splitlines() if "Invalid index at" not in x]
            print("app output (last lines):\n" + "\n".join(lines[-30:]), flush=True)
        if launch:
            launch.end()
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        log("FAIL: " + f)
    return 1 if failures else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--listen":
        listen(float(sys.argv[2]), sys.argv[3])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--switches", type=int, default=18)
    parser.add_argument("--measure-only", action="store_true")
    args = parser.parse_args()
    return run(os.path.abspath(args.binary), args.switches, args.measure_only)


if __name__ == "__main__":
    sys.exit(main())
