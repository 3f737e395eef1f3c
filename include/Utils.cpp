#include "Utils.h"

#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace Utils {

namespace {

// Made once. For "C", glibc hands back its own static locale object: nothing
// to allocate, so nothing that can fail.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// printf takes the decimal point from the calling thread's locale: this sets
// the C locale on this thread alone, for its own lifetime.
class CLocaleOnThread {
 public:
  CLocaleOnThread() : outer_(uselocale(cLocale())) {}
  CLocaleOnThread(const CLocaleOnThread&) = delete;
  CLocaleOnThread& operator=(const CLocaleOnThread&) = delete;
  ~CLocaleOnThread() { uselocale(outer_); }

 private:
  const locale_t outer_;
};

}  // namespace

double readDouble(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

long readLong(const char* text, char** end) { return strtol_l(text, end, 10, cLocale()); }

std::string format(const char* format, ...) {
  const CLocaleOnThread inC;
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  // Most texts fit here, and are written once.
  char buffer[64];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  std::string text;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

void trim(std::string& text, std::string chars) {
  const std::size_t last = text.find_last_not_of(chars);
  if (last == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(chars));
}

int splitToStr(char* text, std::vector<std::string>& tokens, const char* delims) {
  tokens.clear();
  // strtok's rules, but strtok_r's own place to resume: strtok keeps it in one
  // hidden global, which fits splitting on other threads would move.
  char* rest = nullptr;
  for (char* token = strtok_r(text, delims, &rest); token != nullptr; token = strtok_r(nullptr, delims, &rest)) {
    tokens.emplace_back(token);
  }
  return static_cast<int>(tokens.size());
}

int splitToStr(const std::string& text, std::vector<std::string>& tokens, std::string delims) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return splitToStr(copy.data(), tokens, delims.c_str());
}

int splitToFloat(const std::string& text, FloatVec& values, std::string delims) {
  values.clear();
  std::vector<std::string> tokens;
  splitToStr(text, tokens, delims);
  for (const std::string& token : tokens) {
    values.push_back(static_cast<float>(readDouble(token.c_str(), nullptr)));
  }
  return static_cast<int>(tokens.size());
}

bool fileExists(std::string name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Narrows [begin, end) to what trim(" \t\n\r") would keep.
void trimBlanks(char*& begin, char*& end) {
  while (begin < end && isBlank(end[-1])) --end;
  while (begin < end && isBlank(*begin)) ++begin;
}

}  // namespace

int splitFields(char* begin, char* end, std::vector<char*>& fields) {
  fields.clear();
  trimBlanks(begin, end);
  char* const nul = static_cast<char*>(std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)));
  if (nul != nullptr) end = nul;
  // Fields are short: a plain scan beats a library call per field.
  char* cursor = begin;
  while (cursor < end) {
    while (cursor < end && *cursor == '\t') ++cursor;
    if (cursor == end) break;
    fields.push_back(cursor);
    while (cursor < end && *cursor != '\t') ++cursor;
    *cursor = '\0';
    ++cursor;
  }
  return static_cast<int>(fields.size());
}

int fieldNumberAt(const char* begin, const char* at) {
  while (begin < at && isBlank(*begin)) ++begin;
  int field = 0;
  for (const char* p = begin; p <= at; ++p) {
    if (*p != '\t' && (p == begin || p[-1] == '\t')) ++field;
  }
  return field;
}

std::string escapeControls(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  return escaped;
}

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;

// A decimal number read from text: an optional '-', digits with an optional '.',
// and an optional exponent.
struct Decimal {
  std::uint64_t mantissa = 0;
  int scale = 0;  // the value is mantissa * 10^scale
  bool negative = false;
  // The digits form an integer m up to 2^53 and |scale| <= 22: m and 10^scale
  // are then exact doubles, so one multiplication or division rounds correctly,
  // which is what strtod does.
  bool exact = false;
  // Digits alone, at most nine: what atoi reads, without overflow.
  bool integral = false;

  double value() const {
    const double magnitude = scale < 0 ? static_cast<double>(mantissa) / kPowersOfTen[-scale]
                                       : static_cast<double>(mantissa) * kPowersOfTen[scale];
    return negative ? -magnitude : magnitude;
  }
};

// Reads the number at p and returns where it stopped. The work is done in
// locals: the text is read through char pointers, which may alias the result.
const char* scanDecimal(const char* p, Decimal& number) {
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  const char* const digits = p;
  for (; isDigit(*p) && mantissa <= kExactMantissa; ++p) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  const long noIntegerDigits = p - digits;
  bool anyDigit = noIntegerDigits > 0;
  bool integral = anyDigit && noIntegerDigits <= 9 && !isDigit(*p);
  int scale = 0;
  if (*p == '.') {
    integral = false;
    const char* const fraction = ++p;
    for (; isDigit(*p) && mantissa <= kExactMantissa; ++p) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    scale = static_cast<int>(fraction - p);
    anyDigit = anyDigit || p != fraction;
  }
  number.negative = negative;
  if (!anyDigit || isDigit(*p)) return p;  // no number, or digits beyond exact reach
  if (*p == 'e' || *p == 'E') {
    integral = false;
    const char* exponentText = p + 1;
    const bool negativeExponent = *exponentText == '-';
    if (*exponentText == '-' || *exponentText == '+') ++exponentText;
    if (!isDigit(*exponentText)) return p;
    int exponent = 0;
    for (p = exponentText; isDigit(*p) && exponent < 1000; ++p) exponent = exponent * 10 + (*p - '0');
    if (isDigit(*p)) return p;
    scale += negativeExponent ? -exponent : exponent;
  }
  number.mantissa = mantissa;
  number.scale = scale;
  number.integral = integral;
  number.exact = mantissa <= kExactMantissa && scale >= -22 && scale <= 22;
  return p;
}

}  // namespace

double toDouble(const char* field) {
  Decimal number;
  const char* const stop = scanDecimal(field, number);
  // atof is strtod without the end.
  return number.exact && *stop == '\0' ? number.value() : readDouble(field, nullptr);
}

int toInt(const char* field) {
  Decimal number;
  const char* const stop = scanDecimal(field, number);
  // atoi is strtol narrowed to int.
  if (!number.integral || *stop != '\0') return static_cast<int>(readLong(field, nullptr));
  const int magnitude = static_cast<int>(number.mantissa);
  return number.negative ? -magnitude : magnitude;
}

bool startsWithNumber(const char* text) {
  char* end;
  readDouble(text, &end);
  return end != text;
}

bool isNumber(const char* text) {
  char* end;
  readDouble(text, &end);
  return end != text && *end == '\0';
}

bool fitsInt(const char* text) {
  errno = 0;
  const long long value = strtoll_l(text, nullptr, 10, cLocale());
  return errno != ERANGE && value >= std::numeric_limits<int>::min() &&
         value <= std::numeric_limits<int>::max();
}

void appendNumber(std::string& text, std::size_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

void appendNumber(std::string& text, double value, int digits) {
  char formatted[512];
  const auto result =
      std::to_chars(formatted, formatted + sizeof formatted, value, std::chars_format::general, digits);
  if (result.ec == std::errc()) {
    text.append(formatted, result.ptr);
  } else {
    text += format("%.*g", digits, value);
  }
}

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digits are read eight bytes at a time, the first in the lowest byte");

constexpr std::uint64_t kEachByte = 0x0101010101010101;

// The bytes of `chunk` that are not digits, each marked by its high bit. A
// byte c is a digit when c ^ '0' has a zero high nibble and a low nibble that
// stays below 16 when 6 is added; no step carries out of a byte.
std::uint64_t nonDigitBytes(std::uint64_t chunk) {
  const std::uint64_t x = chunk ^ (kEachByte * '0');
  const std::uint64_t flags =
      (x & (kEachByte * 0xF0)) | (((x & (kEachByte * 0x0F)) + kEachByte * 6) & (kEachByte * 0x10));
  return (((flags & (kEachByte * 0x7F)) + kEachByte * 0x7F) | flags) & (kEachByte * 0x80);
}

unsigned firstMarked(std::uint64_t marks) { return static_cast<unsigned>(__builtin_ctzll(marks)) / 8; }

// The value of the first `count` (1 to 8) characters of `chunk`, all digits.
// Shifted to the top, the digits have zeros before them; then pairs, fours and
// the eight are combined by three multiplications.
std::uint64_t digitsValue(std::uint64_t chunk, unsigned count) {
  std::uint64_t v = (chunk - kEachByte * '0') << (8 * (8 - count));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
}

// The digits of a field whose first stop after the digits, and after a '.'
// if it is one, lies within the eight bytes at `digits`: what the byte-by-byte
// scan reads, without a loop or a branch that depends on the number of digits.
// Returns where the digits end, or nullptr (with nothing set) when they run on.
const char* scanShortDigits(const char* digits, std::uint64_t& mantissa, long& noIntegerDigits,
                            long& noFractionDigits) {
  std::uint64_t chunk;
  std::memcpy(&chunk, digits, sizeof chunk);
  const std::uint64_t stops = nonDigitBytes(chunk);
  if (stops == 0) return nullptr;
  const unsigned first = firstMarked(stops);
  const std::uint64_t whole = first > 0 ? digitsValue(chunk, first) : 0;
  unsigned last = first;  // the stop that ends the field
  std::uint64_t fraction = 0;
  if (digits[first] == '.') {
    const std::uint64_t laterStops = stops & (stops - 1);
    if (laterStops == 0) return nullptr;
    last = firstMarked(laterStops);
    if (last > first + 1) fraction = digitsValue(chunk >> (8 * (first + 1)), last - first - 1);
  }
  noIntegerDigits = first;
  noFractionDigits = last > first ? last - first - 1 : 0;
  mantissa = whole * static_cast<std::uint64_t>(kPowersOfTen[noFractionDigits]) + fraction;
  return digits + last;
}

// One field of a plain line: [-]digits[.digits][e[+-]digits]. Up to 19 digits
// and no exponent, the digits form an exact integer and one multiplication or
// division by an exact power of ten rounds as strtod does; any other number
// goes to from_chars, which also rounds correctly. A field atoi reads whole is
// at most nine digits.
const char* scanPlainNumber(const char* p, const char* end, double& value, bool& integral) {
  const bool negative = *p == '-';
  const char* const digits = p + negative;
  std::uint64_t mantissa = 0;
  long noIntegerDigits = 0;
  long noFractionDigits = 0;
  const char* q =
      end - digits >= 8 ? scanShortDigits(digits, mantissa, noIntegerDigits, noFractionDigits) : nullptr;
  if (q == nullptr) {
    q = digits;
    while (isDigit(*q)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q++ - '0');
    noIntegerDigits = q - digits;
    if (*q == '.') {
      const char* const fraction = ++q;
      while (isDigit(*q)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q++ - '0');
      noFractionDigits = q - fraction;
    }
  }
  const char* const afterInteger = digits + noIntegerDigits;
  integral = noIntegerDigits > 0 && noIntegerDigits <= 9 && (afterInteger == end || *afterInteger == '\t');
  if ((q == end || *q == '\t') && noIntegerDigits + noFractionDigits <= 19 &&
      noIntegerDigits + noFractionDigits > 0 && mantissa <= kExactMantissa && noFractionDigits <= 22) {
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[noFractionDigits];
    // "-0" is -0.0 to atof.
    value = negative ? -magnitude : magnitude;
    return q;
  }
  // Words such as "inf" and "nan" are left to the general path.
  if (!isDigit(*digits) && *digits != '.') return nullptr;
  const std::from_chars_result result = std::from_chars(p, end, value);
  // Out of range: strtod's overflow and underflow values are the general path's.
  return result.ec == std::errc() ? result.ptr : nullptr;
}

// readPlainNumbers on a trimmed line whose end holds a NUL.
int scanPlainNumbers(const char* begin, const char* end, double* values, bool* integral, int capacity) {
  const char* p = begin;
  int count = 0;
  while (p < end) {
    if (count == capacity) return -1;
    p = scanPlainNumber(p, end, values[count], integral[count]);
    // A NUL inside the line ends it for the C library's tokeniser: not plain.
    if (p == nullptr || (*p != '\t' && p != end)) return -1;
    ++count;
    while (*p == '\t') ++p;
  }
  return count;
}

}  // namespace

int readPlainNumbers(char* begin, char* end, double* values, bool* integral, int capacity) {
  trimBlanks(begin, end);
  // A NUL at the end stops every scan there. The byte it replaces goes back:
  // a line in another form is read again as it stands, NUL bytes and all.
  const char replaced = *end;
  *end = '\0';
  const int count = scanPlainNumbers(begin, end, values, integral, capacity);
  *end = replaced;
  return count;
}

}  // namespace Utils
