/*
 * Turns the option values a front end has read into the settings of a fit. Each value left out
 * takes the default of the chosen arithmetic, and only then are the choices that need the exact
 * arithmetic refused under ibcc. The text of the prior's numbers passes through unchecked here and
 * becomes a matrix in fixedPriorMatrix.
 */
#include "FitChoices.h"

#include "Columns.h"
#include "InputError.h"
#include "LabelModel.h"

namespace {

constexpr const char* kVoteStart = "vote";
constexpr const char* kUniformStart = "uniform";
constexpr const char* kSquarem = "squarem";
constexpr const char* kPlainSteps = "none";

// Whether `value` (one of `yes` and `no`, or none for `byDefault`) says yes.
bool choice(const std::optional<std::string>& value, const char* yes, const char* no, bool byDefault,
            const char* option) {
  if (!value) return byDefault;
  if (*value == yes) return true;
  if (*value == no) return false;
  throw UsageError(std::string(option) + ": " + quoted(*value) + " is not one of " + yes + " and " + no);
}

void refuseInIbcc(const std::string& value, const char* option) {
  throw UsageError(std::string(option) + ": " + value +
                   " needs the exact arithmetic; the ibcc arithmetic keeps ibcc's start, steps and priors");
}

}  // namespace

bool isPooledPrior(const std::vector<std::string>& numbers) {
  return numbers.size() == 1 && numbers[0] == kPooledPrior;
}

FitSettings fitSettings(const FitRequest& request, const FitOptionNames& names) {
  const bool exact = request.arithmetic == Arithmetic::kExact;
  FitSettings settings;
  settings.choices.voteStart = choice(request.start, kVoteStart, kUniformStart, exact, names.start);
  settings.choices.accelerate = choice(request.acceleration, kSquarem, kPlainSteps, exact, names.acceleration);
  settings.confusionPrior = request.confusionPrior;
  if (settings.confusionPrior.empty()) {
    settings.confusionPrior = exact ? std::vector<std::string>{kPooledPrior} : std::vector<std::string>{"2", "1"};
  }
  // The ibcc defaults filled in above are uniform, none and 2,1, so just a value the caller gave
  // explicitly can be refused here.
  if (!exact) {
    if (settings.choices.voteStart) refuseInIbcc(kVoteStart, names.start);
    if (settings.choices.accelerate) refuseInIbcc(kSquarem, names.acceleration);
    if (isPooledPrior(settings.confusionPrior)) refuseInIbcc(kPooledPrior, names.confusionPrior);
  }
  // Any other prior leaves pooledStrength as ExactChoices initialises it.
  if (isPooledPrior(settings.confusionPrior)) settings.choices.pooledStrength = kPooledStrength;
  return settings;
}

std::string fixedPriorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses) {
  // The pooled word must be caught first, since priorMatrix would take it for a number. With 2
  // classes, "2" and "1" give "2 1 1 2".
  return isPooledPrior(numbers) ? std::string() : priorMatrix(numbers, noClasses);
}
