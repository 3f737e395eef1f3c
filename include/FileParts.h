#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "Arrays.h"
#include "RecordStore.h"

// Reading a plain file of records in parts at once, each part ending at a line
// end. Only lines of plain numbers that break no rule are taken this way:
// anything else (a refusal, a warning, a line of another form) makes the whole
// attempt give up, and the file is read line by line from its start, which
// reports it exactly.
namespace fileParts {

struct Records {
  std::size_t noFields = 0;
  RecordStore sources;
  FloatVec labels;  // of source 0, one per epoch
};

// Points where tests step in; empty in a run. afterProbe runs once the size of
// the file is known, before any line end is looked for; partStart(p) as the
// reading of part p starts, on the thread that reads it.
struct Seams {
  std::function<void()> afterProbe;
  std::function<void(std::size_t)> partStart;
};

// True with `records` filled as the sequential reading would fill them; false,
// with `records` empty, when the file must be read sequentially instead. `fd`
// is that of the open input: every byte is read through it with pread, so the
// run reads the one file it opened, and the descriptor's offset stays where
// the sequential reading starts. A failed allocation is a fault like any other
// here: it gives the file to the sequential reading, and ends nothing.
bool load(int fd, bool keepEmptyRecords, Records& records, const Seams& seams = Seams());

}  // namespace fileParts
