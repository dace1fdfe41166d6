#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace dapplin {

// The registrations of a notifier: callbacks, each with the filter it was registered with
// (a notification name, an event mask; an empty struct where there is none), named by a
// token. One rule for every notifier's delivery:
//   1. A notification reaches the callbacks registered when it starts whose filter matches,
//      in the order they were registered.
//   2. A callback may add or remove registrations, its own included: one removed before its
//      turn is not called, one added meanwhile waits for the next notification.
//   3. A callback is called through a copy, so removing its own registration while it runs
//      is safe.
// Tokens count from 1 and are never reused. Not thread-safe: used on one thread, the main
// thread for every notifier here.
// The filter of registrations that hear every notification.
struct NoFilter {};

template <class Filter, class... Args>
class ObserverList {
 public:
  using Token = std::uint64_t;
  using Callback = std::function<void(Args...)>;

  Token add(Filter filter, Callback callback) {
    const Token token = nextToken++;
    entries.emplace(token, Entry{std::move(filter), std::move(callback)});
    return token;
  }
  // False when the token names no registration (never given, or removed already).
  bool remove(Token token) { return entries.erase(token) != 0; }
  bool empty() const { return entries.empty(); }

  // Calls every registration whose filter `matches` (a predicate on the filter) with `args`.
  template <class Matches>
  void notify(const Matches& matches, Args... args) {
    std::vector<Token> due;
    for (const auto& [token, entry] : entries) {
      if (matches(entry.filter)) due.push_back(token);
    }
    for (const Token token : due) {
      const auto found = entries.find(token);
      if (found == entries.end()) continue;
      const Callback callback = found->second.callback;
      callback(args...);
    }
  }
  // Calls every registration.
  void notifyAll(Args... args) {
    notify([](const Filter&) { return true; }, args...);
  }

 private:
  struct Entry {
    Filter filter;
    Callback callback;
  };
  std::map<Token, Entry> entries;
  Token nextToken = 1;
};

}  // namespace dapplin
