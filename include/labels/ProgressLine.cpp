/*
 * Keeps one terminal line up to date. reading() and iteration() word a state, update() stores it
 * and calls show() only when enough time has passed, and finish() brings out a state held back
 * before ending the line.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <utility>

#include "include/Utils.h"

namespace {

constexpr int kChangeDigits = 3;

// Tenths of a second, "12.3 s": the precision a person reads at a glance.
void appendSeconds(std::string& text, ProgressLine::Clock::duration elapsed) {
  // Cuts off rather than rounds: 12399 ms gives 123 tenths, shown as "12.3 s".
  const auto tenths = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100);
  Utils::appendNumber(text, tenths / 10);
  text += '.';
  Utils::appendNumber(text, tenths % 10);
  text += " s";
}

}  // namespace

ProgressLine::ProgressLine(std::string prefix, Sink sink, Clock::time_point start)
    : prefix_(std::move(prefix)), sink_(std::move(sink)), start_(start) {}

void ProgressLine::reading(std::size_t noAnswers) {
  std::string state = "read ";
  Utils::appendNumber(state, noAnswers);
  update(state + " answers");
}

void ProgressLine::iteration(int iteration, double change) {
  std::string state = "iteration ";
  Utils::appendNumber(state, static_cast<std::size_t>(iteration));
  state += ", change ";
  Utils::appendNumber(state, change, kChangeDigits);
  update(state);
}

void ProgressLine::update(std::string state) {
  state_ = std::move(state);
  pending_ = true;
  const Clock::time_point now = Clock::now();
  // The second test holds back early states too, as shown_ starts at the clock's epoch.
  if (now - shown_ >= kShowEvery && now - start_ >= kShowEvery) show();
}

void ProgressLine::show() {
  std::string line = prefix_ + state_ + ", ";
  appendSeconds(line, Clock::now() - start_);
  const std::size_t width = line.size();
  // Spaces wipe the tail of a longer state: 37 characters after 40 get 3.
  if (width < width_) line.append(width_ - width, ' ');
  width_ = std::max(width_, width);
  sink_('\r' + line);
  shown_ = Clock::now();
  pending_ = false;
}

void ProgressLine::finish() {
  if (pending_) show();
  // Nothing was shown since the last finish, so there is no line to end.
  if (width_ == 0) return;
  sink_("\n");
  width_ = 0;
}
