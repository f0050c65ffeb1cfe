#!/usr/bin/python3
"""A drop-down list of the settings dialog opened in the dark theme, in the real window under Xvfb:
the list WebKitGTK opens is a window of the toolkit's own, outside the page, so it is clicked with
xdotool and looked at on the whole X screen. It must be dark like the page, not the toolkit's
light default; and after a switch back to the light theme it is light again.

    settings_dropdown_test.py <build>/shell/wrenpost-e2e"""
import os
import subprocess
import unittest

from desktop_harness import DesktopEnv, WebDriver, main_with_binary, screenshot_dir, wait_for
from mail_servers import MailServers

BINARY = None
XPATH = "xpath"

# The poll interval's <select> (the notifications tab), in the page's CSS pixels.
SELECT_RECT = """
const r = document.querySelector('.modal select').getBoundingClientRect();
return [r.left, r.top, r.width, r.height];
"""


def mean_brightness(path, x, y, width, height):
    """Mean brightness (0 black .. 1 white) of a region of a PNG."""
    out = subprocess.run(["/usr/bin/convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


class SettingsDropdownTest(unittest.TestCase):
    def setUp(self):
        self.servers = MailServers(os.path.join(os.path.dirname(BINARY), "..", "test-ca"))
        self.env = None

    def tearDown(self):
        try:
            if self.env:
                self.env.close()
        finally:
            self.servers.close()

    def xdotool(self, *args):
        return self.env.run("xdotool", *args).stdout.split()

    def choose_theme(self, driver, label, theme):
        """Opens the settings dialog on its general tab (unless it is open), picks the theme button `label`,
        saves, and waits for the page's `theme` and the dialog to close."""
        if not driver.find(".modal"):
            driver.click(driver.find("button[aria-label='Настройки']"))
        driver.click(driver.wait_element("//*[contains(@class,'modal')]//button[normalize-space()='Общие']", XPATH))
        driver.click(driver.wait_element(f"//button[normalize-space()='{label}']", XPATH))
        driver.click(driver.find("//button[contains(., 'Сохранить')]", XPATH))
        wait_for(lambda: driver.execute("return document.documentElement.getAttribute('data-theme')") == theme,
                 10, 0.1, f"the {theme} theme")
        wait_for(lambda: not driver.find(".modal"), 10, 0.1, "the dialog closed")

    def open_list(self, driver, name):
        """Opens the settings dialog's notifications tab, clicks its drop-down with the real pointer and grabs the
        screen; answers the screenshot's path and the open list's window geometry (x, y, w, h)."""
        if not driver.find(".modal"):
            driver.click(driver.find("button[aria-label='Настройки']"))
        driver.click(driver.wait_element("//*[contains(@class,'modal')]//button[normalize-space()='Уведомления']", XPATH))
        driver.wait_element(".modal select")
        window = self.env.visible_windows()[0]
        geometry = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window))
        left, top, width, height = driver.execute(SELECT_RECT)
        scale = driver.execute("return window.devicePixelRatio")
        before = set(self.xdotool("search", "--onlyvisible", "--name", ""))
        x = int(geometry["X"]) + int((left + width / 2) * scale)
        y = int(geometry["Y"]) + int((top + height / 2) * scale)
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        popup = wait_for(lambda: sorted(set(self.xdotool("search", "--onlyvisible", "--name", "")) - before),
                         10, 0.1, "the drop-down list's window")[0]
        shape = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", popup))
        box = [int(shape[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")]
        path = os.path.join(self.shots, name)
        wait_for(lambda: os.path.exists(self.env.screenshot(path)) and mean_brightness(path, *box) != 0, 10, 0.5,
                 "the list drawn")
        # Closes the list and the dialog again.
        self.xdotool("key", "Escape")
        wait_for(lambda: popup not in self.xdotool("search", "--onlyvisible", "--name", ""), 10, 0.1,
                 "the list closed")
        return path, box

    def test_the_open_list_follows_the_page_theme(self):
        self.shots = os.path.join(screenshot_dir(), "settings-dropdown")
        os.makedirs(self.shots, exist_ok=True)
        self.env = DesktopEnv(BINARY)
        driver = WebDriver(self.env)
        server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
        cfg = {"displayName": "Почта", "email": "alice@example.test", "fromName": "Алиса Петрова",
               "provider": "custom", "imap": server(self.servers.imap_starttls_port),
               "smtp": server(self.servers.smtp_starttls_port)}
        kind, account = driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})
        self.assertEqual(kind, "ok", account)
        driver.s("POST", "/refresh", {})
        driver.wait_element("button[aria-label='Настройки']", timeout=60)

        # The dark theme chosen and saved in the dialog, as a person does it.
        self.choose_theme(driver, "Тёмная", "dark")
        path, box = self.open_list(driver, "dark-list-open.png")
        dark = mean_brightness(path, *box)
        self.assertLess(dark, 0.35, f"the open list in the dark theme ({path}, window {box})")

        # Back to the light theme: the list is light again.
        self.choose_theme(driver, "Светлая", "light")
        path, box = self.open_list(driver, "light-list-open.png")
        self.assertGreater(mean_brightness(path, *box), 0.65, f"the open list in the light theme ({path}, window {box})")
        driver.quit()


def run(binary):
    global BINARY
    BINARY = binary
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main_with_binary(run)
