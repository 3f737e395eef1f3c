#include "ibcc_arrays.h"

#include <cmath>
#include <utility>

#include "ibcc.h"
#include "include/PlainRecord.h"
#include "include/RecordStore.h"
#include "option_checks.h"

namespace {

// The records as the loader keeps them: each score narrowed to a float as it
// is read from text, and a record of zero scores left out where the variant
// weighs scores (it adds nothing there).
RecordStore recordsOf(const ArrayInput& input, bool keepEmptyRecords) {
  const std::size_t noOutputs = input.noOutputs;
  RecordStore records(noOutputs + 1);
  for (std::size_t s = 0; s < input.noSources; ++s) {
    records.addSource();
    for (std::size_t e = 0; e < input.noEpochs; ++e) {
      const std::size_t at = s * input.noEpochs + e;
      float* const row = records.next();
      for (std::size_t j = 0; j < noOutputs; ++j) row[j] = static_cast<float>(input.scores[at * noOutputs + j]);
      row[noOutputs] = input.outputs == nullptr ? 0.0f : static_cast<float>(input.outputs[at]);
      if (keepEmptyRecords || holdsScore(row, noOutputs)) records.keepNext(e);
    }
  }
  return records;
}

// The variant over arrays, trained and read.
template <typename Variant>
class ArrayModel : public Variant {
 public:
  ArrayModel(Parameters params, RecordStore records, FloatVec labels, std::size_t noOutputs)
      : Variant(std::move(params), std::move(records), std::move(labels), noOutputs) {}

  std::vector<double> posteriors() const {
    const FloatRows& rho = this->rho_;
    std::vector<double> values(rho.size() * rho.width());
    for (std::size_t v = 0; v < values.size(); ++v) values[v] = std::exp(static_cast<double>(rho[0][v]));
    return values;
  }
};

template <typename Variant>
std::vector<double> fit(const ArrayInput& input, const Parameters& params, bool keepEmptyRecords,
                        const std::function<void()>& between) {
  ArrayModel<Variant> model(params, recordsOf(input, keepEmptyRecords), FloatVec(input.labels), input.noOutputs);
  model.train(between);
  return model.posteriors();
}

}  // namespace

std::vector<double> combineArrays(const ArrayInput& input, bool discrete, const Parameters& params,
                                  const std::function<void()>& between) {
  checkOptionValues(params);
  // As the programs load them: sibcc keeps every record, ibcc those with a score.
  return discrete ? fit<SIBCC>(input, params, true, between) : fit<CIBCC>(input, params, false, between);
}
