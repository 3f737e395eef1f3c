"""python3 -m ibcc.dask: ibcc-labels over CSV files on a Dask cluster.

The answers are read as text, as ibcc-labels reads them; the predictions go
to OUT/ as one CSV file per partition of tasks, and --confusion and --sources
write what ibcc-labels writes. Every file is written aside first and put in
place once all are written: a run that fails leaves the earlier outputs as
they were."""

import argparse
import contextlib
import csv
import glob
import os
import shutil
import sys
import tempfile

import pandas as pd

# The digits that give back the same double, as the programs write them.
FLOAT_FORMAT = "%.17g"
METHODS = ("ibcc", "ds", "vote")


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m ibcc.dask",
                                     description="Combines crowd answers into one class per item by IBCC, on a "
                                                 "Dask cluster, with ibcc-labels' results.")
    parser.add_argument("answers", nargs="+", metavar="ANSWERS", help="CSV files of answers, or globs of them")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="folder for the predictions, one predictions-N.csv per partition of tasks")
    parser.add_argument("--method", choices=METHODS, default="ibcc", metavar="M",
                        help="ibcc (the default); ds: Dawid-Skene's EM, as ibcc-labels --method ds; vote: each "
                             "item's share of the votes, which takes no --confusion or --sources")
    parser.add_argument("--gold", metavar="FILE", help="known classes: a CSV file of columns item and class")
    parser.add_argument("--confusion", metavar="FILE", help="each source's expected confusion matrix")
    parser.add_argument("--sources", metavar="FILE", help="each source's answers, accuracy and spammer score")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler to fit on; without it, a local cluster of a process per core")
    options = parser.parse_args(argv)
    for name in ("confusion", "sources"):
        if options.method == "vote" and getattr(options, name) is not None:
            parser.error(f"--{name}: the majority vote neither iterates nor learns the sources' confusion matrices; "
                         "drop it, or give --method ds or ibcc")
    return options


def _prediction_rows(probas, labels, confidence, entropy, gold):
    rows = probas.copy()
    rows.columns = [str(c) for c in rows.columns]
    rows["predicted"] = labels.astype(str)
    rows["confidence"] = confidence
    rows["entropy"] = entropy
    if gold is not None:
        rows["gold"] = gold.reindex(rows.index).fillna("").to_numpy()
    return rows.rename_axis("item").reset_index()


def _write(path, header, rows):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def _number(value):
    return FLOAT_FORMAT % value


def _confusion_rows(model):
    errors = model.errors_
    classes = [str(c) for c in errors.columns]
    for worker in model.skills_.index:
        matrix = errors.loc[worker]
        for true_class, column in zip(classes, errors.columns):
            for label, row in zip(classes, matrix.index):
                yield worker, true_class, label, _number(matrix.at[row, column])


def _source_rows(model):
    intervals = model.skill_intervals_
    for worker in model.skills_.index:
        yield (worker, model.answers_[worker], _number(model.skills_[worker]), _number(intervals.at[worker, "low"]),
               _number(intervals.at[worker, "high"]), _number(model.spammer_scores_[worker]))


def main(argv=None):
    options = _arguments(sys.argv[1:] if argv is None else argv)
    try:
        _run(options)
    except (ValueError, TypeError, ConnectionError, OSError) as error:
        print(f"python3 -m ibcc.dask: {error}", file=sys.stderr)
        return 1
    return 0


def _run(options):
    import dask.dataframe as dd
    import distributed

    from . import IBCC, DawidSkene, MajorityVote
    from ._fit import TASK_ATTRIBUTES
    from .dask import fit_baseline

    answers = dd.read_csv(options.answers, dtype=str, keep_default_na=False)
    gold = None
    if options.gold is not None:
        known = pd.read_csv(options.gold, dtype=str, keep_default_na=False)
        gold = pd.Series(known["class"].to_numpy(), index=known["item"].to_numpy())
    with contextlib.ExitStack() as stack:
        if options.scheduler is not None:
            client = stack.enter_context(distributed.Client(options.scheduler))
        else:
            # On this machine only.
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=os.cpu_count() or 1, threads_per_worker=1, host="127.0.0.1", dashboard_address="127.0.0.1:0"))
            client = stack.enter_context(distributed.Client(cluster))
        if options.method == "ibcc":
            model = IBCC().fit(answers, gold, client=client)
        else:
            # Every column of the predictions, the vote's confidence and entropy too.
            baseline = MajorityVote() if options.method == "vote" else DawidSkene()
            model = fit_baseline(baseline, answers, gold, client, TASK_ATTRIBUTES)
        predictions = dd.map_partitions(_prediction_rows, model.probas_, model.labels_, model.confidence_,
                                        model.entropy_, gold, align_dataframes=False)
        staged = stack.enter_context(_Staged())
        folder = staged.folder(options.output)
        predictions.to_csv(os.path.join(folder, "predictions-*.csv"), index=False, float_format=FLOAT_FORMAT)
        if options.confusion is not None:
            _write(staged.file(options.confusion), ["source", "true_class", "label", "probability"],
                   _confusion_rows(model))
        if options.sources is not None:
            _write(staged.file(options.sources), ["source", "answers", "accuracy", "accuracy_low", "accuracy_high",
                                                  "spammer_score"], _source_rows(model))
        staged.publish()


class _Staged:
    """Outputs written aside, each beside its place, and put in place by
    publish(); on leaving without it, removed."""

    def __init__(self):
        self.files = []  # (aside, place)
        self.folders = []

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        for aside, _ in self.files:
            with contextlib.suppress(FileNotFoundError):
                os.remove(aside)
        for aside, _ in self.folders:
            shutil.rmtree(aside, ignore_errors=True)

    def file(self, place):
        handle, aside = tempfile.mkstemp(prefix=f".{os.path.basename(place)}.", dir=_folder_of(place))
        os.close(handle)
        os.chmod(aside, 0o666 & ~_umask())
        self.files.append((aside, place))
        return aside

    def folder(self, place):
        aside = tempfile.mkdtemp(prefix=f".{os.path.basename(os.path.abspath(place))}.", dir=_folder_of(place))
        os.chmod(aside, 0o777 & ~_umask())
        self.folders.append((aside, place))
        return aside

    def publish(self):
        for aside, place in self.folders:
            if not os.path.isdir(place):
                os.rename(aside, place)
                continue
            # An earlier run's partitions go: they may be more than this run's.
            for old in glob.glob(os.path.join(glob.escape(place), "predictions-*.csv")):
                os.remove(old)
            for name in sorted(os.listdir(aside)):
                os.replace(os.path.join(aside, name), os.path.join(place, name))
        for aside, place in self.files:
            os.replace(aside, place)


def _umask():
    """The process's umask, which only setting one reads (this program's own thread alone)."""
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def _folder_of(place):
    folder = os.path.dirname(os.path.abspath(place))
    os.makedirs(folder, exist_ok=True)
    return folder


if __name__ == "__main__":
    sys.exit(main())
