#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// A line of progress that rewrites itself: each state follows a carriage
// return, and only finish() ends the line. States come as often as the work
// gives them; at most one every kShowEvery reaches the sink, so that a
// terminal is not flooded and the work is not slowed.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string& text)>;
  static constexpr Clock::duration kShowEvery = std::chrono::milliseconds(200);

  // Each state starts with `prefix` and ends with the time since `start`.
  ProgressLine(std::string prefix, Sink sink, Clock::time_point start = Clock::now());

  void reading(std::size_t noAnswers);
  void iteration(int iteration, double change);
  // Shows the last state where it was held back, and ends the line; a state
  // after it starts a new one.
  void finish();

 private:
  void update(std::string state);
  void show();

  std::string prefix_;
  Sink sink_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  std::string state_;   // the latest, shown or not
  bool pending_ = false;
  std::size_t width_ = 0;  // of the longest state on the line, which a shorter one must cover
};
