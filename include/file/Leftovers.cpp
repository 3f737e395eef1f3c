#include "Leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "../ErrorLog.h"
#include "../Stop.h"
#include "OutputTarget.h"
#include "TemporaryName.h"

namespace {

bool processRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The writer holds its file's lock for its whole life, which no reuse of its
// process id can fake. Its process id covers the moment between the file's
// creation and its lock, and a file system without locks.
bool writerRuns(int fd, pid_t writer) {
  const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  return locked || processRuns(writer);
}

void settle(const std::string& path, pid_t writer) {
  struct stat found;
  // Only a regular file can be one of ours; this process's own are left alone.
  if (writer == getpid() || lstat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A file this user cannot read is judged by its process id alone.
  if (fd < 0 && errno != EACCES) return;
  struct stat opened;
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev ||
                  opened.st_ino != found.st_ino)) {
    ::close(fd);
    return;
  }
  if (writerRuns(fd, writer)) {
    warn(path + " is being written by another run (process " + std::to_string(writer) + ")");
  } else if (unlink(path.c_str()) == 0) {
    warn("removed " + path + ", a temporary file left by an earlier run that was killed");
  } else if (errno != ENOENT) {
    warn(path + " is a temporary file left by an earlier run that was killed; it could not be "
                "removed (" + std::strerror(errno) + ")");
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

namespace leftovers {

void report(const std::string& target) {
  DIR* folder = opendir(outputTarget::folderOf(target).c_str());
  // An unreadable folder hides them; the output can still be written.
  if (folder == nullptr) return;
  std::vector<std::pair<std::string, pid_t>> found;
  while (const dirent* entry = readdir(folder)) {
    const pid_t writer = temporaryName::writerOf(entry->d_name, target);
    if (writer > 0) found.emplace_back(entry->d_name, writer);
  }
  closedir(folder);
  if (found.empty()) return;
  // The same report whatever order the folder lists its entries in.
  std::sort(found.begin(), found.end());
  for (const auto& [name, writer] : found) settle(outputTarget::besideOf(target, name), writer);
  // Shown now, even if this run is killed in turn.
  flushErrorLog();
}

}  // namespace leftovers
