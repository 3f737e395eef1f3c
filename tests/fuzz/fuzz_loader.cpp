// libFuzzer target: the input loader and a short training run.
//
// The first byte of a fuzz input chooses the run, the remaining bytes are the
// input file:
//   bit 0     the model: 0 CIBCC, 1 SIBCC
//   bit 1     unsupervised
//   bits 2-4  test-epochs, the 3-bit value minus 1 (so -1 to 6)
//   bit 5     priors given on the command line (nu0 = alp0 = "1") instead of
//             the defaults derived from the training epochs
// Bits 6 and 7 are unused.
//
// Each input is written to one temporary file (made once per process and
// reused), loaded, trained for two VB iterations and its predictions written to
// a second temporary file. Refusals come back as FuzzStop (see
// stop_for_fuzzing.cpp). Any other way out of the program, std::exit included,
// is reported by libFuzzer as a finding: with a regular file that exists, none
// is expected.
//
// Beyond the sanitizers, the target checks what the loader promises:
//  - it accepts an input exactly when an independent reading of the layout
//    rules below does (accept/refuse oracle);
//  - what it accepted has the shapes the model relies on, and the labels and
//    discrete outputs used as indices are in range;
//  - every refusal is one non-empty line; a stop during training is only the
//    digamma precondition; the output file has one well-formed line per test
//    epoch, echoing the known class that was read.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ibcc.h"
#include "paramdefs.h"
#include "tests/fuzz/stop_for_fuzzing.h"

namespace {

constexpr std::size_t kMaxInputBytes = 64 * 1024;
// Past the 256 fields that the loader reads in one pass.
constexpr std::size_t kMaxFields = 320;
constexpr const char* kVbIterations = "2";

std::string gInputFile;
std::string gOutputFile;
bool gVerbose = false;  // IBCC_FUZZ_VERBOSE set: keep the model's lines and show refusals

void removeTempFiles() {
  if (!gInputFile.empty()) unlink(gInputFile.c_str());
  if (!gOutputFile.empty()) unlink(gOutputFile.c_str());
}

// libFuzzer keeps the input that failed; the temporary files would outlive the
// abort.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  removeTempFiles();
  std::abort();
}

#define FUZZ_CHECK(cond, what)                                   \
  do {                                                           \
    if (!(cond)) fail(std::string(#cond) + " -- " + (what));     \
  } while (0)

// Swallows everything written to it: the model reports its progress on
// std::cerr, which would drown the fuzzer's own lines.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string makeTempFile(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem +
                        "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) fail("cannot create a temporary file from " + pattern);
  close(fd);
  return name.data();
}

void writeFile(const std::string& name, const uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) fail("cannot open " + name);
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write " + name);
  if (std::fclose(f) != 0) fail("cannot close " + name);
}

// ---------------------------------------------------------------------------
// An independent reading of the input layout, written from the format rules
// rather than from the loader: records are the lines up to each line feed (a
// final line feed adds no record), and none may hold a NUL byte; a line is
// trimmed of blanks, tabs, CR and LF at both ends; its fields are the
// non-empty runs between tabs, and none may hold a CR. Numbers use
// atoi/atof as the format says; a whole number that strtoll reads outside the
// range of int, and a score that is not finite and 0 or more as a float, break
// the rules.

struct Layout {
  bool valid = false;
  std::string why;  // the first rule broken, for the failure message
  std::size_t noSources = 0;
  std::size_t noEpochs = 0;
  std::size_t noOutputs = 0;
  std::vector<float> labels;  // of source 0, every epoch
  // Every score is a probability (at most 1) as the format means it to be.
  // Only finite scores of 0 or more are required, and far above 1 (say 1e30)
  // the normalisation of the class posteriors loses all precision, so the
  // output is only checked for normalisation when this holds.
  bool scoresAreProbabilities = true;
};

std::vector<std::string> fieldsOf(std::string line) {
  const char* ends = " \t\n\r";
  const std::size_t last = line.find_last_not_of(ends);
  line = last == std::string::npos ? std::string() : line.substr(0, last + 1);
  line = line.substr(line.find_first_not_of(ends) == std::string::npos
                         ? line.size()
                         : line.find_first_not_of(ends));
  std::vector<std::string> fields;
  std::string current;
  for (const char c : line) {
    if (c == '\t') {
      if (!current.empty()) fields.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool fitsInt(const std::string& field) {
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  return errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

bool isScore(float value) { return std::isfinite(value) && value >= 0; }

bool isOutputIndex(float value, std::size_t noOutputs) {
  for (std::size_t k = 0; k < noOutputs; ++k) {
    if (value == static_cast<float>(k)) return true;
  }
  return false;
}

Layout readLayout(const std::string& text, long testEpochs, bool discreteModel) {
  Layout layout;
  const std::vector<std::string> lines = linesOf(text);
  if (lines.empty()) {
    layout.why = "empty input";
    return layout;
  }
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : lines) {
    if (line.find('\0') != std::string::npos) {
      layout.why = "a NUL byte";
      return layout;
    }
    records.push_back(fieldsOf(line));
  }

  const std::size_t noFields = records[0].size();
  if (noFields < 5) {
    layout.why = "first line has fewer than 5 fields";
    return layout;
  }
  layout.noOutputs = noFields - 4;

  // Cut the records into blocks of one source each.
  std::vector<std::vector<std::size_t>> blocks;  // line indices per source
  long expectedSource = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const std::string& field : records[r]) {
      if (field.find('\r') != std::string::npos) {
        layout.why = "line " + std::to_string(r + 1) + ": CR inside the line";
        return layout;
      }
    }
    if (records[r].empty()) {
      layout.why = "blank line " + std::to_string(r + 1);
      return layout;
    }
    if (records[r].size() != noFields) {
      layout.why = "line " + std::to_string(r + 1) + " has another number of fields";
      return layout;
    }
    if (!fitsInt(records[r][0]) || !fitsInt(records[r][1])) {
      layout.why = "line " + std::to_string(r + 1) + ": source or epoch beyond int";
      return layout;
    }
    const long source = std::atoi(records[r][0].c_str());
    if (blocks.empty() || source != expectedSource - 1) {
      if (source != expectedSource) {
        layout.why = "line " + std::to_string(r + 1) + ": source out of order";
        return layout;
      }
      blocks.emplace_back();
      ++expectedSource;
    }
    blocks.back().push_back(r);
  }

  layout.noSources = blocks.size();
  layout.noEpochs = blocks[0].size();
  for (std::size_t s = 0; s < blocks.size(); ++s) {
    for (std::size_t e = 0; e < blocks[s].size(); ++e) {
      const std::vector<std::string>& fields = records[blocks[s][e]];
      if (std::atoi(fields[1].c_str()) != static_cast<long long>(e)) {
        layout.why = "line " + std::to_string(blocks[s][e] + 1) + ": epoch out of order";
        return layout;
      }
      if (e >= layout.noEpochs) {
        layout.why = "source " + std::to_string(s) + " has more epochs than source 0";
        return layout;
      }
      for (std::size_t k = 0; k < layout.noOutputs; ++k) {
        const auto score = static_cast<float>(std::atof(fields[2 + k].c_str()));
        if (!isScore(score)) {
          layout.why = "line " + std::to_string(blocks[s][e] + 1) + ": score " + fields[2 + k];
          return layout;
        }
        if (score > 1) layout.scoresAreProbabilities = false;
      }
      if (discreteModel) {
        const auto output = static_cast<float>(std::atof(fields[2 + layout.noOutputs].c_str()));
        if (!isOutputIndex(output, layout.noOutputs)) {
          layout.why = "line " + std::to_string(blocks[s][e] + 1) + ": discrete output out of range";
          return layout;
        }
      }
    }
    if (blocks[s].size() != layout.noEpochs) {
      layout.why = "source " + std::to_string(s) + " has fewer epochs than source 0";
      return layout;
    }
  }
  // Only source 0 gives the classes: the others' last fields are not read.
  for (const std::size_t r : blocks[0]) {
    if (!fitsInt(records[r].back())) {
      layout.why = "line " + std::to_string(r + 1) + ": class beyond int";
      return layout;
    }
    layout.labels.push_back(static_cast<float>(std::atoi(records[r].back().c_str())));
  }

  if (testEpochs < 0 || testEpochs > static_cast<long>(layout.noEpochs)) {
    layout.why = "test-epochs out of range";
    return layout;
  }
  const std::size_t noTrain = layout.noEpochs - static_cast<std::size_t>(testEpochs);
  for (std::size_t e = 0; e < noTrain; ++e) {
    const long label = std::atoi(records[blocks[0][e]].back().c_str());
    if (label < 0 || label >= static_cast<long>(layout.noOutputs)) {
      layout.why = "training label of epoch " + std::to_string(e) + " out of range";
      return layout;
    }
  }
  layout.valid = true;
  return layout;
}

// ---------------------------------------------------------------------------
// Access to the model's state after loading and after training.

template <typename Model>
struct Probe : Model {
  using Model::Model;

  void checkLoaded(const Layout& layout, long testEpochs, bool discreteModel) const {
    const double S = this->noSources_;
    const double N = this->noOutputs_;
    const double K = this->noClasses_;
    const std::size_t E = this->labels_.size();
    FUZZ_CHECK(S == static_cast<double>(layout.noSources), "number of sources");
    FUZZ_CHECK(N == static_cast<double>(layout.noOutputs), "number of outputs");
    FUZZ_CHECK(K == N, "classes and outputs");
    FUZZ_CHECK(E == layout.noEpochs, "number of epochs");
    FUZZ_CHECK(this->data_.size() == layout.noSources, "matrices in data_");
    // SIBCC keeps every record; CIBCC leaves out those of zero scores, and
    // keeps the epochs of the others in ascending order.
    for (std::size_t s = 0; s < this->data_.size(); ++s) {
      const SourceRecords source = this->data_[s];
      FUZZ_CHECK(source.size() <= E && (!discreteModel || source.size() == E), "records of a source");
      FUZZ_CHECK(source.width() == layout.noOutputs + 1, "values in a record");
      for (std::size_t r = 0; r < source.size(); ++r) {
        FUZZ_CHECK(source.epoch(r) < E && (r == 0 || source.epoch(r) > source.epoch(r - 1)),
                   "epochs of a source's records");
      }
    }
    FUZZ_CHECK(this->noTestEpochs_ == static_cast<double>(testEpochs), "test epochs");
    FUZZ_CHECK(this->noTrainEpochs_ + this->noTestEpochs_ == static_cast<double>(E),
               "training plus test epochs");
    FUZZ_CHECK(static_cast<double>(this->trainLabels_.size()) == this->noTrainEpochs_,
               "training labels");
    for (std::size_t e = 0; e < E; ++e) {
      FUZZ_CHECK(this->labels_[e] == layout.labels[e], "label of epoch " + std::to_string(e));
    }
    for (const float label : this->trainLabels_) {
      FUZZ_CHECK(isOutputIndex(label, layout.noOutputs), "training label as class index");
    }
    if (discreteModel) {
      for (std::size_t s = 0; s < this->data_.size(); ++s) {
        const SourceRecords source = this->data_[s];
        for (std::size_t e = 0; e < source.size(); ++e) {
          FUZZ_CHECK(isOutputIndex(source[e][layout.noOutputs], layout.noOutputs),
                     "discrete output as index");
        }
      }
    }
  }

  void checkTrained() const {
    const auto S = static_cast<std::size_t>(this->noSources_);
    const auto K = static_cast<std::size_t>(this->noClasses_);
    const auto N = static_cast<std::size_t>(this->noOutputs_);
    FUZZ_CHECK(this->rho_.size() == this->labels_.size(), "rows of rho_");
    FUZZ_CHECK(this->rho_.width() == K, "a row of rho_");
    FUZZ_CHECK(this->kappa_.size() == K && this->nu_.size() == K && this->nu0_.size() == K,
               "class vectors");
    for (const FloatCube* cube : {&this->alpha_, &this->alpha0_, &this->pi_}) {
      FUZZ_CHECK(cube->size() == S, "sources of a confusion array");
      FUZZ_CHECK(cube->rowsPerSource() == K, "classes of a confusion array");
      FUZZ_CHECK(cube->width() == N, "outputs of a confusion array");
    }
  }
};

void checkOutputFile(const Layout& layout, long testEpochs) {
  std::ifstream in(gOutputFile);
  FUZZ_CHECK(in.good(), "output file readable");
  const std::size_t K = layout.noOutputs;
  const std::size_t firstTest = layout.noEpochs - static_cast<std::size_t>(testEpochs);
  std::string line;
  long lineNo = 0;
  while (std::getline(in, line)) {
    FUZZ_CHECK(lineNo < testEpochs, "more output lines than test epochs");
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    FUZZ_CHECK(fields.size() == K + 4, "fields on output line " + std::to_string(lineNo + 1));
    FUZZ_CHECK(fields[0] == "0", "first output field");
    FUZZ_CHECK(fields[1] == std::to_string(lineNo), "test epoch position");
    std::vector<double> probs;
    bool allFinite = true;
    for (std::size_t j = 0; j < K; ++j) {
      probs.push_back(std::strtod(fields[2 + j].c_str(), nullptr));
      allFinite = allFinite && std::isfinite(probs.back());
    }
    char* end = nullptr;
    const long predicted = std::strtol(fields[K + 2].c_str(), &end, 10);
    FUZZ_CHECK(*end == '\0' && predicted >= 0 && predicted < static_cast<long>(K),
               "predicted class " + fields[K + 2]);
    const double label = std::strtod(fields[K + 3].c_str(), nullptr);
    FUZZ_CHECK(label == static_cast<double>(layout.labels[firstTest + static_cast<std::size_t>(lineNo)]),
               "known class echoed on output line " + std::to_string(lineNo + 1));
    if (allFinite) {
      for (std::size_t j = 0; j < K; ++j) {
        FUZZ_CHECK(probs[static_cast<std::size_t>(predicted)] >= probs[j],
                   "predicted class is a most probable one");
      }
    }
    if (allFinite && layout.scoresAreProbabilities) {
      double sum = 0;
      for (std::size_t j = 0; j < K; ++j) {
        FUZZ_CHECK(probs[j] >= 0 && probs[j] <= 1 + 1e-6, "probability in [0, 1]");
        sum += probs[j];
      }
      FUZZ_CHECK(std::fabs(sum - 1) < 1e-3, "class probabilities sum to " + std::to_string(sum));
    }
    ++lineNo;
  }
  FUZZ_CHECK(lineNo == testEpochs, "one output line per test epoch");
}

void checkStopLine(const FuzzStop& stop) {
  FUZZ_CHECK(!stop.message.empty(), "a refusal writes a diagnostic");
  FUZZ_CHECK(stop.message.find('\n') == std::string::npos && stop.message.find('\r') == std::string::npos,
             "a refusal is one line: " + stop.message);
}

// Cheap caps so that exec/s stays high: the cost of a run grows with the
// product of sources, epochs, classes and outputs.
bool worthRunning(const uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return false;
  std::size_t fields = 0;
  bool inField = false;
  for (std::size_t i = 0; i < size && data[i] != '\n'; ++i) {
    const bool tab = data[i] == '\t';
    if (!tab && !inField) ++fields;
    inField = !tab;
  }
  return fields <= kMaxFields;
}

template <typename Model>
void runOnce(const Parameters& params, const std::string& text, long testEpochs, bool discrete) {
  const Layout layout = readLayout(text, testEpochs, discrete);
  enum { kLoading, kTraining, kWriting } phase = kLoading;
  try {
    Probe<Model> model(params);
    FUZZ_CHECK(layout.valid, "the loader accepted an input that breaks the layout rules");
    model.checkLoaded(layout, testEpochs, discrete);
    phase = kTraining;
    model.train();
    model.checkTrained();
    phase = kWriting;
    model.backtest();
    checkOutputFile(layout, testEpochs);
  } catch (const FuzzStop& stop) {
    if (gVerbose) std::cerr << stop.message << std::endl;
    checkStopLine(stop);
    switch (phase) {
      case kLoading:
        FUZZ_CHECK(!layout.valid, "the loader refused a well-formed input: " + stop.message);
        break;
      case kTraining:
        // The only stop that training can reach with these options: a pseudo-count
        // that is not positive (zero counts; the loader refuses NaN and negative
        // scores).
        FUZZ_CHECK(stop.precondition && stop.condition == "x > 0",
                   "unexpected stop in training: " + stop.message);
        break;
      case kWriting:
        fail("unexpected stop writing the predictions: " + stop.message);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  static NullBuffer sink;
  gVerbose = std::getenv("IBCC_FUZZ_VERBOSE") != nullptr;
  if (!gVerbose) std::cerr.rdbuf(&sink);
  gInputFile = makeTempFile("ibcc-fuzz-in");
  gOutputFile = makeTempFile("ibcc-fuzz-out");
  std::atexit(removeTempFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1;
  if (!worthRunning(file, fileSize)) return -1;  // not added to the corpus

  const bool discrete = (control & 0x01) != 0;
  const bool unsupervised = (control & 0x02) != 0;
  const long testEpochs = static_cast<long>((control >> 2) & 0x07) - 1;
  const bool givenPriors = (control & 0x20) != 0;
  const std::string text(reinterpret_cast<const char*>(file), fileSize);

  writeFile(gInputFile, file, fileSize);
  Parameters params(paramdefs, kNoParamDefs);
  params.setParamValue("input", gInputFile);
  params.setParamValue("output", gOutputFile);
  params.setParamValue("vb-itr", kVbIterations);
  params.setParamValue("test-epochs", std::to_string(testEpochs));
  if (unsupervised) params.setParamValue("unsupervised", Parameters::kTrueValue);
  if (givenPriors) {
    params.setParamValue("nu0", "1");
    params.setParamValue("alp0", "1");
  }

  if (discrete) {
    runOnce<SIBCC>(params, text, testEpochs, true);
  } else {
    runOnce<CIBCC>(params, text, testEpochs, false);
  }
  return 0;
}
