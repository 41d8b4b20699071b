// tarsel-test: headless
// The pending-input rule: one field holds uncommitted text; editing another commits it first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wxCryst/framework/PendingInput.h"

using namespace Delmora;

namespace
{
// Drives the pending-input functions with fake fields that only log their names, so the order and
// number of commits can be compared without any window. A text change registers its field in one
// global pointer; a commit, a drop or the field's destruction clears it. Log and pointer are both
// global, so the fixture resets them for each test.
std::vector<std::string> gCommits;

class FakeField : public PendingInputField
{
public:
   explicit FakeField(const std::string& name) : mName(name) {}
   void CommitInput() override
   {
      // Logged before the nested commit, so a recursion into this field would show as a repeated
      // name.
      gCommits.push_back(mName);
      // A commit that triggers another commit must not recurse into this field.
      if (mCommitAgain) CommitPendingInput();
   }
   std::string mName;
   bool mCommitAgain = false;
};

struct PendingInputTest : testing::Test
{
   void SetUp() override
   {
      gCommits.clear();
      gPendingInputField = nullptr;
   }
   // The fields are locals of the test bodies and are gone by now; the next test must not start
   // with a pointer to one of them.
   void TearDown() override { gPendingInputField = nullptr; }
};
} // namespace

TEST_F(PendingInputTest, TypingInAThenBCommitsAAtBsFirstKey)
{
   FakeField a("A"), b("B");
   NoteFieldTextChanged(&a, false);
   // A second key in the field that is already pending must not commit it.
   NoteFieldTextChanged(&a, false);
   EXPECT_TRUE(gCommits.empty());
   NoteFieldTextChanged(&b, false);
   EXPECT_EQ(gCommits, std::vector<std::string>{"A"});
   EXPECT_EQ(gPendingInputField, &b);
   CommitPendingInput(); // Enter in B
   EXPECT_EQ(gCommits, (std::vector<std::string>{"A", "B"}));
   EXPECT_EQ(gPendingInputField, nullptr);
   CommitPendingInput(); // a command afterwards finds nothing pending
   EXPECT_EQ(gCommits.size(), 2u);
}

TEST_F(PendingInputTest, SelfUpdatingWritesNeverMakeAFieldPending)
{
   FakeField a("A");
   // The true flag marks a write made by the program itself, not by the user.
   NoteFieldTextChanged(&a, true);
   EXPECT_EQ(gPendingInputField, nullptr);
}

TEST_F(PendingInputTest, PointerClearedBeforeCommitSoReentryIsSafe)
{
   FakeField a("A");
   a.mCommitAgain = true;
   NoteFieldTextChanged(&a, false);
   CommitPendingInput();
   // One entry only: the nested CommitPendingInput() already finds a null pointer. Were the
   // pointer cleared after the commit, the two calls would recurse without end.
   EXPECT_EQ(gCommits, std::vector<std::string>{"A"});
}

TEST_F(PendingInputTest, DroppedFieldIsNotCommittedAndDestroyedFieldLeaves)
{
   FakeField a("A");
   NoteFieldTextChanged(&a, false);
   DropPendingInput(&a);
   CommitPendingInput();
   EXPECT_TRUE(gCommits.empty());
   {
      FakeField b("B");
      // The field goes out of scope while pending. Its destructor has to clear the pointer, and
      // the log, still empty further down, shows that it does not commit.
      NoteFieldTextChanged(&b, false);
   }
   EXPECT_EQ(gPendingInputField, nullptr);
   FakeField c("C");
   NoteFieldTextChanged(&c, false);
   CommitIfPending(&a); // not the pending one
   EXPECT_TRUE(gCommits.empty());
   CommitIfPending(&c);
   EXPECT_EQ(gCommits, std::vector<std::string>{"C"});
}
