// The box and position dialogs of the 3D view are as wide and high as their content: row
// labels, field texts and buttons whole and inside the window, with a margin to its border.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "support/WxClientShot.h"
#include "support/WxTestSupport.h"
#include "wxCryst/structure/ViewDialogs.h"

using namespace Delmora;

namespace
{
// Why a child of the dialog is not shown whole; empty when it is.
std::string CutChild(wxWindow* dialog, wxWindow* child, const int margin)
{
   wxRect inner(wxPoint(0, 0), dialog->GetClientSize());
   inner.Deflate(margin);
   const wxRect r(dialog->ScreenToClient(child->GetScreenPosition()), child->GetSize());
   std::string what;
   if (!inner.Contains(r)) what += " outside the window's inner area";
   wxString text = child->GetLabel();
   if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(child))
   {
      text = t->GetValue();
      const int need = t->GetSizeFromTextSize(t->GetTextExtent(text).x).x;
      if (r.width < need)
         what += " narrower than its text (" + std::to_string(r.width) + " < " +
                 std::to_string(need) + ")";
   }
   else if (r.width < child->GetBestSize().x || r.height < child->GetBestSize().y)
      what += " smaller than its best size";
   return what.empty() ? what : "\"" + std::string(text.utf8_str()) + "\":" + what;
}

std::vector<std::string> CutChildren(wxWindow* dialog, const int margin)
{
   std::vector<std::string> cut;
   for (wxWindow* child : dialog->GetChildren())
   {
      const std::string c = CutChild(dialog, child, margin);
      if (!c.empty()) cut.push_back(c);
   }
   return cut;
}

struct ViewDialogsTest : ::testing::Test
{
   void SetUp() override
   {
      mFrame = new wxFrame(nullptr, wxID_ANY, "view", wxPoint(0, 0), wxSize(300, 200));
      mFrame->Show();
   }
   void TearDown() override
   {
      mFrame->Destroy();
      tarsel_test::PumpEvents(50);
   }
   wxFrame* mFrame = nullptr;
};
} // namespace

// Before: the dialogs were fitted to the sizes GTK reports for entries not yet shown, 8
// pixels short each, and had no margin: "a", "b", "c" and the right column were cut.
TEST_F(ViewDialogsTest, BoxAndPositionDialogsFitTheirContent)
{
   UserSelectBoundingBox box(mFrame,
                             "Set bounding box for display of\natoms (fractional coordinates)",
                             -0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f);
   UserXYZBox point(mFrame, "Set fractional coordinates for view\ncenter and cursor position", 0.5f,
                    -0.25f, 10.125f);
   const struct
   {
      wxDialog* dialog;
      const char* shot;
   } cases[] = {{&box, "view-dialog-box"}, {&point, "view-dialog-position"}};
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.shot);
      c.dialog->Show();
      tarsel_test::PumpEvents(200);
      tarsel_test::SaveClientShot(c.dialog, c.shot);
      for (const std::string& cut : CutChildren(c.dialog, 5)) ADD_FAILURE() << cut;
      c.dialog->Hide();
   }
}
