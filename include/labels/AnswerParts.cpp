#include "AnswerParts.h"

#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Classes.h"
#include "include/Memory.h"
#include "include/Parallel.h"
#include "include/LineReader.h"
#include "include/file/LineParts.h"
#include "include/file/rangestreambuf.h"

namespace {

// One part's answers, numbered by its own ids, and its lines from 1.
struct Part {
  lineParts::Range range;
  long noLines = 0;
  ReadIds ids;
  AnswerBlocks answers;
};

// Splits a line at the delimiter into exactly `fields.size()` fields; false
// for any other count.
bool splitLine(const char* begin, const char* end, char delimiter, std::vector<std::string_view>& fields) {
  std::size_t count = 0;
  for (;;) {
    const auto* at = static_cast<const char*>(std::memchr(begin, delimiter, static_cast<std::size_t>(end - begin)));
    const char* fieldEnd = at == nullptr ? end : at;
    if (count == fields.size()) return false;
    fields[count++] = std::string_view(begin, static_cast<std::size_t>(fieldEnd - begin));
    if (at == nullptr) break;
    begin = at + 1;
  }
  return count == fields.size();
}

bool readPart(int fd, const AnswerLayout& layout, const Names* fixedLabels, ReadProgress* progress, Part& part) {
  rangestreambuf range(fd, part.range.from, part.range.size);
  std::istream in(&range);
  LineReader lines(in, LineReader::kMaxLineLength, part.range.size);
  std::vector<std::string_view> fields(layout.width);
  const std::size_t noClasses = layout.scoreColumns.size();
  std::string number;
  // Answers come mostly grouped by item: the last item's number is at hand.
  std::string lastItem;
  std::uint32_t lastItemNumber = 0;
  char* begin;
  char* end;
  while (lines.next(begin, end)) {
    // Lines, blank ones too, stand for answers: the count is only shown.
    if (++part.noLines % static_cast<long>(ReadProgress::kBatch) == 0 && progress != nullptr) {
      progress->add(ReadProgress::kBatch);
    }
    if (end > begin && end[-1] == '\r') --end;
    if (end == begin) continue;
    // Quoted fields have rules of their own.
    if (std::memchr(begin, '"', static_cast<std::size_t>(end - begin)) != nullptr) return false;
    if (!splitLine(begin, end, layout.delimiter, fields)) return false;
    const std::string_view item = fields[layout.item];
    const std::string_view source = fields[layout.source];
    if (item.empty() || source.empty()) return false;
    if (item != lastItem || part.ids.items.size() == 0) {
      lastItemNumber = static_cast<std::uint32_t>(part.ids.items.add(item));
      lastItem.assign(item);
    }
    const std::uint32_t itemNumber = lastItemNumber;
    const auto sourceNumber = static_cast<std::uint32_t>(part.ids.sources.add(source));
    if (noClasses > 0) {
      float* row = part.answers.addScored(itemNumber, sourceNumber, part.noLines);
      for (std::size_t k = 0; k < noClasses; ++k) {
        number.assign(fields[layout.scoreColumns[k]]);
        if (!readScore(number, row[k])) return false;
      }
      continue;
    }
    const std::string_view label = fields[layout.label];
    if (label.empty()) return false;
    const std::size_t labelNumber = fixedLabels != nullptr ? fixedLabels->find(label) : part.ids.labels.add(label);
    if (labelNumber >= AnswerBlocks::kMaxLabels) return false;
    part.answers.add(itemNumber, sourceNumber, static_cast<std::uint16_t>(labelNumber), part.noLines);
  }
  return !lines.tooLong() && range.readWhole();
}

// The numbers that `into` gives the names of `part`, adding those it lacks.
std::vector<std::uint32_t> numbersIn(Names& into, const Names& part) {
  std::vector<std::uint32_t> numbers(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) numbers[i] = static_cast<std::uint32_t>(into.add(part[i]));
  return numbers;
}

}  // namespace

bool readAnswerParts(int fd, std::size_t from, long firstLine, const AnswerLayout& layout, bool fixedLabels,
                     ReadIds& ids, AnswerBlocks& answers, ReadProgress* progress) {
  const AllocationFailureThrows onThisThread;
  try {
    std::vector<Part> parts;
    for (const lineParts::Range& range : lineParts::split(fd, from)) {
      parts.emplace_back().range = range;
      parts.back().answers = AnswerBlocks(layout.scoreColumns.size());
    }
    if (parts.empty()) return false;
    const Names* allowed = fixedLabels ? &ids.labels : nullptr;
    const bool read = lineParts::readEach(parts.size(), [&](std::size_t p, const std::atomic<bool>&) {
      try {
        return readPart(fd, layout, allowed, progress, parts[p]);
      } catch (const std::length_error&) {
        return false;  // more ids than a number holds: the line-by-line reading says where
      }
    });
    if (!read) return false;
    // The parts' ids in order of the parts: the order of first appearance.
    ReadIds joined = ids;
    std::size_t noItems = 0;
    for (const Part& part : parts) noItems += part.ids.items.size();
    joined.items.reserve(noItems);
    std::vector<std::vector<std::uint32_t>> labelNumbers;
    for (const Part& part : parts) labelNumbers.push_back(numbersIn(joined.labels, part.ids.labels));
    if (joined.labels.size() > AnswerBlocks::kMaxLabels) return false;
    // Each part's answers take their place in one store, the parts on the
    // threads at once, each freed once moved.
    AnswerBlocks all(layout.scoreColumns.size());
    std::vector<std::size_t> firsts;
    std::vector<std::vector<std::uint32_t>> itemNumbers;
    std::vector<std::vector<std::uint32_t>> sourceNumbers;
    long nextLine = firstLine;
    for (Part& part : parts) {
      firsts.push_back(all.extend(part.answers.size()));
      all.setLines(firsts.back(), part.answers, nextLine - 1);
      nextLine += part.noLines;
      itemNumbers.push_back(numbersIn(joined.items, part.ids.items));
      sourceNumbers.push_back(numbersIn(joined.sources, part.ids.sources));
      part.ids = ReadIds();
    }
    parallel::forEach(parts.size(), [&](std::size_t p) {
      all.set(firsts[p], parts[p].answers, itemNumbers[p], sourceNumbers[p], fixedLabels ? nullptr : &labelNumbers[p]);
      parts[p].answers.clear();
    });
    ids = std::move(joined);
    answers = std::move(all);
    return true;
  } catch (const std::bad_alloc&) {
    // No memory to split or join the parts: as any other fault.
  } catch (const std::length_error&) {
    // More ids than a number holds: the line-by-line reading says where.
  }
  return false;
}
