#!/usr/bin/python3
"""Time from exec to the first painted page and whole-program memory (PSS of the UI, web and network
processes) of the program, against a bare WebKitGTK window showing a static page of the same size,
both under the same Xvfb and measured alternately in one run. Prints the medians and the ratios.

    startup_bench.py <wrenpost> <bare_webview> [runs]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from desktop_harness import DesktopEnv  # noqa: E402

TIME_LIMIT = 1.5
MEMORY_LIMIT = 1.3


def distinct_colours(window):
    """Distinct pixel values in the window (every 5th pixel; a blank window has one or two)."""
    from gi.repository import Gdk, GdkX11
    foreign = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(window))
    if foreign is None:
        return 0
    shot = Gdk.pixbuf_get_from_window(foreign, 0, 0, foreign.get_width(), foreign.get_height())
    if shot is None:
        return 0
    pixels = shot.get_pixels()
    step = shot.get_n_channels()
    return len({pixels[i:i + step] for i in range(0, len(pixels) - step, step * 5)})


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_by_process(root):
    """PSS (MiB) of each process in the tree under `root`, by its command name (the window's own process,
    WebKitWebProcess, WebKitNetworkProcess): where a difference in the total lies."""
    split = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        split[name] = split.get(name, 0) + pss_kib(pid) / 1024
    return split


def format_split(split):
    return ", ".join(f"{name} {mib:.0f}" for name, mib in sorted(split.items()))


def measure(env, argv, title, extra_env=None):
    """Seconds from exec until the window shows a drawn page, the PSS (MiB) of all its processes, and that
    PSS by process."""
    start = time.monotonic()
    process = env.processes.start(argv, env={**env.env, **(extra_env or {})},
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    while True:
        if time.monotonic() - start > 90:
            raise RuntimeError(f"{title}: no page drawn within 90 s")
        if window is None:
            found = env.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check=False).stdout.split()
            window = found[0] if found else None
            continue
        if distinct_colours(window) >= 20:
            break
        time.sleep(0.02)
    painted = time.monotonic() - start
    time.sleep(3)  # let the page settle before memory is read
    split = pss_by_process(process.pid)
    env.processes.stop(process)
    return painted, sum(split.values()), split


def drawing_mode(data_dir):
    """How the program said it draws ("cpu (no render node)"), from the log in its data folder."""
    try:
        with open(os.path.join(data_dir, "WrenPost", "logs", "wrenpost.log"), encoding="utf-8", errors="replace") as f:
            lines = [line for line in f if "mode=" in line and "reason=" in line]
    except OSError:
        return "unknown"
    if not lines:
        return "unknown"
    mode = lines[-1].split("mode=", 1)[1].split()[0]
    return f"{mode} ({lines[-1].split('reason=', 1)[1].strip()})"


# A bare window drawing as the program does when the program draws without compositing.
BARE_CPU_ENV = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}


def static_page(size):
    """An HTML page of `size` bytes with visible text, like the program's page in size."""
    paragraph = "<p>Почта как мессенджер: один чат на собеседника и тему, письма пузырями.</p>\n"
    head = "<!doctype html><html lang=ru><head><meta charset=utf-8><title>bare</title></head><body><h1>WrenPost</h1>\n"
    tail = "</body></html>\n"
    body = paragraph * ((size - len(head) - len(tail)) // len(paragraph.encode()) + 1)
    text = (head + body).encode()[:size - len(tail)]
    return text.decode(errors="ignore") + tail


def interface_size(binary):
    dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "ui", "dist")
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(dist) for f in files) or 300_000


def main():
    wrenpost, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    env = DesktopEnv(wrenpost)
    try:
        # The bench reads the windows' pixels itself through GDK on the test display.
        os.environ["DISPLAY"] = env.env["DISPLAY"]
        import gi
        gi.require_version("Gdk", "3.0")
        gi.require_version("GdkX11", "3.0")
        page = os.path.join(env.home, "page.html")
        with open(page, "w") as f:
            f.write(static_page(interface_size(wrenpost)))
        ours, baseline = [], []
        for i in range(runs):
            baseline.append(measure(env, [bare, "file://" + page], "bare"))
            data = tempfile.mkdtemp(dir=env.home)
            ours.append(measure(env, [wrenpost], "WrenPost", {"XDG_DATA_HOME": data}))
        print(f"WrenPost's drawing mode: {drawing_mode(data)}")
        t_ours, t_base = (statistics.median(r[0] for r in x) for x in (ours, baseline))
        m_ours, m_base = (statistics.median(r[1] for r in x) for x in (ours, baseline))
        print(f"start to first painted page: WrenPost {t_ours:.2f} s, bare WebKitGTK {t_base:.2f} s, "
              f"ratio {t_ours / t_base:.2f} (limit {TIME_LIMIT})")
        print(f"memory (PSS, all processes): WrenPost {m_ours:.0f} MiB, bare WebKitGTK {m_base:.0f} MiB, "
              f"ratio {m_ours / m_base:.2f} (limit {MEMORY_LIMIT})")
        print(f"goal startup_bench start/bare time {t_ours / t_base:.4g} <= {TIME_LIMIT}")
        print(f"goal startup_bench PSS/bare {m_ours / m_base:.4g} <= {MEMORY_LIMIT}")
        return 0 if t_ours / t_base <= TIME_LIMIT and m_ours / m_base <= MEMORY_LIMIT else 1
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
