/*
 * Measures accessibility requests while leaving their results unchanged. Each query override wraps
 * the matching call on the inner client in a lambda and hands it to timed, which runs it on the
 * calling thread, updates the shared counters and returns the answer. Batches and subscriptions
 * are forwarded without being timed. A test typically resets the counters, runs the code of
 * interest through this object and then reads the totals.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Dapplin/platform/atspi/AtspiClient.hpp"

namespace dapplin::testing {

// An AtspiClient that passes every request to another and counts them, and among them those
// that took longer than `slow` (a request libatspi answers from its cache takes a few
// microseconds; one the application answers, a round trip, takes far longer), those that
// took the whole request timeout (the application did not answer in time, so libatspi gave
// up), and the longest. For live tests and benchmarks. Any thread.
class CountingAtspiClient final : public AtspiClient {
 public:
  // The inner client is held by reference and must outlive this object. The slow limit is fixed at
  // construction.
  explicit CountingAtspiClient(AtspiClient& inner,
                               std::chrono::microseconds slow = std::chrono::microseconds(40))
      : inner(inner), slow(slow) {}

  // The getters load their counters separately, so while other threads are making requests the
  // figures may belong to slightly different moments.
  std::size_t requests() const { return requestCount.load(); }
  std::size_t slowRequests() const { return slowCount.load(); }
  std::size_t requestsThatTookTheTimeout() const { return timeoutCount.load(); }
  std::chrono::nanoseconds longestRequest() const {
    return std::chrono::nanoseconds(longestCount.load());
  }
  // Clears the counters one after another, not as a single step. A request already running is
  // counted when it finishes, after the reset, so call this between requests when exact totals
  // matter.
  void reset() {
    requestCount = 0;
    slowCount = 0;
    timeoutCount = 0;
    longestCount = 0;
  }

  std::vector<ElementHandle> applications() override {
    return timed([&] { return inner.applications(); });
  }
  // An absent answer is counted and timed like any other, here and in the other optional-returning
  // queries, so the totals say nothing about success.
  std::optional<std::int32_t> processId(const ElementHandle& a) override {
    return timed([&] { return inner.processId(a); });
  }
  std::optional<int> childCount(const ElementHandle& e) override {
    return timed([&] { return inner.childCount(e); });
  }
  std::optional<ElementHandle> childAt(const ElementHandle& e, int i) override {
    return timed([&] { return inner.childAt(e, i); });
  }
  std::optional<ElementHandle> parent(const ElementHandle& e) override {
    return timed([&] { return inner.parent(e); });
  }
  std::optional<int> indexInParent(const ElementHandle& e) override {
    return timed([&] { return inner.indexInParent(e); });
  }
  std::optional<std::string> role(const ElementHandle& e) override {
    return timed([&] { return inner.role(e); });
  }
  std::optional<std::string> name(const ElementHandle& e) override {
    return timed([&] { return inner.name(e); });
  }
  std::optional<std::string> description(const ElementHandle& e) override {
    return timed([&] { return inner.description(e); });
  }
  std::optional<AtspiStates> states(const ElementHandle& e) override {
    return timed([&] { return inner.states(e); });
  }
  std::optional<Rect> extents(const ElementHandle& e) override {
    return timed([&] { return inner.extents(e); });
  }
  std::optional<std::string> text(const ElementHandle& e) override {
    return timed([&] { return inner.text(e); });
  }
  std::optional<Rect> textExtents(const ElementHandle& e) override {
    return timed([&] { return inner.textExtents(e); });
  }
  std::optional<std::vector<ElementHandle>> relationTargets(const ElementHandle& e,
                                                            AtspiRelationKind r) override {
    return timed([&] { return inner.relationTargets(e, r); });
  }
  std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& e, Point p) override {
    return timed([&] { return inner.accessibleAtPoint(e, p); });
  }
  std::optional<Rect> windowExtents(const ElementHandle& e) override {
    return timed([&] { return inner.windowExtents(e); });
  }
  std::optional<ElementHandle> accessibleAtWindowPoint(const ElementHandle& e, Point p) override {
    return timed([&] { return inner.accessibleAtWindowPoint(e, p); });
  }
  std::optional<bool> containsWindowPoint(const ElementHandle& e, Point p) override {
    return timed([&] { return inner.containsWindowPoint(e, p); });
  }
  std::optional<double> currentValue(const ElementHandle& e) override {
    return timed([&] { return inner.currentValue(e); });
  }
  std::optional<int> tableRowOfChild(const ElementHandle& t, int i) override {
    return timed([&] { return inner.tableRowOfChild(t, i); });
  }
  std::optional<int> tableRowCount(const ElementHandle& t) override {
    return timed([&] { return inner.tableRowCount(t); });
  }
  std::optional<ElementHandle> tableCellAt(const ElementHandle& t, int r, int c) override {
    return timed([&] { return inner.tableCellAt(t, r, c); });
  }
  std::optional<std::vector<int>> tableSelectedRows(const ElementHandle& t) override {
    return timed([&] { return inner.tableSelectedRows(t); });
  }
  // The batch itself adds nothing to the totals. Requests that the job makes through this object
  // are counted one by one; those it makes directly on the inner client are not.
  void batch(const std::function<void()>& job) override { inner.batch(job); }
  std::unique_ptr<AtspiSubscription> subscribe(const std::vector<std::string>& types,
                                               EventHandler handler) override {
    // The handler goes straight to the inner client, so delivered events are not counted; requests
    // the handler makes through this object are.
    return inner.subscribe(types, std::move(handler));
  }

 private:
  // The return type follows the lambda's, so one template serves every query. The request must
  // return a value, because the result is kept while the counters are updated.
  template <typename Request>
  auto timed(Request request) -> decltype(request()) {
    // The steady clock never jumps when the system time is set, so a duration cannot come out
    // negative.
    const auto start = std::chrono::steady_clock::now();
    auto result = request();
    const auto took = std::chrono::steady_clock::now() - start;
    // Counted only once the answer is back: a request still in progress is missing from the total,
    // and so is one that throws.
    ++requestCount;
    // Strictly longer: with the default limit, exactly 40 microseconds is not slow, but 41 is.
    if (took > slow) ++slowCount;
    // The timeout is taken as seconds, fractions included. A request that reaches it is also
    // counted as slow whenever the slow limit is shorter than the timeout.
    if (took >= std::chrono::duration<double>(kAtspiRequestTimeout)) ++timeoutCount;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    // Raises the maximum without a lock. A failed exchange reloads longest with the current value
    // and the test runs again. Say 50 is stored and this request took 80: if another thread stores
    // 90 first, the exchange fails, longest becomes 90 and the loop ends, keeping the larger
    // value.
    for (auto longest = longestCount.load();
         nanoseconds > longest && !longestCount.compare_exchange_weak(longest, nanoseconds);) {
    }
    return result;
  }

  AtspiClient& inner;
  std::chrono::microseconds slow;
  // Atomic because requests may come from several threads at once; each counter is exact by
  // itself, with no lock tying them together.
  std::atomic<std::size_t> requestCount{0};
  std::atomic<std::size_t> slowCount{0};
  std::atomic<std::size_t> timeoutCount{0};
  std::atomic<std::int64_t> longestCount{0};  // nanoseconds
};

}  // namespace dapplin::testing
