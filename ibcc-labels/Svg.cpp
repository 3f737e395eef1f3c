/*
 * Provides the parts that the charts are assembled from: text escaping, number formats, scales and
 * axes. A Scale maps a range of values onto a range of pixels and proposes round ticks, which
 * xAxis and yAxis then place through that same scale, so that numbers, gridlines and data agree.
 * The ends of a log axis and the steps of a linear one come from the same 1, 2, 5 rounding. The
 * functions return markup for the caller to join in painting order.
 */
#include "Svg.h"

#include <cmath>

#include "include/Utils.h"

namespace svg {

namespace {

// An upper limit on the steps rather than an exact count, because the step is rounded up: a span
// of 0.462 asks for 0.0924, gets 0.1 and fits 4 full steps.
constexpr int kTargetTicks = 5;
// Up to this many decades, a log axis also marks 2 and 5 times each power.
constexpr double kFewDecades = 2;
constexpr double kTickLength = 5;
// Enough for every tick in full: 1000 rather than 1e+03.
constexpr int kTickDigits = 7;

// The round number 1, 2 or 5 times a power of ten at or below `value`, or at
// or above it.
double roundDown(double value) {
  // The value must be above 0 for its logarithm. The multiples are tried from the largest down, so
  // the first that fits is the closest: for 37 the power is 10, 50 is too large and 20 is
  // returned.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double multiple : {5.0, 2.0}) {
    if (multiple * power <= value) return multiple * power;
  }
  return power;
}

// Tries the multiples upwards: 37 gives 50, while 60 exceeds 10, 20 and 50 and goes on to the next
// power, 100.
double roundUp(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * power >= value) return multiple * power;
  }
  return 10 * power;
}

// The distance between ticks on a linear axis of this span.
double tickStep(double span) { return roundUp(span / kTargetTicks); }

}  // namespace

// Covers both kinds of quotes as well, so the result fits in attribute values and in element
// content. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string number(double value, int digits) {
  std::string text;
  Utils::appendNumber(text, value, digits);
  return text;
}

std::string percent(double share) { return Utils::format("%.1f%%", 100 * share); }

// One decimal is kept and a trailing ".0" dropped, which keeps the page small: 12.34 becomes
// "12.3" and 12.04 becomes "12". A small negative such as -0.04 would come out as "-0" and is
// written as "0".
std::string at(double pixels) {
  std::string result = Utils::format("%.1f", pixels);
  if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
  return result == "-0" ? "0" : result;
}

Scale::Scale(double low, double high, double from, double to, bool logarithmic)
    : low_(low), high_(high), from_(from), to_(to), logarithmic_(logarithmic) {}

// A range that is empty or reversed is widened to 1, so that mapping a value never divides by
// zero.
Scale Scale::linear(double low, double high, double from, double to) {
  return Scale(low, high > low ? high : low + 1, from, to, false);
}

double tickAbove(double low, double high) {
  if (!(high > low)) return low + 1;
  const double step = tickStep(high - low);
  // The small allowance keeps a value that is already on a tick from being pushed to the next one
  // by rounding error. For 0 to 37 the step is 10 and the result 40.
  return std::ceil(high / step - 1e-9) * step;
}

// Both ends must be above 0. They move outwards to round numbers: 3 to 450 becomes 2 to 500.
Scale Scale::logarithmic(double low, double high, double from, double to) {
  // A single value gets room on both sides, off the axis.
  const double margin = high > low ? 1 : 1.5;
  return Scale(roundDown(low / margin), roundUp(high * margin), from, to, true);
}

// `from_` may be larger than `to_`, which is how vertical axes point up. Values outside the range
// are not clamped and land outside the frame.
double Scale::operator()(double value) const {
  const double share = logarithmic_ ? std::log10(value / low_) / std::log10(high_ / low_)
                                    : (value - low_) / (high_ - low_);
  return from_ + share * (to_ - from_);
}

std::vector<double> Scale::ticks() const {
  std::vector<double> ticks;
  if (logarithmic_) {
    // An axis from 5 to 20 is marked at 5, 10 and 20; one from 2 to 500 spans 2.4 decades and is
    // marked only at 10 and 100.
    const bool fewDecades = std::log10(high_ / low_) <= kFewDecades;
    const double slack = 1 + 1e-9;
    // Starts at the power at or below the lower end, so ticks before the axis come up too and are
    // filtered below. The slack is relative, as the values span magnitudes, and keeps an end tick
    // that rounding puts just outside.
    for (double power = std::pow(10.0, std::floor(std::log10(low_))); power <= high_ * slack; power *= 10) {
      for (const double multiple : {1.0, 2.0, 5.0}) {
        const double tick = multiple * power;
        if ((multiple == 1 || fewDecades) && tick * slack >= low_ && tick <= high_ * slack) ticks.push_back(tick);
      }
    }
    return ticks;
  }
  // Ticks are multiples n * step rather than a running sum, so rounding errors do not build up
  // along the axis.
  const double step = tickStep(high_ - low_);
  // + 0.0: a tick at -0 is one at 0.
  for (double n = std::ceil(low_ / step - 1e-9); n * step <= high_ + step * 1e-9; ++n) ticks.push_back(n * step + 0.0);
  return ticks;
}

// The title and description take their ids from `id`, and aria-labelledby points to them: two
// charts with the same `id` on a page would be read out with the wrong text. `id` is not escaped,
// so it must be plain.
std::string open(const std::string& id, double width, double height, const std::string& title,
                 const std::string& description) {
  return "<svg role=\"img\" viewBox=\"0 0 " + at(width) + " " + at(height) + "\" width=\"" + at(width) +
         "\" height=\"" + at(height) + "\" aria-labelledby=\"" + id + "t " + id + "d\">\n<title id=\"" + id +
         "t\">" + escaped(title) + "</title>\n<desc id=\"" + id + "d\">" + escaped(description) + "</desc>\n";
}

std::string xAxis(const Frame& frame, const Scale& x, const std::string& name) {
  std::string out = "<g class=\"axes\">\n";
  for (const double tick : x.ticks()) {
    const std::string px = at(x(tick));
    out += "<line class=\"gridline\" x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + at(frame.top) + "\" y2=\"" +
           at(frame.bottom()) + "\"/>";
    out += "<line x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + at(frame.bottom()) + "\" y2=\"" +
           at(frame.bottom() + kTickLength) + "\"/>";
    // The numbers lie 18 below the frame and the name 38 below, so a chart has to leave more than
    // 38 pixels under its frame.
    out += "<text x=\"" + px + "\" y=\"" + at(frame.bottom() + 18) + "\" text-anchor=\"middle\">" +
           number(tick, kTickDigits) + "</text>\n";
  }
  out += "<path class=\"frame\" d=\"M" + at(frame.left) + " " + at(frame.bottom()) + "H" + at(frame.right()) +
         "\"/>\n";
  out += "<text class=\"name\" x=\"" + at(frame.left + frame.width / 2) + "\" y=\"" + at(frame.bottom() + 38) +
         "\" text-anchor=\"middle\">" + escaped(name) + "</text>\n</g>\n";
  return out;
}

std::string yAxis(const Frame& frame, const Scale& y, const std::string& name) {
  std::string out = "<g class=\"axes\">\n";
  for (const double tick : y.ticks()) {
    const std::string px = at(y(tick));
    out += "<line class=\"gridline\" x1=\"" + at(frame.left) + "\" x2=\"" + at(frame.right()) + "\" y1=\"" + px +
           "\" y2=\"" + px + "\"/>";
    out += "<line x1=\"" + at(frame.left - kTickLength) + "\" x2=\"" + at(frame.left) + "\" y1=\"" + px +
           "\" y2=\"" + px + "\"/>";
    // The baseline is 4 below the tick, which centres the digits on the gridline.
    out += "<text x=\"" + at(frame.left - 8) + "\" y=\"" + at(y(tick) + 4) + "\" text-anchor=\"end\">" +
           number(tick, kTickDigits) + "</text>\n";
  }
  out += "<path class=\"frame\" d=\"M" + at(frame.left) + " " + at(frame.top) + "V" + at(frame.bottom()) + "\"/>\n";
  // The same strings give the position and the centre of rotation, so the name turns on the spot.
  const std::string middle = at(frame.top + frame.height / 2);
  const std::string side = at(frame.left - 60);
  out += "<text class=\"name\" x=\"" + side + "\" y=\"" + middle + "\" text-anchor=\"middle\" transform=\"rotate(-90 " +
         side + " " + middle + ")\">" + escaped(name) + "</text>\n</g>\n";
  return out;
}

std::string axes(const Frame& frame, const Scale& x, const Scale& y, const std::string& xName,
                 const std::string& yName) {
  return xAxis(frame, x, xName) + yAxis(frame, y, yName);
}

// A title element describes its parent, so this has to go inside the shape or group that it
// belongs to.
std::string hover(const std::string& text) { return "<title>" + escaped(text) + "</title>"; }

}  // namespace svg
