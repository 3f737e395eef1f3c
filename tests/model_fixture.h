#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "ibcc.h"
#include "model_options.h"
#include "tests/temp_file.h"

// Opens the model's state and steps to the tests.
template <typename Variant>
class Exposed : public Variant {
 public:
  // Every constructor of the variant, the protected ones included.
  template <typename... Args>
  explicit Exposed(Args&&... args) : Variant(std::forward<Args>(args)...) {}
  using Variant::alpha0_;
  using Variant::alpha_;
  using Variant::baseCnts;
  using Variant::data_;
  using Variant::expctKappa;
  using Variant::expctPi;
  using Variant::expctRho;
  using Variant::initialize;
  using Variant::iterate;
  using Variant::kappa_;
  using Variant::labels_;
  using Variant::lblCnts;
  using Variant::noClasses_;
  using Variant::noOutputs_;
  using Variant::noSources_;
  using Variant::noTestEpochs_;
  using Variant::noTrainEpochs_;
  using Variant::nu0_;
  using Variant::nu_;
  using Variant::pi_;
  using Variant::rho_;
  using Variant::trainLabels_;
  using Variant::unsupervised_;
  using Variant::updateAlpha;
  using Variant::updateNu;
};

// Runs a step with standard error captured; returns what it wrote.
template <typename Step>
std::string quietly(Step&& step) {
  testing::internal::CaptureStderr();
  step();
  return testing::internal::GetCapturedStderr();
}


// Builds a model over `text` quietly. The model reads all of its input while it
// is built, so the temporary file it comes from goes right after.
template <typename Variant>
Exposed<Variant> loadModel(const std::string& text,
                           std::initializer_list<std::pair<const char*, std::string>> values = {}) {
  Parameters params = optionsWith(values);
  const TempFile input("model_fixture_input");
  std::ofstream(input.path(), std::ios::binary) << text;
  testing::internal::CaptureStderr();
  params.setParamValue("input", input.path());
  Exposed<Variant> model(params);
  testing::internal::GetCapturedStderr();
  return model;
}

// The rows of a block, one vector each, for comparisons.
inline FloatMat rowsOf(const FloatRows& rows) {
  FloatMat result;
  for (std::size_t r = 0; r < rows.size(); ++r) result.emplace_back(rows[r], rows[r] + rows.width());
  return result;
}

// One source of a confusion array, a vector per row, for comparisons.
inline FloatMat matrixOf(const FloatCube& cube, std::size_t source) {
  FloatMat result;
  for (std::size_t c = 0; c < cube.rowsPerSource(); ++c) {
    result.emplace_back(cube[source][c], cube[source][c] + cube.width());
  }
  return result;
}

inline void setMatrix(FloatCube& cube, std::size_t source, const FloatMat& rows) {
  for (std::size_t c = 0; c < rows.size(); ++c) std::copy(rows[c].begin(), rows[c].end(), cube[source][c]);
}

inline float ln(double x) { return static_cast<float>(std::log(x)); }
inline double count(float logValue) { return std::exp(static_cast<double>(logValue)); }
