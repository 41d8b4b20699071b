// Field windows under a display: numeric fields show scaled values and commit typed text,
// the pending-input rule across fields, refreshes from another thread reach the controls only
// through the GUI thread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include <wx/frame.h>

#include "Delmora/core/General.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;

namespace
{
// A titled window whose name field reports to it.
class NamedWindow : public WXCrystObj
{
public:
   // The true argument gives the window its title field, which OnFieldChanged() reads through
   // mpWXTitle.
   explicit NamedWindow(wxWindow* parent) : WXCrystObj(parent, true) {}
   // Keeps the id and the title's value as they are at the moment of the call, so a test can see
   // that the typed text had reached the title before its owner was told.
   bool OnFieldChanged(const int id) override
   {
      lastId = id;
      name = mpWXTitle->GetValue();
      return true;
   }
   int lastId = 0;
   std::string name;
};

struct FieldTest : testing::Test
{
   void SetUp() override
   {
      frame = new wxFrame(nullptr, wxID_ANY, "fields", wxPoint(0, 0), wxSize(400, 300));
      frame->Show();
   }
   void TearDown() override
   {
      // Cleared before the frame goes: a field destroyed while pending commits its text, and here
      // it would write into a local variable of a test body that has already ended.
      gPendingInputField = nullptr;
      frame->Destroy();
      // A frame is deleted only when events are processed, so the queue is run here to finish the
      // destruction before the next test.
      PumpEvents();
   }
   // Types into a text control as the user would (text-update event, then Enter when asked).
   static void Type(wxTextCtrl* ctrl, const std::string& text, const bool enter)
   {
      // SetValue() is needed here, since ChangeValue() would send no event and the field would
      // never become pending.
      ctrl->SetValue(wxString::FromUTF8(text.c_str())); // emits the text-update event
      if (enter)
      {
         wxCommandEvent e(wxEVT_TEXT_ENTER, ctrl->GetId());
         e.SetEventObject(ctrl);
         // Handling starts at the control and, as this is a command event, can travel up to the
         // field window around it.
         ctrl->ProcessWindowEvent(e);
      }
   }
   wxFrame* frame = nullptr;
};
} // namespace

TEST_F(FieldTest, RealFieldShowsScaledValueAndStoresTypedValueDividedByScale)
{
   REAL angle = 0.5f;
   WXFieldPar<REAL>* field = new WXFieldPar<REAL>(frame, "angle", 1, &angle);
   field->mHumanScale = 57.29578f;
   field->RefreshControls(true);
   // The field shows the value times the scale with six decimals: 0.5 * 57.29578 = 28.64789.
   EXPECT_EQ(field->GetControl()->GetValue(), "28.647890");
   Type(field->GetControl(), "90", true);
   // Committing divides by the scale again: 90 / 57.29578 = 1.5707963. The tolerance allows for
   // the rounding of REAL.
   EXPECT_NEAR(angle, 1.5707963, 1e-6);
   EXPECT_EQ(gPendingInputField, nullptr);
   Type(field->GetControl(), "12abc", true);
   EXPECT_NEAR(angle, 12 / 57.29578, 1e-6);
   Type(field->GetControl(), "abc", true);
   // Text without a leading number commits 0; the earlier value is not kept.
   EXPECT_EQ(angle, 0);
   Type(field->GetControl(), "inf", true);
   EXPECT_EQ(angle, 0);
}

// A number as the field writes it fits the control, even when the width asked for is
// small ("1.000000" showed as "1.00000("), and when a later value is longer than any before
// ("1000000.000000" and "31518.167969" in the optimisation window).
TEST_F(FieldTest, WrittenNumbersFitTheControl)
{
   for (const REAL v : {REAL(1), REAL(-0.125), REAL(90), REAL(-123.456789), REAL(1e6),
                        REAL(31518.168), REAL(-2.5e9)})
   {
      REAL value = REAL(0.5);
      // The field starts with the short "0.500000" and a requested width of 50, so both the small
      // width and the later growth are put to the test.
      WXFieldPar<REAL>* field = new WXFieldPar<REAL>(frame, "v", 1, &value, 50);
      field->RefreshControls(true);
      value = v;
      field->SyncFromModel(true, true);
      const wxString text = field->GetControl()->GetValue();
      // Laid out before measuring, so that a size changed by the new text has taken effect.
      frame->Layout();
      // The client width is compared, not the full width, because borders take room that the text
      // cannot use.
      EXPECT_LE(field->GetControl()->GetTextExtent(text).GetWidth(),
                field->GetControl()->GetClientSize().GetWidth())
         << text;
      field->Destroy();
   }
}

TEST_F(FieldTest, LongFieldShowsAndCommitsIntegers)
{
   long count = 1000000;
   WXFieldPar<long>* field = new WXFieldPar<long>(frame, "trials", 2, &count);
   field->RefreshControls(true);
   EXPECT_EQ(field->GetControl()->GetValue(), "1000000");
   // The commit goes through the integer type of the field, and the model receives 25 without any
   // scale.
   Type(field->GetControl(), "25", true);
   EXPECT_EQ(count, 25);
}

TEST_F(FieldTest, EditingAnotherFieldCommitsThePendingOneFirst)
{
   REAL a = 1, b = 2;
   WXFieldPar<REAL>* fa = new WXFieldPar<REAL>(frame, "a", 1, &a);
   WXFieldPar<REAL>* fb = new WXFieldPar<REAL>(frame, "b", 2, &b);
   // Without Enter the text stays in the control: the model keeps 1 and the field is only noted as
   // pending.
   Type(fa->GetControl(), "3", false);
   EXPECT_EQ(a, 1);
   EXPECT_EQ(gPendingInputField, fa);
   // The first change in fb commits fa, so a becomes 3 while b still holds 2 until its own commit.
   Type(fb->GetControl(), "4", false);
   EXPECT_EQ(a, 3);
   EXPECT_EQ(b, 2);
   CommitPendingInput();
   EXPECT_EQ(b, 4);
}

TEST_F(FieldTest, RefreshWritesNeverMakeTheFieldPendingAndNaNIsAlwaysStale)
{
   REAL v = 1;
   WXFieldPar<REAL>* f = new WXFieldPar<REAL>(frame, "v", 1, &v);
   f->RefreshControls(true);
   v = 2;
   // With true as first argument in the GUI thread the control is written at once, without a
   // separate RefreshControls().
   f->SyncFromModel(true, true);
   EXPECT_EQ(f->GetControl()->GetValue(), "2.000000");
   EXPECT_EQ(gPendingInputField, nullptr);
   v = NAN;
   // NaN differs even from itself, so comparing it with the value last shown reports a change at
   // each synchronisation, also right after a refresh.
   f->SyncFromModel(false, true);
   EXPECT_TRUE(f->NeedsRefresh());
   f->RefreshControls(true);
   f->SyncFromModel(false, true);
   EXPECT_TRUE(f->NeedsRefresh());
}

TEST_F(FieldTest, WorkerSyncTouchesNoControlUntilTheGuiThreadRefreshes)
{
   REAL v = 1;
   WXFieldPar<REAL>* f = new WXFieldPar<REAL>(frame, "v", 1, &v);
   f->RefreshControls(true);
   v = 7;
   // The same call that writes the control at once in the GUI thread may only take over the value
   // here, since wx controls must not be touched from another thread.
   std::thread worker([f]() { f->SyncFromModel(true, true); });
   // Joined before the checks, so the control is read after the synchronisation has surely ended.
   worker.join();
   EXPECT_EQ(f->GetControl()->GetValue(), "1.000000");
   f->RefreshControls(true);
   EXPECT_EQ(f->GetControl()->GetValue(), "7.000000");
}

TEST_F(FieldTest, NameFieldReportsCommitToItsOwnerAndStringFieldEditsTheModel)
{
   NamedWindow* win = new NamedWindow(frame);
   Type(win->GetTitle()->GetControl(), "Crystal A", true);
   EXPECT_EQ(win->lastId, ID_TITLE_FIELD);
   EXPECT_EQ(win->name, "Crystal A");
   // A value set by the program reaches the control with the window's refresh and, unlike typed
   // text, must not leave the field pending.
   win->GetTitle()->SetValue("B");
   win->RefreshControls(true);
   EXPECT_EQ(win->GetTitle()->GetControl()->GetValue(), "B");
   EXPECT_EQ(gPendingInputField, nullptr);

   std::string text = "old";
   WXFieldString* s = new WXFieldString(frame, &text, 3);
   wxTextCtrl* ctrl = dynamic_cast<wxTextCtrl*>(s->FindWindow(ID_FIELD_CONTROL));
   ASSERT_NE(ctrl, nullptr);
   EXPECT_EQ(ctrl->GetValue(), "old");
   Type(ctrl, "new \xc3\xa9", true);
   // Type() decodes the bytes as UTF-8 and the commit encodes them again, so the two bytes of the
   // accented letter must come back unchanged.
   EXPECT_EQ(text, "new \xc3\xa9"); // UTF-8 both ways
}

// A "&" in a label or in an object's name on a choice button is shown, not taken as a mnemonic.
TEST_F(FieldTest, AmpersandInLabelsAndChoiceNamesIsShown)
{
   WXFieldChoice* choice = new WXFieldChoice(frame, ID_FIELD_CONTROL, "Pb & S:", 120);
   // GetLabelText() strips mnemonic markers, so the "&" survives only if it was escaped when the
   // label was set.
   EXPECT_EQ(choice->GetLabelControl()->GetLabelText(), "Pb & S:");
   EXPECT_EQ(choice->GetButton()->GetLabelText(), "Pb & S:");
   choice->SetValue("Cu&Zn");
   EXPECT_EQ(choice->GetButton()->GetLabelText(), "Cu&Zn");
   choice->SetLabel("A & B");
   EXPECT_EQ(choice->GetLabelControl()->GetLabelText(), "A & B");
}

TEST_F(FieldTest, PendingFieldIsCommittedWhenItsWindowIsDestroyedByTheToolkit)
{
   REAL v = 1;
   WXFieldPar<REAL>* f = new WXFieldPar<REAL>(frame, "v", 1, &v);
   Type(f->GetControl(), "5", false);
   EXPECT_EQ(gPendingInputField, f);
   // Deleting the window directly commits the typed 5 from its destructor; this needs the model
   // value to outlive the field, as v does here.
   delete f;
   EXPECT_EQ(v, 5);
   EXPECT_EQ(gPendingInputField, nullptr);
}

TEST_F(FieldTest, PendingFieldIsDroppedWhenItsModelGoes)
{
   REAL v = 1;
   WXFieldPar<REAL>* f = new WXFieldPar<REAL>(frame, "v", 1, &v);
   Type(f->GetControl(), "5", false);
   // This path is for a model that is going away: the pending text is dropped at once, before the
   // window itself is destroyed, so nothing is written to the model later.
   ScheduleWindowDestroy(f);
   EXPECT_EQ(gPendingInputField, nullptr);
   PumpEvents();
   // Checked after the events have run, so the deferred destruction is shown not to commit the 5
   // either.
   EXPECT_EQ(v, 1);
}
