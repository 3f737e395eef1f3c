#pragma once

#include <cstddef>
#include <vector>

#include "AnswerBlocks.h"
#include "Columns.h"
#include "Names.h"
#include "ReadProgress.h"

// What the header fixes for every line of answers.
struct AnswerLayout {
  char delimiter = ',';
  std::size_t width = 0;  // fields per line
  std::size_t item = kNoColumn;
  std::size_t source = kNoColumn;
  std::size_t label = kNoColumn;         // hard answers
  std::vector<std::size_t> scoreColumns;  // soft answers: the column of each class, in class order
};

// The ids and answers of a file, as read so far.
struct ReadIds {
  Names items;
  Names sources;
  Names labels;  // hard answers: the labels in order of first appearance
};

// Reads the answers after the header, lines [firstLine, ...) from byte `from`
// of the plain file `fd`, in parts at once. True with `ids` and `answers` as
// the line-by-line reading would leave them; false, with both as they were,
// when that reading must read the file: on any line it would refuse or read
// in a way of its own (a quote, a blank field, a bad score), or when the file
// is too small for threads. With `fixedLabels`, `ids.labels` holds the only
// labels allowed. `progress`, where given, counts the answers as the parts
// are read.
bool readAnswerParts(int fd, std::size_t from, long firstLine, const AnswerLayout& layout, bool fixedLabels,
                     ReadIds& ids, AnswerBlocks& answers, ReadProgress* progress = nullptr);
