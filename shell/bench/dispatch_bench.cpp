// What the command door costs: list_chats (100 of 10,000 chats) and list_messages (a chat of 200
// messages with attachments) called through the dispatcher with JSON text in and out, against the
// same core calls made directly, in one run. Goal: at most 1.3 times the direct call.
//
// The window never makes a core call on its own thread: even a bare call is handed to the command
// thread and waited for. So the figure held to the goal sets the command through the door against
// the bare call handed over the same way (a row of the bench's own whose question and answer are
// one number), and what lies between the two is what the door adds for the command: reading its
// arguments and writing its answer. Printed beside it: the command against the bare call timed on
// the command thread itself, JSON in and out timed there, and the hop there and back. On a quiet
// virtual machine that hop grows once a call outlasts a tenth of a millisecond or so (an idle
// virtual core that halted is slow to wake), for any hand-off between threads.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/core.h"
#include "app/shell_context.h"
#include "commands/command_table.h"
#include "shell_bench_support.h"
#include "ingest/ingest.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
using shell::bench::bench_message;
using shell::bench::call;
using shell::bench::fail;
using shell::bench::median;
using shell::bench::MemoryCredentials;
using shell::bench::need;
using shell::bench::percentile;
using shell::bench::seconds_of;

constexpr int kChats = 10'000;
constexpr int kThreadMessages = 200;
// Rounds of interleaved calls: each round gives its own median times and ratios, and the median
// of the rounds' ratios is the figure (one round alone swings with the load of a shared machine).
constexpr int kRounds = 7;
constexpr int kCallsPerRound = 100;
constexpr int kRun = 10;

void fill(const api::Core& core) {
  std::vector<ingest::IngestInput> batch;
  auto flush = [&] {
    for (auto& r : ingest::ingest_batch(core.store(), core.blobs(), batch)) need(std::move(r), "ingest");
    batch.clear();
  };
  for (int i = 0; i < kChats; ++i) {
    batch.push_back(bench_message(i, "peer" + std::to_string(i), "Тема " + std::to_string(i), false));
    if (batch.size() == 200) flush();
  }
  for (int i = 0; i < kThreadMessages; ++i)
    batch.push_back(bench_message(kChats + i, "thread", "Большой разговор", true));
  flush();
}

// Rows of the bench's own dispatcher, beside the program's: the work timed on the command thread
// itself, so a round's figures come from one core (cores of a shared virtual machine differ in
// speed by a third and more at a time, which a call timed on another thread would count as the
// door's cost). Each answers its time in seconds.

// The bare core call: {"chatId": 0} lists the chats, any other id that chat's messages.
shell::Answer direct_core_call(const shell::CommandContext& ctx, std::string_view, const shell::JsonValue& args) {
  const auto chat = args.at("chatId").get<std::int64_t>();
  return std::to_string(seconds_of([&] {
    if (chat == 0) need(ctx.core().list_chats(std::nullopt, false, 100, 0), "list_chats");
    else need(ctx.core().list_messages(chat, 200, std::nullopt), "list_messages");
  }));
}

// A command's own row without the hop: its argument text read, its body run, its answer written.
shell::Answer row_in_place(const shell::CommandContext& ctx, std::string_view, const shell::JsonValue& args) {
  const auto name = args.at("command").get<std::string>();
  const auto text = args.at("args").get<std::string>();
  const shell::CommandEntry* entry = shell::find_command(shell::command_table(), name);
  return std::to_string(seconds_of([&] {
    auto json = need(api::json::parse_document(text), "arguments");
    auto answer = entry->run_sync(ctx, entry->name, json);
    if (!answer) fail("row", answer.error());
  }));
}

std::vector<shell::CommandEntry> bench_table() {
  auto rows = shell::command_table();
  std::vector<shell::CommandEntry> table(rows.begin(), rows.end());
  table.push_back({"bench_direct", shell::RunMode::sync, &direct_core_call, nullptr});
  table.push_back({"bench_row", shell::RunMode::sync, &row_in_place, nullptr});
  return table;
}

double timed_on_command_thread(shell::Dispatcher& dispatcher, std::string_view name, const std::string& args) {
  return std::stod(call(dispatcher, name, args));
}

struct Figure {
  double direct = 0;      // the bare core call, on the command thread
  double handed_off = 0;  // the bare core call handed to the command thread, as its caller waits for it
  double dispatched = 0;  // the command through the door, as its caller waits for it
  double row = 0;         // the command's row on the command thread: JSON in and out, no hop
  double caller_direct = 0;  // the bare core call on the calling thread, for information
};

template <typename Direct>
std::vector<Figure> measure(shell::Dispatcher& dispatcher, std::string_view name, const std::string& args,
                            std::int64_t chat, Direct direct) {
  const std::string direct_args = R"({"chatId":)" + std::to_string(chat) + "}";
  shell::JsonValue row_request{{"command", name}, {"args", args}};
  const std::string row_args = row_request.dump();
  for (int i = 0; i < 20; ++i) {  // warm the page cache and the allocator
    direct();
    call(dispatcher, name, args);
  }
  std::vector<Figure> rounds;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> d, h, s, r, c;
    // Interleaved in short runs, so load on the machine hits all alike. A run, not single calls: a
    // call right after one made on another thread finds the store's pages in that thread's core's
    // cache and pays to bring them over, which the window's calls, all on the command thread, do not.
    for (int i = 0; i < kCallsPerRound; i += kRun) {
      for (int k = 0; k < kRun; ++k) {
        double inner = 0;
        h.push_back(seconds_of([&] { inner = timed_on_command_thread(dispatcher, "bench_direct", direct_args); }));
        d.push_back(inner);
      }
      for (int k = 0; k < kRun; ++k) s.push_back(seconds_of([&] { call(dispatcher, name, args); }));
      for (int k = 0; k < kRun; ++k) r.push_back(timed_on_command_thread(dispatcher, "bench_row", row_args));
    }
    // The calling thread's own calls come after the round's: between the others they would move
    // the store's pages to the calling thread's core and back.
    for (int i = 0; i < kCallsPerRound; ++i) c.push_back(seconds_of(direct));
    rounds.push_back({median(d), median(h), median(s), median(r), median(c)});
  }
  return rounds;
}

void report(const char* what, const std::vector<Figure>& rounds) {
  std::vector<double> direct, handed_off, dispatched, row, caller, ratio, bare_ratio, row_ratio;
  for (const auto& f : rounds) {
    direct.push_back(f.direct);
    handed_off.push_back(f.handed_off);
    dispatched.push_back(f.dispatched);
    row.push_back(f.row);
    caller.push_back(f.caller_direct);
    ratio.push_back(f.dispatched / f.handed_off);
    bare_ratio.push_back(f.dispatched / f.direct);
    row_ratio.push_back(f.row / f.direct);
  }
  std::printf("%s: the bare core call handed to the command thread %.3f ms, through the door with JSON %.3f ms: "
              "median ratio of %zu rounds %.2f (rounds %.2f to %.2f; goal <= 1.30)\n"
              "  against the bare call on the command thread %.3f ms: %.2f (rounds %.2f to %.2f); JSON in and out "
              "%.3f ms: %.2f; the hop there and back %.3f ms for the bare call, %.3f ms for the command; the bare call on "
              "the calling thread %.3f ms\n",
              what, median(handed_off) * 1e3, median(dispatched) * 1e3, rounds.size(), median(ratio),
              percentile(ratio, 0), percentile(ratio, 1), median(direct) * 1e3, median(bare_ratio),
              percentile(bare_ratio, 0), percentile(bare_ratio, 1), median(row) * 1e3, median(row_ratio),
              (median(handed_off) - median(direct)) * 1e3, (median(dispatched) - median(row)) * 1e3,
              median(caller) * 1e3);
  testenv::print_goal("dispatch_bench", std::string(what) + " door/handed-off", median(ratio), "<=", 1.3);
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
  const auto table = bench_table();
  shell::HostSlot no_host;
  shell::Dispatcher dispatcher(context.state(), context.runtime(), no_host, table);
  const std::string chat_args = R"({"accountId":null,"includeArchived":false,"limit":100,"offset":0})";
  const std::string message_args = R"({"chatId":)" + std::to_string(thread) + R"(,"limit":200,"before":null})";
  report("list_chats, 100 of 10,000", measure(dispatcher, "list_chats", chat_args, 0, [&] {
           need(core->list_chats(std::nullopt, false, 100, 0), "list_chats");
         }));
  report("list_messages, 200 with attachments", measure(dispatcher, "list_messages", message_args, thread, [&] {
           need(core->list_messages(thread, 200, std::nullopt), "list_messages");
         }));
  std::filesystem::remove_all(dir);
  return 0;
}
