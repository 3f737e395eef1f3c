#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CrowdModel.h"
#include "LabelModel.h"
#include "LabelTable.h"
#include "PolyaFit.h"

// The confusion prior's word for a prior fitted to the answers.
constexpr const char* kAutoPrior = "auto";

// Whether the confusion prior's numbers ask for the fitted prior.
bool isAutoPrior(const std::vector<std::string>& numbers);

// The prior as the two numbers of a confusion prior D,O, in text that the
// model reads back as the same floats.
std::vector<std::string> priorNumbers(const PriorPair& prior);

// Each source's confusion counts after a fit: the answers counted by their
// items' posteriors, as distributions of whole counts.
CountHistograms countHistograms(const LabelTable& table, const CrowdModel& model);

// The confusion prior fitted to the answers by empirical Bayes: fit the model
// with a prior (2,1 first), move the prior to the one under which the counts
// are likeliest, and again, until it settles (ten rounds at most). `fit` runs
// a started model (in `arithmetic`, fitted as `choices` say) to its end. The same answers give the same prior on any
// number of threads. Answers as scores have no whole counts: they are refused
// with a UsageError naming `option`.
PriorPair fitConfusionPrior(const LabelTable& table, const std::string& classPrior, const std::string& origin,
                            Arithmetic arithmetic, const ExactChoices& choices,
                            const std::function<void(CrowdModel&)>& fit, const char* option);
