#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "include/FileParts.h"
#include "include/Memory.h"
#include "include/file/FileHandler.h"
#include "tests/temp_file.h"

namespace {

constexpr std::size_t kEveryPart = static_cast<std::size_t>(-1);

// A plain file of two sources of about 1.3 MB: read in four parts. The
// seed sets the scores, so files of other seeds have the same layout.
std::string recordsText(unsigned seed) {
  std::string text;
  for (int source = 0; source < 2; ++source) {
    for (int epoch = 0; epoch < 25000; ++epoch) {
      const unsigned score = (seed * 7919u + static_cast<unsigned>(source * 31 + epoch * 17)) % 1000u;
      text += std::to_string(source) + "\t" + std::to_string(epoch) + "\t0." + std::to_string(score) +
              "\t0.25\t0.5\t1\t" + std::to_string(epoch % 3) + "\n";
    }
  }
  return text;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool sameRecords(const fileParts::Records& one, const fileParts::Records& other) {
  return one.noFields == other.noFields && one.sources == other.sources && one.labels == other.labels;
}

// The records of a file read in parts with nothing in the way.
fileParts::Records recordsOf(const std::string& path) {
  FileHandler in(path, std::ios::in);
  fileParts::Records records;
  EXPECT_TRUE(fileParts::load(in.inputDescriptor(), false, records)) << path;
  return records;
}

// A file whose name is taken by another one while it is read is read whole:
// the run sees the file it opened, and the stream still starts at its beginning.
TEST(FileParts, ReadTheFileOpenedWhateverBecomesOfItsName) {
  TempFile file("parts_input");
  TempFile other("parts_other");
  const std::string text = recordsText(1);
  write(file.path(), text);
  write(other.path(), recordsText(2));
  const fileParts::Records original = recordsOf(file.path());
  ASSERT_FALSE(sameRecords(original, recordsOf(other.path())));

  FileHandler in(file.path(), std::ios::in);
  fileParts::Seams seams;
  seams.afterProbe = [&] { ASSERT_EQ(std::rename(other.path().c_str(), file.path().c_str()), 0); };
  fileParts::Records records;
  ASSERT_TRUE(fileParts::load(in.inputDescriptor(), false, records, seams));
  EXPECT_TRUE(sameRecords(records, original));
  std::string firstLine;
  ASSERT_TRUE(std::getline(in, firstLine));
  EXPECT_EQ(firstLine, text.substr(0, text.find('\n')));
}

// A failed allocation while the parts are read, on whichever thread, gives up
// the parts as any other fault there does: the run goes on, with the file to
// be read sequentially, and a later reading in parts is whole again. (The
// seam calls the new-handler as a failed operator new would.)
TEST(FilePartsDeathTest, AFailedAllocationGivesUpThePartsAndTheRunGoesOn) {
  TempFile file("parts_memory");
  write(file.path(), recordsText(3));
  const fileParts::Records whole = recordsOf(file.path());
  const struct {
    const char* name;
    std::size_t part;  // the part whose reading fails
  } cases[] = {{"first part", 0}, {"second part", 1}, {"last part", 3}, {"every part", kEveryPart}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          stopOnOutOfMemory();
          FileHandler in(file.path(), std::ios::in);
          fileParts::Seams seams;
          seams.partStart = [&](std::size_t part) {
            if (part == c.part || c.part == kEveryPart) std::get_new_handler()();
          };
          fileParts::Records records;
          const bool loaded = fileParts::load(in.inputDescriptor(), false, records, seams);
          fileParts::Records again;
          const bool reloaded = fileParts::load(in.inputDescriptor(), false, again);
          std::exit(!loaded && records.sources.empty() && reloaded && sameRecords(again, whole) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
