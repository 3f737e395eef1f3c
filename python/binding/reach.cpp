#include "python/binding/reach.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/labels/CountReach.h"
#include "include/labels/InputError.h"
#include "python/binding/arrays.h"
#include "python/binding/source_names.h"

namespace {

// The reach of a partition's answers: their sources' codes (below
// noSources; -1 for none, refused elsewhere) and, for soft answers, a score
// column per class. As (low halves, high halves) of its cells.
py::tuple partReach(const py::array& sources, std::int64_t noSources, const std::vector<py::array>& scores) {
  const auto noAnswers = static_cast<std::size_t>(sources.size());
  const CodeColumn codes = codesOf(sources, noAnswers, "sources");
  std::vector<ScoreColumn> columns;
  for (const py::array& column : scores) columns.push_back(scoresOf(column, noAnswers));
  CountReach reach(static_cast<std::size_t>(noSources), columns.empty() ? 1 : columns.size());
  {
    const py::gil_scoped_release released;
    std::vector<float> row(columns.size());
    for (std::size_t a = 0; a < noAnswers; ++a) {
      const std::int64_t code = codes[a];
      if (code < 0) continue;
      if (code >= noSources) throw std::invalid_argument("sources: code " + std::to_string(code) + " out of range");
      if (columns.empty()) {
        reach.addAnswer(static_cast<std::size_t>(code));
        continue;
      }
      for (std::size_t k = 0; k < columns.size(); ++k) row[k] = columns[k][a];
      reach.addScores(static_cast<std::size_t>(code), row.data());
    }
  }
  const auto noCells = static_cast<py::ssize_t>(reach.noCells());
  return py::make_tuple(arrayOf(reach.lowHalves(), {noCells}), arrayOf(reach.highHalves(), {noCells}));
}

// Refuses, as the fit in one process does, answers of `noItems` items whose
// counts could pass their bound: the parts' reach, each a tuple (the whole's
// number of each of its sources, its low halves, its high halves), added.
// The whole's source s is named by ids[s].
void requireCountsFit(std::size_t noItems, std::size_t noSources, const std::vector<std::string>& classes, bool soft,
                      const std::vector<py::tuple>& parts, const py::object& ids) {
  const std::size_t noLabels = soft ? classes.size() : 1;
  CountReach whole(noSources, noLabels);
  for (const py::tuple& part : parts) {
    const auto places = part[0].cast<py::array>();
    const auto* placeData = dataOf<std::int64_t>(places, static_cast<std::size_t>(places.size()), "positions");
    const std::vector<std::size_t> positions(placeData, placeData + places.size());
    const auto lows = part[1].cast<py::array>();
    const auto highs = part[2].cast<py::array>();
    const std::size_t noCells = positions.size() * noLabels;
    const auto* lowData = dataOf<std::uint64_t>(lows, noCells, "reach");
    const auto* highData = dataOf<std::uint64_t>(highs, noCells, "reach");
    CountReach reach(positions.size(), noLabels);
    for (std::size_t cell = 0; cell < noCells; ++cell) reach.setCell(cell, lowData[cell], highData[cell]);
    whole.add(reach, positions);
  }
  const std::string fault = whole.fault(
      noItems, classes, [&ids](std::size_t source) { return namedSourceOf(ids, static_cast<std::int64_t>(source)); });
  if (!fault.empty()) throw UsageError(fault);
}

}  // namespace

void defineReach(py::module_& module) {
  module.def("count_reach", &partReach);
  module.def("require_counts_fit", &requireCountsFit);
}
