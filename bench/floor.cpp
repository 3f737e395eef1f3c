// ibcc_floor: the arithmetic floor of one VB iteration of the CIBCC model.
//
//   ibcc_floor --input FILE [--test-epochs T] [--mode both|supervised|unsupervised]
//              [--reps 3]
//
// One iteration folds a great many values in log space with Log<double>::add,
// and every such call costs an exp and a log, whatever else the code around it
// does. This program reads an input file (plain text, not timed), works out the
// exact arguments of every add call that the first iteration of a run makes,
// and then times a loop that makes just those calls on precomputed terms. No
// implementation of the iteration can be faster without changing how the
// values are computed, so the model's time per iteration divided by this one
// says how much room is left.
//
// The calls of one iteration, in order (S sources, K classes, N = K outputs,
// "counted" epochs: the test epochs of a supervised run, all of them otherwise):
//   lblCnts      K folds over the counted epochs' class posteriors;
//   baseCnts     supervised: per source, training epoch and output, the log score
//                folded into the known class's count; then per source, class and
//                output, a fold of log score + log posterior over the counted
//                epochs, and one add of that sum into the count;
//   updateNu     K; expctKappa  K; updateAlpha  S*K*N; expctPi  S*K*N;
//   expctRho     K per counted epoch, folding the class scores into the norm.
// A call whose second argument is negative infinity (a score of exactly 0, or a
// count that received nothing) returns its first argument unchanged: an
// implementation can skip it without changing a bit, so it is not counted or
// made here. The values are those of the first iteration: every counted epoch's
// posterior is (float)log(0.5), the training epochs of a supervised run are
// fixed to their class, and the priors are the defaults built from the
// training epochs. Accumulators that the model keeps in 32-bit floats are
// narrowed after every call here too.
//
// Prints one line per mode:
//   floor <mode> adds=<calls> seconds=<best of reps> ns_per_add=... <step>=<calls> ...
//         negligible=<calls whose smaller term is too small to change the sum>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "include/Log.h"
#include "include/distributions/Dist.h"

namespace {

using LogD = Log<double>;
const double kNegInf = -std::numeric_limits<double>::infinity();

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ibcc_floor: %s\n", message.c_str());
  std::exit(2);
}

// ---------------------------------------------------------------------------
// Input

struct Input {
  int noSources = 0;
  int noOutputs = 0;  // also the number of classes
  long noEpochs = 0;
  std::vector<float> scores;  // [source][epoch][output]
  std::vector<float> labels;  // [epoch], from source 0's lines
  long zeroScores = 0;

  float score(int i, long e, int k) const {
    return scores[(static_cast<std::size_t>(i) * noEpochs + e) * noOutputs + k];
  }
};

// As the model reads them: atof narrowed to float for the scores, atoi for
// the numbers. from_chars gives the same correctly rounded value as the C
// library for plain decimal numbers; anything else goes to the C library.
double toDouble(const char* first, const char* last) {
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc() && result.ptr == last) return value;
  return std::atof(std::string(first, last).c_str());
}

long toLong(const char* first, const char* last) {
  long value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc() && result.ptr == last) return value;
  return std::atoi(std::string(first, last).c_str());
}

Input readInput(const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) fail("cannot open " + name);
  Input input;
  std::vector<float> sourceScores;  // the source being read
  int currentSource = -1;
  long lineNo = 0;
  std::vector<std::pair<const char*, const char*>> fields;

  auto finishSource = [&] {
    if (currentSource < 0) return;
    const long records = static_cast<long>(sourceScores.size()) / input.noOutputs;
    if (currentSource == 0) input.noEpochs = records;
    if (records != input.noEpochs) {
      fail("source " + std::to_string(currentSource) + " has " + std::to_string(records) +
           " records, source 0 has " + std::to_string(input.noEpochs));
    }
    input.scores.insert(input.scores.end(), sourceScores.begin(), sourceScores.end());
    sourceScores.clear();
    ++input.noSources;
  };

  auto handleLine = [&](const char* begin, const char* end) {
    ++lineNo;
    fields.clear();
    const char* p = begin;
    while (p < end) {
      while (p < end && (*p == '\t' || *p == ' ' || *p == '\r' || *p == '\n')) ++p;
      if (p == end) break;
      const char* start = p;
      while (p < end && *p != '\t') ++p;
      const char* stop = p;
      while (stop > start && (stop[-1] == ' ' || stop[-1] == '\r')) --stop;
      fields.emplace_back(start, stop);
    }
    if (fields.empty()) fail("line " + std::to_string(lineNo) + " is blank");
    if (input.noOutputs == 0) {
      if (fields.size() < 5) fail("the first line has fewer than 5 fields");
      input.noOutputs = static_cast<int>(fields.size()) - 4;
    }
    if (static_cast<int>(fields.size()) != input.noOutputs + 4) {
      fail("line " + std::to_string(lineNo) + " has " + std::to_string(fields.size()) +
           " fields, not " + std::to_string(input.noOutputs + 4));
    }
    const long source = toLong(fields[0].first, fields[0].second);
    if (source != currentSource) {
      if (source != currentSource + 1) {
        fail("line " + std::to_string(lineNo) + ": source " + std::to_string(source) +
             " out of order");
      }
      finishSource();
      currentSource = static_cast<int>(source);
    }
    const long epoch = toLong(fields[1].first, fields[1].second);
    if (epoch != static_cast<long>(sourceScores.size()) / input.noOutputs) {
      fail("line " + std::to_string(lineNo) + ": epoch " + std::to_string(epoch) +
           " out of order");
    }
    for (int k = 0; k < input.noOutputs; ++k) {
      const float value = static_cast<float>(toDouble(fields[2 + k].first, fields[2 + k].second));
      if (value == 0.0f) ++input.zeroScores;
      sourceScores.push_back(value);
    }
    if (currentSource == 0) {
      input.labels.push_back(
          static_cast<float>(static_cast<int>(toLong(fields.back().first, fields.back().second))));
    }
  };

  std::vector<char> buffer(std::size_t{1} << 22);
  std::size_t held = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, file);
    held += got;
    const char* begin = buffer.data();
    const char* end = buffer.data() + held;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      if (newline == nullptr) break;
      handleLine(begin, newline);
      begin = newline + 1;
    }
    const std::size_t rest = static_cast<std::size_t>(end - begin);
    if (got == 0) {
      if (rest > 0) handleLine(begin, end);
      break;
    }
    std::memmove(buffer.data(), begin, rest);
    held = rest;
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  std::fclose(file);
  finishSource();
  if (input.noSources == 0) fail(name + " holds no records");
  for (long e = 0; e < input.noEpochs; ++e) {
    if (input.labels[e] < 0 || input.labels[e] >= input.noOutputs) {
      fail("epoch " + std::to_string(e) + " has no valid true class");
    }
  }
  return input;
}

// ---------------------------------------------------------------------------
// The calls of one iteration

// Everything the timed loop needs, laid out flat. Index helpers: a (source,
// output) list is numbered i * N + k; a count [source][class][output] is
// (i * K + j) * N + k.
struct Plan {
  int noSources = 0;
  int noClasses = 0;
  std::vector<float> nuStart;    // [class]: lblCnts' starting value
  std::vector<double> rhoTerms;  // lblCnts' terms, one per counted epoch (any class)
  // Known-class folds: per (source, output) list, the terms in epoch order and
  // the class whose count each one goes into.
  std::vector<std::size_t> knownStart;
  std::vector<double> knownTerms;
  std::vector<uint8_t> knownClass;
  // Posterior-weighted folds: per (source, output) list, ln d + rho over the
  // counted epochs with a non-zero score. In the first iteration rho is the
  // same for every class, so the K folds of a list have the same terms.
  std::vector<std::size_t> postStart;
  std::vector<double> postTerms;
  std::vector<float> nu0;     // [class]
  std::vector<float> alpha0;  // [source][class][output]
  std::vector<double> rhoScores;  // [counted epoch][class], filled after a first pass
};

struct Counts {
  long lblCnts = 0, known = 0, posterior = 0, updateNu = 0, expctKappa = 0, updateAlpha = 0,
       expctPi = 0, expctRho = 0;
  long negligible = 0;  // calls whose smaller term cannot change the sum: no exp or log
  long total() const {
    return lblCnts + known + posterior + updateNu + expctKappa + updateAlpha + expctPi + expctRho;
  }
};

struct State {
  std::vector<float> nu;
  std::vector<float> alpha;
  double sink = 0;  // local sums, so that no result goes unused
};

// The sum, noting in the counting pass whether it takes the shortcut for a
// negligible term.
template <bool kCount>
double add(double a, double b, Counts* counts) {
  if constexpr (kCount) {
    if (a != LogD::zero() && std::fabs(a - b) > LogD::kNegligible) ++counts->negligible;
  }
  return LogD::add(a, b);
}

// lblCnts to expctPi.
template <bool kCount>
void countingSteps(const Plan& plan, State& state, Counts* counts) {
  const int S = plan.noSources;
  const int K = plan.noClasses;
  const int N = K;

  state.nu.assign(plan.nuStart.begin(), plan.nuStart.end());
  for (int j = 0; j < K; ++j) {
    float acc = state.nu[j];
    for (const double term : plan.rhoTerms) acc = static_cast<float>(add<kCount>(acc, term, counts));
    state.nu[j] = acc;
    if constexpr (kCount) counts->lblCnts += static_cast<long>(plan.rhoTerms.size());
  }

  state.alpha.assign(static_cast<std::size_t>(S) * K * N, static_cast<float>(kNegInf));
  float* const alpha = state.alpha.data();
  if (!plan.knownStart.empty()) {
    for (int i = 0; i < S; ++i) {
      for (int k = 0; k < N; ++k) {
        const std::size_t list = static_cast<std::size_t>(i) * N + k;
        for (std::size_t t = plan.knownStart[list]; t < plan.knownStart[list + 1]; ++t) {
          float& acc = alpha[(static_cast<std::size_t>(i) * K + plan.knownClass[t]) * N + k];
          acc = static_cast<float>(add<kCount>(acc, plan.knownTerms[t], counts));
        }
        if constexpr (kCount) {
          counts->known += static_cast<long>(plan.knownStart[list + 1] - plan.knownStart[list]);
        }
      }
    }
  }
  for (int i = 0; i < S; ++i) {
    for (int k = 0; k < N; ++k) {
      const std::size_t list = static_cast<std::size_t>(i) * N + k;
      const double* const first = plan.postTerms.data() + plan.postStart[list];
      const double* const last = plan.postTerms.data() + plan.postStart[list + 1];
      if (first == last) continue;
      for (int j = 0; j < K; ++j) {
        double sum = LogD::zero();
        for (const double* term = first; term != last; ++term) sum = add<kCount>(sum, *term, counts);
        float& acc = alpha[(static_cast<std::size_t>(i) * K + j) * N + k];
        acc = static_cast<float>(add<kCount>(acc, sum, counts));
        if constexpr (kCount) counts->posterior += static_cast<long>(last - first) + 1;
      }
    }
  }

  for (int j = 0; j < K; ++j) {
    if (state.nu[j] == kNegInf) continue;
    state.nu[j] = static_cast<float>(add<kCount>(plan.nu0[j], state.nu[j], counts));
    if constexpr (kCount) ++counts->updateNu;
  }
  double total = LogD::zero();
  for (int j = 0; j < K; ++j) {
    if (state.nu[j] == kNegInf) continue;
    total = add<kCount>(total, state.nu[j], counts);
    if constexpr (kCount) ++counts->expctKappa;
  }
  state.sink += total;

  for (std::size_t a = 0; a < state.alpha.size(); ++a) {
    if (alpha[a] == kNegInf) {
      alpha[a] = plan.alpha0[a];  // what the skipped call returns
      continue;
    }
    alpha[a] = static_cast<float>(add<kCount>(plan.alpha0[a], alpha[a], counts));
    if constexpr (kCount) ++counts->updateAlpha;
  }
  for (std::size_t row = 0; row < state.alpha.size(); row += N) {
    double rowTotal = LogD::zero();
    for (int k = 0; k < N; ++k) {
      if (alpha[row + k] == kNegInf) continue;
      rowTotal = add<kCount>(rowTotal, alpha[row + k], counts);
      if constexpr (kCount) ++counts->expctPi;
    }
    state.sink += rowTotal;
  }
}

// expctRho's norm folds, on the class scores that the first pass computed.
template <bool kCount>
void normSteps(const Plan& plan, State& state, Counts* counts) {
  const int K = plan.noClasses;
  for (std::size_t row = 0; row < plan.rhoScores.size(); row += K) {
    double norm = LogD::zero();
    for (int j = 0; j < K; ++j) norm = add<kCount>(norm, plan.rhoScores[row + j], counts);
    state.sink += norm;
    if constexpr (kCount) counts->expctRho += K;
  }
}

// The default priors, as the model builds them from the training epochs.
void defaultPriors(const Input& input, long noTrain, Plan& plan) {
  const int S = input.noSources;
  const int K = input.noOutputs;
  const int N = K;
  plan.nu0.assign(K, 0.0f);
  for (int j = 0; j < K; ++j) {
    long count = 0;
    for (long e = 0; e < noTrain; ++e) count += input.labels[e] == static_cast<float>(j) ? 1 : 0;
    plan.nu0[j] = static_cast<float>(std::log(static_cast<double>(count)));
  }
  plan.alpha0.assign(static_cast<std::size_t>(S) * K * N, 0.0f);
  for (int s = 0; s < S; ++s) {
    for (long e = 0; e < noTrain; ++e) {
      const int c = static_cast<int>(input.labels[e]);
      float& entry = plan.alpha0[(static_cast<std::size_t>(s) * K + c) * N + c];
      entry = static_cast<float>(LogD::add(entry, 0.0));
    }
  }
  for (int s = 0; s < S; ++s) {
    for (long e = 0; e < noTrain; ++e) {
      const int c = static_cast<int>(input.labels[e]);
      for (int k = 0; k < N; ++k) {
        float& entry = plan.alpha0[(static_cast<std::size_t>(s) * K + c) * N + k];
        entry = static_cast<float>(
            LogD::add(entry, std::log(static_cast<double>(input.score(s, e, k)))));
      }
    }
  }
}

Plan buildPlan(const Input& input, long noTest, bool supervised) {
  const int S = input.noSources;
  const int K = input.noOutputs;
  const int N = K;
  const long noTrain = input.noEpochs - noTest;
  const long firstCounted = supervised ? noTrain : 0;
  const double rho = static_cast<float>(std::log(0.5));  // every counted epoch, every class

  Plan plan;
  plan.noSources = S;
  plan.noClasses = K;
  defaultPriors(input, noTrain, plan);

  plan.nuStart.assign(K, static_cast<float>(kNegInf));
  if (supervised) {
    for (int j = 0; j < K; ++j) {
      long count = 0;
      for (long e = 0; e < noTrain; ++e) count += input.labels[e] == static_cast<float>(j) ? 1 : 0;
      plan.nuStart[j] = static_cast<float>(std::log(static_cast<double>(count)));
    }
  }
  plan.rhoTerms.assign(static_cast<std::size_t>(input.noEpochs - firstCounted), rho);

  const std::size_t noLists = static_cast<std::size_t>(S) * N;
  if (supervised) {
    plan.knownStart.reserve(noLists + 1);
    plan.knownTerms.reserve(noLists * static_cast<std::size_t>(noTrain));
    plan.knownClass.reserve(noLists * static_cast<std::size_t>(noTrain));
    plan.knownStart.push_back(0);
    for (int i = 0; i < S; ++i) {
      for (int k = 0; k < N; ++k) {
        for (long t = 0; t < noTrain; ++t) {
          const double term = std::log(static_cast<double>(input.score(i, t, k)));
          if (term == kNegInf) continue;
          plan.knownTerms.push_back(term);
          plan.knownClass.push_back(static_cast<uint8_t>(input.labels[t]));
        }
        plan.knownStart.push_back(plan.knownTerms.size());
      }
    }
  }
  plan.postStart.reserve(noLists + 1);
  plan.postTerms.reserve(noLists * static_cast<std::size_t>(input.noEpochs - firstCounted));
  plan.postStart.push_back(0);
  for (int i = 0; i < S; ++i) {
    for (int k = 0; k < N; ++k) {
      for (long e = firstCounted; e < input.noEpochs; ++e) {
        const double term = std::log(static_cast<double>(input.score(i, e, k))) + rho;
        if (term == kNegInf) continue;
        plan.postTerms.push_back(term);
      }
      plan.postStart.push_back(plan.postTerms.size());
    }
  }
  return plan;
}

// expctKappa, expctPi and expctRho's class scores, from a first pass's counts,
// exactly as the model computes them.
void scoreCountedEpochs(const Input& input, long firstCounted, const State& state, Plan& plan) {
  const int S = plan.noSources;
  const int K = plan.noClasses;
  const int N = K;
  double total = LogD::zero();
  for (int j = 0; j < K; ++j) total = LogD::add(total, state.nu[j]);
  const double psiTotal = Dist::psi(std::exp(total));
  std::vector<float> kappa(K);
  for (int j = 0; j < K; ++j) {
    kappa[j] = static_cast<float>(Dist::psi(std::exp(static_cast<double>(state.nu[j]))) - psiTotal);
  }
  std::vector<float> pi(state.alpha.size());
  for (std::size_t row = 0; row < state.alpha.size(); row += N) {
    double rowTotal = LogD::zero();
    for (int k = 0; k < N; ++k) rowTotal = LogD::add(rowTotal, state.alpha[row + k]);
    const double psiRow = Dist::psi(std::exp(rowTotal));
    for (int k = 0; k < N; ++k) {
      pi[row + k] = static_cast<float>(
          Dist::psi(std::exp(static_cast<double>(state.alpha[row + k]))) - psiRow);
    }
  }
  plan.rhoScores.clear();
  plan.rhoScores.reserve(static_cast<std::size_t>(input.noEpochs - firstCounted) * K);
  for (long e = firstCounted; e < input.noEpochs; ++e) {
    for (int j = 0; j < K; ++j) {
      float score = 0;
      for (int i = 0; i < S; ++i) {
        for (int k = 0; k < N; ++k) {
          const float product = input.score(i, e, k) * pi[(static_cast<std::size_t>(i) * K + j) * N + k];
          score = static_cast<float>(static_cast<double>(score) + static_cast<double>(product));
        }
      }
      score = score + kappa[j];
      plan.rhoScores.push_back(score);
    }
  }
}

volatile double gSink;

void runMode(const Input& input, long noTest, bool supervised, int reps) {
  Plan plan = buildPlan(input, noTest, supervised);
  const long firstCounted = supervised ? input.noEpochs - noTest : 0;

  // First pass, untimed: counts the calls and yields the values that the
  // class scores of expctRho need.
  Counts counts;
  State state;
  countingSteps<true>(plan, state, &counts);
  scoreCountedEpochs(input, firstCounted, state, plan);
  normSteps<true>(plan, state, &counts);
  gSink = state.sink;

  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < reps; ++r) {
    State timed;
    const auto start = std::chrono::steady_clock::now();
    countingSteps<false>(plan, timed, nullptr);
    normSteps<false>(plan, timed, nullptr);
    const auto stop = std::chrono::steady_clock::now();
    double sum = timed.sink;
    for (const float v : timed.nu) sum += v;
    for (const float v : timed.alpha) sum += v;
    gSink = gSink + sum;
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }

  const long adds = counts.total();
  std::printf(
      "floor %s adds=%ld seconds=%.6f ns_per_add=%.3f lblCnts=%ld baseCnts_known=%ld "
      "baseCnts_posterior=%ld updateNu=%ld expctKappa=%ld updateAlpha=%ld expctPi=%ld "
      "expctRho=%ld negligible=%ld\n",
      supervised ? "supervised" : "unsupervised", adds, best, adds > 0 ? best * 1e9 / adds : 0.0,
      counts.lblCnts, counts.known, counts.posterior, counts.updateNu, counts.expctKappa,
      counts.updateAlpha, counts.expctPi, counts.expctRho, counts.negligible);
  std::fflush(stdout);
}

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "ibcc_floor: %s\n"
               "usage: ibcc_floor --input FILE [--test-epochs T] "
               "[--mode both|supervised|unsupervised] [--reps R]\n"
               "  FILE is a plain (uncompressed) input; T defaults to 1, R to 3\n",
               message);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string inputName;
  std::string mode = "both";
  long noTest = 1;
  int reps = 3;
  for (int a = 1; a < argc; a += 2) {
    const std::string option = argv[a];
    if (option == "--help" || option == "-h") usage("arithmetic floor of one VB iteration");
    if (a + 1 >= argc) usage(("missing value for " + option).c_str());
    const std::string value = argv[a + 1];
    if (option == "--input") {
      inputName = value;
    } else if (option == "--test-epochs") {
      noTest = std::atol(value.c_str());
    } else if (option == "--mode") {
      mode = value;
    } else if (option == "--reps") {
      reps = std::max(1, std::atoi(value.c_str()));
    } else {
      usage(("unknown option " + option).c_str());
    }
  }
  if (inputName.empty()) usage("--input is required");
  if (mode != "both" && mode != "supervised" && mode != "unsupervised") usage("bad --mode");

  const Input input = readInput(inputName);
  if (noTest < 0 || noTest > input.noEpochs) {
    fail("--test-epochs must be from 0 to " + std::to_string(input.noEpochs));
  }
  std::printf("floor data sources=%d epochs=%ld outputs=%d test_epochs=%ld zero_scores=%ld of %zu\n",
              input.noSources, input.noEpochs, input.noOutputs, noTest, input.zeroScores,
              input.scores.size());
  if (mode != "unsupervised") runMode(input, noTest, true, reps);
  if (mode != "supervised") runMode(input, noTest, false, reps);
  return 0;
}
