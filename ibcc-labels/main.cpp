// ibcc-labels: classifier combination over long-form crowd labels.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "include/Memory.h"
#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/file/FileHandler.h"
#include "include/file/OutputTarget.h"
#include "include/Utils.h"
#include "include/labels/CsvReader.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/AutoPrior.h"
#include "include/labels/Baselines.h"
#include "include/labels/Calibration.h"
#include "include/labels/FitChoices.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "include/labels/ProgressLine.h"
#include "Options.h"
#include "WarmStart.h"
#include "Report.h"
#include "Writers.h"

namespace {

// The two parts are joined at compile time, so IBCC_VERSION has to be a string literal.
constexpr const char* kVersion = "ibcc-labels " IBCC_VERSION;
// The ceiling handed to run() in both places: while the confusion prior is fitted and in the final
// fit.
constexpr int kMaxIterations = 1000;
// The exit status when output is lost, be it a result file or the text of --help and --version.
constexpr int kWriteFailure = 1;
constexpr int kReviewDigits = 4;

std::string inputName(const std::string& file) { return file == "-" ? "standard input" : file; }
std::string outputName(const std::string& file) { return file == "-" ? "standard output" : file; }

// Reads a whole file with `read`; any fault ends the run with one line. A fault
// seen in a compressed file may only be the visible end of a failed
// decompression: that failure is the one to report.
template <typename Read>
void readFile(const std::string& file, Read&& read) {
  FileHandler in(file == "-" ? FileHandler::kStdInDescriptor : file, std::ios::in,
                 FileHandler::Inputs::kStreams);
  std::string fault;
  try {
    read(in, inputName(file));
  } catch (const InputError& error) {
    // Held back rather than reported at once, because finish() has yet to tell whether the input
    // came through whole. Exceptions of other types are not caught here.
    fault = error.what();
  }
  if (!in.finish()) stopWithError(inputName(file) + ": " + in.failureCause() + ", so the input is incomplete");
  if (!fault.empty()) stopWithError(fault);
}

// Every output must be writable, apart from the inputs and from each other:
// two outputs in one file would leave only the one written last.
void checkOutputs(const LabelOptions& options) {
  // Each file is paired with its option so that the message can name both sides of a clash. A new
  // output option needs a row here, or none of these checks will cover it.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"-o", &options.output}, {"--confusion", &options.confusionFile}, {"--sources", &options.sourcesFile},
      {"--report", &options.report}};
  // Gives a standard stream a path, so that `-` for one output can be compared with a file name
  // such as /dev/stdout for another.
  auto streamName = [](const std::string& file, const char* standard) {
    return file == "-" ? std::string(standard) : file;
  };
  for (std::size_t o = 0; o < std::size(outputs); ++o) {
    const std::string& output = *outputs[o].second;
    if (output.empty()) continue;
    const std::string target = streamName(output, "/dev/stdout");
    // Looking only at earlier outputs compares each pair once and skips comparing an output with
    // itself.
    for (std::size_t earlier = 0; earlier < o; ++earlier) {
      const std::string& other = *outputs[earlier].second;
      if (!other.empty() && outputTarget::sameTarget(streamName(other, "/dev/stdout"), target)) {
        stopWithError(std::string("ibcc-labels: ") + outputs[earlier].first + " and " + outputs[o].first +
                      " both write to " + outputName(output) + "; give each output a file of its own");
      }
    }
    // Must stay below the loop above: standard output skips the comparison with the inputs, but
    // two outputs may still not share it.
    if (output == "-") continue;
    for (const std::string* input : {&options.input, &options.gold}) {
      if (input->empty()) continue;
      FileHandler::checkOutput(output, streamName(*input, FileHandler::kStdInDescriptor), inputName(*input));
    }
  }
}

// An empty name means that the output was not asked for, and `rows` is then not run. A failure
// ends the run at once, so outputs due later are not written, while those already written remain.
void write(const std::string& file, const std::function<void(CsvRows&)>& rows) {
  if (file.empty() || writeRows(file, rows)) return;
  std::cerr << "ibcc-labels: failed to write " << outputName(file) << "; it was left as it was" << std::endl;
  std::exit(kWriteFailure);
}

void warning(const std::string& text) { std::cerr << "ibcc-labels: warning: " << text << std::endl; }

// The order of the cases matters. A vote has no iterations to speak of, and a run with a fixed
// number of them is reported as such whether or not its change fell below the tolerance.
void report(const Convergence& convergence, const LabelOptions& options) {
  if (options.quiet) return;
  std::cerr << "ibcc-labels: ";
  if (options.method == Method::kVote) {
    std::cerr << "the majority vote needs no iterations";
  } else if (options.iterations > 0) {
    std::cerr << "ran " << convergence.iterations << " iterations as asked";
  } else if (convergence.converged) {
    std::cerr << "converged after " << convergence.iterations << " iterations (change " << convergence.change
              << " < tolerance " << convergence.tolerance << ")";
  } else {
    std::cerr << "did not converge in " << convergence.iterations << " iterations (change " << convergence.change
              << ", tolerance " << convergence.tolerance << ")";
  }
  std::cerr << std::endl;
}

// How the gold items' confidences, judged from their answers alone, match
// their classes; with `calibrate`, tempers the model to match them first.
void calibration(const LabelTable& table, CrowdModel& model, bool calibrate, bool quiet) {
  // Taken before any tempering, because calibrating changes the model that the check reads; the
  // second check below then shows the effect.
  const CalibrationCheck before = calibrationCheck(table, model);
  if (!quiet) {
    std::cerr << "ibcc-labels: the " << before.noItems
              << " gold items, judged from their answers alone: mean confidence " << before.meanConfidence
              << ", accuracy " << before.accuracy << std::endl;
  }
  if (!calibrate) return;
  // The leading :: is needed, as the bool parameter of the same name hides the function.
  const Temperature temperature = ::calibrate(table, model, "--calibrate");
  // Warnings are printed even when the run is quiet; only the summary after them is held back.
  for (const std::string& line : temperature.warnings) warning(line);
  if (quiet) return;
  // The model works with the power beta, while people read its inverse: a beta of 0.5 is printed
  // as temperature 2, which flattens the probabilities.
  std::cerr << "ibcc-labels: calibrated by temperature " << 1 / temperature.beta << ": mean confidence "
            << calibrationCheck(table, model).meanConfidence << " on the gold items" << std::endl;
}

// The items to send out for more answers: those of least confidence, the
// most uncertain first (ties in item order).
void review(const LabelTable& table, const CrowdModel& model, std::size_t count) {
  const std::size_t noClasses = table.classes.size();
  std::vector<std::pair<Certainty, std::size_t>> items;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    // Items with a known class are left out, since more answers would not settle anything about
    // them.
    if (table.gold[i] < 0) items.emplace_back(certaintyOf(model, i, noClasses), i);
  }
  // Keeps the end of the sorted range within the vector: 50 asked for out of 30 items gives 30.
  // The heading below prints this lowered count.
  count = std::min(count, items.size());
  // Only the first `count` places get sorted, which is all that is printed. std::partial_sort does
  // not keep equal elements in order, so the comparison falls back on the item number; without it,
  // items of equal confidence could come out in any order.
  std::partial_sort(items.begin(), items.begin() + static_cast<long>(count), items.end(),
                    [](const auto& a, const auto& b) {
                      return a.first.confidence != b.first.confidence ? a.first.confidence < b.first.confidence
                                                                      : a.second < b.second;
                    });
  std::cerr << "ibcc-labels: the " << count << " least certain items (item,predicted,confidence,entropy in bits):"
            << std::endl;
  for (std::size_t r = 0; r < count; ++r) {
    const auto& [certainty, item] = items[r];
    std::string line = "  " + csvField(table.items[item]) + ',' + csvField(table.classes[certainty.predicted]) + ',';
    Utils::appendNumber(line, certainty.confidence, kReviewDigits);
    line += ',';
    Utils::appendNumber(line, certainty.entropy, kReviewDigits);
    std::cerr << line << std::endl;
  }
}

// The prior fitted to the answers, as the model's matrix; its two numbers go
// to standard error, where a run with them as --confusion-prior D,O gives the
// same results.
std::string fittedPrior(const LabelTable& table, const LabelOptions& options) {
  PriorPair prior;
  try {
    // The callback runs a model under the same iteration count, tolerance and ceiling as main
    // gives the final fit, so the prior is chosen under the conditions in which it will be used.
    prior = fitConfusionPrior(
        table, options.classPrior, inputName(options.input), options.arithmetic, options.choices,
        [&](CrowdModel& model) { model.run(options.iterations, options.tolerance, kMaxIterations); },
        "--confusion-prior");
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what());
  }
  // The printed text and the matrix both come from these strings. Building the matrix from `prior`
  // directly could differ from what a rerun with the printed numbers gets, wherever the text is
  // rounded.
  const std::vector<std::string> numbers = priorNumbers(prior);
  if (!options.quiet) {
    std::cerr << "ibcc-labels: confusion prior " << kAutoPrior << ": diagonal " << numbers[0] << ", off-diagonal "
              << numbers[1] << std::endl;
  }
  return priorMatrix(numbers, table.classes.size());
}

}  // namespace

// Options and outputs are checked before any input is read, so a mistake in the command costs no
// waiting. Then come the answers, the gold and the warm starts, the fit, the calibration and last
// the files, each step relying on the ones before. Bad options or input end the run through
// stopWithError, a failed write through kWriteFailure.
int main(int argc, char** argv) {
  stopOnOutOfMemory();
  returnLargeBlocksAtOnce();
  parallel::checkThreadSetting();
  const parallel::ThreadPool pool;  // the threads of the whole run, from reading to writing
  LabelOptions options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what() + " (see ibcc-labels --help)");
  }
  if (options.help || options.version) {
    std::cout << (options.help ? usageText() : std::string(kVersion) + "\n");
    // The flush makes a failed write show up now, so that help sent to a full disk does not end in
    // success.
    return std::cout.flush() ? EXIT_SUCCESS : kWriteFailure;
  }
  checkOutputs(options);

  // A line that a person watches, not one that a log keeps.
  const bool showProgress = !options.quiet && (options.progress || isatty(STDERR_FILENO) == 1);
  ProgressLine progress("ibcc-labels: ", [](const std::string& text) { std::cerr << text << std::flush; });
  ReadProgress readProgress([&](std::size_t noAnswers) { progress.reading(noAnswers); });
  LabelTable table;
  readFile(options.input, [&](FileHandler& in, const std::string& name) {
    try {
      table = readAnswers(in, name, options.classes, options.columns, in.inputDescriptor(),
                          showProgress ? &readProgress : nullptr);
    } catch (...) {
      // Catches everything because the progress line has to be closed whatever went wrong; the
      // rethrow leaves the fault itself to readFile.
      progress.finish();  // before the fault's line
      throw;
    }
  });
  if (showProgress) progress.reading(table.noAnswers());
  progress.finish();
  // Has to follow the answers, because the known classes are entered into the table they filled.
  if (!options.gold.empty()) {
    readFile(options.gold, [&](FileHandler& in, const std::string& name) {
      readGold(in, name, inputName(options.input), table, options.columns);
    });
  }
  // Both stay empty without their options, and are then handed to the model as they are.
  std::vector<double> initConfusion;
  std::vector<double> initPredictions;
  if (!options.initConfusion.empty()) {
    readFile(options.initConfusion, [&](FileHandler& in, const std::string& name) {
      initConfusion = readConfusionFile(in, name, table);
    });
  }
  if (!options.initPredictions.empty()) {
    readFile(options.initPredictions, [&](FileHandler& in, const std::string& name) {
      initPredictions = readPredictionsFile(in, name, table);
    });
  }
  // The need depends on the size of the table, so this is the first point where it can be judged,
  // and it comes before a model is built. A run too large stops here instead of part way through
  // the fit.
  const std::string shortfall = memoryShortfall(table, options.confusionPrior, options.arithmetic);
  if (!shortfall.empty()) stopWithError("ibcc-labels: " + shortfall);
  const bool autoPrior = isAutoPrior(options.confusionPrior);
  std::string confusionPrior;
  try {
    // A fixed prior needs only the number of classes, so a faulty one is reported before any
    // fitting starts. An automatic one has to be fitted to the answers and is filled in further
    // down.
    if (!autoPrior) confusionPrior = fixedPriorMatrix(options.confusionPrior, table.classes.size());
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what());
  }
  if (!options.quiet) {
    std::cerr << "ibcc-labels: " << table.noItems() << " items (" << table.noGold << " gold), "
              << table.noSources() << " sources, " << table.classes.size() << " classes, "
              << table.noAnswers() << " answers" << std::endl;
  }
  // Only the kIbcc model takes this matrix. For the other methods the fit would be wasted time,
  // and the string stays empty and unread.
  if (autoPrior && options.method == Method::kIbcc) confusionPrior = fittedPrior(table, options);

  std::unique_ptr<CrowdModel> fitted;
  try {
    fitted = options.method == Method::kIbcc
                 ? crowdModel(table, options.classPrior, confusionPrior, inputName(options.input),
                              options.arithmetic, options.choices)
                 : baselineModel(table, options.method);
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what());
  }
  CrowdModel& model = *fitted;
  model.start();
  model.addConfusionPriors(initConfusion, options.initStrength);
  model.startFrom(initPredictions);
  // Asked before the run, so that the advice appears before a long fit rather than after it.
  if (model.classesAlike()) {
    warning("no item has a known class and the priors treat every class alike, so nothing "
            "tells the classes apart: every item gets the same probability for each class; give "
            "--confusion-prior a larger diagonal than the rest (such as 2,1), --start vote, or --gold");
  }
  // Serves for display alone: it returns true at each iteration, whatever the change.
  const IterationHook shown = [&](int iteration, double change) {
    progress.iteration(iteration, change);
    return true;
  };
  // The changes are traced only if something will show them, the report or the progress line. A
  // positive options.iterations is a fixed number to run; otherwise the tolerance decides, within
  // kMaxIterations.
  const Convergence convergence = model.run(options.iterations, options.tolerance, kMaxIterations,
                                            /*trace*/ !options.report.empty() || showProgress,
                                            showProgress ? shown : nullptr);
  // Closes the progress line first, as report() writes to the same stream.
  progress.finish();
  report(convergence, options);
  // Has to come before the writing below: tempering changes the probabilities, and the files, the
  // report and the review should all show the same ones.
  if (table.noGold > 0) calibration(table, model, options.calibrate, options.quiet);
  // Alike classes make the items alike as well, so that case is excluded here and one cause does
  // not bring two warnings.
  const bool itemsAlike = !model.classesAlike() && model.itemsAlike();
  if (itemsAlike) {
    warning("every item got the same class probabilities: the answers carry nothing that "
            "tells the items apart");
  }

  // These writes and the report read the model as the calibration left it, and nothing after this
  // point changes it.
  write(options.confusionFile, [&](CsvRows& rows) { confusionRows(rows, table, model); });
  write(options.sourcesFile, [&](CsvRows& rows) { sourceRows(rows, table, model); });
  write(options.output, [&](CsvRows& rows) { predictionRows(rows, table, model, !options.gold.empty()); });
  // Where items or classes were alike, that said why already; the vote
  // learns nothing of the sources to judge.
  const std::vector<std::string> weak = model.classesAlike() || itemsAlike || !model.definesSources()
                                            ? std::vector<std::string>()
                                            : weakConsensus(table, model);
  // Gathering the data happens inside the callback, so a run without --report does not pay for it.
  // `weak` is worked out beforehand because both the page and the warnings at the end use it.
  write(options.report, [&](CsvRows& rows) {
    // Passing table.gold as the known classes means that the fit saw each of them, so here
    // noKnownSeen equals the number of known items with answers.
    ReportData data = reportData(table, model, convergence, inputName(options.input), options.iterations > 0,
                                 static_cast<std::size_t>(options.reportWorkers), table.gold);
    data.weakConsensus = weak;
    // Assigns rather than appends: the page is the whole content of the file, not a row among
    // others.
    rows.text() = reportPage(data);
  });
  // Printed even in a quiet run, since the list was asked for by its own option.
  if (options.review > 0) review(table, model, options.review);
  // Comes last so that a long review list does not push the warnings out of sight; --quiet does
  // not silence them.
  for (const std::string& line : weak) warning(line);
  return EXIT_SUCCESS;
}
