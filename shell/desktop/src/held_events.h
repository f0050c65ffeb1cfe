#pragma once
// Events that wait for the page to listen: one emitted before the page has subscribed to its name
// (the start-up regrouping may finish while the page still loads) is kept and handed over when the
// page subscribes, instead of being lost.
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace wrenpost::desktop {

class HeldEvents {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  // At most `limit` events wait; past that the oldest is dropped.
  explicit HeldEvents(std::size_t limit = 256) : limit_(limit) {}

  // True when the page listens for `name` and the event goes out now; false when it is kept.
  bool offer(const std::string& name, const std::string& payload_json);
  // The page subscribed to `name`: the events kept for it, oldest first. Later ones pass straight.
  std::vector<Event> listened(const std::string& name);
  // A new document replaced the page: nothing listens until it subscribes again.
  void page_replaced() { listened_.clear(); }

 private:
  std::size_t limit_;
  std::set<std::string> listened_;
  std::deque<Event> held_;
};

}  // namespace wrenpost::desktop
