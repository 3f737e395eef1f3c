#include "python/binding/shards.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "include/Parallel.h"
#include "include/labels/Calibration.h"
#include "include/labels/CodedAnswers.h"
#include "include/labels/DawidSkeneModel.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/ExactModel.h"
#include "include/labels/FitChoices.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "include/labels/ShardedModel.h"
#include "python/binding/arrays.h"
#include "python/binding/watch.h"

namespace {

template <typename T, typename Values>
py::array_t<T> copied(const Values& values) {
  return arrayOf(std::vector<T>(values.begin(), values.end()), {static_cast<py::ssize_t>(values.size())});
}

template <typename T, typename Values>
void assignFrom(const py::handle& array, Values& out, const char* what) {
  const auto values = array.cast<py::array>();
  const T* const data = dataOf<T>(values, static_cast<std::size_t>(values.size()), what);
  out.assign(data, data + values.size());
}

// The parameters that the client broadcasts to the shards: the M-step's
// output, as a tuple of its arrays in the order of ExactParameters.
py::tuple tupleOf(const ExactParameters& parameters) {
  return py::make_tuple(copied<double>(parameters.classCounts), copied<double>(parameters.logProportions),
                        copied<double>(parameters.confusionCounts), copied<double>(parameters.rowTotals),
                        copied<double>(parameters.logConfusion));
}

// A pass's movement (ExactCounts) as a Python int, which the client adds
// exactly in any order; -1 where marked (a change that is not a number).
py::int_ movementNumber(fixedpoint::Wide movement) {
  if (movement == fixedpoint::kMarked) return py::int_(-1);
  const py::int_ high(static_cast<std::uint64_t>(movement >> 64));
  const py::int_ low(static_cast<std::uint64_t>(movement));
  return high.attr("__lshift__")(64).attr("__or__")(low);
}

fixedpoint::Wide movementOf(const py::handle& number) {
  const py::int_ value = py::reinterpret_borrow<py::object>(number);
  if (value.attr("__lt__")(0).cast<bool>()) return fixedpoint::kMarked;
  const py::int_ mask((~std::uint64_t{0}));
  const auto high = value.attr("__rshift__")(64).cast<std::uint64_t>();
  const auto low = value.attr("__and__")(mask).cast<std::uint64_t>();
  return (static_cast<fixedpoint::Wide>(high) << 64) | low;
}

ExactParameters parametersOf(const py::tuple& tuple) {
  if (tuple.size() != 5) throw std::invalid_argument("parameters: expected 5 arrays");
  ExactParameters parameters;
  assignFrom<double>(tuple[0], parameters.classCounts, "class counts");
  assignFrom<double>(tuple[1], parameters.logProportions, "log proportions");
  assignFrom<double>(tuple[2], parameters.confusionCounts, "confusion counts");
  assignFrom<double>(tuple[3], parameters.rowTotals, "row totals");
  assignFrom<double>(tuple[4], parameters.logConfusion, "log confusion");
  return parameters;
}

// The answers of whole items that one worker keeps across the iterations:
// the table, numbered with the whole fit's sources, and its posteriors. The
// posteriors are always those of one generation of parameters; where a
// shard was rebuilt, or is asked for a generation it does not hold, it
// recomputes that generation's from its parameters first (an E-step's
// posteriors depend on the parameters alone). Its methods may be called
// from several threads: one runs at a time.
class Shard {
 public:
  // From the coded answers, checked and arranged by item.
  // Hard answers have `labels` (and classOfLabel), soft ones `scores`, a
  // column per class.
  Shard(const py::array& items, const py::array& sources, std::int64_t noItemCodes, std::int64_t noSources,
        const py::object& labels, const std::vector<int>& classOfLabel, const std::vector<py::array>& scores,
        const std::vector<std::string>& classes, const py::array& goldItems, const py::array& goldClasses,
        bool voteStart)
      : voteStart_(voteStart) {
    CodedAnswers answers = codedIds(items, sources, noItemCodes, noSources, goldItems, goldClasses);
    answers.sourcesByCode = true;
    if (!labels.is_none()) answers.labels = codesOf(labels.cast<py::array>(), answers.noAnswers, "labels");
    answers.classOfLabel = classOfLabel;
    for (const py::array& column : scores) answers.scores.push_back(scoresOf(column, answers.noAnswers));
    const py::gil_scoped_release released;
    std::vector<std::int64_t> sourceCodes;
    adopt(tableFromCodes(answers, classes, itemCodes_, sourceCodes));
  }

  explicit Shard(bool voteStart) : voteStart_(voteStart) {}

  // From the arrays of a shard's table (state()), as a pickled shard lands:
  // its items keep their places, so their codes are those places.
  static std::unique_ptr<Shard> restored(const py::array& itemStarts, const py::array& sources,
                                         const py::array& labels, const py::array& scores, const py::array& gold,
                                         std::size_t noSources, const std::vector<std::string>& classes,
                                         bool voteStart) {
    auto shard = std::make_unique<Shard>(voteStart);
    LabelTable table;
    table.classes = classes;
    const auto noStarts = static_cast<std::size_t>(itemStarts.size());
    if (noStarts == 0) throw std::invalid_argument("item starts: expected at least 1");
    const auto* starts = dataOf<std::int64_t>(itemStarts, noStarts, "item starts");
    table.itemStarts.assign(starts, starts + noStarts);
    assignFrom<std::uint32_t>(sources, table.answerSources, "sources");
    assignFrom<std::uint16_t>(labels, table.labels, "labels");
    table.soft = scores.size() > 0;
    if (table.soft) {
      const std::size_t noScores = table.answerSources.size() * classes.size();
      const auto* given = dataOf<float>(scores, noScores, "scores");
      table.scores = FloatRows(classes.size());
      std::copy_n(given, noScores, table.scores.appendRows(table.answerSources.size()));
    }
    assignFrom<int>(gold, table.gold, "gold");
    table.noAnsweredItems = noStarts - 1;
    table.noNumberedItems = table.gold.size();
    table.noNumberedSources = noSources;
    requireRestorable(table);
    table.noGold = static_cast<std::size_t>(std::count_if(table.gold.begin(), table.gold.end(), [](int k) { return k >= 0; }));
    shard->itemCodes_.resize(table.noNumberedItems);
    std::iota(shard->itemCodes_.begin(), shard->itemCodes_.end(), 0);
    const py::gil_scoped_release released;
    shard->adopt(std::move(table));
    return shard;
  }

  // The table's arrays, as restored() takes them: where each item's
  // answers start (and the last ends), their sources, their labels or their
  // scores (a row of classes per answer), each item's known class or -1,
  // and the number of sources.
  py::tuple state() const {
    const std::size_t noScores = table_.soft ? table_.noAnswers() * noClasses_ : 0;
    const float* const scores = table_.soft ? table_.scores[0] : nullptr;
    return py::make_tuple(copied<std::int64_t>(table_.itemStarts), copied<std::uint32_t>(table_.answerSources),
                          copied<std::uint16_t>(table_.labels), copied<float>(std::vector<float>(scores, scores + noScores)),
                          copied<int>(table_.gold), table_.noSources());
  }

  // The caller's item code of each item, in the shard's order.
  py::array_t<std::int64_t> itemCodes() const { return copied<std::int64_t>(itemCodes_); }
  std::size_t noGold() const { return table_.noGold; }
  std::size_t noAnswers() const { return table_.noAnswers(); }
  // The bytes of its table, posteriors and counts, as Dask weighs a shard.
  std::size_t noBytes() const {
    return bytesOf(table_.itemStarts) + bytesOf(table_.answerSources) + bytesOf(table_.labels) +
           table_.scores.size() * table_.scores.width() * sizeof(float) +
           bytesOf(table_.gold) + bytesOf(itemCodes_) + bytesOf(posteriors_) + bytesOf(counts_.classes) +
           bytesOf(counts_.confusion);
  }

  // One pass from the posteriors of `generation` (whose parameters are
  // `held`, None for the start): with `parameters`, the E-step, which makes
  // them generation + 1; else only their counts. Returns the counts of the
  // classes and of the sources' cells, and where `measure` how far the
  // posteriors moved (a whole number, -1 where undefined; movementOf()
  // reads it) and of how many items.
  py::tuple pass(const py::object& parameters, std::int64_t generation, const py::object& held, bool measure) {
    const std::optional<ExactParameters> next = optionalParameters(parameters);
    const std::optional<ExactParameters> from = optionalParameters(held);
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(mutex_);
      hold(generation, from);
      exactEStep(table_, 0, table_.noItems(), next ? &*next : nullptr, posteriors_.data(), counts_, measure);
      if (next) generation_ = generation + 1;
    }
    py::tuple counts = py::make_tuple(copied<std::uint64_t>(counts_.classes), copied<std::uint64_t>(counts_.confusion),
                                      movementNumber(counts_.movement), counts_.noMeasured);
    std::fill(counts_.classes.begin(), counts_.classes.end(), 0);
    std::fill(counts_.confusion.begin(), counts_.confusion.end(), 0);
    counts_.movement = 0;
    counts_.noMeasured = 0;
    return counts;
  }

  // What the fit gives of these items under the posteriors of `generation`,
  // each row without a known class tempered by `beta` first: the rows,
  // confidences and entropies, and the parts of the whole fit's
  // diagnostics that the shard's items hold.
  py::dict results(std::int64_t generation, const py::object& held, double beta) {
    const std::optional<ExactParameters> from = optionalParameters(held);
    std::vector<double> rows;
    std::vector<double> confidence;
    std::vector<double> entropy;
    std::size_t noInferred = 0;
    std::size_t noNearUniform = 0;
    bool alike = true;
    std::vector<double> pairs;
    std::vector<std::size_t> answers;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(mutex_);
      hold(generation, from);
      rows.assign(posteriors_.begin(), posteriors_.end());
      for (std::size_t i = 0; i < table_.noItems(); ++i) {
        double* const row = &rows[i * noClasses_];
        if (table_.gold[i] < 0 && beta != 1) temperRow(row, noClasses_, beta);
        const Certainty certainty = certaintyOfRow(row, noClasses_);
        confidence.push_back(certainty.confidence);
        entropy.push_back(certainty.entropy);
        if (table_.gold[i] >= 0) continue;
        ++noInferred;
        if (nearUniform(certainty, noClasses_)) ++noNearUniform;
      }
      alike = noInferred < 2 || unknownRowsAlike(table_, rows.data(), noClasses_);
      pairs = sharedAnswerPairs(table_);
      answers = table_.answersPerSource();
    }
    // The first row without a known class, for the client to compare the shards' rows.
    std::vector<double> firstUnknown;
    for (std::size_t i = 0; i < table_.noItems() && firstUnknown.empty(); ++i) {
      if (table_.gold[i] < 0) firstUnknown.assign(&rows[i * noClasses_], &rows[(i + 1) * noClasses_]);
    }
    const auto noItems = static_cast<py::ssize_t>(table_.noItems());
    py::dict result;
    result["posteriors"] = arrayOf(std::move(rows), {noItems, static_cast<py::ssize_t>(noClasses_)});
    result["confidence"] = arrayOf(std::move(confidence), {noItems});
    result["entropy"] = arrayOf(std::move(entropy), {noItems});
    result["inferred"] = noInferred;
    result["near_uniform"] = noNearUniform;
    result["alike"] = alike;
    result["first_unknown"] = copied<double>(firstUnknown);
    result["pairs"] = copied<double>(pairs);
    result["answers"] = copied<std::int64_t>(answers);
    return result;
  }

  // The items of known class (by their place in the shard), their classes,
  // and their rows judged from their answers alone, each held out of the
  // fit, under `parameters`.
  py::tuple heldOut(const py::tuple& parameters) {
    const ExactParameters fitted = parametersOf(parameters);
    std::vector<std::size_t> items;
    std::vector<std::int64_t> known;
    std::vector<double> rows;
    {
      const py::gil_scoped_release released;
      for (std::size_t i = 0; i < table_.noItems(); ++i) {
        if (table_.gold[i] < 0) continue;
        items.push_back(i);
        known.push_back(table_.gold[i]);
      }
      rows = exactHeldOutPosteriors(table_, fitted, items);
    }
    const auto noRows = static_cast<py::ssize_t>(items.size());
    return py::make_tuple(copied<std::int64_t>(items), copied<std::int64_t>(known),
                          arrayOf(std::move(rows), {noRows, static_cast<py::ssize_t>(noClasses_)}));
  }

 private:
  void adopt(LabelTable table) {
    // The client checks the whole fit's counts against their bound (ibcc/dask.py), a shard's being a part.
    table_ = std::move(table);
    noClasses_ = table_.classes.size();
    counts_ = ExactCounts(table_.noSources(), noClasses_);
    posteriors_.resize(table_.noItems() * noClasses_);
    exactStartRows(table_, voteStart_, posteriors_.data());
  }

  // A restored table's arrays index each other within bounds.
  static void requireRestorable(const LabelTable& table) {
    const std::vector<std::size_t>& starts = table.itemStarts;
    const std::size_t noClasses = table.classes.size();
    const bool ordered = starts.front() == 0 && starts.back() == table.answerSources.size() &&
                         std::is_sorted(starts.begin(), starts.end());
    const bool inRange =
        table.labels.size() == (table.soft ? 0 : table.answerSources.size()) &&
        table.gold.size() >= table.noAnsweredItems &&
        std::all_of(table.answerSources.begin(), table.answerSources.end(),
                    [&](std::uint32_t s) { return s < table.noNumberedSources; }) &&
        std::all_of(table.labels.begin(), table.labels.end(), [&](std::uint16_t l) { return l < noClasses; }) &&
        std::all_of(table.gold.begin(), table.gold.end(),
                    [&](int k) { return k >= -1 && k < static_cast<int>(noClasses); });
    if (noClasses < 2 || !ordered || !inRange) throw std::invalid_argument("a shard's state does not hold together");
  }

  template <typename Values>
  static std::size_t bytesOf(const Values& values) {
    return values.capacity() * sizeof(values[0]);
  }

  static std::optional<ExactParameters> optionalParameters(const py::object& parameters) {
    if (parameters.is_none()) return std::nullopt;
    return parametersOf(parameters.cast<py::tuple>());
  }

  // Makes the posteriors those of `generation`, of parameters `from`.
  void hold(std::int64_t generation, const std::optional<ExactParameters>& from) {
    if (generation == generation_) return;
    if (!from) {
      exactStartRows(table_, voteStart_, posteriors_.data());
    } else {
      ExactCounts unused(table_.noSources(), noClasses_);
      exactEStep(table_, 0, table_.noItems(), &*from, posteriors_.data(), unused, false);
    }
    generation_ = generation;
  }

  std::mutex mutex_;
  bool voteStart_;
  LabelTable table_;
  std::size_t noClasses_ = 0;
  std::vector<std::int64_t> itemCodes_;
  std::vector<double> posteriors_;  // [item][class], in the table's order
  std::int64_t generation_ = 0;
  ExactCounts counts_;
};

// The shards' passes as the driver asks for them: a call into Python, which
// runs them where the shards are and adds up their counts.
class PythonPasses : public ExactItems {
 public:
  PythonPasses(std::size_t noSources, std::size_t noClasses) : noSources_(noSources), noClasses_(noClasses) {}

  void use(py::object pass) { pass_ = std::move(pass); }

  double pass(const ExactParameters* parameters, bool measure, ExactTotals& totals) override {
    const py::gil_scoped_acquire gil;
    const py::object sent = parameters != nullptr ? py::object(tupleOf(*parameters)) : py::object(py::none());
    const auto result = pass_(sent, measure).cast<py::tuple>();
    std::vector<ExactCounts> parts(1);
    assignFrom<std::uint64_t>(result[0], parts[0].classes, "class counts");
    assignFrom<std::uint64_t>(result[1], parts[0].confusion, "confusion counts");
    if (parts[0].classes.size() != noClasses_ || parts[0].confusion.size() != noSources_ * noClasses_ * noClasses_) {
      throw std::invalid_argument("the shards' counts are not of this fit's sources and classes");
    }
    parts[0].movement = movementOf(result[2]);
    parts[0].noMeasured = result[3].cast<std::uint64_t>();
    const double change = measure ? takeMeanChange(parts) : 0;
    exactTotals(parts, false, totals);
    return change;
  }

 private:
  std::size_t noSources_;
  std::size_t noClasses_;
  py::object pass_ = py::none();
};

// The fit on the client: an exact model's M-step, driver and acceleration
// over the shards' passes, and the diagnostics of the whole from the
// shards' parts.
class ShardedFit {
 public:
  using ModelMaker = std::function<std::unique_ptr<ShardedModel>(ExactItems&)>;

  // `confusionPrior`: the prior's words or numbers, as the fit gives them back.
  ShardedFit(std::size_t noSources, std::size_t noClasses, std::vector<std::string> confusionPrior,
             const ModelMaker& makeModel)
      : noSources_(noSources),
        noClasses_(noClasses),
        confusionPrior_(std::move(confusionPrior)),
        passes_(noSources, noClasses),
        model_(makeModel(passes_)) {}

  // IBCC's fit, its priors and choices as the options name them.
  static std::unique_ptr<ShardedFit> ibcc(std::size_t noSources, const std::vector<std::string>& classes,
                                          const std::string& classPrior,
                                          const std::vector<std::string>& confusionPrior, const std::string& start,
                                          const std::string& acceleration, std::size_t noGold,
                                          std::size_t noAnswers) {
    const FitSettings settings =
        fitSettings({Arithmetic::kExact, confusionPrior, optional(start), optional(acceleration)},
                    {"confusion_prior", "start", "acceleration"});
    return std::make_unique<ShardedFit>(noSources, classes.size(), settings.confusionPrior, [&](ExactItems& items) {
      return std::make_unique<ShardedModel>(
          items,
          exactPriors(classes.size(), pseudoCount(classPrior, "class_prior"),
                      fixedPriorMatrix(checkedPseudoCounts(settings.confusionPrior, "confusion_prior"), classes.size()),
                      settings.choices.pooledStrength),
          settings.choices, noGold, noAnswers);
    });
  }

  // Dawid-Skene's fit, which has no options of its own.
  static std::unique_ptr<ShardedFit> dawidSkene(std::size_t noSources, std::size_t noClasses, std::size_t noGold,
                                                std::size_t noAnswers) {
    return std::make_unique<ShardedFit>(noSources, noClasses, std::vector<std::string>{}, [&](ExactItems& items) {
      return std::make_unique<ShardedDawidSkene>(items, noClasses, noGold, noAnswers);
    });
  }

  py::dict run(int iterations, double tolerance, int maxIterations, py::object pass, bool verbose,
               const py::object& callback) {
    passes_.use(std::move(pass));
    FitWatch watch(verbose, callback);
    Convergence convergence;
    try {
      const py::gil_scoped_release released;
      const parallel::ThreadPool pool;  // the M-steps' threads, for the whole fit
      model_->start();
      convergence = model_->run(iterations, tolerance, maxIterations, watch.watched(),
                                [&watch](int iteration, double change) { return watch(iteration, change); });
    } catch (...) {
      watch.finish();
      passes_.use(py::none());
      throw;
    }
    watch.finish();
    passes_.use(py::none());
    py::dict result;
    result["n_iter"] = convergence.iterations;
    result["converged"] = convergence.converged;
    result["stopped"] = watch.stopped();
    result["changes"] = copied<double>(convergence.changes);
    result["confusion_prior"] = confusionPrior_;
    return result;
  }

  py::tuple parameters() const { return tupleOf(model_->parameters()); }

  py::dict sources() const {
    SourceColumns columns;
    addSourceColumns(*model_, noSources_, noClasses_, columns);
    py::dict result;
    addSourceResults(result, std::move(columns), static_cast<py::ssize_t>(noSources_),
                     static_cast<py::ssize_t>(noClasses_));
    result["priors"] = copied<double>(model_->classProportions());
    result["classes_alike"] = model_->classesAlike();
    return result;
  }

  // The weak consensus's lines from the shards' counts of their items.
  std::vector<std::string> weakConsensus(std::size_t noInferred, std::size_t noNearUniform,
                                         const py::array& pairs) const {
    ConsensusCounts counts;
    counts.noInferred = noInferred;
    counts.noNearUniform = noNearUniform;
    countSources(*model_, noSources_, noClasses_, counts);
    std::vector<double> joint;
    assignFrom<double>(pairs, joint, "pairs");
    counts.shared = sharedInformationOf(joint, noClasses_);
    return weakConsensusOf(counts, noClasses_);
  }

  // The calibration of the known items' rows (in the fit's order of items)
  // before and after a temperature, fitted where `calibrate`.
  py::dict calibration(const py::array& rows, const std::vector<std::size_t>& known, bool calibrate) const {
    std::vector<double> judged;
    assignFrom<double>(rows, judged, "rows");
    const CalibrationCheck before = calibrationOf(judged, known, noClasses_);
    const Temperature temperature =
        calibrate ? fittedTemperature(judged, known, noClasses_, "calibrate") : Temperature();
    const double beta = temperature.beta;
    if (beta != 1) {
      for (std::size_t r = 0; r < known.size(); ++r) temperRow(&judged[r * noClasses_], noClasses_, beta);
    }
    const CalibrationCheck after = calibrationOf(judged, known, noClasses_);
    py::dict result;
    result["beta"] = beta;
    result["temperature"] = 1 / beta;
    result["gold_items"] = before.noItems;
    result["gold_confidence"] = before.meanConfidence;
    result["gold_accuracy"] = before.accuracy;
    result["gold_calibrated_confidence"] = after.meanConfidence;
    result["calibration_warnings"] = temperature.warnings;
    return result;
  }

 private:
  static std::optional<std::string> optional(const std::string& word) {
    return word.empty() ? std::nullopt : std::optional<std::string>(word);
  }
  std::size_t noSources_;
  std::size_t noClasses_;
  std::vector<std::string> confusionPrior_;
  PythonPasses passes_;
  std::unique_ptr<ShardedModel> model_;
};

// Each code's first answer in `items` (codes below noCodes; -1 for none,
// which is passed over), or -1 where none has it: the first answer of each
// task without hashing them.
py::array_t<std::int64_t> firstAnswers(const py::array& items, std::int64_t noCodes) {
  const auto noAnswers = static_cast<std::size_t>(items.size());
  const CodeColumn codes = codesOf(items, noAnswers, "items");
  std::vector<std::int64_t> first(static_cast<std::size_t>(noCodes), -1);
  {
    const py::gil_scoped_release released;
    for (std::size_t a = noAnswers; a-- > 0;) {
      const std::int64_t code = codes[a];
      if (code < 0) continue;
      if (code >= noCodes) throw std::invalid_argument("items: code " + std::to_string(code) + " out of range");
      first[static_cast<std::size_t>(code)] = static_cast<std::int64_t>(a);
    }
  }
  return arrayOf(std::move(first), {static_cast<py::ssize_t>(noCodes)});
}

}  // namespace

void defineShards(py::module_& module) {
  py::class_<Shard>(module, "Shard")
      .def(py::init<const py::array&, const py::array&, std::int64_t, std::int64_t, const py::object&,
                    const std::vector<int>&, const std::vector<py::array>&, const std::vector<std::string>&,
                    const py::array&, const py::array&, bool>())
      .def_static("restored", &Shard::restored)
      .def("state", &Shard::state)
      .def("item_codes", &Shard::itemCodes)
      .def("no_gold", &Shard::noGold)
      .def("no_answers", &Shard::noAnswers)
      .def("no_bytes", &Shard::noBytes)
      .def("pass_", &Shard::pass)
      .def("results", &Shard::results)
      .def("held_out", &Shard::heldOut);
  module.def("first_answers", &firstAnswers);
  py::class_<ShardedFit>(module, "ShardedFit")
      .def(py::init(&ShardedFit::ibcc))
      .def_static("dawid_skene", &ShardedFit::dawidSkene)
      .def("run", &ShardedFit::run)
      .def("parameters", &ShardedFit::parameters)
      .def("sources", &ShardedFit::sources)
      .def("weak_consensus", &ShardedFit::weakConsensus)
      .def("calibration", &ShardedFit::calibration);
}
