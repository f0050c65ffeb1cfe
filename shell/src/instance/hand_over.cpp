/*
 * Passes one start's command line and folder to another process over a Unix stream socket, one
 * JSON request per connection. The sender connects, writes the request, shuts down its writing
 * side to mark the end, and waits for the short answer. The server's thread polls its listener
 * together with an eventfd and handles connections one after another, reading each to its end
 * before decoding it. Both sides build the address through the same helper, and both have to
 * derive the same path from the same data folder.
 */
#include "instance/hand_over.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "api/json.h"
#include "util/log.h"

namespace wrenpost::shell {

namespace {

// One byte of sun_path is kept for the terminating zero.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;  // 107
constexpr std::string_view kAnswer = "ok\n";
constexpr int kConnectionReadMillis = 2000;

// FNV-1a over the bytes: the same text gives the same number in every process, which two starts
// need to arrive at one socket name. The cast stops bytes above 0x7f from being sign-extended into
// the upper bits.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// None for an empty or too long path. The address starts zeroed and the length check leaves a byte
// over, so the copied path is always zero-terminated.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.size() > kMaxSocketPath) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

std::string encode(const HandOverRequest& request) {
  api::json::Writer w;
  w.begin_object().key("args").begin_array();
  for (const auto& arg : request.args) w.string(arg);
  w.end_array().key("cwd").string(request.cwd).end_object();
  return w.take();
}

// Lenient about fields, strict about the whole: text that is not a JSON object gives none, while a
// missing or mistyped field stays empty. For example {"args":["a",5]} gives the one argument "a"
// and an empty cwd.
std::optional<HandOverRequest> decode(std::string_view text) {
  auto document = api::json::parse_document(text);
  if (!document || !document->is_object()) return std::nullopt;
  HandOverRequest request;
  if (auto args = document->find("args"); args != document->end() && args->is_array())
    for (const auto& arg : *args)
      if (arg.is_string()) request.args.push_back(arg.get<std::string>());
  if (auto cwd = document->find("cwd"); cwd != document->end() && cwd->is_string()) request.cwd = cwd->get<std::string>();
  return request;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so signals that interrupt poll do not lengthen the wait. Less
    // than a millisecond left rounds down to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up or socket error also ends the wait with true; the recv that follows reports it.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error instead of a SIGPIPE. A
    // send may take only part of the bytes, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> hand_over_socket_path(const std::filesystem::path& data_dir,
                                                           const std::optional<std::string>& runtime_dir) {
  // "/wrenpost.sock" adds 14 bytes, so a data folder path of 93 bytes still fits (107) and one of
  // 94 goes on to the runtime folder.
  auto beside_data = data_dir / "wrenpost.sock";
  if (beside_data.string().size() <= kMaxSocketPath) return beside_data;
  // A relative runtime folder would mean different places to starts with different working
  // folders.
  if (!runtime_dir || runtime_dir->empty() || (*runtime_dir)[0] != '/') return std::nullopt;
  auto in_runtime = std::filesystem::path(*runtime_dir) / fmt::format("wrenpost-{:016x}.sock", fnv1a(data_dir.string()));
  if (in_runtime.string().size() <= kMaxSocketPath) return in_runtime;
  return std::nullopt;
}

Result<std::unique_ptr<HandOverServer>> HandOverServer::start(std::filesystem::path socket_path,
                                                              std::function<void(HandOverRequest)> on_request) {
  auto address = socket_address(socket_path);
  if (!address) return Error("путь сокета слишком длинный");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Error(fmt::format("не удалось создать сокет: {}", std::strerror(errno)));
  ::unlink(socket_path.c_str());
  // bind makes the socket file with the umask's mode: narrowed to the user before anyone is let in.
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(listener);
    return Error(fmt::format("не удалось открыть сокет передачи запуска: {}", std::strerror(error)));
  }
  const int stop_event = ::eventfd(0, EFD_CLOEXEC);
  if (stop_event < 0) {
    ::close(listener);
    ::unlink(socket_path.c_str());
    return Error(fmt::format("eventfd: {}", std::strerror(errno)));
  }
  return std::unique_ptr<HandOverServer>(
      new HandOverServer(std::move(socket_path), listener, stop_event, std::move(on_request)));
}

// The thread starts in the initialiser list and uses the other members at once, so thread_ has to
// stay the last one declared.
HandOverServer::HandOverServer(std::filesystem::path path, int listener, int stop_event,
                               std::function<void(HandOverRequest)> on_request)
    : path_(std::move(path)), listener_(listener), stop_event_(stop_event), on_request_(std::move(on_request)),
      thread_([this] { serve(); }) {}

// The eventfd is never read, so it stays readable and the thread sees it even if it is busy with a
// connection now. The join comes before the closes so that serve() never polls a closed
// descriptor. Must not run inside on_request_, where the thread would join itself.
HandOverServer::~HandOverServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_event_, &one, sizeof one);
  thread_.join();
  ::close(listener_);
  ::close(stop_event_);
  ::unlink(path_.c_str());
}

void HandOverServer::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    if (!(watched[0].revents & POLLIN)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void HandOverServer::answer(int connection) {
  std::string message;
  char buffer[4096];
  // One deadline for the whole request, not for each read, so a slow sender cannot hold up the
  // next connections by trickling bytes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionReadMillis);
  for (;;) {
    if (!wait_for(connection, POLLIN, deadline)) return;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    // End of input is the only mark that the request is complete.
    if (n == 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
    if (message.size() > kHandOverMaxBytes) return;
  }
  auto request = decode(message);
  if (!request) return;
  // Called before the answer is sent, so "ok" tells the sender that the callback has already
  // returned.
  on_request_(std::move(*request));
  send_all(connection, kAnswer);
}

HandOverResult send_hand_over(const std::filesystem::path& socket_path, const HandOverRequest& request,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto address = socket_address(socket_path);
  if (!address) return HandOverResult::failed;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOverResult::failed;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int error = errno;
    ::close(fd);
    // No socket file, or a file nobody listens on: the caller may try again. Other errors are
    // final.
    return error == ENOENT || error == ECONNREFUSED ? HandOverResult::not_listening : HandOverResult::failed;
  }
  std::string message = encode(request);
  // The server drops larger requests without an answer.
  if (message.size() > kHandOverMaxBytes) message = encode({{}, request.cwd});  // the arguments do not matter
  HandOverResult result = HandOverResult::failed;
  // Without the shutdown the server would keep waiting for more input until its deadline and never
  // answer.
  if (send_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
    std::string reply;
    char buffer[16];
    // The answer may come in pieces, such as "o" and then "k\n", so they are gathered until three
    // bytes are there.
    while (reply.size() < kAnswer.size() && wait_for(fd, POLLIN, deadline)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    if (reply == kAnswer) result = HandOverResult::delivered;
  }
  ::close(fd);
  return result;
}

}  // namespace wrenpost::shell
