#pragma once

// What a fit does between its iterations, for either kind of fit the binding runs.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "include/labels/ProgressLine.h"

namespace py = pybind11;

// Writes to sys.stderr, where there is one; with the GIL held.
inline void toStandardError(const std::string& text) {
  const py::object stream = py::module_::import("sys").attr("stderr");
  if (stream.is_none()) return;
  stream.attr("write")(text);
  if (py::hasattr(stream, "flush")) stream.attr("flush")();
}

// The progress line's sink: sys.stderr until a write fails (a pipe whose
// reader has gone, a closed stream), then nothing. The line is only shown,
// so its loss does not end the fit.
class StandardErrorSink {
 public:
  void operator()(const std::string& text) {
    if (closed_) return;
    try {
      toStandardError(text);
    } catch (py::error_already_set& failure) {
      if (!failure.matches(PyExc_Exception)) throw;  // KeyboardInterrupt and its kind end the fit
      closed_ = true;
    }
  }

 private:
  bool closed_ = false;
};

// What a fit does after each iteration, with the GIL held: the progress line
// on sys.stderr where asked, the callback, whose false (but not None) ends
// the fit, and a pending signal. Made and dropped with the GIL held.
class FitWatch {
 public:
  FitWatch(bool verbose, py::object callback) : callback_(std::move(callback)) {
    if (verbose) line_.emplace("ibcc: ", StandardErrorSink());
  }

  bool operator()(int iteration, double change) {
    const py::gil_scoped_acquire gil;
    if (line_) line_->iteration(iteration, change);
    bool goOn = true;
    if (!callback_.is_none()) {
      const py::object answer = callback_(iteration, change);
      goOn = answer.is_none() || py::bool_(answer);
      stopped_ = !goOn;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return goOn;
  }
  // Ends the progress line, the fit done or failed.
  void finish() {
    if (!line_) return;
    const py::gil_scoped_acquire gil;
    line_->finish();
  }
  // The change is measured for whoever watches it.
  bool watched() const { return line_ || !callback_.is_none(); }
  // Whether the callback ended the fit, rather than its bound or convergence.
  bool stopped() const { return stopped_; }

 private:
  py::object callback_;
  bool stopped_ = false;
  std::optional<ProgressLine> line_;
};
