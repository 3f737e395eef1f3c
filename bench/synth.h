#pragma once

// Synthetic weak-classifier records drawn from the model that ibcc fits:
// class proportions from a Dirichlet, one confusion matrix per source, a true
// class per epoch from the proportions and each source's reported output from
// the confusion row of that class. Each record also carries a score
// distribution, a softmax of noisy logits peaked on the reported output, so
// that the scores lie in (0, 1), sum to about 1 and the smallest of them are
// written as 0.
//
// Everything is drawn from one seed with fixed-width integer generators and
// plain double arithmetic, so the same seed gives the same bytes on every run.
// Used by the ibcc_gen command and by the micro-benchmarks.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace synth {

// splitmix64: seeds the main generator and derives independent streams.
inline uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256**: fast, with a period far beyond any input we generate.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& word : s_) word = splitmix64(seed);
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform in (0, 1]: safe to take the logarithm of.
  double positiveUniform() { return 1.0 - uniform(); }
  int below(int n) { return static_cast<int>(uniform() * n); }

  // Standard normal by the Box-Muller transform (one value per call).
  double normal() {
    const double kTwoPi = 6.283185307179586;
    return std::sqrt(-2.0 * std::log(positiveUniform())) * std::cos(kTwoPi * uniform());
  }

  // Cheap, bounded, roughly normal noise with unit variance: the Irwin-Hall sum
  // of four 16-bit uniforms taken from one draw. Used for the per-record logits,
  // where speed matters more than the tails.
  double noise() {
    const uint64_t bits = next();
    const uint64_t sum = (bits & 0xffff) + ((bits >> 16) & 0xffff) + ((bits >> 32) & 0xffff) +
                         (bits >> 48);
    const double kScale = 1.7320508075688772 / 65536.0;  // sqrt(12 / 4) per unit
    return (static_cast<double>(sum) - 2.0 * 65535.0) * kScale;
  }

  // Gamma(shape, 1) by Marsaglia and Tsang; shapes below 1 are boosted.
  double gamma(double shape) {
    if (shape < 1.0) return gamma(shape + 1.0) * std::pow(positiveUniform(), 1.0 / shape);
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      double x;
      double v;
      do {
        x = normal();
        v = 1.0 + c * x;
      } while (v <= 0.0);
      v = v * v * v;
      const double u = positiveUniform();
      if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
    }
  }

  // Dirichlet with the given concentration parameters.
  std::vector<double> dirichlet(const std::vector<double>& alpha) {
    std::vector<double> draw(alpha.size());
    double total = 0.0;
    for (std::size_t k = 0; k < alpha.size(); ++k) total += draw[k] = gamma(alpha[k]);
    for (double& value : draw) value /= total;
    return draw;
  }

  // Index drawn from a discrete distribution given by its cumulative sums.
  int pick(const std::vector<double>& cumulative) {
    const double u = uniform() * cumulative.back();
    for (std::size_t k = 0; k + 1 < cumulative.size(); ++k) {
      if (u < cumulative[k]) return static_cast<int>(k);
    }
    return static_cast<int>(cumulative.size()) - 1;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

struct Config {
  uint64_t seed = 1;
  int sources = 20;
  int classes = 5;  // also the number of outputs of every source
  long epochs = 1000;
};

// The three kinds of source: a good one puts most of each confusion row on the
// diagonal, a poor one only a little more than chance, an adversarial one puts
// it on another class (a fixed cyclic shift, so a permutation without fixed points).
enum class SourceKind { kGood, kPoor, kAdversarial };

inline SourceKind kindOf(int source) {
  switch (source % 5) {
    case 3:
      return SourceKind::kPoor;
    case 4:
      return SourceKind::kAdversarial;
    default:
      return SourceKind::kGood;
  }
}

inline const char* kindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kGood:
      return "good";
    case SourceKind::kPoor:
      return "poor";
    default:
      return "adversarial";
  }
}

struct Source {
  SourceKind kind = SourceKind::kGood;
  std::vector<std::vector<double>> confusionCdf;  // [true class] -> cumulative row
  double peak = 0.0;    // mean height of the reported output's logit above the others
  double spread = 0.0;  // noise scale of the logits
};

// Scores below this are written as 0: too small to matter at four significant
// digits relative to the peak, and they give the model exact zero scores.
constexpr double kZeroBelow = 5e-5;

// Writes p, a score from kZeroBelow to 1, exactly as
// std::to_chars(out, end, p, std::chars_format::general, 4) does, several
// times faster; `out` must have 32 bytes of room. The four digits come from one
// product by an exact power of ten, rounded to nearest; a product that lies too
// near a rounding tie for that to be safe, or that rounds up into the next
// decade, goes to std::to_chars itself. The decade is found from the binary
// exponent and one comparison, and the digits are stored as one word, so that
// the common cases run without unpredictable branches.
inline char* writeScore(char* out, double p) {
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
  constexpr int kBinades = 21;  // p from 2^-20 (below 1e-6) to 1
  // For each binade [2^-b, 2^(1-b)), the power of ten that brings its largest
  // value into [1000, 10000); smaller values of the binade may need one more.
  static const struct ShiftTable {
    int shift[kBinades];
    ShiftTable() : shift() {
      for (int b = 0; b < kBinades; ++b) {
        const double top = std::nextafter(std::ldexp(1.0, 1 - b), 0.0);
        int k = 0;
        while (top * kPow10[k] < 1000.0) ++k;
        shift[b] = k;
      }
    }
  } kTable;

  if (!(p >= 1e-6 && p <= 1.0)) {
    return std::to_chars(out, out + 32, p, std::chars_format::general, 4).ptr;
  }
  uint64_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  const int binade = 1023 - static_cast<int>(bits >> 52);  // p in [2^-binade, 2^(1-binade))
  int shift = kTable.shift[binade];
  double scaled = p * kPow10[shift];
  shift += scaled < 1000.0 ? 1 : 0;
  scaled = p * kPow10[shift];

  // Rounded to a whole number by adding 1.5 * 2^52, which leaves no fraction
  // bits: the integer is then in the low bits of the sum (no slow conversion).
  const double kRounder = 6755399441055744.0;
  const double rounded = scaled + kRounder;
  uint64_t roundedBits;
  std::memcpy(&roundedBits, &rounded, sizeof roundedBits);
  const int digits = static_cast<int>(roundedBits & 0xffffffffu);
  const double error = scaled - (rounded - kRounder);  // from -0.5 to 0.5
  if (std::fabs(error) > 0.5 - 1e-6 || digits >= 10000) {
    return std::to_chars(out, out + 32, p, std::chars_format::general, 4).ptr;
  }
  const int exponent = 3 - shift;  // decimal exponent of the leading digit, at most 0
  const int d0 = digits / 1000;
  const int d1 = digits / 100 % 10;
  const int d2 = digits / 10 % 10;
  const int d3 = digits % 10;
  // Significant digits kept once trailing zeros are dropped, as %g does.
  const int kept = d3 != 0 ? 4 : d2 != 0 ? 3 : d1 != 0 ? 2 : 1;
  if (exponent == 0 || exponent < -4) {
    // "1" or "d.ddd"; exponent form "d.ddde-XX" below 1e-4.
    char* q = out;
    *q++ = static_cast<char>('0' + d0);
    if (kept > 1) {
      *q++ = '.';
      const char rest[3] = {static_cast<char>('0' + d1), static_cast<char>('0' + d2),
                            static_cast<char>('0' + d3)};
      for (int k = 0; k < kept - 1; ++k) *q++ = rest[k];
    }
    if (exponent < -4) {
      *q++ = 'e';
      *q++ = '-';
      *q++ = static_cast<char>('0' + (-exponent) / 10);
      *q++ = static_cast<char>('0' + (-exponent) % 10);
    }
    return q;
  }
  // "0.", then 0 to 3 zeros, then the kept digits: write all four zeros and all
  // four digits over them, then cut the end.
  std::memcpy(out, "0.0000", 6);
  char* first = out + 2 + (-exponent - 1);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The digits are assembled in a register, the first in the lowest byte, which
  // a little-endian store puts first: four byte stores followed by one wide
  // load would stall.
  const uint32_t word = 0x30303030u + static_cast<uint32_t>(d0) +
                        (static_cast<uint32_t>(d1) << 8) + (static_cast<uint32_t>(d2) << 16) +
                        (static_cast<uint32_t>(d3) << 24);
  std::memcpy(first, &word, 4);
#else
  first[0] = static_cast<char>('0' + d0);
  first[1] = static_cast<char>('0' + d1);
  first[2] = static_cast<char>('0' + d2);
  first[3] = static_cast<char>('0' + d3);
#endif
  return first + kept;
}

class Generator {
 public:
  explicit Generator(const Config& config) : config_(config) {
    const int noClasses = config_.classes;
    uint64_t stream = config_.seed;
    Rng rng(splitmix64(stream));

    // Class proportions: a Dirichlet draw, mixed with the uniform so that no
    // class is vanishingly rare.
    const std::vector<double> props = rng.dirichlet(std::vector<double>(noClasses, 2.0));
    proportionsCdf_.resize(noClasses);
    double running = 0.0;
    for (int j = 0; j < noClasses; ++j) {
      running += 0.8 * props[j] + 0.2 / noClasses;
      proportionsCdf_[j] = running;
    }

    sources_.resize(config_.sources);
    for (int i = 0; i < config_.sources; ++i) {
      Source& source = sources_[i];
      source.kind = kindOf(i);
      const int shift = 1 + rng.below(noClasses - 1);
      for (int j = 0; j < noClasses; ++j) {
        // Mean row for the kind, then a Dirichlet draw around it.
        std::vector<double> mean(noClasses);
        int target = j;
        double mass = 0.0;
        switch (source.kind) {
          case SourceKind::kGood:
            mass = rng.uniform(0.7, 0.92);
            break;
          case SourceKind::kPoor:
            mass = 1.0 / noClasses + rng.uniform(0.05, 0.15) * (1.0 - 1.0 / noClasses);
            break;
          case SourceKind::kAdversarial:
            target = (j + shift) % noClasses;
            mass = rng.uniform(0.55, 0.8);
            break;
        }
        for (int k = 0; k < noClasses; ++k) {
          mean[k] = k == target ? mass : (1.0 - mass) / (noClasses - 1);
        }
        std::vector<double> concentration(noClasses);
        for (int k = 0; k < noClasses; ++k) concentration[k] = 60.0 * mean[k] + 0.05;
        const std::vector<double> row = rng.dirichlet(concentration);
        std::vector<double> cdf(noClasses);
        double sum = 0.0;
        for (int k = 0; k < noClasses; ++k) cdf[k] = sum += row[k];
        source.confusionCdf.push_back(cdf);
      }
      source.peak = source.kind == SourceKind::kPoor ? rng.uniform(0.5, 2.0) : rng.uniform(2.5, 7.0);
      source.spread = rng.uniform(1.0, 2.5);
    }

    trueClass_.resize(static_cast<std::size_t>(config_.epochs));
    Rng labelRng(splitmix64(stream));
    for (uint8_t& label : trueClass_) label = static_cast<uint8_t>(labelRng.pick(proportionsCdf_));
  }

  const std::vector<Source>& sources() const { return sources_; }
  const std::vector<uint8_t>& trueClasses() const { return trueClass_; }

  // Produces the whole file, in order, as chunks of text handed to
  // sink(const char* data, std::size_t size). Lines are tab-separated:
  // source, epoch, the scores of the outputs, the discrete output (the argmax)
  // and the true class; all lines of source 0 first, epochs in order.
  //
  // The records come in blocks of kBlockEpochs epochs of one source, each drawn
  // from its own stream, so blocks can be made on several threads at once and
  // the bytes do not depend on the number of threads.
  template <typename Sink>
  void write(Sink&& sink, int threads = 1) const {
    const long blocksPerSource = (config_.epochs + kBlockEpochs - 1) / kBlockEpochs;
    const long noBlocks = blocksPerSource * config_.sources;
    const int noWorkers = static_cast<int>(std::max(1L, std::min<long>(threads, noBlocks)));
    std::vector<Block> blocks(static_cast<std::size_t>(noWorkers));
    // Rounds of one block per worker; the calling thread makes one of them and
    // then hands the round's text to the sink in order.
    for (long first = 0; first < noBlocks; first += noWorkers) {
      const int inRound = static_cast<int>(std::min<long>(noWorkers, noBlocks - first));
      std::vector<std::thread> workers;
      for (int w = 1; w < inRound; ++w) {
        workers.emplace_back([this, &blocks, w, first, blocksPerSource] {
          makeBlock(first + w, blocksPerSource, blocks[w]);
        });
      }
      makeBlock(first, blocksPerSource, blocks[0]);
      for (std::thread& worker : workers) worker.join();
      for (int w = 0; w < inRound; ++w) sink(blocks[w].text.get(), blocks[w].size);
    }
  }

  // The whole file as one string (small inputs: tests and micro-benchmarks).
  std::string text() const {
    std::string all;
    write([&all](const char* data, std::size_t size) { all.append(data, size); });
    return all;
  }

  static constexpr long kBlockEpochs = 65536;

 private:
  struct Block {
    std::unique_ptr<char[]> text;  // not zero-filled: only the used part is touched
    std::size_t capacity = 0;
    std::size_t size = 0;
  };

  // Writes block `index` (source index / blocksPerSource, its epochs from
  // (index % blocksPerSource) * kBlockEpochs) into `block`.
  void makeBlock(long index, long blocksPerSource, Block& block) const {
    const int noClasses = config_.classes;
    const int i = static_cast<int>(index / blocksPerSource);
    const long firstEpoch = (index % blocksPerSource) * kBlockEpochs;
    const long endEpoch = std::min(config_.epochs, firstEpoch + kBlockEpochs);
    // A line holds two numbers of at most 11 characters, noClasses scores of at
    // most 9 ("1.234e-05"), two small numbers and noClasses + 4 separators; the
    // extra 32 bytes are the room writeScore asks for after the last line.
    const std::size_t maxLine = 10 * static_cast<std::size_t>(noClasses) + 40;
    const std::size_t needed = maxLine * static_cast<std::size_t>(endEpoch - firstEpoch) + 32;
    if (block.capacity < needed) {
      block.text.reset(new char[needed]);
      block.capacity = needed;
    }
    char* out = block.text.get();

    const Source& source = sources_[static_cast<std::size_t>(i)];
    uint64_t stream = config_.seed ^ (0x51ed270b27a8f3c5ULL * (static_cast<uint64_t>(index) + 1));
    Rng rng(splitmix64(stream));
    std::vector<double> scores(static_cast<std::size_t>(noClasses));
    for (long e = firstEpoch; e < endEpoch; ++e) {
      const int truth = trueClass_[static_cast<std::size_t>(e)];
      const int reported = rng.pick(source.confusionCdf[truth]);
      const double peak = source.peak * rng.uniform(0.5, 1.5);
      double top = -HUGE_VAL;
      int argmax = 0;
      for (int k = 0; k < noClasses; ++k) {
        scores[k] = source.spread * rng.noise() + (k == reported ? peak : 0.0);
        if (scores[k] > top) {
          top = scores[k];
          argmax = k;
        }
      }
      double total = 0.0;
      for (int k = 0; k < noClasses; ++k) total += scores[k] = std::exp(scores[k] - top);
      const double scale = 1.0 / total;

      out = std::to_chars(out, out + 11, i).ptr;
      *out++ = '\t';
      out = std::to_chars(out, out + 11, e).ptr;
      for (int k = 0; k < noClasses; ++k) {
        *out++ = '\t';
        const double p = scores[k] * scale;
        if (p < kZeroBelow) {
          *out++ = '0';
        } else {
          out = writeScore(out, p);
        }
      }
      *out++ = '\t';
      out = std::to_chars(out, out + 11, argmax).ptr;
      *out++ = '\t';
      out = std::to_chars(out, out + 11, truth).ptr;
      *out++ = '\n';
    }
    block.size = static_cast<std::size_t>(out - block.text.get());
  }

  Config config_;
  std::vector<double> proportionsCdf_;
  std::vector<Source> sources_;
  std::vector<uint8_t> trueClass_;
};

}  // namespace synth
