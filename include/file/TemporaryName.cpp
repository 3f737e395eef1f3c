/*
 * Builds the names of temporary files and recognises them again in a folder listing. Both
 * directions go through prefixFor, so a long target name is cut the same way when written and when
 * matched.
 */
#include "TemporaryName.h"

#include <unistd.h>

#include <climits>
#include <cstddef>

#include "OutputTarget.h"

namespace {

constexpr char kTag[] = ".ibcc-tmp.";
constexpr char kUnique[] = "XXXXXX";
constexpr std::size_t kMaxPidDigits = 10;  // a pid_t is a 32-bit number
// Room for ".", the tag, the process id, "." and the unique part within the
// longest name a folder entry may have.
constexpr std::size_t kMaxTemporaryStem =
    NAME_MAX - 1 - (sizeof kTag - 1) - kMaxPidDigits - 1 - (sizeof kUnique - 1);

// With a NAME_MAX of 255, the target's name keeps at most 227 bytes: 255 less 1, 10, 10, 1 and 6.
std::string prefixFor(const std::string& target) {
  return "." + outputTarget::baseOf(target).substr(0, kMaxTemporaryStem) + kTag;
}

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

namespace temporaryName {

std::string patternFor(const std::string& target) {
  return outputTarget::besideOf(target, prefixFor(target) + std::to_string(getpid()) + "." + kUnique);
}

pid_t writerOf(const std::string& entry, const std::string& target) {
  const std::string prefix = prefixFor(target);
  if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t at = prefix.size();
  long long pid = 0;
  for (; at < entry.size() && entry[at] >= '0' && entry[at] <= '9'; ++at) {
    // std::to_string writes no leading zero, so such a number did not come from patternFor.
    if (pid == 0 && entry[at] == '0') return 0;
    pid = pid * 10 + (entry[at] - '0');
    if (pid > INT_MAX) return 0;
  }
  const std::size_t unique = sizeof kUnique - 1;
  // The length must match exactly: after the digits come one dot and six characters, nothing more.
  if (pid == 0 || at + 1 + unique != entry.size() || entry[at] != '.') return 0;
  for (std::size_t i = at + 1; i < entry.size(); ++i) {
    if (!isLetterOrDigit(entry[i])) return 0;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace temporaryName
