// The refinable-object window and its parameter and option rows: edits reach the model,
// model changes reach the rows, the Parameters commands, the limits dialog, renaming, and
// refreshes and enable requests coming from another thread.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include <wx/frame.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include "Delmora/core/General.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxModelForTests.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;
using tarsel_test::SendCommand;
using tarsel_test::ThreeParObject;

namespace
{
// Each test gets its own model object, the window built from it and a frame to hold both. The
// tests work from either side: they type or send a command and then read the object, or they write
// to the object, call RefreshWindow and read the controls. The object belongs to the fixture,
// while the windows hang below the frame, so obj and win can end at different moments.
struct RefinableObjWindowTest : testing::Test
{
   void SetUp() override
   {
      InstallWindowHooks();
      frame = new wxFrame(nullptr, wxID_ANY, "object", wxPoint(0, 0), wxSize(500, 400));
      obj = std::make_unique<ThreeParObject>();
      win = dynamic_cast<WXRefinableObj*>(TokenObjWindow(obj->WXCreate(WindowToken(frame))));
      // A fatal failure here skips the test body, but TearDown still runs. It copes because frame
      // and obj are already set by this point.
      ASSERT_NE(win, nullptr);
      frame->Show();
      PumpEvents();
   }
   void TearDown() override
   {
      // The object goes first, while its frame still exists, so the link between model and window
      // is undone with both sides present. Destroying a top-level wxWidgets window only schedules
      // its deletion, which is why events are pumped before the hooks are removed.
      obj.reset();
      frame->Destroy();
      PumpEvents();
      UninstallWindowHooks();
   }
   WXFieldRefPar* Field(const int i)
   {
      // The row is looked up through the parameter on each call instead of being kept. The cast
      // gives null when the parameter has no window or one of another type, and the first test
      // checks for that.
      return dynamic_cast<WXFieldRefPar*>(obj->GetPar(i).WXGet());
   }
   static void TypeAndEnter(wxTextCtrl* ctrl, const std::string& text)
   {
      // SetValue raises a text-changed event but no Enter event, so the Enter event is built by
      // hand. It names the control as its source and starts there, and as a command event it can
      // travel on to the parent row.
      ctrl->SetValue(wxString::FromUTF8(text.c_str()));
      wxCommandEvent e(wxEVT_TEXT_ENTER, ctrl->GetId());
      e.SetEventObject(ctrl);
      ctrl->ProcessWindowEvent(e);
   }
   wxFrame* frame = nullptr;
   std::unique_ptr<ThreeParObject> obj;
   WXRefinableObj* win = nullptr;
};
} // namespace

TEST_F(RefinableObjWindowTest, ShowsTitleOptionAndParameterRows)
{
   EXPECT_EQ(obj->WXGet(), win);
   EXPECT_EQ(win->GetTitle()->GetLabelControl()->GetLabel(), "ThreeParObject");
   EXPECT_EQ(win->GetTitle()->GetControl()->GetValue(), "three");
   ASSERT_NE(Field(0), nullptr);
   EXPECT_EQ(Field(0)->GetLabelControl()->GetLabel(), "xR");
   EXPECT_EQ(Field(0)->GetControl()->GetValue(), "0.500000");
   EXPECT_TRUE(Field(0)->GetRefinedBox()->GetValue());
   EXPECT_TRUE(Field(0)->GetLimitedBox()->GetValue());
   // The third parameter is held in radians and shown in degrees: 0.5 * 180 / pi = 28.647890.
   EXPECT_EQ(Field(2)->GetControl()->GetValue(), "28.647890");
   EXPECT_NE(dynamic_cast<WXFieldOption*>(obj->mMode.WXGet()), nullptr);
   // Counting the matching children, rather than stopping at the first, also catches an option
   // that was given two rows.
   int optionRows = 0;
   for (WXCrystObjBasic* w : win->GetChildren().GetWindows())
      if (WXFieldOption* o = dynamic_cast<WXFieldOption*>(w))
      {
         ++optionRows;
         EXPECT_EQ(o->GetControl()->GetCount(), 3u);
         EXPECT_EQ(o->GetControl()->GetSelection(), 0);
      }
   EXPECT_EQ(optionRows, 1);
}

TEST_F(RefinableObjWindowTest, TypedValuesAreClampedOrWrappedOnceAndStoredEvenWhenFixed)
{
   // Parameter 0 is limited to 0..2, so 5 is stored as 2 and -3 as 0. Parameter 1 has period 1 and
   // is shifted by one period at most: 1.5 becomes 0.5 and -0.25 becomes 0.75, but 2.5 stops at
   // 1.5. Parameter 2 takes degrees, so 90 is stored as pi / 2. Text without a number counts as 0.
   const struct
   {
      int par;
      const char* text;
      REAL stored;
   } cases[] = {
      {0, "1.5", 1.5f},    {0, "5", 2.0f},   {0, "-3", 0.0f},       {1, "1.5", 0.5f},
      {1, "-0.25", 0.75f}, {1, "2.5", 1.5f}, {2, "90", 1.5707963f}, {0, "abc", 0.0f},
   };
   for (const auto& c : cases)
   {
      TypeAndEnter(Field(c.par)->GetControl(), c.text);
      EXPECT_NEAR(obj->GetPar(c.par).GetValue(), c.stored, 1e-6) << c.text;
   }
   // Fixing keeps a parameter out of refinement but does not lock its field. The table left mX at
   // 0, so the 1.25 below can only come from this edit.
   obj->GetPar(0).SetIsFixed(true);
   TypeAndEnter(Field(0)->GetControl(), "1.25");
   EXPECT_FLOAT_EQ(obj->mX, 1.25f);
   // The field shows what was stored (the clamped value).
   TypeAndEnter(Field(0)->GetControl(), "7");
   EXPECT_EQ(Field(0)->GetControl()->GetValue(), "2.000000");
}

TEST_F(RefinableObjWindowTest, ModelChangeShowsAfterRefresh)
{
   obj->mX = 1.75f;
   obj->GetPar(1).SetIsFixed(true);
   // Called on the GUI thread, the refresh updates the controls before it returns, so no events
   // are pumped ahead of the checks. The worker test further down shows the other case.
   obj->RefreshWindow();
   EXPECT_EQ(Field(0)->GetControl()->GetValue(), "1.750000");
   EXPECT_FALSE(Field(1)->GetRefinedBox()->GetValue());
   obj->GetPar(2).SetIsUsed(false);
   obj->RefreshWindow();
   // An unused parameter has its row hidden, not destroyed: Field(2) still finds the row, and
   // setting the flag back shows it again.
   EXPECT_FALSE(Field(2)->IsShown());
   obj->GetPar(2).SetIsUsed(true);
   obj->RefreshWindow();
   EXPECT_TRUE(Field(2)->IsShown());
}

TEST_F(RefinableObjWindowTest, FixUnfixAndRandomizeCommands)
{
   tarsel_test::CoutCapture quiet;
   // No RefreshWindow follows, so the command itself has to bring the check boxes in line with the
   // model.
   SendCommand(win, wxEVT_MENU, ID_MENU_FIX_ALL);
   for (int i = 0; i < 3; ++i)
   {
      EXPECT_TRUE(obj->GetPar(i).IsFixed());
      EXPECT_FALSE(Field(i)->GetRefinedBox()->GetValue());
   }
   SendCommand(win, wxEVT_MENU, ID_MENU_UNFIX_ALL);
   for (int i = 0; i < 3; ++i) EXPECT_TRUE(Field(i)->GetRefinedBox()->GetValue());
   bool moved = false;
   // A random draw may land on the old value, so up to five rounds are allowed and the loop ends
   // at the first change.
   for (int round = 0; round < 5 && !moved; ++round)
   {
      SendCommand(win, wxEVT_MENU, ID_MENU_RANDOMIZE);
      moved = obj->mX != 0.5f;
   }
   EXPECT_TRUE(moved);
   // Randomizing has to respect the limits 0..2 of the parameter.
   EXPECT_GE(obj->mX, 0);
   EXPECT_LE(obj->mX, 2);
   char shown[32];
   // The expected text is made from the model value with the six decimals the field uses. Equal
   // strings therefore mean the command refreshed the row as well as the model.
   std::snprintf(shown, sizeof(shown), "%f", double(obj->mX));
   EXPECT_EQ(Field(0)->GetControl()->GetValue(), shown);
}

TEST_F(RefinableObjWindowTest, CheckBoxesFixAndLimitAndPrintTheParameter)
{
   tarsel_test::CoutCapture out;
   const uint64_t before = obj->GetPar(1).HasClock() ? 0 : 0;
   (void)before;
   // Setting a wxCheckBox from code raises no event. The state is changed first and the click
   // event is sent after it, so the handler meets the new state.
   Field(1)->GetRefinedBox()->SetValue(false);
   SendCommand(Field(1), wxEVT_CHECKBOX, ID_REFPAR_REFINED_BOX);
   EXPECT_TRUE(obj->GetPar(1).IsFixed());
   Field(1)->GetLimitedBox()->SetValue(true);
   SendCommand(Field(1), wxEVT_CHECKBOX, ID_REFPAR_LIMITED_BOX);
   EXPECT_TRUE(obj->GetPar(1).IsLimited());
   // One capture covers both edits, so the text holds the parameter's name along with the Fixed
   // and the Limited flag, both at 1.
   const std::string printed = out.Text();
   EXPECT_NE(printed.find("phase : "), std::string::npos);
   EXPECT_NE(printed.find(" Fixed:1"), std::string::npos);
   EXPECT_NE(printed.find(" Limited:1"), std::string::npos);
}

TEST_F(RefinableObjWindowTest, OptionChoiceSwitchesTheOption)
{
   WXFieldOption* option = nullptr;
   // Each pass overwrites option, so a loop that ends without a match leaves it null and the
   // assertion below catches that.
   for (WXCrystObjBasic* w : win->GetChildren().GetWindows())
      if ((option = dynamic_cast<WXFieldOption*>(w)) != nullptr) break;
   ASSERT_NE(option, nullptr);
   // SetSelection on a wxChoice is silent too, so the choice event has to follow by hand.
   option->GetControl()->SetSelection(2);
   SendCommand(option, wxEVT_CHOICE, ID_FIELD_CONTROL);
   EXPECT_EQ(obj->mMode.GetChoice(), 2);
   // Now the other direction: the model changes first and the control follows at the refresh.
   obj->mMode.SetChoice(1);
   obj->RefreshWindow();
   EXPECT_EQ(option->GetControl()->GetSelection(), 1);
}

TEST_F(RefinableObjWindowTest, TitleRenamesTheObject)
{
   TypeAndEnter(win->GetTitle()->GetControl(), "renamed");
   EXPECT_EQ(obj->GetName(), "renamed");
   // A refresh writes the model's name back into the title, so an edit that had changed the
   // control alone would be undone here.
   obj->RefreshWindow();
   EXPECT_EQ(win->GetTitle()->GetControl()->GetValue(), "renamed");
}

TEST_F(RefinableObjWindowTest, LimitsDialogRefusesMinAboveMaxAndStoresScaledLimits)
{
   tarsel_test::CoutCapture quiet;
   WXFieldRefPar* angle = Field(2);
   // The expected dialogs are answered in the order listed, and one that is missing or extra fails
   // the test. Here 2 is entered as minimum and 1 as maximum, so a message follows and the old
   // minimum of -10 has to survive.
   wxTEST_DIALOG(SendCommand(angle, wxEVT_MENU, ID_REFPAR_CHANGE_LIMITS),
                 wxExpectModal<wxTextEntryDialog>("2"), wxExpectModal<wxTextEntryDialog>("1"),
                 wxExpectModal<wxMessageDialog>(wxID_OK).Describe("max <= min !!!"));
   EXPECT_FLOAT_EQ(obj->GetPar(2).GetMin(), -10);
   EXPECT_FALSE(obj->GetPar(2).IsLimited());
   // Limits are typed in degrees and stored in radians: 1 becomes 0.0174533 and 2 becomes
   // 0.0349066. Accepting them also switches the limited flag on, in the model and in the check
   // box.
   wxTEST_DIALOG(SendCommand(angle, wxEVT_MENU, ID_REFPAR_CHANGE_LIMITS),
                 wxExpectModal<wxTextEntryDialog>("1"), wxExpectModal<wxTextEntryDialog>("2"));
   EXPECT_NEAR(obj->GetPar(2).GetMin(), 0.0174533, 1e-6);
   EXPECT_NEAR(obj->GetPar(2).GetMax(), 0.0349066, 1e-6);
   EXPECT_TRUE(obj->GetPar(2).IsLimited());
   EXPECT_TRUE(angle->GetLimitedBox()->GetValue());
   // "inf" is no number: it counts as 0, so 0 .. 0 is refused.
   wxTEST_DIALOG(SendCommand(angle, wxEVT_MENU, ID_REFPAR_CHANGE_LIMITS),
                 wxExpectModal<wxTextEntryDialog>("0"), wxExpectModal<wxTextEntryDialog>("inf"),
                 wxExpectModal<wxMessageDialog>(wxID_OK));
   EXPECT_NEAR(obj->GetPar(2).GetMax(), 0.0349066, 1e-6);
   // Cancelling the first dialog ends the command. No second dialog is listed, so asking for a
   // maximum would fail the test, and the minimum stays at 1 degree.
   wxTEST_DIALOG(SendCommand(angle, wxEVT_MENU, ID_REFPAR_CHANGE_LIMITS),
                 wxExpectModal<wxTextEntryDialog>("5", wxID_CANCEL));
   EXPECT_NEAR(obj->GetPar(2).GetMin(), 0.0174533, 1e-6);
}

TEST_F(RefinableObjWindowTest, WorkerRefreshReachesTheControlsOnlyThroughTheGuiThread)
{
   obj->mX = 1.0f;
   obj->mPhase = 0.5f;
   std::thread worker([this]() { obj->RefreshWindow(); });
   // After the join the worker's refresh is certainly over, yet no event has been handled on this
   // thread. The field must therefore still show the old 0.5, and the new value may appear only
   // during the wait below.
   worker.join();
   EXPECT_EQ(Field(0)->GetControl()->GetValue(), "0.500000");
   EXPECT_TRUE(
      tarsel_test::WaitFor([this]() { return Field(0)->GetControl()->GetValue() == "1.000000"; }));
   EXPECT_EQ(Field(1)->GetControl()->GetValue(), "0.500000");
}

TEST_F(RefinableObjWindowTest, DeletingTheObjectDetachesAndLaterDestroysItsWindow)
{
   WXFieldRefPar* field = Field(0);
   field->GetControl()->SetValue("1.5"); // pending, never committed into a dying object
   // Changing the text without Enter makes the row the pending input field, a global pointer that
   // must not outlive the row.
   EXPECT_EQ(gPendingInputField, field);
   // The weak reference turns null when the window is destroyed, which the raw pointer win could
   // not tell.
   wxWeakRef<wxWindow> ref(win);
   obj.reset();
   EXPECT_EQ(gPendingInputField, nullptr);
   // The window is hidden at once but is still a valid object here, because its destruction waits
   // until events are pumped.
   EXPECT_FALSE(win->IsShown());
   PumpEvents();
   EXPECT_EQ(ref.get(), nullptr);
}

TEST_F(RefinableObjWindowTest, Screenshot)
{
   frame->SetSize(420, 300);
   const wxImage shot =
      tarsel_test::SaveScreenshot(frame, "refinableobj", tarsel_test::kShotObjectWindow);
   ASSERT_TRUE(shot.IsOk());
   // A blank or flat picture would have very few colours, so this sorts out a window that was not
   // drawn at all.
   EXPECT_GT(tarsel_test::CountColours(shot), 8);
   // Dark label text and the light background of the controls.
   EXPECT_GT(tarsel_test::CountPixels(shot, [](int r, int g, int b) { return r + g + b < 150; }),
             200);
   EXPECT_GT(tarsel_test::CountPixels(shot, [](int r, int g, int b)
                                      { return r > 230 && g > 230 && b > 230; }),
             2000);
}
