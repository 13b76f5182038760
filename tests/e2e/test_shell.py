"""End-to-end tests of the desktop shell, run against the shell's test
pages (shell/tests/pages) in an automation build of the application."""

import json
import os
import subprocess
import unittest

import vesko_e2e

CALL = """
const done = arguments[arguments.length - 1];
callBridge(arguments[0], arguments[1], arguments[2] === null ? undefined : arguments[2])
  .then(done, (error) => done({error: String(error)}));
"""

SAVE = """
window.saveResult = undefined;
callBridge("plugin:dialog|save", {options: {defaultPath: arguments[0],
                                           filters: [{name: arguments[1], extensions: [arguments[2]]}]}})
  .then((answer) => { window.saveResult = answer; });
"""


class ShellTestCase(vesko_e2e.AppTestCase):
    def call(self, command, args=None, data=None):
        """Calls a bridge command from the page; data (bytes) goes as the raw body."""
        return self.session.execute_async(CALL, command, args or {},
                                          None if data is None else list(data))

    def start_save(self, name, filter_name, extension):
        self.session.execute(SAVE, name, filter_name, extension)
        return self.window_id("Save File")

    def save_result(self):
        return self.session.wait_for("return window.saveResult", timeout=30)


class WindowTest(ShellTestCase):
    def test_window_opens_with_its_title_size_and_start_page(self):
        window = self.window_id("Vesko Converter")
        geometry = self.xdotool("getwindowgeometry", window)
        self.assertIn("Geometry: 1250x900", geometry)
        self.assertEqual(self.session.window_rect()["width"], 1250)
        self.assertEqual(self.session.window_rect()["height"], 900)
        self.assertEqual(self.session.url(), "vesko://app/index.html")
        self.assertEqual(self.session.title(), "Vesko Converter test page")
        self.assertTrue(self.session.wait_for("return window.pageReady"))

    def test_window_keeps_its_minimum_size(self):
        rect = self.session.set_window_rect(width=300, height=200)
        self.assertEqual((rect["width"], rect["height"]), (640, 640))
        rect = self.session.set_window_rect(width=1400, height=1000)
        self.assertEqual((rect["width"], rect["height"]), (1400, 1000))

    def test_presence_flag_is_set_before_page_scripts_and_read_only(self):
        flag = self.session.execute("""
            const before = window.flagSeenByFirstScript;
            window.isNativeShell = false;
            const deleted = delete window.isNativeShell;
            const property = Object.getOwnPropertyDescriptor(window, "isNativeShell");
            return [before, window.isNativeShell, deleted, property.writable, property.configurable];
        """)
        self.assertEqual(flag, [True, True, False, False, False])

    def test_the_window_stays_on_the_app(self):
        for target in ["file:///etc/hostname", "https://example.invalid/", "about:blank"]:
            self.session.execute("window.location.href = arguments[0];", target)
            self.session.wait_for("return document.readyState === 'complete'")
            self.assertEqual(self.session.url(), "vesko://app/index.html", target)
        self.assertIsNone(self.session.execute("return window.open('vesko://app/policy.html')"))


class PolicyTest(ShellTestCase):
    def open_policy_page(self):
        self.session.navigate("vesko://app/policy.html")
        self.session.wait_for("return window.lastRan")

    def test_listed_inline_scripts_run_and_a_tampered_one_does_not(self):
        self.open_policy_page()
        ran = self.session.execute("""
            return {listed: window.listedRan === true, last: window.lastRan === true,
                    injected: window.injectedRan === true, inStyle: window.inStyle === true,
                    inComment: window.inComment === true};
        """)
        self.assertEqual(ran, {"listed": True, "last": True, "injected": False,
                               "inStyle": False, "inComment": False})
        # A script written into the page later is refused the same way.
        self.session.execute("""
            const script = document.createElement("script");
            script.textContent = "window.laterRan = true;";
            document.head.appendChild(script);
        """)
        self.session.click(self.session.find("#handler"))
        self.assertEqual(self.session.execute(
            "return [window.laterRan === true, window.handlerRan === true]"), [False, False])
        violations = self.session.wait_for(
            "return window.violations.length >= 3 && window.violations")
        self.assertTrue(all(v["directive"].startswith("script-src") for v in violations))

    def test_the_policy_lists_the_hashes_and_keeps_the_other_directives(self):
        self.open_policy_page()
        policy = self.session.wait_for("return window.violations.length && window.violations[0].policy")
        directives = [part.split(" ") for part in policy.split("; ")]
        self.assertEqual([d[0] for d in directives],
                         ["default-src", "script-src", "style-src", "img-src", "font-src",
                          "connect-src"])
        script = directives[1]
        self.assertEqual(script[1:3], ["'self'", "'unsafe-inline'"])
        hashes = script[3:]
        self.assertEqual(len(hashes), 4, "one .js file and three inline scripts")
        self.assertTrue(all(h.startswith("'sha256-") and len(h) == 53 for h in hashes))
        self.assertEqual(directives[2], ["style-src", "'self'", "'unsafe-inline'"])
        self.assertEqual(directives[5], ["connect-src", "ipc://localhost"])

    def test_inline_styles_and_data_images_are_allowed(self):
        self.open_policy_page()
        shown = self.session.wait_for("""
            const image = document.getElementById("dataImage");
            return image.complete && [getComputedStyle(document.getElementById("styled")).color,
                                      image.naturalWidth];
        """)
        self.assertEqual(shown, ["rgb(0, 128, 0)", 1])

    def test_unknown_paths_show_the_start_page(self):
        self.session.navigate("vesko://app/no/such/page.html")
        self.assertEqual(self.session.title(), "Vesko Converter test page")
        self.assertTrue(self.session.wait_for("return window.pageReady"))

    def test_connections_go_only_to_the_bridge(self):
        answer = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            fetch("ipc://elsewhere/vesko%7Cfonts", {method: "POST", body: new ArrayBuffer(2)})
              .then((response) => done("answered " + response.status), (error) => done("refused"));
        """)
        self.assertEqual(answer, "refused")


class BridgeTest(ShellTestCase):
    def test_granted_commands_answer(self):
        fonts = self.call("vesko|fonts")
        self.assertEqual(fonts["status"], 200)
        self.assertIn('"id":"knu"', fonts["text"])
        text = self.call("vesko|convert_text", {"font": "knu"}, "ju au".encode())
        self.assertEqual((text["status"], text["text"]), (200, "\u1000\u103c \u1031\u1000"))

    def test_commands_outside_the_grant_are_refused(self):
        for command in ["plugin:fs|read_file", "plugin:fs|remove", "plugin:window|close",
                        "plugin:shell|open"]:
            answer = self.call(command, {"path": "/etc/hostname"})
            self.assertEqual(answer["status"], 403, command)
            self.assertEqual(answer["text"], f"The command {command} is not allowed.")

    def test_writes_outside_the_scope_are_refused(self):
        target = os.path.join(self.work_folder, "not-chosen.txt")
        for path, message in [
                (target, f"Writing to {target} is forbidden: it was not chosen in the save dialog."),
                (self.work_folder + "/x/../not-chosen.txt",
                 "A path with a parent folder step (..) is not allowed.")]:
            answer = self.call("plugin:fs|write_file", {"path": path}, b"data")
            self.assertEqual((answer["status"], answer["text"]), (400, message))
        self.assertFalse(os.path.exists(target))


class SaveDialogTest(ShellTestCase):
    def test_the_save_dialog_writes_the_chosen_file(self):
        dialog = self.start_save("vesko-unicode.txt", "TXT", "txt")
        # The dialog opens in the working folder with the suggested name.
        self.keys("Return", window=dialog)
        path = os.path.join(self.work_folder, "vesko-unicode.txt")
        result = self.save_result()
        self.assertEqual((result["status"], result["text"]), (200, json.dumps(path)))
        data = bytes(range(256)) * 3
        written = self.call("plugin:fs|write_file", {"path": path}, data)
        self.assertEqual(written["status"], 200, written["text"])
        with open(path, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_a_name_typed_in_the_dialog_is_the_file_written(self):
        dialog = self.start_save("vesko-unicode.txt", "TXT", "txt")
        self.keys("ctrl+a", window=dialog)
        self.xdotool("type", "--delay", "30", "typed name.txt")
        self.keys("Return", window=dialog)
        path = os.path.join(self.work_folder, "typed name.txt")
        self.assertEqual(self.save_result()["text"], json.dumps(path))
        self.assertEqual(self.call("plugin:fs|write_file", {"path": path}, b"typed")["status"], 200)
        with open(path, "rb") as file:
            self.assertEqual(file.read(), b"typed")

    def test_replacing_a_file_leaves_only_the_new_contents(self):
        path = os.path.join(self.work_folder, "existing report-unicode.docx")
        with open(path, "wb") as file:
            file.write(b"an older and longer document")
        dialog = self.start_save("existing report-unicode.docx", "DOCX", "docx")
        self.keys("Return", window=dialog)
        # GTK asks before it replaces a file.
        confirm = vesko_e2e.wait_until(self._replace_question, what="the replace question")
        self.keys("alt+r", window=confirm)
        self.assertEqual(self.save_result()["text"], json.dumps(path))
        written = self.call("plugin:fs|write_file", {"path": path}, b"new")
        self.assertEqual(written["status"], 200, written["text"])
        with open(path, "rb") as file:
            self.assertEqual(file.read(), b"new")

    def _replace_question(self):
        # GTK's question is a small window without a title.
        try:
            found = self.xdotool("search", "--onlyvisible", "--name", "^$").split()
        except subprocess.CalledProcessError:
            return None
        for window in found:
            size = self.xdotool("getwindowgeometry", window).split("Geometry: ")[1].split()[0]
            width, height = map(int, size.split("x"))
            if 100 < width < 1000 and height > 50:
                return window
        return None

    def test_cancelling_writes_nothing(self):
        dialog = self.start_save("cancelled.txt", "TXT", "txt")
        self.keys("Escape", window=dialog)
        self.assertEqual(self.save_result()["text"], "null")
        path = os.path.join(self.work_folder, "cancelled.txt")
        answer = self.call("plugin:fs|write_file", {"path": path}, b"data")
        self.assertEqual(answer["status"], 400)
        self.assertFalse(os.path.exists(path))


class DropTest(ShellTestCase):
    def test_a_dropped_file_is_read_by_its_id_only(self):
        path = os.path.join(self.work_folder, 'dropped "ကညီ".txt')
        with open(path, "wb") as file:
            file.write("ju au\n".encode())
        self.session.wait_for("return window.pageReady")
        self.drop_file(path)
        events = self.session.wait_for("return window.events.length && window.events")
        self.assertEqual(events, [{"type": "vesko:file-dropped",
                                   "detail": {"id": 1, "name": 'dropped "ကညီ".txt', "size": 6}}])
        self.assertEqual(self.session.url(), "vesko://app/index.html")
        read = self.call("vesko|read_dropped_file", {"id": 1})
        self.assertEqual((read["status"], bytes(read["bytes"])), (200, "ju au\n".encode()))
        for args in ({"id": 2}, {"path": path}):
            self.assertEqual(self.call("vesko|read_dropped_file", args)["status"], 400)


    def test_the_pages_own_file_input_keeps_working(self):
        path = os.path.join(self.work_folder, "picked.txt")
        with open(path, "wb") as file:
            file.write(b"picked bytes")
        # Under automation WebKit answers the chooser itself with the file
        # that WebDriver names; the page then reads the file as usual.
        self.session.send_keys(self.session.find("#picker"), path)
        text = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const picker = document.getElementById("picker");
            const read = () => picker.files.length ? picker.files[0].text().then(done)
                                                    : setTimeout(read, 100);
            read();
        """)
        self.assertEqual(text, "picked bytes")


class MenuTest(ShellTestCase):
    def test_edit_menu_acts_on_the_focused_text_box(self):
        box = self.session.find("#text")
        self.session.click(box)
        self.session.send_keys(box, "Vesko text")
        self.keys("ctrl+a", "ctrl+x")
        self.assertEqual(self.session.property(box, "value"), "")
        self.keys("ctrl+v", "ctrl+v")
        self.assertEqual(self.session.property(box, "value"), "Vesko textVesko text")
        self.keys("ctrl+z")
        self.assertEqual(self.session.property(box, "value"), "Vesko text")
        self.keys("ctrl+shift+z")
        self.assertEqual(self.session.property(box, "value"), "Vesko textVesko text")

    def test_about_names_the_application(self):
        self.keys("F10", "Down", "Return")
        self.window_id("About Vesko Converter")

    def test_quit_ends_with_status_0_while_a_command_runs(self):
        # KarenKBC over 13 MB of text keeps a worker busy for seconds.
        self.session.execute("""
            const text = new TextEncoder().encode("ju au wD ".repeat(1500000));
            callBridge("vesko|convert_text", {font: "karenkbc"}, text)
              .then((answer) => { window.converted = answer.status; });
        """)
        self.keys("ctrl+q")
        self.assertEqual(self.app.exit_status(), 0)

    def test_session_end_closes_the_window_while_a_dialog_waits(self):
        self.start_save("pending.txt", "TXT", "txt")
        self.session.end()
        self.assertEqual(self.app.exit_status(), 0)

    def test_close_window_ends_with_status_0(self):
        self.keys("ctrl+w")
        self.assertEqual(self.app.exit_status(), 0)


class StartFailureTest(unittest.TestCase):
    def test_without_a_display_start_up_fails_with_status_101(self):
        binary = vesko_e2e.AppTestCase.binary
        if not binary:
            self.skipTest("VESKO_APP names no application build")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([binary], env=dict(env, **vesko_e2e.QUIET_DESKTOP),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr, "could not start Vesko Converter: cannot open the display\n")


if __name__ == "__main__":
    unittest.main()
