#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "include/Stop.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

namespace {

const std::string kText = "first line\t0.5\nsecond line\n\nlast, without end of line";

// Tests run in parallel processes: each gets files of its own.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

std::string readAll(const std::string& path) {
  FileHandler in(path, std::ios::in);
  // Through the istream: the file stream's own rdbuf() names a buffer never opened.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(in.finish()) << path;
  return text;
}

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

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a test inside a fresh directory, so that names can be used as they are.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    EXPECT_NE(mkdtemp(directory_), nullptr);
    EXPECT_NE(getcwd(previous_, sizeof previous_), nullptr);
    EXPECT_EQ(chdir(directory_), 0);
  }
  ~ScratchDirectory() {
    EXPECT_EQ(chdir(previous_), 0);
    std::system(("rm -rf " + quoted(directory_)).c_str());
  }

 private:
  char directory_[32] = "/tmp/ibcc_scratch_XXXXXX";
  char previous_[4096] = {};
};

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
    EXPECT_EQ(commandOutput(std::string(c.systemReader) + " " + quoted(path)), kText)
        << c.name << " read by " << c.systemReader;
    std::remove(path.c_str());
  }
}

TEST(FileHandler, BulkAndLineReadsOfAPipeAgree) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\t" + std::to_string(i % 7) + "\n";
  const std::string path = tempPath("bulk.gz");
  writeAll(path, text);
  FileHandler in(path, std::ios::in);
  // A few characters through the read area, then blocks of odd sizes.
  std::string read(10, '\0');
  ASSERT_TRUE(in.read(&read[0], 10));
  EXPECT_EQ(in.get(), text[10]);
  ASSERT_TRUE(in.unget());
  for (std::size_t block = 3000; in; block = block * 3 + 1) {
    std::string chunk(block, '\0');
    in.read(&chunk[0], static_cast<std::streamsize>(block));
    read.append(chunk, 0, static_cast<std::size_t>(in.gcount()));
    if (in.gcount() > 0 && in) {
      // What a bulk read delivered last can still be put back.
      ASSERT_TRUE(in.unget());
      EXPECT_EQ(in.get(), read.back());
    }
  }
  EXPECT_EQ(read, text);
  EXPECT_TRUE(in.finish());
  std::remove(path.c_str());
}

TEST(FileHandler, ReadsWhatTheSystemCompressed) {
  const std::string path = tempPath("system.txt");
  std::ofstream(path) << kText;
  ASSERT_EQ(std::system(("gzip -f " + quoted(path)).c_str()), 0);
  EXPECT_EQ(readAll(path + ".gz"), kText);
  std::remove((path + ".gz").c_str());
}

TEST(FileHandler, WritesNumbersWithThirtyTwoDigits) {
  const std::string path = tempPath("digits.gz");
  {
    FileHandler out(path, std::ios::out);
    out << 0.1f << " " << 0.5 << " " << 2.0f << std::endl;
  }
  EXPECT_EQ(readAll(path), "0.100000001490116119384765625 0.5 2\n");
  std::remove(path.c_str());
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
  const std::string corrupt = tempPath("corrupt.gz");
  // A valid gzip header followed by garbage, and a truncated gzip file.
  std::ofstream(corrupt, std::ios::binary) << std::string("\x1f\x8b\x08\x00garbage-garbage", 19);
  FileHandler in(corrupt, std::ios::in);
  std::string line;
  while (std::getline(in, line)) {
  }
  EXPECT_FALSE(in.finish());

  const std::string whole = tempPath("whole.gz");
  std::string numbers;
  for (int i = 0; i < 20000; ++i) numbers += std::to_string(i * 7919 % 10007) + "\n";
  writeAll(whole, numbers);
  ASSERT_EQ(std::system(("head -c 2000 " + quoted(whole) + " > " + quoted(corrupt)).c_str()), 0);
  FileHandler truncated(corrupt, std::ios::in);
  while (std::getline(truncated, line)) {
  }
  EXPECT_FALSE(truncated.finish());

  // The compressor cannot create its file: the writer learns it, and survives.
  FileHandler out(tempPath("missing/dir/out.gz"), std::ios::out);
  for (int i = 0; i < 1000; ++i) out << kText;
  EXPECT_FALSE(out.finish());
  std::remove(corrupt.c_str());
  std::remove(whole.c_str());
}

TEST(FileHandler, ResetReadsFromTheStartAgain) {
  for (const char* name : {"reset.txt", "reset.bz2"}) {
    const std::string path = tempPath(name);
    writeAll(path, kText);
    FileHandler in(path, std::ios::in);
    std::string line;
    while (std::getline(in, line)) {
    }
    in.clear();
    EXPECT_TRUE(in.reset());
    ASSERT_TRUE(std::getline(in, line)) << name;
    EXPECT_EQ(line, "first line\t0.5") << name;
    std::remove(path.c_str());
  }
}

TEST(FileHandler, EmptyCompressedInputEndsAtTheFirstRead) {
  const std::string path = tempPath("empty.gz");
  writeAll(path, "");
  FileHandler in(path, std::ios::in);
  std::string line;
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.finish());
  std::remove(path.c_str());
}

TEST(FileHandlerDeathTest, OpeningFailuresEndTheRun) {
  const std::string missing = tempPath("no_such_file");
  const struct {
    std::string name;
    std::ios::openmode mode;
    int status;
    std::string message;
  } cases[] = {
      {tempPath("both.txt"), std::ios::in | std::ios::out, 1,
       "ERROR: FileHandler does not support bidirectional files \\(.*both.txt\\)\\."},
      {missing, std::ios::in, 1, "ERROR: Failed to find file at .*no_such_file"},
      {missing + ".gz", std::ios::in, 1, "ERROR: Failed to find file at .*no_such_file.gz"},
      {testing::TempDir(), std::ios::in, 1, "ERROR: Failed to find file at"},
      {missing + "/out.txt", std::ios::out, 1, "ERROR:Failed to open file at .*no_such_file/out.txt"},
      {FileHandler::kStdInDescriptor, std::ios::out, kStopStatus,
       "\"flags_ & std::ios::in\" in setStreamBuffer"},
      {FileHandler::kStdOutDescriptor, std::ios::in, kStopStatus,
       "\"flags_ & std::ios::out\" in setStreamBuffer"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(FileHandler(c.name, c.mode), testing::ExitedWithCode(c.status), c.message) << c.name;
  }
}

}  // namespace
