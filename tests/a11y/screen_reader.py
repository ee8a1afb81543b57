#!/usr/bin/python3
"""The application under a screen reader.

Each launch gets an X server and openbox of its own, an accessibility bus
(at-spi-bus-launcher on a small private session bus, with its status set to
enabled) and fresh data folders; the app keeps the session bus of the test
run for its keyring and calendar. A reader process reads every object of the
app (name, role, description, text, value, extents, children) in a loop
while the steps below run, and the whole tree is read once more after every
step: the workspaces by rail button and by shortcut, the side panel closed
and opened, the command palette, every edge-rail popover, both floating
panels and the model hub's API sheet. The app must live through all of it.

The rounds of steps are bounded by time, not by their number alone: each
launch walks one whole round, then more (up to --rounds) while the next is
expected to end within --walk-seconds of the first one's start. On a busy
machine a read takes many times its usual time, so fewer rounds are walked
rather than a longer test; each round still reads the whole tree after every
step.

The first launch also reads values as a screen reader hears them: the
pairing code after "연결 코드 생성", an answer in the notes popover, the
recording clock and a model card's download percentage.

Usage: screen_reader.py <talvik binary> [--launches N] [--rounds N] [--walk-seconds S]
       screen_reader.py --reader <pid> <seconds>   (the reading loop)
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

pyatspi = None


def load_atspi():
    """Imported once the environment names the launch's buses: the library
    connects to the accessibility bus once per process."""
    global pyatspi
    try:
        import pyatspi as module
    except ImportError:
        print("python3-pyatspi is missing (scripts/packages.sh --tests installs it)", file=sys.stderr)
        sys.exit(1)
    pyatspi = module

WORKSPACES = ["회의", "실시간 통역", "사람", "Model Hub", "동기화", "설정"]
RAIL_TOOLS = ["오늘 일정", "회의 녹음", "회의 메모 · 검색", "음성 · 통화 중", "제안 · 기억", "클립보드 기록",
              "파일 트레이", "설정 · 모델"]
MODEL_NAME = "Whisper Small (Q5_1)"
MODEL_SIZE = 190000000  # as the catalogue gives it
MODEL_HELD_AT = MODEL_SIZE * 12 // 100  # bytes sent before the reply stalls
# The longest a notes answer may take: well past the question's own time-out
# (18 s), for a machine of two cores running the launches side by side.
ANSWER_WAIT = 180
# How long a launch walks rounds of steps after the first one started (the
# first is walked whole whatever it takes): with the start-up and the values
# read, it fits well within the test's time-out on two busy cores.
WALK_SECONDS = 240


LAUNCH = os.environ.get("TALVIK_A11Y_LAUNCH", "")


def log(*args):
    print(time.strftime("%H:%M:%S"), ("[%s]" % LAUNCH) if LAUNCH else "", *args, flush=True)


# ---------------------------------------------------------------- reading

def app_of(pid):
    """The app on the launch's own accessibility bus (by name, so that a
    debugger may stand between the test and the app's process)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            a = desktop.getChildAtIndex(i)
            if a is not None and (a.get_process_id() == pid or a.name == "Talvik"):
                return a
        except Exception:
            pass
    return None


def read_node(node):
    """Everything a screen reader asks of one object; objects that vanish
    while being read are skipped."""
    info = {"name": "", "role": "", "description": "", "text": "", "value": None, "showing": False}
    try:
        info["name"] = node.name or ""
        info["role"] = node.getRoleName()
        info["description"] = node.description or ""
        info["showing"] = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return info
    try:
        text = node.queryText()
        info["text"] = text.getText(0, -1) or ""
    except Exception:
        pass
    try:
        info["value"] = node.queryValue().currentValue
    except Exception:
        pass
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        info["extents"] = (e.x, e.y, e.width, e.height)
    except Exception:
        pass
    return info


def walk(app, limit=20000):
    """Reads the whole tree; returns (node, info) pairs."""
    out = []
    stack = [(app, 0)]
    while stack and len(out) < limit:
        node, depth = stack.pop()
        if node is None:
            continue
        out.append((node, read_node(node)))
        if depth > 80:
            continue
        try:
            n = node.childCount
        except Exception:
            continue
        for i in reversed(range(min(n, 2000))):
            try:
                stack.append((node.getChildAtIndex(i), depth + 1))
            except Exception:
                pass
        # A count read a moment ago may be one too high by now (a scroll bar
        # hid, a row went): asking past the end must answer "no child".
        for i in (n, n + 1):
            try:
                node.getChildAtIndex(i)
            except Exception:
                pass
    return out


def reader_loop(pid, seconds):
    end = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < end:
        try:
            os.kill(pid, 0)
        except OSError:
            break
        app = app_of(pid)
        if app is not None:
            walk(app)
            rounds += 1
        else:
            time.sleep(0.1)
    print("reader: %d full reads" % rounds, flush=True)


# ---------------------------------------------------------------- environment

def spawn(args, env, **kw):
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, **kw)


# The deadline of a wait on a helper (the X server, openbox, a bus, the app):
# on a shared machine whose cores are all busy they start many times slower
# than usual. A wait ends as soon as its condition holds.
LOADED_WAIT = 60


def wait_until(pred, timeout, what):
    end = time.monotonic() + timeout
    seen = "nothing yet"
    while time.monotonic() < end:
        try:
            result = pred()
            if result:
                return True
            seen = repr(result)[:200]
        except AssertionError:
            raise  # the app ended
        except Exception as e:
            seen = "%s: %s" % (type(e).__name__, e)
        time.sleep(0.1)
    raise RuntimeError("timed out after %d s waiting for %s (last seen: %s)" % (timeout, what, seen))


class SlowModelServer:
    """A loopback model host whose replies stop part way, so that a model
    download stays at a known percentage."""

    def __init__(self):
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(MODEL_SIZE))
                self.end_headers()
                try:
                    self.wfile.write(b"lmgg")
                    chunk = bytes(1 << 20)
                    sent = 4
                    while sent < MODEL_HELD_AT:
                        n = min(len(chunk), MODEL_HELD_AT - sent)
                        self.wfile.write(chunk[:n])
                        sent += n
                    self.wfile.flush()
                    outer.release.wait()
                except OSError:
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def base(self):
        return "http://127.0.0.1:%d/models/" % self.server.server_address[1]

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    """An X server, openbox, a session bus with an unlocked keyring and the
    accessibility bus, all of this launch, and fresh data folders."""

    def __init__(self, root):
        self.procs = []
        self.env = dict(os.environ)
        self.env.pop("NO_AT_BRIDGE", None)
        self.env.pop("AT_SPI_BUS_ADDRESS", None)

        # Fresh data; the run's sound and speech servers stay reachable.
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        run_runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        pulse = os.path.join(run_runtime, "pulse", "native")
        if "PULSE_SERVER" not in self.env and os.path.exists(pulse):
            self.env["PULSE_SERVER"] = "unix:" + pulse
        speechd = os.path.join(run_runtime, "speech-dispatcher", "speechd.sock")
        if "SPEECHD_ADDRESS" not in self.env and os.path.exists(speechd):
            self.env["SPEECHD_ADDRESS"] = "unix_socket:" + speechd
        self.env["XDG_RUNTIME_DIR"] = runtime
        for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache")):
            self.env[key] = os.path.join(root, sub)
            os.makedirs(self.env[key])

        try:
            self._start(root, runtime)
        except BaseException:
            self.stop()  # nothing of a launch that did not start is left running
            raise

    def _start_x(self, root):
        """An X server on a free display and openbox on it, taken once
        openbox answers there. A pair whose server or openbox ends first is
        ended and started again (said with what openbox printed), as is one
        where openbox does not answer in time."""
        problems = []
        for attempt in range(3):
            r, w = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                                    pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            os.close(w)
            with os.fdopen(r) as f:
                display = f.readline().strip()
            log_path = os.path.join(root, "openbox.%d.log" % attempt)
            with open(log_path, "w") as log:
                openbox = subprocess.Popen(["openbox", "--sm-disable"], env=dict(self.env, DISPLAY=":" + display),
                                           stdout=log, stderr=subprocess.STDOUT, start_new_session=True) \
                    if display else None
            pair = [p for p in (xvfb, openbox) if p]

            def answers():
                # (an AssertionError ends the wait at once)
                if openbox.poll() is not None:
                    raise AssertionError("openbox ended with %s" % openbox.returncode)
                if xvfb.poll() is not None:
                    raise AssertionError("Xvfb ended with %s" % xvfb.returncode)
                return subprocess.run(["wmctrl", "-m"], env=dict(self.env, DISPLAY=":" + display),
                                      capture_output=True).returncode == 0

            try:
                if not display:
                    raise RuntimeError("Xvfb did not start")
                wait_until(answers, LOADED_WAIT, "openbox")
            except (RuntimeError, AssertionError) as e:
                with open(log_path) as log:
                    problems.append("%s (openbox said: %s)" % (e, log.read()[-300:].strip() or "nothing"))
                for p in pair:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except OSError:
                        pass
                    p.wait()
                continue
            self.procs.extend(pair)
            self.env["DISPLAY"] = ":" + display
            return
        raise RuntimeError("no X server with openbox after 3 tries: " + "; ".join(problems))

    def _start(self, root, runtime):
        self._start_x(root)

        # A session bus that activates nothing: what the app talks to is
        # started here.
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % runtime)
        daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.procs.append(daemon)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().decode().strip()
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        keyring.stdin.write(b"talvik-a11y-keyring")
        keyring.stdin.close()
        self.procs.append(keyring)

        # The accessibility bus as a desktop starts it: the launcher on the
        # session bus with its status enabled.
        self.procs.append(spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], self.env))

        def call(*args):
            return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus"]
                                  + list(args), env=self.env, capture_output=True, text=True, timeout=10)

        wait_until(lambda: call("org.a11y.Bus.GetAddress").returncode == 0, LOADED_WAIT, "the accessibility bus")
        call("org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:true")
        address = re.search(r'string "([^"]+)"', call("org.a11y.Bus.GetAddress").stdout).group(1)
        # The registry, which lists the applications, runs before the app
        # announces itself.
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.a11y.atspi.Registry",
             "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties.Get",
             "string:org.a11y.atspi.Accessible", "string:Name"], capture_output=True, timeout=10).returncode == 0,
            LOADED_WAIT, "the accessibility registry")
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], env=self.env,
            capture_output=True, text=True, timeout=10).stdout.find("true") >= 0, LOADED_WAIT, "the keyring")
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # Clients of this launch (the reader) find the bus through it.
        self.a11y_address = address

    def stop(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


# ---------------------------------------------------------------- one launch

class Launch:
    def __init__(self, binary, root, model_base=None):
        self.desktop = Desktop(root)
        if model_base:
            settings = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "TalvikMac")
            os.makedirs(settings)
            with open(os.path.join(settings, "settings.ini"), "w") as f:
                f.write("[General]\ntalvik.mac.modelDownloadBase=%s\n" % model_base)
        # pyatspi finds the bus through the session bus of the launch
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            os.environ[key] = self.desktop.env[key]
        load_atspi()
        # Qt warns about every child index asked past the end; the app's
        # output is shown only when the launch fails.
        self.log_path = os.path.join(root, "app.log")
        with open(self.log_path, "w") as app_log:
            self.app = subprocess.Popen([binary], env=self.desktop.env, stdout=app_log, stderr=subprocess.STDOUT)
        self.reader = None
        self.steps = 0
        self.last_tree = None  # as read after the last step
        wait_until(lambda: self.alive() and self.root() is not None and self.find(role="frame"), LOADED_WAIT,
                   "the main window on the accessibility bus")

    def alive(self):
        if self.app.poll() is not None:
            code = self.app.returncode
            what = ("signal %s" % signal.Signals(-code).name) if code < 0 else ("exit code %d" % code)
            raise AssertionError("the app ended with %s after step %d" % (what, self.steps))
        return True

    def start_reader(self, seconds):
        self.reader = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--reader", str(self.app.pid),
                                        str(seconds)], env=self.desktop.env)

    def root(self):
        return app_of(self.app.pid)

    def tree(self):
        app = self.root()
        if app is None:
            self.alive()
            raise AssertionError("the app left the accessibility bus")
        return walk(app)

    def find(self, name=None, role=None, match=None, showing=True, tree=None):
        for node, info in tree if tree is not None else self.tree():
            if showing and not info["showing"]:
                continue
            if name is not None and info["name"] != name:
                continue
            if role is not None and info["role"] != role:
                continue
            if match is not None and not match(info):
                continue
            return node, info
        return None

    def step(self, what, action, settle=0.25):
        """Runs one step, then reads the whole tree and checks that the app lives."""
        self.alive()
        action()
        time.sleep(settle)
        self.alive()
        started = time.monotonic()
        self.last_tree = self.tree()
        n = len(self.last_tree)
        self.steps += 1
        self.alive()
        log("  step %d: %s (%d objects read in %.1f s)" % (self.steps, what, n, time.monotonic() - started))

    def xdo(self, *args):
        # A starved X server may be slow to take the input; the app's life is
        # what the step checks.
        subprocess.run(["xdotool"] + list(args), env=self.desktop.env, check=True, timeout=LOADED_WAIT)

    def key(self, keys):
        self.xdo("key", "--clearmodifiers", keys)

    def locate(self, name, role, match):
        """The object as the tree read after the last step shows it, else as
        read again until it shows: a step costs one read of the whole tree
        where the object was there already."""
        if self.last_tree is not None:
            hit = self.find(name=name, role=role, match=match, tree=self.last_tree)
            if hit:
                return hit
        hits = []
        wait_until(lambda: hits.append(self.find(name=name, role=role, match=match)) or hits[-1], LOADED_WAIT,
                   "button " + str(name))
        return hits[-1]

    def click(self, name, role="push button", match=None):
        x, y, w, h = self.locate(name, role, match)[1]["extents"]
        self.xdo("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")

    def press(self, name=None, role="push button", match=None):
        """Presses a button through its accessible action, as a screen reader
        does; for buttons scrolled out of sight."""
        self.locate(name, role, match)[0].queryAction().doAction(0)

    def focus_main(self):
        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Talvik$"], env=self.desktop.env,
                             capture_output=True, text=True).stdout.split()
        if wid:
            subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], env=self.desktop.env,
                           capture_output=True, timeout=10)

    def end(self):
        if self.reader:
            self.reader.terminate()
            self.reader.wait()
        if self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(LOADED_WAIT)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        self.desktop.stop()


# ---------------------------------------------------------------- the walk

def spoken(info):
    """What a screen reader says for an object: its name and description."""
    return (info["name"] + " " + info["description"]).strip()


def load_sample_meeting(l):
    l.step("notes popover", lambda: l.click("회의 메모 · 검색"))
    if l.find(name="샘플 회의 불러오기", role="push button"):
        l.step("sample meeting", lambda: l.click("샘플 회의 불러오기"))


def round_of_steps(l):
    for space in WORKSPACES:
        l.step("rail button " + space, lambda: l.click(space, role="radio button"))
    for keys in ("ctrl+shift+m", "ctrl+bracketleft", "ctrl+bracketleft"):
        l.step("key " + keys, lambda: (l.focus_main(), l.key(keys)))
    l.step("palette", lambda: (l.focus_main(), l.key("ctrl+k")))
    l.step("palette search", lambda: l.xdo("type", "--delay", "30", "Model"))
    l.step("palette Return", lambda: l.key("Return"))
    l.step("palette again", lambda: (l.focus_main(), l.key("ctrl+k")))
    l.step("palette Escape", lambda: l.key("Escape"))
    for tool in RAIL_TOOLS:
        l.step("edge rail " + tool, lambda: l.click(tool))
        l.step("edge rail " + tool + " closed", lambda: l.click(tool))
    l.step("live translate panel", lambda: (l.focus_main(), l.key("ctrl+shift+t")))
    l.step("live translate panel closed", lambda: (l.focus_main(), l.key("ctrl+shift+t")))
    l.step("context panel", lambda: (l.focus_main(), l.key("ctrl+shift+g")))
    l.step("context panel closed", lambda: (l.focus_main(), l.key("ctrl+shift+g")))
    l.step("model hub", lambda: l.click("Model Hub", role="radio button"))
    l.step("API sheet", lambda: l.press(match=lambda i: i["name"].startswith("키 · URL 설정")))
    l.step("API sheet closed", lambda: l.click("취소"))


def find_value(l, what, pred, timeout=LOADED_WAIT, say=None):
    say = say or spoken
    found = []

    def look():
        hit = l.find(match=lambda i: pred(say(i)))
        if hit:
            found.append(hit[1])
        return bool(hit)

    try:
        wait_until(look, timeout, what)
    except RuntimeError:
        raise AssertionError("a screen reader does not hear " + what)
    log("  heard %s: %r" % (what, say(found[-1])))


def read_values(l):
    # The pairing code: six digits after the caption, read one by one.
    l.step("sync workspace", lambda: l.click("동기화", role="radio button"))
    l.step("연결 코드 생성", lambda: l.click("연결 코드 생성"))
    find_value(l, "the pairing code", lambda s: re.search(r"(^|\D)\d( \d){5}(\D|$)", s) is not None)

    # A notes answer: asked of the sample meeting, answered from its transcript.
    # It comes once the question's request has ended, which a starved
    # machine may take up to the request's own time-out for: the answer is
    # awaited on its announcement, then read where it stays.
    load_sample_meeting(l)
    l.step("questions tab", lambda: l.click("회의에 질문", role=None, match=lambda i: i["role"] != "text"))
    l.step("question field", lambda: l.click("회의에 질문", role="text"))
    l.step("question typed", lambda: l.xdo("type", "--delay", "30", "Model Hub"))
    import screen_reader_heard as heard  # its event listener; imported here, as it imports this file
    listener = heard.Listener(l, os.path.dirname(l.log_path))
    try:
        is_answer = lambda s: "Model Hub" in s and re.search(r"\[\d+:\d\d\]", s) is not None
        l.step("question asked", lambda: l.key("Return"))
        listener.wait_for("the notes answer", heard.notification(is_answer), ANSWER_WAIT)
        find_value(l, "the notes answer", is_answer)
    finally:
        listener.stop()
    l.step("notes popover closed", lambda: l.click("회의 메모 · 검색"))

    # The recording clock, read twice: it follows the recording.
    l.step("meetings workspace", lambda: l.click("회의", role="radio button"))
    l.step("recording started", lambda: (l.focus_main(), l.key("ctrl+r")), settle=2.5)
    # The clock's name says the time in words ("녹음 시간 1분 12초"), made
    # when the reader asks, so it is heard past its start and again later
    # with the time moved on, while nothing is announced each second.
    clock = re.compile(r"^녹음 시간 (\d+시간 )?(\d+분 )?\d+초\b")
    heard = []
    say = lambda i: (i["name"] + " " + i["text"]).strip()
    find_value(l, "the recording clock", lambda s: clock.match(s) is not None and not s.startswith("녹음 시간 0초")
               and not heard.append(s), say=say)
    find_value(l, "the recording clock going on", lambda s: clock.match(s) is not None and s not in heard, say=say)
    l.step("recording stopped", lambda: (l.focus_main(), l.key("ctrl+r")), settle=1.0)

    # The download percentage of a model card.
    l.step("model hub", lambda: l.click("Model Hub", role="radio button"))
    l.step("download", lambda: l.press("다운로드 · " + MODEL_NAME), settle=1.0)
    # The percentage shown beside the card's bar, past the 1 % of the start.
    find_value(l, "the download percentage",
               lambda s: re.match(r"^(\d+)%$", s) is not None and 5 <= int(s[:-1]) <= 12)


def one_launch(binary, rounds, values, walk_seconds):
    root = tempfile.mkdtemp(prefix="talvik-a11y.")
    server = SlowModelServer() if values else None
    launch = None
    try:
        launch = Launch(binary, root, server.base() if server else None)
        launch.start_reader(3600)
        if values:
            read_values(launch)
        else:
            load_sample_meeting(launch)
            launch.step("notes popover closed", lambda: launch.click("회의 메모 · 검색"))
        walk_started = time.monotonic()
        for r in range(rounds):
            log(" round %d" % (r + 1))
            started = time.monotonic()
            round_of_steps(launch)
            now = time.monotonic()
            if r + 1 < rounds and now + (now - started) > walk_started + walk_seconds:
                log(" %d of %d rounds: the next would end past %d s of walking" % (r + 1, rounds, walk_seconds))
                break
        launch.alive()
        return 0
    except (AssertionError, RuntimeError) as e:
        log("FAIL: %s" % e)
        if launch:
            with open(launch.log_path, errors="replace") as f:
                lines = [x for x in f.read().splitlines() if "Invalid index at" not in x]
            print("app output (last lines):\n" + "\n".join(lines[-40:]), flush=True)
        return 1
    finally:
        if launch:
            launch.end()
        if server:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--reader":
        load_atspi()
        reader_loop(int(sys.argv[2]), float(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    # Side by side, each launch has its own X server, window manager, buses
    # and reader: on fewer than four cores two of them are as many as the
    # machine runs without starving them.
    parser.add_argument("--launches", type=int, default=3 if len(os.sched_getaffinity(0)) >= 4 else 2)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--walk-seconds", type=float, default=WALK_SECONDS)
    parser.add_argument("--skip-values", action="store_true")
    parser.add_argument("--one-launch", choices=["values", "plain"])
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if args.one_launch:
        return one_launch(binary, args.rounds, args.one_launch == "values", args.walk_seconds)

    # Each launch in a process of its own, with an X server and buses of its
    # own; the launches run side by side.
    children = []
    for n in range(args.launches):
        log("launch %d" % (n + 1))
        values = n == 0 and not args.skip_values
        env = dict(os.environ, TALVIK_A11Y_LAUNCH=str(n + 1))
        children.append(subprocess.Popen([sys.executable, os.path.abspath(__file__), binary, "--rounds",
                                          str(args.rounds), "--walk-seconds", str(args.walk_seconds),
                                          "--one-launch", "values" if values else "plain"], env=env))
    failures = sum(child.wait() != 0 for child in children)
    if failures:
        log("%d of %d launches failed" % (failures, args.launches))
        return 1
    log("the app lived through %d launches of up to %d rounds each" % (args.launches, args.rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
