#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
"""Whole-program benchmarks of kelvaro-uego against what users would run instead.

Runs everything under a private Xvfb with the controller simulator (uego-sim) streaming at the
full line rate on a pseudo-terminal, and measures, for kelvaro-uego, a bare Qt reference window,
CuteCom and a minimal C poller (the floor): start-up to the mapped window, to the first reading,
CPU use while streaming and after an unplug, resident memory; and for kelvaro-uego the delay from
a frame leaving the controller to its reading in the task-bar text. The CPU runs are taken in
rounds, one run of each program in turn, and the ratios to the bare window and the floor are
given round by round, so that a load that changes during the measurement falls on all programs
alike. Prints a Markdown table and, with --update-doc, writes it into the generated block of
docs/performance.md; says the machine's load average at the start and at the end.

Started by bench/program/run-benchmarks, which installs what this needs.
"""
import argparse
import datetime
import json
import math
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
KELVARO_TITLE = "Kelvaro UEGO INTERFACE"
BARE_TITLE = "Bare Qt reference"
CUTECOM_TITLE = "CuteCom"
BEGIN_MARK = "<!-- BEGIN run-benchmarks output -->"
END_MARK = "<!-- END run-benchmarks output -->"


def log(*args):
    print("[run-benchmarks]", *args, file=sys.stderr, flush=True)


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def percentile(values, p):
    """Nearest-rank percentile, p in 0..100."""
    if not values:
        return float("nan")
    ordered = sorted(values)
    rank = max(1, min(len(ordered), round(p / 100.0 * len(ordered) + 0.5)))
    return ordered[rank - 1]


# ---------------------------------------------------------------------------------------------
# Processes


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise SystemExit("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Simulator:
    """uego-sim on a fresh pseudo-terminal, paced at 960 B/s."""

    def __init__(self, exe, scenario="drive", seed=1):
        self.proc = subprocess.Popen([str(exe), "--scenario", scenario, "--seed", str(seed)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path.startswith("/dev/"):
            raise SystemExit("uego-sim printed no device path")

    def unplug(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class Meter:
    """program-meter launch, with its key=value output collected on a thread."""

    def __init__(self, meter, args, cmd, env):
        self.proc = subprocess.Popen([str(meter), "launch", *args, "--", *cmd], env=env,
                                     stdout=subprocess.PIPE, text=True)
        self.values = {}
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            key, _, value = line.strip().partition("=")
            with self.cond:
                self.values[key] = value
                self.cond.notify_all()
        with self.cond:
            self.values.setdefault("exit", "?")
            self.cond.notify_all()

    def wait_for(self, key, timeout=30):
        end = time.monotonic() + timeout
        with self.cond:
            while key not in self.values and "error" not in self.values and "exit" not in self.values:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return self.values.get(key)

    def finish(self, timeout=30):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.thread.join(5)
        return self.values


def children(pid):
    try:
        return [int(c) for c in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except OSError:
        return []


def holds_device(pid, device):
    try:
        for fd in Path(f"/proc/{pid}/fd").iterdir():
            try:
                if os.readlink(fd) == device:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class ProcSample:
    """CPU time of every thread (schedstat, ns), tick-based utime+stime, context switches."""

    def __init__(self, pid):
        self.when = time.monotonic()
        self.run_ns = 0
        self.switches = 0
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                self.run_ns += int((task / "schedstat").read_text().split()[0])
                for line in (task / "status").read_text().splitlines():
                    if "ctxt_switches" in line:
                        self.switches += int(line.split()[1])
            except (OSError, ValueError, IndexError):
                pass
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        self.ticks = int(fields[11]) + int(fields[12])
        status = Path(f"/proc/{pid}/status").read_text()
        self.status = {line.split(":")[0]: line.split(":")[1].strip() for line in status.splitlines()}

    def kb(self, key):
        return int(self.status.get(key, "0 kB").split()[0])


def cpu_between(a, b):
    seconds = b.when - a.when
    hz = os.sysconf("SC_CLK_TCK")
    return {
        "cpu_percent": 100.0 * (b.run_ns - a.run_ns) / (seconds * 1e9),
        "cpu_percent_ticks": 100.0 * (b.ticks - a.ticks) / hz / seconds,
        "wakeups_per_s": (b.switches - a.switches) / seconds,
        "seconds": seconds,
    }


# ---------------------------------------------------------------------------------------------
# Programs under test


class Programs:
    def __init__(self, build, tmp, extra_env):
        self.build = build
        self.tmp = tmp
        self.meter = build / "bench" / "program-meter"
        self.sim = build / "tools" / "uego-sim"
        self.demo = build / "ui" / "kelvaro-uego-demo"
        self.bare = build / "bench" / "bare_qt_window"
        self.floor = build / "bench" / "floor_poller"
        self.shim = build / "bench" / "pty_modem_lines.so"
        self.extra_env = extra_env

    def env(self, display, name):
        keep = ("PATH", "LANG", "TERM", "USER", "LOGNAME", "SHELL")
        env = {k: v for k, v in os.environ.items() if k in keep}
        home = self.tmp / f"home-{name}"
        runtime = self.tmp / f"runtime-{name}"
        for d in (home, runtime):
            d.mkdir(mode=0o700, exist_ok=True)
        # No session bus, and none autolaunched where dbus-x11 is installed: dbus-launch's daemon
        # would outlive the run, hold our output pipes and serve every later program.
        env.update(DISPLAY=display, HOME=str(home), XDG_RUNTIME_DIR=str(runtime),
                   XDG_CONFIG_HOME=str(home / ".config"), LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.tmp / 'no-session-bus'}")
        if name == "kelvaro":
            env.update(self.extra_env)
        return env

    def cutecom_config(self, env, device):
        # CuteCom keeps its port settings in a session of its settings file; this one names the
        # simulator's pty at 9600 8N1 without flow control, as the controller needs.
        conf = Path(env["XDG_CONFIG_HOME"]) / "CuteCom" / "CuteCom5.conf"
        conf.parent.mkdir(parents=True, exist_ok=True)
        conf.write_text(
            "[sessions]\n"
            "1\\BaudRate=9600\n1\\DataBits=8\n"
            f"1\\Device={device}\n"
            "1\\FlowControl=0\n1\\History=@Invalid()\n1\\MacroFile=\n1\\OpenMode=1\n1\\Parity=0\n"
            "1\\StopBits=1\n1\\TcpLocalPort=7033\n1\\UdpLocalPort=40192\n1\\UdpRemoteHost=\n"
            "1\\UdpRemotePort=26751\n1\\autoReconnect=true\n1\\name=Default\n"
            "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n")
        env["LD_PRELOAD"] = str(self.shim)
        return env

    def command(self, name, device):
        return {
            "kelvaro": [str(self.demo), device],
            "bare": [str(self.bare), device],
            "cutecom": ["cutecom"],
            "floor": [str(self.floor), device],
        }[name]

    def title_args(self, name):
        return {
            "kelvaro": ["--title", KELVARO_TITLE],
            "bare": ["--title", BARE_TITLE],
            "cutecom": ["--title", CUTECOM_TITLE, "--title-prefix"],
        }.get(name)


def open_cutecom_port(display, window):
    # CuteCom opens the port only on its Open button (Alt+O), not at start.
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(int(window, 16)), "key", "alt+o"],
                   env=env, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------------------------------------
# Measurements


def measure_startup(progs, display, names, runs):
    results = {n: {"map_ms": [], "reading_ms": []} for n in names}
    sim = Simulator(progs.sim, "drive", seed=7)
    try:
        for i in range(runs):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                env = progs.env(display, name)
                if name == "cutecom":
                    progs.cutecom_config(env, sim.path)
                args = progs.title_args(name) + ["--exit-when-done", "--timeout", "20"]
                if name == "kelvaro":
                    args += ["--reading", " AFR = "]
                meter = Meter(progs.meter, args, progs.command(name, sim.path), env)
                values = meter.finish(60)
                if "map_ms" not in values:
                    log(f"start-up run {i} of {name} failed: {values}")
                    continue
                results[name]["map_ms"].append(float(values["map_ms"]))
                if "reading_ms" in values:
                    results[name]["reading_ms"].append(float(values["reading_ms"]))
                time.sleep(0.3)
            log(f"start-up run {i + 1}/{runs} done (load {loadavg()})")
    finally:
        sim.unplug()
    return results


def measure_running(progs, display, name, cpu_seconds, unplug_seconds, settle_seconds=5):
    sim = Simulator(progs.sim, "drive", seed=11)
    env = progs.env(display, name)
    if name == "cutecom":
        progs.cutecom_config(env, sim.path)
    timing = progs.tmp / f"time-{name}.txt"
    cmd = ["/usr/bin/time", "-v", "-o", str(timing)] + progs.command(name, sim.path)
    meter = None
    result = {"name": name}
    try:
        if name == "floor":
            outer = subprocess.Popen(cmd, env=env)
            outer_pid = outer.pid
        else:
            args = progs.title_args(name) + ["--timeout", "30"]
            if name in ("kelvaro", "bare"):
                args.append("--background")
            meter = Meter(progs.meter, args, cmd, env)
            if meter.wait_for("map_ms") is None:
                raise RuntimeError(f"{name}: window never mapped: {meter.values}")
            outer_pid = int(meter.values["pid"])
        if not wait_until(lambda: children(outer_pid), 10):
            raise RuntimeError(f"{name}: no process under /usr/bin/time")
        pid = children(outer_pid)[0]
        if name == "cutecom":
            open_cutecom_port(display, meter.values["window"])
        if not wait_until(lambda: holds_device(pid, sim.path), 10):
            raise RuntimeError(f"{name}: the port {sim.path} was not opened")
        time.sleep(settle_seconds)
        a = ProcSample(pid)
        time.sleep(cpu_seconds)
        b = ProcSample(pid)
        result["streaming"] = cpu_between(a, b)
        result["rss_kb"] = b.kb("VmRSS")
        result["hwm_kb"] = b.kb("VmHWM")
        result["load"] = loadavg()
        sim.unplug()
        c = ProcSample(pid)
        time.sleep(unplug_seconds)
        d = ProcSample(pid)
        result["unplugged"] = cpu_between(c, d)
        result["rss_after_unplug_kb"] = d.kb("VmRSS")
        os.kill(pid, signal.SIGTERM)
        if not wait_until(lambda: timing.exists() and timing.stat().st_size > 0, 15):
            os.kill(pid, signal.SIGKILL)
            wait_until(lambda: timing.exists() and timing.stat().st_size > 0, 5)
        for line in timing.read_text().splitlines():
            if "Maximum resident set size" in line:
                result["time_max_rss_kb"] = int(line.split(":")[1])
    finally:
        sim.unplug()
        if meter:
            meter.finish(20)
        elif name == "floor":
            outer.wait(20)
    return result


def measure_rounds(progs, display, names, rounds, cpu_seconds, unplug_seconds):
    """The programs' streaming runs taken in turn, one of each per round, so that every
    program sees the same load: a load that changes over the measurement (other work on the
    machine) falls on all of them alike and not on the one whose runs came first."""
    out = []
    for i in range(rounds):
        this = {}
        for name in names:
            before = loadavg()
            log(f"round {i + 1}/{rounds}: CPU and memory of {name} (load {before})")
            started = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S")
            try:
                run = measure_running(progs, display, name, cpu_seconds, unplug_seconds)
            except RuntimeError as e:
                log(f"failed: {e}")
                continue
            run.update(started=started, load_before=before, load_after=loadavg(), cpu_seconds=cpu_seconds,
                       unplug_seconds=unplug_seconds)
            this[name] = run
        out.append(this)
    return out


def median_runs(rounds, names):
    """Per program its run of median streaming CPU, with every run's CPU in round order."""
    chosen = []
    for name in names:
        runs = [r[name] for r in rounds if name in r]
        if not runs:
            continue
        by_cpu = sorted(runs, key=lambda r: r["streaming"]["cpu_percent"])
        median = dict(by_cpu[(len(by_cpu) - 1) // 2])
        median["all_cpu_percent"] = [r["streaming"]["cpu_percent"] for r in runs]
        median["all_unplugged_cpu_percent"] = [r["unplugged"]["cpu_percent"] for r in runs]
        chosen.append(median)
    return chosen


def round_ratios(results, other, phase="streaming"):
    """kelvaro-uego's CPU over `other`'s, one ratio per round that has both runs."""
    ratios = []
    for r in results.get("rounds", []):
        if "kelvaro" in r and other in r:
            ratios.append(r["kelvaro"][phase]["cpu_percent"] / max(r[other][phase]["cpu_percent"], 1e-9))
    return ratios


def spread(values, digits=2):
    """Median, and min-max, plus the interquartile range once there are four or more values."""
    text = f"{statistics.median(values):.{digits}f} ×"
    if len(values) > 1:
        text += f" (min–max {min(values):.{digits}f}–{max(values):.{digits}f}"
        if len(values) >= 4:
            q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
            text += f", IQR {q1:.{digits}f}–{q3:.{digits}f}"
        text += f", {len(values)} rounds)"
    return text


def measure_latency(progs, display, mode, runs, samples):
    """The delay samples of `runs` separate program runs, so that the phase between the poll
    timer and the refresh tick, fixed within one run, is sampled too."""
    values, reads, polls, phases, missed, frame_ms = [], [], [], [], 0, None
    env = progs.env(display, "kelvaro")
    for r in range(runs):
        out = subprocess.run(
            [str(progs.meter), "latency", "--samples", str(samples), "--mode", mode, "--seed",
             str(1000 * r + 17), "--title", KELVARO_TITLE, "--", str(progs.demo), "{}"],
            env=env, capture_output=True, text=True, timeout=600)
        for line in out.stdout.splitlines():
            fields = dict(f.partition("=")[::2] for f in line.split())
            if "sample_ms" in fields:
                values.append(float(fields["sample_ms"]))
                reads.append(float(fields["read_ms"]) if "read_ms" in fields else None)
                polls.append(int(fields["poll"]) if "poll" in fields else None)
                phases.append(float(fields["phase_ms"]) if "phase_ms" in fields else None)
            elif "frame_ms" in fields:
                frame_ms = float(fields["frame_ms"])
            elif "missed" in fields:
                missed += int(fields["missed"])
        if out.returncode != 0:
            log(f"latency run {r} ({mode}) failed: {out.stderr.strip()}")
    log(f"latency {mode}: {len(values)} samples, {missed} missed (load {loadavg()})")
    return {"samples": values, "read_ms": reads, "poll": polls, "phase_ms": phases, "missed": missed,
            "frame_ms": frame_ms, "runs": runs, "per_run": samples}


def read_wait(since_poll, mode, frame_ms):
    """Timer model: from a change `since_poll` ms after a poll to the poll that reads it, in ms.

    On an idle line (burst) the next 100 ms poll reads it. When the line streams, the decoder
    takes the first frame of a chunk, and the chunk the next poll reads begins with the frames
    sent after the previous poll's read and purge: that poll still reads the old value, unless
    the change came within one frame time after that purge, so that its frame leads the chunk."""
    wait = 100 - since_poll
    return wait + (100 if mode == "stream" and since_poll >= frame_ms else 0)


def timer_model(mode, frame_ms, n=400_000, seed=5, part="total"):
    """Delays of the timer model over n random phases, in ms: a change at a random moment, read
    as read_wait says, then shown by the next 250 ms tick at a random phase to the poll."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        read_at = read_wait(rng.uniform(0, 100), mode, frame_ms)
        tick_wait = (rng.uniform(0, 250) - read_at) % 250
        out.append({"total": read_at + tick_wait, "read": read_at, "show": tick_wait}[part])
    return out


def model_median_range(mode, frame_ms, runs, samples, repeats=1000, seed=7):
    """Where the median of `runs` × `samples` delays of the timer model itself falls (2.5th and
    97.5th percentile over `repeats` such measurements): how far a measured median may stray
    from the model by chance alone."""
    rng = random.Random(seed)
    medians = []
    for _ in range(repeats):
        draws = []
        for _ in range(runs):
            # Within one run the tick keeps its phase to the poll grid; the poll grid is at 0.
            tick_phase = rng.uniform(0, 250)
            for _ in range(samples):
                change = rng.uniform(0, 500)  # the pattern of both timers repeats every 500 ms
                read = change + read_wait(change % 100, mode, frame_ms)
                tick = tick_phase + 250 * math.ceil((read - tick_phase) / 250)
                draws.append(tick - change)
        medians.append(statistics.median(draws))
    return percentile(medians, 2.5), percentile(medians, 97.5)


# ---------------------------------------------------------------------------------------------
# Report


def machine():
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kb = 0
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal"):
            mem_kb = int(line.split()[1])

    def pkg(name):
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
        return r.stdout.strip() or "?"

    debian = Path("/etc/debian_version").read_text().strip() if Path("/etc/debian_version").exists() else "?"
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "ram_gib": round(mem_kb / 1024 / 1024, 1),
        "kernel": platform.release(),
        "debian": debian,
        "qt": pkg("libqt6core6"),
        "qt5_for_cutecom": pkg("libqt5core5a"),
        "cutecom": pkg("cutecom"),
        "xvfb": pkg("xvfb"),
    }


def fmt(value, digits=1, unit=""):
    if value is None or value != value:
        return "—"
    return f"{value:.{digits}f}{unit}"


def mib(kb):
    return "—" if kb is None else f"{kb / 1024:.1f}"


def render(results, args):
    m = results["machine"]
    names = {"kelvaro": "kelvaro-uego (release build)", "bare": "bare Qt 6 window (reference)",
             "cutecom": f"CuteCom {m['cutecom']}", "floor": "floor_poller.c (floor)"}
    start = results["startup"]
    run = {r["name"]: r for r in results["running"]}
    lines = []
    lines.append(f"Measured {results['date']} with `{results['command']}`.")
    lines.append("")
    lines.append(f"- Machine: {m['cpu']}, {m['cores']} cores, {m['ram_gib']} GiB RAM; kernel {m['kernel']}; "
                 f"Debian {m['debian']}; Qt {m['qt']} (CuteCom on Qt {m['qt5_for_cutecom']}); Xvfb {m['xvfb']}.")
    lines.append(f"- Load average (1, 5, 15 min): {results['load_start']} at the start, "
                 f"{results['load_end']} at the end.")
    # Taken over from an earlier run, the CPU phase had that run's number of runs.
    cpu_runs = max((len(r.get("all_cpu_percent", [])) for r in results["running"]), default=0) or args.cpu_repeats
    # A phase taken over from an earlier run is described as that run took it.
    first = next((run for r in results.get("rounds", []) for run in r.values()), {})
    cpu_seconds = first.get("cpu_seconds", round(first["streaming"]["seconds"]) if first else args.cpu_seconds)
    unplug_seconds = first.get("unplug_seconds",
                               round(first["unplugged"]["seconds"]) if first else args.unplug_seconds)
    startup_runs = max((len(s["map_ms"]) for s in start.values()), default=0)
    lat_runs = next((lat["runs"] for lat in results.get("latency", {}).values() if "runs" in lat), args.latency_runs)
    lat_per_run = next((lat["per_run"] for lat in results.get("latency", {}).values() if "per_run" in lat),
                       args.latency_samples)
    if results.get("rounds"):
        order = ", ".join(SHORT_NAMES[n] for n in run_order(results["rounds"]))
        cpu_line = (f"CPU: {len(results['rounds'])} round(s), each one run of every program in turn ({order}), "
                    f"a run being {cpu_seconds:g} s streaming (after 5 s to settle), then "
                    f"{unplug_seconds:g} s after the simulator is killed; the median run is shown, every "
                    f"round's in brackets")
    else:
        cpu_line = (f"CPU: {cpu_runs} run(s) of each program back to back, {args.cpu_seconds:g} s streaming "
                    f"(after 5 s to settle; the median run is shown, all runs in brackets), then "
                    f"{args.unplug_seconds:g} s after the simulator is killed")
    lines.append(f"- Start-up: {startup_runs} runs of each program, interleaved; {cpu_line}; delay: "
                 f"{lat_runs} program runs × {lat_per_run} changes per mode.")
    if results.get("reused"):
        lines.append(f"- Taken over: {results['reused']}.")
    if results.get("extra_env"):
        lines.append(f"- kelvaro-uego ran with {results['extra_env']} (an experiment, not the default).")
    lines.append("")
    lines.append("| Program | start-up to mapped window, median / p90 (ms) | to first reading, median / p90 (ms) "
                 "| CPU streaming (% of one core) | wake-ups/s | CPU after unplug (%) | steady RSS (MiB) "
                 "| peak RSS VmHWM / time -v (MiB) |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for key in ("kelvaro", "bare", "cutecom", "floor"):
        if key not in run and key not in start:
            continue
        s = start.get(key, {"map_ms": [], "reading_ms": []})
        maps, reads = s["map_ms"], s["reading_ms"]
        map_cell = f"{fmt(statistics.median(maps))} / {fmt(percentile(maps, 90))}" if maps else "— (no window)"
        read_cell = f"{fmt(statistics.median(reads))} / {fmt(percentile(reads, 90))}" if reads else "—"
        r = run.get(key)
        if r and "streaming" in r:
            cpu = fmt(r["streaming"]["cpu_percent"], 3)
            if len(r.get("all_cpu_percent", [])) > 1:
                cpu += " (" + ", ".join(f"{c:.3f}" for c in r["all_cpu_percent"]) + ")"
            wake = fmt(r["streaming"]["wakeups_per_s"], 1)
            unp = fmt(r["unplugged"]["cpu_percent"], 3)
            rss = mib(r["rss_kb"])
            peak = f"{mib(r['hwm_kb'])} / {mib(r.get('time_max_rss_kb'))}"
        else:
            cpu = wake = unp = rss = peak = "—"
        lines.append(f"| {names[key]} | {map_cell} | {read_cell} | {cpu} | {wake} | {unp} | {rss} | {peak} |")
    lines.append("")
    rounds = results.get("rounds", [])
    if rounds:
        lines += render_rounds(results, rounds)
    lat = results.get("latency", {})
    if lat:
        lines.append("Delay from the write() of the first frame with a new ratio byte to the PropertyNotify of "
                     "the task-bar text showing it (program in the background):")
        lines.append("")
        lines.append("| Line | samples (missed) | measured median / p90 / p99 (ms) | timer model median / p99 (ms) "
                     "| median − model (ms) | model's own median over as many samples, 95 % (ms) "
                     "| change → poll read, median: measured / model (ms) "
                     "| poll read → task bar, median: measured / model (ms) |")
        lines.append("|---|---|---|---|---|---|---|---|")
        for mode, label in (("burst", "idle line, two frames written at the change"),
                            ("stream", "frames back to back at 960 B/s (a real controller)")):
            if mode not in lat:
                continue
            if not lat[mode]["samples"]:
                lines.append(f"| {label} | 0 ({lat[mode]['missed']}): every run failed |" + " — |" * 6)
                continue
            v = lat[mode]["samples"]
            model = results["model"][mode]
            pairs = [(t, r) for t, r in zip(v, lat[mode].get("read_ms", [])) if r is not None]
            read_med = statistics.median([r for _, r in pairs]) if pairs else None
            show_med = statistics.median([t - r for t, r in pairs]) if pairs else None
            lo, hi = model.get("median_range", (None, None))
            chance = f"{fmt(lo)} – {fmt(hi)}" if lo is not None else "—"
            lines.append(f"| {label} | {len(v)} ({lat[mode]['missed']}) | {fmt(statistics.median(v))} / "
                         f"{fmt(percentile(v, 90))} / {fmt(percentile(v, 99))} | {fmt(model['median'])} / "
                         f"{fmt(model['p99'])} | {fmt(statistics.median(v) - model['median'], 1)} | {chance} "
                         f"| {fmt(read_med)} / {fmt(model['read_median'])} | {fmt(show_med)} / {fmt(model['show_median'])} |")
        lines.append("")
        stream = lat.get("stream", {})
        if stream.get("poll"):
            # The model's read rule, seen from the line: which poll read each change, and whether
            # any change showed before the poll the rule gives it (its read_ms is then missing).
            led = sum(1 for p in stream["poll"] if p == 1)
            early = sum(1 for r in stream["read_ms"] if r is None)
            lines.append(f"Streaming line: {led} of {len(stream['samples'])} changes "
                         f"came within one frame time ({fmt(stream.get('frame_ms'), 2)} ms) after a poll's read "
                         f"and were read by the next poll, the others by the poll after it; {early} showed "
                         f"before the poll that this rule gives them, or had no read stamp.")
            lines.append("")
    targets = check_targets(results)
    if targets:
        lines.append("| Target | figure | met? |")
        lines.append("|---|---|---|")
        for t in targets:
            lines.append(f"| {t[0]} | {t[1]} | {'yes' if t[2] else '**no**'} |")
    return "\n".join(lines) + "\n"


SHORT_NAMES = {"kelvaro": "kelvaro-uego", "bare": "bare window", "floor": "floor", "cutecom": "CuteCom"}


def run_order(rounds):
    """The programs in the order the rounds ran them (a round keeps its runs in that order)."""
    order = []
    for r in rounds:
        order += [n for n in r if n not in order]
    return order


def render_rounds(results, rounds):
    """One line per round: every program's run with the load around it, and kelvaro-uego's CPU
    over that of the bare window run right after it and of the floor of the same round."""
    present = run_order(rounds)
    head = ["Round", "load (1 min) at its start → end"]
    head += [f"{SHORT_NAMES[n]} CPU % (started UTC)" for n in present]
    if "kelvaro" in present and "bare" in present:
        head.append("kelvaro-uego ÷ bare window")
    if "kelvaro" in present and "floor" in present:
        head.append("kelvaro-uego ÷ floor")
    if "kelvaro" in present and "bare" in present:
        head.append("after unplug, kelvaro-uego / bare window (%)")
    lines = ["CPU while streaming, round by round (each round runs the programs one after the other "
             "in the order of the columns):", "",
             "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for i, r in enumerate(rounds, 1):
        runs = [r[n] for n in present if n in r]
        load = (f"{runs[0]['load_before'].split()[0]} → {runs[-1]['load_after'].split()[0]}" if runs else "—")
        cells = [str(i), load]
        for n in present:
            cells.append(f"{r[n]['streaming']['cpu_percent']:.3f} ({r[n]['started']})" if n in r else "failed")
        for other in ("bare", "floor"):
            if "kelvaro" in present and other in present:
                ok = "kelvaro" in r and other in r
                cells.append(f"{r['kelvaro']['streaming']['cpu_percent'] / max(r[other]['streaming']['cpu_percent'], 1e-9):.2f} ×"
                             if ok else "—")
        if "kelvaro" in present and "bare" in present:
            cells.append(f"{r['kelvaro']['unplugged']['cpu_percent']:.3f} / {r['bare']['unplugged']['cpu_percent']:.3f}"
                         if "kelvaro" in r and "bare" in r else "—")
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    for other, label in (("bare", "the bare window run right after it"), ("floor", "the floor of its round")):
        ratios = round_ratios(results, other)
        if ratios:
            lines.append(f"kelvaro-uego's CPU while streaming over {label}: {spread(ratios)}.")
            lines.append("")
    return lines


def check_targets(results):
    run = {r["name"]: r for r in results["running"]}
    start = results["startup"]
    out = []
    k, f, c, b = run.get("kelvaro"), run.get("floor"), run.get("cutecom"), run.get("bare")
    if k and "streaming" in k:
        cpu = k["streaming"]["cpu_percent"]
        out.append(("CPU streaming < 0.5 % of one core", f"{cpu:.3f} %", cpu < 0.5))
        # With rounds, each ratio is of runs taken side by side in time and the target holds the
        # median of them; figures taken over from before the rounds have one ratio of medians.
        for other, run_of, limit, digits, label in (
                (f, "floor", 3, 1, "CPU streaming ≤ 3 × the floor"),
                (b, "bare", 1.5, 2, "CPU streaming ≤ 1.5 × the bare Qt window")):
            ratios = round_ratios(results, run_of)
            if ratios:
                ratio = statistics.median(ratios)
                out.append((f"{label} (median of the rounds)", spread(ratios, digits), ratio <= limit))
            elif other and "streaming" in other:
                ratio = cpu / max(other["streaming"]["cpu_percent"], 1e-9)
                out.append((f"{label} (median runs)", f"{ratio:.{digits}f} ×", ratio <= limit))
        wake = k["streaming"]["wakeups_per_s"]
        out.append(("wake-ups while streaming ≤ 16 /s", f"{wake:.1f} /s", wake <= 16))
        if b and "unplugged" in b and "unplugged" in k:
            mine, bare = k["unplugged"]["cpu_percent"], b["unplugged"]["cpu_percent"]
            out.append(("CPU after unplug ≤ the bare Qt window's", f"{mine:.3f} vs {bare:.3f} %", mine <= bare))
        out.append(("steady RSS < 40 MB", f"{k['rss_kb'] / 1024:.1f} MiB", k["rss_kb"] * 1024 < 40e6))
        if c and "rss_kb" in c:
            out.append(("steady RSS ≤ CuteCom's", f"{k['rss_kb'] / 1024:.1f} vs {c['rss_kb'] / 1024:.1f} MiB",
                        k["rss_kb"] <= c["rss_kb"]))
    if start.get("kelvaro", {}).get("map_ms"):
        med = statistics.median(start["kelvaro"]["map_ms"])
        out.append(("start-up to mapped window < 100 ms", f"{med:.1f} ms (median)", med < 100))
    for mode in ("burst", "stream"):
        lat = results.get("latency", {}).get(mode)
        if lat and lat["samples"]:
            model = results["model"][mode]
            diff = statistics.median(lat["samples"]) - model["median"]
            figure = f"{diff:+.1f} ms"
            if "median_range" in model:
                lo, hi = (m - model["median"] for m in model["median_range"])
                figure += f" (the model's own, 95 %: {lo:+.1f} to {hi:+.1f})"
            out.append((f"median delay within 10 ms of the timer model ({mode})", figure, abs(diff) <= 10))
    return out


def update_doc(doc, text):
    body = doc.read_text() if doc.exists() else ""
    block = f"{BEGIN_MARK}\n{text}{END_MARK}"
    if BEGIN_MARK in body and END_MARK in body:
        head, rest = body.split(BEGIN_MARK, 1)
        tail = rest.split(END_MARK, 1)[1]
        body = head + block + tail
    else:
        body = body + "\n" + block + "\n"
    doc.write_text(body)


# ---------------------------------------------------------------------------------------------


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", default=str(ROOT / "build" / "program-bench"),
                   help="build tree of the release preset with the benchmark targets (default: %(default)s)")
    p.add_argument("--no-build", action="store_true", help="use the build tree as it is")
    p.add_argument("--runs", type=int, default=20, help="start-up runs per program")
    p.add_argument("--cpu-seconds", type=float, default=60)
    p.add_argument("--unplug-seconds", type=float, default=30)
    p.add_argument("--cpu-repeats", type=int, default=3,
                   help="rounds of streaming/unplug runs, one run of each program per round in the order "
                        "of --programs; the table shows each program's run of median CPU and the ratios "
                        "round by round (default: %(default)s)")
    # The delay spreads over 100-430 ms: the median of 960 samples strays up to ±8 ms from the
    # model by chance alone (480: ±11 ms, more than the 10 ms the figure is held to).
    p.add_argument("--latency-runs", type=int, default=160)
    p.add_argument("--latency-samples", type=int, default=6, help="changes per latency run")
    p.add_argument("--programs", default="kelvaro,bare,floor,cutecom",
                   help="the programs, in the order each round runs them (default: %(default)s)")
    p.add_argument("--skip", default="", help="comma list of phases to skip: startup,running,latency")
    p.add_argument("--quick", action="store_true", help="short run for trying the script out")
    p.add_argument("--reuse", metavar="JSON",
                   help="take the phases named in --skip from an earlier results file")
    p.add_argument("--kelvaro-env", action="append", default=[], metavar="VAR=VALUE",
                   help="extra environment for kelvaro-uego only (experiments)")
    p.add_argument("--results", help="where to write the JSON results (default: BUILD/program-bench.json)")
    p.add_argument("--update-doc", nargs="?", const=str(ROOT / "docs" / "performance.md"),
                   help="write the table into the generated block of docs/performance.md")
    args = p.parse_args()
    if args.quick:
        args.runs, args.cpu_seconds, args.unplug_seconds = 3, 10, 5
        args.latency_runs, args.latency_samples, args.cpu_repeats = 2, 5, 2

    build = Path(args.build_dir)
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "release", "-B", str(build), "-DKELVARO_BUILD_BENCH=ON"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "--target", "kelvaro-uego", "kelvaro-uego-demo",
                        "uego-sim", "program-meter", "floor_poller", "pty_modem_lines", "bare_qt_window", "wake_cost"],
                       cwd=ROOT, check=True)

    names = [n for n in args.programs.split(",") if n]
    skip = set(args.skip.split(","))
    extra_env = dict(e.split("=", 1) for e in args.kelvaro_env)
    command = "bench/program/run-benchmarks" + (" " + " ".join(sys.argv[1:]) if len(sys.argv) > 1 else "")
    results = {
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "command": command,
        "machine": machine(),
        "load_start": loadavg(),
        "extra_env": " ".join(args.kelvaro_env),
        "startup": {},
        "running": [],
        "latency": {},
    }
    log(f"load average at the start: {results['load_start']} ({os.cpu_count()} cores)")
    tmp = Path(tempfile.mkdtemp(prefix="kelvaro-bench-"))
    progs = Programs(build, tmp, extra_env)
    x = Xvfb()
    try:
        if "startup" not in skip:
            windowed = [n for n in names if n != "floor"]
            results["startup"] = measure_startup(progs, x.display, windowed, args.runs)
        if "running" not in skip:
            results["rounds"] = measure_rounds(progs, x.display, names, args.cpu_repeats, args.cpu_seconds,
                                               args.unplug_seconds)
            results["running"] = median_runs(results["rounds"], names)
        if "latency" not in skip and "kelvaro" in names:
            for mode in ("burst", "stream"):
                results["latency"][mode] = measure_latency(progs, x.display, mode, args.latency_runs,
                                                           args.latency_samples)
    finally:
        x.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    results["load_end"] = loadavg()
    log(f"load average at the end: {results['load_end']}")
    if args.reuse:
        old = json.loads(Path(args.reuse).read_text())
        taken = [phase for phase in ("startup", "running", "latency") if phase in skip]
        for phase in taken:
            results[phase] = old[phase]
        if "running" in taken:
            results["rounds"] = old.get("rounds", [])
        results["reused"] = f"{', '.join(taken)} from the run of {old['date']} (load {old['load_start']} to {old['load_end']})"
    results["model"] = {}
    for mode in ("burst", "stream"):
        lat = results["latency"].get(mode, {})
        # The meter reports the frame time of a streaming line; the idle line's reads do not
        # depend on it, and figures from before the meter reported it have none.
        frame_ms = lat.get("frame_ms") or 0.0
        model = timer_model(mode, frame_ms)
        entry = {"median": statistics.median(model), "p90": percentile(model, 90), "p99": percentile(model, 99),
                 "read_median": statistics.median(timer_model(mode, frame_ms, 100_000, part="read")),
                 "show_median": statistics.median(timer_model(mode, frame_ms, 100_000, part="show")),
                 "frame_ms": frame_ms}
        if lat.get("samples"):
            per_run = lat.get("per_run", args.latency_samples)
            runs = lat.get("runs", max(1, len(lat["samples"]) // per_run))
            entry["median_range"] = model_median_range(mode, frame_ms, runs, per_run)
        results["model"][mode] = entry

    out = Path(args.results) if args.results else build / "program-bench.json"
    out.write_text(json.dumps(results, indent=1))
    text = render(results, args)
    print(text)
    log(f"results in {out}")
    if args.update_doc:
        update_doc(Path(args.update_doc), text)
        log(f"table written into {args.update_doc}")


if __name__ == "__main__":
    main()
