/*
 * Turns the command line into one LabelOptions value, or throws UsageError with a message that
 * names the option at fault. getopt_long walks the words, and a switch stores each value, checking
 * numbers, class lists and column names as they are read. Rules that join several options wait
 * until the loop has ended, since options may come in any order: what the method takes, how the
 * prior, start and acceleration settle for the chosen arithmetic, and which options contradict or
 * need one another. The set of codes seen carries what was given from the loop to the method
 * check. The usage text is a separate literal that has to be kept in step by hand.
 */
#include "Options.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "include/labels/AutoPrior.h"
#include "include/labels/Classes.h"
#include "include/labels/Columns.h"
#include "include/labels/FitChoices.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"

namespace {

// Codes for the options that have only a long name. They start at 1000, above any character code,
// so they cannot collide with 'o', 'q' and 'h' or with the ':' and '?' that getopt itself returns.
enum Option : int {
  kGold = 1000,
  kClasses,
  kClassPrior,
  kConfusionPrior,
  kIterations,
  kTolerance,
  kConfusion,
  kSources,
  kItemColumn,
  kSourceColumn,
  kLabelColumn,
  kReview,
  kInitConfusion,
  kInitPredictions,
  kInitStrength,
  kVersion,
  kReport,
  kReportWorkers,
  kArithmetic,
  kStart,
  kAcceleration,
  kCalibrate,
  kMethod,
  kProgress,
};

// With a null third field, getopt_long returns the fourth as the option's code, which the switch
// in parseOptions handles. The row of nulls ends the table: getopt_long has no other way to know
// its length. A new option needs a row here, a case in the switch, a line in the usage text and,
// if some method refuses it, an entry in kIterativeOptions.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"gold", required_argument, nullptr, kGold},
    {"classes", required_argument, nullptr, kClasses},
    {"class-prior", required_argument, nullptr, kClassPrior},
    {"confusion-prior", required_argument, nullptr, kConfusionPrior},
    {"iterations", required_argument, nullptr, kIterations},
    {"tolerance", required_argument, nullptr, kTolerance},
    {"confusion", required_argument, nullptr, kConfusion},
    {"sources", required_argument, nullptr, kSources},
    {"item-column", required_argument, nullptr, kItemColumn},
    {"source-column", required_argument, nullptr, kSourceColumn},
    {"label-column", required_argument, nullptr, kLabelColumn},
    {"review", required_argument, nullptr, kReview},
    {"init-confusion", required_argument, nullptr, kInitConfusion},
    {"init-predictions", required_argument, nullptr, kInitPredictions},
    {"init-strength", required_argument, nullptr, kInitStrength},
    {"report", required_argument, nullptr, kReport},
    {"report-workers", required_argument, nullptr, kReportWorkers},
    {"arithmetic", required_argument, nullptr, kArithmetic},
    {"start", required_argument, nullptr, kStart},
    {"acceleration", required_argument, nullptr, kAcceleration},
    {"calibrate", no_argument, nullptr, kCalibrate},
    {"method", required_argument, nullptr, kMethod},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Reads the number as a double and converts it once it is known to be whole and in range. NaN
// fails the comparison with its own floor, so it is refused as not whole; infinity equals its
// floor and is refused by the limit instead.
template <typename Whole>
Whole wholeNumber(const std::string& text, const char* option) {
  // Left unset on purpose of the test below: the || stops at a failed readNumber, so the variable
  // is read only after a successful parse.
  double value;
  if (!readNumber(text, value) || value != std::floor(value) || value < 1) {
    throw UsageError(std::string(option) + ": " + quoted(text) + " is not a whole number of 1 or more");
  }
  // The largest plus 1 is a power of 2, which a double holds exactly; the
  // double below it is the largest that converts.
  const double limit = static_cast<double>(std::numeric_limits<Whole>::max() / 2 + 1) * 2;
  // For a 32-bit int the limit is (1073741823 + 1) * 2 = 2147483648, so 2147483647 passes and
  // 2147483648 is refused. Comparing with the type's largest value itself would go wrong for a
  // 64-bit type, whose maximum rounds up when made a double.
  if (!(value < limit)) {
    // The advised maximum is the next double below the limit, cut to a whole number: 2147483647
    // for a 32-bit int, and 18446744073709549568 for a 64-bit unsigned type, where doubles of that
    // size lie 2048 apart.
    throw UsageError(std::string(option) + ": " + quoted(text) + " is too large; give at most " +
                     std::to_string(static_cast<Whole>(std::nextafter(limit, 0.0))));
  }
  // Converting a double outside the target's range is undefined behaviour, so both checks above
  // have to come first.
  return static_cast<Whole>(value);
}

// Returns the names in the order given, which becomes the order of the classes. Refuses an empty
// name, a repeated one and a list of fewer than two.
std::vector<std::string> classList(const std::string& text) {
  std::vector<std::string> names = splitCommas(text);
  // The set serves only to find repeats. It sorts its contents, so the result is taken from the
  // vector, which keeps the user's order.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (name.empty()) throw UsageError("--classes: a class name is empty");
    // insert reports false in its second member when the name is already there: for A,B,A the
    // third insertion fails and A is named in the message.
    if (!seen.insert(name).second) throw UsageError("--classes: class " + quoted(name) + " is named twice");
  }
  if (names.size() < 2) throw UsageError("--classes: a run needs at least 2 classes, found 1");
  return names;
}

// The options of IBCC alone, and those that the vote, which neither iterates
// nor learns anything of the sources, cannot take either.
struct MethodOption {
  // The code getopt_long returns for the option, looked up among the codes given.
  int code;
  // The option as the user types it, for the message.
  const char* name;
  // False for what IBCC alone takes. The vote refuses the option whatever this says.
  bool takenByDawidSkene;
};
// An option missing from this table, such as --gold or --review, passes the check below under
// every method.
const MethodOption kIterativeOptions[] = {
    {kClassPrior, "--class-prior", false},     {kConfusionPrior, "--confusion-prior", false},
    {kStart, "--start", false},                {kAcceleration, "--acceleration", false},
    {kArithmetic, "--arithmetic", false},      {kInitConfusion, "--init-confusion", false},
    {kInitStrength, "--init-strength", false}, {kIterations, "--iterations", true},
    {kTolerance, "--tolerance", true},         {kInitPredictions, "--init-predictions", true},
    {kConfusion, "--confusion", true},         {kSources, "--sources", true},
    {kReport, "--report", true},               {kReportWorkers, "--report-workers", true},
};

// Refuses an option given that `method` does not take.
void checkMethodOptions(Method method, const std::set<int>& given) {
  // IBCC takes every option, so there is nothing to look up.
  if (method == Method::kIbcc) return;
  // The first match in table order is reported, not the first on the command line: --method vote
  // --tolerance 1 --start uniform complains of --start, which stands earlier in the table.
  for (const MethodOption& option : kIterativeOptions) {
    if (given.count(option.code) == 0) continue;
    if (method == Method::kDawidSkene && !option.takenByDawidSkene) {
      throw UsageError(std::string(option.name) + " sets IBCC's priors, steps or arithmetic; --method ds has "
                       "none of them: drop it, or give --method ibcc");
    }
    // Dawid-Skene gets past both tests for an entry it takes, and the loop goes on to the next
    // one.
    if (method == Method::kVote) {
      throw UsageError(std::string(option.name) + ": the majority vote neither iterates nor learns the "
                       "sources' confusion matrices; drop it, or give --method ds or ibcc");
    }
  }
}

// An empty name can be typed, as in --item-column= with nothing after the sign, and is refused
// here rather than passed on as a column to look for.
std::string columnName(const std::string& text, const char* option) {
  if (text.empty()) throw UsageError(std::string(option) + ": the column name is empty");
  return text;
}

}  // namespace

// Runs in two stages: the loop stores the options one by one, and the checks after it see the
// whole command line. A later use of the same option overwrites the earlier one, so the last value
// counts.
LabelOptions parseOptions(int argc, char** argv) {
  LabelOptions options;
  // Codes of the options that appeared. The stored values cannot tell this: --init-strength 1
  // leaves the same value as the default, yet --method ds must still refuse it.
  std::set<int> given;
  // Keeps getopt from printing its own messages; errors leave this function as UsageError instead.
  opterr = 0;
  optind = 0;  // 0 resets getopt, so that a second parse starts afresh
  for (;;) {
    const int previous = optind;
    // The leading colon makes getopt return ':' for a missing value, apart from the code for an
    // unknown option. GNU getopt also moves the other words behind the options, so INPUT may stand
    // between them.
    const int code = getopt_long(argc, argv, ":o:hq", kLongOptions, nullptr);
    if (code == -1) break;
    // optarg is null for an option that takes no value, and a std::string must not be built from a
    // null pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    given.insert(code);
    switch (code) {
      case 'o': options.output = value; break;
      case kGold: options.gold = value; break;
      case kClasses: options.classes = classList(value); break;
      case kClassPrior: options.classPrior = pseudoCount(value, "--class-prior"); break;
      case kConfusionPrior:
        options.confusionPrior = splitCommas(value);
        // The single words auto and pooled are complete priors and skip the number check below,
        // which they would fail.
        if (isAutoPrior(options.confusionPrior) || isPooledPrior(options.confusionPrior)) break;
        // Catches a word mixed with numbers, such as auto,1, so that the message says to give the
        // word alone instead of calling it a bad number.
        for (const char* word : {kAutoPrior, kPooledPrior}) {
          if (std::find(options.confusionPrior.begin(), options.confusionPrior.end(), word) !=
              options.confusionPrior.end()) {
            throw UsageError(std::string("--confusion-prior: ") + word +
                             (word == kAutoPrior ? " fits" : " is") + " the whole prior; give it alone");
          }
        }
        // The result is dropped: the call is made for its check. How many numbers there are is not
        // tested in this loop, as K*K depends on the classes, which may be known only once the
        // answers are read.
        for (const std::string& number : options.confusionPrior) pseudoCount(number, "--confusion-prior");
        break;
      case kIterations: options.iterations = wholeNumber<int>(value, "--iterations"); break;
      case kTolerance: {
        double tolerance;
        // Written as !(tolerance >= 0) so that NaN is refused too. NaN in this field means the
        // model's default, and a typed one would be taken for it. Zero is accepted.
        if (!readNumber(value, tolerance) || !(tolerance >= 0) || std::isinf(tolerance)) {
          throw UsageError("--tolerance: " + quoted(value) + " is not a finite number of 0 or more");
        }
        options.tolerance = tolerance;
        break;
      }
      case kConfusion: options.confusionFile = value; break;
      case kSources: options.sourcesFile = value; break;
      case kItemColumn: options.columns.item = columnName(value, "--item-column"); break;
      case kSourceColumn: options.columns.source = columnName(value, "--source-column"); break;
      case kLabelColumn: options.columns.label = columnName(value, "--label-column"); break;
      // 0 is refused here, although it is the field's default and stands for no list: leaving the
      // option out is the way to ask for none.
      case kReview: options.review = wholeNumber<std::size_t>(value, "--review"); break;
      case kInitConfusion: options.initConfusion = value; break;
      case kInitPredictions: options.initPredictions = value; break;
      case kInitStrength: {
        double strength;
        // Unlike the tolerance, the strength must be above 0. NaN fails this comparison as well.
        if (!readNumber(value, strength) || !(strength > 0) || std::isinf(strength)) {
          throw UsageError("--init-strength: " + quoted(value) + " is not a positive number");
        }
        options.initStrength = strength;
        break;
      }
      case kReport: options.report = value; break;
      case kReportWorkers: options.reportWorkers = wholeNumber<int>(value, "--report-workers"); break;
      case kArithmetic: options.arithmetic = arithmeticNamed(value, "--arithmetic"); break;
      // The words for --start and --acceleration are kept as typed and handed to fitSettings after
      // the loop, together with the arithmetic, which may come later on the line.
      case kStart: options.start = value; break;
      case kAcceleration: options.acceleration = value; break;
      case kCalibrate: options.calibrate = true; break;
      case kMethod: options.method = methodNamed(value, "--method"); break;
      case kProgress: options.progress = true; break;
      case 'q': options.quiet = true; break;
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      // getopt has already stepped past the option when it finds the value missing, so the word
      // before optind is the one to name.
      case ':': throw UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default: {
        // getopt leaves optind past the word that held the unknown option.
        const int at = optind > previous ? optind - 1 : previous;
        throw UsageError(std::string("unknown or ambiguous option ") + argv[at]);
      }
    }
  }
  // Comes before the checks below, so --help works without INPUT and beside options that
  // contradict each other. A value refused inside the loop still throws first.
  if (options.help || options.version) return options;
  // Precedes fitSettings, so an option the method does not take is reported as such before its
  // value is looked into.
  checkMethodOptions(options.method, given);
  // Needs the final arithmetic, since the default prior differs with it: pooled for exact, 2,1 for
  // ibcc. The second list gives the option names in the order prior, start, acceleration.
  const FitSettings settings =
      fitSettings({options.arithmetic, options.confusionPrior, options.start, options.acceleration},
                  {"--confusion-prior", "--start", "--acceleration"});
  // From here on the field holds the settled prior; what the user typed is no longer kept.
  options.confusionPrior = settings.confusionPrior;
  options.choices = settings.choices;
  if (options.calibrate && options.gold.empty()) {
    throw UsageError("--calibrate fits its temperature on items of known class: give them with --gold");
  }
  if (options.progress && options.quiet) throw UsageError("--progress and --quiet contradict each other; give one");
  // After the loop optind is the index of the first word that is not an option, and equals argc
  // when there is none.
  if (optind == argc) throw UsageError("missing INPUT, the file of answers (- for standard input)");
  if (argc - optind > 1) throw UsageError(std::string("unexpected argument ") + argv[optind + 1]);
  options.input = argv[optind];
  // Standard input can be read through only once, so the answers and the gold classes cannot both
  // come from it.
  if (options.input == "-" && options.gold == "-") {
    throw UsageError("--gold -: standard input is already the answers' input; give the gold classes as a file");
  }
  return options;
}

// One literal, joined from adjacent pieces. The defaults it states, such as 1 for --class-prior
// and 3 for --report-workers, are set in LabelOptions, and nothing ties the text to them: change
// both together.
std::string usageText() {
  return "Usage: ibcc-labels [OPTIONS] INPUT\n"
         "Combines the labels that sources (annotators, classifiers) gave to items into\n"
         "class probabilities per item, by Independent Bayesian Classifier Combination.\n"
         "\n"
         "INPUT is CSV or TSV with a header naming the columns item (or task, question),\n"
         "source (or worker, annotator) and label (or answer), or instead of label one\n"
         "score column per class (p_CLASS, or CLASS for two classes or more); - reads\n"
         "standard input; .gz and .bz2 files are decompressed.\n"
         "\n"
         "Options:\n"
         "      --method M            ibcc (the default); ds: Dawid-Skene's EM with point\n"
         "                            estimates, started from the vote, each count\n"
         "                            smoothed by 0.01; vote: each item's share of the\n"
         "                            votes, a tie to the class that comes first. Both\n"
         "                            refuse IBCC's priors, steps and arithmetic, and the\n"
         "                            vote --iterations, --tolerance, --init-predictions,\n"
         "                            --confusion, --sources and --report\n"
         "  -o, --output FILE         predictions as CSV (default -, standard output)\n"
         "      --gold FILE           known classes: columns item and class (or label,\n"
         "                            answer, truth)\n"
         "      --item-column NAME    the column of item ids (in INPUT and the gold file)\n"
         "      --source-column NAME  the column of source ids\n"
         "      --label-column NAME   the column of labels (and of the gold classes);\n"
         "                            with any of these three, other columns are skipped\n"
         "      --classes A,B,C       fix the classes and their order\n"
         "      --class-prior X       pseudo-count of every class (default 1)\n"
         "      --confusion-prior P   pooled (the default): the crowd's typical confusion\n"
         "                            matrix, 3 pseudo-answers a row, refitted each step;\n"
         "                            or D,O: diagonal and off-diagonal pseudo-counts\n"
         "                            (the ibcc arithmetic's default is 2,1); or K*K\n"
         "                            numbers row by row (row = true class); or auto:\n"
         "                            D and O fitted to the answers\n"
         "      --start S             vote (the default): each item from its share of\n"
         "                            the votes; uniform: 1/K for every class\n"
         "      --acceleration A      squarem (the default): extrapolated steps between\n"
         "                            plain ones, to the same fixed point; none\n"
         "      --calibrate           temper the probabilities by one temperature fitted\n"
         "                            on the --gold items; the labels stay\n"
         "      --iterations N        run exactly N iterations\n"
         "      --tolerance T         else stop when an item's class probabilities move\n"
         "                            by less than T on average (half the sum of their\n"
         "                            changes; default 1e-7), or in the ibcc arithmetic\n"
         "                            when none moves by T (default 1e-6); after at\n"
         "                            most 1000\n"
         "      --confusion FILE      each source's expected confusion matrix as CSV\n"
         "      --sources FILE        each source's answers, expected accuracy with its 90%\n"
         "                            credible interval, and spammer score, as CSV\n"
         "      --review N            list the N least certain items on standard error\n"
         "      --init-predictions FILE  start from an earlier run's predictions (-o)\n"
         "      --init-confusion FILE    add an earlier run's confusion matrices (--confusion)\n"
         "                            to each source's prior, W pseudo-counts a row\n"
         "      --init-strength W     (default 1)\n"
         "      --report FILE         a self-contained HTML page of the run: summary, class\n"
         "                            proportions, workers, confusion matrices, certainty,\n"
         "                            convergence and, with --gold, calibration\n"
         "      --report-workers N    the least and the most reliable workers whose\n"
         "                            confusion matrices it shows, N of each, at most 10\n"
         "                            (default 3)\n"
         "      --arithmetic A        exact (default): counts kept exactly, the same for\n"
         "                            any number of threads; ibcc: ibcc's own arithmetic,\n"
         "                            with its results over the same answers to the bit\n"
         "      --progress            show the progress line (answers read, iteration,\n"
         "                            its change, time) even where standard error is\n"
         "                            not a terminal\n"
         "  -q, --quiet               no progress line and no notes on standard error:\n"
         "                            only warnings, errors and the --review list\n"
         "  -h, --help                show this help and exit\n"
         "      --version             show the version and exit\n"
         "\n"
         "Exit status: 0 on success, 2 for a usage or input error, 1 for other failures.\n";
}
