#pragma once

#include <string>
#include <vector>

#include "Arrays.h"

// Text helpers with the C library's tokeniser and number conversion rules.
// Numbers are read and written as in the C locale, whatever locale the process
// has set: a caller of the Python module may have set one with a decimal comma.
namespace Utils {

// Removes the characters of `chars` from both ends of `text`.
void trim(std::string& text, std::string chars);

// Splits `text` in place at runs of `delims` (strtok rules: no empty tokens).
int splitToStr(char* text, std::vector<std::string>& tokens, const char* delims);
int splitToStr(const std::string& text, std::vector<std::string>& tokens, std::string delims);

// strtod, strtol and snprintf in the C locale.
double readDouble(const char* text, char** end);
long readLong(const char* text, char** end);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Splits like splitToStr and converts each token with atof, narrowed to float.
int splitToFloat(const std::string& text, FloatVec& values, std::string delims);

// True when stat succeeds for the name (any kind of file).
bool fileExists(std::string name);

// Splits [begin, end) in place like splitToStr with the delimiters " \t\n\r"
// trimmed from the ends first and "\t" between fields: each field is cut off with a
// NUL byte (also at `end`, which must be writable) and its start stored in
// `fields`. Text after a NUL byte is not read. Returns the number of fields.
int splitFields(char* begin, char* end, std::vector<char*>& fields);

// The number, from 1, of the field that splitFields finds the byte at `at` in,
// on the line from `begin`: a byte that is neither a blank nor a tab.
int fieldNumberAt(const char* begin, const char* at);

// The text with every control character written as an escape (\t, \n, \r or
// \xHH), so that a message quoting it stays on one line and shows what is there.
std::string escapeControls(const std::string& text);

// The value of atof / atoi on a NUL-terminated field, read without the C
// library's conversion where a plain decimal number allows it.
double toDouble(const char* field);
int toInt(const char* field);

// Whether the C library's conversions find a number in the text: at its start
// (what atof reads; false means atof reads 0 for lack of any number), and
// filling all of it (a token written with a comma or a semicolon does not).
bool startsWithNumber(const char* text);
bool isNumber(const char* text);

// False when the whole number at the start of the text, as atoi reads it, lies
// outside the range of int (atoi would wrap it around).
bool fitsInt(const char* text);

// Appends a number as an output stream in the C locale writes it: an integer in
// full, a floating-point value in the general notation with `digits`
// significant digits, trailing zeros dropped (printf's %.*g).
void appendNumber(std::string& text, std::size_t value);
void appendNumber(std::string& text, double value, int digits);

// Reads a line of plain decimal numbers separated by tabs in one pass: the
// value of each field as atof reads it, and whether atoi reads the field as
// that same whole number. The byte at `end` may be written to, and is put back
// as it was. Returns the number
// of fields, or -1 for a line in any other form or with more than `capacity`
// fields: such a line takes splitFields and the conversions above.
int readPlainNumbers(char* begin, char* end, double* values, bool* integral, int capacity);

}  // namespace Utils
