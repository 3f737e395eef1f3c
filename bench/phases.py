#!/usr/bin/env python3
"""Runs an ibcc or ibcc-labels command and times its phases from its
standard-error lines.

    phases.py [--stderr FILE] [--expect-status N] -- COMMAND [ARG...]

ibcc writes its standard error out where each phase begins (loading, the
priors, every iteration, saving), so the moment one of the lines used here
arrives marks the moment the program reached that point. Each line is stamped
with time.monotonic() as it is read; the command's standard output is
discarded. Prints one `key=value` line per measure, in seconds:

    status            exit status of the command
    total             process start to exit
    load              process start to "Finished loading data."
    load_from_marker  "Loading WC posteriors from" to "Finished loading data."
    init              "Finished loading data." to the first "VB Iteration" line
                      (or to "Class probabilities:" when there is none)
    iterations        number of "VB Iteration n..." lines
    iter<n>           "VB Iteration n..." to the next one, or to
                      "Class probabilities:" for the last
    iter_mean         mean of iter2..iterN (iter1 alone when there is one)
    train             first "VB Iteration" line to "Class probabilities:"
    output            "Class probabilities:" to exit

and for ibcc-labels, whose lines mark only the end of reading and of the
iterations:

    load              process start to "ibcc-labels: N items (...)"
    train             that line to "ibcc-labels: ran N iterations" (or
                      "converged" or "did not converge"): setting up and
                      every iteration
    output            that line to exit: the result files

With --stderr the command's standard error is also copied, byte for byte, to
FILE. With --expect-status, a different exit status makes this script fail
(status 3) after printing the measures.
"""

import argparse
import re
import subprocess
import sys
import time

ITERATION = re.compile(rb"^VB Iteration (\d+)\.\.\.$")
LABELS_LOADED = re.compile(rb"^ibcc-labels: \d+ items \(")
LABELS_DONE = re.compile(rb"^ibcc-labels: (ran|converged|did not converge) ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stderr", help="copy the command's standard error here")
    parser.add_argument("--expect-status", type=int, help="required exit status")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command
    if command and command[0] == "--":
        command = command[1:]
    if not command:
        parser.error("no command given")

    copy = open(args.stderr, "wb") if args.stderr else None
    stamps = []  # (seconds since start, line without its end)
    start = time.monotonic()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    for raw in iter(proc.stderr.readline, b""):
        now = time.monotonic() - start
        if copy:
            copy.write(raw)
        stamps.append((now, raw.rstrip(b"\r\n")))
    status = proc.wait()
    total = time.monotonic() - start
    if copy:
        copy.close()

    def first(predicate):
        for when, line in stamps:
            if predicate(line):
                return when
        return None

    load_start = first(lambda line: line.startswith(b"Loading WC posteriors from"))
    load_end = first(lambda line: line == b"Finished loading data.")
    train_end = first(lambda line: line.startswith(b"Class probabilities:"))
    iterations = [(when, int(m.group(1))) for when, line in stamps
                  for m in [ITERATION.match(line)] if m]

    out = {"status": status, "total": total}
    if load_end is not None:
        out["load"] = load_end
        if load_start is not None:
            out["load_from_marker"] = load_end - load_start
        init_end = iterations[0][0] if iterations else train_end
        if init_end is not None:
            out["init"] = init_end - load_end
    out["iterations"] = len(iterations)
    durations = []
    for index, (when, number) in enumerate(iterations):
        following = iterations[index + 1][0] if index + 1 < len(iterations) else train_end
        if following is None:
            break
        durations.append(following - when)
        out["iter%d" % number] = following - when
    if durations:
        later = durations[1:] or durations
        out["iter_mean"] = sum(later) / len(later)
    if iterations and train_end is not None:
        out["train"] = train_end - iterations[0][0]
    if train_end is not None:
        out["output"] = total - train_end

    labels_loaded = first(LABELS_LOADED.match)
    labels_done = first(LABELS_DONE.match)
    if labels_loaded is not None and labels_done is not None:
        out.update(load=labels_loaded, train=labels_done - labels_loaded, output=total - labels_done)

    for key, value in out.items():
        print("%s=%s" % (key, value if isinstance(value, int) else "%.6f" % value))
    sys.stdout.flush()
    if args.expect_status is not None and status != args.expect_status:
        sys.stderr.write("phases.py: %s exited with status %d, expected %d\n"
                         % (command[0], status, args.expect_status))
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
