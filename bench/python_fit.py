#!/usr/bin/env python3
"""Times ibcc.IBCC().fit over a CSV of long-form answers loaded as a data
frame of categorical columns, and measures the memory the fit takes beyond
the data frame.

    python_fit.py DATA --iterations N [--threads T]

Prints key=value lines: load (s, pandas reading the CSV, not part of the
fit), fit (s), answers, items, fit_peak_mb (the peak resident memory during
the fit less the resident memory before it, so beyond the data frame) and
store_mb (the answer store: a 4-byte source and a 2-byte label an answer and
an 8-byte start an item).
"""

import argparse
import time

import pandas as pd

import ibcc


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data")
    parser.add_argument("--iterations", type=int, required=True)
    parser.add_argument("--threads", type=int)
    args = parser.parse_args()

    start = time.monotonic()
    data = pd.read_csv(args.data, dtype="category")
    load = time.monotonic() - start
    before_kb = status_kb("VmRSS")
    # The peak from here on: writing 5 resets the process's high-water mark.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    start = time.monotonic()
    model = ibcc.IBCC(n_iter=args.iterations, threads=args.threads).fit(data)
    fit = time.monotonic() - start
    peak_kb = status_kb("VmHWM") - before_kb
    items = len(model.labels_)
    print(f"load={load:.6f}")
    print(f"fit={fit:.6f}")
    print(f"answers={len(data)}")
    print(f"items={items}")
    print(f"fit_peak_mb={peak_kb / 1024:.1f}")
    print(f"store_mb={(len(data) * 6 + (items + 1) * 8) / 1e6:.1f}")


if __name__ == "__main__":
    main()
