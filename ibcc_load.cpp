/*
 * Turns a text file of records into data_, labels_ and noOutputs_. Where the input has a
 * descriptor and more than one thread is available, fileParts::load gets the first try; if it
 * returns false, the loop goes through the lines one by one. That loop takes its field count from
 * the first line and its epoch count from source 0, and holds later lines and sources to both.
 * refuse reports a faulty line, after asking whether the stream itself failed.
 */
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ibcc.h"
#include "include/Stop.h"
#include "include/ErrorLog.h"
#include "include/LineReader.h"
#include "include/PlainRecord.h"
#include "include/Parallel.h"
#include "include/FileParts.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

namespace {

[[noreturn]] void refuseIncompleteInput(const std::string& fname, const std::string& cause) {
  stopWithError("ERROR: Failed to read " + fname + ": " + cause + ", so the data is incomplete");
}

}  // namespace

// Reads the records source by source. The file's layout is checked line by line
// before a record is stored, so no malformed line can index outside the arrays.
void IBCC::matrixFromFile(const std::string& fname, bool keepEmptyRecords) {
  *log_ << "Loading WC posteriors from " << fname << "..." << std::endl;
  flushErrorLog();
  FileHandler in(fname, std::ios::in);
  if (in.inputDescriptor() >= 0 && parallel::threadCount() > 1) {
    fileParts::Records records;
    if (fileParts::load(in.inputDescriptor(), keepEmptyRecords, records)) {
      // Four fields of a line are not scores: source, epoch, discrete output and class. A line of
      // 7 fields thus gives 3 outputs.
      noOutputs_ = static_cast<double>(records.noFields) - 4;
      *log_ << "noOutputs: " << noOutputs_ << std::endl;
      data_ = std::move(records.sources);
      labels_ = std::move(records.labels);
      *log_ << "Finished loading data." << std::endl;
      return;
    }
  }

  long lineNo = 0;
  // A line-level fault in a compressed file may only be the visible end of a
  // failed decompression: that failure is the one to report.
  auto refuse = [&](const std::string& what) {
    if (!in.finish()) refuseIncompleteInput(fname, in.failureCause());
    stopWithError(fname + ":" + std::to_string(lineNo) + ": " + what);
  };

  LineReader lines(in);
  char* lineBegin;
  char* lineEnd;
  PlainRecord plainRecord;
  std::vector<char*> v;
  // -1 means that no line has been accepted yet; the first line is recognised by it and sets the
  // field count.
  int prevSrc = -1;
  std::size_t noFields = 0;
  // Lines of the current source block: its records, whether stored or not.
  std::size_t linesOfSource = 0;
  // Text where a number belongs reads as 0; it is pointed out once per file.
  bool textWarned = false;
  bool firstLineHasText = false;
  bool inexactClassWarned = false;
  while (lines.next(lineBegin, lineEnd)) {
    ++lineNo;
    // A negative count means the fast reader did not take the line; it is then split into v.
    // wholeField and numberField hide which of the two happened.
    int count = plainRecord.read(lineBegin, lineEnd, noFields);
    const bool plain = count >= 0;
    if (!plain) {
      // The fields would end at a NUL byte, and what follows it go unread.
      if (const auto* nul = static_cast<const char*>(
              std::memchr(lineBegin, '\0', static_cast<std::size_t>(lineEnd - lineBegin)))) {
        refuse("NUL byte in field " + std::to_string(Utils::fieldNumberAt(lineBegin, nul)) + " (column " +
               std::to_string(nul - lineBegin + 1) + "); is this a text file?");
      }
      count = Utils::splitFields(lineBegin, lineEnd, v);
      for (int f = 0; f < count; ++f) {
        // A lone CR ends a line only in old Mac files; read as part of a field it
        // would silently join lines into one record.
        if (std::strchr(v[f], '\r') != nullptr) {
          refuse("carriage return inside the line; lines must end with LF or CR LF");
        }
        if (!textWarned && !Utils::startsWithNumber(v[f])) {
          textWarned = true;
          firstLineHasText = lineNo == 1;
          warn(*log_, fname + ":" + std::to_string(lineNo) + ": field " + std::to_string(f + 1) + " (\"" +
               Utils::escapeControls(v[f]) + "\") is not a number; it reads as 0");
        }
      }
    }
    const auto noLineFields = static_cast<std::size_t>(count);
    // Field f as atoi and as atof read it.
    auto wholeField = [&](std::size_t f) {
      if (plain) return plainRecord.whole(f);
      if (!Utils::fitsInt(v[f])) {
        refuse("field " + std::to_string(f + 1) + " (\"" + Utils::escapeControls(v[f]) +
               "\") is a whole number outside the range of int");
      }
      return Utils::toInt(v[f]);
    };
    auto numberField = [&](std::size_t f) {
      return plain ? plainRecord.number(f) : Utils::toDouble(v[f]);
    };

    if (noLineFields == 0) refuse("blank line");
    if (prevSrc == -1) {
      if (noLineFields < 5) {
        refuse("expected at least 5 fields (source, epoch, a score, output, class), found " +
               std::to_string(noLineFields));
      }
      noFields = noLineFields;
      noOutputs_ = static_cast<double>(noFields) - 4;
      *log_ << "noOutputs: " << noOutputs_ << std::endl;
    } else if (noLineFields != noFields) {
      refuse("expected " + std::to_string(noFields) + " fields, found " + std::to_string(noLineFields));
    }

    const int src = wholeField(0);
    if (data_.empty() && src != 0) {
      refuse("the first line must belong to source 0, found source " + std::to_string(src));
    }
    if (src != prevSrc) {
      if (prevSrc != -1 && src != prevSrc + 1) {
        refuse("source " + std::to_string(src) + " follows source " + std::to_string(prevSrc) +
               "; sources must stand in blocks numbered 0, 1, 2, ...");
      }
      // Source 0 is exempt because its own length sets the number of epochs. A source that is too
      // short shows only when the next one starts, or after the loop for the last one.
      if (prevSrc > 0 && linesOfSource != labels_.size()) {
        refuse("source " + std::to_string(prevSrc) + " has " + std::to_string(linesOfSource) +
               " records, but source 0 has " + std::to_string(labels_.size()));
      }
      // A stored row holds the N scores and the discrete output, so 7 fields give a width of 4.
      // Source, epoch and class are not part of it.
      if (data_.empty()) data_ = RecordStore(noFields - 3);
      data_.addSource();
      prevSrc = src;
      linesOfSource = 0;
    }
    // Tested before the record is read, so a surplus line is reported as such and no epoch beyond
    // those in labels_ can be stored.
    if (src > 0 && linesOfSource == labels_.size()) {
      refuse("source " + std::to_string(src) + " has more records than source 0 (" +
             std::to_string(labels_.size()) + ")");
    }

    // The row is filled in place but becomes a stored record only through keepNext below.
    float* const record = data_.next();
    // Fields 2 to noFields - 2 land in record[0] to record[N]: with 7 fields, 2 to 4 are the
    // scores, 5 is the output, and the class in field 6 is left out.
    for (std::size_t j = 0; j + 3 < noFields; ++j) {
      record[j] = static_cast<float>(numberField(j + 2));
    }
    ++linesOfSource;
    const int epoch = wholeField(1);
    // The line is already counted, so epoch 0 must meet a count of 1. The sum is taken in long
    // long because epoch + 1 would overflow an int at its largest value.
    if (static_cast<long long>(linesOfSource) != epoch + 1LL) {
      std::string what = "expected epoch " + std::to_string(linesOfSource - 1) + " of source " +
                         std::to_string(src) + ", found epoch " + std::to_string(epoch);
      if (lineNo == 1 || firstLineHasText) what += "; is line 1 a header? The input has no header line";
      *log_ << fname << ":" << lineNo << ": " << what << std::endl;
      stopOnPrecondition("(int)data_[src].size() == atoi(v[1].c_str())+1", "matrixFromFile",
                         "ibcc", 462);
    }
    // Stops one short of the discrete output, which need not be a score. The check sees the
    // narrowed value, so a score must be finite as a 32-bit float, not just as a double.
    for (std::size_t j = 0; j + 4 < noFields; ++j) {
      if (!isScore(record[j])) {
        std::ostringstream what;
        what << "field " << j + 3 << " reads as " << record[j]
             << "; a score must be a finite number, 0 or more";
        refuse(what.str());
      }
    }
    // The epoch is passed along because rows and epochs drift apart once a record is left out: if
    // epoch 1 of three has only zero scores, rows 0 and 1 hold epochs 0 and 2.
    if (keepEmptyRecords || holdsScore(record, noFields - 4)) data_.keepNext(linesOfSource - 1);
    // Classes are taken from source 0 alone, one per epoch in order, which makes labels_.size()
    // the epoch count that other sources are measured against.
    if (src == 0) {
      const int label = wholeField(noFields - 1);
      labels_.push_back(static_cast<float>(label));
      // A 32-bit float holds every whole number only up to 16777216; class 16777217 would read as
      // 16777216.
      if (!inexactClassWarned && !heldExactly(label)) {
        inexactClassWarned = true;
        warn(*log_, fname + ":" + std::to_string(lineNo) + ": class " + std::to_string(label) +
             " cannot be held exactly in a 32-bit float; it reads as " +
             std::to_string(static_cast<long long>(labels_.back())));
      }
    }
  }

  // The overlong line ended the loop without being counted, so the count is raised first to make
  // the message name that line.
  if (lines.tooLong()) {
    ++lineNo;
    refuse("line longer than " + std::to_string(LineReader::kMaxLineLength >> 20) +
           " MiB; is this a text file of records, one per line?");
  }
  // Asked before the checks on emptiness and length, since a stream that failed early could
  // otherwise pass for an empty or short file.
  if (!in.finish()) refuseIncompleteInput(fname, in.failureCause());
  if (lineNo == 0) stopWithError(fname + ":1: the input is empty; it has no records");
  if (linesOfSource != labels_.size()) {
    stopWithError(fname + ":" + std::to_string(lineNo) + ": source " + std::to_string(prevSrc) +
                  " has " + std::to_string(linesOfSource) + " records, but source 0 has " +
                  std::to_string(labels_.size()));
  }
  *log_ << "Finished loading data." << std::endl;
}
