// Parse + clean throughput on a generated corpus of realistic messages (plain, HTML with quotes and
// remote images, attachments, Cyrillic in KOI8-R and UTF-8), against a bare GMime parse of the same
// bytes in the same run. Target: the full pipeline within 4x of the bare parse.
//
// GMime parses lazily: its parse alone only finds the part boundaries. The baseline therefore also
// reads what any program showing the mail must read, as GMime gives it: every text part as UTF-8
// and every other part with its transfer encoding undone. The structure-only figure is printed too.
//
// Two growth rows parse letters whose parse once grew with the square of their parts (inline
// pictures placed by cid:, attached messages) at one size and at four times it: a linear parse
// reads about 4. Each goal is printed as a line "goal mime_parse_bench <row> <ratio> <= <goal>".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mime/gmime_support.h"
#include "mime/parse.h"
#include "util/encoding.h"

namespace {

using namespace wrenpost;

std::string paragraph(int seed, bool cyrillic) {
  static const char* const kLatin[] = {"meeting", "report", "numbers", "Friday", "schedule", "budget", "draft"};
  static const char* const kCyr[] = {"встреча", "отчёт", "цифры", "пятница", "график", "бюджет", "черновик"};
  std::string out;
  for (int i = 0; i < 40; ++i) {
    out += cyrillic ? kCyr[(seed + i * 3) % 7] : kLatin[(seed + i * 5) % 7];
    out += i % 9 == 8 ? ".\n" : " ";
  }
  return out;
}

std::string plain_message(int n) {
  return "From: \"Анна Петрова\" <anna" + std::to_string(n % 50) + "@example.org>\r\n"
         "To: boris@example.net, =?utf-8?B?0JrQu9Cw0YDQsA==?= <clara@example.net>\r\n"
         "Subject: =?utf-8?B?0J7RgtGH0ZHRgiDQt9CwINC80LDQuQ==?= " + std::to_string(n) + "\r\n"
         "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <p" + std::to_string(n) + "@example.org>\r\n"
         "In-Reply-To: <p" + std::to_string(n - 1) + "@example.org>\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         paragraph(n, true) + "\r\n\r\n--\r\nАнна\r\nТел: +7 495 123-45-67\r\n\r\n"
         "On Mon, Boris <boris@example.net> wrote:\r\n> " + paragraph(n + 1, false) + "\r\n";
}

std::string html_message(int n) {
  std::string html = "<html><head><style>p{color:#333;background:url(https://x.example/bg.png)}</style></head><body>";
  for (int i = 0; i < 6; ++i)
    html += "<table width=\"600\"><tr><td style=\"padding:8px\"><p>" + paragraph(n + i, i % 2 == 0) +
            "</p><img src=\"https://cdn.example.com/img" + std::to_string(i) + ".png\" alt=\"pic\"></td></tr></table>";
  html += "<img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\">";
  html += "<div class=\"gmail_quote\">On Mon wrote:<blockquote>" + paragraph(n + 7, false) + "</blockquote></div>";
  html += "</body></html>";
  return "From: Shop <news@shop.example>\r\nTo: anna@example.org\r\nSubject: [Shop] Sale " + std::to_string(n) +
         "\r\nDate: Wed, 2 Jul 2003 09:00:00 +0000\r\nMessage-ID: <h" + std::to_string(n) + "@shop.example>\r\n"
         "List-Unsubscribe: <https://shop.example/u>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n--ALT\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" + paragraph(n, false) + "\r\n--ALT\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--ALT--\r\n";
}

std::string attachment_message(int n) {
  std::string blob(20000 + (n % 7) * 3000, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 31 + n) & 0xFF);
  std::string b64 = util::base64_encode(blob);
  std::string folded;
  for (std::size_t i = 0; i < b64.size(); i += 76) folded += b64.substr(i, 76) + "\r\n";
  std::string koi = "\xf0\xd2\xc9\xd7\xc5\xd4 \xc9\xda \xcd\xcf\xd3\xcb\xd7\xd9";  // KOI8-R text
  return "From: ivan@example.ru\r\nTo: anna@example.org\r\nSubject: =?koi8-r?B?8NLJ18XU?= files\r\n"
         "Date: Fri, 4 Jul 2003 10:00:00 +0400\r\nMessage-ID: <a" + std::to_string(n) + "@example.ru>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n--MIX\r\n"
         "Content-Type: text/plain; charset=koi8-r\r\n\r\n" + koi + "\r\n--MIX\r\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
         "filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         folded + "--MIX--\r\n";
}

// What a bare GMime program reads of one part: text as UTF-8, other content decoded.
void read_part(GMimeObject* /*parent*/, GMimeObject* part, gpointer user_data) {
  auto* sink = static_cast<std::size_t*>(user_data);
  if (GMIME_IS_TEXT_PART(part)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    *sink += text ? std::strlen(text) : 0;
    g_free(text);
  } else if (GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return;
    mime::GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    *sink += g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()))->len;
  }
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of this thread: the machine may be busy with other work, which wall time would count.
template <typename F>
double seconds_for(F&& f) {
  double start = thread_cpu_seconds();
  f();
  return thread_cpu_seconds() - start;
}

// Hostile letters: each parsed in a child process of its own, so its peak memory is its own.
std::string hostile_letter(const std::string& type, const std::string& body) {
  return "From: a@example.org\r\nSubject: hostile\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n" + body;
}

std::vector<std::pair<std::string, std::function<std::string()>>> hostile_shapes() {
  return {
      {"2 MB of pasted XML (text)",
       [] {
         std::string xml;
         while (xml.size() < 2'000'000) xml += "<item id=\"42\"><name>a &amp; b</name><v>&lt;x&gt;</v></item>\r\n";
         return hostile_letter("text/plain", xml);
       }},
      {"400 KB of '<' (text)", [] { return hostile_letter("text/plain", std::string(400'000, '<')); }},
      {"200,000 attributes on one tag",
       [] {
         std::string html = "<p";
         for (int i = 0; i < 200'000; ++i) html += " a" + std::to_string(i) + "=x";
         return hostile_letter("text/html", html + ">text</p>");
       }},
      {"20 MB HTML letter",
       [] {
         std::string html;
         for (int i = 0; html.size() < 20'000'000; ++i)
           html += "<table><tr><td style=\"padding:4px\"><p>Row " + std::to_string(i) +
                   " <b>bold</b> <a href=\"https://example.org/" + std::to_string(i) + "\">link</a></p></td></tr></table>\r\n";
         return hostile_letter("text/html", html);
       }},
  };
}

void hostile_rows() {
  std::printf("hostile letters (each in its own process):\n");
  for (const auto& [name, make] : hostile_shapes()) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const std::string raw = make();
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      const auto start = std::chrono::steady_clock::now();
      auto parsed = mime::parse_message(raw, std::nullopt);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      char line[256];
      int n = std::snprintf(line, sizeof line, "%6.2f s, peak %6.0f MiB (%.0f MiB before the parse), %s", seconds,
                            after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0,
                            parsed.ok() ? "parsed" : "refused");
      if (write(fds[1], line, static_cast<std::size_t>(n)) < 0) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    char line[256] = {};
    ssize_t got = read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("  %-32s %s\n", name.c_str(), got > 0 ? line : "(no answer)");
  }
}

// Letters whose parse once grew with the square of their parts, at one size and at four times it.
std::string letter_with_placed_images(int images) {
  std::string html = "<html><body>";
  std::string parts;
  for (int i = 0; i < images; ++i) {
    const std::string cid = "img" + std::to_string(i) + "@example.org";
    html += "<p>" + paragraph(i, i % 2 == 0) + paragraph(i + 1, false) + "</p><img src=\"cid:" + cid + "\">\r\n";
    parts += "--MIX\r\nContent-Type: image/png\r\nContent-ID: <" + cid +
             ">\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n";
  }
  html += "</body></html>";
  return "From: a@example.org\r\nSubject: pictures\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
         "--MIX\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n" + parts + "--MIX--\r\n";
}

std::string letter_with_attached_messages(int messages) {
  std::string raw = "From: a@example.org\r\nSubject: forwarded\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
                    "--MIX\r\nContent-Type: text/plain\r\n\r\nThe letters you asked for.\r\n";
  for (int i = 0; i < messages; ++i)
    raw += "--MIX\r\nContent-Type: message/rfc822\r\n\r\nFrom: b@example.org\r\nSubject: letter " + std::to_string(i) +
           "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\nLetter number " + std::to_string(i) + ".\r\n";
  return raw + "--MIX--\r\n";
}

void goal_row(const char* name, double ratio, double goal) {
  std::printf("goal mime_parse_bench %s %.2f <= %.2f\n", name, ratio, goal);
}

// Time at four times the input against one time it: about 4 when the parse grows linearly.
void growth_row(const char* name, const std::function<std::string(int)>& make, int base) {
  const std::string small = make(base);
  const std::string large = make(base * 4);
  auto parse = [](const std::string& raw) {
    return seconds_for([&] {
      if (!mime::parse_message(raw, std::nullopt).ok()) std::fprintf(stderr, "%s: not parsed\n", "growth row");
    });
  };
  double small_s = 1e9, large_s = 1e9;
  for (int round = 0; round < 3; ++round) {
    small_s = std::min(small_s, parse(small));
    large_s = std::min(large_s, parse(large));
  }
  std::printf("%s: %.3f s at 1x (%.1f MiB), %.3f s at 4x; ratio %.2f (linear about 4)\n", name, small_s,
              small.size() / 1048576.0, large_s, large_s / small_s);
  goal_row(name, large_s / small_s, 6.0);
}

}  // namespace

int main() {
  hostile_rows();
  mime::ensure_gmime();
  growth_row("cid-images-4x-vs-1x", letter_with_placed_images, 250);
  growth_row("attached-messages-4x-vs-1x", letter_with_attached_messages, 2500);
  std::vector<std::string> corpus;
  for (int n = 0; n < 3000; ++n)
    corpus.push_back(n % 3 == 0 ? plain_message(n) : n % 3 == 1 ? html_message(n) : attachment_message(n));
  std::size_t bytes = 0;
  for (const auto& m : corpus) bytes += m.size();

  std::size_t sink = 0;
  auto structure_only = [&] {
    for (const auto& raw : corpus) {
      auto message = mime::gmime_parse(raw);
      GMimeObject* body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
      sink += body ? 1 : 0;
    }
  };
  auto bare = [&] {
    for (const auto& raw : corpus) {
      auto message = mime::gmime_parse(raw);
      if (message) g_mime_message_foreach(message.get(), read_part, &sink);
    }
  };
  auto full = [&] {
    for (const auto& raw : corpus) {
      auto parsed = mime::parse_message(raw, std::nullopt);
      sink += parsed.ok() ? parsed->body_text.size() : 0;
    }
  };
  structure_only();  // warm up every path once
  bare();
  full();
  double structure_s = 1e9, bare_s = 1e9, full_s = 1e9;
  for (int round = 0; round < 5; ++round) {
    structure_s = std::min(structure_s, seconds_for(structure_only));
    bare_s = std::min(bare_s, seconds_for(bare));
    full_s = std::min(full_s, seconds_for(full));
  }
  std::printf("corpus: %zu messages, %.1f MiB\n", corpus.size(), bytes / 1048576.0);
  std::printf("GMime parse, structure only:    %8.0f messages/s\n", corpus.size() / structure_s);
  std::printf("bare GMime parse + part reads:  %8.0f messages/s\n", corpus.size() / bare_s);
  std::printf("parse + clean (full):           %8.0f messages/s\n", corpus.size() / full_s);
  std::printf("full / structure-only time ratio: %.2fx\n", full_s / structure_s);
  std::printf("full / bare time ratio: %.2fx (target <= 4x)%s\n", full_s / bare_s, sink ? "" : " ");
  goal_row("full-vs-bare-gmime", full_s / bare_s, 4.0);
  return 0;
}
