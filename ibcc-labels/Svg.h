#pragma once

#include <string>
#include <string_view>
#include <vector>

// Pieces of the report's inline SVG charts: text made safe for HTML, numbers
// as the page shows them, scales and axes.
namespace svg {

// The text with & < > " ' as character references: safe in element text and
// in quoted attribute values alike.
std::string escaped(std::string_view text);

// A number with `digits` significant digits, trailing zeros dropped.
std::string number(double value, int digits = 3);
// A share as a percentage with one decimal, "93.3%".
std::string percent(double share);

// Maps values along one axis onto pixels, linearly or by their logarithm.
class Scale {
 public:
  static Scale linear(double low, double high, double from, double to);
  // low and high above 0; widened to round numbers (1, 2 or 5 times a power of ten).
  static Scale logarithmic(double low, double high, double from, double to);

  double operator()(double value) const;
  double low() const { return low_; }
  double high() const { return high_; }
  // Where the axis gets a labelled tick: about five round numbers, or the
  // powers of ten (and 2 and 5 times each over a short range).
  std::vector<double> ticks() const;

 private:
  Scale(double low, double high, double from, double to, bool logarithmic);

  double low_;
  double high_;
  double from_;
  double to_;
  bool logarithmic_;
};

// The first tick at or above `high` on a linear axis from `low`: where an
// axis that need not end at the data ends on a number.
double tickAbove(double low, double high);

// The plotting area of a chart within its picture, in pixels.
struct Frame {
  double left;
  double top;
  double width;
  double height;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// The opening tag of a chart of width x height with its accessible name and
// description (both plain text, escaped here); `id`, unique on the page, ties
// them to the chart.
std::string open(const std::string& id, double width, double height, const std::string& title,
                 const std::string& description);
inline std::string close() { return "</svg>\n"; }

// An x axis along the bottom of `frame`, or a y axis along its left, with
// ticks, their numbers, faint grid lines across the frame and the axis name.
std::string xAxis(const Frame& frame, const Scale& x, const std::string& name);
std::string yAxis(const Frame& frame, const Scale& y, const std::string& name);
// Both.
std::string axes(const Frame& frame, const Scale& x, const Scale& y, const std::string& xName,
                 const std::string& yName);

// An element's hover text: an SVG <title> child.
std::string hover(const std::string& text);

// A number formatted for an SVG attribute.
std::string at(double pixels);

}  // namespace svg
