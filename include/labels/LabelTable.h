#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Columns.h"
#include "Names.h"
#include "ReadProgress.h"
#include "include/Arrays.h"

// Long-form answers: items and sources in order of first appearance, the
// answers item by item, each item's in ascending order of source, and the
// known classes. Items named only by the gold file follow the answered ones
// and have no answers.
struct LabelTable {
  // The ids as read, or, where the caller numbered them itself and keeps
  // them, none: then only their counts.
  Names items;
  Names sources;
  std::size_t noNumberedItems = 0;
  std::size_t noNumberedSources = 0;
  std::vector<std::string> classes;
  // The answers of item i < noAnsweredItems are [itemStarts[i], itemStarts[i + 1]).
  std::vector<std::size_t> itemStarts;
  std::vector<std::uint32_t> answerSources;
  std::vector<std::uint16_t> labels;  // hard answers: the class of each answer
  FloatRows scores;                   // soft answers: a row of classes.size() per answer
  std::size_t noAnsweredItems = 0;
  std::vector<int> gold;  // class per item, -1 where unknown
  std::size_t noGold = 0;
  bool soft = false;

  std::size_t noItems() const { return std::max(items.size(), noNumberedItems); }
  std::size_t noSources() const { return std::max(sources.size(), noNumberedSources); }
  std::size_t noAnswers() const { return answerSources.size(); }
  // How many answers each source gave.
  std::vector<std::size_t> answersPerSource() const;
  std::size_t answersBegin(std::size_t item) const { return item < noAnsweredItems ? itemStarts[item] : 0; }
  std::size_t answersEnd(std::size_t item) const { return item < noAnsweredItems ? itemStarts[item + 1] : 0; }
};

// Reads the answers from CSV or TSV with a header. When `classes` is not empty
// it fixes the classes and their order. Throws InputError. Where `fd` is the
// descriptor of the plain file `in` reads, the lines may be read in parts at
// once, with the same result. `progress`, where given, counts the answers
// as they are read.
LabelTable readAnswers(std::istream& in, const std::string& fileName,
                       const std::vector<std::string>& classes, const ColumnNames& names = {}, int fd = -1,
                       ReadProgress* progress = nullptr);

// Throws InputError "FILE:LINE: ... found WHERE; a run needs at least 2
// classes" when there are fewer.
void requireClasses(const std::vector<std::string>& classes, const std::string& file, long line,
                    const char* where);

// Reads the known classes (columns item and class) into the table. Throws
// InputError, naming `answersName` when no gold item has answers.
void readGold(std::istream& in, const std::string& fileName, const std::string& answersName,
              LabelTable& table, const ColumnNames& names = {});
