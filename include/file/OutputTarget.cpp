/*
 * Answers where an output name leads and whether a write can land there, through system queries
 * that create nothing. resolveLinks comes first for a path that may be a link: canWrite judges,
 * and besideOf names a file in, the folder of the path as given, which for a link is the link's
 * own folder. The functions keep no state between calls.
 */
#include "OutputTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a path's links
constexpr mode_t kNewFileMode = 0666;

// The number after prefix when name is prefix and digits only, else -1.
int descriptorAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long fd = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    // The bound is tested before multiplying, so a long run of digits stops early; with a 64-bit
    // long, 2147483648 still passes here and is turned down by the final comparison.
    if (name[i] < '0' || name[i] > '9' || fd > INT_MAX / 10) return -1;
    fd = fd * 10 + (name[i] - '0');
  }
  return fd <= INT_MAX ? static_cast<int>(fd) : -1;
}

}  // namespace

namespace outputTarget {

int namedDescriptor(const std::string& name) {
  if (name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  const int fd = descriptorAfter(name, "/dev/fd/");
  return fd >= 0 ? fd : descriptorAfter(name, "/proc/self/fd/");
}

bool writableDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

std::string resolveLinks(const std::string& name) {
  std::string path = name;
  std::vector<char> link(PATH_MAX);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    // Failure is the normal end: the path is not a link, or does not exist yet. A full buffer may
    // hold a cut-off target, so the link itself is returned instead.
    if (length < 0 || static_cast<std::size_t>(length) == link.size()) return path;
    const std::string target(link.data(), static_cast<std::size_t>(length));
    // A relative target counts from the link's folder: a/b pointing to ../c becomes a/../c.
    path = target[0] == '/' ? target : folderOf(path) + "/" + target;
  }
  return path;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, npos + 1 wraps to 0 and the whole name is returned.
std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string besideOf(const std::string& path, const std::string& name) {
  return path.substr(0, path.rfind('/') + 1) + name;
}

bool canWrite(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode) || access(path.c_str(), W_OK) != 0) return false;
    // Anything but a regular file is written in place.
    if (!S_ISREG(status.st_mode)) return true;
  } else if (errno != ENOENT) {
    return false;
  }
  // A regular file is replaced through a new file beside it.
  const std::string folder = folderOf(path);
  // Adding or renaming an entry needs both write and search permission on the folder.
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         access(folder.c_str(), W_OK | X_OK) == 0;
}

bool sameTarget(const std::string& one, const std::string& other) {
  const int fd = namedDescriptor(one);
  if (fd >= 0 && fd == namedDescriptor(other)) return true;
  struct stat oneStatus;
  struct stat otherStatus;
  const bool oneFound = stat(one.c_str(), &oneStatus) == 0;
  const bool otherFound = stat(other.c_str(), &otherStatus) == 0;
  if (oneFound || otherFound) {
    // Device and inode are compared, so hard links to one file also match. If just one name
    // exists, they differ.
    return oneFound && otherFound && oneStatus.st_dev == otherStatus.st_dev &&
           oneStatus.st_ino == otherStatus.st_ino && !S_ISCHR(oneStatus.st_mode) &&
           !S_ISBLK(oneStatus.st_mode);
  }
  // Neither exists yet: the same name in the same folder, however the folder is written.
  auto place = [](const std::string& name) {
    const std::string path = resolveLinks(name);
    char folder[PATH_MAX];
    // When the folder cannot be resolved, the names are compared as text.
    if (realpath(folderOf(path).c_str(), folder) == nullptr) return path;
    return std::string(folder) + "/" + baseOf(path);
  };
  return place(one) == place(other);
}

mode_t replacementMode(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return status.st_mode & 07777;
  // The mask can only be read by setting it.
  const mode_t mask = umask(0);
  umask(mask);
  // A mask of 022 gives 0644.
  return kNewFileMode & ~mask;
}

}  // namespace outputTarget
