// The loopback redirect listener, driven by raw sockets on 127.0.0.1 from a second thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "oauth/redirect_listener.h"

namespace wrenpost::oauth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kState = "expected-state-0123456789";

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// One request on its own connection; returns the whole answer.
std::string request(std::uint16_t port, std::string_view bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  send_all(fd, bytes);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

struct ListenerRun {
  std::uint16_t port = 0;
  std::future<Result<std::string>> result;
  std::shared_ptr<asio::io_context> stop;
};

ListenerRun start(RedirectOptions options = {}) {
  options.wait = 20s;  // a safety net only: every test ends well before
  auto listener = bind_loopback(0);
  EXPECT_TRUE(listener.ok());
  ListenerRun run;
  run.port = listener->port();
  run.stop = listener->stop_handle();
  run.result = std::async(std::launch::async, [l = std::move(listener).value(), options]() mutable {
    return handle_redirect(std::move(l), kState, options);
  });
  return run;
}

std::string error_of(Result<std::string> r) { return r.ok() ? "ok: " + r.value() : r.error().display(); }

TEST(RedirectListenerTest, DecidesOnTheFirstRedirectRequest) {
  const std::string state = std::string("state=") + kState;
  struct Case {
    std::string target;
    std::string outcome;   // "ok: <code>" or the error text
    std::size_t page_len;  // 262: success page, 230: cancel page
  };
  const Case cases[] = {
      {"/?code=4%2F0A+b&" + state, "ok: 4/0A b", 262},
      {"/?" + state + "&code=xyz&scope=mail", "ok: xyz", 262},
      {"/?code=xyz", "несовпадение state — ответ отклонён", 262},
      {"/?code=xyz&state=other", "несовпадение state — ответ отклонён", 262},
      {"/?code=xyz&state=" + std::string(kState) + "x", "несовпадение state — ответ отклонён", 262},
      {"/?error=access_denied&" + state, "провайдер отказал в доступе: access_denied", 230},
      {"/?error=access_denied&code=xyz&" + state, "провайдер отказал в доступе: access_denied", 262},
      {"/?" + state, "в ответе нет кода авторизации", 230},
      {"/", "в ответе нет кода авторизации", 230},
  };
  for (const auto& c : cases) {
    ListenerRun run = start();
    std::string answer = request(run.port, get(c.target));
    EXPECT_EQ(error_of(run.result.get()), c.outcome) << c.target;
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(c.page_len) + "\r\nConnection: close\r\n\r\n"),
              std::string::npos)
        << c.target;
    EXPECT_NE(answer.find(std::string(c.page_len == 262 ? success_page() : cancel_page())), std::string::npos);
  }
  EXPECT_EQ(success_page().size(), 262u);
  EXPECT_EQ(cancel_page().size(), 230u);
}

TEST(RedirectListenerTest, OtherPathsAndSpareConnectionsDoNotEndTheWait) {
  ListenerRun run = start();
  // A browser's spare connection: opened and closed without a byte.
  int spare = connect_to(run.port);
  close(spare);
  // Another kept open and idle while the real redirect arrives.
  int idle = connect_to(run.port);
  std::string favicon = request(run.port, get("/favicon.ico"));
  EXPECT_EQ(favicon.rfind("HTTP/1.1 404 Not Found", 0), 0u) << favicon;
  std::string answer = request(run.port, get(std::string("/?code=c1&state=") + kState));
  EXPECT_EQ(error_of(run.result.get()), "ok: c1");
  EXPECT_NE(answer.find("Content-Length: 262"), std::string::npos);
  EXPECT_EQ(read_all(idle), "");  // closed without an answer when the sign-in was decided
  close(idle);
}

TEST(RedirectListenerTest, AnswersOnlyAfterTheWholeHead) {
  ListenerRun run = start();
  int fd = connect_to(run.port);
  send_all(fd, std::string("GET /?code=c2&state=") + kState + " HTTP/1.1\r\n");
  std::this_thread::sleep_for(50ms);  // the listener must wait for the rest of the head
  send_all(fd, "Host: 127.0.0.1\r\n\r\n");
  std::string answer = read_all(fd);
  close(fd);
  EXPECT_EQ(error_of(run.result.get()), "ok: c2");
  EXPECT_NE(answer.find("Content-Length: 262"), std::string::npos);
}

TEST(RedirectListenerTest, DropsAConnectionThatStallsPastTheReadLimit) {
  RedirectOptions options;
  options.read = 100ms;
  ListenerRun run = start(options);
  int stalled = connect_to(run.port);
  send_all(stalled, "GET /?code=never");
  EXPECT_EQ(read_all(stalled), "");  // closed by the listener after the read limit
  close(stalled);
  // A byte every 20 ms: each read comes quickly, but the head as a whole does not.
  int dripping = connect_to(run.port);
  const std::string head = get("/?code=late&state=x");
  std::size_t sent = 0;
  for (; sent < head.size(); ++sent) {
    if (send(dripping, head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(sent, head.size());  // cut off before the head was complete
  close(dripping);
  request(run.port, get(std::string("/?code=c3&state=") + kState));
  EXPECT_EQ(error_of(run.result.get()), "ok: c3");
}

TEST(RedirectListenerTest, SilentOrDrippingConnectionsNeverKeepTheRedirectOut) {
  ListenerRun run = start();  // the default limits: eight at once, ten seconds for a head
  std::vector<int> squatters;
  for (int i = 0; i < 16; ++i) squatters.push_back(connect_to(run.port));
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    for (int tick = 0; !done; ++tick) {
      for (std::size_t i = 8; i < squatters.size(); ++i) send(squatters[i], "G", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(200ms);  // every place is taken by now
  std::string answer = request(run.port, get(std::string("/?code=c4&state=") + kState));
  done = true;
  dripper.join();
  EXPECT_EQ(error_of(run.result.get()), "ok: c4");
  EXPECT_NE(answer.find("Content-Length: 262"), std::string::npos) << answer;
  for (int fd : squatters) close(fd);
}

TEST(RedirectListenerTest, BrokenRequestsEndTheSignIn) {
  for (std::string bytes : {std::string("GET\r\n\r\n"), "GET /" + std::string(10000, 'a')}) {
    ListenerRun run = start();
    std::string answer = request(run.port, bytes);
    EXPECT_EQ(error_of(run.result.get()), "некорректный HTTP-запрос");
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request", 0), 0u);
  }
}

TEST(RedirectListenerTest, EndsByItsTimeLimitOrWhenStopped) {
  auto listener = bind_loopback(0);
  ASSERT_TRUE(listener.ok());
  RedirectOptions options;
  options.wait = 150ms;
  EXPECT_EQ(error_of(handle_redirect(std::move(listener).value(), kState, options)),
            "истекло время ожидания входа: закройте окно браузера и попробуйте снова");

  ListenerRun run = start();
  int idle = connect_to(run.port);
  stop_listener(run.stop);
  EXPECT_EQ(error_of(run.result.get()), "вход прерван");
  close(idle);
  EXPECT_EQ(connect_to(run.port), -1);  // the port is closed once the listener returned
}

TEST(RedirectListenerTest, BusyPortIsAnError) {
  auto first = bind_loopback(0);
  ASSERT_TRUE(first.ok());
  auto second = bind_loopback(first->port());
  ASSERT_FALSE(second.ok());
  EXPECT_GE(second.error().chain().size(), 2u);  // the system's text is attached as the cause
}

}  // namespace
}  // namespace wrenpost::oauth
