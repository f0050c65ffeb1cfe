// Cost of preparing a large outgoing message: building it (MIME, Base64, both copies) and the DATA
// stuffing, each against a plain Base64 encoding of the same attachment measured in the same run.
#include <chrono>
#include <cstdio>

#include "smtp/data_stuffing.h"
#include "smtp/message_builder.h"
#include "util/encoding.h"

using namespace wrenpost;
using Clock = std::chrono::steady_clock;

template <typename F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

int main() {
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  std::vector<std::uint8_t> bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  smtp::OutgoingMail mail;
  mail.from_email = "alice@example.test";
  mail.to = {{std::nullopt, "bob@example.test"}};
  mail.subject = "Отчёт";
  mail.body_text = "Привет!";
  mail.body_html = "<p>Привет!</p>";
  mail.attachments = {{"data.bin", "application/octet-stream", bytes}};

  std::size_t sink = 0;
  double base64 = best_of(3, [&] { sink += util::base64_encode(bytes).size(); });
  std::string wire;
  double build = best_of(3, [&] {
    auto built = smtp::build_outgoing_message(mail);
    wire = built->wire;
    sink += built->stored.size();
  });
  double stuff = best_of(3, [&] { sink += smtp::stuff_for_data(wire).size(); });
  std::printf("10 MiB attachment: base64 %.3f s (baseline)\n", base64);
  std::printf("  build_outgoing_message (both copies): %.1fx baseline\n", build / base64);
  std::printf("  stuff_for_data of the wire copy:      %.1fx baseline\n", stuff / base64);
  return sink == 0;
}
