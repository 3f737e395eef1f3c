"""The answers of a data frame as the core takes them: category codes and
arrays, with no work per row in Python."""

import numpy as np
import pandas as pd

from . import _ibcc

TASK_COLUMNS = ("task", "item", "question")
WORKER_COLUMNS = ("worker", "source", "annotator")
LABEL_COLUMNS = ("label", "answer")
SCORE_PREFIX = "p_"


def _role(columns, aliases, role, required=True):
    found = [c for c in columns if c in aliases]
    if len(found) > 1:
        raise ValueError(f"two {role} columns, {found[0]!r} and {found[1]!r}; keep one")
    if not found:
        if required:
            raise ValueError(
                f"no {role} column; the data has {list(columns)!r}; accepted: "
                "task, item or question; worker, source or annotator; label or answer, "
                "or one score column per class")
        return None
    return found[0]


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
    if _is_text(values):
        empty = np.flatnonzero(np.asarray(values == "", dtype=bool))
        if empty.size:
            codes = np.where(codes == empty[0], -1, codes)
    return codes, values


def class_order(values):
    """The positions of `values` in the order the programs give classes:
    numeric order when every name is a number, else byte order of the names."""
    names = [str(v) for v in values]
    if len(set(names)) != len(names):
        raise ValueError(f"the classes {list(values)!r} are not told apart by their names")
    place = {name: i for i, name in enumerate(names)}
    return np.array([place[name] for name in _ibcc.sorted_classes(names)], dtype=np.intp)


def _floats(column):
    """A score column as the core reads it, in place where it can."""
    dtype = np.float32 if column.dtype == np.float32 else np.float64
    if pd.api.types.is_extension_array_dtype(column.dtype):
        # A nullable column's NA is a missing score, refused as NaN is.
        return column.to_numpy(dtype=dtype, na_value=np.nan)
    return np.ascontiguousarray(column.to_numpy(), dtype=dtype)


class Answers:
    """The columns of one data frame of answers, ready for the core.

    Attributes: task, worker (column names), items, sources (codes per row),
    item_values, source_values (what the codes stand for), classes (an Index
    in class order), and labels and class_of_label (hard answers) or scores
    (soft answers: one array per class).
    """

    def __init__(self, data):
        if not isinstance(data, pd.DataFrame):
            raise TypeError(f"data must be a pandas DataFrame, not {type(data).__name__}")
        columns = list(data.columns)
        self.task = _role(columns, TASK_COLUMNS, "task")
        self.worker = _role(columns, WORKER_COLUMNS, "worker")
        label = _role(columns, LABEL_COLUMNS, "label", required=False)
        self.items, self.item_values = codes_of(data[self.task])
        self.sources, self.source_values = codes_of(data[self.worker])
        self.labels = None
        self.class_of_label = []
        self.scores = []
        if label is not None:
            self._hard(data[label])
        else:
            self._soft(data, [c for c in columns if c not in (self.task, self.worker)])

    def _hard(self, column):
        codes, values = codes_of(column)
        # Only the labels given are classes, as in a file: a category no row uses is none.
        used = np.bincount(codes[codes >= 0], minlength=len(values)) > 0
        seen = np.flatnonzero(used)
        order = seen[class_order(values[seen])]
        self.classes = values[order]
        class_of_label = np.full(len(values), -1, dtype=np.intp)
        class_of_label[order] = np.arange(len(order))
        self.labels = codes
        self.class_of_label = class_of_label.tolist()

    def _soft(self, data, columns):
        if not columns:
            raise ValueError(
                f"no label column, and no score column per class; the data has {list(data.columns)!r}")
        names = pd.Index(columns)
        prefixed = all(isinstance(c, str) and c.startswith(SCORE_PREFIX) and len(c) > 2 for c in columns)
        classes = pd.Index([c[len(SCORE_PREFIX):] for c in columns]) if prefixed else names
        for c in columns:
            dtype = data[c].dtype
            if not pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype) or \
                    pd.api.types.is_complex_dtype(dtype):
                raise ValueError(f"score column {c!r} holds {dtype}, not real numbers")
        order = class_order(classes)
        self.classes = classes[order]
        self.scores = [_floats(data[names[i]]) for i in order]

    def gold(self, true_labels):
        """(item codes, class numbers) of the known classes; items that no
        answer names get codes after the answered ones, and join item_values."""
        empty = (np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int32))
        if true_labels is None:
            return empty
        if not isinstance(true_labels, pd.Series):
            raise TypeError(f"true_labels must be a pandas Series indexed by task, not {type(true_labels).__name__}")
        tasks = true_labels.index
        empty = tasks.isna() | (np.asarray(tasks == "", dtype=bool) if _is_text(tasks) else False)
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
        classes = self.classes.get_indexer(known.to_numpy())
        if (classes < 0).any():
            bad = known.iloc[int(np.flatnonzero(classes < 0)[0])]
            raise ValueError(f"true_labels: class {bad!r} is not one of the classes "
                             f"({', '.join(str(c) for c in self.classes)})")
        items = self.item_values.get_indexer(known.index)
        answered = items >= 0
        if not answered.any():
            raise ValueError("true_labels: no item of true_labels has answers in the data")
        new = ~answered
        items = items.astype(np.int64)
        items[new] = len(self.item_values) + np.arange(int(new.sum()))
        self.item_values = self.item_values.append(known.index[new])
        return items, classes.astype(np.int32)
