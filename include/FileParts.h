#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Arrays.h"
#include "SourceRecords.h"

// Reading a plain file of records in parts at once, each part ending at a line
// end. Only lines of plain numbers that break no rule are taken this way:
// anything else (a refusal, a warning, a line of another form) makes the whole
// attempt give up, and the file is read line by line from its start, which
// reports it exactly.
namespace fileParts {

struct Records {
  std::size_t noFields = 0;
  std::vector<SourceRecords> sources;
  FloatVec labels;  // of source 0, one per epoch
};

// True with `records` filled as the sequential reading would fill them; false
// when the file must be read sequentially instead.
bool load(const std::string& fname, bool keepEmptyRecords, Records& records);

}  // namespace fileParts
