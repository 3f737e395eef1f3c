#include "TwoHalves.h"

#include <fstream>
#include <utility>

#include "LineReader.h"
#include "Parallel.h"
#include "PlainRecord.h"

namespace twoHalves {

namespace {

// Below this a file is read faster than two threads start.
constexpr std::size_t kMinBytes = std::size_t{1} << 20;

// The lines of one source within a half.
struct Block {
  int source = 0;
  long firstEpoch = 0;
  std::size_t noLines = 0;
  SourceRecords records;
  FloatVec labels;
};

struct Half {
  std::size_t noFields = 0;
  std::vector<Block> blocks;
  bool ok = false;
};

// Reads the lines of [from, from + size); false at the first line off the plain path.
bool readHalf(const std::string& fname, std::size_t from, std::size_t size, bool keepEmptyRecords,
              Half& half) {
  std::ifstream in(fname, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(from))) return false;
  LineReader lines(in, LineReader::kMaxLineLength, size);
  PlainRecord plainRecord;
  std::size_t width = 0;  // of a record: the scores and the output
  char* begin;
  char* end;
  while (lines.next(begin, end)) {
    const int count = plainRecord.read(begin, end, half.noFields);
    if (count < 5) return false;
    if (half.noFields == 0) {
      half.noFields = static_cast<std::size_t>(count);
      width = half.noFields - 3;
    }
    if (static_cast<std::size_t>(count) != half.noFields) return false;
    const int source = plainRecord.whole(0);
    const long epoch = plainRecord.whole(1);
    if (half.blocks.empty() || source != half.blocks.back().source) {
      // Only the first block of a half may start inside a source.
      if (!half.blocks.empty() && (source != half.blocks.back().source + 1 || epoch != 0)) return false;
      // A block after a whole one has as many lines as it, or the file is refused.
      const std::size_t expected =
          !half.blocks.empty() && half.blocks.back().firstEpoch == 0 ? half.blocks.back().noLines : 0;
      half.blocks.emplace_back();
      Block& block = half.blocks.back();
      block.source = source;
      block.firstEpoch = epoch;
      block.records = SourceRecords(width);
      block.records.reserve(expected);
    }
    Block& block = half.blocks.back();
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
      const int label = plainRecord.whole(half.noFields - 1);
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

// Joins the halves into one list of sources, with the checks the sequential
// reading makes between lines of different halves and sources.
bool join(Half& first, Half& second, Records& records) {
  if (first.blocks.empty() || second.blocks.empty() || first.noFields != second.noFields) return false;
  if (first.blocks.front().source != 0 || first.blocks.front().firstEpoch != 0) return false;
  Block& last = first.blocks.back();
  Block& next = second.blocks.front();
  if (next.source == last.source) {
    if (next.firstEpoch != last.firstEpoch + static_cast<long>(last.noLines)) return false;
    last.records.appendAll(next.records, static_cast<std::size_t>(next.firstEpoch));
    last.labels.insert(last.labels.end(), next.labels.begin(), next.labels.end());
    last.noLines += next.noLines;
    second.blocks.erase(second.blocks.begin());
  } else if (next.source != last.source + 1 || next.firstEpoch != 0) {
    return false;
  }
  records.noFields = first.noFields;
  for (Half* half : {&first, &second}) {
    for (Block& block : half->blocks) {
      if (block.source == 0) records.labels = std::move(block.labels);
      if (block.source > 0 && block.noLines != records.labels.size()) return false;
      records.sources.push_back(std::move(block.records));
    }
  }
  return true;
}

}  // namespace

bool load(const std::string& fname, bool keepEmptyRecords, Records& records) {
  std::ifstream probe(fname, std::ios::binary | std::ios::ate);
  if (!probe) return false;
  const auto size = static_cast<std::size_t>(probe.tellg());
  if (size < kMinBytes) return false;
  const std::size_t split = lineStartAfter(fname, size / 2);
  if (split == 0 || split >= size) return false;

  Half halves[2];
  const std::size_t from[2] = {0, split};
  const std::size_t bytes[2] = {split, size - split};
  parallel::forRanges(2, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t h = begin; h < end; ++h) {
      halves[h].ok = readHalf(fname, from[h], bytes[h], keepEmptyRecords, halves[h]);
    }
  });
  return halves[0].ok && halves[1].ok && join(halves[0], halves[1], records);
}

}  // namespace twoHalves
