#!/usr/bin/python3
"""The real program's window and tray under Xvfb with a window manager and a private session bus:
the StatusNotifierItem and its menu over D-Bus, show/hide/close, "--minimized", a second start,
what happens when there is no tray, and a start without a display."""
import os
import re
import signal
import subprocess
import time
import unittest

import desktop_harness
from desktop_harness import DesktopEnv, image_colours, main_with_binary, screenshot_dir, wait_for


def web_processes(parent):
    """The WebKitWebProcess children of the program."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) == parent and name.startswith("WebKitWebProces"):
                found.append(int(entry))
    return found


class TrayEnv:
    """One program started under a window manager, optionally with a tray watcher."""

    def __init__(self, watcher=True, args=()):
        self.env = DesktopEnv(desktop_harness.BINARY, window_manager=True, watcher=watcher)
        try:
            self.app = self.env.start_app(*args)
            self.item = self.env.watcher_event() if watcher else None
        except BaseException:
            self.env.close()
            raise

    def call_item(self, method, *args):
        return self.env.gdbus("--dest", self.item["name"], "--object-path", "/StatusNotifierItem",
                              "--method", f"org.kde.StatusNotifierItem.{method}", *args)

    def item_property(self, name):
        return self.env.gdbus("--dest", self.item["name"], "--object-path", "/StatusNotifierItem",
                              "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def menu_layout(self):
        return self.env.gdbus("--dest", self.item["name"], "--object-path", "/MenuBar",
                              "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")

    def click_menu(self, label):
        layout = self.menu_layout()
        before = layout.split(f"'label': <'{label}'>")[0]
        item = before[before.rindex("(") + 1:].split(",")[0]
        self.env.gdbus("--dest", self.item["name"], "--object-path", "/MenuBar",
                       "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0")

    def window(self):
        return wait_for(self.env.visible_windows, what="the window")[0]

    def close_window(self):
        """A close request from the window manager, as the title bar's close button sends it."""
        self.env.run("wmctrl", "-c", "WrenPost")

    def exit_code(self, timeout=10):
        return self.app.wait(timeout)

    def wait_drawn(self, name):
        """Waits until the window's own area shows a drawn page (not one flat colour), keeping the shot."""
        shot = os.path.join(screenshot_dir(), name)
        wait_for(lambda: image_colours(self.env.screenshot(shot, self.window())) > 50, timeout=40, step=0.5,
                 what="a drawn page")

    def close(self):
        self.env.close()


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.tray = None

    def tearDown(self):
        if self.tray:
            self.tray.close()

    def start(self, **kwargs):
        self.tray = TrayEnv(**kwargs)
        return self.tray

    def test_item_offers_its_icon_and_menu_and_a_left_click_toggles_the_window(self):
        tray = self.start()
        tray.env.wait_visible(True)
        self.assertEqual(tray.item["path"], "/StatusNotifierItem")
        for name, value in (("Id", "<'wrenpost'>"), ("Title", "<'WrenPost'>"), ("ItemIsMenu", "<false>"),
                            ("Menu", "<objectpath '/MenuBar'>"), ("Status", "<'Active'>")):
            with self.subTest(property=name):
                self.assertEqual(tray.item_property(name), f"({value},)")
        self.assertIn("'WrenPost'", tray.item_property("ToolTip"))
        sizes = re.findall(r"\((\d+), (\d+), \[", tray.item_property("IconPixmap"))
        self.assertEqual(sizes, [(s, s) for s in ("16", "22", "24", "32", "48", "64")])

        labels = re.findall(r"'label': <'([^']*)'>", tray.menu_layout())
        self.assertEqual(labels, ["Открыть WrenPost", "Синхронизировать", "Выйти"])

        tray.call_item("Activate", "10", "10")
        tray.env.wait_visible(False)
        tray.call_item("Activate", "10", "10")
        tray.env.wait_visible(True)
        self.assertEqual(tray.env.run("xdotool", "getactivewindow").stdout.strip(), tray.window(), "focused")
        self.assertIsNone(tray.app.poll())

    def test_window_opens_at_its_size_centred_and_keeps_its_minimum(self):
        tray = self.start()
        tray.env.wait_visible(True)
        window = tray.window()
        geometry = tray.env.run("xdotool", "getwindowgeometry", window).stdout
        self.assertIn("Geometry: 1280x840", geometry)
        x, y = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
        self.assertLess(abs(x - (1920 - 1280) // 2), 40, geometry)
        self.assertLess(abs(y - (1080 - 840) // 2), 60, geometry)
        tray.env.run("xdotool", "windowsize", window, "600", "400")
        time.sleep(0.5)
        geometry = tray.env.run("xdotool", "getwindowgeometry", window).stdout
        self.assertIn("Geometry: 940x560", geometry)
        # The page itself shows on the screen, not only in the view's own snapshot.
        tray.wait_drawn("desktop-window.png")

    def test_close_hides_to_the_tray_and_the_menu_brings_it_back(self):
        tray = self.start()
        tray.env.wait_visible(True)
        tray.close_window()
        tray.env.wait_visible(False)
        self.assertIsNone(tray.app.poll(), "the program goes on in the tray")
        tray.click_menu("Открыть WrenPost")
        tray.env.wait_visible(True)
        # "Открыть" also restores a minimised window.
        tray.env.run("xdotool", "windowminimize", tray.window())
        tray.env.wait_visible(False)
        tray.click_menu("Открыть WrenPost")
        tray.env.wait_visible(True)
        tray.close_window()
        tray.env.wait_visible(False)
        tray.click_menu("Выйти")
        self.assertEqual(tray.exit_code(), 0)

    def test_minimized_start_stays_in_the_tray_until_asked(self):
        tray = self.start(args=("--minimized",))
        time.sleep(3)  # longer than the wait for a tray
        self.assertEqual(tray.env.visible_windows(), [])
        tray.call_item("Activate", "0", "0")
        tray.env.wait_visible(True)

    def test_second_start_shows_the_hidden_window_and_ends(self):
        tray = self.start(args=("--minimized",))
        time.sleep(1)
        self.assertEqual(tray.env.visible_windows(), [])
        second = tray.env.start_app("--minimized")
        self.assertEqual(second.wait(20), 0)
        tray.env.wait_visible(True)
        self.assertIsNone(tray.app.poll())

    def test_tray_that_goes_away_brings_the_hidden_window_back(self):
        tray = self.start()
        tray.env.wait_visible(True)
        tray.call_item("Activate", "0", "0")
        tray.env.wait_visible(False)
        tray.env.stop_watcher()
        tray.env.wait_visible(True)
        # With no tray left, closing the window ends the program.
        tray.close_window()
        self.assertEqual(tray.exit_code(), 0)

    def test_crashed_web_process_is_replaced_and_recorded(self):
        tray = self.start()
        tray.env.wait_visible(True)
        tray.wait_drawn("desktop-before-crash.png")
        crashed = wait_for(lambda: web_processes(tray.app.pid), what="the web process")[0]
        os.kill(crashed, signal.SIGKILL)
        wait_for(lambda: [p for p in web_processes(tray.app.pid) if p != crashed], timeout=20, what="a new web process")
        self.assertIsNone(tray.app.poll())
        # The page is there again: drawn on the screen.
        time.sleep(1)
        tray.wait_drawn("desktop-after-crash.png")
        tray.click_menu("Выйти")
        self.assertEqual(tray.exit_code(), 0)
        self.assertRegex(tray.env.app_log(), r"ERROR +wrenpost: процесс веб-страницы завершился")

    def test_without_a_tray_minimized_is_ignored_and_close_quits(self):
        tray = self.start(watcher=False, args=("--minimized",))
        tray.env.wait_visible(True)
        tray.close_window()
        self.assertEqual(tray.exit_code(), 0)
        self.assertIn("каталог данных", tray.env.app_log())



class NoDisplayTest(unittest.TestCase):
    def test_a_start_without_a_display_is_recorded_and_ends_with_code_one(self):
        env = DesktopEnv(desktop_harness.BINARY)
        try:
            without_display = {name: value for name, value in env.env.items() if name != "DISPLAY"}
            log_path = os.path.join(env.env["XDG_DATA_HOME"], "WrenPost", "logs", "wrenpost.log")
            for start in range(1, 11):
                result = subprocess.run([desktop_harness.BINARY], env=without_display, capture_output=True,
                                        text=True, timeout=120)
                self.assertEqual(result.returncode, 1, f"start {start}: {result.stderr}")
                self.assertIn("WrenPost: ошибка запуска WrenPost: нет дисплея", result.stderr)
                with open(log_path, encoding="utf-8", errors="replace") as f:
                    records = re.findall(r"=== PANIC @\d+ ===\nчто: ([^\n]*)\nгде: [^\n]+\nbacktrace:\n", f.read())
                self.assertEqual(len(records), start)
                self.assertRegex(records[-1], r"^ошибка запуска WrenPost: нет дисплея")
        finally:
            env.close()

if __name__ == "__main__":
    main_with_binary()
