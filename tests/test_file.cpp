/*
 * Writes and reads plain, gzip and bzip2 files through FileHandler and compares the results with
 * what system tools, raw streams and folder listings show. Text goes out through writeAll, comes
 * back through readAll, and fileText gives the stored bytes without the code under test. The
 * central rule checked is that output to a regular file grows in a hidden temporary beside its
 * target and takes the target's place only at a successful finish(). Child processes stopped by
 * signals show what happens when that call is never reached. Tests change process-wide state such
 * as the working directory, PATH and umask, so each such change has to be undone before the next
 * test.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/Stop.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"
#include "tests/temp_file.h"

namespace {

// A tab, an empty line and a last line without its newline: a handler that worked by lines, or
// added a final newline, would not give this back unchanged.
const std::string kText = "first line\t0.5\nsecond line\n\nlast, without end of line";

// The text is returned even when finish() fails, since EXPECT only records the failure and lets
// the caller's comparison run as well.
std::string readAll(const std::string& path) {
  FileHandler in(path, std::ios::in);
  // Through the istream: the file stream's own rdbuf() names a buffer never opened.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(in.finish()) << path;
  return text;
}

// finish() is what puts the output in place: without it the handler's end would count as giving
// up, and the target would keep its old content.
void writeAll(const std::string& path, const std::string& text) {
  FileHandler out(path, std::ios::out);
  out << text;
  EXPECT_TRUE(out.finish()) << path;
}

// Output of a shell command, which gets the name as one quoted word.
std::string commandOutput(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[256];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  pclose(pipe);
  return text;
}

// The path itself must hold no single quote, which would end the quoted word early.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Bypasses FileHandler, so a .gz name gives its stored bytes. Tests that put the plain word "old"
// into such a file depend on this, as it is not valid gzip data.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, the hidden ones included.
std::vector<std::string> entries(const std::string& folder) {
  // The order is that of readdir, which promises none: callers either sort the result, expect a
  // single name, or look at both positions.
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

// The mask drops the file type and keeps the permission bits with set-id and sticky. stat follows
// a link, so the mode is that of the file behind it.
mode_t permissions(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A stand-in for a system command, first on the search path while it lives.
class FakeCommand {
 public:
  // The old PATH is kept whole behind the new folder, so only the named command is replaced and
  // the script can still find tools such as cat. It has to exist before the FileHandler that is to
  // run it.
  FakeCommand(const std::string& name, const std::string& script) : previousPath_(std::getenv("PATH")) {
    EXPECT_NE(mkdtemp(directory_), nullptr);
    const std::string path = std::string(directory_) + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    setenv("PATH", (std::string(directory_) + ":" + previousPath_).c_str(), 1);
  }
  ~FakeCommand() {
    // PATH goes back first, so that the removal below looks up rm without the folder it is about
    // to delete.
    setenv("PATH", previousPath_.c_str(), 1);
    std::system(("rm -rf " + quoted(directory_)).c_str());
  }

 private:
  std::string previousPath_;
  char directory_[32] = "/tmp/ibcc_command_XXXXXX";
};

// A writer of name in a child process, which flushes its output and waits to be
// released. The signal it is to be sent has its default action there, as in a
// fresh process.
class SignalledWriter {
 public:
  // Two pipes keep parent and child in step: ready tells the parent that output has been flushed,
  // and hold keeps the child waiting until end(). Both are close-on-exec, as a compression command
  // that inherited an end could keep a pipe open and hide its end from the reader.
  SignalledWriter(const std::string& name, int signal) : signal_(signal) {
    int ready[2];
    int hold[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read of hold would never see the
      // end of the pipe when the parent closes it.
      close(hold[1]);
      // This comes before the FileHandler is made: afterwards it would undo what the handler sets
      // up, such as the ignoring of SIGPIPE for compressed output.
      std::signal(signal, SIG_DFL);
      // The signals whose default dumps core leave no file in the folder.
      prctl(PR_SET_DUMPABLE, 0);
      FileHandler out(name, std::ios::out);
      out << kText;
      out.flush();
      char byte = 0;
      // The byte goes out only after the flush, so the parent never signals too early. The read
      // normally returns 0, when the parent closes its end; only a negative result is an error,
      // told apart by status 3.
      if (write(ready[1], &byte, 1) != 1 || read(hold[0], &byte, 1) < 0) _exit(3);
      // _exit keeps the child from running the test program's exit handlers or returning into the
      // test. Status 0 therefore means that finish() itself succeeded.
      _exit(out.finish() ? 0 : 1);
    }
    // With the parent's copy closed, a child that dies early makes the read below return 0 and
    // fail the check instead of blocking for good.
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the writer of " << name << " ended early";
    close(ready[0]);
    hold_ = hold[1];
  }
  SignalledWriter(const SignalledWriter&) = delete;
  SignalledWriter& operator=(const SignalledWriter&) = delete;

  // Sends the signal, then releases the writer; returns its wait status.
  int end() {
    // The signal is sent before the release. In the other order the child could finish its output
    // and exit before the signal arrived, and the test would depend on timing.
    kill(pid_, signal_);
    close(hold_);
    int status = 0;
    // Waiting also reaps the child, so once end() returns its process id no longer names a running
    // writer.
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    return status;
  }

 private:
  int signal_;
  pid_t pid_;
  // The parent's end of the pipe the child waits on. Nothing is written to it: closing it is the
  // release.
  int hold_ = -1;
};

// A process id that no process has: that of a child already reaped.
pid_t goneProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Until this wait the child would remain as a zombie, and its id would still count as an
  // existing process.
  EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
  return pid;
}

// Runs a test inside a fresh directory, so that names can be used as they are.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    EXPECT_NE(mkdtemp(directory_), nullptr);
    // The old folder is noted before the change, as it could not be found again afterwards. The
    // new one starts empty, so entries(".") lists just what the test and the code under test made.
    EXPECT_NE(getcwd(previous_, sizeof previous_), nullptr);
    EXPECT_EQ(chdir(directory_), 0);
  }
  ~ScratchDirectory() {
    // Leaves the folder before deleting it, so that the next test does not start in a working
    // directory that is gone.
    EXPECT_EQ(chdir(previous_), 0);
    std::system(("rm -rf " + quoted(directory_)).c_str());
  }

 private:
  char directory_[32] = "/tmp/ibcc_scratch_XXXXXX";
  char previous_[4096] = {};
};

// The system reader also states how a name is classed: "cat" means the bytes are stored as they
// are. A suffix counts only in lower case, at the very end and after at least one other character,
// so "round.GZ" and ".gz" are plain.
TEST(FileHandler, RoundTripsThroughEveryKindOfFile) {
  const struct {
    const char* name;
    const char* systemReader;
  } cases[] = {
      {"round.txt", "cat"}, {"round.gz", "gunzip -c"}, {"round.bz2", "bunzip2 -c"},
      {"round.GZ", "cat"},  {"round.gz.txt", "cat"},   {".gz", "cat"},
      {".bz2", "cat"},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    const std::string path = c.name;
    writeAll(path, kText);
    EXPECT_EQ(readAll(path), kText) << c.name;
    // The read-back above would also succeed if the handler wrote and read a .gz name
    // uncompressed; an independent reader rules that out.
    EXPECT_EQ(commandOutput(std::string(c.systemReader) + " " + quoted(path)), kText)
        << c.name << " read by " << c.systemReader;
    std::remove(path.c_str());
  }
}

// The text is 1,688,890 characters long. After the first 10, blocks of 3000, 9001, 27004, 81013,
// 243040 and 729121 are filled, and the seventh, of 2187364, gets only the remaining 596,701, so a
// short last read is covered too.
TEST(FileHandler, BulkAndLineReadsOfAPipeAgree) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\t" + std::to_string(i % 7) + "\n";
  const TempFile file("bulk.gz");
  const std::string& path = file.path();
  writeAll(path, text);
  FileHandler in(path, std::ios::in);
  // A few characters through the read area, then blocks of odd sizes.
  std::string read(10, '\0');
  ASSERT_TRUE(in.read(&read[0], 10));
  EXPECT_EQ(in.get(), text[10]);
  // The character at index 10 is put back and so belongs to the first block; read still holds just
  // the first 10 characters.
  ASSERT_TRUE(in.unget());
  for (std::size_t block = 3000; in; block = block * 3 + 1) {
    std::string chunk(block, '\0');
    in.read(&chunk[0], static_cast<std::streamsize>(block));
    // The last block is cut short by the end of the text: only gcount() characters are real, and
    // the rest of chunk is still the zero fill.
    read.append(chunk, 0, static_cast<std::size_t>(in.gcount()));
    // A short read sets the fail bit, after which unget() would fail by the stream's own rules, so
    // the last block is left out of this check.
    if (in.gcount() > 0 && in) {
      // What a bulk read delivered last can still be put back.
      ASSERT_TRUE(in.unget());
      EXPECT_EQ(in.get(), read.back());
    }
  }
  EXPECT_EQ(read, text);
  EXPECT_TRUE(in.finish());
}

TEST(FileHandler, ReadsWhatTheSystemCompressed) {
  const TempFile plain("system.txt");
  const TempFile packed("system.txt.gz");
  std::ofstream(plain.path()) << kText;
  // gzip replaces the file by one with .gz added to its name, which is the path that packed stands
  // for.
  ASSERT_EQ(std::system(("gzip -f " + quoted(plain.path())).c_str()), 0);
  EXPECT_EQ(readAll(packed.path()), kText);
}

TEST(FileHandler, WritesNumbersWithThirtyTwoDigits) {
  const TempFile file("digits.gz");
  {
    FileHandler out(file.path(), std::ios::out);
    // 0.1f is not exactly a tenth: its full decimal value has 27 significant digits, which the
    // default precision of 6 would shorten to 0.1. Exact values such as 0.5 and 2 must not gain
    // trailing zeros.
    out << 0.1f << " " << 0.5 << " " << 2.0f << std::endl;
    EXPECT_TRUE(out.finish());
  }
  EXPECT_EQ(readAll(file.path()), "0.100000001490116119384765625 0.5 2\n");
}

TEST(FileHandler, ClassifiesNamesBySuffix) {
  const struct {
    const char* name;
    bool compressed;
    const char* compress;
    const char* decompress;
  } cases[] = {
      {"data.gz", true, "gzip -f", "gunzip -f"},   {"out.bz2", true, "bzip2 -f", "bunzip2 -f"},
      {"data.GZ", false, "cat", "cat"},            {"data.gz.txt", false, "cat", "cat"},
      {".gz", false, "cat", "cat"},                {".bz2", false, "cat", "cat"},
  };
  for (const auto& c : cases) {
    // The suffix gets a value of its own beforehand, to show that a name without compression
    // leaves it untouched, while both commands are still set to "cat".
    std::string compress, decompress, suffix = "unchanged";
    EXPECT_EQ(FileHandler::getCompressionCmds(c.name, compress, decompress, suffix), c.compressed)
        << c.name;
    EXPECT_EQ(compress, c.compress) << c.name;
    EXPECT_EQ(decompress, c.decompress) << c.name;
    if (!c.compressed) {
      EXPECT_EQ(suffix, "unchanged");
    }
  }
}

TEST(FileHandler, HostileNamesAreOneLiteralWord) {
  // Relative to the scratch directory the test runs in.
  const std::string marker = "hostile_marker";
  // Command separators, both forms of substitution, a quote, blanks with a newline, and a leading
  // dash that a command could take for an option. If a shell ran one of the embedded commands, the
  // marker file would appear. The marker is relative because a slash would turn these names into
  // paths through folders.
  const std::string names[] = {
      "a;touch " + marker + ";b.gz", "$(touch " + marker + ").gz", "`touch " + marker + "`.bz2",
      "it's here.gz",                "two  blanks\nand a newline.bz2", "-dash.gz",
  };
  ScratchDirectory scratch;
  for (const std::string& name : names) {
    writeAll(name, kText);
    EXPECT_TRUE(Utils::fileExists(name)) << name;
    EXPECT_EQ(readAll(name), kText) << name;
    EXPECT_FALSE(Utils::fileExists(marker)) << name;
  }
}

TEST(FileHandler, FailedCommandsAreReported) {
  const TempFile corruptFile("corrupt.gz");
  const std::string& corrupt = corruptFile.path();
  // A valid gzip header followed by garbage, and a truncated gzip file.
  std::ofstream(corrupt, std::ios::binary) << std::string("\x1f\x8b\x08\x00garbage-garbage", 19);
  FileHandler in(corrupt, std::ios::in);
  std::string line;
  // The loop ends as it would at a proper end of the file: that the command failed is known only
  // from finish() below.
  while (std::getline(in, line)) {
  }
  EXPECT_FALSE(in.finish());
  EXPECT_EQ(in.failureCause(), "the decompression command failed");

  const TempFile wholeFile("whole.gz");
  const std::string& whole = wholeFile.path();
  std::string numbers;
  // The remainders come in scrambled order and compress poorly, which keeps the whole file well
  // beyond the 2000 bytes that head leaves of it.
  for (int i = 0; i < 20000; ++i) numbers += std::to_string(i * 7919 % 10007) + "\n";
  writeAll(whole, numbers);
  ASSERT_EQ(std::system(("head -c 2000 " + quoted(whole) + " > " + quoted(corrupt)).c_str()), 0);
  FileHandler truncated(corrupt, std::ios::in);
  while (std::getline(truncated, line)) {
  }
  EXPECT_FALSE(truncated.finish());
  EXPECT_EQ(truncated.failureCause(), "the decompression command failed");
}

TEST(FileHandler, AFailedCompressorLeavesThePreviousOutput) {
  ScratchDirectory scratch;
  std::ofstream("out.gz") << "old";
  FakeCommand gzip("gzip", "cat >/dev/null; exit 3");
  {
    FileHandler out("out.gz", std::ios::out);
    // Far more than a pipe holds: the writer must survive a compressor that quits.
    for (int i = 0; i < 1000; ++i) out << kText;
    EXPECT_FALSE(out.finish());
  }
  EXPECT_EQ(fileText("out.gz"), "old");
  EXPECT_EQ(entries("."), std::vector<std::string>{"out.gz"});
}

TEST(FileHandler, OutputReplacesItsTargetOnlyWhenFinished) {
  ScratchDirectory scratch;
  for (const std::string name : {"plain.txt", "packed.gz", "packed.bz2"}) {
    std::ofstream(name) << "old";
    {
      FileHandler out(name, std::ios::out);
      out << kText;
      out.flush();
      // Even flushed text must not show in the target, whose old content stays readable until
      // finish().
      EXPECT_EQ(fileText(name), "old") << name;
      // Written beside the target, under a hidden name of its own.
      const std::vector<std::string> during = entries(".");
      ASSERT_EQ(during.size(), 2u) << name;
      // The listing has no fixed order, so the temporary is whichever of the two names is not the
      // target's.
      const std::string temporary = during[0] == name ? during[1] : during[0];
      EXPECT_EQ(temporary.rfind("." + name + ".", 0), 0u) << temporary;
      EXPECT_TRUE(out.finish()) << name;
    }
    EXPECT_EQ(readAll(name), kText) << name;
    EXPECT_EQ(entries("."), std::vector<std::string>{name});

    // Given up before finish(): the complete output stays.
    {
      FileHandler out(name, std::ios::out);
      // Leaving the scope without finish() must drop the partial text and its temporary; the
      // listing below would show a file left behind.
      out << "partial";
    }
    EXPECT_EQ(readAll(name), kText) << name;
    EXPECT_EQ(entries("."), std::vector<std::string>{name});
    std::remove(name.c_str());
  }
}

TEST(TemporaryOutput, EndingSignalsRemoveIt) {
  struct Case {
    std::string name;
    int signal;
    bool ends;
  };
  std::vector<Case> cases;
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGRTMIN}) {
    cases.push_back({"out", signal, true});
  }
  // Through a compression command SIGPIPE is ignored, so that the command's
  // end is a failed write: the run goes on and completes.
  cases.push_back({"out.gz", SIGPIPE, false});
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    const std::string signalName = std::string(strsignal(c.signal)) + " to " + c.name;
    std::ofstream(c.name) << "old";
    SignalledWriter writer(c.name, c.signal);
    // Proves that the temporary exists before the signal. Without this, the single entry found at
    // the end could also mean that none was ever made.
    EXPECT_EQ(entries(".").size(), 2u) << signalName;
    const int status = writer.end();
    if (c.ends) {
      // The child must die of the signal itself rather than exit with some status, so that whoever
      // started it sees the true cause.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << signalName << ": " << status;
      EXPECT_EQ(fileText(c.name), "old") << signalName;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signalName << ": " << status;
      EXPECT_EQ(readAll(c.name), kText) << signalName;
    }
    EXPECT_EQ(entries("."), std::vector<std::string>{c.name}) << signalName;
  }
}

TEST(TemporaryOutput, TheNextRunRemovesWhatAKilledOneLeft) {
  ScratchDirectory scratch;
  // Up to the longest name a folder entry may have.
  for (const std::string& name : {std::string("out"), std::string(255, 'n')}) {
    std::ofstream(name) << "old";
    // SIGKILL cannot be caught, so the writer has no chance to clean up. end() waits for it, which
    // makes its process id a gone one before the next write looks at the leftover.
    const int status = SignalledWriter(name, SIGKILL).end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> left = entries(".");
    ASSERT_EQ(left.size(), 2u);
    // The name is taken from the folder rather than built from the target: with 255 characters
    // already used, a name that added to the target's would be too long for an entry.
    const std::string leftover = left[0] == name ? left[1] : left[0];

    testing::internal::CaptureStderr();
    writeAll(name, kText);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: removed " + leftover + ", a temporary file left by an earlier run that was killed\n");
    EXPECT_EQ(entries("."), std::vector<std::string>{name});
    EXPECT_EQ(fileText(name), kText);
    std::remove(name.c_str());
  }
}

TEST(TemporaryOutput, OnlyTheFilesOfGoneWritersAreRemoved) {
  ScratchDirectory scratch;
  const std::string prefix = ".out.ibcc-tmp.";
  const std::string gone = std::to_string(goneProcess());
  // The parent of the test program serves as a process that is surely running and is not this one.
  const std::string running = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  // Locked: its writer runs, whatever became of the process id in its name.
  const std::string locked = prefix + gone + ".Lk12Cd";
  // Not locked, but its writer runs: it may not have taken its lock yet.
  const std::string unlocked = prefix + running + ".Ul12Cd";
  const std::string leftover = prefix + gone + ".Gn12Cd";
  // Names of other programs (rsync's ".NAME.XXXXXX"), of another output, and
  // names like ours that no run of this program makes.
  const std::vector<std::string> others = {".out.Ab12Cd",
                                           ".outer.ibcc-tmp." + gone + ".Ab12Cd",
                                           prefix + gone + ".Ab12C",
                                           prefix + gone + ".Ab12Cde",
                                           prefix + gone + ".Ab-2Cd",
                                           prefix + "0" + gone + ".Ab12Cd",
                                           prefix + gone + "Ab12Cd",
                                           prefix + "x.Ab12Cd",
                                           prefix + self + ".Ow12Cd"};
  for (const std::string& name : others) std::ofstream(name) << "not ours";
  for (const std::string& name : {locked, unlocked, leftover}) std::ofstream(name) << "partial";
  // Not regular files: a folder and a link with names of ours.
  ASSERT_EQ(mkdir((prefix + gone + ".Dr12Cd").c_str(), 0755), 0);
  ASSERT_EQ(symlink("missing", (prefix + gone + ".Ln12Cd").c_str()), 0);
  // The lock belongs to this opening of the file, so it also holds against another opening within
  // the same process. It must stay open until the writer under test has looked.
  const int lock = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  testing::internal::CaptureStderr();
  writeAll("out", kText);
  std::vector<std::pair<std::string, std::string>> lines = {
      {locked, "WARNING: " + locked + " is being written by another run (process " + gone + ")\n"},
      {unlocked,
       "WARNING: " + unlocked + " is being written by another run (process " + running + ")\n"},
      {leftover,
       "WARNING: removed " + leftover + ", a temporary file left by an earlier run that was killed\n"}};
  // The warnings are expected in order of file name. Process ids vary in length and compare as
  // text, 1200 before 900, so the order has to be worked out at run time.
  std::sort(lines.begin(), lines.end());
  std::string expected;
  for (const auto& line : lines) expected += line.second;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  close(lock);

  // Of all the names made above, only the leftover is missing here: everything else must survive,
  // the folder and the dangling link included.
  std::vector<std::string> kept = others;
  for (const std::string& name : {std::string("out"), locked, unlocked, prefix + gone + ".Dr12Cd",
                                  prefix + gone + ".Ln12Cd"}) {
    kept.push_back(name);
  }
  std::vector<std::string> found = entries(".");
  std::sort(kept.begin(), kept.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, kept);
  EXPECT_EQ(fileText("out"), kText);
}

TEST(FileHandler, OutputKeepsModeAndLinks) {
  ScratchDirectory scratch;
  std::ofstream("kept") << "old";
  ASSERT_EQ(chmod("kept", 0640), 0);
  writeAll("kept", kText);
  // The output is a new file put in the old one's place, so the mode has to be carried over on
  // purpose.
  EXPECT_EQ(permissions("kept"), 0640u);

  // A new file gets 0666 without the mask's bits: 0666 with 027 taken away is 0640. The mask holds
  // for the whole process and is put back right after the write.
  const mode_t previousMask = umask(027);
  writeAll("new", kText);
  umask(previousMask);
  EXPECT_EQ(permissions("new"), 0640u);

  // The link stays a link: the file it points to gets the output.
  ASSERT_EQ(mkdir("real", 0755), 0);
  std::ofstream("real/file.gz") << "old";
  ASSERT_EQ(symlink("real/file.gz", "link.gz"), 0);
  writeAll("link.gz", kText);
  struct stat status;
  // lstat looks at the link itself, where stat would report the file behind it.
  ASSERT_EQ(lstat("link.gz", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(readAll("real/file.gz"), kText);
  EXPECT_EQ(entries("real"), std::vector<std::string>{"file.gz"});
}

TEST(FileHandler, OtherOutputsAreWrittenInPlace) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Both names lead to the same open pipe, which cannot be replaced by renaming a file over it.
  // The texts are 53 characters each and fit in the pipe's buffer, so the writes need no reader
  // yet.
  writeAll("/dev/fd/" + std::to_string(ends[1]), kText);
  writeAll("/proc/self/fd/" + std::to_string(ends[1]), kText);
  // The descriptor was only borrowed: it still writes.
  ASSERT_EQ(write(ends[1], "!", 1), 1);
  // Without this the reading loop could wait for more data instead of reaching the end.
  close(ends[1]);
  std::string received(2 * kText.size() + 1, '\0');
  std::size_t got = 0;
  ssize_t chunk;
  while ((chunk = read(ends[0], &received[got], received.size() - got)) > 0) got += chunk;
  close(ends[0]);
  EXPECT_EQ(received.substr(0, got), kText + kText + "!");

  writeAll("/dev/null", kText);
  // Writes to /dev/full fail for lack of space, and finish() must report that even if the text had
  // only been buffered until then.
  FileHandler full("/dev/full", std::ios::out);
  full << kText;
  EXPECT_FALSE(full.finish());
}

TEST(FileHandler, AFailedReadIsNotTheEnd) {
  const TempFile file("read_error.txt");
  const std::string& path = file.path();
  writeAll(path, kText);
  // The file's descriptor is the lowest free one: swapped for a folder's, the
  // next read fails as a failing disk would.
  const int expected = dup(0);
  close(expected);
  FileHandler in(path, std::ios::in);
  struct stat opened, written;
  ASSERT_EQ(fstat(expected, &opened), 0);
  ASSERT_EQ(stat(path.c_str(), &written), 0);
  ASSERT_EQ(opened.st_ino, written.st_ino);
  const int folder = open(testing::TempDir().c_str(), O_RDONLY);
  ASSERT_EQ(dup2(folder, expected), expected);
  close(folder);
  std::string line;
  // To getline a read error looks like the end of the input; finish() and failureCause() are what
  // tell them apart.
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_FALSE(in.finish());
  EXPECT_EQ(in.failureCause(), "a read failed (Is a directory)");
}

TEST(FileHandler, ResetReadsFromTheStartAgain) {
  for (const char* name : {"reset.txt", "reset.bz2"}) {
    const TempFile file(name);
    writeAll(file.path(), kText);
    FileHandler in(file.path(), std::ios::in);
    std::string line;
    while (std::getline(in, line)) {
    }
    // Reading to the end left the end and fail bits set, and reads would be refused while they
    // stand. The .bz2 case matters because a command's pipe, unlike a plain file, cannot be wound
    // back.
    in.clear();
    EXPECT_TRUE(in.reset());
    ASSERT_TRUE(std::getline(in, line)) << name;
    EXPECT_EQ(line, "first line\t0.5") << name;
  }
}

TEST(FileHandler, EmptyCompressedInputEndsAtTheFirstRead) {
  const TempFile file("empty.gz");
  // Even empty text gives a .gz file with a header, so the file has bytes although the reader must
  // get none.
  writeAll(file.path(), "");
  FileHandler in(file.path(), std::ios::in);
  std::string line;
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.finish());
}

TEST(FileHandlerDeathTest, OpeningFailuresEndTheRun) {
  // Serves both as a missing file and, with a name appended, as a missing folder for outputs.
  const std::string missing = tempPath("no_such_file");
  const struct {
    std::string name;
    std::ios::openmode mode;
    int status;
    std::string message;
  } cases[] = {
      {tempPath("both.txt"), std::ios::in | std::ios::out, kStopStatus,
       "ERROR: FileHandler does not support bidirectional files \\(.*both.txt\\)\\."},
      {missing, std::ios::in, kStopStatus, "ERROR: Failed to find file at .*no_such_file"},
      {missing + ".gz", std::ios::in, kStopStatus, "ERROR: Failed to find file at .*no_such_file.gz"},
      {testing::TempDir(), std::ios::in, kStopStatus, "ERROR: Failed to find file at"},
      {missing + "/out.txt", std::ios::out, kStopStatus,
       "ERROR:Failed to open file at .*no_such_file/out.txt"},
      {missing + "/out.gz", std::ios::out, kStopStatus,
       "ERROR:Failed to open file at .*no_such_file/out.gz"},
      {testing::TempDir(), std::ios::out, kStopStatus, "ERROR:Failed to open file at"},
      {"/dev/fd/99", std::ios::out, kStopStatus, "ERROR:Failed to open file at /dev/fd/99"},
      {FileHandler::kStdInDescriptor, std::ios::out, kStopStatus,
       "\"flags_ & std::ios::in\" in setStreamBuffer"},
      {FileHandler::kStdOutDescriptor, std::ios::in, kStopStatus,
       "\"flags_ & std::ios::out\" in setStreamBuffer"},
  };
  for (const auto& c : cases) {
    // Each case runs in a child process, since the constructor ends the run. The messages are
    // regular expressions searched for in standard error, hence the escaped brackets in the first
    // one.
    EXPECT_EXIT(FileHandler(c.name, c.mode), testing::ExitedWithCode(c.status), c.message) << c.name;
  }
}

TEST(FileHandlerDeathTest, OutputsThatCannotBeWrittenAreRefusedBeforehand) {
  ScratchDirectory scratch;
  std::ofstream("in.tsv") << kText;
  std::ofstream("in.gz") << kText;
  ASSERT_EQ(symlink("in.tsv", "link"), 0);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  const struct {
    const char* output;
    const char* input;
    const char* message;
  } cases[] = {
      {"missing/out", "in.tsv", "ERROR:Failed to open file at missing/out\n"},
      {"missing/out.gz", "in.tsv", "ERROR:Failed to open file at missing/out.gz\n"},
      {"folder", "in.tsv", "ERROR:Failed to open file at folder\n"},
      {"folder/", "in.tsv", "ERROR:Failed to open file at folder/\n"},
      {"in.tsv", "in.tsv",
       "ERROR: the output in.tsv is the same file as the input in.tsv; refusing to overwrite the input\n"},
      {"./in.tsv", "in.tsv", "ERROR: the output ./in.tsv is the same file as the input in.tsv"},
      {"link", "in.tsv", "ERROR: the output link is the same file as the input in.tsv"},
      {"in.gz", "./in.gz", "ERROR: the output in.gz is the same file as the input ./in.gz"},
  };
  // "./in.tsv" and the link differ from the input's name yet reach the same file, so comparing the
  // names alone would let them overwrite it.
  for (const auto& c : cases) {
    EXPECT_EXIT(FileHandler::checkOutput(c.output, c.input), testing::ExitedWithCode(kStopStatus),
                c.message)
        << c.output;
  }
  // Nothing was created or changed.
  EXPECT_EQ(entries(".").size(), 4u);
  // A check that tried out the folder by creating a file in it would leave its trace here.
  EXPECT_EQ(entries("folder").size(), 0u);
  EXPECT_EQ(fileText("in.tsv"), kText);
}

TEST(FileHandler, WritableOutputsPassTheCheck) {
  ScratchDirectory scratch;
  std::ofstream("in.tsv") << kText;
  for (const char* output : {"out.tsv", "in.tsv.gz", "/dev/null", "/dev/stderr", "___stdout___"}) {
    FileHandler::checkOutput(output, "in.tsv");
    // A missing input is the model's to report.
    FileHandler::checkOutput(output, "no_such_input");
  }
  // The check must not create its outputs either: a trial file, or one named after the standard
  // output's special name, would show up in this listing.
  EXPECT_EQ(entries("."), std::vector<std::string>{"in.tsv"});
}

}  // namespace
