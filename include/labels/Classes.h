#pragma once

#include <string>
#include <vector>

// The classes in their order: numeric order when every name is a number,
// else byte order.
std::vector<std::string> sortedClasses(std::vector<std::string> names);

// The value of a whole field that is a number as strtod reads it; false for
// any other text (blanks around it included).
bool readNumber(const std::string& text, double& value);

// A score as the model keeps it: a number as readNumber reads it, narrowed to
// a float, finite and 0 or more. False for anything else.
bool readScore(const std::string& text, float& score);

// Why a score as the caller gave it cannot be kept, or nullptr where it can:
// the model keeps it as a float, finite and 0 or more.
const char* scoreFault(double given);

// Splits at commas, keeping empty pieces: "a,,b" is three.
std::vector<std::string> splitCommas(const std::string& text);
