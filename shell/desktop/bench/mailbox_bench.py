#!/usr/bin/python3
"""The program with a store of 10,000 synchronised messages against a bare WebKitGTK window, measured
alternately in one run under the same Xvfb: time from exec to the first painted chat list (against
the bare window's first painted page), and the PSS of all the program's processes after ten
conversations were opened (against the bare window's once its page is drawn; the conversations are
opened through WebDriver, so that run has the program's automation mode on). The baseline is a
default WebKitGTK window; when the program draws without compositing (a machine without a GPU), a
bare window drawing that way too is measured beside it and its ratio printed for information.

    mailbox_bench.py <wrenpost-e2e> <bare_webview> [runs] [count]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from desktop_harness import DesktopEnv, WebDriver, wait_for  # noqa: E402
from mail_servers import MailServers  # noqa: E402
from startup_bench import (BARE_CPU_ENV, drawing_mode, measure, pss_by_process, format_split, static_page,  # noqa: E402
                           interface_size)

TIME_LIMIT = 0.9
MEMORY_LIMIT = 1.3
ROW_HEIGHT = 52  # a chat row in the default density
FIRST_ROW_Y = 130


def window_pixels(window):
    from gi.repository import Gdk, GdkX11
    foreign = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(window))
    return Gdk.pixbuf_get_from_window(foreign, 0, 0, foreign.get_width(), foreign.get_height()) if foreign else None


def chat_list_painted(window):
    """True when the first chat row's avatar (a coloured disc left in the list column) is drawn."""
    shot = window_pixels(window)
    if shot is None or shot.get_width() < 200:
        return False
    pixels, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    at = FIRST_ROW_Y * stride + 100 * channels
    r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
    return max(r, g, b) - min(r, g, b) > 60


def fill_store(env, servers, count):
    """One synchronisation of the whole generated inbox into the program's store."""
    driver = WebDriver(env)
    try:
        driver.s("POST", "/timeouts", {"script": 3_600_000})
        server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
        cfg = {"displayName": "Почта", "email": "alice@example.org", "fromName": "Алиса Петрова",
               "provider": "custom", "imap": server(servers.imap_starttls_port),
               "smtp": server(servers.smtp_starttls_port)}
        kind, account = driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})
        assert kind == "ok", account
        started = time.monotonic()
        answer = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__shell.invoke('sync_account', {id: arguments[0], limit: arguments[1]}).then(done, e => done(String(e)));",
            account, count, timeout=3600)
        stats = driver.invoke("storage_stats")[1]
        print(f"store filled: {stats['messages']} messages, {stats['chats']} chats in "
              f"{time.monotonic() - started:.0f} s ({answer})")
    finally:
        driver.quit()


def time_to_chat_list(env, program):
    """Seconds from exec to the first painted chat list."""
    start = time.monotonic()
    process = env.processes.start([program], env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    while True:
        if time.monotonic() - start > 120:
            raise RuntimeError("no chat list drawn within 120 s")
        if window is None:
            found = env.run("xdotool", "search", "--onlyvisible", "--name", "^WrenPost$", check=False).stdout.split()
            window = found[0] if found else None
            continue
        if chat_list_painted(window):
            break
        time.sleep(0.02)
    painted = time.monotonic() - start
    env.processes.stop(process)
    return painted


def memory_after_conversations(env):
    """PSS (MiB) of all the program's processes once ten conversations were opened one after another,
    each until its letters show (driven through WebDriver, which needs the program's automation mode),
    and that PSS by process."""
    driver = WebDriver(env)
    try:
        for row in range(10):
            # The list may still be coming in when the session starts.
            def chat_rows():
                found = driver.s("POST", "/elements", {"using": "css selector", "value": ".chat-row"})
                return found if len(found) > row else None
            rows = wait_for(chat_rows, 60, 0.1, f"chat row {row + 1}")
            driver.click(list(rows[row].values())[0])
            wait_for(lambda: driver.execute(
                "return document.querySelectorAll('.msg').length > 0 && !document.querySelector('.conv-skeleton')"),
                60, 0.1, f"conversation {row + 1}")
        time.sleep(3)  # the last conversation's letters settle
        driver.screenshot(os.path.join(tempfile.gettempdir(), "wrenpost-mailbox-bench.png"))
        split = pss_by_process(driver.program_pid())
        return sum(split.values()), split
    finally:
        driver.quit()


def main():
    program, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 10_000
    servers = MailServers(os.path.join(os.path.dirname(program), "..", "test-ca"))
    env = None
    try:
        servers.fill_generated("alice", count)
        env = DesktopEnv(program)
        os.environ["DISPLAY"] = env.env["DISPLAY"]
        import gi
        gi.require_version("Gdk", "3.0")
        gi.require_version("GdkX11", "3.0")
        fill_store(env, servers, count)
        page = os.path.join(env.home, "page.html")
        with open(page, "w") as f:
            f.write(static_page(interface_size(program)))
        ours, baseline, same_mode = [], [], []
        for i in range(runs):
            baseline.append(measure(env, [bare, "file://" + page], "bare"))
            ours.append((time_to_chat_list(env, program), *memory_after_conversations(env)))
            mode = drawing_mode(env.env["XDG_DATA_HOME"])
            if mode.startswith("cpu"):
                same_mode.append(measure(env, [bare, "file://" + page], "bare", BARE_CPU_ENV))
            # Other WebKit programs on the machine share its libraries' pages, and so lower every PSS.
            print(f"round {i + 1} (load {os.getloadavg()[0]:.1f}) PSS (MiB) by process: bare "
                  f"{format_split(baseline[-1][2])}; WrenPost {format_split(ours[-1][2])}"
                  + (f"; bare without compositing {format_split(same_mode[-1][2])}" if same_mode else ""), flush=True)
        print(f"WrenPost's drawing mode: {mode}")
        t_ours, t_base = (statistics.median(r[0] for r in x) for x in (ours, baseline))
        m_ours, m_base = (statistics.median(r[1] for r in x) for x in (ours, baseline))
        print(f"{count} messages stored: start to painted chat list {t_ours:.2f} s, bare WebKitGTK page "
              f"{t_base:.2f} s, ratio {t_ours / t_base:.2f} (limit {TIME_LIMIT})")
        print(f"memory (PSS, all processes) after ten conversations: {m_ours:.0f} MiB, bare WebKitGTK "
              f"{m_base:.0f} MiB, ratio {m_ours / m_base:.2f} (limit {MEMORY_LIMIT})")
        if same_mode:
            m_same = statistics.median(r[1] for r in same_mode)
            print(f"  for information, against a bare window without compositing too: {m_same:.0f} MiB, "
                  f"ratio {m_ours / m_same:.2f}")
        print(f"goal mailbox_bench start to chat list/bare page {t_ours / t_base:.4g} <= {TIME_LIMIT}")
        print(f"goal mailbox_bench PSS after ten conversations/bare {m_ours / m_base:.4g} <= {MEMORY_LIMIT}")
        return 0 if t_ours / t_base <= TIME_LIMIT and m_ours / m_base <= MEMORY_LIMIT else 1
    finally:
        if env:
            env.close()
        servers.close()


if __name__ == "__main__":
    sys.exit(main())
