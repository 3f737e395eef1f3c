#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CrowdModel.h"

// What a fit's options name, as a front end read them: each empty where not
// given, for the arithmetic's default.
struct FitRequest {
  Arithmetic arithmetic = Arithmetic::kExact;
  std::vector<std::string> confusionPrior;  // numbers, auto or pooled
  std::optional<std::string> start;         // vote or uniform
  std::optional<std::string> acceleration;  // squarem or none
};

// The front end's names of those options, for its messages.
struct FitOptionNames {
  const char* confusionPrior;
  const char* start;
  const char* acceleration;
};

// A fit's settings: the confusion prior's words or numbers, and the exact
// arithmetic's choices.
struct FitSettings {
  std::vector<std::string> confusionPrior;
  ExactChoices choices;
};

// The settings for `request`. By default the exact arithmetic starts from
// the votes, accelerates and pools the crowd's prior; the ibcc arithmetic
// keeps ibcc's uniform start, plain steps and prior 2,1, and refuses the
// others. Throws UsageError naming the option.
FitSettings fitSettings(const FitRequest& request, const FitOptionNames& names);

// Whether the confusion prior's numbers ask for the pooled prior.
bool isPooledPrior(const std::vector<std::string>& numbers);

// The confusion prior's K*K matrix text for the model (priorMatrix), empty
// for the pooled prior, which has no fixed part.
std::string fixedPriorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses);
