#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Columns.h"
#include "include/Arrays.h"

// One answer: which source gave it for which item (indices into the table).
struct Answer {
  std::uint32_t item;
  std::uint32_t source;
};

// Long-form answers: items and sources in order of first appearance, each
// answer's class (a hard label) or scores over the classes (soft answers),
// and the known classes. Items named only by the gold file follow the answered
// ones.
struct LabelTable {
  std::vector<std::string> items;
  std::vector<std::string> sources;
  std::vector<std::string> classes;
  std::vector<Answer> answers;
  std::vector<std::uint32_t> labels;  // hard answers: the class of each answer
  FloatRows scores;                   // soft answers: a row of classes.size() per answer
  std::size_t noAnsweredItems = 0;
  std::vector<int> gold;  // class per item, -1 where unknown
  std::size_t noGold = 0;
  bool soft = false;
};

// Reads the answers from CSV or TSV with a header. When `classes` is not empty
// it fixes the classes and their order. Throws InputError.
LabelTable readAnswers(std::istream& in, const std::string& fileName,
                       const std::vector<std::string>& classes, const ColumnNames& names = {});

// Reads the known classes (columns item and class) into the table. Throws
// InputError, naming `answersName` when no gold item has answers.
void readGold(std::istream& in, const std::string& fileName, const std::string& answersName,
              LabelTable& table, const ColumnNames& names = {});
