"""Independent Bayesian Classifier Combination: one class per item from the
answers of several imperfect workers or classifiers.

    IBCC          crowd answers in a data frame (task, worker, label), with
                  the conventions of scikit-learn and the crowd toolkits
    MajorityVote  the baselines beside it, with the same API, on the same
    DawidSkene    core as ibcc-labels --method vote and --method ds
    combine       the scores of a classifier ensemble as an array, as the
                  ibcc and sibcc programs combine them

__version__ is the programs' version too (ibcc-labels --version).
"""

from ._version import __version__
from .baselines import DawidSkene, MajorityVote
from .combine import combine
from .model import IBCC

__all__ = ["IBCC", "MajorityVote", "DawidSkene", "combine"]
