"""The exact arithmetic against a numpy float64 implementation of the same
updates, written here from the model's equations: Dirichlet class
proportions and confusion rows updated from the posterior-weighted counts,
then each task's posterior from the expected logarithms.

Two references:
- counts quantised as the engine keeps them (each term rounded to a whole
  step of 2**-32): the engine's numbers within a few steps plus 1e-12 over
  many iterations, for any thread count;
- counts as plain float64 sums: the engine's counts within the bound of
  their rounding, n * 2**-33 for a count of n terms, plus 1e-12."""

import numpy as np
import pandas as pd
import pytest

import ibcc

STEP = 2.0 ** -32
CLASSES = ["a", "b", "c"]


def digamma(x):
    """psi(x) for x > 0: shifted up past 10, then the asymptotic series."""
    x = np.array(x, dtype=np.float64)
    shift = np.zeros_like(x)
    while np.any(x < 10):
        small = x < 10
        shift[small] -= 1.0 / x[small]
        x = np.where(small, x + 1, x)
    inv2 = 1.0 / (x * x)
    series = inv2 * (1 / 12 - inv2 * (1 / 120 - inv2 * (1 / 252 - inv2 * (1 / 240 - inv2 / 132))))
    return shift + np.log(x) - 0.5 / x - series


def crowd(seed, soft, n_gold, n_tasks=80, n_workers=9, per_task=4):
    """Tasks of 3 classes, workers of mixed skill; soft answers put most
    weight on their label. Returns (answers, gold Series)."""
    rng = np.random.default_rng(seed)
    truth = rng.integers(0, 3, n_tasks)
    skill = rng.uniform(0.3, 0.9, n_workers)
    rows = []
    for t in range(n_tasks):
        for w in rng.choice(n_workers, per_task, replace=False):
            label = truth[t] if rng.random() < skill[w] else rng.integers(0, 3)
            row = {"task": f"t{t}", "worker": f"w{w}"}
            if soft:
                scores = rng.dirichlet(np.ones(3)) * 0.6
                scores[label] += 0.4
                row.update({"p_" + c: scores[k] for k, c in enumerate(CLASSES)})
            else:
                row["label"] = CLASSES[label]
            rows.append(row)
    gold = pd.Series([CLASSES[truth[t]] for t in range(n_gold)], index=[f"t{t}" for t in range(n_gold)],
                     dtype=object)
    return pd.DataFrame(rows), gold


class Reference:
    """The updates in float64 over the answers as arrays: per answer its
    task, worker and a row of scores (one-hot for a label)."""

    def __init__(self, answers, gold, tasks, workers, class_prior, confusion_prior, quantise):
        self.task = tasks.get_indexer(answers["task"])
        self.worker = workers.get_indexer(answers["worker"])
        if "label" in answers:
            self.scores = (answers["label"].to_numpy()[:, None] == np.array(CLASSES)[None, :]).astype(np.float64)
        else:
            # Scores are read into 32-bit floats, as the answers' store keeps them.
            self.scores = answers[["p_" + c for c in CLASSES]].to_numpy(np.float32).astype(np.float64)
        self.n_tasks, self.n_workers, self.k = len(tasks), len(workers), len(CLASSES)
        self.nu0 = np.full(self.k, class_prior)
        self.alpha0 = np.asarray(confusion_prior, dtype=np.float64)  # [true class, label]
        self.quantise = quantise
        self.gold = np.full(self.n_tasks, -1)
        self.gold[tasks.get_indexer(gold.index)] = [CLASSES.index(c) for c in gold]
        self.post = np.full((self.n_tasks, self.k), 1.0 / self.k)
        known = self.gold >= 0
        self.post[known] = np.eye(self.k)[self.gold[known]]

    def _terms(self, values):
        return np.floor(values / STEP + 0.5) * STEP if self.quantise else values

    def m_step(self):
        """nu and alpha [worker, true class, label] from the posteriors."""
        nu = self.nu0 + self._terms(self.post).sum(axis=0)
        counts = np.zeros((self.n_workers, self.k, self.k))
        for label in range(self.k):
            terms = self._terms(self.post[self.task] * self.scores[:, label:label + 1])
            np.add.at(counts[:, :, label], self.worker, terms)
        self.nu, self.alpha = nu, self.alpha0[None, :, :] + counts

    def e_step(self):
        log_kappa = digamma(self.nu) - digamma(self.nu.sum())
        log_pi = digamma(self.alpha) - digamma(self.alpha.sum(axis=2, keepdims=True))
        scores = np.tile(log_kappa, (self.n_tasks, 1))
        # Each answer adds sum over labels of score * E[ln pi][worker, :, label].
        np.add.at(scores, self.task, np.einsum("al,acl->ac", self.scores, log_pi[self.worker]))
        post = np.exp(scores - scores.max(axis=1, keepdims=True))
        post /= post.sum(axis=1, keepdims=True)
        free = self.gold < 0
        self.post[free] = post[free]

    def run(self, iterations):
        for _ in range(iterations):
            self.m_step()
            self.e_step()
        return self


def fitted(answers, gold, iterations, threads=None, prior=(2, 1)):
    model = ibcc.IBCC(n_iter=iterations, threads=threads, confusion_prior=prior, start="uniform", acceleration="none")
    return model.fit(answers, true_labels=gold if len(gold) else None)


def reference_for(model, answers, gold, quantise, prior):
    tasks = model.probas_.index
    workers = model.skills_.index
    matrix = np.where(np.eye(3, dtype=bool), prior[0], prior[1])
    return Reference(answers, gold, pd.Index(tasks), pd.Index(workers), 1.0, matrix, quantise)


def matrices(model):
    """errors_ as [worker, true class, label]."""
    errors = model.errors_.to_numpy(np.float64).reshape(len(model.skills_), 3, 3)
    return errors.transpose(0, 2, 1)


@pytest.mark.parametrize("soft", [False, True], ids=["hard", "soft"])
@pytest.mark.parametrize("n_gold", [0, 15], ids=["no-gold", "gold"])
@pytest.mark.parametrize("threads", [1, 3])
def test_agrees_with_the_quantised_reference(soft, n_gold, threads):
    answers, gold = crowd(4 + n_gold, soft, n_gold)
    iterations = 12
    model = fitted(answers, gold, iterations, threads)
    reference = reference_for(model, answers, gold, quantise=True, prior=(2, 1)).run(iterations)
    # The counts are whole steps in both: they differ only where a term
    # rounds the other way, by a step, which moves a probability by less
    # than 1e-9.
    np.testing.assert_allclose(model.probas_.to_numpy(), reference.post, rtol=0, atol=1e-9 + 1e-12)
    expected = reference.alpha / reference.alpha.sum(axis=2, keepdims=True)
    np.testing.assert_allclose(matrices(model), expected, rtol=0, atol=1e-9 + 1e-12)
    np.testing.assert_allclose(model.priors_.to_numpy(), reference.nu / reference.nu.sum(), rtol=0, atol=1e-9 + 1e-12)


@pytest.mark.parametrize("soft", [False, True], ids=["hard", "soft"])
def test_counts_within_their_rounding_of_plain_sums(soft):
    answers, gold = crowd(9, soft, 0, n_tasks=400, n_workers=5, per_task=3)
    model = fitted(answers, gold, 1, prior=(3, 0.5))
    reference = reference_for(model, answers, gold, quantise=False, prior=(3, 0.5))
    reference.m_step()
    # After one iteration the matrices are those of the start's counts: n terms
    # each within 2**-33, over a row total itself within the same bound.
    n_terms = model.answers_.to_numpy()[:, None, None]
    totals = reference.alpha.sum(axis=2, keepdims=True)
    bound = n_terms * 2.0 ** -33 * 2 / totals + 1e-12
    expected = reference.alpha / totals
    assert np.all(np.abs(matrices(model) - expected) <= bound)
    # And not by luck: the plain sums of thirds are not whole steps.
    assert not np.array_equal(matrices(model), expected)
