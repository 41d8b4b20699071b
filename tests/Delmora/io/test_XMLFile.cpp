/*
 * Checks how a whole model is saved, first to a stream and then to files named by path. The tests
 * shown here put no object in the model, so a correct save is the bare root element that
 * kEmptyModel describes. Each test works in a temporary folder of its own, made before it and
 * removed after it. Most tests prepare that folder, run one save, then compare the return value,
 * the printed message and the names left in the folder, so that a forgotten temporary file shows
 * up as an extra name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;

namespace
{
class XMLSave : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // mkdtemp overwrites the six X with the name it chose, so this must be a writable array and
      // not a pointer to a literal.
      char tmpl[] = "/tmp/tarsel_xmlfile_XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      mDir = tmpl;
   }
   void TearDown() override
   {
      // rmdir only removes an empty folder, so the contents go first and mDir last. Errors are
      // ignored, since most tests have no "sub". Files() returns a finished list, so nothing is
      // deleted while the folder is still being walked.
      for (const std::string& f : Files()) std::remove((mDir + "/" + f).c_str());
      rmdir((mDir + "/sub").c_str());
      rmdir(mDir.c_str());
   }
   // Names come in the order readdir gives them, which is unspecified: a test that expects several
   // names has to sort them first.
   std::vector<std::string> Files() const
   {
      std::vector<std::string> files;
      if (DIR* d = opendir(mDir.c_str()))
      {
         while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
               files.push_back(e->d_name);
         closedir(d);
      }
      return files;
   }
   // Returns the whole contents; a file that cannot be opened gives an empty string, not an error.
   static std::string Read(const std::string& name)
   {
      std::ifstream f(name.c_str());
      std::ostringstream s;
      s << f.rdbuf();
      return s.str();
   }
   static void Write(const std::string& name, const std::string& text)
   {
      // The stream is a temporary, so the text is flushed and the file closed when this statement
      // ends. An existing file is truncated first.
      std::ofstream(name.c_str()) << text;
   }
   std::string mDir;
};

// Group 1 holds the date up to the seconds; a zone suffix may follow it. regex_match needs the
// whole text to fit, so even a newline after the end tag would fail.
const std::regex kEmptyModel(
   "<Delmora Date=\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)[A-Za-z+0-9]*\">\n</Delmora>");
} // namespace

TEST_F(XMLSave, EmptyModelIsRootWithUtcDate)
{
   // The two clock readings enclose the save. The saved date has whole seconds, so both
   // comparisons further down include equality.
   const std::time_t before = std::time(nullptr);
   std::ostringstream os;
   XMLSaveAllObjects(os);
   const std::time_t after = std::time(nullptr);
   std::smatch m;
   const std::string text = os.str();
   ASSERT_TRUE(std::regex_match(text, m, kEmptyModel)) << text;
   std::tm t = {};
   std::istringstream ds(m[1]);
   char sep;
   ds >> t.tm_year >> sep >> t.tm_mon >> sep >> t.tm_mday >> sep >> t.tm_hour >> sep >> t.tm_min >>
      sep >> t.tm_sec;
   // A tm counts years from 1900 and months from 0: a year 2001 becomes 101, and month 3 becomes
   // 2. timegm then reads the fields as UTC, where mktime would apply the local zone.
   t.tm_year -= 1900;
   t.tm_mon -= 1;
   EXPECT_GE(timegm(&t), before);
   EXPECT_LE(timegm(&t), after);

   // The tag reader finds the root and its end tag.
   std::istringstream is(text);
   // Both tags read from the same stream, and declarators are initialised from left to right, so
   // root takes the first tag and end the one after it.
   XMLTag root(is), end(is);
   EXPECT_EQ(root.GetName(), "Delmora");
   EXPECT_EQ(root.GetAttributeName(0), "Date");
   EXPECT_EQ(end.GetName(), "Delmora");
   EXPECT_TRUE(end.IsEndTag());
}

TEST_F(XMLSave, FileIsReplacedWholeAndNoTemporaryRemains)
{
   const std::string name = mDir + "/model.xml";
   Write(name,
         "previous contents, longer than the new file will be ...................................");
   EXPECT_TRUE(XMLSaveAllObjects(name));
   EXPECT_TRUE(std::regex_match(Read(name), kEmptyModel)) << Read(name);
   EXPECT_EQ(Files(), std::vector<std::string>{"model.xml"});
}

TEST_F(XMLSave, UnwritableFolderIsReported)
{
   const std::string name = mDir + "/missing/model.xml";
   testing::internal::CaptureStdout();
   EXPECT_FALSE(XMLSaveAllObjects(name));
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "XMLSaveAllObjects(): could not save to file " + name +
                ": No such file or directory\n");
}

TEST_F(XMLSave, FailedRenameKeepsTarget)
{
   // The target is a folder: the rename fails, the folder stays, the temporary goes.
   const std::string name = mDir + "/sub";
   ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
   testing::internal::CaptureStdout();
   EXPECT_FALSE(XMLSaveAllObjects(name));
   const std::string out = testing::internal::GetCapturedStdout();
   // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
   // system's reason open.
   EXPECT_EQ(out.rfind("XMLSaveAllObjects(): could not save to file " + name + ": ", 0), 0u) << out;
   struct stat st;
   ASSERT_EQ(stat(name.c_str(), &st), 0);
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_EQ(Files(), std::vector<std::string>{"sub"});
}

TEST_F(XMLSave, FailedWriteKeepsPreviousFile)
{
   const std::string name = mDir + "/model.xml";
   Write(name, "OLD");
   // Files may not grow beyond 8 bytes while the save runs: the write fails midway.
   rlimit old;
   ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
   rlimit small = old;
   // Only the soft limit goes down. The hard limit stays, so an ordinary process may raise the
   // soft one again after the save.
   small.rlim_cur = 8;
   // Writing past the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
   // the write returns an error instead.
   void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
   std::ostringstream captured; // not a file: files are limited now
   std::streambuf* coutBuf = std::cout.rdbuf(captured.rdbuf());
   const bool saved = XMLSaveAllObjects(name);
   // Output, limit and signal handler are put back before the first check, so that a failing check
   // can report normally and std::cout does not keep a pointer to the local buffer.
   std::cout.rdbuf(coutBuf);
   const std::string out = captured.str();
   setrlimit(RLIMIT_FSIZE, &old);
   std::signal(SIGXFSZ, oldHandler);
   EXPECT_FALSE(saved);
   EXPECT_EQ(out.rfind("XMLSaveAllObjects(): could not save to file " + name + ": ", 0), 0u) << out;
   EXPECT_EQ(Read(name), "OLD");
   EXPECT_EQ(Files(), std::vector<std::string>{"model.xml"});
}

// As careful editors do: the file replaced keeps its permissions, a link is written
// through to its target (and stays a link), in plain and compressed saves.
TEST_F(XMLSave, ReplacedFileKeepsItsModeAndLinksStayLinks)
{
   for (const std::string ext : {".xml", ".xml.gz"})
   {
      SCOPED_TRACE(ext);
      const std::string name = mDir + "/model" + ext;
      Write(name, "OLD");
      // chmod sets the mode exactly, whereas the mode given when a file is created is reduced by
      // the umask.
      ASSERT_EQ(chmod(name.c_str(), 0640), 0);
      ASSERT_TRUE(XMLSaveAllObjects(name));
      struct stat st;
      ASSERT_EQ(stat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);

      const std::string target = mDir + "/target" + ext, link = mDir + "/link" + ext;
      Write(target, "OLD");
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      // The link holds a relative name, which the system resolves from the link's own folder and
      // not from the working directory.
      ASSERT_EQ(symlink(("target" + ext).c_str(), link.c_str()), 0);
      ASSERT_TRUE(XMLSaveAllObjects(link));
      // lstat describes the link itself and stat the file it leads to, so both are needed to see
      // that the link stayed and its target was written.
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_NE(Read(target), "OLD");
      // A dangling link gets its target created.
      std::remove(target.c_str());
      ASSERT_TRUE(XMLSaveAllObjects(link));
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(stat(target.c_str(), &st), 0);
   }
}

// Temporary files left by a killed save of the same file are removed by the next save
// that succeeds; those of other files, of live processes, or of other names stay.
TEST_F(XMLSave, StaleTemporariesOfTheSameFileAreRemovedAfterASave)
{
   // A child that has ended and been waited for gives a process number that no longer belongs to a
   // running process. _exit leaves without running the exit handlers or flushing the buffers
   // copied from the test program.
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) _exit(0);
   ASSERT_EQ(waitpid(child, nullptr, 0), child);
   // The parent process serves as the live one: it exists during the test and is not the process
   // that saves.
   const std::string dead = std::to_string(long(child)), alive = std::to_string(long(getppid()));
   const std::string name = mDir + "/model.xml";
   // Only the first two names should go. The others have a live process number, another base name,
   // no number at all, or a trailing "x" after the counter.
   for (const std::string& f :
        std::vector<std::string>{"model.xml.tmp" + dead + "_1", "model.xml.tmp" + dead + "_12",
                                 "model.xml.tmp" + alive + "_1", "other.xml.tmp" + dead + "_1",
                                 std::string("model.xml.tmpnotes"), "model.xml.tmp" + dead + "_1x"})
      Write(mDir + "/" + f, "partial");
   ASSERT_TRUE(XMLSaveAllObjects(name));
   std::vector<std::string> files = Files();
   std::sort(files.begin(), files.end());
   std::vector<std::string> expected = {"model.xml", "model.xml.tmp" + alive + "_1",
                                        "other.xml.tmp" + dead + "_1", "model.xml.tmpnotes",
                                        "model.xml.tmp" + dead + "_1x"};
   std::sort(expected.begin(), expected.end());
   EXPECT_EQ(files, expected);
}

// A name that is not a regular file (a pipe, a device, a folder) is never replaced.
TEST_F(XMLSave, PipesAndFoldersAreNotReplaced)
{
   ASSERT_EQ(mkdir((mDir + "/sub").c_str(), 0755), 0);
   const std::string pipe = mDir + "/pipe";
   // Opening a pipe for writing normally waits for a reader, and there is none here, so a save
   // that simply opened it would hang.
   ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
   std::ostringstream captured;
   std::streambuf* coutBuf = std::cout.rdbuf(captured.rdbuf());
   const bool toFolder = XMLSaveAllObjects(mDir + "/sub");
   const bool toPipe = XMLSaveAllObjects(pipe);
   std::cout.rdbuf(coutBuf);
   EXPECT_FALSE(toFolder);
   EXPECT_FALSE(toPipe);
   EXPECT_NE(captured.str().find(pipe + ": not a regular file"), std::string::npos)
      << captured.str();
   struct stat st;
   ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
   EXPECT_TRUE(S_ISFIFO(st.st_mode));
   std::vector<std::string> files = Files();
   std::sort(files.begin(), files.end());
   EXPECT_EQ(files, (std::vector<std::string>{"pipe", "sub"}));
}
