// ibcc_gen: writes a synthetic ibcc input drawn from the model (see synth.h).
//
//   ibcc_gen [--seed N] [--sources S] [--classes K] [--epochs E] [--out FILE]
//            [--threads T]
//
// FILE "-" (the default) is standard output; a name ending in ".gz" or ".bz2"
// is written compressed. The same options give the same bytes, whatever T (the
// number of threads that draw the records, by default one per core).

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "gen_options.h"
#include "include/file/FileHandler.h"
#include "synth.h"

namespace {

const gen::Usage kUsage = {
    "ibcc_gen",
    "usage: ibcc_gen [--seed N] [--sources S] [--classes K] [--epochs E] [--out FILE]\n"
    "                [--threads T]\n"
    "  defaults: seed 1, 20 sources, 5 classes, 1000 epochs, FILE - (standard output),\n"
    "  T one per core; a FILE ending in .gz is gzip-compressed\n"};

long long parseNumber(const char* name, const char* text, long long lo, long long hi) {
  return gen::parseNumber(kUsage, name, text, lo, hi);
}

}  // namespace

int main(int argc, char** argv) {
  synth::Config config;
  std::string outName = "-";
  int threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  for (int a = 1; a < argc; a += 2) {
    const std::string option = argv[a];
    if (option == "--help" || option == "-h") gen::fail(kUsage, "synthetic input generator");
    if (a + 1 >= argc) gen::fail(kUsage, "missing value for " + option);
    const char* value = argv[a + 1];
    if (option == "--seed") {
      config.seed = static_cast<uint64_t>(parseNumber("--seed", value, 0, 9000000000000000000LL));
    } else if (option == "--sources") {
      config.sources = static_cast<int>(parseNumber("--sources", value, 1, 100000));
    } else if (option == "--classes") {
      config.classes = static_cast<int>(parseNumber("--classes", value, 2, 255));
    } else if (option == "--epochs") {
      config.epochs = static_cast<long>(parseNumber("--epochs", value, 1, 1000000000));
    } else if (option == "--threads") {
      threads = static_cast<int>(parseNumber("--threads", value, 1, 64));
    } else if (option == "--out") {
      outName = value;
    } else {
      gen::fail(kUsage, "unknown option " + option);
    }
  }

  // The product's own stream: plain, or compressed by the name's suffix.
  FileHandler out(outName == "-" ? FileHandler::kStdOutDescriptor : outName, std::ios::out);
  const synth::Generator generator(config);
  generator.write(
      [&](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); },
      threads);
  if (!out.finish()) {
    std::fprintf(stderr, "ibcc_gen: writing %s failed\n", outName.c_str());
    return 1;
  }
  return 0;
}
