// The 3D crystal view under Xvfb: contour surface and overlay on screen, status text, keys,
// popup states, POV-Ray export, map commands and the update handshake with a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <wx/config.h>
#include <wx/frame.h>
#include <wx/memconf.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "support/FourierMapFiles.h"
#include "support/TestSupport.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/ViewDialogs.h"
#include "wxCryst/structure/WXGLCrystalCanvas.h"

using namespace Delmora;
using namespace tarsel_test;
using namespace std::chrono_literals;

namespace
{
// A surface pixel has red of at least 40 and both other channels of at most 15: a shaded
// (45,10,10) passes, a grey (45,45,45) does not. The tests count such pixels to decide whether the
// contour surface was drawn.
bool Reddish(int r, int g, int b)
{
   return r >= 40 && g <= 15 && b <= 15;
}

// The box starts at the top-left corner and is clipped to the image, so a box larger than the
// picture reads no pixel outside it.
long CountInBox(const wxImage& image, int w, int h, const std::function<bool(int, int, int)>& p)
{
   long n = 0;
   for (int y = 0; y < std::min(h, image.GetHeight()); ++y)
      for (int x = 0; x < std::min(w, image.GetWidth()); ++x)
         if (p(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))) ++n;
   return n;
}

// cubic10: P1, a = 10 Angstroem, one Ti atom (grey) at the centre; cos20.grd loaded.
class GLCrystalViewTest : public TempDirTest
{
protected:
   GLCrystalViewTest() : TempDirTest("tarsel_view3d_") {}
   // The display is built on the crystal and the view on the display, so they are made in that
   // order. A failed ASSERT here skips the test body, but TearDown still runs and must cope with a
   // half-built fixture.
   void SetUp() override
   {
      TempDirTest::SetUp();
      InstallWindowHooks();
      mCrystal = MakeCubic10Crystal();
      mDisplay = std::make_unique<CrystalGLDisplay>(*mCrystal);
      mCanvas = OpenCrystal3DView(*mDisplay);
      mFrame = dynamic_cast<wxFrame*>(mCanvas->GetParent());
      // The GL context comes up while events are handled, so the test waits for it, for 10 seconds
      // at the longest, before loading and drawing a map.
      ASSERT_TRUE(WaitFor([this] { return mCanvas->IsGLReady(); }, 10000));
      mCanvas->GetViewState().SetFullCellLimits();
      WriteCosineGRD("cos20.grd");
      auto map = std::make_unique<FourierMap>(*mCrystal);
      ASSERT_TRUE(map->ReadGRD("cos20.grd"));
      // The map is handed to the canvas, and the local pointer must not be used after this line.
      mCanvas->AddFourierMap(std::move(map));
      mCanvas->Refresh(false);
      PumpEvents(100);
   }
   // Objects go in the reverse of their order of creation: the view first, then the display it
   // draws from, then the crystal the display refers to.
   void TearDown() override
   {
      // Null when a test has already deleted the frame itself, or when SetUp stopped early.
      if (mFrame != nullptr) mFrame->Destroy();
      // Destroy() on a frame only queues the deletion until events are handled. Without this pump
      // the canvas would still exist when its display is reset.
      PumpEvents(50);
      mDisplay.reset();
      mCrystal.reset();
      UninstallWindowHooks();
      TempDirTest::TearDown();
   }
   // Refresh marks the canvas for repainting and Update paints it at once, so the pixels read back
   // show the state the test has just set and not an earlier frame.
   wxImage Paint()
   {
      mCanvas->Refresh(false);
      mCanvas->Update();
      PumpEvents(50);
      return mCanvas->ReadPixels();
   }
   // Sends the menu event straight to the canvas, as if the popup item had been picked, without
   // opening the popup. The handler has finished when ProcessEvent returns; the pump deals with
   // what it posted.
   void Command(int id)
   {
      wxCommandEvent e(wxEVT_MENU, id);
      mCanvas->GetEventHandler()->ProcessEvent(e);
      PumpEvents(20);
   }
   // Declared first, so it is built before the objects below and destroyed after them.
   QuietOutput mQuiet;
   std::unique_ptr<Crystal> mCrystal;
   std::unique_ptr<CrystalGLDisplay> mDisplay;
   // Owned by its parent frame, as is usual for windows: destroying the frame destroys the canvas
   // too.
   WXGLCrystalCanvas* mCanvas = nullptr;
   wxFrame* mFrame = nullptr;
};
} // namespace

TEST_F(GLCrystalViewTest, ContourAndOverlayOnScreen)
{
   EXPECT_EQ(mCanvas->GetContourCount(), 1u);
   EXPECT_FLOAT_EQ(mCanvas->GetContourValue(0), 0.75f);
   // The same number of triangles is expected in the POV-Ray scenes exported by the tests below,
   // so screen and export describe one mesh.
   EXPECT_EQ(mCanvas->GetLastTriangleCount(), 2304u);
   // Checked before the first Paint(), so the lists were already compiled while SetUp handled
   // events.
   EXPECT_GT(mDisplay->GetCompileCount(), 0u);
   const wxImage image = Paint();
   ASSERT_TRUE(image.IsOk());
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/view3d_cos20.png").c_str()),
                  wxBITMAP_TYPE_PNG);
   SaveScreenshot(mFrame, "view3d_cos20_frame", kShotObjectWindow);
   EXPECT_GT(CountPixels(image, Reddish), 1000);
   // The three overlay lines (the font works).
   EXPECT_GT(
      CountInBox(image, 150, 40, [](int r, int g, int b) { return r > 100 || g > 100 || b > 100; }),
      30);
   // The centre is written with three decimals and the map value there with two. The canvas and
   // the first field of the frame's status bar must hold the same string.
   EXPECT_EQ(mCanvas->GetStatusText(), "Center@(0.500,0.500,0.500), map(cos20.grd)=-1.00e");
   EXPECT_EQ(mFrame->GetStatusBar()->GetStatusText(0),
             "Center@(0.500,0.500,0.500), map(cos20.grd)=-1.00e");

   // Unloading the maps removes the surface and disables the map items.
   mCanvas->UnloadFourierMaps();
   EXPECT_FALSE(mCanvas->GetPopupMenu()->IsEnabled(WXGLCrystalCanvas::IdChangeContour()));
   EXPECT_FALSE(mCanvas->GetPopupMenu()->IsEnabled(WXGLCrystalCanvas::IdFourierLimits()));
   // Paint() draws anew before counting, so a zero means that the surface is gone and not that an
   // old picture was read.
   EXPECT_EQ(CountPixels(Paint(), Reddish), 0);
}

// Maps hidden, then unloaded: a map loaded afterwards is drawn, under the "Hide" label.
TEST_F(GLCrystalViewTest, MapLoadedAfterUnloadingHiddenMapsIsShown)
{
   // This command is a toggle, and maps start visible, so the first use hides them and the label
   // then offers to show them.
   Command(WXGLCrystalCanvas::IdShowFourier());
   EXPECT_FALSE(mCanvas->GetViewState().showMaps);
   EXPECT_EQ(mCanvas->GetPopupMenu()->GetLabel(WXGLCrystalCanvas::IdShowFourier()),
             "Show Fourier Map");
   EXPECT_EQ(CountPixels(Paint(), Reddish), 0);
   // Unloading asks for confirmation first. The hook answers Yes, and the test fails if no such
   // dialog appears.
   wxTEST_DIALOG(Command(WXGLCrystalCanvas::IdUnloadMaps()),
                 wxExpectModal<wxMessageDialog>(wxID_YES));
   EXPECT_EQ(mCanvas->GetContourCount(), 0u);
   // Read before the next map is added, so the label was reset by the unloading and not by
   // AddFourierMap.
   EXPECT_EQ(mCanvas->GetPopupMenu()->GetLabel(WXGLCrystalCanvas::IdShowFourier()),
             "Hide Fourier Map");
   auto map = std::make_unique<FourierMap>(*mCrystal);
   ASSERT_TRUE(map->ReadGRD("cos20.grd"));
   mCanvas->AddFourierMap(std::move(map));
   EXPECT_TRUE(mCanvas->GetViewState().showMaps);
   const wxImage image = Paint();
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/view3d_map_after_unload.png").c_str()),
                  wxBITMAP_TYPE_PNG);
   EXPECT_GT(CountPixels(image, Reddish), 1000);
   // The export must also contain the new map: its mesh has as many triangles as the first map's,
   // since both come from the same file.
   ASSERT_TRUE(mCanvas->ExportPovScene("after_unload.pov"));
   EXPECT_EQ(CountLinesStartingWith(ReadFile("after_unload.pov"), "      DelmoraMeshTriangle("),
             2304u);
}

TEST_F(GLCrystalViewTest, KeysTogglesAndPovExport)
{
   // The event goes directly to the handler, so the canvas needs no keyboard focus on the test
   // display.
   wxKeyEvent key(wxEVT_KEY_DOWN);
   key.m_keyCode = '6';
   mCanvas->GetEventHandler()->ProcessEvent(key);
   ASSERT_TRUE(mCanvas->ExportPovScene("view.pov"));
   const std::string pov = ReadFile("view.pov");
   // The scene carries the orientation left by the '6' key, so a key that was not handled would
   // show here as another pitch.
   EXPECT_NE(pov.find("#declare OrientPitch=-3.58332+360*clock;"), std::string::npos);
   // The centre of the 10 Angstroem cube is (5,5,5), so the camera stands 60 beyond it along the
   // third axis.
   EXPECT_NE(pov.find("    location  <5,5,65>"), std::string::npos);
   EXPECT_EQ(CountLinesStartingWith(pov, "      DelmoraMeshTriangle("), 2304u);
   // An unknown key changes nothing.
   const float before = mCanvas->GetViewState().viewDistance;
   wxKeyEvent other(wxEVT_KEY_DOWN);
   other.m_keyCode = 'Q';
   mCanvas->GetEventHandler()->ProcessEvent(other);
   // '+' is sent as a character event and '6' as a key-down event: a key-down code is not
   // translated by the keyboard layout, and '+' often needs Shift.
   wxKeyEvent plus(wxEVT_CHAR);
   plus.m_keyCode = '+';
   mCanvas->GetEventHandler()->ProcessEvent(plus);
   // The distance was read before 'Q', so this one check covers both keys. From 100, for example,
   // 'Q' must leave 100 and '+' must make it 95.
   EXPECT_FLOAT_EQ(mCanvas->GetViewState().viewDistance, before * 0.95f);

   // Each label names what the next click will do: a hidden crystal reads "Show Crystal", and the
   // cursor, off at the start, reads "Hide Cursor" once it is on.
   Command(WXGLCrystalCanvas::IdShowCrystal());
   EXPECT_EQ(mCanvas->GetPopupMenu()->GetLabel(WXGLCrystalCanvas::IdShowCrystal()), "Show Crystal");
   EXPECT_FALSE(mCanvas->GetViewState().showCrystal);
   Command(WXGLCrystalCanvas::IdShowCursor());
   EXPECT_EQ(mCanvas->GetPopupMenu()->GetLabel(WXGLCrystalCanvas::IdShowCursor()), "Hide Cursor");
   // view.pov, written before this toggle, holds DelmoraMeshTriangle entries; the scene written
   // after it must contain smooth_triangle.
   Command(WXGLCrystalCanvas::IdWireframe());
   ASSERT_TRUE(mCanvas->ExportPovScene("filled.pov"));
   EXPECT_NE(ReadFile("filled.pov").find("      smooth_triangle"), std::string::npos);
   // The file dialog's path that cannot be written is reported, not taken as saved.
   EXPECT_FALSE(mCanvas->ExportPovScene("no/such/dir/x.pov"));
}

TEST_F(GLCrystalViewTest, PopupDisabledWhileOptimisedAndNoGuiRebuild)
{
   mCrystal->EnterOptimization();
   // The menu does not have to follow the crystal by itself here: the test asks for the update
   // after entering and again after leaving the optimisation.
   mCanvas->UpdatePopupState();
   wxMenu* menu = mCanvas->GetPopupMenu();
   for (const int id : {ID_GL_MENU_UPDATE, WXGLCrystalCanvas::IdPovray(),
                        WXGLCrystalCanvas::IdLoadGRD(), WXGLCrystalCanvas::IdLoadDSN6()})
      EXPECT_FALSE(menu->IsEnabled(id)) << id;
   // Changing the limits stays possible, so items are disabled one by one and not with the whole
   // menu.
   EXPECT_TRUE(menu->IsEnabled(WXGLCrystalCanvas::IdChangeLimits()));
   // A GUI command does not rebuild the lists of a crystal being optimised.
   const unsigned long compiled = mDisplay->GetCompileCount();
   Command(WXGLCrystalCanvas::IdFullCell());
   Command(ID_GL_MENU_UPDATE);
   EXPECT_EQ(mDisplay->GetCompileCount(), compiled);

   // The worker's request does rebuild them, through the handshake.
   auto worker = std::async(std::launch::async, [this] { return mDisplay->RebuildGLLists(); });
   // The wait polls without blocking, so this thread can go on handling the update the worker
   // waits for. Calling worker.get() here would block the very thread that has to answer.
   ASSERT_TRUE(WaitFor([&] { return worker.wait_for(0s) == std::future_status::ready; }, 10000));
   EXPECT_EQ(worker.get(), ViewUpdateHandshake::Result::Updated);
   // One request makes exactly one compilation, and the two menu commands left no rebuild behind
   // to be done later.
   EXPECT_EQ(mDisplay->GetCompileCount(), compiled + 1);
   mCrystal->LeaveOptimization();
   mCanvas->UpdatePopupState();
   EXPECT_TRUE(menu->IsEnabled(ID_GL_MENU_UPDATE));
}

// The 3D frame is closed while the worker waits for its update: the worker is released.
TEST_F(GLCrystalViewTest, ClosingTheViewReleasesTheWorker)
{
   // Puts the crystal in the state in which a worker thread asks for updates.
   mCrystal->EnterOptimization();
   auto worker = std::async(std::launch::async, [this] { return mDisplay->RebuildGLLists(); });
   // Wait without handling events, so the posted update stays queued.
   const auto end = std::chrono::steady_clock::now() + 5s;
   // Ends as soon as the worker has registered as a waiter, or after 5 seconds; the ASSERT below
   // tells the two apart.
   while (mDisplay->GetHandshake().GetWaiterCount() != 1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
   ASSERT_EQ(mDisplay->GetHandshake().GetWaiterCount(), 1);
   // Deleted directly, since Destroy() would wait for event handling, and the posted update could
   // then be served before the view closes.
   delete mFrame; // closed before the posted update is handled
   // Keeps TearDown from destroying the frame a second time.
   mFrame = nullptr;
   ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
   EXPECT_EQ(worker.get(), ViewUpdateHandshake::Result::ViewClosed);
   PumpEvents(20); // the queued update went with the view
   EXPECT_FALSE(mDisplay->HasView());
   // A request made without a view returns at once with NoView, even on this thread. ViewClosed is
   // the answer to a worker that was already waiting when the view went.
   EXPECT_EQ(mDisplay->RebuildGLLists(), ViewUpdateHandshake::Result::NoView);
   mCrystal->LeaveOptimization();
}

namespace
{
// wxExpectModal for a message box only chooses the reply; this expectation also compares the text.
// The class passes itself to the base, which clones expectations by copying, so it must stay
// copyable.
class MessageAnswer : public wxExpectModalBase<wxMessageDialog, MessageAnswer>
{
public:
   explicit MessageAnswer(const std::string& text) : mText(text) {}

protected:
   // EXPECT is used because ASSERT cannot return from a function with a result. A wrong text is
   // recorded as a failure and the box is still answered.
   int OnInvoked(wxMessageDialog* dialog) const override
   {
      EXPECT_EQ(dialog->GetMessage().utf8_string(), mText);
      return wxID_OK;
   }

private:
   std::string mText;
};
} // namespace

TEST_F(GLCrystalViewTest, BoundingBoxDialogRefusesAndStaysOpen)
{
   UserSelectBoundingBox dialog(mFrame, "Set bounding box", 0, 1, 0, 1, 0, 1);
   // Minimum and maximum for x, y and z in turn. The x pair is reversed and is swapped to -0.1 and
   // 1.1; the y pair is equal, and that is what gets refused.
   const char* values[6] = {"1.1", "-0.1", "0.5", "0.5", "0", "1"};
   for (int i = 0; i < 6; ++i) dialog.GetField(i)->SetValue(values[i]);
   wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
   wxTEST_DIALOG(dialog.OnOk(ok), MessageAnswer("Sorry, Ymin must be less than Ymax!"));
   // The swapped x values can be read although the dialog refused: x is dealt with before y.
   EXPECT_FLOAT_EQ(dialog.GetBox()[0], -0.1f);
   EXPECT_FLOAT_EQ(dialog.GetBox()[1], 1.1f);
   // C number parsing accepts "inf", so this shows that a value which parses but is not finite is
   // refused too.
   dialog.GetField(0)->SetValue("inf");
   wxTEST_DIALOG(dialog.OnOk(ok), MessageAnswer("Invalid value for Xmin!"));
   UserXYZBox point(mFrame, "Set position", 0.5f, 0.5f, 0.5f);
   EXPECT_EQ(point.GetField(1)->GetValue(), "0.500");
   point.GetField(2)->SetValue("zz");
   wxTEST_DIALOG(point.OnOk(ok), MessageAnswer("Invalid value for Z!"));
}

// The two preference keys, read by a new view: absent keys are written with their defaults.
TEST(GLCrystalViewPreferences, KeysReadAndCreated)
{
   QuietOutput quiet;
   InstallWindowHooks();
   std::unique_ptr<Crystal> crystal = MakeCubic10Crystal();
   const wxString asymKey = "Crystal/BOOL/Default-display only asymmetric unit cell in 3D view";
   const wxString labelKey = "Crystal/BOOL/Default-display atom names in 3D view";
   auto* config = new wxMemoryConfig();
   // Set() returns the previous global configuration, which the caller has to delete. The memory
   // configuration starts empty and keeps the test off the user's settings.
   delete wxConfigBase::Set(config);
   {
      WXGLCrystalCanvas* view = OpenCrystal3DView(*crystal);
      EXPECT_TRUE(config->HasEntry(asymKey));
      EXPECT_TRUE(config->HasEntry(labelKey));
      // Starts as false, so a read that finds nothing cannot pass for the default true.
      bool value = false;
      EXPECT_TRUE(config->Read(asymKey, &value) && value);
      EXPECT_TRUE(view->GetViewState().showLabels);
      // The first view is gone before the keys change, so what follows can only come from a new
      // view reading them.
      view->GetParent()->Destroy();
      PumpEvents(20);
   }
   config->Write(asymKey, false);
   config->Write(labelKey, false);
   {
      WXGLCrystalCanvas* view = OpenCrystal3DView(*crystal);
      const float* L = view->GetViewState().displayLimits;
      // With the asymmetric-unit key off, the limits run from -0.1 to 1.1: the full cell and a
      // tenth of it on each side. Index 0 is the first minimum and 5 the last maximum.
      EXPECT_FLOAT_EQ(L[0], -0.1f);
      EXPECT_FLOAT_EQ(L[5], 1.1f);
      EXPECT_FALSE(view->GetViewState().showLabels);
      EXPECT_EQ(view->GetPopupMenu()->GetLabel(WXGLCrystalCanvas::IdShowLabels()),
                "Show Atom Labels");
      view->GetParent()->Destroy();
      PumpEvents(20);
   }
   // Takes the memory configuration out of use and deletes it; the local pointer is invalid from
   // here on.
   delete wxConfigBase::Set(nullptr);
   UninstallWindowHooks();
}

// The hydrochlorothiazide example in its P21 cell, drawn by the molecule: every copy whose
// centre lies in the view box, atoms as spheres in their elements' colours, bonds as cylinders.
TEST(GLMoleculeView, HydrochlorothiazideOnScreen)
{
   QuietOutput quiet;
   InstallWindowHooks();
   // Crystals left by other tests would upset the count below and make index 0 a different
   // crystal.
   gCrystalRegistry.DeleteAll();
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/hydrochlorothiazide.xml");
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   // A reference into the registry, valid only until DeleteAll(), so the view and the display must
   // be gone before that call.
   const Crystal& crystal = gCrystalRegistry.GetObj(0);
   auto display = std::make_unique<CrystalGLDisplay>(crystal);
   WXGLCrystalCanvas* canvas = OpenCrystal3DView(*display);
   wxFrame* frame = dynamic_cast<wxFrame*>(canvas->GetParent());
   ASSERT_TRUE(WaitFor([canvas] { return canvas->IsGLReady(); }, 10000));
   canvas->Refresh(false);
   canvas->Update();
   PumpEvents(100);
   const wxImage image = canvas->ReadPixels();
   ASSERT_TRUE(image.IsOk());
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/view3d_hydrochlorothiazide.png").c_str()),
                  wxBITMAP_TYPE_PNG);
   SaveScreenshot(frame, "view3d_hydrochlorothiazide_frame", kShotObjectWindow);
   // The elements' colours, lit: oxygen red, sulfur yellow, chlorine sea green, nitrogen dark
   // green; carbon atoms and bonds grey.
   const std::vector<std::pair<std::function<bool(int, int, int)>, long>> colours = {
      {[](int r, int g, int b) { return r > 120 && g < 60 && b < 60; }, 50},
      {[](int r, int g, int b) { return r > 120 && g > 120 && b < 60; }, 50},
      {[](int r, int g, int b) { return g > 100 && r < 80 && b > 60 && b < g - 20; }, 50},
      {[](int r, int g, int b) { return g > r + 20 && g > b + 20 && g < 100; }, 20},
      {[](int r, int g, int b)
       { return r > 40 && std::abs(r - g) < 12 && std::abs(g - b) < 12 && r < 200; },
       500}};
   // The printed index tells which colour is missing, from 0 for oxygen to 4 for grey. The green
   // tests do not overlap: sea green needs g above 100 and nitrogen's dark green needs it below.
   for (size_t i = 0; i < colours.size(); ++i)
      EXPECT_GT(CountPixels(image, colours[i].first), colours[i].second) << i;
   frame->Destroy();
   PumpEvents(50);
   // The display refers to the registry's crystal, so it goes before the registries are emptied.
   display.reset();
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
   UninstallWindowHooks();
}
