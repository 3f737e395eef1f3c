/*
 * Splits delimited text into records one character at a time, and quotes fields for writing.
 * Physical lines come through one helper that counts them and strips their line ends, so a quoted
 * field can pull in further lines in the middle of a record. The delimiter is settled at the first
 * record and kept for the rest of the input.
 */
#include "CsvReader.h"

#include <string_view>
#include <utility>

#include "InputError.h"

namespace {

constexpr char kQuote = '"';
// What spreadsheet programs put before the text of a "CSV UTF-8" file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CsvReader::CsvReader(std::istream& in, std::string fileName)
    : lines_(in), fileName_(std::move(fileName)) {}

bool CsvReader::nextLine(std::string& text) {
  char* begin;
  char* end;
  if (!lines_.next(begin, end)) {
    if (lines_.tooLong()) {
      // The line that failed has not been counted yet, hence the 1 added.
      throw InputError(fileName_, lineNo_ + 1,
                       "line longer than " + std::to_string(LineReader::kMaxLineLength >> 20) + " MiB");
    }
    return false;
  }
  const std::string_view line(begin, static_cast<std::size_t>(end - begin));
  // The counter goes up for each line, while the mark is looked for only on the first.
  if (lineNo_++ == 0 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) begin += kByteOrderMark.size();
  if (end > begin && end[-1] == '\r') --end;
  text.assign(begin, end);
  return true;
}

bool CsvReader::next(std::vector<std::string>& fields) {
  do {
    // Empty lines are skipped only between records; inside a quoted field an empty line adds a
    // line end to the field.
    if (!nextLine(text_)) return false;
  } while (text_.empty());
  recordLine_ = lineNo_;
  if (delimiter_ == 0) delimiter_ = text_.find('\t') != std::string::npos ? '\t' : ',';

  fields.assign(1, std::string());
  std::size_t at = 0;
  bool quoted = false;     // inside a quoted field
  bool wasQuoted = false;  // the current field was quoted and has closed
  for (;;) {
    if (at == text_.size()) {
      if (!quoted) break;
      // The quoted field goes on with the next line.
      if (!nextLine(more_)) throw InputError(fileName_, recordLine_, "a quoted field is never closed");
      fields.back() += '\n';
      text_ = std::move(more_);
      at = 0;
      continue;
    }
    const char c = text_[at++];
    if (quoted) {
      if (c != kQuote) {
        // A doubled quote stands for one: "a""b" reads as a"b. Both must be on the same line,
        // since a quote at the end of the line closes the field.
        fields.back() += c;
      } else if (at < text_.size() && text_[at] == kQuote) {
        fields.back() += kQuote;
        ++at;
      } else {
        quoted = false;
        wasQuoted = true;
      }
    } else if (c == delimiter_) {
      fields.emplace_back();
      wasQuoted = false;
    } else if (wasQuoted) {
      throw InputError(fileName_, lineNo_, "text after the closing quote of field " +
                                               std::to_string(fields.size()));
    } else if (c == kQuote && fields.back().empty()) {
      quoted = true;
    } else {
      fields.back() += c;
    }
  }
  return true;
}

std::string csvField(std::string_view field, char delimiter) {
  // The line ends and quotes tested here are those that next() would otherwise take as structure.
  // An empty field is written bare.
  const bool plain = field.find_first_of(std::string("\"\r\n") + delimiter) == std::string::npos &&
                     (field.empty() || (field.front() != ' ' && field.back() != ' '));
  if (plain) return std::string(field);
  std::string quoted(1, kQuote);
  for (const char c : field) {
    if (c == kQuote) quoted += kQuote;
    quoted += c;
  }
  return quoted + kQuote;
}
