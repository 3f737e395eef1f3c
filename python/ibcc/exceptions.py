"""What the estimators raise beyond Python's own kinds, as
scikit-learn's exception of the same name is."""


class NotFittedError(ValueError, AttributeError):
    """A learned attribute (labels_, errors_, ...) read before fit: both a
    ValueError and an AttributeError, so that hasattr() says False."""

