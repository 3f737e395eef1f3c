"""Independent re-computation of a complete ibcc / sibcc run.

This module recomputes, in plain Python, what one run of the tool writes to
standard error (from the "Loading WC posteriors from" line to the
"Saving test epochs to:" line) and the exact bytes of its output file.  The
end-to-end tests compare the real binaries against it bit for bit, so every
numeric step here mirrors the tool's arithmetic exactly:

* every value the model keeps is a 32-bit float: a Python float (an IEEE
  double) is narrowed with ``f32`` (round to nearest) each time it is stored;
* the arithmetic itself happens in double, which is what Python floats are;
* ``log`` and ``exp`` are the C library's own functions, called through
  ctypes, so that they round exactly like the ones the binary calls (and so
  that log(0) is -inf instead of a Python exception);
* ``atoi`` and ``atof`` also come from the C library, for identical parsing.

Only the standard library is used.
"""

import ctypes
import ctypes.util
import math
import struct

# --------------------------------------------------------------------------
# C library bindings
# --------------------------------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")


def _bind(library, name, argument, result):
    function = getattr(library, name)
    function.argtypes = [argument]
    function.restype = result
    return function


_c_atoi = _bind(_libc, "atoi", ctypes.c_char_p, ctypes.c_int)
_c_atof = _bind(_libc, "atof", ctypes.c_char_p, ctypes.c_double)
c_log = _bind(_libm, "log", ctypes.c_double, ctypes.c_double)
c_exp = _bind(_libm, "exp", ctypes.c_double, ctypes.c_double)


def atoi(text):
    return _c_atoi(text.encode("latin-1"))


def atof(text):
    return _c_atof(text.encode("latin-1"))


NEG_INF = float("-inf")
_FLOAT_PACK = struct.Struct("<f")


def f32(x):
    """Narrow a double to the nearest 32-bit float (as a C cast would)."""
    try:
        return _FLOAT_PACK.unpack(_FLOAT_PACK.pack(x))[0]
    except OverflowError:
        # Finite double beyond the float range: the C conversion gives inf.
        return math.copysign(math.inf, x)


class PreconditionStop(Exception):
    """The tool would stop on a failed precondition at this point.

    ``condition`` is the text of the failed condition and ``stderr`` what
    had been written to standard error (from the loading line on) before the
    stop.
    """

    def __init__(self, condition, stderr):
        super().__init__(condition)
        self.condition = condition
        self.stderr = stderr


class _Stop(Exception):
    def __init__(self, condition):
        super().__init__(condition)
        self.condition = condition


# --------------------------------------------------------------------------
# Numerics: log-space sum and digamma
# --------------------------------------------------------------------------

def log_zero():
    return NEG_INF


def log_add(a, b):
    """ln(e^a + e^b): the larger term factored out, no cut-off."""
    if a == NEG_INF:
        return b
    if a > b:
        return a + c_log(1.0 + c_exp(b - a))
    return b + c_log(1.0 + c_exp(a - b))


_C1 = 1.0 / 24.0
_C2 = 7.0 / 960.0
_C3 = 31.0 / 8064.0
_C4 = 127.0 / 30720.0


def psi(x):
    """Digamma: recurrence up to 7, half shift, four-term series."""
    if not x > 0:
        raise _Stop("x > 0")
    result = 0.0
    while x < 7:
        result -= 1.0 / x
        x += 1.0
    x -= 0.5
    r = 1.0 / x
    r2 = r * r
    r4 = r2 * r2
    s = c_log(x)
    s = s + _C1 * r2
    s = s - _C2 * r4
    s = s + (_C3 * r4) * r2
    s = s - (_C4 * r4) * r4
    return result + s


# --------------------------------------------------------------------------
# Formatting, as the C++ streams do it
# --------------------------------------------------------------------------

def g4(x):
    """A double on standard error: general notation, 4 significant digits."""
    return "%.4g" % x


def g32(x):
    """A double in the output file: general notation, 32 significant digits."""
    return "%.32g" % x


# --------------------------------------------------------------------------
# Text helpers
# --------------------------------------------------------------------------

_BLANKS = " \t\n\r"


def trim(text):
    return text.strip(_BLANKS)


def split_tokens(text, delimiters):
    """strtok semantics: runs of delimiters separate, no empty tokens."""
    tokens = []
    current = []
    for ch in text:
        if ch in delimiters:
            if current:
                tokens.append("".join(current))
                current = []
        else:
            current.append(ch)
    if current:
        tokens.append("".join(current))
    return tokens


def split_to_float(text):
    return [f32(atof(tok)) for tok in split_tokens(text, " ")]


def read_lines(text):
    """Lines as a getline loop up to '\\n' yields them."""
    if text == "":
        return []
    parts = text.split("\n")
    if parts[-1] == "":
        parts.pop()
    return parts


# --------------------------------------------------------------------------
# The model
# --------------------------------------------------------------------------

class _Model:
    def __init__(self, variant, out):
        if variant not in ("C", "S"):
            raise ValueError("variant must be 'C' or 'S'")
        self.variant = variant
        self.out = out  # list of stderr chunks

    def w(self, text):
        self.out.append(text)

    # ---- loading -------------------------------------------------------
    def load(self, input_name, input_text, test_epochs, unsupervised):
        self.w("Loading WC posteriors from " + input_name + "...\n")
        data = []
        labels = []
        prev_src = -1
        n_outputs = None
        for line in read_lines(input_text):
            fields = split_tokens(trim(line), "\t")
            if prev_src == -1:
                n_outputs = float(len(fields) - 4)
                self.w("noOutputs: " + g4(n_outputs) + "\n")
            src = atoi(fields[0])
            if src != prev_src:
                data.append([])
                prev_src = src
            n = int(n_outputs)
            record = [f32(atof(fields[j + 2])) for j in range(n + 1)]
            data[src].append(record)
            if len(data[src]) != atoi(fields[1]) + 1:
                raise _Stop("(int)data_[src].size() == atoi(v[1].c_str())+1")
            if src == 0:
                labels.append(f32(float(atoi(fields[-1]))))
        self.w("Finished loading data.\n")

        self.data = data
        self.labels = labels
        self.n_outputs = n_outputs
        self.n_test = float(atoi(test_epochs))
        self.n_classes = n_outputs
        self.unsup = unsupervised
        self.n_sources = float(len(data))
        self.n_train = float(len(data[0])) - self.n_test
        self.train_labels = labels[:int(self.n_train)]
        self.E = len(labels)
        self.S = len(data)
        self.K = int(self.n_classes)
        self.N = int(self.n_outputs)

        self.w("Number of sources: " + g4(self.n_sources) + "\n")
        self.w("Number of total epochs: %d\n" % len(labels))
        self.w("Number of training epochs: " + g4(self.n_train) + "\n")
        self.w("Number of test epochs: " + g4(self.n_test) + "\n")
        self.w("Unsuperised: %d\n" % (1 if self.unsup else 0))

    # ---- priors --------------------------------------------------------
    def initialize(self, nu0_text, alp0_text):
        self.w("Initialising priors...\n")
        self.init_rho()
        self.init_nu0(nu0_text)
        self.init_alpha0(alp0_text)

    def _count_label(self, j):
        fj = f32(float(j))
        return sum(1 for lab in self.train_labels if lab == fj)

    def init_rho(self):
        half = f32(c_log(0.5))
        self.rho = []
        for e in range(self.E):
            row = []
            for j in range(self.K):
                if not self.unsup and e < self.n_train:
                    if self.train_labels[e] == f32(float(j)):
                        row.append(0.0)
                    else:
                        row.append(f32(log_zero()))
                else:
                    row.append(half)
            self.rho.append(row)

    def init_nu0(self, text):
        K = self.K
        self.kappa = [0.0] * K
        self.nu = [0.0] * K
        self.nu0 = [0.0] * K
        if text != "":
            vals = split_to_float(text)
            if len(vals) > 1 and float(len(vals)) != self.n_classes:
                raise _Stop("iniVals.size() == noClasses_")
            for j in range(K):
                v = vals[j] if len(vals) > 1 else vals[0]
                self.nu0[j] = f32(c_log(v))
        else:
            for j in range(K):
                self.nu0[j] = f32(c_log(float(self._count_label(j))))
        line = "".join("\tnu0_[%d]=%s\t" % (j, g4(c_exp(self.nu0[j])))
                       for j in range(K))
        self.w(line + "\n")

    def _cube(self):
        return [[[0.0] * self.N for _ in range(self.K)] for _ in range(self.S)]

    def init_alpha0(self, text):
        S, K, N = self.S, self.K, self.N
        self.alpha0 = self._cube()
        self.alpha = self._cube()
        self.pi = self._cube()
        if text != "":
            vals = split_to_float(text)
            if len(vals) > 1 and float(len(vals)) != self.n_outputs * self.n_classes:
                raise _Stop("iniVals.size() == (noOutputs_*noClasses_)")
            for c in range(K):
                for k in range(N):
                    v = vals[c * N + k] if len(vals) > 1 else vals[0]
                    self.alpha0[0][c][k] = f32(c_log(v))
            for s in range(1, S):
                self.alpha0[s] = [list(row) for row in self.alpha0[0]]
        else:
            T = int(self.n_train)
            for s in range(S):
                for e in range(T):
                    c = int(self.train_labels[e])
                    self.alpha0[s][c][c] = f32(log_add(self.alpha0[s][c][c], 0.0))
            for s in range(S):
                for e in range(T):
                    c = int(self.train_labels[e])
                    for k in range(N):
                        self.alpha0[s][c][k] = f32(
                            log_add(self.alpha0[s][c][k], c_log(self.data[s][e][k])))
        for s in range(S):
            for c in range(K):
                line = "".join(
                    "\talpha0_[%d][%d][%d]=%s\t" % (s, c, k, g4(c_exp(self.alpha0[s][c][k])))
                    for k in range(N))
                self.w(line + "\n")

    # ---- class proportions ---------------------------------------------
    def lbl_cnts(self, first):
        for j in range(self.K):
            if self.unsup:
                self.nu[j] = f32(log_zero())
                for e in range(self.E):
                    self.nu[j] = f32(log_add(self.nu[j], self.rho[e][j]))
            else:
                self.nu[j] = f32(c_log(float(self._count_label(j))))
                if first:
                    self.w("%s train instances of class %d\n" % (g4(c_exp(self.nu[j])), j))
                e = int(self.n_train)
                while e < self.E:
                    self.nu[j] = f32(log_add(self.nu[j], self.rho[e][j]))
                    e += 1

    def update_nu(self):
        for j in range(self.K):
            self.nu[j] = f32(log_add(self.nu0[j], self.nu[j]))

    def expct_kappa(self):
        total = log_zero()
        for j in range(self.K):
            total = log_add(total, self.nu[j])
        p = psi(c_exp(total))
        for j in range(self.K):
            self.kappa[j] = f32(psi(c_exp(self.nu[j])) - p)

    # ---- confusion matrices --------------------------------------------
    def update_alpha(self):
        for s in range(self.S):
            for c in range(self.K):
                for k in range(self.N):
                    self.alpha[s][c][k] = f32(log_add(self.alpha0[s][c][k], self.alpha[s][c][k]))

    def expct_pi(self):
        for s in range(self.S):
            for c in range(self.K):
                row = self.alpha[s][c]
                total = log_zero()
                for k in range(self.N):
                    total = log_add(total, row[k])
                p = psi(c_exp(total))
                for k in range(self.N):
                    self.pi[s][c][k] = f32(psi(c_exp(row[k])) - p)

    # ---- variant steps -------------------------------------------------
    def base_cnts(self):
        S, K, N, E = self.S, self.K, self.N, self.E
        for i in range(S):
            for j in range(K):
                for k in range(N):
                    self.alpha[i][j][k] = f32(log_zero())
        if not self.unsup:
            T = int(self.n_train)
            for i in range(S):
                for t in range(T):
                    c = int(self.train_labels[t])
                    if self.variant == "C":
                        for k in range(N):
                            self.alpha[i][c][k] = f32(
                                log_add(self.alpha[i][c][k], c_log(self.data[i][t][k])))
                    else:
                        o = int(self.data[i][t][N])
                        self.alpha[i][c][o] = f32(log_add(self.alpha[i][c][o], 0.0))
            first = T
        else:
            first = 0
        for i in range(S):
            for j in range(K):
                for k in range(N):
                    s = log_zero()
                    if self.variant == "C":
                        for e in range(first, E):
                            s = log_add(s, c_log(self.data[i][e][k]) + self.rho[e][j])
                    else:
                        fk = f32(float(k))
                        for e in range(first, E):
                            if self.data[i][e][N] == fk:
                                s = log_add(s, self.rho[e][j])
                    self.alpha[i][j][k] = f32(log_add(self.alpha[i][j][k], s))

    def expct_rho(self):
        S, K, N, E = self.S, self.K, self.N, self.E
        for e in range(E):
            if not self.unsup and e < self.n_train:
                continue
            row = self.rho[e]
            norm = log_zero()
            for j in range(K):
                if self.variant == "C":
                    r = 0.0
                    for i in range(S):
                        d = self.data[i][e]
                        pij = self.pi[i][j]
                        for k in range(N):
                            prod = f32(d[k] * pij[k])
                            r = f32(r + prod)
                    r = f32(r + self.kappa[j])
                else:
                    r = self.kappa[j]
                    for i in range(S):
                        o = int(self.data[i][e][N])
                        r = f32(r + self.pi[i][j][o])
                row[j] = r
                norm = log_add(norm, r)
            for j in range(K):
                row[j] = f32(row[j] - norm)

    # ---- training and output -------------------------------------------
    def train(self, nu0_text, alp0_text, vb_itr):
        self.initialize(nu0_text, alp0_text)
        n = atoi(vb_itr)
        i = 0
        while i < n:
            self.w("VB Iteration %d...\n" % (i + 1))
            self.lbl_cnts(i == 0)
            self.base_cnts()
            self.update_nu()
            self.expct_kappa()
            self.update_alpha()
            self.expct_pi()
            self.expct_rho()
            i += 1

    def backtest(self, output_name):
        self.w("Class probabilities: \n")
        self.w("".join("%d: %s\t" % (k, g4(c_exp(self.kappa[k])))
                       for k in range(self.K)) + "\n")
        self.w("Saving test epochs to: " + output_name + "\n")
        lines = []
        e = int(self.n_train)
        while e < len(self.labels):
            row = self.rho[e]
            best = 0
            for k in range(1, self.K):
                if row[k] > row[best]:
                    best = k
            fields = ["0", "%d" % (e - int(self.n_train))]
            fields += [g32(c_exp(row[k])) for k in range(self.K)]
            fields.append("%d" % best)
            fields.append(g32(self.labels[e]))
            lines.append("\t".join(fields) + "\n")
            e += 1
        return "".join(lines)


def run(input_text, test_epochs=1, vb_itr=5, unsupervised=False, nu0="", alp0="",
        variant="C", input_name="in.txt", output_name="out.txt"):
    """Recompute one run.

    ``test_epochs`` and ``vb_itr`` may be numbers or the option text as given
    on the command line; ``nu0`` and ``alp0`` are the option texts.  Returns
    ``(stderr_text, output_text)`` where ``stderr_text`` runs from the
    "Loading WC posteriors from" line through the "Saving test epochs to:"
    line.  Raises ``PreconditionStop`` where the tool would stop on a failed
    precondition.
    """
    out = []
    model = _Model(variant, out)
    try:
        model.load(input_name, input_text, trim(str(test_epochs)), bool(unsupervised))
        model.train(trim(nu0), trim(alp0), trim(str(vb_itr)))
        output = model.backtest(output_name)
    except _Stop as stop:
        raise PreconditionStop(stop.condition, "".join(out)) from None
    return "".join(out), output
