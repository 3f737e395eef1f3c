#pragma once

#include <string>

#include "AnswerBlocks.h"
#include "LabelTable.h"

// Moves the answers as read into the table item by item, each item's in
// ascending order of source, and frees them. Hard labels keep the numbers
// they were read with. A source may answer an item once: otherwise throws
// InputError at the second answer that comes first in `file`.
void arrangeByItem(AnswerBlocks& read, LabelTable& table, const std::string& file);
