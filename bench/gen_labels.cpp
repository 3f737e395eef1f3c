// ibcc_gen_labels: writes synthetic crowd answers in long form, one answer per
// line, for ibcc-labels.
//
//   ibcc_gen_labels [--seed N] [--sources S] [--items I] [--classes K]
//                   [--answers A] [--spammers P] [--always-wrong P]
//                   [--first-class P] [--out FILE] [--truth FILE] [--source-kinds FILE]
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
//
// --spammers and --always-wrong turn P percent of the sources (rounded down),
// chosen at random, into spammers, who answer uniformly at random whatever the
// class, and adversaries who always answer one fixed wrong class for each true
// class (the model's own adversarial sources are only mostly wrong). Both draw from streams of their own and each answer still takes one
// draw, so which source answers which item does not change with them, and
// without them the bytes are those of the model alone. --first-class redraws
// the true classes, from a stream of its own, so that class 0 is that of each
// item with probability P percent and the other classes share the rest
// evenly: a set as imbalanced as asked. --truth writes
// `item,class` with each item's true class, --source-kinds `source,kind`.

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
    "                       [--answers A] [--spammers P] [--always-wrong P]\n"
    "                       [--first-class P] [--out FILE] [--truth FILE] [--source-kinds FILE]\n"
    "  defaults: seed 1, 100 sources, 1000 items, 5 classes, 10000 answers,\n"
    "  no spammers or adversaries (P: percent of the sources, together at most 100),\n"
    "  FILE - (standard output); A at most I * S; a FILE ending in .gz is gzip-compressed;\n"
    "  --first-class P: the first class is the true class of P percent of the items;\n"
    "  --truth writes each item's true class, --source-kinds each source's kind\n"};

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

// What each source answers, given the true class: the model's own confusion
// rows, but for the spammers and always-wrong sources put in place of some.
struct Crowd {
  std::vector<std::vector<std::vector<double>>> confusionCdf;  // [source][true class]
  std::vector<std::string> kinds;
};

Crowd makeCrowd(const synth::Generator& model, const synth::Config& config, int spammerPercent,
                int wrongPercent) {
  Crowd crowd;
  for (const synth::Source& source : model.sources()) {
    crowd.confusionCdf.push_back(source.confusionCdf);
    crowd.kinds.emplace_back(synth::kindName(source.kind));
  }
  const int noSources = config.sources;
  const int noClasses = config.classes;
  const int noSpammers = static_cast<int>(static_cast<long long>(noSources) * spammerPercent / 100);
  const int noAlwaysWrong = static_cast<int>(static_cast<long long>(noSources) * wrongPercent / 100);
  if (noSpammers + noAlwaysWrong == 0) return crowd;

  uint64_t stream = config.seed ^ 0xbb67ae8584caa73bULL;
  synth::Rng rng(synth::splitmix64(stream));
  // The first sources of a random order (a partial Fisher-Yates shuffle).
  std::vector<int> order(static_cast<std::size_t>(noSources));
  for (int s = 0; s < noSources; ++s) order[s] = s;
  for (int s = 0; s < noSpammers + noAlwaysWrong; ++s) std::swap(order[s], order[s + rng.below(noSources - s)]);

  std::vector<double> uniformCdf(static_cast<std::size_t>(noClasses));
  for (int k = 0; k < noClasses; ++k) uniformCdf[k] = static_cast<double>(k + 1) / noClasses;
  for (int s = 0; s < noSpammers + noAlwaysWrong; ++s) {
    const std::size_t source = static_cast<std::size_t>(order[s]);
    if (s < noSpammers) {
      crowd.confusionCdf[source].assign(static_cast<std::size_t>(noClasses), uniformCdf);
      crowd.kinds[source] = "spammer";
      continue;
    }
    // All the mass on one class: a cumulative row of 0s up to it, then 1s.
    const int shift = 1 + rng.below(noClasses - 1);
    for (int truth = 0; truth < noClasses; ++truth) {
      const int answer = (truth + shift) % noClasses;
      for (int k = 0; k < noClasses; ++k) crowd.confusionCdf[source][truth][k] = k < answer ? 0.0 : 1.0;
    }
    crowd.kinds[source] = "always-wrong";
  }
  return crowd;
}

// The model's true classes, or with `firstPercent` above 0, classes drawn so
// that class 0 has that share of the items and the others the rest evenly.
std::vector<int> trueClasses(const synth::Generator& model, const synth::Config& config, int firstPercent) {
  std::vector<int> truths(model.trueClasses().begin(), model.trueClasses().end());
  if (firstPercent == 0) return truths;
  uint64_t stream = config.seed ^ 0x3c6ef372fe94f82bULL;
  synth::Rng rng(synth::splitmix64(stream));
  std::vector<double> cdf(static_cast<std::size_t>(config.classes));
  const double first = firstPercent / 100.0;
  for (int k = 0; k < config.classes; ++k) cdf[k] = first + (1 - first) * k / (config.classes - 1);
  for (int& truth : truths) truth = rng.pick(cdf);
  return truths;
}

// Writes `header` and then one `<keyPrefix><i>,<valuePrefix><values[i]>` line per value.
template <typename Values>
bool writeTable(const std::string& name, const char* header, const char* keyPrefix, const char* valuePrefix,
                const Values& values) {
  FileHandler out(name == "-" ? FileHandler::kStdOutDescriptor : name, std::ios::out);
  out << header;
  for (std::size_t i = 0; i < values.size(); ++i) out << keyPrefix << i << ',' << valuePrefix << values[i] << '\n';
  return out.finish();
}

}  // namespace

int main(int argc, char** argv) {
  synth::Config config;
  config.sources = 100;
  config.epochs = 1000;
  long long answers = 10000;
  int spammerPercent = 0;
  int wrongPercent = 0;
  int firstPercent = 0;
  std::string outName = "-";
  std::string truthName;
  std::string kindsName;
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
    } else if (option == "--spammers") {
      spammerPercent = static_cast<int>(gen::parseNumber(kUsage, "--spammers", value, 0, 100));
    } else if (option == "--always-wrong") {
      wrongPercent = static_cast<int>(gen::parseNumber(kUsage, "--always-wrong", value, 0, 100));
    } else if (option == "--first-class") {
      firstPercent = static_cast<int>(gen::parseNumber(kUsage, "--first-class", value, 0, 100));
    } else if (option == "--out") {
      outName = value;
    } else if (option == "--truth") {
      truthName = value;
    } else if (option == "--source-kinds") {
      kindsName = value;
    } else {
      gen::fail(kUsage, "unknown option " + option);
    }
  }
  const long long items = config.epochs;
  if (answers > items * config.sources) {
    gen::fail(kUsage, "--answers " + std::to_string(answers) + " is more than items * sources");
  }
  if (spammerPercent + wrongPercent > 100) {
    gen::fail(kUsage, "--spammers and --always-wrong add up to more than 100 percent");
  }

  const synth::Generator model(config);
  const Crowd crowd = makeCrowd(model, config, spammerPercent, wrongPercent);
  const std::vector<int> truths = trueClasses(model, config, firstPercent);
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
    const int truth = truths[static_cast<std::size_t>(item)];
    drawSources(rng, config.sources, static_cast<int>(base + (item < extra ? 1 : 0)), chosen);
    for (const int source : chosen) {
      const int label = rng.pick(crowd.confusionCdf[static_cast<std::size_t>(source)][truth]);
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
  const auto failed = [](const std::string& name) {
    std::fprintf(stderr, "ibcc_gen_labels: writing %s failed\n", name.c_str());
    return 1;
  };
  if (!out.finish()) return failed(outName);
  if (!truthName.empty()) {
    if (!writeTable(truthName, "item,class\n", "item", "c", truths)) return failed(truthName);
  }
  if (!kindsName.empty() && !writeTable(kindsName, "source,kind\n", "src", "", crowd.kinds)) return failed(kindsName);
  return 0;
}
