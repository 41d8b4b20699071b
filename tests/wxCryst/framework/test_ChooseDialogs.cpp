// The choose dialogs: "ClassName:name" items in registry order, null on cancel and on OK with
// nothing to choose, several objects returned in list order whatever the order of clicking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/ChooseDialogs.h"

using namespace Delmora;

namespace
{
// The dialogs are given pointers to this plain local type, so the list choosers are shown to work
// without a registry.
struct Named
{
   std::string name;
   const std::string& GetName() const { return name; }
   const std::string& GetClassName() const
   {
      // Static because the method returns a reference, which would dangle if the string were an
      // ordinary local.
      static const std::string c("Bond");
      return c;
   }
};
} // namespace

TEST(ChooseDialogs, OneObjectOfARegistry)
{
   tarsel_test::QuietOutput quiet;
   wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "choose");
   Crystal a, b;
   a.SetName("A");
   b.SetName("B");
   ObjRegistry<Crystal> reg("crystals");
   reg.Register(a);
   reg.Register(b);
   int index = -1;
   wxArrayString items;
   Crystal* chosen = nullptr;
   // The expectation answers the modal dialog with row 1 and OK, and copies the shown rows into
   // items. Row 1 must give both &b and index 1.
   wxTEST_DIALOG(chosen =
                    ChooseRegistryObjectDialog(reg, frame, "Choose a Crystal Structure:", index),
                 wxExpectModal<wxSingleChoiceDialog>(1, wxID_OK, &items));
   // A fatal check, as reading items[0] and items[1] is only valid with two rows.
   ASSERT_EQ(items.size(), 2u);
   EXPECT_EQ(items[0], "Crystal:A");
   EXPECT_EQ(items[1], "Crystal:B");
   EXPECT_EQ(chosen, &b);
   EXPECT_EQ(index, 1);
   // 7 is no valid row here, so any write to index on cancel, or on OK with an empty registry,
   // would show.
   index = 7;
   wxTEST_DIALOG(chosen = ChooseRegistryObjectDialog(reg, frame, "Choose", index),
                 wxExpectModal<wxSingleChoiceDialog>(0, wxID_CANCEL));
   EXPECT_EQ(chosen, nullptr);
   EXPECT_EQ(index, 7);
   ObjRegistry<Crystal> empty("none");
   wxTEST_DIALOG(chosen = ChooseRegistryObjectDialog(empty, frame, "Choose", index),
                 wxExpectModal<wxSingleChoiceDialog>(-1, wxID_OK));
   EXPECT_EQ(chosen, nullptr);
   EXPECT_EQ(index, 7);
   // Destroy on a top-level window only schedules its deletion, so events are pumped to let it
   // happen before the test ends.
   frame->Destroy();
   tarsel_test::PumpEvents();
}

TEST(ChooseDialogs, SeveralObjectsComeBackInListOrder)
{
   wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "choose");
   Named n0{"C1-C2"}, n1{"C2-O3"}, n2{"O3-H4"};
   const std::vector<Named*> list{&n0, &n1, &n2};
   std::vector<Named*> chosen;
   // Rows are picked as 2 then 0, yet &n0 must come before &n2.
   wxTEST_DIALOG(chosen = ChooseObjectsDialog(list, frame, "Choose bonds"),
                 wxExpectModal<wxMultiChoiceDialog>({2, 0}));
   ASSERT_EQ(chosen.size(), 2u);
   EXPECT_EQ(chosen[0], &n0);
   EXPECT_EQ(chosen[1], &n2);
   // chosen still holds two pointers from the call above, so an empty result shows that cancel
   // returns an empty vector even with row 1 picked.
   wxTEST_DIALOG(chosen = ChooseObjectsDialog(list, frame, "Choose bonds"),
                 wxExpectModal<wxMultiChoiceDialog>({1}, wxID_CANCEL));
   EXPECT_TRUE(chosen.empty());
   int index = -1;
   Named* one = nullptr;
   wxTEST_DIALOG(one = ChooseObjectDialog(list, frame, "Choose an atom", index),
                 wxExpectModal<wxSingleChoiceDialog>(2));
   EXPECT_EQ(one, &n2);
   EXPECT_EQ(index, 2);
   frame->Destroy();
   tarsel_test::PumpEvents();
}
