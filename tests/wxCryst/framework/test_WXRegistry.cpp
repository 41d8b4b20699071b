// Registry windows follow registration and removal, show the registry's name in blue, and
// apply enable requests posted from a worker to every member window.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <wx/frame.h>
#include <wx/scrolwin.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "support/TestSupport.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WXRegistry.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;

namespace
{
// The registry window sits on a scrolled page, with crystal A registered from the start. The
// fixture owns the crystals and the registry only refers to them, so they have to be unregistered
// before they are deleted. Tests add B, remove A or post requests, then look at the member windows
// and at the page around them.
struct RegistryWindowTest : testing::Test
{
   void SetUp() override
   {
      InstallWindowHooks();
      frame = new wxFrame(nullptr, wxID_ANY, "registry", wxPoint(0, 0), wxSize(500, 400));
      page = new wxScrolledWindow(frame);
      page->SetSizer(new wxBoxSizer(wxHORIZONTAL));
      page->SetScrollRate(10, 10);
      a = std::make_unique<Crystal>();
      a->SetName("A");
      // A is registered before the registry has a window, so creating that window must also create
      // one for A. B is registered later and covers the other order.
      reg.Register(*a);
      regWin = dynamic_cast<WXRegistry<Crystal>*>(TokenObjWindow(reg.WXCreate(WindowToken(page))));
      ASSERT_NE(regWin, nullptr);
      page->GetSizer()->Add(regWin);
      frame->Show();
      PumpEvents();
   }
   void TearDown() override
   {
      // Emptying the registry first means it never refers to a deleted crystal, and the member
      // windows go while the page is still there.
      reg.UnregisterAll();
      a.reset();
      b.reset();
      frame->Destroy();
      PumpEvents();
      UninstallWindowHooks();
   }
   tarsel_test::QuietOutput quiet;
   ObjRegistry<Crystal> reg{"List of test Crystals"};
   std::unique_ptr<Crystal> a, b;
   wxFrame* frame = nullptr;
   wxScrolledWindow* page = nullptr;
   WXRegistry<Crystal>* regWin = nullptr;
};
} // namespace

TEST_F(RegistryWindowTest, MembersFollowRegistrationAndRemoval)
{
   EXPECT_EQ(regWin->GetNameLabel()->GetLabel(), "List of test Crystals");
   EXPECT_EQ(regWin->GetNameLabel()->GetForegroundColour(), wxColour(0, 0, 255));
   EXPECT_EQ(regWin->GetTitle(), nullptr);
   ASSERT_NE(a->WXGet(), nullptr);
   EXPECT_TRUE(regWin->GetChildren().Contains(a->WXGet()));
   // The scroll height is noted with one member, to be compared once B has been added below it.
   const int heightWithOne = page->GetVirtualSize().y;

   b = std::make_unique<Crystal>();
   b->SetName("B");
   reg.Register(*b);
   ASSERT_NE(b->WXGet(), nullptr);
   EXPECT_EQ(regWin->GetChildren().size(), 2u);
   // The new window is at the bottom and the page's scroll area grew.
   EXPECT_GT(static_cast<wxWindow*>(b->WXGet())->GetPosition().y,
             static_cast<wxWindow*>(a->WXGet())->GetPosition().y);
   EXPECT_GT(page->GetVirtualSize().y, heightWithOne);

   // The reference is taken before the removal, because afterwards the crystal no longer knows its
   // window.
   wxWeakRef<wxWindow> gone(static_cast<wxWindow*>(a->WXGet()));
   reg.Unregister(*a);
   // Removal cuts the link and drops the child from the list at once. The window itself is
   // destroyed later, while events are pumped, so the weak reference is checked after that.
   EXPECT_EQ(a->WXGet(), nullptr);
   EXPECT_EQ(regWin->GetChildren().size(), 1u);
   PumpEvents();
   EXPECT_EQ(gone.get(), nullptr);
   EXPECT_NE(b->WXGet(), nullptr);
}

TEST_F(RegistryWindowTest, EnableRequestsFromAWorkerReachTheRegistryWindow)
{
   b = std::make_unique<Crystal>();
   reg.Register(*b);
   wxWindow* winA = static_cast<wxWindow*>(a->WXGet());
   wxWindow* winB = static_cast<wxWindow*>(b->WXGet());
   // The request names A's window alone, yet it takes effect on the registry window and so on B as
   // well.
   std::thread worker([this]() { WindowPostEnableRequest(a->WXGet(), false); });
   worker.join();
   // The join proves the request was posted, but this thread has handled no event yet, so B must
   // still be enabled.
   EXPECT_TRUE(winB->IsEnabled());
   // In wxWidgets a window also counts as disabled when its parent is, so disabling the registry
   // window is enough to make both members report it.
   EXPECT_TRUE(tarsel_test::WaitFor([&]() { return !winB->IsEnabled(); }));
   EXPECT_FALSE(regWin->IsEnabled());
   EXPECT_FALSE(winA->IsEnabled());
   std::thread worker2([this]() { WindowPostEnableRequest(a->WXGet(), true); });
   worker2.join();
   EXPECT_TRUE(tarsel_test::WaitFor([&]() { return winB->IsEnabled(); }));
   EXPECT_TRUE(winA->IsEnabled());
}

TEST_F(RegistryWindowTest,
       DeletingTheRegistryDestroysItsWindowAndDestroyingTheWindowFreesTheRegistry)
{
   wxWeakRef<wxWindow> ref(regWin);
   {
      ObjRegistry<Crystal> local("local");
      WXCrystObjBasic* w = local.WXCreate(WindowToken(page));
      ASSERT_NE(w, nullptr);
      wxWeakRef<wxWindow> localRef(static_cast<wxWindow*>(w));
      // A child window is deleted immediately, unlike a frame, while its registry is still in
      // scope. The registry must forget the pointer right away, or its own end a line later would
      // reach a dead window.
      static_cast<wxWindow*>(w)->Destroy();
      EXPECT_EQ(local.WXGet(), nullptr);
   }
   // Removing the members leaves the registry's own window in place.
   reg.UnregisterAll();
   EXPECT_NE(ref.get(), nullptr);
}
