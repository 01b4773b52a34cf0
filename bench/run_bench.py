#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures what delay costs beyond its wait, side by side with an empty
program on the same C library, linked the same way (the floor of what a
program costs there, bench/empty.cpp, built in build/bench by the preset of
this machine's static program) and with the commands a user would otherwise
run: /bin/true (the floor for any process), the system's sleep and BusyBox's
sleep. delay is taken as a release hands it out, from the release folder
build/dist that tools/build-release.sh writes: the static x86_64 program of
its .tar.xz and the dynamically linked one of the amd64 .deb. Also gives the
size of every program in the release folder. Prints the tables and writes
them to results.md beside this script.

Every command runs with the same small environment, so that instruction
counts repeat from run to run and machine to machine; the static program and
the empty one lie at paths of the same length, which musl's start-up reads."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESULTS = Path(__file__).resolve().parent / "results.md"
DIST = ROOT / "build" / "dist"
ENV = {"PATH": "/usr/bin:/bin"}
PACKAGES = {"valgrind": "valgrind", "hyperfine": "hyperfine", "busybox": "busybox", "/usr/bin/time": "time"}

PRECISION_RUNS = 20
CPU_RUNS = 5
MEMORY_RUNS = 10


def ensure_tools():
    missing = [package for tool, package in PACKAGES.items() if shutil.which(tool) is None]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit(f"bench: install {' '.join(missing)} first")
    print(f"bench: installing {' '.join(missing)}", flush=True)
    subprocess.run(["apt-get", "update", "-qq"], check=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], check=True,
                   env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def unpack_release(folder):
    """Unpacks the program of each archive of the release folder into folder.
    Returns the version, {archive: (program's path in it, bytes)}, and where
    the static x86_64 program and the amd64 .deb's are."""
    static = list(DIST.glob("delay-*-linux-x86_64.tar.xz"))
    if len(static) != 1:
        missing("build/dist/delay-VERSION-linux-x86_64.tar.xz")
    version = static[0].name[len("delay-"):-len("-linux-x86_64.tar.xz")]
    deb = f"delay-seconds_{version}_amd64.deb"
    if not (DIST / deb).exists():
        missing(f"build/dist/{deb}")
    programs = {}  # archive: (where its program is unpacked, the program's path in it)
    for archive in sorted(DIST.glob(f"delay-{version}-linux-*.tar.xz")):
        member = f"{archive.name[:-len('.tar.xz')]}/bin/delay"
        subprocess.run(["tar", "-xJf", archive, "-C", folder, member], check=True)
        programs[archive.name] = (Path(folder, member), member)
    for archive in sorted(DIST.glob(f"delay-{version}-win*.zip")):
        member = f"{archive.stem}/delay.exe"
        with zipfile.ZipFile(archive) as z:
            programs[archive.name] = (Path(z.extract(member, folder)), member)
    for archive in sorted(DIST.glob(f"delay-seconds_{version}_*.deb")):
        subprocess.run(["dpkg-deb", "-x", archive, Path(folder, archive.stem)], check=True)
        programs[archive.name] = (Path(folder, archive.stem, "usr/bin/delay"), "./usr/bin/delay")
    sizes = {name: (member, path.stat().st_size) for name, (path, member) in programs.items()}
    return version, sizes, programs[static[0].name][0], programs[deb][0]


def missing(path):
    print(f"bench: no {path}; run tools/build-release.sh first", file=sys.stderr)
    sys.exit(2)


def instructions(command):
    with tempfile.NamedTemporaryFile() as out:
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}", *command],
            env=ENV, capture_output=True, text=True, check=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise RuntimeError(f"no instruction count for {command}: {result.stderr}")


def wall_milliseconds(commands):
    """Mean wall time per run of each command, from hyperfine without a shell."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "--warmup", "50", "--runs", "1000",
                        "--export-json", out.name, *[" ".join(c) for c in commands]],
                       env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return [r["mean"] * 1e3 for r in results]


def peak_resident_kib(command):
    """Median of GNU time's maximum resident set size over a few runs."""
    sizes = []
    for _ in range(MEMORY_RUNS):
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *command],
                                env=ENV, capture_output=True, text=True, check=True)
        sizes.append(int(result.stderr.split()[-1]))
    return statistics.median(sizes)


def spawn(command):
    return os.posix_spawn(command[0], command, ENV)


def reap(pid, command):
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{command} exited with status {status}")
    return usage


def run_timed(command):
    """Wall seconds from start to end, and the process's CPU seconds."""
    started = time.perf_counter()
    usage = reap(spawn(command), command)
    return time.perf_counter() - started, usage.ru_utime + usage.ru_stime


def cpu_while_waiting(command):
    """CPU seconds the process uses from 0.1 s to 1.9 s into a 2-second wait:
    the cost of the wait itself, without starting and ending the process.
    The kernel's schedstat counts the process's run time in nanoseconds."""
    def run_time(pid):
        return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9

    pid = spawn(command)
    time.sleep(0.1)
    before = run_time(pid)
    time.sleep(1.8)
    after = run_time(pid)
    reap(pid, command)
    return after - before


def main():
    with tempfile.TemporaryDirectory() as folder:
        version, sizes, static, dynamic = unpack_release(folder)
        ensure_tools()
        empty = build_empty(folder)
        # Two names of one length in one folder.
        shutil.copy(static, Path(folder, "delay"))
        measure(version, sizes, Path(folder, "delay"), dynamic, empty)


def build_empty(folder):
    """Builds the empty program in a tree of the static x86_64 program's
    preset, the program it is measured against, and returns a stripped copy
    of it in folder, named empty."""
    preset = "linux-x86_64"
    tree = ROOT / "build" / "bench"
    print(f"bench: the empty program, in {tree} as {preset} builds", flush=True)
    subprocess.run(["cmake", "--preset", preset, "-B", tree, "-DDELAY_BENCHMARK=ON", "-DBUILD_TESTING=OFF"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", "empty"], check=True, stdout=subprocess.DEVNULL)
    empty = Path(folder, "empty")
    subprocess.run(["strip", "-o", empty, tree / "bench" / "empty"], check=True)
    return empty


def measure(version, sizes, static, dynamic, empty):
    peers = {
        "delay": [str(static)],
        "empty": [str(empty)],
        "delay (.deb)": [str(dynamic)],
        "/bin/true": ["/bin/true"],
        "sleep": [shutil.which("sleep", path=ENV["PATH"])],
        "busybox sleep": [shutil.which("busybox", path=ENV["PATH"]), "sleep"],
    }
    idle = ("/bin/true", "empty")

    def with_seconds(name, seconds):
        return peers[name] if name in idle else [*peers[name], str(seconds)]

    names = list(peers)
    waiting = [n for n in names if n not in idle]
    rows = {}

    print("bench: instructions (callgrind)", flush=True)
    rows["instructions, 0-second wait"] = {n: instructions(with_seconds(n, 0)) for n in names}

    print("bench: wall time (hyperfine)", flush=True)
    rows["wall time of a 0-second wait, ms (mean)"] = dict(
        zip(names, wall_milliseconds([with_seconds(n, 0) for n in names])))

    print("bench: peak resident memory (GNU time)", flush=True)
    rows["peak resident memory, KiB (median)"] = {n: round(peak_resident_kib(with_seconds(n, 0))) for n in names}

    print("bench: CPU time of a 0-second wait", flush=True)
    rows["CPU time of a 0-second wait, ms (median)"] = {
        n: statistics.median(run_timed(with_seconds(n, 0))[1] for _ in range(MEMORY_RUNS)) * 1e3 for n in names}

    print("bench: overshoot of a 1-second wait", flush=True)
    overshoot = {n: [] for n in waiting}
    for _ in range(PRECISION_RUNS):  # interleaved, so that noise falls on all alike
        for n in waiting:
            overshoot[n].append((run_timed(with_seconds(n, 1))[0] - 1.0) * 1e3)
    rows["overshoot of a 1-second wait, ms (median)"] = {n: statistics.median(v) for n, v in overshoot.items()}
    rows["overshoot of a 1-second wait, ms (worst)"] = {n: max(v) for n, v in overshoot.items()}

    print("bench: CPU time of a 2-second wait", flush=True)
    rows["CPU time while waiting, 0.1 s to 1.9 s into a 2-second wait, ms (worst)"] = {
        n: max(cpu_while_waiting(with_seconds(n, 2)) for _ in range(CPU_RUNS)) * 1e3 for n in waiting}
    rows["CPU time of the whole run (2-second wait; true and empty: none), ms (median)"] = {
        n: statistics.median(run_timed(with_seconds(n, 2))[1] for _ in range(CPU_RUNS)) * 1e3 for n in names}

    write_tables(version, sizes, names, rows)


def write_tables(version, sizes, names, rows):
    def figure(value):
        return f"{value:,}" if isinstance(value, int) else f"{value:,.3f}"

    def ratio(row, peer):
        return f"{row['delay'] / row[peer]:.2f}" if peer in row and row[peer] else "–"

    header = ["measure", *names, "delay ÷ empty", "delay ÷ true", "delay ÷ sleep", "delay ÷ busybox"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for measure, row in rows.items():
        cells = [figure(row[n]) if n in row else "–" for n in names]
        lines.append("| " + " | ".join([measure, *cells, ratio(row, "empty"), ratio(row, "/bin/true"),
                                        ratio(row, "sleep"), ratio(row, "busybox sleep")]) + " |")
    machine = os.uname()
    text = "\n".join([
        f"Measured {time.strftime('%Y-%m-%d')} by bench/run_bench.py on {machine.sysname} "
        f"{machine.release} {machine.machine}, {os.cpu_count()} cores, from the release folder "
        f"build/dist of version {version}; environment PATH=/usr/bin:/bin.",
        "",
        "Size of each program as handed out:",
        "",
        "| archive | program | bytes |",
        "|---|---|---|",
        *[f"| {archive} | {program} | {size:,} |" for archive, (program, size) in sizes.items()],
        "",
        f"delay is the static program of delay-{version}-linux-x86_64.tar.xz, empty a program that "
        f"does nothing, linked the same way (bench/empty.cpp), delay (.deb) the dynamically linked "
        f"one of delay-seconds_{version}_amd64.deb; the ratios are delay's:",
        "",
        *lines,
        "",
    ])
    print(text)
    RESULTS.write_text(text)


if __name__ == "__main__":
    main()
