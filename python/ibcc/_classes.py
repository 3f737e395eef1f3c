"""The classes of a fit: their order as the programs give it, the classes a
caller fixes, and the classes as the labels' own values."""

import numpy as np
import pandas as pd

from . import _ibcc


def class_names(values):
    """The classes' names as the core and the programs know them: told apart."""
    names = [str(v) for v in values]
    if len(set(names)) != len(names):
        raise ValueError(f"the classes {list(values)!r} are not told apart by their names")
    return names


def class_order(values):
    """The positions of `values` in the order the programs give classes:
    numeric order when every name is a number, else byte order of the names."""
    names = class_names(values)
    place = {name: i for i, name in enumerate(names)}
    return np.array([place[name] for name in _ibcc.sorted_classes(names)], dtype=np.intp)


def given_classes(classes):
    """The classes= parameter as an Index, in its order; None where not given."""
    if classes is None:
        return None
    if isinstance(classes, str) or not pd.api.types.is_list_like(classes):
        raise ValueError(f"classes: {classes!r} is not a list of classes")
    given = pd.Index(list(classes))
    if len(given) < 2:
        raise ValueError(f"classes: a fit needs at least 2 classes, found {len(given)}")
    empty = given.isna() | np.asarray([isinstance(c, str) and c == "" for c in given], dtype=bool)
    if empty.any():
        raise ValueError(f"classes: class {given[int(np.flatnonzero(empty)[0])]!r} is empty")
    repeated = given.duplicated()
    if repeated.any():
        raise ValueError(f"classes: class {given[int(np.flatnonzero(repeated)[0])]!r} is given twice")
    class_names(given)
    return given


def kinds_differ(values, name, others, other_name):
    """'; ...' telling that two sets of ids or classes hold values of
    different kinds (str against int), which never compare equal; else ''."""
    kind, other_kind = (pd.api.types.infer_dtype(v, skipna=True) for v in (values, others))
    if kind == other_kind:
        return ""
    return (f"; {name} holds {kind} values, such as {values[0]!r}, and {other_name} {other_kind} ones, such as "
            f"{others[0]!r}, which never compare equal")


def in_dtype(classes, dtype):
    """The classes as values of `dtype` (the label column's: int32, a
    categorical, ...), where it holds each of them unchanged; else as they are."""
    values = pd.Series(classes)
    if dtype is None:
        return values.array
    try:
        typed = values.astype(dtype)
    except (TypeError, ValueError):
        return values.array
    same = typed.astype(object).tolist() == values.astype(object).tolist()
    return typed.array if same else values.array
