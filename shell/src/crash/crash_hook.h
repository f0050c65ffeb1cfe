#pragma once
// Crash records: on std::terminate and on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT in any
// thread, one record is appended to the log file with plain open/write/close, and the process then
// ends by the signal's default action: nothing unwound, no clean-up, nothing on standard error.
//
// The record: an empty line, "=== PANIC @<unix seconds> ===", "что: <message>",
// "где: <place>", "backtrace:" and the crashing thread's frames.
#include <filesystem>
#include <source_location>
#include <string>

namespace wrenpost::shell {

// Installs the hooks for the whole process, with the record going to `logs_dir`/wrenpost.log.
// Also ignores SIGPIPE (a closed socket is an error of its write, not the end of the program) and
// gives the calling thread an alternate signal stack. Call once, early, on the main thread.
void install_crash_hook(const std::filesystem::path& logs_dir);

// Appends a crash record for a start that cannot go on (its message, and the caller's source place),
// as a crash would write it; the caller then ends the process itself, with an exit code.
void write_crash_record(const std::string& message, std::source_location place = std::source_location::current());

// Gives the calling thread its own alternate signal stack, so a stack overflow in it is recorded
// too. Threads the shell starts call it first.
void install_thread_signal_stack();

}  // namespace wrenpost::shell
