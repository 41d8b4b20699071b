// Captures std::cout into a string while it lives, safely while workers print and the test
// thread reads (the library's own capture in TestSupport.h is for one thread).
#ifndef TARSEL_TESTS_SHAREDCOUTCAPTURE_H
#define TARSEL_TESTS_SHAREDCOUTCAPTURE_H

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "support/TestSupport.h"

namespace tarsel_test
{

class SharedCoutCapture
{
public:
   SharedCoutCapture() : mOld(std::cout.rdbuf(&mBuf)) {}
   ~SharedCoutCapture() { std::cout.rdbuf(mOld); }
   SharedCoutCapture(const SharedCoutCapture&) = delete;
   SharedCoutCapture& operator=(const SharedCoutCapture&) = delete;
   std::string Text()
   {
      std::lock_guard<std::mutex> lock(mBuf.mutex);
      return mBuf.text;
   }

private:
   struct Buf : std::streambuf
   {
      int overflow(int c) override
      {
         std::lock_guard<std::mutex> lock(mutex);
         if (c != EOF) text += char(c);
         return c == EOF ? 0 : c;
      }
      std::streamsize xsputn(const char* s, std::streamsize n) override
      {
         std::lock_guard<std::mutex> lock(mutex);
         text.append(s, size_t(n));
         return n;
      }
      std::mutex mutex;
      std::string text;
   } mBuf;
   std::streambuf* mOld;
};

/// Silences std::cout (several threads may print) and the user messages while it lives.
class QuietWorkers
{
private:
   QuietMessages mMessages;
   SharedCoutCapture mCout;
};

} // namespace tarsel_test

#endif
