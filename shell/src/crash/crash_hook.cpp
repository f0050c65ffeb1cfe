#include "crash/crash_hook.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace wrenpost::shell {

namespace {

// Everything the handlers use is prepared here, before any crash: no allocation happens in them.
char g_logs_dir[4096];
char g_log_path[4096 + 32];
std::atomic<bool> g_recording{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxFrames = 64;

void put(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void put_decimal(int fd, long long value) {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  const bool negative = value < 0;
  unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && i > 1);
  if (negative) digits[--i] = '-';
  put(fd, digits + i);
}

// Appends one record. Only async-signal-safe calls, apart from backtrace(), whose library is
// loaded at installation so that it does not allocate here.
void write_record(const char* message, const char* place) {
  ::mkdir(g_logs_dir, 0700);
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  put(fd, "\n=== PANIC @");
  put_decimal(fd, now > 0 ? static_cast<long long>(now) : 0);
  put(fd, " ===\nчто: ");
  put(fd, message);
  put(fd, "\nгде: ");
  put(fd, place);
  put(fd, "\nbacktrace:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  put(fd, "\n");
  ::close(fd);
}

const char* signal_message(int signal) {
  switch (signal) {
    case SIGSEGV: return "сигнал SIGSEGV: обращение к недопустимому адресу памяти";
    case SIGBUS: return "сигнал SIGBUS: ошибка шины";
    case SIGILL: return "сигнал SIGILL: недопустимая инструкция";
    case SIGFPE: return "сигнал SIGFPE: арифметическая ошибка";
    case SIGABRT: return "сигнал SIGABRT: аварийное завершение";
    default: return "неизвестная паника";
  }
}

// Restores the default action and raises the signal again: the process ends as the signal says.
[[noreturn]] void end_by_default(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void on_signal(int signal) {
  // Only the first crash writes: a second one (another thread, or a fault inside the writing)
  // goes straight to the default action.
  if (!g_recording.exchange(true)) write_record(signal_message(signal), "место неизвестно");
  end_by_default(signal);
}

void on_terminate() {
  std::string message = "неизвестная паника";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  } else {
    message = "std::terminate без исключения";
  }
  if (!g_recording.exchange(true)) write_record(message.c_str(), "место неизвестно");
  end_by_default(SIGABRT);
}

void copy_path(char* out, std::size_t size, const std::string& text) {
  std::strncpy(out, text.c_str(), size - 1);
  out[size - 1] = '\0';
}

}  // namespace

// The calling thread's alternate stack, given back when the thread ends.
struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};

void install_thread_signal_stack() {
  thread_local ThreadSignalStack own;
  if (own.memory) return;
  const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  stack_t stack{};
  stack.ss_sp = std::malloc(size);
  if (!stack.ss_sp) return;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(stack.ss_sp);
    return;
  }
  own.memory = stack.ss_sp;
}

void write_crash_record(const std::string& message, std::source_location place) {
  const std::string where = std::string(place.file_name()) + ":" + std::to_string(place.line()) + ":" +
                            std::to_string(place.column());
  // A crash after this one still writes its own record.
  write_record(message.c_str(), where.c_str());
}

void install_crash_hook(const std::filesystem::path& logs_dir) {
  copy_path(g_logs_dir, sizeof g_logs_dir, logs_dir.string());
  copy_path(g_log_path, sizeof g_log_path, (logs_dir / "wrenpost.log").string());
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now rather than inside a handler

  ::signal(SIGPIPE, SIG_IGN);
  install_thread_signal_stack();
  for (const int signal : kSignals) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(signal, &action, nullptr);
  }
  std::set_terminate(on_terminate);
}

}  // namespace wrenpost::shell
