#!/usr/bin/env python3
"""Start-up benchmark: exec to the chrome page's first finished load, for the shell (a test
build) and for a bare GTK + WebKitGTK program showing the same page. Runs alternate.
Usage: xvfb-run -a dbus-run-session -- python3 bench/startup.py BUILD_DIR [RUNS]"""
import os, statistics, subprocess, sys, tempfile, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
programs = {
    "shell": [os.path.join(build, "nuvra-shell")],
    "bare": [os.path.join(build, "bench", "bare_webview"), os.path.join(root, "dist")],
}

def one_run(command):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
                   XDG_CACHE_HOME=f"{home}/k", XDG_RUNTIME_DIR=home)
        read_fd, write_fd = os.pipe()
        env["FRAMEWORK_READY_FD"] = str(write_fd)
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, pass_fds=(write_fd,),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as ready:
            line = ready.readline()
        elapsed = time.perf_counter() - start
        child.kill()
        child.wait()
        if line.strip() != "loaded":
            raise SystemExit(f"{command[0]} ended before its page loaded")
        return elapsed

times = {name: [] for name in programs}
for _ in range(runs):
    for name, command in programs.items():
        times[name].append(one_run(command))
shell, bare = statistics.median(times["shell"]), statistics.median(times["bare"])
print(f"shell median: {shell * 1000:.0f} ms over {runs} runs")
print(f"bare  median: {bare * 1000:.0f} ms over {runs} runs")
print(f"ratio shell/bare: {shell / bare:.2f}")
