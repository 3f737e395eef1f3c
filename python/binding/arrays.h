#pragma once

// The binding's conversions between numpy arrays and the core's columns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/labels/CodedAnswers.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/FitChoices.h"
#include "include/labels/LabelModel.h"

namespace py = pybind11;

template <typename T>
inline const T* dataOf(const py::array& array, std::size_t size, const char* what) {
  if (array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument(std::string(what) + ": expected " + std::to_string(size) + " values, found " +
                                std::to_string(array.size()));
  }
  if (!py::isinstance<py::array_t<T>>(array) || !(array.flags() & py::array::c_style)) {
    throw std::invalid_argument(std::string(what) + ": expected a contiguous array of " + py::str(py::dtype::of<T>()).cast<std::string>());
  }
  return static_cast<const T*>(array.data());
}

// A 1-d array of signed whole numbers of any width, read in place.
inline CodeColumn codesOf(const py::array& array, std::size_t size, const char* what) {
  if (array.ndim() != 1 || array.dtype().kind() != 'i' || !(array.flags() & py::array::c_style) ||
      array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument(std::string(what) + ": expected a contiguous array of " + std::to_string(size) +
                                " signed whole numbers");
  }
  return CodeColumn(array.data(), static_cast<std::size_t>(array.itemsize()));
}

// A score column of 32- or 64-bit floats, read in place.
inline ScoreColumn scoresOf(const py::array& array, std::size_t size) {
  const char kind = array.dtype().kind();
  if (array.ndim() != 1 || kind != 'f' || (array.itemsize() != 4 && array.itemsize() != 8) ||
      !(array.flags() & py::array::c_style) || array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument("scores: expected contiguous arrays of " + std::to_string(size) + " floats");
  }
  return ScoreColumn(array.data(), static_cast<std::size_t>(array.itemsize()));
}

// The answers' ids and known classes as a fit receives them; their labels
// or scores are the caller's to add.
inline CodedAnswers codedIds(const py::array& items, const py::array& sources, std::int64_t noItemCodes,
                             std::int64_t noSourceCodes, const py::array& goldItems, const py::array& goldClasses) {
  CodedAnswers answers;
  answers.noAnswers = static_cast<std::size_t>(items.size());
  answers.items = codesOf(items, answers.noAnswers, "items");
  answers.sources = codesOf(sources, answers.noAnswers, "sources");
  answers.noItemCodes = noItemCodes;
  answers.noSourceCodes = noSourceCodes;
  const auto noGold = static_cast<std::size_t>(goldItems.size());
  const auto* goldItemData = dataOf<std::int64_t>(goldItems, noGold, "gold items");
  const auto* goldClassData = dataOf<std::int32_t>(goldClasses, noGold, "gold classes");
  for (std::size_t g = 0; g < noGold; ++g) answers.gold.emplace_back(goldItemData[g], goldClassData[g]);
  return answers;
}

// The confusion prior's numbers, each checked as a pseudo-count where they
// are numbers (not a word: pooled); refused naming `option`.
inline const std::vector<std::string>& checkedPseudoCounts(const std::vector<std::string>& numbers,
                                                           const char* option) {
  if (!isPooledPrior(numbers)) {
    for (const std::string& number : numbers) pseudoCount(number, option);
  }
  return numbers;
}

template <typename T>
inline pybind11::array_t<T> arrayOf(std::vector<T> values, std::vector<py::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), owner);
}

// The sources' columns of a fit's result, `noSources` rows of `noClasses` classes.
inline void addSourceResults(py::dict& result, SourceColumns sources, py::ssize_t noSources, py::ssize_t noClasses) {
  result["errors"] = arrayOf(std::move(sources.errors), {noSources, noClasses, noClasses});
  result["skills"] = arrayOf(std::move(sources.skills), {noSources});
  result["skill_low"] = arrayOf(std::move(sources.skillLow), {noSources});
  result["skill_high"] = arrayOf(std::move(sources.skillHigh), {noSources});
  result["spammer_scores"] = arrayOf(std::move(sources.spammer), {noSources});
}
