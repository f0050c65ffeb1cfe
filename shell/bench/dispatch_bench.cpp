// What the command door costs: list_chats (100 of 10,000 chats) and list_messages (a chat of 200
// messages with attachments) called through the dispatcher with JSON text in and out, against the
// same core calls made directly, in one run. Goal: at most 1.3 times the direct call.
//
// The dispatched call is the real command when its body is built; until then a stand-in body
// makes the same core call and writes the same records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/core.h"
#include "app/shell_context.h"
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_table.h"
#include "records/mail_records.h"
#include "ingest/ingest.h"

namespace {

using namespace wrenpost;
using Clock = std::chrono::steady_clock;

constexpr int kChats = 10'000;
constexpr int kThreadMessages = 200;
constexpr int kRounds = 300;

[[noreturn]] void fail(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.full_text().c_str());
  std::exit(1);
}

template <typename T>
T need(Result<T> r, const char* what) {
  if (!r) fail(what, r.error());
  return std::move(r).value();
}

// The database key lives in memory: the bench needs no desktop keyring.
class MemoryCredentials : public secret::CredentialBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(user));
    return it == entries_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status set(std::string_view user, std::string_view value) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(user)] = value;
    return {};
  }
  Status remove(std::string_view user) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(user));
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

ingest::IngestInput message(int i, const std::string& from, const std::string& subject, bool attachment) {
  ingest::IngestInput in;
  in.account_id = 1;
  in.own_email = "me@bench.example";
  in.folder_role = "inbox";
  mime::ParsedMessage& m = in.message;
  m.message_id = "<m" + std::to_string(i) + "@bench.example>";
  m.subject = subject;
  m.subject_key = subject;
  m.from_name = "Собеседник " + from;
  m.from_email = from + "@bench.example";
  m.to = {api::Address{std::nullopt, "me@bench.example"}};
  char date[32];
  std::snprintf(date, sizeof date, "2025-%02d-%02dT%02d:%02d:%02dZ", 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 59);
  m.date = date;
  m.body_text = "Текст письма номер " + std::to_string(i) + ", в котором есть несколько предложений о деле.";
  if (attachment) {
    m.attachments.push_back({.filename = "отчёт-" + std::to_string(i) + ".pdf", .content_type = "application/pdf",
                             .data = std::string(1024, 'p'), .content_id = std::nullopt});
    m.attachments.push_back({.filename = "фото.jpg", .content_type = "image/jpeg", .data = std::string(512, 'j'),
                             .content_id = std::nullopt});
  }
  in.raw = "From: " + m.from_email + "\r\nSubject: " + subject + "\r\n\r\n" + m.body_text + "\r\n";
  m.raw_hash = std::to_string(i);
  m.size = in.raw.size();
  return in;
}

void fill(const api::Core& core) {
  std::vector<ingest::IngestInput> batch;
  auto flush = [&] {
    for (auto& r : ingest::ingest_batch(core.store(), core.blobs(), batch)) need(std::move(r), "ingest");
    batch.clear();
  };
  for (int i = 0; i < kChats; ++i) {
    batch.push_back(message(i, "peer" + std::to_string(i), "Тема " + std::to_string(i), false));
    if (batch.size() == 200) flush();
  }
  for (int i = 0; i < kThreadMessages; ++i)
    batch.push_back(message(kChats + i, "thread", "Большой разговор", true));
  flush();
}

shell::Answer stand_in_list_chats(const shell::CommandContext& ctx, const shell::ListChatsArgs& a) {
  auto chats = WP_TRY(ctx.core().list_chats(a.account_id, a.include_archived, a.limit, a.offset));
  return shell::list_answer(chats, shell::records::write_chat);
}

shell::Answer stand_in_list_messages(const shell::CommandContext& ctx, const shell::ListMessagesArgs& a) {
  auto messages = WP_TRY(ctx.core().list_messages(a.chat_id, a.limit, a.before));
  return shell::list_answer(messages, shell::records::write_message);
}

const shell::CommandEntry kStandIns[] = {
    shell::sync_entry<shell::ListChatsArgs, stand_in_list_chats>("list_chats"),
    shell::sync_entry<shell::ListMessagesArgs, stand_in_list_messages>("list_messages"),
};

// One call through the dispatcher, waiting for its answer as the window would.
std::string call(shell::Dispatcher& dispatcher, std::string_view name, const std::string& args) {
  std::promise<std::pair<bool, std::string>> answer;
  auto future = answer.get_future();
  if (!dispatcher.dispatch(name, args, [&](bool ok, std::string text) { answer.set_value({ok, std::move(text)}); })) {
    std::fprintf(stderr, "%.*s is no command\n", static_cast<int>(name.size()), name.data());
    std::exit(1);
  }
  auto [ok, text] = future.get();
  if (!ok) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
    std::exit(1);
  }
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double seconds_of(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figure {
  double direct = 0;
  double dispatched = 0;
  double in_thread = 0;  // the same row run on this thread: JSON in and out without the hop
};

// The command's row, run here: argument text read, body, answer written.
double row_on_this_thread(const shell::Dispatcher& dispatcher, std::string_view name, const std::string& args,
                          std::span<const shell::CommandEntry> table) {
  const shell::CommandEntry* entry = shell::find_command(table, name);
  return seconds_of([&] {
    auto json = need(api::json::parse_document(args), "arguments");
    auto answer = entry->run_sync(dispatcher.context(), entry->name, json);
    if (!answer) fail("row", answer.error());
  });
}

template <typename Direct>
Figure measure(shell::Dispatcher& dispatcher, std::span<const shell::CommandEntry> table, std::string_view name,
               const std::string& args, Direct direct) {
  std::vector<double> d, s, t;
  for (int i = 0; i < 20; ++i) {  // warm the page cache and the allocator
    direct();
    call(dispatcher, name, args);
  }
  for (int i = 0; i < kRounds; ++i) {  // interleaved, so load on the machine hits both alike
    d.push_back(seconds_of(direct));
    s.push_back(seconds_of([&] { call(dispatcher, name, args); }));
    t.push_back(row_on_this_thread(dispatcher, name, args, table));
  }
  return {median(d), median(s), median(t)};
}

void report(const char* what, const Figure& f, bool stand_in) {
  std::printf("%s%s: direct core call %.3f ms, through the dispatcher with JSON %.3f ms: ratio %.2f (goal <= 1.30); "
              "JSON in and out on the calling thread %.3f ms: ratio %.2f\n",
              what, stand_in ? " (stand-in body)" : "", f.direct * 1e3, f.dispatched * 1e3, f.dispatched / f.direct,
              f.in_thread * 1e3, f.in_thread / f.direct);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("wrenpost-dispatch-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  api::CoreOptions options;
  options.credentials = std::make_shared<MemoryCredentials>();
  auto core = need(api::Core::open(dir, options), "open");
  need(core->create_account({"Я", "me@bench.example", "Я", "custom",
                             {"imap.bench.example", 993, api::Security::tls, "me"},
                             {"smtp.bench.example", 465, api::Security::tls, "me"}}),
       "account");
  const auto filled = seconds_of([&] { fill(*core); });
  std::printf("filled %d chats and a chat of %d messages with attachments in %.1f s\n", kChats, kThreadMessages, filled);

  auto chats = need(core->list_chats(std::nullopt, true, -1, 0), "chats");
  std::int64_t thread = 0;
  for (const auto& c : chats)
    if (c.message_count == kThreadMessages) thread = c.id;
  if (chats.size() < kChats || thread == 0) {
    std::fprintf(stderr, "the store holds %zu chats and no chat of %d messages\n", chats.size(), kThreadMessages);
    return 1;
  }

  shell::ShellContext context(dir, {}, core);
  shell::HostSlot no_host;
  shell::Dispatcher stand_ins(context.state(), context.runtime(), no_host, kStandIns);
  const std::string chat_args = R"({"accountId":null,"includeArchived":false,"limit":100,"offset":0})";
  const std::string message_args = R"({"chatId":)" + std::to_string(thread) + R"(,"limit":200,"before":null})";

  // The real command where it answers, else the stand-in.
  auto pick = [&](std::string_view name, const std::string& args) -> shell::Dispatcher& {
    std::promise<bool> answered;
    context.dispatcher().dispatch(name, args, [&](bool ok, std::string) { answered.set_value(ok); });
    return answered.get_future().get() ? context.dispatcher() : stand_ins;
  };
  shell::Dispatcher& chats_door = pick("list_chats", chat_args);
  shell::Dispatcher& messages_door = pick("list_messages", message_args);
  auto table_of = [&](const shell::Dispatcher& door) {
    return &door == &stand_ins ? std::span<const shell::CommandEntry>(kStandIns) : shell::command_table();
  };

  report("list_chats, 100 of 10,000",
         measure(chats_door, table_of(chats_door), "list_chats", chat_args,
                 [&] { need(core->list_chats(std::nullopt, false, 100, 0), "list_chats"); }),
         &chats_door == &stand_ins);
  report("list_messages, 200 with attachments",
         measure(messages_door, table_of(messages_door), "list_messages", message_args,
                 [&] { need(core->list_messages(thread, 200, std::nullopt), "list_messages"); }),
         &messages_door == &stand_ins);
  std::filesystem::remove_all(dir);
  return 0;
}
