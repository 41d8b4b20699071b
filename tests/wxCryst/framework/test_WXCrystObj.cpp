// The object-window base: child sets recorded on both sides, enabling a window with its
// children, the menu bar's shared button ids, and the option row accepting any number of
// choices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "Delmora/core/RefinableObj.h"
#include "support/WxModelForTests.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WXCrystMenuBar.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;

namespace
{
class Plain : public WXCrystObj
{
public:
   explicit Plain(wxWindow* parent) : WXCrystObj(parent, false) {}
   bool OnFieldChanged(int) override { return false; }
};

struct CrystObjTest : testing::Test
{
   void SetUp() override
   {
      frame = new wxFrame(nullptr, wxID_ANY, "base", wxPoint(0, 0), wxSize(300, 200));
      frame->Show();
   }
   void TearDown() override
   {
      frame->Destroy();
      PumpEvents();
   }
   wxFrame* frame = nullptr;
};
} // namespace

TEST_F(CrystObjTest, ChildSetsAreRecordedOnBothSides)
{
   Plain* a = new Plain(frame);
   Plain* b = new Plain(frame);
   EXPECT_EQ(a->GetOwner(), nullptr); // a frame is no object window
   {
      WXChildWindowSet s1;
      WXChildWindowSet s2;
      s1.Add(b);
      s2.Add(b);
      s1.Add(b); // no duplicates
      EXPECT_EQ(s1.size(), 1u);
      delete b; // leaves both sets
      EXPECT_EQ(s1.size(), 0u);
      EXPECT_EQ(s2.size(), 0u);
      s1.Add(a);
   } // the set goes, its member stays
   EXPECT_TRUE(a->IsShown());
   Plain* child = new Plain(a);
   EXPECT_EQ(child->GetOwner(), a);
   a->GetChildren().Add(child);
   a->AddChildWindow(child, true);
   a->Enable(false);
   EXPECT_FALSE(child->IsThisEnabled());
   a->Enable(true);
   EXPECT_TRUE(child->IsThisEnabled());
   // An enable request reaching a window that does not apply them travels to its parents.
   wxUpdateUIEvent request(ID_DISABLE_REQUEST);
   child->ProcessWindowEvent(request);
   EXPECT_TRUE(a->IsEnabled());
}

TEST_F(CrystObjTest, MenuBarButtonsShareTheirIdsAndPopNothingForOtherIds)
{
   WXCrystMenuBar* bar = new WXCrystMenuBar(frame);
   bar->AddMenu("File", ID_MENU_FILE);
   bar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   bar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   bar->AddMenuItem(12345, ID_MENU_FIX_ALL, "no such menu"); // ignored
   EXPECT_EQ(bar->mvpMenu[ID_MENU_FILE].second->GetId(), ID_MENU_BUTTON_FIRST);
   EXPECT_EQ(bar->mvpMenu[ID_MENU_PARAMETERS].second->GetId(), ID_MENU_BUTTON_FIRST + 1);
   EXPECT_NE(bar->GetMenu(ID_MENU_PARAMETERS)->FindItem(ID_MENU_FIX_ALL), nullptr);
   EXPECT_EQ(bar->GetMenu(ID_MENU_FILE)->FindItem(ID_MENU_FIX_ALL), nullptr);
   EXPECT_EQ(bar->GetMenu(ID_MENU_PARAMETERS)->GetTitle(), "Parameters");
   WXCrystMenuBar* other = new WXCrystMenuBar(frame);
   other->AddMenu("Other", ID_MENU_FILE);
   EXPECT_EQ(other->mvpMenu[ID_MENU_FILE].second->GetId(), ID_MENU_BUTTON_FIRST);
   // A button id of no menu of this bar: nothing pops up (a popup would block the test).
   wxCommandEvent click(wxEVT_BUTTON, ID_MENU_BUTTON_FIRST + 5);
   bar->ProcessWindowEvent(click);
}

TEST_F(CrystObjTest, OptionRowHoldsAnyNumberOfChoices)
{
   static const std::string title("Many");
   static std::vector<std::string> names;
   for (int i = 0; i < 30; ++i) names.push_back("choice " + std::to_string(i));
   static RefObjOpt option; // outlives the row, which the frame destroys later
   option.Init(30, &title, names.data());
   option.SetChoice(25);
   WXFieldOption* row = new WXFieldOption(frame, &option);
   row->SyncFromModel(false, true);
   row->RefreshControls(true);
   EXPECT_EQ(row->GetControl()->GetCount(), 30u);
   EXPECT_EQ(row->GetControl()->GetSelection(), 25);
   EXPECT_EQ(row->GetLabelControl()->GetLabel(), "Many");
   row->GetControl()->SetSelection(25);
   wxCommandEvent same(wxEVT_CHOICE, ID_FIELD_CONTROL);
   row->ProcessWindowEvent(same);
   EXPECT_EQ(option.GetChoice(), 25);
   const uint64_t tick = option.GetClock().GetTick();
   row->ProcessWindowEvent(same); // the same choice again changes nothing
   EXPECT_EQ(option.GetClock().GetTick(), tick);
}

TEST_F(CrystObjTest, OptimisationInTheGuiThreadDisablesOnlyTheObjectsWindow)
{
   InstallWindowHooks();
   {
      tarsel_test::ThreeParObject obj;
      wxWindow* win = TokenWindow(obj.WXCreate(WindowToken(frame)));
      ASSERT_NE(win, nullptr);
      obj.EnterOptimization();
      EXPECT_FALSE(win->IsEnabled());
      EXPECT_TRUE(frame->IsEnabled());
      obj.LeaveOptimization();
      EXPECT_TRUE(win->IsEnabled());
   }
   PumpEvents();
   UninstallWindowHooks();
}
