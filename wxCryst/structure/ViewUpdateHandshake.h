// The handshake by which an optimisation worker has the GUI thread rebuild a crystal's
// display lists and waits until it is done.
#ifndef WXCRYST_VIEWUPDATEHANDSHAKE_H
#define WXCRYST_VIEWUPDATEHANDSHAKE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Delmora
{

/// Requests are numbered; the GUI thread marks the number it has handled, so a wake-up
/// counts only when the worker's own request (or a later one) is done. Closing the view or
/// destroying the handshake releases every waiter at once, and no wait outlasts the timeout.
///
/// The waiting thread must hold no lock that the GUI thread may take before it handles the
/// request (no window mutex in particular).
class ViewUpdateHandshake
{
public:
   enum class Result
   {
      Updated,    ///< the GUI thread handled this request or a later one
      NoView,     ///< no view was open: nothing was posted
      ViewClosed, ///< the view or its owner went away while waiting
      TimedOut    ///< the request was not handled in time
   };

   explicit ViewUpdateHandshake(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
   /// Releases waiters and returns once none is left in a wait.
   ~ViewUpdateHandshake();
   ViewUpdateHandshake(const ViewUpdateHandshake&) = delete;
   ViewUpdateHandshake& operator=(const ViewUpdateHandshake&) = delete;

   /// Worker side: numbers a new request, calls post(number) (under the handshake's lock, so
   /// it must only queue an event), and waits for its handling. Returns at once with NoView
   /// when no view is alive.
   Result RequestUpdate(const std::function<void(uint64_t)>& post);

   /// GUI side: the request numbered seq (and every earlier one) has been handled.
   void MarkDone(uint64_t seq);
   /// GUI side: the view opened (true) or is closing (false, releasing the waiters).
   void SetViewAlive(bool alive);
   /// Owner going away: releases the waiters and refuses later requests; waits until no
   /// thread is left in a wait. Called by the destructor too.
   void Close();

   bool IsViewAlive() const;
   /// Number of the last request made (0 before any).
   uint64_t GetLastRequest() const;
   /// Highest request number marked done.
   uint64_t GetLastDone() const;
   /// Threads waiting now.
   int GetWaiterCount() const;
   void SetTimeout(std::chrono::milliseconds timeout);

private:
   mutable std::mutex mMutex;
   std::condition_variable mCondition;
   uint64_t mRequested = 0;
   uint64_t mDone = 0;
   bool mViewAlive = false;
   bool mClosed = false;
   int mWaiters = 0;
   std::chrono::milliseconds mTimeout;
};

} // namespace Delmora

#endif
