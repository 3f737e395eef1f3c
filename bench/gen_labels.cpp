// ibcc_gen_labels: writes synthetic crowd answers in long form, one answer per
// line, for ibcc-labels.
//
//   ibcc_gen_labels [--seed N] [--sources S] [--items I] [--classes K]
//                   [--answers A] [--out FILE]
//
// The header is `item,source,label`; items are `item<i>`, sources `src<s>`,
// labels `c<k>`. The true classes and the sources' confusion matrices are
// those of ibcc_gen (synth.h) for the same seed, S sources, K classes and I
// epochs. The A answers are spread evenly over the items (A / I each, one more
// for the first A mod I items); each item is answered by that many distinct
// sources drawn at random, so no source answers an item twice and each answers
// a random subset of the items. The lines come item by item. FILE "-" (the
// default) is standard output; a name ending in ".gz" or ".bz2" is compressed.
// The same options give the same bytes.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gen_options.h"
#include "include/file/FileHandler.h"
#include "synth.h"

namespace {

const gen::Usage kUsage = {
    "ibcc_gen_labels",
    "usage: ibcc_gen_labels [--seed N] [--sources S] [--items I] [--classes K]\n"
    "                       [--answers A] [--out FILE]\n"
    "  defaults: seed 1, 100 sources, 1000 items, 5 classes, 10000 answers,\n"
    "  FILE - (standard output); A at most I * S; a FILE ending in .gz is gzip-compressed\n"};

// Draws `count` distinct sources out of `sources` (Floyd's algorithm: one draw
// per source chosen, whatever the share).
void drawSources(synth::Rng& rng, int sources, int count, std::vector<int>& chosen) {
  chosen.clear();
  for (int candidate = sources - count; candidate < sources; ++candidate) {
    const int pick = rng.below(candidate + 1);
    bool taken = false;
    for (const int source : chosen) taken = taken || source == pick;
    chosen.push_back(taken ? candidate : pick);
  }
}

}  // namespace

int main(int argc, char** argv) {
  synth::Config config;
  config.sources = 100;
  config.epochs = 1000;
  long long answers = 10000;
  std::string outName = "-";
  for (int a = 1; a < argc; a += 2) {
    const std::string option = argv[a];
    if (option == "--help" || option == "-h") gen::fail(kUsage, "synthetic crowd answers");
    if (a + 1 >= argc) gen::fail(kUsage, "missing value for " + option);
    const char* value = argv[a + 1];
    if (option == "--seed") {
      config.seed = static_cast<uint64_t>(gen::parseNumber(kUsage, "--seed", value, 0, 9000000000000000000LL));
    } else if (option == "--sources") {
      config.sources = static_cast<int>(gen::parseNumber(kUsage, "--sources", value, 1, 100000000));
    } else if (option == "--items") {
      config.epochs = static_cast<long>(gen::parseNumber(kUsage, "--items", value, 1, 1000000000));
    } else if (option == "--classes") {
      config.classes = static_cast<int>(gen::parseNumber(kUsage, "--classes", value, 2, 255));
    } else if (option == "--answers") {
      answers = gen::parseNumber(kUsage, "--answers", value, 0, 100000000000LL);
    } else if (option == "--out") {
      outName = value;
    } else {
      gen::fail(kUsage, "unknown option " + option);
    }
  }
  const long long items = config.epochs;
  if (answers > items * config.sources) {
    gen::fail(kUsage, "--answers " + std::to_string(answers) + " is more than items * sources");
  }

  const synth::Generator model(config);
  uint64_t stream = config.seed ^ 0x6a09e667f3bcc909ULL;  // apart from the model's own streams
  synth::Rng rng(synth::splitmix64(stream));

  FileHandler out(outName == "-" ? FileHandler::kStdOutDescriptor : outName, std::ios::out);
  out << "item,source,label\n";
  // A line is at most 3 numbers of 20 digits, the prefixes and 3 separators.
  constexpr std::size_t kMaxLine = 80;
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk + kMaxLine);
  char* end = buffer.data();
  std::vector<int> chosen;
  const long long base = answers / items;
  const long long extra = answers % items;
  for (long long item = 0; item < items; ++item) {
    const int truth = model.trueClasses()[static_cast<std::size_t>(item)];
    drawSources(rng, config.sources, static_cast<int>(base + (item < extra ? 1 : 0)), chosen);
    for (const int source : chosen) {
      const int label = rng.pick(model.sources()[static_cast<std::size_t>(source)].confusionCdf[truth]);
      end = std::to_chars(std::copy_n("item", 4, end), end + 20, item).ptr;
      end = std::to_chars(std::copy_n(",src", 4, end), end + 20, source).ptr;
      end = std::to_chars(std::copy_n(",c", 2, end), end + 20, label).ptr;
      *end++ = '\n';
      if (static_cast<std::size_t>(end - buffer.data()) >= kChunk) {
        out.write(buffer.data(), end - buffer.data());
        end = buffer.data();
      }
    }
  }
  out.write(buffer.data(), end - buffer.data());
  if (!out.finish()) {
    std::fprintf(stderr, "ibcc_gen_labels: writing %s failed\n", outName.c_str());
    return 1;
  }
  return 0;
}
