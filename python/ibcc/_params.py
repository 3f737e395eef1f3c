"""scikit-learn's protocol of parameters, without scikit-learn: the
parameters are the constructor's arguments, kept as given, so that
sklearn.base.clone, set_params and the searches over parameters work."""

import inspect


class Parameters:
    """get_params, set_params and a repr of the parameters changed from
    their defaults, for a class whose __init__ stores each argument unchanged
    under its own name."""

    @classmethod
    def _defaults(cls):
        signature = inspect.signature(cls.__init__)
        return {name: p.default for name, p in signature.parameters.items() if name != "self"}

    def get_params(self, deep=True):
        """The parameters by name. No parameter holds an estimator, so `deep`
        adds nothing."""
        return {name: getattr(self, name) for name in self._defaults()}

    def set_params(self, **params):
        """Sets the parameters by name; returns self."""
        names = self._defaults()
        unknown = [name for name in params if name not in names]
        if unknown:
            raise ValueError(f"{unknown[0]!r} is not a parameter of {type(self).__name__}; "
                             f"its parameters are {', '.join(names)}")
        for name, value in params.items():
            setattr(self, name, value)
        return self

    def __repr__(self):
        # Compared by their repr: an array's == gives no single truth.
        changed = [f"{name}={getattr(self, name)!r}" for name, default in self._defaults().items()
                   if repr(getattr(self, name)) != repr(default)]
        return f"{type(self).__name__}({', '.join(changed)})"
