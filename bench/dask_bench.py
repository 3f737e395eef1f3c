#!/usr/bin/env python3
"""The fit over a Dask data frame beside the fit in one process, on the same
generated answers, for each size in BENCH_DASK_ANSWERS.

    dask_bench.py [--build DIR] [--out DIR]

For each size N the generator (DIR/bench/ibcc_gen_labels) writes N answers,
BENCH_DASK_PER_ITEM an item from BENCH_DASK_SOURCES sources (10% spammers,
5% always wrong) over BENCH_DASK_CLASSES classes, split into files of
BENCH_DASK_PART answers each under OUT/N/ (kept and reused while the settings
are the same). Then, each fit run with n_iter fixed (BENCH_DASK_ITERS) and
its iterations timed by its callback:

- one process: ibcc.IBCC(threads=2).fit of the files read by pandas into one
  frame, the fit timed alone;
- Dask: a LocalCluster of 2 worker processes of 1 thread each on 127.0.0.1,
  the files read by dd.read_csv (a partition per file) and persisted on the
  workers first, so that the fit's time holds no reading;
- the results of the two fits compared to the bit (probas_, by task, and errors_): the bench fails where they differ;
- each worker's memory: how far its resident memory rose during the Dask
  fit above what it was before (Linux's peak, VmHWM, reset first
  through /proc/self/clear_refs), against its share of the answer store as
  the core's shards keep it (6 bytes an answer; 8 a class, 8 for the
  offset, 4 for the known class and 8 for the item's code, an item) and its
  resident memory (psutil) once the persisted frame is in, and the shards
  that the workers fetched from each other (Dask moves them);
- the time per iteration of each (from the end of the first iteration to
  that of the last, over their number less one) and the Dask fit's setup
  (the first pass, the shuffle, the shards and the results: its time less
  its iterations');
- the scheduler's overhead per iteration: the Dask fit's time per iteration
  less the fit in one process's, and that of a tiny crowd (10000 answers) in
  2, 16 and 64 partitions (as many shards, on 2 workers of 32 threads), where
  the E-steps take next to nothing.

Settings (environment): BENCH_DASK_ANSWERS (comma-separated sizes, default
10000000), BENCH_DASK_SOURCES (1000), BENCH_DASK_CLASSES (2),
BENCH_DASK_PER_ITEM (10), BENCH_DASK_PART (1000000), BENCH_DASK_ITERS (20),
BENCH_SEED (1). Run by `make bench-dask`.
"""

import argparse
import glob
import importlib
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def setting(name, default):
    return os.environ.get(name, default)


def sizes():
    return [int(s) for s in setting("BENCH_DASK_ANSWERS", "10000000").replace(" ", ",").split(",") if s]


def generate(gen, folder, answers, sources, classes, per_item, part, seed):
    """The answers in files of `part` lines each under `folder`, made once
    for these settings; returns the files in order."""
    stamp = f"{answers} {sources} {classes} {per_item} {part} {seed} {os.path.getmtime(gen)}\n"
    stamp_file = os.path.join(folder, "settings")
    if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
        return sorted(glob.glob(os.path.join(folder, "answers-*.csv")))
    os.makedirs(folder, exist_ok=True)
    for old in glob.glob(os.path.join(folder, "answers-*.csv")):
        os.remove(old)
    items = max(1, answers // per_item)
    command = [gen, "--seed", str(seed), "--sources", str(sources), "--items", str(items), "--classes", str(classes),
               "--answers", str(answers), "--spammers", "10", "--always-wrong", "5"]
    # Every file gets the header line; split(1) numbers them answers-0000.csv on.
    script = ('set -o pipefail; "$@" | { IFS= read -r HEADER; export HEADER; split -l "$PART" -d -a 4 '
              '--additional-suffix=.csv --filter=\'{ printf "%s\\n" "$HEADER"; cat; } > "$FILE"\' - "$PREFIX"; }')
    done = subprocess.run(["bash", "-c", script, "generate", *command],
                          env=dict(os.environ, PART=str(part), PREFIX=os.path.join(folder, "answers-")))
    if done.returncode != 0:
        sys.exit(f"dask_bench: generating {answers} answers failed")
    with open(stamp_file, "w") as out:
        out.write(stamp)
    return sorted(glob.glob(os.path.join(folder, "answers-*.csv")))


def timed(fit):
    start = time.perf_counter()
    model = fit()
    return time.perf_counter() - start, model


def same_bits(got, expected):
    got, expected = got.to_numpy(), expected.to_numpy()
    return got.dtype == expected.dtype and got.shape == expected.shape and got.tobytes() == expected.tobytes()


def status_bytes(field):
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith(field + ":"))
    return int(line.split()[1]) * 1024


def reset_peak():
    """Resets this process's peak resident memory (Linux's clear_refs 5) and
    returns its resident memory now."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_bytes("VmRSS")


def peak_bytes():
    return status_bytes("VmHWM")


def resident_bytes():
    import psutil
    return psutil.Process().memory_info().rss


def shard_moves(dask_worker):
    """How many shards this worker fetched from another (its log of incoming transfers)."""
    return sum(1 for transfer in dask_worker.transfer_incoming_log for key in transfer["keys"]
               if (key if isinstance(key, str) else str(key[0])).startswith("_build-"))


def timed_iterations(fit, iters):
    """(seconds of the whole fit, seconds an iteration, the model): the
    iterations timed by the fit's callback, from the end of the first to
    the end of the last; so the rest of the fit is its setup."""
    ends = []
    seconds, model = timed(lambda: fit(lambda iteration, change: ends.append(time.perf_counter())))
    if len(ends) != iters:
        sys.exit(f"dask_bench: the fit ran {len(ends)} iterations, not {iters}")
    return seconds, (ends[-1] - ends[0]) / (iters - 1), model


TINY_PARTS = (2, 16, 64)


def tiny_overheads(ibcc, dd, pd, distributed, iters):
    """tiny_overhead for each of TINY_PARTS, on 2 worker processes of 32
    threads each: the fit makes as many shards as partitions, up to 2 a thread."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=32, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0") as cluster, distributed.Client(cluster) as client:
        return {parts: tiny_overhead(ibcc, dd, pd, client, parts, iters) for parts in TINY_PARTS}


def tiny_overhead(ibcc, dd, pd, client, parts, iters):
    """Seconds per iteration of the Dask fit of 10000 answers (2000 items of
    5) in `parts` partitions: the scheduler's round trips and tasks, next to
    no E-step."""
    rows = [(f"t{i}", f"w{(i * 7 + j) % 20}", f"c{(i + j * (i % 3)) % 2}") for i in range(2000) for j in range(5)]
    frame = dd.from_pandas(pd.DataFrame(rows, columns=["item", "source", "label"]), npartitions=parts)
    frame = client.persist(frame)
    return timed_iterations(lambda watch: ibcc.IBCC(n_iter=2 * iters, callback=watch).fit(frame, client=client),
                            2 * iters)[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build-bench", "dask"))
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(options.build, "python"))
    try:
        import dask.dataframe as dd
        import distributed
    except ImportError as missing:
        sys.exit(f"dask_bench: {missing}; on Debian: apt-get install python3-dask python3-distributed")
    import pandas as pd

    import ibcc
    import ibcc.dask  # noqa: F401 (fails here, not in the first fit, where it cannot be imported)

    gen = os.path.join(options.build, "bench", "ibcc_gen_labels")
    sources = int(setting("BENCH_DASK_SOURCES", "1000"))
    classes = int(setting("BENCH_DASK_CLASSES", "2"))
    per_item = int(setting("BENCH_DASK_PER_ITEM", "10"))
    part = int(setting("BENCH_DASK_PART", "1000000"))
    iters = int(setting("BENCH_DASK_ITERS", "20"))
    seed = int(setting("BENCH_SEED", "1"))
    if iters < 2:
        sys.exit("dask_bench: BENCH_DASK_ITERS must be 2 or more")
    print(f"crowds: {sources} sources, {classes} classes, {per_item} answers an item, files of {part} answers; "
          f"fits of {iters} iterations; 2 worker processes of 1 thread against 2 threads in one process")

    rows = []
    tiny = None
    failed = False
    for answers in sizes():
        files = generate(gen, os.path.join(options.out, str(answers)), answers, sources, classes, per_item, part,
                         seed)
        before = resident_bytes()
        frame = pd.concat([pd.read_csv(f) for f in files], ignore_index=True)
        frame_bytes = resident_bytes() - before
        one, one_iter, expected = timed_iterations(
            lambda watch: ibcc.IBCC(threads=2, n_iter=iters, callback=watch).fit(frame), iters)
        items = len(expected.probas_)
        frame = None

        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0", memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            data = client.persist(dd.read_csv(files, blocksize=None))
            distributed.wait(data)
            read_rss = client.run(resident_bytes)
            # The workers load the package first, as this process has.
            client.run(importlib.import_module, "ibcc.dask")
            before_fit = client.run(reset_peak)
            dask, dask_iter, fitted = timed_iterations(
                lambda watch: ibcc.IBCC(n_iter=iters, callback=watch).fit(data, client=client), iters)
            peaks = client.run(peak_bytes)
            growth = max(peaks[w] - before_fit[w] for w in peaks)
            moves = sum(client.run(shard_moves).values())
            probas = fitted.probas_.compute()
            same = (probas.index.is_unique and len(probas) == len(expected.probas_)
                    and same_bits(probas.loc[expected.probas_.index], expected.probas_)
                    and fitted.errors_.index.equals(expected.errors_.index)
                    and same_bits(fitted.errors_, expected.errors_))
            failed = failed or not same

        if tiny is None:
            tiny = tiny_overheads(ibcc, dd, pd, distributed, iters)
        # The shards' core store: the larger worker's share where the shards
        # (one per partition) are spread over the two as evenly as they can be.
        store = (6 * answers + (8 * classes + 8 + 4 + 8) * items) * -(-len(files) // 2) / len(files)
        rows.append({
            "answers": answers, "items": items, "parts": len(files), "frame": frame_bytes,
            "one": one, "one_iter": one_iter, "dask": dask, "dask_iter": dask_iter,
            "setup": dask - iters * dask_iter, "overhead": dask_iter - one_iter, "same": same,
            "store": store, "read_rss": max(read_rss.values()), "peak": growth, "moves": moves,
        })

    mib = 2.0 ** 20
    print()
    print(f"{'answers':>11} {'items':>10} {'parts':>5} {'1-proc s':>9} {'s/iter':>8} {'dask s':>8} {'s/iter':>8} "
          f"{'setup s':>8} {'ovh s/it':>8} {'same bits':>9} {'store/w MiB':>11} {'rss read MiB':>12} "
          f"{'fit peak/w MiB':>14} {'frame MiB':>9} {'moves':>5}")
    for r in rows:
        print(f"{r['answers']:>11} {r['items']:>10} {r['parts']:>5} {r['one']:>9.2f} {r['one_iter']:>8.4f} "
              f"{r['dask']:>8.2f} {r['dask_iter']:>8.4f} {r['setup']:>8.2f} {r['overhead']:>8.4f} "
              f"{'yes' if r['same'] else 'NO':>9} {r['store'] / mib:>11.1f} {r['read_rss'] / mib:>12.1f} "
              f"{r['peak'] / mib:>14.1f} {r['frame'] / mib:>9.1f} {r['moves']:>5}")
    print()
    print("1-proc s, dask s: the fits of", iters, "iterations (reading excluded); s/iter: the time per iteration "
          "of each, from the end of the first to that of the last (the fit's callback); setup s: the Dask fit less its "
          "iterations;")
    print("ovh s/it: the Dask fit's time per iteration less the one process's; same bits: probas_ and errors_ "
          "of the two fits; store/w: the larger worker's share of the shards' answer store, the shards spread evenly;")
    print("rss read: the larger worker's resident memory with the persisted frame in (psutil); fit peak/w: the most "
          "that a worker's resident memory rose above that during the fit (VmHWM, reset first); frame: the growth "
          "of this process's resident memory (psutil) as it read the")
    print("pandas frame of the one-process fit; moves: the shards that the workers fetched from each other during the "
          "Dask fit (each is pickled, built again and brought up to date where it lands).")
    print("tiny crowd (10000 answers), the Dask fit's seconds per iteration: "
          + ", ".join(f"{tiny[p]:.4f} in {p} partitions" for p in TINY_PARTS))
    # An iteration's tasks: the parameters' own, a pass per shard, and the tree's additions, one fewer.
    low, high = TINY_PARTS[0], TINY_PARTS[-1]
    print(f"so {1000 * (tiny[high] - tiny[low]) / (2 * (high - low)):.2f} ms per task of an iteration "
          f"(2 tasks a partition), beside {1000 * (tiny[low] - 2 * low * (tiny[high] - tiny[low]) / (2 * (high - low))):.1f} ms "
          "per iteration whatever the partitions")
    if failed:
        sys.exit("dask_bench: the Dask fit's results differ from the fit in one process")


if __name__ == "__main__":
    main()
