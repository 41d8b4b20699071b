// Helpers shared by the test files: a temporary working folder, reading a written file,
// and capturing or silencing the standard output.
#ifndef TARSEL_TESTS_TESTSUPPORT_H
#define TARSEL_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Delmora/core/General.h"

namespace tarsel_test
{

/// An empty folder under /tmp made the working folder (a raised DelmoraException saves the
/// objects into the working folder). Leave() goes back and removes the folder with its files.
class TempWorkDir
{
public:
   /// Makes /tmp/<prefix>XXXXXX and enters it (fails the test where it cannot).
   void Enter(const std::string& prefix = "tarsel_")
   {
      std::error_code ec;
      mOldDir = std::filesystem::current_path(ec).string();
      ASSERT_FALSE(ec) << ec.message();
      std::string tmpl = "/tmp/" + prefix + "XXXXXX";
      ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
      mDir = tmpl;
      std::filesystem::current_path(mDir, ec);
      ASSERT_FALSE(ec) << "cannot enter " << mDir << ": " << ec.message();
   }
   void Leave()
   {
      if (mDir.empty()) return;
      std::error_code ec;
      std::filesystem::current_path(mOldDir, ec);
      EXPECT_FALSE(ec) << "cannot return to " << mOldDir << ": " << ec.message();
      std::filesystem::remove_all(mDir, ec);
      mDir.clear();
   }
   /// Names of the files of the folder, sorted.
   std::vector<std::string> Files() const
   {
      std::vector<std::string> v;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(mDir, ec))
         v.push_back(e.path().filename().string());
      std::sort(v.begin(), v.end());
      return v;
   }
   /// Names of the files of the folder that match a regular expression, sorted.
   std::vector<std::string> FilesMatching(const std::string& pattern) const
   {
      std::vector<std::string> v;
      const std::regex re(pattern);
      for (const std::string& f : Files())
         if (std::regex_match(f, re)) v.push_back(f);
      return v;
   }
   std::string mOldDir, mDir;
};

/// Runs each test of the fixture in a fresh temporary working folder.
class TempDirTest : public ::testing::Test, public TempWorkDir
{
protected:
   explicit TempDirTest(const char* prefix = "tarsel_") : mPrefix(prefix) {}
   void SetUp() override { Enter(mPrefix); }
   void TearDown() override { Leave(); }
   const char* mPrefix;
};

/// Runs every test of an executable in one temporary working folder.
class TempDirEnvironment : public ::testing::Environment, public TempWorkDir
{
public:
   explicit TempDirEnvironment(const char* prefix = "tarsel_") : mPrefix(prefix) {}
   void SetUp() override { Enter(mPrefix); }
   void TearDown() override { Leave(); }
   const char* mPrefix;
};

/// The whole content of a file ("" where it cannot be read).
inline std::string ReadFile(const std::string& name)
{
   std::ifstream in(name.c_str(), std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

/// Lines of a text.
inline std::vector<std::string> Lines(const std::string& text)
{
   std::vector<std::string> v;
   std::istringstream is(text);
   std::string line;
   while (std::getline(is, line)) v.push_back(line);
   return v;
}

/// Captures what the library writes to std::cout while it lives (gtest's own output is
/// left alone).
class CoutCapture
{
public:
   CoutCapture() : mOld(std::cout.rdbuf(mText.rdbuf())) {}
   ~CoutCapture() { std::cout.rdbuf(mOld); }
   CoutCapture(const CoutCapture&) = delete;
   CoutCapture& operator=(const CoutCapture&) = delete;
   std::string Text() const { return mText.str(); }

private:
   std::ostringstream mText;
   std::streambuf* mOld;
};

/// Silences the user messages (gMessageSink) while it lives.
class QuietMessages
{
public:
   QuietMessages() : mOldSink(Delmora::gMessageSink)
   {
      Delmora::gMessageSink = [](const std::string&) {};
   }
   ~QuietMessages() { Delmora::gMessageSink = mOldSink; }
   QuietMessages(const QuietMessages&) = delete;
   QuietMessages& operator=(const QuietMessages&) = delete;

private:
   void (*mOldSink)(const std::string&);
};

/// Silences std::cout and the user messages while it lives; test failures still show.
class QuietOutput
{
private:
   QuietMessages mMessages;
   CoutCapture mCout;
};

/// The user messages recorded by RecordMessage.
inline std::vector<std::string> gMessages;
inline void RecordMessage(const std::string& m)
{
   gMessages.push_back(m);
}

/// Records the user messages (gMessageSink) into gMessages, emptied first, while it lives.
class MessageCapture
{
public:
   MessageCapture() : mOldSink(Delmora::gMessageSink)
   {
      gMessages.clear();
      Delmora::gMessageSink = &RecordMessage;
   }
   ~MessageCapture() { Delmora::gMessageSink = mOldSink; }
   MessageCapture(const MessageCapture&) = delete;
   MessageCapture& operator=(const MessageCapture&) = delete;

private:
   void (*mOldSink)(const std::string&);
};

/// The DelmoraExceptions raised while it lives save no model file.
class NoSave
{
public:
   NoSave() : mGuard(Delmora::gDelmoraExceptionSaveGuard)
   {
      Delmora::gDelmoraExceptionSaveGuard = true;
   }
   ~NoSave() { Delmora::gDelmoraExceptionSaveGuard = mGuard; }
   NoSave(const NoSave&) = delete;
   NoSave& operator=(const NoSave&) = delete;

private:
   bool mGuard;
};

/// As MessageCapture, and the expected DelmoraExceptions save no model file.
class MessageCaptureNoSave : public MessageCapture
{
private:
   NoSave mNoSave;
};

/// Default stream state on std::cout while a test prints, restored afterwards.
class CoutState
{
public:
   CoutState() : mFlags(std::cout.flags()), mPrecision(std::cout.precision())
   {
      std::cout.flags(std::ios_base::fmtflags(std::ios_base::dec | std::ios_base::skipws));
      std::cout.precision(6);
   }
   ~CoutState()
   {
      std::cout.flags(mFlags);
      std::cout.precision(mPrecision);
   }
   CoutState(const CoutState&) = delete;
   CoutState& operator=(const CoutState&) = delete;

private:
   std::ios_base::fmtflags mFlags;
   std::streamsize mPrecision;
};

} // namespace tarsel_test

#endif
