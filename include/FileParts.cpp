#include "FileParts.h"

#include <atomic>
#include <fstream>
#include <utility>

#include "LineReader.h"
#include "Parallel.h"
#include "PlainRecord.h"

namespace fileParts {

namespace {

// Below this a file is read faster than threads start.
constexpr std::size_t kMinBytes = std::size_t{1} << 20;
// Parts per thread: a thread that gets ahead takes more of them, so the
// threads end together.
constexpr std::size_t kPartsPerThread = 4;
constexpr std::size_t kMinPartBytes = std::size_t{256} << 10;

// The lines of one source within a part.
struct Block {
  int source = 0;
  long firstEpoch = 0;
  std::size_t noLines = 0;
  SourceRecords records;  // row r for epoch firstEpoch + r
  FloatVec labels;
};

struct Part {
  std::size_t from = 0;
  std::size_t size = 0;
  std::size_t noFields = 0;
  std::vector<Block> blocks;
};

// Reads the lines of the part; false at the first line off the plain path, or
// once another part has failed.
bool readPart(const std::string& fname, bool keepEmptyRecords, const std::atomic<bool>& failed,
              Part& part) {
  std::ifstream in(fname, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(part.from))) return false;
  LineReader lines(in, LineReader::kMaxLineLength, part.size);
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
      // A block after a whole one has as many lines as it, or the file is refused.
      const std::size_t expected =
          !part.blocks.empty() && part.blocks.back().firstEpoch == 0 ? part.blocks.back().noLines : 0;
      part.blocks.emplace_back();
      Block& block = part.blocks.back();
      block.source = source;
      block.firstEpoch = epoch;
      block.records = SourceRecords(width);
      block.records.reserve(expected);
    }
    Block& block = part.blocks.back();
    if (epoch != block.firstEpoch + static_cast<long>(block.noLines)) return false;
    // Rows are numbered from the block's first epoch: a block that starts inside
    // a source stays without a list of epochs.
    float* const row = block.records.next();
    for (std::size_t j = 0; j < width; ++j) {
      row[j] = static_cast<float>(plainRecord.number(j + 2));
      if (j + 1 < width && !isScore(row[j])) return false;
    }
    if (keepEmptyRecords || holdsScore(row, width - 1)) {
      block.records.keepNext(static_cast<std::size_t>(epoch - block.firstEpoch));
    }
    if (source == 0) {
      // A class that draws a warning takes the sequential reading, which gives it.
      const int label = plainRecord.whole(part.noFields - 1);
      if (!heldExactly(label)) return false;
      block.labels.push_back(static_cast<float>(label));
    }
    ++block.noLines;
  }
  return !lines.tooLong() && !in.bad();
}

// The offset just after the first line end from `from` on; 0 when there is none.
std::size_t lineStartAfter(const std::string& fname, std::size_t from) {
  std::ifstream in(fname, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(from))) return 0;
  std::istreambuf_iterator<char> it(in), last;
  for (std::size_t at = from; it != last; ++it, ++at) {
    if (*it == '\n') return at + 1;
  }
  return 0;
}

// Joins the parts into one list of sources, with the checks the sequential
// reading makes between lines of different parts and sources.
bool join(std::vector<Part>& parts, Records& records) {
  std::vector<Block> blocks;
  for (Part& part : parts) {
    if (part.blocks.empty() || part.noFields != parts.front().noFields) return false;
    auto next = part.blocks.begin();
    if (blocks.empty()) {
      if (next->source != 0 || next->firstEpoch != 0) return false;
    } else if (Block& last = blocks.back(); next->source == last.source) {
      if (next->firstEpoch != last.firstEpoch + static_cast<long>(last.noLines)) return false;
      last.records.appendAll(next->records, static_cast<std::size_t>(next->firstEpoch));
      last.labels.insert(last.labels.end(), next->labels.begin(), next->labels.end());
      last.noLines += next->noLines;
      ++next;
    } else if (next->source != last.source + 1 || next->firstEpoch != 0) {
      return false;
    }
    for (; next != part.blocks.end(); ++next) blocks.push_back(std::move(*next));
    part.blocks.clear();
  }
  records.noFields = parts.front().noFields;
  for (Block& block : blocks) {
    if (block.source == 0) records.labels = std::move(block.labels);
    if (block.source > 0 && block.noLines != records.labels.size()) return false;
    records.sources.push_back(std::move(block.records));
  }
  return true;
}

}  // namespace

bool load(const std::string& fname, bool keepEmptyRecords, Records& records) {
  std::ifstream probe(fname, std::ios::binary | std::ios::ate);
  if (!probe) return false;
  const auto size = static_cast<std::size_t>(probe.tellg());
  if (size < kMinBytes) return false;
  // An even number of parts: the middle of the file is always a split.
  const std::size_t noParts =
      std::min(kPartsPerThread * parallel::threadCount(), size / kMinPartBytes) / 2 * 2;
  if (noParts < 2) return false;
  std::vector<Part> parts;
  std::size_t from = 0;
  for (std::size_t p = 1; p <= noParts; ++p) {
    const std::size_t to = p == noParts ? size : lineStartAfter(fname, size / noParts * p);
    // A line that spans a split point joins the two parts around it.
    if (to <= from) continue;
    parts.emplace_back();
    parts.back().from = from;
    parts.back().size = to - from;
    from = to;
  }
  if (parts.size() < 2) return false;

  std::atomic<bool> failed{false};
  parallel::forEach(parts.size(), [&](std::size_t p) {
    if (!readPart(fname, keepEmptyRecords, failed, parts[p])) failed = true;
  });
  return !failed && join(parts, records);
}

}  // namespace fileParts
