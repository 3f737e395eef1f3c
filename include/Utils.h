#pragma once

#include <string>
#include <vector>

#include "Arrays.h"

// Text helpers with the C library's tokeniser and number conversion rules.
namespace Utils {

// Removes the characters of `chars` from both ends of `text`.
void trim(std::string& text, std::string chars);

// Splits `text` in place at runs of `delims` (strtok rules: no empty tokens).
int splitToStr(char* text, std::vector<std::string>& tokens, const char* delims);
int splitToStr(const std::string& text, std::vector<std::string>& tokens, std::string delims);

// Splits like splitToStr and converts each token with atof, narrowed to float.
int splitToFloat(const std::string& text, FloatVec& values, std::string delims);

// True when stat succeeds for the name (any kind of file).
bool fileExists(std::string name);

}  // namespace Utils
