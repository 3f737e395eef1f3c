// ibcc-labels: classifier combination over long-form crowd labels.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/file/FileHandler.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "include/labels/Options.h"
#include "include/labels/Writers.h"

namespace {

constexpr const char* kVersion = "ibcc-labels 1.0";
constexpr int kMaxIterations = 1000;
// Exit status for results that could not be delivered, whether to a file or to standard output.
constexpr int kWriteFailure = 1;
constexpr const char* kStandardInput = "standard input";

std::string displayName(const std::string& file) { return file == "-" ? kStandardInput : file; }

// Reads a whole file with `read`; any fault ends the run with one line. A fault
// seen in a compressed file may only be the visible end of a failed
// decompression: that failure is the one to report.
template <typename Read>
void readFile(const std::string& file, Read&& read) {
  FileHandler in(file == "-" ? FileHandler::kStdInDescriptor : file, std::ios::in);
  std::string fault;
  try {
    read(in, displayName(file));
  } catch (const InputError& error) {
    // Held back rather than reported at once, so that finish() can first tell whether the input
    // itself was cut short.
    fault = error.what();
  }
  if (!in.finish()) stopWithError(displayName(file) + ": " + in.failureCause() + ", so the input is incomplete");
  if (!fault.empty()) stopWithError(fault);
}

// Runs before any input is read, so a refused output name costs no fitting time. Each named output
// is checked against the answers file and, when given, the gold file.
void checkOutputs(const LabelOptions& options) {
  const std::string input = options.input == "-" ? FileHandler::kStdInDescriptor : options.input;
  for (const std::string* output : {&options.output, &options.confusionFile, &options.sourcesFile}) {
    if (output->empty() || *output == "-") continue;
    FileHandler::checkOutput(*output, input);
    if (!options.gold.empty()) FileHandler::checkOutput(*output, options.gold);
  }
}

void write(const std::string& file, const std::string& text) {
  // An empty name means the result was not asked for, which counts as done.
  if (file.empty() || writeText(file, text)) return;
  std::cerr << "ibcc-labels: failed to write " << displayName(file) << "; it was left as it was" << std::endl;
  // Ends at the first failure; files already written by earlier calls stay in place.
  std::exit(kWriteFailure);
}

void report(const Convergence& convergence, const LabelOptions& options) {
  std::cerr << "ibcc-labels: ";
  // A positive count asks for exactly that many iterations, so convergence is not mentioned even
  // if it was reached.
  if (options.iterations > 0) {
    std::cerr << "ran " << convergence.iterations << " iterations as asked";
  } else if (convergence.converged) {
    std::cerr << "converged after " << convergence.iterations << " iterations (largest change "
              << convergence.change << " < tolerance " << options.tolerance << ")";
  } else {
    std::cerr << "did not converge in " << convergence.iterations << " iterations (largest change "
              << convergence.change << ", tolerance " << options.tolerance << ")";
  }
  std::cerr << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  parallel::checkThreadSetting();
  LabelOptions options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what() + " (see ibcc-labels --help)");
  }
  // Answered before any file is checked or opened; help wins when both are given.
  if (options.help || options.version) {
    std::cout << (options.help ? usageText() : std::string(kVersion) + "\n");
    // Flushing here brings a failed write to light while the exit status can still show it.
    return std::cout.flush() ? EXIT_SUCCESS : kWriteFailure;
  }
  checkOutputs(options);

  LabelTable table;
  readFile(options.input, [&](std::istream& in, const std::string& name) {
    table = readAnswers(in, name, options.classes);
  });
  if (!options.gold.empty()) {
    // Gold comes second because readGold works on the table that the answers have just filled.
    readFile(options.gold, [&](std::istream& in, const std::string& name) {
      readGold(in, name, displayName(options.input), table);
    });
  }
  std::string confusionPrior;
  try {
    // The prior's size depends on the number of classes, known only once the input is read, so
    // this usage error can't be caught with the others above.
    confusionPrior = priorMatrix(options.confusionPrior, table.classes.size());
  } catch (const UsageError& error) {
    stopWithError(std::string("ibcc-labels: ") + error.what());
  }
  std::cerr << "ibcc-labels: " << table.items.size() << " items (" << table.noGold << " gold), "
            << table.sources.size() << " sources, " << table.classes.size() << " classes, "
            << table.answers.size() << " answers" << std::endl;

  LabelModel model(table, options.classPrior, confusionPrior, displayName(options.input));
  model.start();
  // The last argument is true only when standard error is a terminal. The report is printed before
  // any result is written.
  report(model.run(options.iterations, options.tolerance, kMaxIterations, isatty(STDERR_FILENO) == 1),
         options);

  // Built first but written last: if either of the other two files fails, the run exits before the
  // predictions file is touched.
  const std::string predictions = predictionsCsv(table, model, !options.gold.empty());
  // The text is built only when its file was named; otherwise write gets an empty name and does
  // nothing.
  write(options.confusionFile, options.confusionFile.empty() ? "" : confusionCsv(table, model));
  write(options.sourcesFile, options.sourcesFile.empty() ? "" : sourcesCsv(table, model));
  write(options.output, predictions);
  return EXIT_SUCCESS;
}
