// The worker / GUI handshake of the display-list rebuild, with real threads.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "wxCryst/structure/ViewUpdateHandshake.h"

using namespace Delmora;
using Result = ViewUpdateHandshake::Result;
using namespace std::chrono_literals;

namespace
{
/// A stand-in for the GUI thread's event queue: the worker posts request numbers, the
/// "GUI" thread takes them and marks them done.
class FakeGuiQueue
{
public:
   void Post(uint64_t seq)
   {
      std::lock_guard<std::mutex> lock(mMutex);
      mQueue.push_back(seq);
      mCondition.notify_one();
   }
   /// Waits up to timeout for a posted number; 0 when none came.
   uint64_t Take(std::chrono::milliseconds timeout = 2000ms)
   {
      std::unique_lock<std::mutex> lock(mMutex);
      if (!mCondition.wait_for(lock, timeout, [this] { return !mQueue.empty(); })) return 0;
      const uint64_t seq = mQueue.front();
      mQueue.pop_front();
      return seq;
   }

private:
   std::mutex mMutex;
   std::condition_variable mCondition;
   std::deque<uint64_t> mQueue;
};

/// Waits until the handshake has n waiters (or fails after 2 s).
bool WaitForWaiters(const ViewUpdateHandshake& h, int n)
{
   const auto end = std::chrono::steady_clock::now() + 2s;
   while (h.GetWaiterCount() != n)
   {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
   }
   return true;
}
} // namespace

TEST(ViewUpdateHandshake, NoViewPostsNothing)
{
   ViewUpdateHandshake h;
   bool posted = false;
   EXPECT_EQ(h.RequestUpdate([&](uint64_t) { posted = true; }), Result::NoView);
   EXPECT_FALSE(posted);
   EXPECT_EQ(h.GetLastRequest(), 0u);
}

// The GUI may handle a request before the worker has begun to wait (here: at once, inside
// the post); the worker must still see it done, never wait for a signal already given.
TEST(ViewUpdateHandshake, NoLostWakeUp)
{
   ViewUpdateHandshake h(5000ms);
   h.SetViewAlive(true);
   FakeGuiQueue queue;
   std::atomic<bool> stop{false};
   std::thread gui(
      [&]
      {
         while (!stop)
            if (const uint64_t seq = queue.Take(20ms)) h.MarkDone(seq);
      });
   const auto start = std::chrono::steady_clock::now();
   for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(h.RequestUpdate([&](uint64_t seq) { queue.Post(seq); }), Result::Updated) << i;
   stop = true;
   gui.join();
   EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
   EXPECT_EQ(h.GetLastDone(), 2000u);
}

TEST(ViewUpdateHandshake, ClosingTheViewReleasesTheWaiter)
{
   ViewUpdateHandshake h(60000ms);
   h.SetViewAlive(true);
   const auto start = std::chrono::steady_clock::now();
   auto worker = std::async(std::launch::async, [&] { return h.RequestUpdate({}); });
   ASSERT_TRUE(WaitForWaiters(h, 1));
   h.SetViewAlive(false); // the 3D view is closed before it handled the request
   ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
   EXPECT_EQ(worker.get(), Result::ViewClosed);
   EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
   // With the view gone, later requests do not wait at all.
   EXPECT_EQ(h.RequestUpdate({}), Result::NoView);
}

// The owner (the crystal window) is destroyed while two workers wait: both are released,
// and the destructor returns only once neither is left inside the handshake.
TEST(ViewUpdateHandshake, DestroyedOwnerReleasesEveryWaiter)
{
   auto h = std::make_unique<ViewUpdateHandshake>(60000ms);
   h->SetViewAlive(true);
   ViewUpdateHandshake* raw = h.get();
   auto w1 = std::async(std::launch::async, [raw] { return raw->RequestUpdate({}); });
   auto w2 = std::async(std::launch::async, [raw] { return raw->RequestUpdate({}); });
   ASSERT_TRUE(WaitForWaiters(*h, 2));
   h.reset();
   ASSERT_EQ(w1.wait_for(5s), std::future_status::ready);
   ASSERT_EQ(w2.wait_for(5s), std::future_status::ready);
   EXPECT_EQ(w1.get(), Result::ViewClosed);
   EXPECT_EQ(w2.get(), Result::ViewClosed);
}

TEST(ViewUpdateHandshake, UnhandledRequestTimesOut)
{
   ViewUpdateHandshake h(150ms);
   h.SetViewAlive(true);
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(h.RequestUpdate([](uint64_t) {}), Result::TimedOut);
   const auto elapsed = std::chrono::steady_clock::now() - start;
   EXPECT_GE(elapsed, 150ms);
   EXPECT_LT(elapsed, 5s);
   EXPECT_EQ(h.GetWaiterCount(), 0);
}

// Request 1 times out with its update still queued; request 2 then waits. Handling the stale
// update 1, a GUI-side rebuild (which marks nothing) or a redundant wake-up must not release
// request 2; only its own update does.
TEST(ViewUpdateHandshake, StaleRequestDoesNotReleaseANewerOne)
{
   ViewUpdateHandshake h(100ms);
   h.SetViewAlive(true);
   FakeGuiQueue queue;
   EXPECT_EQ(h.RequestUpdate([&](uint64_t seq) { queue.Post(seq); }), Result::TimedOut);
   h.SetTimeout(60000ms);
   auto worker = std::async(std::launch::async, [&]
                            { return h.RequestUpdate([&](uint64_t seq) { queue.Post(seq); }); });
   ASSERT_TRUE(WaitForWaiters(h, 1));
   const uint64_t stale = queue.Take();
   const uint64_t fresh = queue.Take();
   EXPECT_EQ(stale, 1u);
   EXPECT_EQ(fresh, 2u);
   h.MarkDone(stale);
   h.SetViewAlive(true);
   h.MarkDone(0);
   EXPECT_EQ(worker.wait_for(200ms), std::future_status::timeout);
   EXPECT_EQ(h.GetWaiterCount(), 1);
   h.MarkDone(fresh);
   ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
   EXPECT_EQ(worker.get(), Result::Updated);
   // A number never requested is not taken as done.
   h.MarkDone(99);
   EXPECT_EQ(h.GetLastDone(), 2u);
}

// Many workers and a GUI thread that handles the queue late and in bursts: every request
// ends as Updated, none hangs.
TEST(ViewUpdateHandshake, ConcurrentWorkersAllUpdated)
{
   ViewUpdateHandshake h(10000ms);
   h.SetViewAlive(true);
   FakeGuiQueue queue;
   std::atomic<bool> stop{false};
   std::thread gui(
      [&]
      {
         while (!stop)
         {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            while (const uint64_t seq = queue.Take(1ms)) h.MarkDone(seq);
         }
      });
   std::atomic<int> updated{0};
   std::vector<std::thread> workers;
   for (int w = 0; w < 4; ++w)
      workers.emplace_back(
         [&]
         {
            for (int i = 0; i < 200; ++i)
               if (h.RequestUpdate([&](uint64_t seq) { queue.Post(seq); }) == Result::Updated)
                  ++updated;
         });
   for (std::thread& t : workers) t.join();
   stop = true;
   gui.join();
   EXPECT_EQ(updated.load(), 800);
}
