// ibcc_micro: micro-benchmarks of the pieces that dominate a run (Google
// Benchmark). Run it from a Release build:
//
//   build/bench/ibcc_micro [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
//
// Covered: log-space sum, digamma, input line parsing, and the two CIBCC steps
// that a VB iteration spends its time in, on a generated input of the benchmark
// shape (S = 20 sources, K = N = 5) with fewer epochs so that one call is short.
// The model steps report S*E*K*N items per second, the same unit as the
// per-element figure of bench/run_bench.sh.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ibcc.h"
#include "include/Log.h"
#include "include/Utils.h"
#include "include/distributions/Dist.h"
#include "paramdefs.h"
#include "synth.h"

namespace {

// ---------------------------------------------------------------------------
// Log-space sum

// Terms like the model's: logarithms of scores and posteriors.
std::vector<double> logTerms(std::size_t count, uint64_t seed) {
  synth::Rng rng(seed);
  std::vector<double> terms(count);
  for (double& term : terms) term = -rng.uniform(0.0, 12.0);
  return terms;
}

// Independent calls with two finite arguments (0), and the first call of every
// fold, where the running sum is still ln 0 (1). The -inf comes from memory, as
// a running sum's does: the compiler cannot see it and fold the test away.
void BM_LogAdd(benchmark::State& state) {
  const std::vector<double> a =
      state.range(0) == 0 ? logTerms(1024, 1) : std::vector<double>(1024, Log<double>::zero());
  const std::vector<double> b = logTerms(1024, 2);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Log<double>::add(a[i], b[i]));
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAdd)->ArgName("zeroFirst")->Arg(0)->Arg(1);

// A fold, as the model's counting steps run them: each call waits for the last.
void BM_LogAdd_Fold(benchmark::State& state) {
  const std::vector<double> terms = logTerms(1024, 4);
  for (auto _ : state) {
    double sum = Log<double>::zero();
    for (const double term : terms) sum = Log<double>::add(sum, term);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(terms.size()));
}
BENCHMARK(BM_LogAdd_Fold);

// ---------------------------------------------------------------------------
// Digamma: below 7 the argument is first shifted up by the recurrence.

void BM_Digamma(benchmark::State& state, double lo, double hi) {
  synth::Rng rng(5);
  std::vector<double> xs(1024);
  for (double& x : xs) x = rng.uniform(lo, hi);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Dist::digamma(xs[i]));
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Digamma, below7, 0.5, 7.0);
BENCHMARK_CAPTURE(BM_Digamma, above7, 7.0, 1e5);

// ---------------------------------------------------------------------------
// Input line parsing. Each parser turns one input line into the values the
// loader keeps; BM_ParseLine<Parser> runs it over a set of generated lines.
// To compare another parser, add a struct with the same `parse` and register
// BENCHMARK_TEMPLATE(BM_ParseLine, ThatParser) below.

struct ParsedLine {
  int source = 0;
  int epoch = 0;
  FloatVec values;  // the N scores, then the discrete output
  float label = 0;
};

// The straightforward reading: trim, split at tabs with strtok, atoi/atof.
struct SplitToStrParser {
  static void parse(const std::string& text, ParsedLine& out) {
    static std::vector<std::string> fields;
    std::string line = text;
    Utils::trim(line, " \t\n\r");
    Utils::splitToStr(line, fields, "\t");
    out.source = std::atoi(fields[0].c_str());
    out.epoch = std::atoi(fields[1].c_str());
    out.values.resize(fields.size() - 3);
    for (std::size_t j = 0; j < out.values.size(); ++j) {
      out.values[j] = static_cast<float>(std::atof(fields[j + 2].c_str()));
    }
    out.label = static_cast<float>(std::atoi(fields.back().c_str()));
  }
};

// What the loader does: plain-number lines read in one pass, in place.
struct PlainNumbersParser {
  static void parse(const std::string& text, ParsedLine& out) {
    static std::string line;
    static double numbers[64];
    static bool integral[64];
    line = text;
    char* const begin = &line[0];
    const int count = Utils::readPlainNumbers(begin, begin + line.size(), numbers, integral, 64);
    out.source = static_cast<int>(numbers[0]);
    out.epoch = static_cast<int>(numbers[1]);
    out.values.resize(static_cast<std::size_t>(count) - 3);
    for (std::size_t j = 0; j < out.values.size(); ++j) out.values[j] = static_cast<float>(numbers[j + 2]);
    out.label = static_cast<float>(numbers[count - 1]);
  }
};

// Lines of a generated input of the benchmark shape, from several sources.
const std::vector<std::string>& sampleLines() {
  static const std::vector<std::string> lines = [] {
    synth::Config config;
    config.sources = 20;
    config.classes = 5;
    config.epochs = 100;
    std::vector<std::string> all;
    std::istringstream text(synth::Generator(config).text());
    std::string line;
    while (std::getline(text, line)) all.push_back(line + "\n");
    return all;
  }();
  return lines;
}

template <typename Parser>
void BM_ParseLine(benchmark::State& state) {
  const std::vector<std::string>& lines = sampleLines();
  ParsedLine parsed;
  std::size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    Parser::parse(lines[i], parsed);
    benchmark::DoNotOptimize(parsed.values.data());
    benchmark::ClobberMemory();
    bytes += static_cast<int64_t>(lines[i].size());
    i = i + 1 == lines.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK_TEMPLATE(BM_ParseLine, SplitToStrParser);
BENCHMARK_TEMPLATE(BM_ParseLine, PlainNumbersParser);

// ---------------------------------------------------------------------------
// CIBCC steps

// Opens the model's protected steps and state to the benchmarks.
template <typename Variant>
class Exposed : public Variant {
 public:
  using Variant::Variant;
  using Variant::baseCnts;
  using Variant::expctKappa;
  using Variant::expctPi;
  using Variant::expctRho;
  using Variant::initialize;
  using Variant::labels_;
  using Variant::lblCnts;
  using Variant::noClasses_;
  using Variant::noOutputs_;
  using Variant::noSources_;
  using Variant::updateAlpha;
  using Variant::updateNu;
};

constexpr int kSources = 20;
constexpr int kClasses = 5;
constexpr long kEpochs = 20000;
constexpr long kTestEpochs = 2000;  // the same share as 50000 of 500000

// The model writes its progress to standard error; while it is built that is
// kept aside, and shown only if the process ends there (a refused input).
class QuietStderr {
 public:
  QuietStderr() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {
    active_ = this;
    static const bool registered = std::atexit(&QuietStderr::dumpOnExit) == 0;
    (void)registered;
  }
  ~QuietStderr() {
    std::cerr.rdbuf(saved_);
    active_ = nullptr;
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static void dumpOnExit() {
    if (active_ == nullptr) return;
    std::cerr.rdbuf(active_->saved_);
    std::cerr << active_->captured_.str() << std::flush;
  }
  static inline QuietStderr* active_ = nullptr;
  std::ostringstream captured_;
  std::streambuf* saved_;
};

// A CIBCC model over a generated input, priors initialised. With
// `afterCounts`, one iteration's steps up to expctPi have run as well, so that
// expctRho has its inputs.
std::unique_ptr<Exposed<CIBCC>> makeModel(bool unsupervised, bool afterCounts) {
  synth::Config config;
  config.seed = 11;
  config.sources = kSources;
  config.classes = kClasses;
  config.epochs = kEpochs;

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/ibcc_micro_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::perror("ibcc_micro: mkstemp");
    std::exit(1);
  }
  FILE* file = fdopen(fd, "w");
  synth::Generator(config).write(
      [file](const char* data, std::size_t size) { std::fwrite(data, 1, size, file); });
  std::fclose(file);

  std::unique_ptr<Exposed<CIBCC>> model;
  {
    QuietStderr quiet;
    Parameters params(paramdefs, kNoParamDefs);
    params.setParamValue("input", path);
    params.setParamValue("test-epochs", std::to_string(kTestEpochs));
    if (unsupervised) params.setParamValue("unsupervised", Parameters::kTrueValue);
    model = std::make_unique<Exposed<CIBCC>>(params);
    model->initialize();
    if (afterCounts) {
      model->lblCnts(false);
      model->baseCnts(false);
      model->updateNu();
      model->expctKappa();
      model->updateAlpha();
      model->expctPi();
    }
  }
  std::remove(path.c_str());
  return model;
}

int64_t elementsPerCall(const Exposed<CIBCC>& model) {
  return static_cast<int64_t>(model.noSources_) * static_cast<int64_t>(model.labels_.size()) *
         static_cast<int64_t>(model.noClasses_) * static_cast<int64_t>(model.noOutputs_);
}

void BM_CIBCC_baseCnts(benchmark::State& state) {
  const auto model = makeModel(state.range(0) != 0, false);
  for (auto _ : state) {
    model->baseCnts(false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * elementsPerCall(*model));
}
BENCHMARK(BM_CIBCC_baseCnts)->ArgName("unsup")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CIBCC_expctRho(benchmark::State& state) {
  const auto model = makeModel(state.range(0) != 0, true);
  for (auto _ : state) {
    model->expctRho();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * elementsPerCall(*model));
}
BENCHMARK(BM_CIBCC_expctRho)->ArgName("unsup")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
