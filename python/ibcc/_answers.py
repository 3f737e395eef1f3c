"""The answers of a data frame as the core takes them: category codes and
arrays, with no work per row in Python."""

import numpy as np
import pandas as pd

from ._classes import class_order, given_classes, kinds_differ

TASK_COLUMNS = ("task", "item", "question")
WORKER_COLUMNS = ("worker", "source", "annotator")
LABEL_COLUMNS = ("label", "answer")
SCORE_PREFIX = "p_"


def _role(columns, aliases, role, named, taken, required=True):
    """The column of a role: the one named by the parameter of the role's
    name, else the one of its aliases that no other role took."""
    if named is not None:
        if named not in columns:
            raise ValueError(f"{role}={named!r}: no such column; the data has {list(columns)!r}")
        return named
    found = [c for c in columns if c in aliases and c not in taken]
    if len(found) > 1:
        raise ValueError(f"two {role} columns, {found[0]!r} and {found[1]!r}; keep one, or name it with {role}=")
    if not found:
        if required:
            raise ValueError(
                f"no {role} column; the data has {list(columns)!r}; accepted: "
                "task, item or question; worker, source or annotator; label or answer, "
                "or one score column per class; or name them with task=, worker= and label=")
        return None
    return found[0]


def _prefixed(name):
    return isinstance(name, str) and name.startswith(SCORE_PREFIX) and len(name) > len(SCORE_PREFIX)


def _is_text(values):
    return values.dtype == object or isinstance(values.dtype, pd.StringDtype)


def _factorized(column):
    """pd.factorize, but telling apart texts that differ after a NUL byte,
    which its table of texts (pandas 1.5) reads as ending there."""
    codes, values = pd.factorize(column, sort=False)
    values = pd.Index(values)
    if not _is_text(values):
        return codes, values
    rows = column.to_numpy(dtype=object)
    merged = values.to_numpy(dtype=object).take(codes) != rows
    if not (merged & (codes >= 0)).any():
        return codes, values
    # The index of the first occurrences compares whole objects.
    values = pd.Index(rows[~column.duplicated().to_numpy() & column.notna().to_numpy()], dtype=object)
    return values.get_indexer(rows), values


def codes_of(column):
    """(codes, values): numbers from 0 per row (-1 where missing or empty, as
    an empty field of a file), and the value each code stands for.
    Categorical columns give their own codes."""
    if isinstance(column.dtype, pd.CategoricalDtype):
        codes, values = np.ascontiguousarray(column.cat.codes.to_numpy()), column.cat.categories
    else:
        codes, values = _factorized(column)
    empty = np.flatnonzero(_empty(values))
    if empty.size:
        codes = np.where(codes == empty[0], -1, codes)
    return codes, values


def _empty(values):
    """Where the values are the empty text, which stands for no value, as an empty field of a file."""
    return np.asarray(values == "", dtype=bool) if _is_text(values) else np.zeros(len(values), dtype=bool)


def _floats(column):
    """A score column as the core reads it, in place where it can."""
    dtype = np.float32 if column.dtype == np.float32 else np.float64
    if pd.api.types.is_extension_array_dtype(column.dtype):
        # A nullable column's NA is a missing score, refused as NaN is.
        return column.to_numpy(dtype=dtype, na_value=np.nan)
    return np.ascontiguousarray(column.to_numpy(), dtype=dtype)


def _score_columns(columns, classes):
    """The score column of each class: named by the class, or p_ and the class."""
    found = []
    for cls in classes:
        of_class = [c for c in columns if c == cls or c == f"{SCORE_PREFIX}{cls}"]
        if not of_class:
            raise ValueError(f"classes: no score column of class {cls!r}; name it {cls!r} or "
                             f"{SCORE_PREFIX + str(cls)!r}")
        if len(of_class) > 1:
            raise ValueError(f"two score columns of class {cls!r}, {of_class[0]!r} and {of_class[1]!r}; keep one")
        found.append(of_class[0])
    extra = [c for c in columns if c not in found]
    if extra:
        raise ValueError(f"score column {extra[0]!r} is of none of classes {list(classes)!r}")
    return found


def unknown_label_row(codes, class_of_label):
    """The first row whose label is none of the classes, or None."""
    unknown = codes >= 0
    unknown[unknown] = class_of_label[codes[unknown]] < 0
    return int(np.flatnonzero(unknown)[0]) if unknown.any() else None


def label_fault(column, row, classes):
    """Why the label on `row` of the label column is refused: none of `classes`."""
    kinds = kinds_differ(column.iloc[[row]].to_numpy(), "the label column", classes, "classes")
    return f"label {column.iloc[row]!r} is not one of classes {list(classes)!r}{kinds}"


def known_classes(true_labels, classes):
    """(tasks with a class, their class numbers in `classes`) of true_labels,
    a Series indexed by task, checked."""
    if not isinstance(true_labels, pd.Series):
        raise TypeError(f"true_labels must be a pandas Series indexed by task, not {type(true_labels).__name__}")
    tasks = true_labels.index
    empty = tasks.isna() | _empty(tasks)
    if empty.any():
        position = int(np.flatnonzero(empty)[0])
        raise ValueError(f"true_labels: empty task id ({tasks[position]!r}) at position {position} of the index")
    known = true_labels.dropna()
    if known.empty:
        raise ValueError("true_labels: no items with a class")
    repeated = known.index.duplicated()
    if repeated.any():
        second = int(np.flatnonzero(repeated)[0])
        item = known.index[second]
        first = int(np.flatnonzero(known.index == item)[0])
        raise ValueError(f"true_labels: item {item!r} already has a class at position {first}")
    numbers = classes.get_indexer(known.to_numpy())
    if (numbers < 0).any():
        bad = known.iloc[int(np.flatnonzero(numbers < 0)[0])]
        raise ValueError(f"true_labels: class {bad!r} is not one of the classes "
                         f"({', '.join(str(c) for c in classes)})"
                         f"{kinds_differ(pd.Index([bad]), 'true_labels', classes, 'the classes')}")
    return known, numbers.astype(np.int32)


class Answers:
    """The columns of one data frame of answers, ready for the core.

    Attributes: task, worker (column names), items, sources (codes per row),
    item_values, source_values (what the codes stand for), classes (an Index
    in class order), label_dtype (the label column's, None for scores), and
    labels and class_of_label (hard answers) or scores (soft answers: one
    array per class, of the columns score_columns).
    """

    def __init__(self, data, classes=None, task=None, worker=None, label=None):
        if not isinstance(data, pd.DataFrame):
            raise TypeError(f"data must be a pandas DataFrame, not {type(data).__name__}")
        columns = list(data.columns)
        named = [n for n in (task, worker, label) if n is not None]
        self.task = _role(columns, TASK_COLUMNS, "task", task, named)
        self.worker = _role(columns, WORKER_COLUMNS, "worker", worker, named)
        label = _role(columns, LABEL_COLUMNS, "label", label, named, required=False)
        self.items, self.item_values = codes_of(data[self.task])
        self.sources, self.source_values = codes_of(data[self.worker])
        self.labels = None
        self.label_dtype = None
        self.class_of_label = []
        self.scores = []
        self.score_columns = []
        classes = given_classes(classes)
        if label is not None:
            self._hard(data[label], classes)
            return
        others = [c for c in columns if c not in (self.task, self.worker)]
        # Once columns are named, the others are extra but for the scores' own names.
        if named:
            others = [c for c in others if _prefixed(c) or (classes is not None and c in classes)]
        self._soft(data, others, classes)

    def _hard(self, column, classes):
        codes, values = codes_of(column)
        if classes is None and isinstance(column.dtype, pd.CategoricalDtype):
            # Every category is a class, in their order, but the empty text, which is no label.
            classes = values[~_empty(values)]
        if classes is None:
            # Only the labels given are classes, as in a file.
            seen = np.flatnonzero(np.bincount(codes[codes >= 0], minlength=len(values)) > 0)
            classes = values[seen[class_order(values[seen])]]
        class_of_label = classes.get_indexer(values)
        row = unknown_label_row(codes, class_of_label)
        if row is not None:
            raise ValueError(f"row {column.index[row]}: {label_fault(column, row, classes)}")
        self.classes = classes
        self.labels = codes
        self.label_dtype = column.dtype
        self.class_of_label = class_of_label.tolist()

    def _soft(self, data, columns, classes):
        if not columns:
            raise ValueError(
                f"no label column, and no score column per class; the data has {list(data.columns)!r}")
        for c in columns:
            dtype = data[c].dtype
            if not pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype) or \
                    pd.api.types.is_complex_dtype(dtype):
                raise ValueError(f"score column {c!r} holds {dtype}, not real numbers")
        if classes is None:
            names = pd.Index(columns)
            prefixed = all(_prefixed(c) for c in columns)
            found = pd.Index([c[len(SCORE_PREFIX):] for c in columns]) if prefixed else names
            order = class_order(found)
            self.classes = found[order]
            self.score_columns = [names[i] for i in order]
        else:
            self.classes = classes
            self.score_columns = _score_columns(columns, classes)
        self.scores = [_floats(data[column]) for column in self.score_columns]

    def gold(self, true_labels):
        """(item codes, class numbers) of the known classes; items that no
        answer names get codes after the answered ones, and join item_values."""
        empty = (np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int32))
        if true_labels is None:
            return empty
        known, classes = known_classes(true_labels, self.classes)
        items = self.item_values.get_indexer(known.index)
        answered = items >= 0
        if not answered.any():
            raise ValueError("true_labels: no item of true_labels has answers in the data"
                             + kinds_differ(known.index, "the index of true_labels", self.item_values,
                                            "the task column"))
        new = ~answered
        items = items.astype(np.int64)
        items[new] = len(self.item_values) + np.arange(int(new.sum()))
        self.item_values = self.item_values.append(known.index[new])
        return items, classes
