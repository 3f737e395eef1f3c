/*
 * Adds batches to an atomic total, so a skipped display loses no count.
 */
#include "ReadProgress.h"

void ReadProgress::add(std::size_t noAnswers) {
  const std::size_t total = total_ += noAnswers;
  const std::unique_lock<std::mutex> showing(showing_, std::try_to_lock);
  if (showing.owns_lock()) show_(total);
}
