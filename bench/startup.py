#!/usr/bin/env python3
"""Start-up benchmark: exec to the first tab page loaded, for the shell (its home URL) and for the
bare GTK program (bench/bare_webview: a chrome view and one tab view) on the same local page,
which tells a local server when it has loaded. Runs alternate; prints the medians and the ratio.
Usage: xvfb-run -a dbus-run-session -- python3 bench/startup.py BUILD_DIR [RUNS]   (RUNS: 11)"""
import http.server, os, statistics, subprocess, sys, tempfile, threading, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Página</title></head><body>"
        + "<p>texto de exemplo</p>" * 2000
        + "<script>addEventListener('load', () => fetch('/loaded' + location.search, {method: 'POST'}))"
        + "</script></body></html>").encode()
loaded = {}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("content-type", "text/html; charset=utf-8")
        self.send_header("cache-control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        loaded[self.path.split("?run=")[-1]] = time.perf_counter()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
page_url = f"http://127.0.0.1:{server.server_address[1]}/page?run="

def command(name, url, home):
    if name == "shell":
        folder = os.path.join(home, "c", "Nuvra Desktop")
        os.makedirs(folder)
        with open(os.path.join(folder, "config.toml"), "w") as config:
            config.write(f'[app]\nname = "Nuvra - ERP"\nhome_url = "{url}"\n')
        return [os.path.join(build, "nuvra-shell")]
    return [os.path.join(build, "bench", "bare_webview"), os.path.join(root, "dist"), url]

def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass  # not a process, or gone meanwhile
    found = [pid]
    for parent in found:
        found.extend(children.get(parent, []))
    return found[1:]

def stop_tree(child):
    """Ends the program and its engine processes before the next run starts: left running, they
    would take CPU from it and keep writing into the home folder being removed."""
    others = descendants(child.pid)
    child.kill()
    child.wait()
    for pid in others:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    deadline = time.perf_counter() + 5
    while any(map(running, others)) and time.perf_counter() < deadline:
        time.sleep(0.01)

def running(pid):
    """Alive and not yet a zombie (killed engine processes are reaped by whoever adopted them)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

def one_run(name, run):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
                   XDG_CACHE_HOME=f"{home}/k", XDG_RUNTIME_DIR=home)
        argv = command(name, page_url + run, home)
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while run not in loaded and child.poll() is None and time.perf_counter() - start < 60:
            time.sleep(0.005)
        stop_tree(child)
        if run not in loaded:
            raise SystemExit(f"{argv[0]}: the page did not load")
        return loaded[run] - start

times = {"shell": [], "bare": []}
for i in range(runs):
    for name in times:
        times[name].append(one_run(name, f"{name}-{i}"))
server.shutdown()
with open("/proc/loadavg") as load:
    print(f"load average: {' '.join(load.read().split()[:3])}")
shell, bare = statistics.median(times["shell"]), statistics.median(times["bare"])
print(f"shell median: {shell * 1000:.0f} ms over {runs} runs (to the first tab page loaded)")
print(f"bare  median: {bare * 1000:.0f} ms over {runs} runs")
print(f"ratio shell/bare: {shell / bare:.2f}")
