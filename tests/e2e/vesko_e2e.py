"""End-to-end harness for Vesko Converter: a private X server (Xvfb),
WebKitWebDriver, and the application's automation build under them.
Python 3 standard library only.

    import vesko_e2e

    class WindowTest(vesko_e2e.AppTestCase):
        def test_title(self):
            self.assertEqual(self.session.title(), "Vesko Converter")

Each test gets a fresh run of the application (self.app) and a WebDriver
session on its main window (self.session). When the test ends, the session
is ended, which closes the window, and the application must then exit with
status 0. The application is the executable named by the VESKO_APP
environment variable (an automation build: CMake option VESKO_AUTOMATION).
"""

import base64
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

__all__ = ["AppTestCase", "Display", "Driver", "App", "Session", "WebDriverError", "wait_until"]

QUIET_DESKTOP = {"GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1"}


def wait_until(condition, timeout=10.0, interval=0.1, what="condition"):
    """Polls condition() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Display:
    """A private X server; its name (":N") is in self.name."""

    def __init__(self, width=1600, height=1200):
        self.log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_end)
        # Xvfb writes the number and the line end apart, and fails if the
        # pipe is gone in between: read up to the line end, close after.
        number = b""
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 30)
                chunk = os.read(read_end, 32) if ready else b""
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read_end)
        number = number.decode().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start: " + self.output())
        self.name = ":" + number

    def output(self):
        """What Xvfb wrote to its standard error."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


class Driver:
    """A WebKitWebDriver process on a free local port."""

    def __init__(self, env, cwd=None):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env, cwd=cwd,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, timeout=30, what="WebKitWebDriver")

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=2)["ready"]
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.url + path, data=data, method=method,
            headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as failure:
            answer = json.loads(failure.read() or b"{}")
        value = answer.get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value["error"], value.get("message", ""))
        return value

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class App:
    """One run of the application, started by WebKitWebDriver through a small
    wrapper that records the application's process id and exit status. The
    application runs in a session of its own, so the driver's ending of the
    wrapper does not reach it: it must end by itself.

    What the application keeps between runs lives under self.home (config/
    and state/ as its XDG base directories); a run given the home of an
    earlier one finds what that one kept. documents, when given, is the
    user's Documents folder. The automation build reports each file dialog it
    shows (dialogs()) and each file it would show in the file manager
    (shown())."""

    def __init__(self, binary, home=None, documents=None, environment=None):
        self.folder = tempfile.mkdtemp(prefix="vesko-app-")
        self.home = home or os.path.join(self.folder, "home")
        self.config = os.path.join(self.home, "config")
        self.state = os.path.join(self.home, "state")
        os.makedirs(self.config, exist_ok=True)
        if documents:
            with open(os.path.join(self.config, "user-dirs.dirs"), "w") as dirs:
                dirs.write(f'XDG_DOCUMENTS_DIR="{documents}"\n')
        self.dialog_log = os.path.join(self.folder, "dialogs")
        self.show_log = os.path.join(self.folder, "shown")
        self.pid_file = os.path.join(self.folder, "pid")
        self.status_file = os.path.join(self.folder, "status")
        self.stderr_file = os.path.join(self.folder, "stderr")
        self.wrapper = os.path.join(self.folder, "run-app")
        environment = {"XDG_CONFIG_HOME": self.config, "XDG_STATE_HOME": self.state,
                       "VESKO_DIALOG_LOG": self.dialog_log, "VESKO_SHOW_LOG": self.show_log,
                       **(environment or {})}
        with open(self.wrapper, "w") as script:
            script.write(
                "#!/bin/sh\n"
                + "".join(f"export {name}='{value}'\n" for name, value in environment.items()) +
                "setsid sh -c '\"$0\" 2>\"$3\" & echo $! >\"$1\"; wait $!; echo $? >\"$2\"' "
                f"'{binary}' '{self.pid_file}' '{self.status_file}' '{self.stderr_file}' &\n"
                "wait\n")
        os.chmod(self.wrapper, 0o755)

    def exit_status(self, timeout=15):
        """The application's exit status, once it has ended by itself."""
        def status():
            try:
                with open(self.status_file) as file:
                    text = file.read().strip()
                return text or None
            except FileNotFoundError:
                return None
        return int(wait_until(status, timeout=timeout, what="the application to exit"))

    def stderr(self):
        with open(self.stderr_file, errors="replace") as file:
            return file.read()

    def dialogs(self):
        """The file dialogs shown so far: {dialog, folder, filters, filter,
        multiple} each, in order."""
        try:
            with open(self.dialog_log) as file:
                return [json.loads(line) for line in file if line.strip()]
        except FileNotFoundError:
            return []

    def shown(self):
        """The file URIs the application asked the file manager to show."""
        try:
            with open(self.show_log) as file:
                return [line.strip() for line in file if line.strip()]
        except FileNotFoundError:
            return []

    def pid(self):
        with open(self.pid_file) as file:
            return int(file.read())

    def kill(self):
        """Ends the application if it is still running (after a failure)."""
        try:
            if not os.path.exists(self.status_file):
                os.kill(self.pid(), 9)
        except (OSError, ValueError):
            pass

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Session:
    """A WebDriver session on the application's main window."""

    def __init__(self, driver, binary):
        self.driver = driver
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        self.id = driver.request("POST", "/session", capabilities)["sessionId"]
        self.ended = False

    def _call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def end(self):
        if not self.ended:
            self.ended = True
            self._call("DELETE", "")

    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)

    def execute(self, script, *args):
        """Runs a function body in the page; its return value comes back."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs a function body whose last argument is a callback for the result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        element = self._call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(element.values()))

    def find_all(self, css):
        elements = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [next(iter(element.values())) for element in elements]

    def computed_label(self, element):
        """The element's accessible name, as the browser computes it."""
        return self._call("GET", f"/element/{element}/computedlabel")

    def computed_role(self, element):
        return self._call("GET", f"/element/{element}/computedrole")

    def click(self, element):
        self._call("POST", f"/element/{element}/click", {})

    def send_keys(self, element, text):
        self._call("POST", f"/element/{element}/value", {"text": text})

    def property(self, element, name):
        return self._call("GET", f"/element/{element}/property/{name}")

    def screenshot(self):
        return base64.b64decode(self._call("GET", "/screenshot"))

    def wait_for(self, script, *args, timeout=10):
        """Polls a function body until it returns a true value."""
        return wait_until(lambda: self.execute(script, *args), timeout=timeout, what=script)


class AppTestCase(unittest.TestCase):
    """A test class with a private display and WebDriver; each test gets a
    fresh application and a session. The driver (and so the application)
    runs in self.work_folder, a temporary folder of the class."""

    binary = os.environ.get("VESKO_APP")

    @classmethod
    def setUpClass(cls):
        if not cls.binary:
            raise unittest.SkipTest("VESKO_APP names no application build")
        cls.work_folder = tempfile.mkdtemp(prefix="vesko-e2e-")
        cls.display = Display()
        cls.env = dict(os.environ, DISPLAY=cls.display.name, **QUIET_DESKTOP)
        cls.env.pop("WAYLAND_DISPLAY", None)
        try:
            cls.driver = Driver(cls.env, cwd=cls.work_folder)
        except Exception:
            cls.display.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.display.stop()
        shutil.rmtree(cls.work_folder, ignore_errors=True)

    def setUp(self):
        self.start_app()

    def start_app(self, home=None, environment=None):
        """A run of the application with the class's work folder as the
        user's Documents folder, and a session on its window; environment
        adds variables to the application's own."""
        for attempt in (1, 2):
            self.app = App(os.path.abspath(self.binary), home=home, documents=self.work_folder,
                           environment=environment)
            self.addCleanup(self.app.remove)
            self.addCleanup(self.app.kill)
            try:
                self.session = Session(self.driver, self.app.wrapper)
                return
            except (TimeoutError, socket.timeout, urllib.error.URLError) as failure:
                if attempt == 2:
                    raise
                # Seldom, on a loaded machine, WebKitWebDriver never answers
                # the start of a session: the run and the driver are replaced
                # and the start tried once more, said on standard error.
                print(f"\nstarting a session failed ({failure}); starting again", file=sys.stderr)
                self.app.kill()
                type(self).driver.stop()
                type(self).driver = Driver(self.env, cwd=self.work_folder)

    def tearDown(self):
        if not self.session.ended:
            try:
                self.session.end()
            except (OSError, WebDriverError):
                pass
        self.assertEqual(self.app.exit_status(), 0, self.app.stderr())

    def xdotool(self, *args):
        """Runs xdotool on the test's display; returns its output."""
        result = subprocess.run(["xdotool", *args], env=self.env, check=True,
                                capture_output=True, text=True, timeout=30)
        return result.stdout

    def window_id(self, name="Vesko Converter", timeout=10):
        """The X window whose title is exactly name."""
        def search():
            try:
                found = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").split()
            except subprocess.CalledProcessError:
                return None
            return found[0] if found else None
        return wait_until(search, timeout=timeout, what=f"a window named {name}")

    def drop_file(self, path, x=600, y=400):
        """Drags the file from a helper window (the executable named by
        VESKO_DRAG_SOURCE, built with the tests) and drops it at (x, y) of
        the screen, as a user drags a file from a file manager."""
        self.drop_files([path], x, y)

    def drop_files(self, paths, x=600, y=400):
        """Drags the files and folders together and drops them at (x, y), as
        drop_file does with one."""
        helper = os.environ.get("VESKO_DRAG_SOURCE")
        if not helper:
            self.skipTest("VESKO_DRAG_SOURCE names no drag source")
        source = subprocess.Popen([helper, *paths], env=self.env)
        try:
            window = self.window_id("Vesko drag source")
            self.xdotool("mousemove", "--window", window, "--sync", "50", "50")
            self.xdotool("mousedown", "1")
            # Small steps first, so that GTK sees a drag begin.
            for step in range(1, 6):
                self.xdotool("mousemove_relative", "--", str(-10 * step), "5")
                time.sleep(0.05)
            for fraction in (0.25, 0.5, 0.75, 1.0):
                self.xdotool("mousemove", str(int(1300 + (x - 1300) * fraction)),
                             str(int(150 + (y - 150) * fraction)))
                time.sleep(0.1)
            time.sleep(0.5)
            self.xdotool("mouseup", "1")
        finally:
            time.sleep(0.5)
            source.terminate()
            source.wait(10)

    def keys(self, *keys, window=None):
        """Types key chords into the focused window (of the main window by
        default), as a user would: they pass through GTK's accelerators."""
        target = window or self.window_id()
        self.xdotool("windowfocus", "--sync", target)
        self.xdotool("key", "--clearmodifiers", *keys)
