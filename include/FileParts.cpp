#include "FileParts.h"

#include <atomic>
#include <istream>
#include <new>
#include <utility>

#include "LineReader.h"
#include "Memory.h"
#include "PlainRecord.h"
#include "file/LineParts.h"
#include "file/rangestreambuf.h"

namespace fileParts {

namespace {

// The lines of one source within a part.
struct Block {
  int source = 0;
  long firstEpoch = 0;
  std::size_t noLines = 0;
};

struct Part {
  lineParts::Range range;
  std::size_t noFields = 0;
  std::vector<Block> blocks;
  // A source of its own for each block; the first block's row r is for epoch
  // firstEpoch + r.
  RecordStore records;
  FloatVec labels;  // of the lines of source 0 in the part
};

// Reads the lines of the part; false at the first line off the plain path, or
// once another part has failed.
bool readPart(int fd, bool keepEmptyRecords, const std::atomic<bool>& failed, Part& part) {
  rangestreambuf range(fd, part.range.from, part.range.size);
  std::istream in(&range);
  LineReader lines(in, LineReader::kMaxLineLength, part.range.size);
  PlainRecord plainRecord;
  std::size_t width = 0;  // of a record: the scores and the output
  char* begin;
  char* end;
  while (lines.next(begin, end)) {
    if (failed.load(std::memory_order_relaxed)) return false;
    const int count = plainRecord.read(begin, end, part.noFields);
    if (count < 5) return false;
    if (part.noFields == 0) {
      part.noFields = static_cast<std::size_t>(count);
      width = part.noFields - 3;
    }
    if (static_cast<std::size_t>(count) != part.noFields) return false;
    const int source = plainRecord.whole(0);
    const long epoch = plainRecord.whole(1);
    if (part.blocks.empty() || source != part.blocks.back().source) {
      // Only the first block of a part may start inside a source.
      if (!part.blocks.empty() && (source != part.blocks.back().source + 1 || epoch != 0)) return false;
      part.blocks.push_back({source, epoch, 0});
      if (part.records.empty()) part.records = RecordStore(width);
      part.records.addSource();
    }
    Block& block = part.blocks.back();
    if (epoch != block.firstEpoch + static_cast<long>(block.noLines)) return false;
    // Rows are numbered from the block's first epoch: a block that starts inside
    // a source stays without a list of epochs.
    float* const row = part.records.next();
    for (std::size_t j = 0; j < width; ++j) {
      row[j] = static_cast<float>(plainRecord.number(j + 2));
      if (j + 1 < width && !isScore(row[j])) return false;
    }
    if (keepEmptyRecords || holdsScore(row, width - 1)) {
      part.records.keepNext(static_cast<std::size_t>(epoch - block.firstEpoch));
    }
    if (source == 0) {
      // A class that draws a warning takes the sequential reading, which gives it.
      const int label = plainRecord.whole(part.noFields - 1);
      if (!heldExactly(label)) return false;
      part.labels.push_back(static_cast<float>(label));
    }
    ++block.noLines;
  }
  return !lines.tooLong() && range.readWhole();
}

// Joins the parts into one store of sources, with the checks the sequential
// reading makes between lines of different parts and sources. A source is
// checked once whole; source 0, whose lines give the count, is whole before
// any other starts.
bool join(std::vector<Part>& parts, Records& records) {
  const std::size_t noFields = parts.front().noFields;
  Block last;  // of the source joined last, as far as joined
  auto whole = [&] { return last.source == 0 || last.noLines == records.labels.size(); };
  for (std::size_t p = 0; p < parts.size(); ++p) {
    Part& part = parts[p];
    if (part.blocks.empty() || part.noFields != noFields) return false;
    const Block& head = part.blocks.front();
    const bool continued = p > 0 && head.source == last.source;
    if (p == 0) {
      if (head.source != 0 || head.firstEpoch != 0) return false;
    } else if (continued) {
      if (head.firstEpoch != last.firstEpoch + static_cast<long>(last.noLines)) return false;
    } else if (head.source != last.source + 1 || head.firstEpoch != 0) {
      return false;
    }
    records.labels.insert(records.labels.end(), part.labels.begin(), part.labels.end());
    for (std::size_t b = 0; b < part.blocks.size(); ++b) {
      if (b == 0 && continued) {
        last.noLines += head.noLines;
        continue;
      }
      if (p + b > 0 && !whole()) return false;
      last = part.blocks[b];
    }
    if (p == 0) {
      records.sources = std::move(part.records);
    } else {
      records.sources.appendAll(part.records, continued, static_cast<std::size_t>(head.firstEpoch));
    }
    // What is joined is let go at once: the parts and the whole are never all held.
    part = Part();
  }
  records.noFields = noFields;
  return whole();
}

// Reads the parts; a failed allocation on the way is a fault like any other.
bool readParts(int fd, bool keepEmptyRecords, Records& records, const Seams& seams) {
  std::vector<Part> parts;
  for (const lineParts::Range& range : lineParts::split(fd, 0, seams.afterProbe)) parts.emplace_back().range = range;
  if (parts.empty()) return false;
  const bool read = lineParts::readEach(parts.size(), [&](std::size_t p, const std::atomic<bool>& failed) {
    if (seams.partStart) seams.partStart(p);
    return readPart(fd, keepEmptyRecords, failed, parts[p]);
  });
  return read && join(parts, records);
}

}  // namespace

bool load(int fd, bool keepEmptyRecords, Records& records, const Seams& seams) {
  const AllocationFailureThrows onThisThread;
  try {
    if (readParts(fd, keepEmptyRecords, records, seams)) return true;
  } catch (const std::bad_alloc&) {
    // No memory to split, start or join the parts: as any other fault.
  }
  // Nothing read in parts is kept: the sequential reading has all the memory.
  records = Records();
  return false;
}

}  // namespace fileParts
