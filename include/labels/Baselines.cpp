/*
 * Turns a method's name into its enumerator and builds the baseline models; baselineModel() gives
 * a DawidSkeneModel for anything but kVote, so a caller has to handle kIbcc before it gets there.
 */
#include "Baselines.h"

#include "Columns.h"
#include "DawidSkeneModel.h"
#include "InputError.h"
#include "VoteModel.h"

Method methodNamed(const std::string& name, const char* option) {
  if (name == "ibcc") return Method::kIbcc;
  if (name == "vote") return Method::kVote;
  if (name == "ds") return Method::kDawidSkene;
  throw UsageError(std::string(option) + ": " + quoted(name) + " is not a method; give vote, ds or ibcc");
}

std::unique_ptr<CrowdModel> baselineModel(const LabelTable& table, Method method) {
  if (method == Method::kVote) return std::make_unique<VoteModel>(table);
  return std::make_unique<DawidSkeneModel>(table);
}
