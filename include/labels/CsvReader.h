#pragma once

#include <istream>
#include <string>
#include <vector>

#include "include/LineReader.h"

// Reads delimited records: comma-separated, or tab-separated when the first
// line holds a tab. A field may be quoted ("a,b", with "" for a quote) and may
// then span lines; a CR before LF is dropped; lines with no bytes are skipped;
// a UTF-8 byte order mark before the first line is skipped.
// Faults throw InputError naming the file and line.
class CsvReader {
 public:
  CsvReader(std::istream& in, std::string fileName);

  // The next record's fields; false at the end of the input.
  bool next(std::vector<std::string>& fields);
  // The line the last record started on, from 1.
  long line() const { return recordLine_; }
  // The lines read so far, blank ones and those of quoted line ends included.
  long linesRead() const { return lineNo_; }
  char delimiter() const { return delimiter_; }

 private:
  bool nextLine(std::string& text);

  LineReader lines_;
  std::string fileName_;
  char delimiter_ = 0;  // chosen at the first line
  long lineNo_ = 0;
  long recordLine_ = 0;
  std::string text_;
  std::string more_;
};

// A field as it is written in a file with this delimiter: quoted when it holds
// the delimiter, a quote, a line end or blanks at its ends.
std::string csvField(std::string_view field, char delimiter = ',');
