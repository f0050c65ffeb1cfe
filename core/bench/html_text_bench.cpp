// The text reading of a letter of 20 MB of HTML (the one sync_bench --huge adds), past the size a
// tree is built for: the memory and time of util::html_to_text (one pass) against the chain of
// whole-text pattern rewrites that defines it (util::html_to_text_by_patterns), in the same run,
// and the peak of parsing the whole letter against its size.
//
// Memory is the rise of the process's peak resident size over where it stood (the allocator set
// as the program sets it, so that freed large buffers leave); each figure is the median of five
// rounds, the two readings taken in turns.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "test_dovecot.h"
#include "mime/parse.h"
#include "util/large_buffers.h"
#include "util/mail_text.h"

namespace {

using namespace wrenpost;
using bench::Clock;
using bench::seconds_since;

constexpr double MB = 1e6;

std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

struct Round {
  double seconds = 0;
  double peak_rise = 0;  // bytes
};

Round measure(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = status_bytes("VmRSS:");
  const auto start = Clock::now();
  work();
  Round r;
  r.seconds = seconds_since(start);
  const std::size_t peak = status_bytes("VmHWM:");
  r.peak_rise = peak > before ? static_cast<double>(peak - before) : 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  util::keep_large_buffers_mapped();
  const std::string letter = bench::huge_html_letter(1);
  const std::string_view html = std::string_view(letter).substr(letter.find("\n\n") + 2);
  std::size_t text_size = 0;
  std::vector<double> one_pass_s, one_pass_mb, patterns_s, patterns_mb, parse_mb;
  for (int round = 0; round < 5; ++round) {
    Round one = measure([&] { text_size = util::html_to_text(html).size(); });
    Round chain = measure([&] {
      if (util::html_to_text_by_patterns(html).size() != text_size) std::printf("the readings differ\n");
    });
    Round parse = measure([&] {
      auto parsed = mime::parse_message(letter, std::nullopt);
      if (!parsed.ok() || parsed->body_text.size() != text_size) std::printf("the parsed text differs\n");
    });
    one_pass_s.push_back(one.seconds);
    one_pass_mb.push_back(one.peak_rise / MB);
    patterns_s.push_back(chain.seconds);
    patterns_mb.push_back(chain.peak_rise / MB);
    parse_mb.push_back(parse.peak_rise / MB);
  }
  const double text_mb = static_cast<double>(text_size) / MB;
  const double html_mb = static_cast<double>(html.size()) / MB;
  std::printf("HTML %.1f MB, its text %.1f MB (medians of 5 rounds)\n", html_mb, text_mb);
  std::printf("one pass:      %.2f s, peak rise %.1f MB = %.2fx the text\n", median(one_pass_s), median(one_pass_mb),
              median(one_pass_mb) / text_mb);
  std::printf("pattern chain: %.2f s, peak rise %.1f MB = %.2fx the text\n", median(patterns_s), median(patterns_mb),
              median(patterns_mb) / text_mb);
  std::printf("ratio one pass / pattern chain: time %.2fx, peak rise %.2fx\n", median(one_pass_s) / median(patterns_s),
              median(one_pass_mb) / median(patterns_mb));
  std::printf("parsing the whole letter: peak rise %.1f MB = %.2fx the letter\n", median(parse_mb),
              median(parse_mb) * MB / static_cast<double>(letter.size()));
  return 0;
}
