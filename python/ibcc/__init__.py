"""Independent Bayesian Classifier Combination: one class per item from the
answers of several imperfect workers or classifiers.

    IBCC          crowd answers in a data frame (task, worker, label), with
                  the conventions of scikit-learn and the crowd toolkits
    MajorityVote  the baselines beside it, with the same API, on the same
    DawidSkene    core as ibcc-labels --method vote and --method ds
    accuracy      the share of known tasks a method labels right
    evaluate      the scores of ibcc-eval: accuracy, macro-F1, log loss,
                  Brier score, and the counts per class
    combine       the scores of a classifier ensemble as an array, as the
                  ibcc and sibcc programs combine them
    NotFittedError      a learned attribute read before fit
    ConvergenceWarning  max_iter ended a fit before it converged

__version__ is the programs' version too (ibcc-labels --version).
"""

from ._version import __version__
from .baselines import DawidSkene, MajorityVote
from .combine import combine
from .exceptions import ConvergenceWarning, NotFittedError
from .model import IBCC
from .scoring import Evaluation, accuracy, evaluate

__all__ = ["IBCC", "MajorityVote", "DawidSkene", "accuracy", "evaluate", "Evaluation", "combine", "NotFittedError",
           "ConvergenceWarning"]
