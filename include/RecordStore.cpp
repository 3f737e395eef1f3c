/*
 * Appends rows to the shared block while keeping row offsets and epoch lists in step. The epoch is
 * noted before its row is added, because noteEpoch takes the new row's index from the rows held so
 * far.
 */
#include "RecordStore.h"

#include <algorithm>

void RecordStore::addSource() {
  firstRows_.push_back(rows_.size());
  if (!firstEpochs_.empty()) firstEpochs_.push_back(epochs_.size());
}

float* RecordStore::append(std::size_t epoch) {
  noteEpoch(epoch);
  return rows_.appendRow();
}

void RecordStore::append(std::size_t epoch, const float* row) {
  noteEpoch(epoch);
  rows_.appendRow(row);
}

void RecordStore::appendAll(const RecordStore& later, bool continued, std::size_t first) {
  for (std::size_t s = 0; s < later.size(); ++s) {
    const bool goesOn = continued && s == 0;
    if (!goesOn) addSource();
    const SourceRecords records = later[s];
    if (records.size() == 0) continue;
    const std::size_t last = size() - 1;
    const std::size_t held = rows_.size() - firstRows_[last];
    const std::size_t shift = goesOn ? first : 0;
    // The block copy bypasses noteEpoch, so it needs epochs that run straight on: with 5 rows
    // held, the shift must be 5.
    if (records.dense() && !hasEpochList(last) && shift == held) {
      std::copy_n(records[0], records.size() * width(), rows_.appendRows(records.size()));
      continue;
    }
    for (std::size_t r = 0; r < records.size(); ++r) append(shift + records.epoch(r), records[r]);
  }
}

void RecordStore::noteEpoch(std::size_t epoch) {
  const std::size_t last = size() - 1;
  const std::size_t row = rows_.size() - firstRows_[last];
  const bool listed = hasEpochList(last);
  if (!listed && epoch == row) return;
  if (!listed) {
    // The first epoch left out: the rows so far get their epochs listed.
    if (firstEpochs_.empty()) firstEpochs_.assign(size(), 0);
    // For epochs 0, 1, 3 the third row has index 2, so 0 and 1 are listed here and 3 below.
    for (std::size_t r = 0; r < row; ++r) epochs_.push_back(static_cast<std::uint32_t>(r));
  }
  epochs_.push_back(static_cast<std::uint32_t>(epoch));
}
