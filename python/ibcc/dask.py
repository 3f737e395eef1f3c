"""IBCC over a Dask data frame: IBCC().fit(ddf) on a Dask cluster, with the
results of IBCC().fit(ddf.compute()) to the bit, for any partitions,
workers and threads.

The answers are numbered by their place in the whole frame, then shuffled
by task so that each partition holds whole tasks, and each partition's
answers are coded once into a shard that a worker keeps across the
iterations. Each iteration the client sends the parameters, each shard runs
the E-step over its tasks and gives back the exact counts of their
posteriors, a tree adds those (whole numbers: in any order), and the client
runs the M-step and the acceleration with the same code as a fit in one
process. The tasks' results stay partitioned by task, as Dask collections;
the workers' and classes' results are pandas objects.

MajorityVote().fit(ddf) and DawidSkene().fit(ddf) go the same way: the vote
is each shard's start, without iterations; Dawid-Skene is the exact
model's driver with its own M-step.
"""

import collections
from concurrent.futures import CancelledError

import numpy as np
import pandas as pd

try:
    import dask
    import dask.dataframe as dd
    import dask.sizeof
    import distributed
except ImportError as missing:
    raise ImportError("ibcc.dask needs Dask and its distributed scheduler; on Debian: "
                      "apt-get install python3-dask python3-distributed") from missing

from . import _ibcc
from ._answers import LABEL_COLUMNS, TASK_COLUMNS, WORKER_COLUMNS, Answers, _empty, _floats, _role, codes_of, \
    known_classes, label_fault, unknown_label_row
from ._classes import class_names, class_order, given_classes, in_dtype
from ._fit import TASK_ATTRIBUTES, model_attributes, tolerance, warn_of, whole
from .model import AUTO_PRIOR, _choice, _number_text, confusion_prior_texts

def fit(model, data, true_labels=None, init=None, client=None):
    """IBCC.fit over the Dask data frame `data`, on `client` (by default the
    current one); returns `model`, which takes no result unless all are in."""
    _refuse(model, init)
    results, result, classes, workers = _on_cluster(client, lambda on: _fitted(model, data, true_labels, on))
    warn_of(result, model.n_iter is not None, 4)
    for name, collection in results.items():
        setattr(model, name, collection)
    model._take_model(result, classes, workers)
    return model


def fit_baseline(model, data, true_labels=None, client=None, task_results=None):
    """MajorityVote.fit or DawidSkene.fit over the Dask data frame `data`, as
    fit; with the tasks' results that `task_results` names where given, else
    those of the model's fit of a pandas frame."""
    names = [n for n in TASK_ATTRIBUTES if n in (model.NAMES if task_results is None else task_results)]
    results, result, classes, workers = _on_cluster(
        client, lambda on: _baseline_fitted(model, data, true_labels, on, names))
    warn_of(result, model._fixed(), 4)
    others = [name for name in model.NAMES if name not in results]
    for name, value in {**results, **model_attributes(result, classes, workers, others, model._fixed())}.items():
        setattr(model, name, value)
    return model


def _on_cluster(client, work):
    """work(client) on `client`, by default the current one; the loss of its
    scheduler ends it with a ConnectionError."""
    client = client if client is not None else distributed.get_client()
    try:
        return work(client)
    except (CancelledError, distributed.comm.CommClosedError, OSError) as lost:
        if client.status == "running":
            raise
        raise ConnectionError(f"the fit lost its Dask scheduler ({client.scheduler.address}): {lost!r}; "
                              "the model keeps no result of it") from lost


def _fitted(model, data, true_labels, client):
    """IBCC's results: the tasks' as Dask collections by attribute name, the
    rest as the core gives them, the classes and the workers."""
    roles = _roles(model, data)
    iterations = whole(model.n_iter, "n_iter", True)
    tol = tolerance(model.tol)
    max_iterations = whole(model.max_iter, "max_iter", False)
    whole(model.threads, "threads", True)
    class_prior = _number_text(model.class_prior, "class_prior")
    start = _choice(model.start, "start", ("vote", "uniform"))
    acceleration = _choice(model.acceleration, "acceleration", ("squarem", "none"))
    coded = _coded(model, data, roles, true_labels, client, start != "uniform")
    _require_counts_fit(coded)

    core = _ibcc.ShardedFit(len(coded.workers), class_names(coded.classes), class_prior,
                            confusion_prior_texts(model.confusion_prior, len(coded.classes)), start, acceleration,
                            coded.no_gold, coded.no_answers)
    passes = _Passes(client, coded.shards)
    convergence = core.run(iterations, tol, max_iterations, passes, bool(model.verbose), model.callback)
    parameters = core.parameters()

    calibration = _calibration(model, client, coded.shards, core, parameters, coded.known is not None)
    results, parts = _task_results(client, coded, passes, calibration["beta"], TASK_ATTRIBUTES)
    result = dict(convergence)
    result.update(core.sources())
    result.update(calibration)
    _add_diagnostics(result, parts, core)
    return results, result, pd.Index(coded.classes, name="label"), pd.Index(coded.workers, name="worker")


def _baseline_fitted(model, data, true_labels, client, names):
    """A baseline's results, as _fitted gives IBCC's, the tasks' those of `names`."""
    roles = _roles(model, data)
    counts = model._arguments(None)  # checked as the pandas fit checks them; they read no answers
    coded = _coded(model, data, roles, true_labels, client, True)
    passes = _Passes(client, coded.shards)  # at the start until they run
    if model.METHOD == "vote":
        # The shards start at the vote, which does not iterate: as CrowdModel::run, it has converged.
        # As VoteModel::classesAlike.
        core = None
        result = {"classes_alike": coded.no_gold == 0 and coded.no_answers == 0, "converged": True,
                  "stopped": False}
    else:
        _require_counts_fit(coded)
        core = _ibcc.ShardedFit.dawid_skene(len(coded.workers), len(coded.classes), coded.no_gold, coded.no_answers)
        result = core.run(counts["n_iter"], counts["tol"], counts["max_iter"], passes, False, None)
        result.update(core.sources())
    results, parts = _task_results(client, coded, passes, 1.0, names)
    _add_diagnostics(result, parts, core)
    return results, result, pd.Index(coded.classes, name="label"), pd.Index(coded.workers, name="worker")


# The answers coded into shards that stay on the workers: the futures of
# those with answers, and what the first pass found: the reach of the exact
# counts of each partition's sources, by the whole's number of each.
_Coded = collections.namedtuple("_Coded", ["shards", "classes", "workers", "known", "label_dtype", "no_answers",
                                           "no_gold", "no_items", "reach", "soft"])


def _coded(model, data, roles, true_labels, client, vote_start):
    """The answers of `data`, in the columns `roles` names, as shards of
    whole tasks that start each task at its vote where `vote_start`, else
    at 1/K. Each partition codes its own answers once; the client finds
    the whole's vocabularies from theirs; each partition then sends each
    shard the answers of its tasks as numbers, and each shard is built
    from its parts, in the order of the partitions."""
    gold_tasks = None if true_labels is None else _known_tasks(true_labels)
    parts = client.compute([dask.delayed(_Part)(frame, roles, gold_tasks) for frame in data.to_delayed()])
    surveys = client.gather(client.map(_survey, parts))
    classes = roles.classes if roles.label is None else _classes(model, data[roles.label], [s.labels for s in surveys])
    workers = _first_seen_of([s.sources for s in surveys])
    known = None
    if true_labels is not None:
        known = known_classes(true_labels, classes)
        _require_answered(known[0], [s.answered for s in surveys])

    offsets = np.concatenate([[0], np.cumsum([s.length for s in surveys])]).astype(np.int64)
    no_shards = max(1, min(data.npartitions, SHARDS_A_THREAD * sum(client.nthreads().values())))
    # Tasks of their own, not scattered: a lost copy is made again from the graph.
    vocabularies = client.submit(_same, (classes, workers, no_shards), pure=False)
    splits = [client.submit(_split, part, offset, vocabularies, pure=False) for part, offset in zip(parts, offsets)]
    del parts  # each partition's codes go once its split is made
    context = client.submit(_same, (classes, workers, known, vote_start), pure=False)
    faults = client.map(_fault, splits)
    shards = [client.submit(_build, [client.submit(_piece, split, s, pure=False) for split in splits], context, s,
                            pure=False) for s in range(no_shards)]
    del splits  # each piece goes once its shard is built
    statuses = client.gather(client.map(_status, shards) + faults)
    _raise_first_error([s[0] for s in statuses], client, data, offsets, roles.task, no_shards)
    label_dtype = None if roles.label is None else data[roles.label].dtype
    reach = [(workers.get_indexer(s.sources), *s.reach) for s in surveys]
    return _Coded([s for s, status in zip(shards, statuses) if status[1] > 0], classes, workers, known,
                  label_dtype, sum(s[1] for s in statuses), sum(s[2] for s in statuses),
                  sum(s[3] for s in statuses), reach, roles.label is None)


def _require_counts_fit(coded):
    """Refuses, before the first pass, answers whose exact counts could
    pass their bound over the whole fit, as the fit in one process does: a
    shard's are only a part of them."""
    _ibcc.require_counts_fit(coded.no_items, len(coded.workers), class_names(coded.classes), coded.soft,
                             coded.reach, coded.workers)


def _task_results(client, coded, passes, beta, names):
    """The tasks' results under the posteriors that `passes` left, rows
    without a known class tempered by `beta`: Dask collections by attribute
    name (of `names`), and each shard's parts of the diagnostics. The
    shards are let go: each goes once its results are made, so that a
    worker does not hold both in full."""
    outputs = [client.submit(_results, shard, passes.generation, passes.held, beta, coded.classes, coded.label_dtype,
                             pure=False) for shard in coded.shards]
    coded.shards.clear()  # the list that passes holds too
    by_name = {name: [client.submit(_part_of, output, name) for output in outputs] for name in names}
    parts = client.gather([client.submit(_stats, output) for output in outputs])
    return {name: dd.from_delayed(futures) for name, futures in by_name.items()}, parts


def _add_diagnostics(result, parts, core):
    """The diagnostics of the whole from the shards' parts; the weak
    consensus where `core` learned the workers."""
    result["answers"] = np.sum([p["answers"] for p in parts], axis=0)
    result["items_alike"] = not result["classes_alike"] and _items_alike(parts)
    result["weak_consensus"] = [] if core is None or result["classes_alike"] or result["items_alike"] else \
        core.weak_consensus(sum(p["inferred"] for p in parts), sum(p["near_uniform"] for p in parts),
                            np.sum([p["pairs"] for p in parts], axis=0))


def _refuse(model, init):
    """The options of the fit in one process that this fit does not take yet."""
    if init is not None:
        raise ValueError("init: a fit over a Dask data frame takes no warm start")
    if model.arithmetic != "exact":
        raise ValueError(f"arithmetic: {model.arithmetic!r}; a fit over a Dask data frame has the exact "
                         "arithmetic only")
    if isinstance(model.confusion_prior, str) and model.confusion_prior == AUTO_PRIOR:
        raise ValueError("confusion_prior: 'auto' is not fitted over a Dask data frame; give numbers or 'pooled'")


# The columns of the answers: the task's, the worker's, and the label's
# (hard answers) or else a score column per class, and the classes that
# those columns name.
_Roles = collections.namedtuple("_Roles", ["task", "worker", "label", "scores", "classes"])


def _roles(model, data):
    columns = list(data.columns)
    named = [n for n in (model.task, model.worker, model.label) if n is not None]
    task = _role(columns, TASK_COLUMNS, "task", model.task, named)
    worker = _role(columns, WORKER_COLUMNS, "worker", model.worker, named)
    label = _role(columns, LABEL_COLUMNS, "label", model.label, named, required=False)
    if label is not None:
        return _Roles(task, worker, label, [], None)
    # Soft answers: their columns and classes are the frame's, as the pandas fit finds them.
    empty = Answers(data._meta, model.classes, model.task, model.worker, model.label)
    return _Roles(task, worker, None, empty.score_columns, empty.classes)


def _known_tasks(true_labels):
    """The tasks of true_labels, for the first pass to find among the answers."""
    if not isinstance(true_labels, pd.Series):
        raise TypeError(f"true_labels must be a pandas Series indexed by task, not {type(true_labels).__name__}")
    return true_labels.dropna().index


def _first_seen_of(indexes):
    """The values of the partitions' indexes in order of first appearance over all of them."""
    return indexes[0].append(list(indexes[1:])).unique()


class _Part:
    """A partition's answers coded by its own numbering of tasks, workers
    and labels (or with their scores, a column per class), as the first
    pass leaves them for the second."""

    def __init__(self, frame, roles, gold_tasks):
        self.length = len(frame)
        self.answered = None if gold_tasks is None else gold_tasks.isin(frame[roles.task])
        self.items, self.item_values = _narrow_codes(frame[roles.task])
        self.sources, self.source_values = _narrow_codes(frame[roles.worker])
        self.labels, self.label_values = None, pd.Index([])
        if roles.label is not None:
            self.labels, self.label_values = _narrow_codes(frame[roles.label])
        self.scores = [_floats(frame[column]) for column in roles.scores]


def _narrow_codes(column):
    codes, values = codes_of(column)
    return codes.astype(_width(len(values))), values


def _width(bound):
    """The narrowest signed whole type that holds -1 and every number below `bound`."""
    return next(t for t in (np.int8, np.int16, np.int32, np.int64) if bound <= np.iinfo(t).max)


# What the first pass learns of a partition: its length, its workers and
# labels in order of first appearance, which known tasks it answers, and
# how far the exact counts of those workers can reach (the low and the high
# halves of their cells, _ibcc.count_reach's, a row of cells per worker).
_Survey = collections.namedtuple("_Survey", ["length", "sources", "labels", "answered", "reach"])


def _survey(part):
    labels = part.label_values if part.labels is None else _present(part.labels, part.label_values)
    sources = _first_codes(part.sources)
    low, high = _ibcc.count_reach(_aligned(part.sources), len(part.source_values), list(_aligned(tuple(part.scores))))
    width = max(1, len(part.scores))
    cells = (sources.astype(np.int64)[:, np.newaxis] * width + np.arange(width)).ravel()
    return _Survey(part.length, part.source_values.take(sources), labels, part.answered, (low[cells], high[cells]))


def _first_codes(codes):
    """The codes given, in order of first appearance."""
    return pd.unique(codes[codes >= 0])


def _present(codes, values):
    return values.take(_first_codes(codes))


def _classes(model, column, seen):
    """The classes, in the order that the fit in one process finds them."""
    if model.classes is not None:
        return given_classes(model.classes)
    if isinstance(column.dtype, pd.CategoricalDtype):
        categories = column.dtype.categories
        return categories[~_empty(categories)]
    labels = _first_seen_of(seen)
    return labels[class_order(labels)]


def _require_answered(known, answered):
    found = np.logical_or.reduce(answered)
    if not found.any():
        raise ValueError("true_labels: no item of true_labels has answers in the data")
    if not found.all():
        missing = known.index[int(np.flatnonzero(~found)[0])]
        raise ValueError(f"true_labels: task {missing!r} has no answers; a fit over a Dask data frame takes the "
                         "known classes of answered tasks only")


def _aligned(values):
    """Arrays as the core reads them, in place: contiguous and aligned, which
    arrays that came over the network in parts of a message may not be.
    A tuple of them, or None, alike."""
    if values is None:
        return None
    if isinstance(values, tuple):
        return tuple(_aligned(v) for v in values)
    return np.require(values, requirements=["C_CONTIGUOUS", "ALIGNED"]) if isinstance(values, np.ndarray) else values


class _Shard:
    """A shard's answers as a worker keeps them: the core's table, its
    tasks and the row where each came first in the whole frame; or why its
    answers are refused (see _fault). Pickled as its table's arrays, and
    built again from them where it lands, at the start: its passes take it
    on from there."""

    def __init__(self, core=None, tasks=None, first_rows=None, error=None, classes=None, vote_start=True):
        self.core = core
        self.tasks = tasks
        self.first_rows = first_rows
        self.error = error
        self.classes = classes
        self.vote_start = vote_start

    def __reduce__(self):
        state = None if self.core is None else self.core.state()
        return _restored, (state, self.tasks, self.first_rows, self.error, self.classes, self.vote_start)


def _restored(state, tasks, first_rows, error, classes, vote_start):
    # Aligned where it lands: the arrays of a message may not be.
    core = None if state is None else _ibcc.Shard.restored(*_aligned(state), classes, vote_start)
    return _Shard(core, tasks, first_rows, error, classes, vote_start)


@dask.sizeof.sizeof.register(_Shard)
def _shard_size(shard):
    """What a shard holds. Dask moves small data to its tasks; a shard told
    as small would be moved to each pass's parameters, and built again there."""
    return (0 if shard.core is None else shard.core.no_bytes()) + dask.sizeof.sizeof(shard.tasks) + \
        dask.sizeof.sizeof(shard.first_rows)


# The order of the refusals of the fit in one process: the labels are
# checked first, then every answer's ids, then repeated answers. A refusal
# is (its kind, the row it names, its text): a list of texts and rows, each
# a row of the whole frame or a shard's place of an answer (see _build),
# which the client names by partition and index label.
LABEL_FAULT, ROW_FAULT, REPEAT_FAULT = range(3)

# Shards per thread of the cluster: a few, so that a worker builds and
# holds its share in parts and a lost worker's shards are rebuilt on several.
SHARDS_A_THREAD = 4


def _split(part, offset, vocabularies):
    """A partition's answers in the whole's numbers of workers and classes
    (or with their scores), cut into the parts of each shard (a shard holds
    the tasks whose hash falls to it), and the refusal of a label that is no
    class, or None."""
    classes, workers, no_shards = vocabularies
    sources = _in_whole(part.sources, workers.get_indexer(part.source_values), len(workers))
    fault = None
    if part.labels is None:
        answers = part.scores
    else:
        class_of_label = classes.get_indexer(part.label_values)
        answers = _in_whole(part.labels, class_of_label, len(classes))
        bad = unknown_label_row(part.labels, class_of_label)
        if bad is not None:
            label = pd.Series(part.label_values.take([part.labels[bad]]))
            fault = (LABEL_FAULT, offset + bad, [offset + bad, ": " + label_fault(label, 0, classes)])
    home, row_home = _homes(part.items, part.item_values, no_shards)
    first_rows = offset + _ibcc.first_answers(_aligned(part.items), len(part.item_values))
    order = np.argsort(row_home, kind="stable")
    bounds = np.searchsorted(row_home, np.arange(no_shards + 1), sorter=order)
    pieces = []
    for s in range(no_shards):
        rows = order[bounds[s]:bounds[s + 1]]
        its_tasks = np.flatnonzero(home == s)
        renumbered = np.full(len(part.item_values), -1, dtype=_width(len(its_tasks)))
        renumbered[its_tasks] = np.arange(len(its_tasks))
        items = part.items[rows]
        items = np.where(items >= 0, renumbered[np.maximum(items, 0)], -1).astype(renumbered.dtype)
        pieces.append(_Piece(items, part.item_values.take(its_tasks), sources[rows],
                             [column[rows] for column in answers] if part.labels is None else answers[rows],
                             first_rows[its_tasks]))
    return pieces, fault


# A partition's answers for one shard: their tasks (numbered within the
# piece), the texts of those tasks, their sources, their labels (or a list
# of score columns), and each task's first row in the whole frame.
_Piece = collections.namedtuple("_Piece", ["items", "tasks", "sources", "answers", "first_rows"])


def _homes(items, item_values, no_shards):
    """The shard of each task (-1 for an empty id: it has none) and of each
    answer: an answer without a task goes to the first shard, which refuses it."""
    home = (pd.util.hash_pandas_object(item_values, index=False).to_numpy() % np.uint64(no_shards))
    home = home.astype(_width(no_shards))
    home[_empty(item_values)] = -1
    return home, np.where(items >= 0, home[np.maximum(items, 0)], 0).astype(home.dtype)


def _row_in_piece(frame, task, no_shards, shard, index):
    """The row in its partition `frame` of the answer at `index` in the piece
    of `shard` that _split cut: a piece keeps the order of the partition,
    and does not carry the rows themselves, which only a refusal names."""
    items, item_values = _narrow_codes(frame[task])
    return int(np.flatnonzero(_homes(items, item_values, no_shards)[1] == shard)[index])


def _in_whole(codes, whole_of_code, bound):
    """Codes of a partition's own numbering in the whole's, -1 kept where missing or none."""
    return np.where(codes >= 0, whole_of_code[np.maximum(codes, 0)], -1).astype(_width(bound))


def _piece(split, shard):
    return split[0][shard]


def _fault(split):
    """A split's refusal as _status gives one."""
    return split[1], 0, 0, 0


def _build(pieces, context, shard):
    """The shard numbered `shard` from its pieces, one of each partition in
    order: so its answers keep the order of the whole frame."""
    classes, workers, known, vote_start = context
    parts = [p for p, piece in enumerate(pieces) if len(piece.items)]
    pieces = [pieces[p] for p in parts]
    if not pieces:
        return _Shard()
    sources = np.concatenate([piece.sources for piece in pieces])
    labels, scores = None, []
    if isinstance(pieces[0].answers, list):
        scores = [np.concatenate([piece.answers[k] for piece in pieces]) for k in range(len(classes))]
    else:
        labels = np.concatenate([piece.answers for piece in pieces])
    values = pieces[0].tasks.append([piece.tasks for piece in pieces[1:]])
    codes, tasks = pd.factorize(values)
    codes = codes.astype(_width(len(tasks)))
    value_starts = np.cumsum([0] + [len(piece.tasks) for piece in pieces])
    answer_starts = np.cumsum([0] + [len(piece.items) for piece in pieces])
    # Filled piece by piece: a shard's answers are many, and held once.
    items = np.empty(answer_starts[-1], dtype=codes.dtype)
    for k, (start, piece) in enumerate(zip(value_starts, pieces)):
        local = piece.items.astype(np.int64)
        items[answer_starts[k]:answer_starts[k + 1]] = np.where(local >= 0, codes[start + np.maximum(local, 0)], -1)

    def place(answer):
        """Where the shard's answer `answer` came from: (partition, shard, its index in that partition's piece)."""
        k = int(np.searchsorted(answer_starts, answer, side="right")) - 1
        return parts[k], shard, int(answer) - int(answer_starts[k])

    gold_items = np.zeros(0, dtype=np.int64)
    gold_classes = np.zeros(0, dtype=np.int32)
    if known is not None:
        places = tasks.get_indexer(known[0].index)
        gold_items = places[places >= 0].astype(np.int64)
        gold_classes = np.ascontiguousarray(known[1][places >= 0])
    try:
        core = _ibcc.Shard(items, sources, len(tasks), len(workers), labels,
                           list(range(len(classes))) if labels is not None else [], scores, class_names(classes),
                           gold_items, gold_classes, vote_start)
    except _ibcc.RefusedRow as refused:
        answer, cause = refused.args
        at = place(answer)
        return _Shard(error=(ROW_FAULT, at, [at, f": {cause}"]))
    except _ibcc.RepeatedAnswer as repeat:
        first, second = repeat.args
        return _Shard(error=(REPEAT_FAULT, place(second),
                             [place(second), f': source "{workers[sources[second]]}" already answered item '
                                             f'"{tasks[items[second]]}" on ', place(first)]))
    # The row of each task's first answer: that of its first partition.
    first_rows = np.concatenate([piece.first_rows for piece in pieces])[_ibcc.first_answers(codes, len(tasks))]
    in_core = core.item_codes()  # the tasks in the core's order
    return _Shard(core, tasks.take(in_core), first_rows.take(in_core), classes=class_names(classes),
                  vote_start=vote_start)


def _status(shard):
    """(refusal or None, answers, known tasks, tasks) of a shard."""
    if shard.core is None:
        return shard.error, 0, 0, 0
    return None, shard.core.no_answers(), shard.core.no_gold(), len(shard.tasks)


def _raise_first_error(errors, client, data, offsets, task, no_shards):
    """The refusal that the fit in one process would meet first, its rows
    named by their partitions and index labels. A shard names an answer by
    its place in a piece (see _build), whose row its partition gives."""
    found = [e for e in errors if e is not None]
    if not found:
        return
    places = list({p for e in found for p in [e[1], *e[2]] if isinstance(p, tuple)})
    frames = data.to_delayed()
    rows = client.gather(client.compute([dask.delayed(_row_in_piece)(frames[p], task, no_shards, s, i)
                                         for p, s, i in places]))
    row_of = {place: int(offsets[place[0]]) + row for place, row in zip(places, rows)}

    def row(p):
        return row_of[p] if isinstance(p, tuple) else p

    _, _, parts = min(found, key=lambda e: (e[0], row(e[1])))
    raise ValueError("".join(p if isinstance(p, str) else _where(client, data, offsets, row(p)) for p in parts))


def _where(client, data, offsets, row):
    part = int(np.searchsorted(offsets, row, side="right")) - 1
    index = client.compute(data.get_partition(part).index).result()
    return f"partition {part}, row {index[row - offsets[part]]}"


class _Passes:
    """The shards' passes as the core's driver asks for them. The shards'
    posteriors are those of the parameters of one generation: each pass
    names it and sends its parameters, so that a shard built again (its
    worker lost) catches up from them."""

    def __init__(self, client, shards):
        self.client = client
        self.shards = shards
        self.generation = 0
        self.held = None  # the future of that generation's parameters; None: the start

    def __call__(self, parameters, measure):
        client = self.client
        # As a task of its own, not scattered: a lost copy is made again from the graph.
        sent = None if parameters is None else client.submit(_same, parameters, pure=False)
        counts = [client.submit(_pass, shard, sent, self.generation, self.held, measure, pure=False)
                  for shard in self.shards]
        total = _aligned(_tree(client, counts).result())
        if sent is not None:
            self.generation += 1
            self.held = sent
        return total


def _same(value):
    return value


def _pass(shard, parameters, generation, held, measure):
    return shard.core.pass_(_aligned(parameters), generation, _aligned(held), measure)


def _add_movement(a, b):
    """The sum of two shards' movements of their posteriors, whole numbers;
    -1 (undefined: a NaN, which never passes for convergence) stays so."""
    return -1 if a < 0 or b < 0 else a + b


def _add(a, b):
    # Whole numbers in uint64, as the core adds them, and Python ints: exact, in any order.
    return _exact_sum(a[0], b[0]), _exact_sum(a[1], b[1]), _add_movement(a[2], b[2]), a[3] + b[3]


def _exact_sum(a, b):
    """The sum of two arrays of counts, refused where it would wrap: the
    check before the first pass leaves none that could."""
    total = a + b
    if (total < a).any():
        raise OverflowError("the shards' exact counts passed 2^64 steps when added; the fit cannot go on")
    return total


def _tree(client, futures):
    """The sum of the futures' counts, added pairwise on the workers."""
    while len(futures) > 1:
        futures = [client.submit(_add, futures[i], futures[i + 1]) if i + 1 < len(futures) else futures[i]
                   for i in range(0, len(futures), 2)]
    return futures[0]


def _held_out(shard, parameters):
    places, known, rows = shard.core.held_out(_aligned(parameters))
    return shard.first_rows.take(places), known, rows


def _calibration(model, client, shards, core, parameters, has_gold):
    """The known tasks' calibration, their rows gathered in the order of the
    fit in one process (that of their first answers), where the sums over
    them decide the bits."""
    if not has_gold:
        if model.calibrate:
            raise ValueError("calibrate fits its temperature on items of known class, and none is known")
        return {"beta": 1.0, "temperature": 1.0, "gold_items": 0, "gold_confidence": 0.0, "gold_accuracy": 0.0,
                "gold_calibrated_confidence": 0.0}
    sent = client.submit(_same, parameters, pure=False)
    parts = client.gather([client.submit(_held_out, shard, sent, pure=False) for shard in shards])
    first_rows = np.concatenate([p[0] for p in parts])
    order = np.argsort(first_rows, kind="stable")
    known = np.concatenate([p[1] for p in parts])[order]
    rows = np.ascontiguousarray(np.concatenate([p[2] for p in parts])[order])
    return core.calibration(rows, known.tolist(), bool(model.calibrate))


def _results(shard, generation, held, beta, classes, label_dtype):
    """A shard's tasks' results as pandas objects, and its parts of the diagnostics of the whole."""
    found = shard.core.results(generation, _aligned(held), beta)
    tasks = pd.Index(shard.tasks, name="task")
    classes = pd.Index(classes, name="label")
    posteriors = found["posteriors"]
    return {
        "probas_": pd.DataFrame(posteriors, index=tasks, columns=classes),
        "labels_": pd.Series(in_dtype(classes, label_dtype).take(posteriors.argmax(axis=1)), index=tasks,
                            name="agg_label"),
        "confidence_": pd.Series(found["confidence"], index=tasks, name="confidence"),
        "entropy_": pd.Series(found["entropy"], index=tasks, name="entropy"),
        "stats": {k: found[k] for k in ("inferred", "near_uniform", "alike", "first_unknown", "pairs", "answers")},
    }


def _stats(output):
    return output["stats"]


def _part_of(output, name):
    return output[name]


def _items_alike(parts):
    """Whether every task without a known class, in every shard, has the same row, where there are two or more."""
    if sum(p["inferred"] for p in parts) < 2 or not all(p["alike"] for p in parts):
        return False
    firsts = [p["first_unknown"] for p in parts if p["inferred"] > 0]
    return all(bool((row == firsts[0]).all()) for row in firsts)


if __name__ == "__main__":
    from ._dask_cli import main
    raise SystemExit(main())
