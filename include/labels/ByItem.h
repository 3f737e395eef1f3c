#pragma once

#include <string>

#include "AnswerBlocks.h"
#include "LabelTable.h"

// A source that answered an item twice: the two answers by their places in
// the order read, the first before the second.
struct RepeatedAnswer {
  std::size_t item;
  std::size_t source;
  std::size_t first;
  std::size_t second;
};

// Moves the answers as read into the table item by item, each item's in
// ascending order of source, and frees them. Hard labels keep the numbers
// they were read with. A source may answer an item once: otherwise throws
// RepeatedAnswer for the second answer that comes first in the order read
// (the answers as read are then kept). Throws InputError, naming `file`, for
// more answers than the table can number.
void arrangeByItem(AnswerBlocks& read, LabelTable& table, const std::string& file);
