/*
 * Passes an event straight through once its name is listened for, and otherwise queues it up to
 * the limit.
 */
#include "held_events.h"

namespace wrenpost::desktop {

bool HeldEvents::offer(const std::string& name, const std::string& payload_json) {
  if (listened_.contains(name)) return true;
  if (limit_ == 0) return false;
  if (held_.size() == limit_) held_.pop_front();
  held_.push_back({name, payload_json});
  return false;
}

// Splits the queue in one pass, so both the events handed over and those still waiting keep their
// order.
std::vector<HeldEvents::Event> HeldEvents::listened(const std::string& name) {
  listened_.insert(name);
  std::vector<Event> due;
  std::deque<Event> rest;
  for (auto& event : held_) {
    if (event.name == name) due.push_back(std::move(event));
    else rest.push_back(std::move(event));
  }
  held_ = std::move(rest);
  return due;
}

}  // namespace wrenpost::desktop
