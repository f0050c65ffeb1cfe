#pragma once
// What the benchmark programs share: a clock, a fail-fast check and a generated vocabulary.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "util/error.h"

namespace wrenpost::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A benchmark that cannot do its work has nothing to report: say why and stop.
inline void check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().full_text().c_str());
    std::exit(1);
  }
}

template <typename T>
void check(const Result<T>& r, const char* what) {
  if (!r.ok()) check(Status(r.error()), what);
}

// A vocabulary with a Zipf-like frequency: word 0 is in nearly every message, the last ones in a
// handful. Words are syllable strings, so prefixes of common words are shared by many others.
class Words {
 public:
  explicit Words(std::size_t count) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi",
                                            "ze", "po", "da", "gu", "fe", "xi", "bo", "wa"};
    for (std::size_t i = 0; i < count; ++i) {
      std::string w;
      std::size_t n = i + 17;
      do {
        w += syllables[n % 16];
        n /= 16;
      } while (n > 0);
      words_.push_back(std::move(w));
    }
  }
  // Rank ~ exp(uniform * ln(count)): heavy head, long tail.
  const std::string& pick(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(0.0, std::log(static_cast<double>(words_.size())));
    auto rank = static_cast<std::size_t>(std::exp(u(rng))) - 1;
    return words_[std::min(rank, words_.size() - 1)];
  }
  std::string text(std::mt19937& rng, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += pick(rng);
    }
    return out;
  }
  const std::string& at(std::size_t rank) const { return words_[rank]; }
  std::size_t size() const { return words_.size(); }

 private:
  std::vector<std::string> words_;
};

}  // namespace wrenpost::bench
