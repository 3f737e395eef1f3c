#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ibcc.h"
#include "include/Stop.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

namespace {

[[noreturn]] void refuseIncompleteInput(const std::string& fname) {
  stopWithError("ERROR: Failed to read " + fname +
                ": the decompression command failed, so the data is incomplete");
}

}  // namespace

// Reads the records source by source. The file's layout is checked line by line
// before a record is stored, so no malformed line can index outside the arrays.
void IBCC::matrixFromFile(const std::string& fname) {
  std::cerr << "Loading WC posteriors from " << fname << "..." << std::endl;
  FileHandler in(fname, std::ios::in);

  long lineNo = 0;
  // A line-level fault in a compressed file may only be the visible end of a
  // failed decompression: that failure is the one to report.
  auto refuse = [&](const std::string& what) {
    if (!in.finish()) refuseIncompleteInput(fname);
    stopWithError(fname + ":" + std::to_string(lineNo) + ": " + what);
  };

  std::string line;
  std::vector<std::string> v;
  int prevSrc = -1;
  std::size_t noFields = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    Utils::trim(line, " \t\n\r");
    Utils::splitToStr(line, v, "\t");
    if (v.empty()) refuse("blank line");
    if (prevSrc == -1) {
      if (v.size() < 5) {
        refuse("expected at least 5 fields (source, epoch, a score, output, class), found " +
               std::to_string(v.size()));
      }
      noFields = v.size();
      noOutputs_ = static_cast<double>(v.size()) - 4;
      std::cerr << "noOutputs: " << noOutputs_ << std::endl;
    } else if (v.size() != noFields) {
      refuse("expected " + std::to_string(noFields) + " fields, found " + std::to_string(v.size()));
    }

    const int src = std::atoi(v[0].c_str());
    if (data_.empty() && src != 0) {
      refuse("the first line must belong to source 0, found source " + std::to_string(src));
    }
    if (src != prevSrc) {
      if (prevSrc != -1 && src != prevSrc + 1) {
        refuse("source " + std::to_string(src) + " follows source " + std::to_string(prevSrc) +
               "; sources must stand in blocks numbered 0, 1, 2, ...");
      }
      if (prevSrc > 0 && data_[prevSrc].size() != labels_.size()) {
        refuse("source " + std::to_string(prevSrc) + " has " +
               std::to_string(data_[prevSrc].size()) + " records, but source 0 has " +
               std::to_string(labels_.size()));
      }
      data_.emplace_back();
      prevSrc = src;
    }
    if (src > 0 && data_[src].size() == labels_.size()) {
      refuse("source " + std::to_string(src) + " has more records than source 0 (" +
             std::to_string(labels_.size()) + ")");
    }

    FloatVec record(noFields - 3);
    for (std::size_t j = 0; j < record.size(); ++j) {
      record[j] = static_cast<float>(std::atof(v[j + 2].c_str()));
    }
    data_[src].push_back(record);
    if (static_cast<long long>(data_[src].size()) != std::atoi(v[1].c_str()) + 1LL) {
      stopOnPrecondition("(int)data_[src].size() == atoi(v[1].c_str())+1", "matrixFromFile",
                         "ibcc", 462);
    }
    if (src == 0) labels_.push_back(static_cast<float>(std::atoi(v.back().c_str())));
  }

  if (!in.finish()) refuseIncompleteInput(fname);
  if (lineNo == 0) stopWithError(fname + ":1: the input is empty; it has no records");
  if (data_.back().size() != labels_.size()) {
    stopWithError(fname + ":" + std::to_string(lineNo) + ": source " + std::to_string(prevSrc) +
                  " has " + std::to_string(data_.back().size()) + " records, but source 0 has " +
                  std::to_string(labels_.size()));
  }
  std::cerr << "Finished loading data." << std::endl;
}
