#!/usr/bin/python3
"""The app started on a data folder it cannot write.

The lock file of a run that was killed stays behind in the data folder, and
the folder is then made read-only (bound read-only over itself, since root
writes anywhere a permission allows). The next start must not take that lock
for a running copy: it opens its window, and the window says that the folder
cannot be written, naming the folder and the cause, as a screen reader reads
it. With --no-lock the folder is made read-only with no lock file in it, so
that none can be made there. Either way a second start hands over to the
running copy and ends. Needs root (to mount); skipped with a message
otherwise.

Usage: readonly_start.py <talvik binary> [--no-lock]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11y"))
import screen_reader as sr  # noqa: E402  (the launch's X server, buses and tree reading)

SKIP = 77  # ctest's SKIP_RETURN_CODE


def lock_owner(data):
    try:
        with open(os.path.join(data, ".talvik.lock")) as f:
            return f.readline().strip()
    except OSError:
        return ""


def mount_read_only(path):
    if subprocess.run(["mount", "--bind", path, path], capture_output=True).returncode != 0:
        return False
    if subprocess.run(["mount", "-o", "remount,bind,ro", path], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", path])
        return False
    return True


def start(binary, env, log_path):
    with open(log_path, "a") as log:
        return subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)


def end(app):
    if app.poll() is None:
        app.terminate()
        try:
            app.wait(sr.LOADED_WAIT)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def notice_shown(app, data):
    """The first showing text that names the folder and says it cannot be written."""
    root = sr.app_of(app.pid)
    if root is None:
        return None
    for _, info in sr.walk(root):
        for text in (info["name"], info["text"]):
            if info["showing"] and data in text and "쓸 수 없습니다" in text:
                return text
    return None


def main():
    if os.geteuid() != 0:
        print("SKIP: making the data folder read-only needs root (a bind mount)")
        return SKIP
    binary = os.path.abspath(sys.argv[1])
    no_lock = "--no-lock" in sys.argv[2:]
    root = tempfile.mkdtemp(prefix="talvik-readonly.")
    desktop = None
    mounted = None
    app = None
    log_path = os.path.join(root, "app.log")
    try:
        desktop = sr.Desktop(root)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            os.environ[key] = desktop.env[key]
        sr.load_atspi()
        data = os.path.join(desktop.env["XDG_DATA_HOME"], "TalvikMac")

        if no_lock:
            os.makedirs(data)
        else:
            # A run that is killed leaves its lock behind.
            first = start(binary, desktop.env, log_path)
            sr.wait_until(lambda: lock_owner(data) == str(first.pid), sr.LOADED_WAIT, "the first run's lock")
            first.send_signal(signal.SIGKILL)
            first.wait()
        if not mount_read_only(data):
            print("SKIP: cannot bind the data folder read-only here")
            return SKIP
        mounted = data

        started = time.monotonic()
        app = start(binary, desktop.env, log_path)
        # The window comes, and says why nothing will be kept.
        text = None
        deadline = time.monotonic() + sr.LOADED_WAIT
        while time.monotonic() < deadline and text is None:
            if app.poll() is not None:
                raise AssertionError("the app ended with code %d instead of opening its window" % app.returncode)
            try:
                text = notice_shown(app, data)
            except Exception:
                text = None
            if text is None:
                time.sleep(0.05)
        if text is None:
            raise AssertionError("no window said that %s cannot be written" % data)
        if "읽기 전용" not in text:
            raise AssertionError("the notice does not name the cause: " + text)
        print("shown after %.1f s: %s" % (time.monotonic() - started, text), flush=True)
        if app.poll() is not None:
            raise AssertionError("the app ended after its notice")
        # The lock of the dead run is still there (the folder keeps it), or
        # none could be made, and this run answers a second start for it.
        second = start(binary, desktop.env, log_path)
        try:
            second.wait(sr.LOADED_WAIT)
        except subprocess.TimeoutExpired:
            end(second)
            raise AssertionError("a second start neither handed over nor ended")
        if second.returncode != 0:
            raise AssertionError("a second start ended with code %d, not handed over" % second.returncode)
        if app.poll() is not None:
            raise AssertionError("the app ended when a second start handed over")
        print("PASS")
        return 0
    except (AssertionError, RuntimeError) as e:
        print("FAIL: %s" % e, flush=True)
        try:
            with open(log_path, errors="replace") as f:
                print("app output:\n" + f.read(), flush=True)
        except OSError:
            pass
        return 1
    finally:
        if app:
            end(app)
        if mounted:
            subprocess.run(["umount", "-l", mounted])
        if desktop:
            desktop.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
