/*
 * Lets one thread wait until another has handled its numbered request. RequestUpdate takes the
 * next number, posts it and sleeps on the condition; MarkDone raises mDone and wakes the sleepers.
 * The state they share is guarded by mMutex, and SetViewAlive(true) must come before a request can
 * be posted.
 */
#include "wxCryst/structure/ViewUpdateHandshake.h"

namespace Delmora
{

ViewUpdateHandshake::ViewUpdateHandshake(std::chrono::milliseconds timeout) : mTimeout(timeout) {}

ViewUpdateHandshake::~ViewUpdateHandshake()
{
   Close();
}

ViewUpdateHandshake::Result
ViewUpdateHandshake::RequestUpdate(const std::function<void(uint64_t)>& post)
{
   std::unique_lock<std::mutex> lock(mMutex);
   if (!mViewAlive || mClosed) return Result::NoView;
   const uint64_t seq = ++mRequested;
   if (post) post(seq);
   ++mWaiters;
   const bool released = mCondition.wait_for(
      lock, mTimeout, [this, seq] { return mDone >= seq || !mViewAlive || mClosed; });
   // A handled request counts as Updated even if the view closed before this thread woke.
   const Result result =
      !released ? Result::TimedOut : (mDone >= seq ? Result::Updated : Result::ViewClosed);
   --mWaiters;
   // Close() may be waiting for the last waiter to leave.
   if (mClosed) mCondition.notify_all();
   return result;
}

void ViewUpdateHandshake::MarkDone(uint64_t seq)
{
   std::lock_guard<std::mutex> lock(mMutex);
   // Without this limit a number not yet given out would complete later requests in advance: after
   // 3 requests, 9 counts as 3 and request 4 still waits.
   if (seq > mRequested) seq = mRequested;
   if (seq <= mDone) return;
   mDone = seq;
   mCondition.notify_all();
}

void ViewUpdateHandshake::SetViewAlive(bool alive)
{
   std::lock_guard<std::mutex> lock(mMutex);
   mViewAlive = alive;
   if (!alive) mCondition.notify_all();
}

void ViewUpdateHandshake::Close()
{
   std::unique_lock<std::mutex> lock(mMutex);
   mClosed = true;
   mViewAlive = false;
   mCondition.notify_all();
   // The mutex and condition must outlive the waits, so the destructor may go on only when the
   // last waiter has left.
   mCondition.wait(lock, [this] { return mWaiters == 0; });
}

bool ViewUpdateHandshake::IsViewAlive() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mViewAlive && !mClosed;
}

uint64_t ViewUpdateHandshake::GetLastRequest() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mRequested;
}

uint64_t ViewUpdateHandshake::GetLastDone() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mDone;
}

int ViewUpdateHandshake::GetWaiterCount() const
{
   std::lock_guard<std::mutex> lock(mMutex);
   return mWaiters;
}

void ViewUpdateHandshake::SetTimeout(std::chrono::milliseconds timeout)
{
   std::lock_guard<std::mutex> lock(mMutex);
   mTimeout = timeout;
}

} // namespace Delmora
