#!/usr/bin/python3
"""The letter frame in the real program's WebKitGTK: the interface's own frame documents (built by
ui/e2e/letterDocuments.mjs) in a frame sandboxed as the interface does it. A loopback server stands for
the internet: nothing reaches it before consent, nothing in a letter runs, and a link click reaches the
desktop's opener once, only for web and mail addresses."""
import http.server
import json
import os
import subprocess
import threading
import time

from desktop_harness import DriverTest, main_with_binary, screenshot_dir, wait_for

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "ui")

SHOW = """
let frame = document.getElementById('letter');
if (!frame) {
  frame = document.createElement('iframe');
  frame.id = 'letter';
  frame.setAttribute('sandbox', 'allow-same-origin allow-popups');
  frame.setAttribute('referrerpolicy', 'no-referrer');
  frame.style = 'position:fixed;top:0;left:0;width:900px;height:800px;z-index:99999;border:0;background:#fff';
  document.body.appendChild(frame);
}
frame.srcdoc = arguments[0];
"""


class ImageServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/css" if self.path.endswith(".css") else "image/png")
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()


class LetterFrameTest(DriverTest):
    @classmethod
    def start_extras(cls):
        cls.images = ImageServer()
        host = f"127.0.0.1:{cls.images.server_address[1]}"
        cls.docs = json.loads(subprocess.run(["node", "e2e/letterDocuments.mjs", host], cwd=UI, check=True,
                                             capture_output=True, text=True).stdout)

    @classmethod
    def stop_extras(cls):
        cls.images.stop()

    def show(self, doc):
        self.driver.execute(SHOW, doc)
        wait_for(lambda: self.driver.execute(
            "const d = document.getElementById('letter').contentDocument;"
            "return !!(d && d.body && d.body.childElementCount);"), what="the letter")

    def test_nothing_remote_before_consent_nothing_runs_and_the_image_after(self):
        self.images.paths.clear()
        self.show(self.docs["blocked"])
        time.sleep(2)
        self.assertEqual(self.images.paths, [])
        self.assertIsNone(self.driver.execute("return window.__pwned || null"))
        looks = self.driver.execute(
            "const d = document.getElementById('letter').contentDocument; const s = d.defaultView.getComputedStyle(d.body);"
            "return [s.marginTop, s.backgroundColor];")
        self.assertEqual(looks, ["0px", "rgb(255, 255, 255)"], "the frame's own style sheet applies")
        self.driver.screenshot(os.path.join(screenshot_dir(), "letter-frame-blocked.png"))
        self.show(self.docs["allowed"])
        wait_for(lambda: "/consent.png" in self.images.paths, what="the allowed image")
        self.assertIsNone(self.driver.execute("return window.__pwned || null"))

    def test_a_link_click_reaches_the_opener_once_for_web_and_mail_addresses_only(self):
        self.show(self.docs["links"])
        frame = self.driver.s("POST", "/element", {"using": "css selector", "value": "#letter"})
        self.driver.s("POST", "/frame", {"id": frame})
        try:
            for link in ("https", "upper", "mail", "bold", "relative", "js", "file"):
                element = self.driver.s("POST", "/element", {"using": "css selector", "value": f"#{link}"})
                self.driver.s("POST", f"/element/{list(element.values())[0]}/click", {})
                time.sleep(0.3)
        finally:
            self.driver.s("POST", "/frame/parent", {})
        wait_for(lambda: len(self.opened_addresses()) >= 4, what="the opener")
        time.sleep(1)
        self.assertEqual([a.lower() for a in self.opened_addresses()],
                         ["https://example.org/a?b=1", "https://example.org/up", "mailto:x@example.org",
                          "https://example.org/inner"])
        self.assertEqual(len(self.driver.s("GET", "/window/handles")), 1, "no second window")
        self.assertEqual(self.driver.url(), "wrenpost://localhost/index.html")


if __name__ == "__main__":
    main_with_binary()
