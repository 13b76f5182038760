#!/usr/bin/python3
"""Lines per second, per core, through the three ways of converting a corpus:
the command line (`vesko text --each-line`, one job and all cores), the
Python module (one thread, and one thread per core) and a Dask cluster of
local worker processes (one, and one per core).

    PYTHONPATH=BUILD/python bench/scale_bench.py BUILD [MEGABYTES] [RUNS] [FONT...]

The text is the benchmark's realistic text for each font (BUILD/bench/
bench_text), cut into lines of about 100 bytes at spaces. Each figure is the
best of RUNS wall times, the work alone: the cluster's start and the module's
import are left out. The cluster converts the file as a corpus is converted,
with vesko.dask.convert_files: the workers read their blocks of the file and
write the result, so no line passes through the client. Runs of the different ways alternate, so that a machine
shared with other work slows them alike.
"""

import logging
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import vesko


def lines_of(build, font, megabytes):
    text = subprocess.run([os.path.join(build, "bench", "bench_text"), font, str(megabytes << 20)],
                          check=True, capture_output=True).stdout.decode()
    lines, line = [], []
    length = 0
    for word in text.replace("\n", " ").split(" "):
        line.append(word)
        length += len(word.encode()) + 1
        if length >= 100:
            lines.append(" ".join(line))
            line, length = [], 0
    if line:
        lines.append(" ".join(line))
    return lines


def best(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    fonts = sys.argv[4:] or ["knu", "zawgyi"]
    cores = os.cpu_count() or 1
    cli = os.path.join(build, "cli", "vesko")

    from distributed import Client, LocalCluster

    clusters = {}
    for workers in sorted({1, cores}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR,
                               env={"PYTHONPATH": os.environ.get("PYTHONPATH", "")})
        clusters[workers] = (cluster, Client(cluster))

    print(f"{cores} cores, {megabytes} MiB per font, best of {runs}; lines per second (per core)")
    print("| Font | Lines | Way | 1 core | {0} cores | Ratio |".format(cores))
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for font in fonts:
            lines = lines_of(build, font, megabytes)
            path = os.path.join(work, font + ".txt")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")

            def command(jobs):
                with open(path, "rb") as source, open(os.devnull, "wb") as sink:
                    subprocess.run([cli, "text", "--font", font, "--each-line", "--jobs", str(jobs)],
                                   stdin=source, stdout=sink, check=True)

            def module(threads):
                if threads == 1:
                    vesko.convert_lines(lines, font)
                    return
                step = (len(lines) + threads - 1) // threads
                parts = [lines[i:i + step] for i in range(0, len(lines), step)]
                with ThreadPoolExecutor(threads) as pool:
                    list(pool.map(lambda part: vesko.convert_lines(part, font), parts))

            def cluster(workers):
                client = clusters[workers][1]
                block = os.path.getsize(path) // (4 * workers) + 1
                vesko.dask.convert_files(path, font, os.path.join(work, "out"), client,
                                         force=True, block_size=block)

            ways = [("command line", command), ("module", module), ("Dask cluster", cluster)]
            results = {name: {} for name, _ in ways}
            for _ in range(runs):
                for name, way in ways:
                    for n in sorted({1, cores}):
                        t = best(1, lambda: way(n))
                        results[name][n] = min(results[name].get(n, t), t)
            for name, _ in ways:
                one = len(lines) / results[name][1]
                many = len(lines) / results[name][cores]
                print(f"| {font} | {len(lines)} | {name} | {one:,.0f} | {many:,.0f} "
                      f"({many / cores:,.0f} per core) | {many / one:.2f} |")
    for cluster, client in clusters.values():
        client.close()
        cluster.close()


if __name__ == "__main__":
    import vesko.dask  # noqa: F401 (the cluster's conversions)
    main()
