/*
 * Dense rows need just a clamp to size_; listed epochs are searched by halving.
 */
#include "SourceRecords.h"

#include <algorithm>

std::size_t SourceRecords::firstRowFrom(std::size_t epoch) const {
  if (dense()) return std::min(epoch, size_);
  return static_cast<std::size_t>(std::lower_bound(epochs_, epochs_ + size_, epoch) - epochs_);
}
