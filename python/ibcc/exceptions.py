"""What the estimators raise and warn of beyond Python's own kinds, as
scikit-learn's exceptions of the same names are."""


class NotFittedError(ValueError, AttributeError):
    """A learned attribute (labels_, errors_, ...) read before fit: both a
    ValueError and an AttributeError, so that hasattr() says False."""


class ConvergenceWarning(UserWarning):
    """max_iter ended a fit before its change fell below tol."""
