#!/usr/bin/python3
"""What a screen reader is told, read from the accessibility bus.

One launch of the app under its own X server, window manager and
accessibility bus (the set-up of screen_reader.py), with a listener process
that records every event a screen reader acts on. The steps check:

- the transcription language: radio buttons, one checked, changed by the
  arrow keys (a "checked" state change is sent for the new one);
- the command palette: its field is named, and Down makes a row the current
  item (a "selected" then a "focused" state change on a list item);
- a toast, a recording started, a download that fails and a transcription
  that fails each make a notification appear ("object:state-changed:showing"
  on a "notification" named with the text), which a screen reader speaks;
- the current workspace's rail button is checked.

Usage: screen_reader_heard.py <talvik binary>
       screen_reader_heard.py --listen <out file>   (the listener)
"""

import http.server
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_reader as sr  # noqa: E402

MODEL_NAME = "Whisper Small (Q5_1)"
EVENTS = ["object:state-changed", "object:property-change:accessible-name", "object:announcement",
          "window:create", "object:text-changed:insert", "object:active-descendant-changed",
          "object:selection-changed", "focus:"]


def listen(out_path):
    """The listener: every event of the kinds above, one JSON line each."""
    sr.load_atspi()
    pyatspi = sr.pyatspi
    out = open(out_path, "a", buffering=1)

    def on_event(event):
        try:
            source = event.source
            line = {"type": event.type, "detail1": event.detail1, "role": source.getRoleName(),
                    "name": source.name or "", "app": ""}
            try:
                line["app"] = source.getApplication().name or ""
            except Exception:
                pass
            out.write(json.dumps(line, ensure_ascii=False) + "\n")
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    out.write(json.dumps({"type": "listening"}) + "\n")
    pyatspi.Registry.start()


class FailingModelServer:
    """A loopback model host that refuses every file at once."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                self.send_response(503)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def base(self):
        return "http://127.0.0.1:%d/models/" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Listener:
    def __init__(self, launch, root):
        import subprocess
        self.path = os.path.join(root, "events.jsonl")
        open(self.path, "w").close()
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--listen", self.path],
                                     env=launch.desktop.env)
        sr.wait_until(lambda: any(e["type"] == "listening" for e in self.events()), sr.LOADED_WAIT,
                      "the event listener")
        self.mark()

    def events(self):
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(x) for x in f.read().splitlines() if x.strip()]

    def mark(self):
        """Later waits look only at events after this point."""
        self.start = len(self.events())

    def wait_for(self, what, pred, timeout=sr.LOADED_WAIT):
        found = []

        def look():
            for e in self.events()[self.start:]:
                if pred(e):
                    found.append(e)
                    return True
            return False

        try:
            sr.wait_until(look, timeout, what)
        except RuntimeError:
            raise AssertionError("the reader is not told " + what)
        sr.log("  told %s: %s %r (%s)" % (what, found[0]["type"], found[0]["name"], found[0]["role"]))
        return found[0]

    def since_mark(self):
        """The kinds of event sent since the mark: (type, role, name) once each."""
        seen = []
        for e in self.events()[self.start:]:
            kind = (e["type"], e.get("role", ""), e.get("name", "")[:40])
            if kind not in seen:
                seen.append(kind)
        return seen

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def notification(pred):
    return lambda e: (e["type"] == "object:state-changed:showing" and e["detail1"] == 1
                      and e["role"] == "notification" and pred(e["name"]))


def checked(node):
    return node.getState().contains(sr.pyatspi.STATE_CHECKED)


def run(binary):
    root = tempfile.mkdtemp(prefix="talvik-a11y-heard.")
    server = FailingModelServer()
    launch = listener = None
    try:
        launch = sr.Launch(binary, root, server.base())
        listener = Listener(launch, root)
        l = launch

        # The current workspace is checked; the others are not.
        l.step("model hub", lambda: l.click("Model Hub", role="radio button"))
        hub = l.find(name="Model Hub", role="radio button")
        meetings = l.find(name="회의", role="radio button")
        assert hub and checked(hub[0]), "the current workspace's button is not checked"
        assert meetings and not checked(meetings[0]), "another workspace's button is checked"
        sr.log("  the rail's Model Hub is a checked radio button")

        # The languages: radio buttons, one checked; Right chooses the next.
        langs = ["한국어 (ko)", "영어 (en)", "일본어 (ja)", "자동 감지"]
        found = [l.find(name=n, role="radio button") for n in langs]
        assert all(found), "the language segments are not radio buttons"
        assert [checked(f[0]) for f in found] == [True, False, False, False], "not only 한국어 is checked"
        listener.mark()
        l.step("language focused", lambda: l.click("한국어 (ko)", role="radio button"))
        l.step("language Right", lambda: l.key("Right"))
        listener.wait_for("the next language checked",
                          lambda e: e["type"] == "object:state-changed:checked" and e["detail1"] == 1
                          and e["name"] == "영어 (en)" and e["role"] == "radio button")
        found = [l.find(name=n, role="radio button") for n in langs]
        assert [checked(f[0]) for f in found] == [False, True, False, False], "Right did not check 영어"

        # A download refused at once: the failure is a notification.
        listener.mark()
        l.step("download", lambda: l.press("다운로드 · " + MODEL_NAME), settle=1.0)
        listener.wait_for("the failed download", notification(lambda n: n.startswith(MODEL_NAME + " 모델 ") and "다운로드" in n))

        # The palette: a named field, and Down makes a row the current item.
        l.step("palette", lambda: (l.focus_main(), l.key("ctrl+k")), settle=0.6)
        field = l.find(name="명령 검색", role="text")
        assert field, "the palette's field has no name"
        listener.mark()
        l.step("palette Down", lambda: l.key("Down"))
        focused = lambda e: (e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                             and e["role"] == "list item")
        selected = lambda e: (e["type"] == "object:state-changed:selected" and e["detail1"] == 1
                              and e["role"] == "list item")
        row = listener.wait_for("the palette's current row", focused)
        assert row["name"] in ("새 회의 녹음 시작", "녹음 종료하고 받아쓰기"), row["name"]
        # The row is told selected before it is told focused.
        since = listener.events()[listener.start:]
        first_selected = next((i for i, e in enumerate(since) if selected(e)), None)
        first_focused = next(i for i, e in enumerate(since) if focused(e))
        assert first_selected is not None and first_selected < first_focused, "the row is not told selected first"
        assert since[first_selected]["name"] == row["name"], since[first_selected]["name"]
        l.step("palette Escape", lambda: l.key("Escape"))

        # A toast: the rail's pin.
        listener.mark()
        l.step("pin", lambda: l.click("막대 고정"))
        listener.wait_for("the toast", notification(lambda n: n.startswith("막대를")))
        # What the bridge sent meanwhile: the toast's own name change (which
        # readers ignore) beside the notification they speak.
        for kind in listener.since_mark():
            sr.log("    sent: %s on %s %r" % kind)
        l.step("pin again", lambda: l.click("막대 고정"))

        # A recording past the 3 s that are kept, stopped with no model
        # installed: its transcription fails while the meeting is shown, and
        # the failure shown is told once: as a notification, or, where the
        # focus followed the stop onto the failure, as the focus lands there.
        # The test microphone can wake up to 2 s late, and what it did not
        # hear is not recorded: 6.5 s from the press leave more than 3 s.
        l.step("meetings", lambda: l.click("회의", role="radio button"))
        listener.mark()
        l.step("recording started", lambda: (l.focus_main(), l.key("ctrl+r")), settle=6.5)
        listener.wait_for("the recording started", notification(lambda n: n == "녹음을 시작했습니다"))
        listener.mark()
        l.step("recording stopped", lambda: (l.focus_main(), l.key("ctrl+r")), settle=1.0)
        failure_focused = lambda e: (e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                                     and e["role"] == "label" and bool(e["name"])
                                     and not e["name"].startswith(("받아쓰는 중", "녹음이 끝나면")))
        told = listener.wait_for("the failed transcription",
                                 lambda e: notification(lambda n: not n.startswith("3초"))(e) or failure_focused(e),
                                 60)
        sr.wait_until(lambda: l.find(name=told["name"], role="label"), sr.LOADED_WAIT,
                      "the failure shown in the meeting")
        l.alive()
        return 0
    except (AssertionError, RuntimeError) as e:
        sr.log("FAIL: %s" % e)
        if launch:
            with open(launch.log_path, errors="replace") as f:
                lines = [x for x in f.read().splitlines() if "Invalid index at" not in x]
            print("app output (last lines):\n" + "\n".join(lines[-40:]), flush=True)
        if listener:
            print("events (last):\n" + "\n".join(json.dumps(e, ensure_ascii=False)
                                                 for e in listener.events()[-30:]), flush=True)
        return 1
    finally:
        if listener:
            listener.stop()
        if launch:
            launch.end()
        server.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--listen":
        listen(sys.argv[2])
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return run(os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
