"""Runs the real program for tests: a virtual display, a private session bus, a window manager, a
fake tray watcher and WebKitWebDriver, each started here and stopped by its PID; a test class that
drives one run of the program; a fake desktop opener."""
import base64
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
# The program under test, from the command line (main_with_binary).
BINARY = None


def wait_for(predicate, timeout=10.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def next_event(process, timeout, who):
    """The next JSON line a fake peer printed (blocking up to `timeout` seconds). A thread reads the
    lines as they come, so two lines that arrive together are both seen."""
    if not hasattr(process, "lines"):
        process.lines = queue.Queue()

        def read(stream=process.stdout, lines=process.lines):
            try:
                for line in stream:
                    lines.put(line)
            except (ValueError, OSError):  # the stream was closed when the peer was stopped
                pass

        threading.Thread(target=read, daemon=True).start()
    try:
        return json.loads(process.lines.get(timeout=timeout))
    except queue.Empty:
        raise AssertionError(f"{who} said nothing") from None


class Processes:
    """Every helper process of one test environment; stopped in reverse order, by PID."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.started.append(process)
        return process

    def stop(self, process, timeout=5):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdout:
            process.stdout.close()

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)
        self.started.clear()


class DesktopEnv:
    """A display (Xvfb), optionally a session bus, a window manager and a tray watcher, and a
    fresh home with the data folder and configuration folders inside it."""

    def __init__(self, binary, window_manager=False, watcher=False, keyring=True):
        self.binary = binary
        self.processes = Processes()
        self.home = tempfile.mkdtemp(prefix="wrenpost-desktop-")
        self.env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "APPDATA"):
            self.env.pop(name, None)
        runtime_dir = os.path.join(self.home, "run")
        os.mkdir(runtime_dir, 0o700)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": runtime_dir,
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "NO_COLOR": "1",
        })
        try:
            self._start_display()
            self._start_bus()
            if keyring:
                self._start_keyring()
            if window_manager:
                self.processes.start(["xfwm4", "--compositor=off", "--sm-client-disable"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_for(self._wm_running, 60, what="window manager")
            self.watcher = self.start_watcher() if watcher else None
        except BaseException:
            self.close()
            raise

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = self.processes.start(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        bus = self.processes.start(
            ["dbus-daemon", "--config-file", os.path.join(HERE, "test_bus.conf"), "--nofork", "--nopidfile",
             "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def _start_keyring(self):
        """The program keeps its database key in the Secret Service: an unlocked keyring on our bus."""
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                       input="wrenpost-test", env=self.env, capture_output=True, text=True, check=True, timeout=30)
        owner = wait_for(lambda: self.run(
            "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets",
            check=False).stdout, what="keyring")
        self.keyring_pid = int(owner.split()[1].rstrip(",)"))

    def _wm_running(self):
        result = subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True, text=True)
        return result.returncode == 0

    def start_watcher(self):
        watcher = self.processes.start([PYTHON, os.path.join(HERE, "fake_watcher.py")], env=self.env,
                                       stdout=subprocess.PIPE, text=True)
        line = json.loads(watcher.stdout.readline())
        assert line["event"] == "owned", line
        return watcher

    def stop_watcher(self):
        self.processes.stop(self.watcher)
        self.watcher = None

    def watcher_event(self, timeout=60):
        """The next JSON line of the watcher (blocking up to `timeout`)."""
        return next_event(self.watcher, timeout, "the tray watcher")

    def start_notification_server(self, *capabilities):
        """A notification server on the test bus (fake_notifications.py: the capabilities it offers, or
        "--silent" for one that answers nothing); `notification()` gives each call the latest one got."""
        self.notifier = self.processes.start(
            [PYTHON, os.path.join(HERE, "fake_notifications.py"), *capabilities], env=self.env,
            stdout=subprocess.PIPE, text=True)
        line = next_event(self.notifier, 30, "the notification server")
        assert line["event"] == "owned", line
        return self.notifier

    def notification(self, timeout=60):
        return next_event(self.notifier, timeout, "the notification server")

    def start_app(self, *args, env=None):
        with open(os.path.join(self.home, "app.log"), "ab") as log:
            return self.processes.start([self.binary, *args], env={**self.env, **(env or {})}, stdout=log,
                                        stderr=subprocess.STDOUT)

    def app_log(self):
        with open(os.path.join(self.home, "app.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def run(self, *args, check=True):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, check=check, timeout=30)

    def gdbus(self, *args):
        return self.run("gdbus", "call", "--session", *args).stdout.strip()

    def visible_windows(self, title="^WrenPost$"):
        result = self.run("xdotool", "search", "--onlyvisible", "--name", title, check=False)
        return result.stdout.split()

    def wait_visible(self, visible, timeout=30):
        wait_for(lambda: bool(self.visible_windows()) == visible, timeout,
                 what="window " + ("shown" if visible else "hidden"))

    def screenshot(self, path, window="root"):
        """The whole screen, or one window's own area (without the window manager's frame)."""
        self.run("import", "-display", self.env["DISPLAY"], "-window", window, path)
        return path

    def close(self):
        if getattr(self, "keyring_pid", None):
            try:
                os.kill(self.keyring_pid, 15)
            except ProcessLookupError:
                pass
        self.processes.stop_all()
        shutil.rmtree(self.home, ignore_errors=True)


def screenshot_dir():
    path = os.environ.get("WRENPOST_SCREENSHOTS", os.path.join(tempfile.gettempdir(), "wrenpost-screenshots"))
    os.makedirs(path, exist_ok=True)
    return path


class WebDriver:
    """A WebKitWebDriver session on the real program, through the plain W3C endpoints."""

    def __init__(self, env, args=("--automation",)):
        self.env = env
        self.port = free_port()
        self.driver = env.processes.start(["WebKitWebDriver", f"--port={self.port}"], env=env.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": env.binary, "args": list(args)}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def _ready(self):
        try:
            urllib.request.urlopen(self.base + "/status", timeout=1)
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def url(self):
        return self.s("GET", "/url")

    def execute(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def invoke(self, cmd, args=None):
        """Calls window.__shell.invoke; answers ("ok", value) or ("error", what it rejected with, its type)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__shell.invoke(arguments[0], arguments[1]).then("
            "  v => done(['ok', v]), e => done(['error', e, typeof e]));", cmd, args or {})

    def find(self, selector, using="css selector"):
        """The element's id, or None when nothing matches."""
        found = self.s("POST", "/elements", {"using": using, "value": selector})
        return list(found[0].values())[0] if found else None

    def wait_element(self, selector, using="css selector", timeout=30):
        return wait_for(lambda: self.find(selector, using), timeout, 0.1, f"element {selector}")

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def context_click(self, element):
        """A right click in the middle of the element."""
        self.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "actions": [
            {"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": element}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})

    def send_keys(self, element, text):
        self.s("POST", f"/element/{element}/value", {"text": text})

    def text(self, element):
        return self.s("GET", f"/element/{element}/text")

    def screenshot(self, path):
        """The window's pixels as a person sees them. WebKit's own screenshot is taken only where the
        window is hidden: without compositing (the drawing mode on a machine without a GPU) it never
        answers once the page has refused a new-window request, although the window goes on drawing."""
        windows = self.env.visible_windows()
        if windows:
            self.env.run("import", "-display", self.env.env["DISPLAY"], "-window", windows[0], path)
            return path
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))
        return path

    def program_pid(self):
        """The program the driver started (its child running our binary)."""
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid == self.driver.pid and os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(
                        self.env.binary):
                    return int(entry)
            except (OSError, ValueError, IndexError):
                pass
        return None

    def quit(self):
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=15)
        finally:
            self.env.processes.stop(self.driver)


def image_colours(path):
    """The number of distinct colours in a PNG (a blank page has one or two)."""
    out = subprocess.run(["/usr/bin/identify", "-format", "%k", path], capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def main_with_binary(test_module_main=None):
    """Tests take the program's path as their one argument (kept in BINARY); without a function of
    their own, the calling module's test classes run."""
    global BINARY
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        print("usage: <test>.py /path/to/wrenpost", file=sys.stderr)
        sys.exit(2)
    BINARY = os.path.abspath(sys.argv.pop(1))
    if test_module_main:
        test_module_main(BINARY)
    else:
        unittest.main(module="__main__", verbosity=2)


# WebKit's switches for drawing without compositing and rasterising on the CPU, which the program
# sets for itself on a machine without a GPU and must not hand on to what it starts.
NO_COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE"
CPU_RENDERING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"


def install_fake_opener(env):
    """A desktop handler for web, mail and file addresses that appends what it gets to a file (and the
    NO_COMPOSITING and CPU_RENDERING values it was started with, "unset" for each missing, to that
    file + ".drawing"); answers that file's path."""
    opened = os.path.join(env.home, "opened.txt")
    script = os.path.join(env.home, "opener.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "${{{NO_COMPOSITING}-unset}},${{{CPU_RENDERING}-unset}}" >> {opened}.drawing\n'
                f'printf "%s\\n" "$1" >> {opened}\n')
    os.chmod(script, 0o700)
    apps = os.path.join(env.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                "x-scheme-handler/mailto;x-scheme-handler/file;\n")
    os.makedirs(env.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=fake-opener.desktop\n" for s in ("http", "https", "mailto", "file")))
    return opened


def read_opened(opened):
    """The addresses the fake opener got, in order (or, for opened + ".drawing", its drawing variables)."""
    if not os.path.exists(opened):
        return []
    with open(opened) as f:
        return f.read().split()


def process_environment(pid):
    """A process's environment as a dict."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


def child_processes(pid, name):
    """The children of `pid` running the program file `name` (WebKitWebProcess, say)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == pid and os.path.basename(os.readlink(f"/proc/{entry}/exe")) == name:
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


class DriverTest(unittest.TestCase):
    """One run of the program under WebKitWebDriver for a whole test class, with the fake opener.
    A class sets `env_options` (see DesktopEnv) and may extend `start_extras` (before the
    environment), `env_ready` (before the program starts), `program_started` and `stop_extras`."""
    env_options = {}

    @classmethod
    def setUpClass(cls):
        cls.start_extras()
        try:
            cls.env = DesktopEnv(BINARY, **cls.env_options)
        except BaseException:
            cls.stop_extras()
            raise
        try:
            cls.opened = install_fake_opener(cls.env)
            cls.env_ready()
            cls.driver = WebDriver(cls.env)
            cls.program_started()
        except BaseException:
            cls.env.close()
            cls.stop_extras()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            cls.env.close()
            cls.stop_extras()

    @classmethod
    def start_extras(cls):
        pass

    @classmethod
    def env_ready(cls):
        pass

    @classmethod
    def program_started(cls):
        pass

    @classmethod
    def stop_extras(cls):
        pass

    def opened_addresses(self):
        return read_opened(self.opened)
