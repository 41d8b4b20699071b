// The powder pattern window under Xvfb: imports through its menu (answered file dialogs) with
// the automatic graph, every real pattern of the shared data against the library's importer,
// simulation and text save, the automatic background with its duplicate question, the graph's
// guards, and the PbSO4 example optimised from its window while the graph follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/core/CIF.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "support/SharedCoutCapture.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXOptimizationObj.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternBackground.h"
#include "wxCryst/diffraction/WXPowderPatternDiffraction.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/diffraction/WXProfiles.h"
#include "wxCryst/framework/OptimizationWorkers.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Filled by RecordPowderMessage and emptied in SetUp, so a test sees just its own messages. It
// lives outside the fixture because gMessageSink is a plain function pointer and cannot carry a
// fixture object with it.
std::vector<std::string> gPowderMessages;
void RecordPowderMessage(const std::string& m)
{
   gPowderMessages.push_back(m);
}

// Gives each test a private preference file, a captured message sink and a visible frame with an
// empty scrolled page. Tests allocate patterns with new and do not delete them: the registries do
// that in TearDown. A crystal or background made by a test follows the same registries.
class PowderWindowTest : public TempDirTest
{
protected:
   PowderWindowTest() : TempDirTest("tarsel_powderwin_") {}
   void SetUp() override
   {
      // The base class goes first because the configuration path below is built from mDir.
      TempDirTest::SetUp();
      // wxConfigBase::Set returns the previous configuration object and leaves its deletion to the
      // caller, hence the delete around the call. With only a local file inside mDir, a test
      // neither reads nor changes the preferences of the user, and a key is absent until a test or
      // a window writes it.
      delete wxConfigBase::Set(new wxFileConfig("tarsel_test", "", (mDir + "/config.ini").c_str(),
                                                "", wxCONFIG_USE_LOCAL_FILE));
      gPowderMessages.clear();
      mOldSink = gMessageSink;
      gMessageSink = &RecordPowderMessage;
      InstallWindowHooks();
      frame = new wxFrame(nullptr, wxID_ANY, "Powder Diffraction", wxPoint(0, 0), wxSize(700, 800));
      page = new wxScrolledWindow(frame);
      // The page owns this sizer. It starts empty and Show() adds the registry window to it.
      page->SetSizer(new wxBoxSizer(wxVERTICAL));
      frame->Show();
   }
   void TearDown() override
   {
      // The worker goes first: it may still be pushing data to windows and reading the model, both
      // of which are taken down below. The event pump is passed in so that the GUI thread can keep
      // handling events during the wait.
      StopAllOptimizationWorkersAndWait([] { PumpEvents(0); }, 60);
      // Destroy() on a frame only queues it for deletion, which happens when events are processed.
      // The pump lets the windows go while the objects they display still exist.
      frame->Destroy();
      PumpEvents(50);
      DestroyAllTopLevelWindows();
      // Deleted from the user to the used: optimisations refer to patterns and crystals, and the
      // phases of a pattern refer to crystals. The reverse order would leave references to deleted
      // objects.
      gOptimizationObjRegistry.DeleteAll();
      gPowderPatternRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
      UninstallWindowHooks();
      gMessageSink = mOldSink;
      // Takes the configuration out and deletes it. A wxFileConfig writes its pending changes when
      // it is deleted, so this comes before the base class ends the life of the temporary
      // directory.
      delete wxConfigBase::Set(nullptr);
      TempDirTest::TearDown();
   }
   // Creates the window of the whole pattern registry on the page, then asks the given pattern for
   // its own window inside it. The result is null if that window is missing or of another class,
   // so callers assert on it. Call it once per test: a pattern constructed later appears in the
   // same registry window without a second call.
   WXPowderPattern* Show(PowderPattern& pattern)
   {
      page->GetSizer()->Add(TokenWindow(gPowderPatternRegistry.WXCreate(WindowToken(page))));
      page->Layout();
      PumpEvents(20);
      return dynamic_cast<WXPowderPattern*>(TokenObjWindow(pattern.WXGet()));
   }
   // Graph frames carry the name of their pattern as title, so counting titles finds duplicates.
   // Frames already queued for deletion are still in wxTopLevelWindows and are left out.
   int CountGraphFrames(const std::string& title)
   {
      int n = 0;
      for (wxWindow* w : wxTopLevelWindows)
         if (FromWx(w->GetLabel()) == title && !w->IsBeingDeleted()) ++n;
      return n;
   }
   void (*mOldSink)(const std::string&) = nullptr;
   wxFrame* frame = nullptr;
   wxScrolledWindow* page = nullptr;
};

// Returns the name it was given so that a call can stand directly inside a dialog expectation; the
// stream is closed by then. The exponent divides by 8, twice the square of a 2 degree width, so
// point 250 (30 degrees) holds 5100 and the ends of the range hold practically 100.
std::string WriteTwoColumnFile(const std::string& name)
{
   // 5..100 degrees by 0.1: a Gaussian peak at 30 degrees on a flat background of 100
   std::ofstream out(name.c_str());
   for (int i = 0; i <= 950; ++i)
   {
      const double x = 5 + 0.1 * i;
      out << x << " " << 100 + 5000 * std::exp(-(x - 30) * (x - 30) / 8) << "\n";
   }
   return name;
}

// The graph at a size that fits the screenshot place: its screen capture goes with the other
// screenshots; the image drawn by its own paint code (saved next to it) is what is checked, as
// a capture of a window that replaced another at the same place may show stale pixels.
wxImage GraphShot(WXPowderPatternGraph* graph, const std::string& name)
{
   // One fixed frame size makes pixel counts comparable between shots. The pump after it lets the
   // resize reach the graph before anything is drawn.
   graph->GetParent()->SetSize(440, 330);
   PumpEvents(50);
   SaveScreenshot(graph, name + "_screen", kShotGraph);
   const wxImage image = graph->RenderToImage();
   image.SaveFile(ToWx(ScreenshotDir() + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
   return image;
}

// Accepts nearly pure cyan only. A pixel blended half with white, (128, 255, 255), fails on its
// red part, so smoothed edges of a curve do not count.
bool Cyan(int r, int g, int b)
{
   return r < 60 && g > 200 && b > 200;
}
// Same idea for red: (255, 128, 128), a half blend with white, is not counted.
bool Red(int r, int g, int b)
{
   return r > 200 && g < 60 && b < 60;
}
} // namespace

TEST_F(PowderWindowTest, ImportShowsTheStatusLineAndOpensOneGraph)
{
   QuietWorkers quiet;
   gMessageSink = &RecordPowderMessage;
   // Set before the window exists and before the import. Without it the preference is written as
   // false and no graph would open, as BackgroundGridImportEditsAndAutomaticPoints checks.
   wxConfigBase::Get()->Write("PowderPattern/BOOL/Automatically open powder pattern graph", true);
   PowderPattern* pattern = new PowderPattern;
   pattern->SetName("gauss");
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   PumpEvents(20);
   EXPECT_EQ(win->GetGraph(), nullptr); // empty pattern: no graph
   const std::string file = WriteTwoColumnFile(mDir + "/gauss.xy");
   // Offset 3 is the importer for two columns, angle and observed intensity. The macro answers the
   // modal file dialog with the path and fails the test if the command does not open that dialog.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                 wxExpectModal<wxFileDialog>(file));
   // The graph need not exist when the menu command returns, so this polls for up to 5 seconds
   // instead of checking once.
   ASSERT_TRUE(WaitFor([&] { return win->GetGraph() != nullptr; }, 5000));
   bool found = false;
   // The message may stand among others, so one match anywhere is enough. The numbers follow from
   // the file: (100 - 5) / 0.1 + 1 = 951 points.
   for (const std::string& m : gPowderMessages)
      found |= m == "Imported powder pattern: 951 points, 2theta=  5.000 -> 100.000, step= 0.100";
   EXPECT_TRUE(found) << ::testing::PrintToString(gPowderMessages);
   PumpEvents(100);
   EXPECT_EQ(CountGraphFrames("gauss"), 1);
   // Importing again while the graph is open must reuse it. The pump before the count gives a
   // wrongly opened second frame the time to appear.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                 wxExpectModal<wxFileDialog>(file));
   PumpEvents(100);
   EXPECT_EQ(CountGraphFrames("gauss"), 1);
   WXPowderPatternGraph* graph = win->GetGraph();
   const wxImage shot = GraphShot(graph, "powder_graph_import");
   // The observed curve is drawn in cyan. These are loose lower bounds, not exact counts, so that
   // fonts and small drawing differences do not matter.
   EXPECT_GT(CountPixels(shot, Cyan), 300);
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return r < 30 && g < 30 && b < 30; }),
             100);
   // "+" on a narrow view keeps finite limits and the paint completes
   PowderViewLimits v = graph->GetView();
   // A view 0.6 degree wide holds about six points at the 0.1 degree step, which puts the zoom
   // near the resolution of the data.
   v.xmin = 10.2;
   v.xmax = 10.8;
   graph->SetView(v);
   wxKeyEvent key(wxEVT_CHAR);
   key.m_keyCode = '+';
   // Handing the event straight to the handler needs no keyboard focus, which a window under a
   // virtual display may not have.
   graph->GetEventHandler()->ProcessEvent(key);
   PumpEvents(50);
   // Update() repaints at once instead of at the next idle moment, so LastPaintComplete() below
   // speaks of a paint made with the new limits.
   graph->Update();
   v = graph->GetView();
   EXPECT_TRUE(std::isfinite(v.xmin) && std::isfinite(v.xmax) && v.xmax > v.xmin);
   EXPECT_TRUE(graph->LastPaintComplete());
   // double click restores the full range
   wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
   dclick.m_x = 100;
   dclick.m_y = 100;
   graph->GetEventHandler()->ProcessEvent(dclick);
   // The view is in degrees, although the pattern stores its positions in radians. The tolerance
   // covers that conversion.
   EXPECT_NEAR(graph->GetView().xmin, 5, 1e-3);
   EXPECT_NEAR(graph->GetView().xmax, 100, 1e-3);
}

TEST_F(PowderWindowTest, EveryRealPatternImportsLikeTheLibrary)
{
   QuietWorkers quiet;
   // The number beside each file serves twice: as offset from ID_POWDER_IMPORT_FIRST and as index
   // into importers below. All files go into the same pattern one after the other, angle and
   // time-of-flight data mixed, so leftovers of the previous import would show up as a difference.
   const std::pair<const char*, int> files[] = {{"pbso4/PBSO4.XRA", 1},
                                                {"fluorapatite/FAP.XRA", 1},
                                                {"pbso4/PBSO4.CWN", 1},
                                                {"garnet/garnet.raw", 1},
                                                {"aminoquinoline/Quinoli.gda", 1},
                                                {"nac/11BM_NAC.fxye", 1},
                                                {"nac/PG3_22048.gsa", 1},
                                                {"ceo2_pearl/CeO2_PEARL.dat", 1},
                                                {"srtio3_gem/gem05984.gss", 1},
                                                {"si3n4_3t2/sin_3t2.dat", 10},
                                                {"ybco_d1a/ybacud1a.dat", 10},
                                                {"dymnge_dmc/dy.dat", 9},
                                                {"lactose/x3lactos.xye", 2},
                                                {"dash/tutorial-01/Tutorial_01.xye", 2},
                                                {"dash/tutorial-02/Tutorial_02.xye", 2},
                                                {"dash/tutorial-03/Tutorial_03.xye", 2},
                                                {"dash/tutorial-04/Tutorial_04.xye", 3},
                                                {"verapamil/Verap.xye", 2},
                                                {"famotidine/Famotidine.xye", 2},
                                                {"dash/tutorial-05/Tutorial_05.xye", 2},
                                                {"dash/example-pawley/Example.xye", 2}};
   typedef void (PowderPattern::*Import)(const std::string&);
   // Indexed by the same offsets as the menu. A null entry marks an offset that no file above
   // uses; calling through it would be undefined behaviour, so a file with a new offset needs its
   // importer entered here first.
   const Import importers[12] = {nullptr,
                                 &PowderPattern::ImportPowderPatternGSAS,
                                 &PowderPattern::ImportPowderPattern2ThetaObsSigma,
                                 &PowderPattern::ImportPowderPattern2ThetaObs,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 &PowderPattern::ImportPowderPatternPSI_DMC,
                                 &PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
                                 nullptr};
   PowderPattern* pattern = new PowderPattern;
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   for (const auto& f : files)
   {
      const std::string path = std::string(TARSEL_SHARED_DATA) + "/powder/" + f.first;
      wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + f.second),
                    wxExpectModal<wxFileDialog>(path));
      // A fresh object for each file, so the reference cannot inherit anything from the previous
      // import, unlike the pattern in the window.
      PowderPattern reference;
      (reference.*importers[f.second])(path);
      // Fatal on purpose: the checks below index the window's pattern with the reference's last
      // point, which would run out of range if the counts differed.
      ASSERT_EQ(pattern->GetNbPoint(), reference.GetNbPoint()) << f.first;
      const int32_t n = int32_t(reference.GetNbPoint());
      // Exact comparison is right here: both sides come from the same file and are expected to go
      // through the same arithmetic.
      EXPECT_EQ(pattern->GetPowderPatternX()(0), reference.GetPowderPatternX()(0)) << f.first;
      EXPECT_EQ(pattern->GetPowderPatternX()(n - 1), reference.GetPowderPatternX()(n - 1))
         << f.first;
      EXPECT_EQ(pattern->IsTimeOfFlight(), reference.IsTimeOfFlight()) << f.first;
      PumpEvents(0);
   }
   // CIF powder data (a pdCIF profile on a regular grid) as the library reads it
   const std::string cifPath = std::string(TARSEL_SHARED_DATA) + "/cif/BaClO4_COD2240592.cif";
   // Offset 0 stands outside the table because ImportCIF takes a parsed CifFile and not a path.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 0),
                 wxExpectModal<wxFileDialog>(cifPath));
   {
      std::ifstream in(cifPath.c_str());
      CifFile cif(in, cifPath);
      PowderPattern reference;
      reference.ImportCIF(cif);
      // Without this lower bound, two empty patterns would pass the comparison below.
      ASSERT_GT(reference.GetNbPoint(), 10u);
      ASSERT_EQ(pattern->GetNbPoint(), reference.GetNbPoint());
      EXPECT_EQ(pattern->GetPowderPatternX()(0), reference.GetPowderPatternX()(0));
   }
   // a CIF file that cannot be opened is reported, and the pattern stays
   const uint32_t before = pattern->GetNbPoint();
   // Used in place of a plain wxExpectModal<wxMessageDialog> because the text of the message has
   // to be checked too. It searches for the fixed part only, so whatever else the message contains
   // does not matter. The returned wxID_OK is the answer the caller of the dialog receives.
   class ExpectOpenError : public wxExpectModalBase<wxMessageDialog, ExpectOpenError>
   {
   protected:
      int OnInvoked(wxMessageDialog* dlg) const override
      {
         EXPECT_NE(
            FromWx(dlg->GetMessage())
               .find("WXPowderPattern::OnMenuImportPattern(): Error opening file for input:"),
            std::string::npos);
         return wxID_OK;
      }
   };
   // The expectations are met in the order given: first the file dialog, then the error message.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 0),
                 wxExpectModal<wxFileDialog>(mDir + "/missing.cif"), ExpectOpenError());
   EXPECT_EQ(pattern->GetNbPoint(), before);
}

TEST_F(PowderWindowTest, SimulationSaveAndAutomaticBackground)
{
   QuietWorkers quiet;
   PowderPattern* pattern = new PowderPattern;
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   // The three answers are minimum, maximum and number of points, in the order the dialogs appear.
   // The minimum of 0.5 degree is raised to 1 degree, as the check on the first point shows, so
   // the spacing becomes 99 / 999 = 0.0991 degree.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SIMULATE),
                 wxExpectModal<wxTextEntryDialog>("0.5"), wxExpectModal<wxTextEntryDialog>("100"),
                 wxExpectModal<wxTextEntryDialog>("1000"));
   ASSERT_EQ(pattern->GetNbPoint(), 1000u);
   EXPECT_NEAR(pattern->GetPowderPatternX()(0) * 180 / M_PI, 1, 1e-5);
   EXPECT_NEAR(pattern->GetPowderPatternX()(999) * 180 / M_PI, 100, 1e-3);
   const std::string out = mDir + "/sim.txt";
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SAVE_TEXT),
                 wxExpectModal<wxFileDialog>(out));
   std::ifstream in(out.c_str());
   std::string line;
   int rows = 0;
   // Lines that do not begin with two numbers, such as a heading, are passed over and not counted.
   // The pattern has no component here, and each observed intensity is then 1.
   while (std::getline(in, line))
   {
      double x = 0, obs = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &x, &obs) == 2)
      {
         ++rows;
         EXPECT_DOUBLE_EQ(obs, 1) << line;
      }
   }
   EXPECT_EQ(rows, 1000);
   // text that is not a number is refused, and the pattern stays
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SIMULATE),
                 wxExpectModal<wxTextEntryDialog>("abc"), wxExpectModal<wxMessageDialog>(wxID_OK));
   EXPECT_EQ(pattern->GetNbPoint(), 1000u);
   // a save that cannot write says so
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SAVE_TEXT),
                 wxExpectModal<wxFileDialog>(mDir + "/missing/dir/x.txt"),
                 wxExpectModal<wxMessageDialog>(wxID_OK));

   // the automatic background on the Gaussian pattern: 20 points every 5 degrees
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                 wxExpectModal<wxFileDialog>(WriteTwoColumnFile(mDir + "/g.xy")));
   // Twenty points leave 19 intervals: (100 - 5) / 19 = 5 degrees, so the rows read 5, 10 and so
   // on up to 100 in row 19.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_BAYESIAN_BACKGROUND),
                 wxExpectModal<wxTextEntryDialog>("20"));
   ASSERT_EQ(pattern->GetPowderPatternComponentRegistry().GetCount(), 1);
   PowderPatternBackground* bg =
      dynamic_cast<PowderPatternBackground*>(&pattern->GetPowderPatternComponent(0));
   ASSERT_NE(bg, nullptr);
   // The menu command picks interpolation choice 1 and not the linear one, which is choice 0.
   EXPECT_EQ(bg->GetInterpolationModelOption().GetChoice(), 1);
   for (int32_t i = 0; i < bg->GetParCount(); ++i) EXPECT_TRUE(bg->GetPar(i).IsFixed());
   PumpEvents(50);
   WXPowderPatternBackground* bgWin =
      dynamic_cast<WXPowderPatternBackground*>(TokenObjWindow(bg->WXGet()));
   ASSERT_NE(bgWin, nullptr);
   ASSERT_EQ(bgWin->GetGrid()->GetNumberRows(), 20);
   EXPECT_EQ(FromWx(bgWin->GetGrid()->GetCellValue(0, 0)), "5.000000");
   EXPECT_EQ(FromWx(bgWin->GetGrid()->GetCellValue(1, 0)), "10.000000");
   EXPECT_NEAR(std::stod(FromWx(bgWin->GetGrid()->GetCellValue(19, 0))), 100, 1e-4);
   // a second background asks; No leaves one
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_BACKGROUND),
                 wxExpectModal<wxMessageDialog>(wxID_NO));
   EXPECT_EQ(pattern->GetPowderPatternComponentRegistry().GetCount(), 1);
   // editing row 3's position to 150 moves it to the last row
   bgWin->GetGrid()->SetCellValue(2, 0, "150");
   wxGridEvent edit(bgWin->GetGrid()->GetId(), wxEVT_GRID_CELL_CHANGED, bgWin->GetGrid(), 2, 0);
   bgWin->GetGrid()->GetEventHandler()->ProcessEvent(edit);
   EXPECT_NEAR(std::stod(FromWx(bgWin->GetGrid()->GetCellValue(19, 0))), 150, 1e-3);
}

// Simulated observed points carry noise of their counting statistics: calc + sqrt(calc) x u,
// u uniform in [-1, 1]. On a flat background of 98.5 every point lies within 98.5 +- 9.92.
TEST_F(PowderWindowTest, SimulatedNoiseStaysWithinTheCountingBand)
{
   QuietWorkers quiet;
   PowderPattern* pattern = new PowderPattern;
   PowderPatternBackground* bg = new PowderPatternBackground;
   pattern->AddComponent(*bg);
   // Two equal values at 0 and pi radians give a constant 98.5 over 0 to 180 degrees, which covers
   // the whole simulated range of 5 to 100.
   RealVector x(2), y(2);
   x(0) = 0;
   x(1) = REAL(M_PI);
   y(0) = y(1) = REAL(98.5);
   bg->SetInterpPoints(x, y);
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   // A fixed seed makes noise drawn from the C generator repeat from run to run, so the checks on
   // the extremes and the mean do not depend on chance.
   std::srand(5);
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SIMULATE),
                 wxExpectModal<wxTextEntryDialog>("5"), wxExpectModal<wxTextEntryDialog>("100"),
                 wxExpectModal<wxTextEntryDialog>("1000"));
   ASSERT_EQ(pattern->GetNbPoint(), 1000u);
   const RealVector& obs = pattern->GetPowderPatternObs();
   const RealVector& calc = pattern->GetPowderPatternCalc();
   // Fatal, since the loop below indexes the calculated values up to 999.
   ASSERT_EQ(calc.numElements(), 1000);
   // The two extremes start at the opposite ends of the band, so that the first values already
   // replace them.
   double lowest = 1, highest = -1, sum = 0;
   for (int32_t i = 0; i < 1000; ++i)
   {
      ASSERT_NEAR(calc(i), 98.5, 1e-3) << i;
      // Solves the noise formula for u. With calc = 98.5 the root is 9.92, so an observed 103.46
      // gives u = 0.5. The small allowance in the check after it covers rounding of the stored
      // intensities.
      const double u = (obs(i) - calc(i)) / std::sqrt(calc(i));
      ASSERT_LE(std::abs(u), 1 + 1e-5) << i << " obs=" << obs(i);
      lowest = std::min(lowest, u);
      highest = std::max(highest, u);
      sum += u;
   }
   // The whole band is used, evenly.
   EXPECT_LT(lowest, -0.95);
   EXPECT_GT(highest, 0.95);
   // The mean of 1000 uniform values in [-1, 1] scatters by about 0.577 / sqrt(1000) = 0.018, so
   // 0.1 is more than five times that. It catches noise that is only added or only subtracted.
   EXPECT_NEAR(sum / 1000, 0, 0.1);
   // The graph: a noisy observed band around the flat calculated line.
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   const wxImage shot = GraphShot(win->GetGraph(), "powder_graph_simulated_background");
   // The two colours are added because one curve may cover part of the other, and which one is on
   // top does not matter here.
   EXPECT_GT(CountPixels(shot, Cyan) + CountPixels(shot, Red), 100);
}

TEST_F(PowderWindowTest, GraphFollowsAnOptimisationOfPbSO4)
{
   QuietWorkers quiet;
   // The loaded objects go into the global registries, which own them; the references taken below
   // hold until TearDown empties those registries.
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   ASSERT_GE(gPowderPatternRegistry.GetCount(), 1);
   ASSERT_GE(gOptimizationObjRegistry.GetCount(), 1);
   PowderPattern& pattern = gPowderPatternRegistry.GetObj(0);
   MonteCarloObj* mc = dynamic_cast<MonteCarloObj*>(&gOptimizationObjRegistry.GetObj(0));
   ASSERT_NE(mc, nullptr);
   mc->GetSaveBestConfigOption().SetChoice(0);
   // The run must have something to improve: the last checks want chi2 to fall below half of the
   // value measured from this random start.
   mc->RandomizeInitialConfiguration();
   WXPowderPattern* win = Show(pattern);
   ASSERT_NE(win, nullptr);
   page->GetSizer()->Add(TokenWindow(gOptimizationObjRegistry.WXCreate(WindowToken(page))));
   page->Layout();
   WXMonteCarloObj* optim = dynamic_cast<WXMonteCarloObj*>(TokenObjWindow(mc->GetWindow()));
   ASSERT_NE(optim, nullptr);
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   // The scale is fitted before chi2 is read. Otherwise a wrong scale factor alone could account
   // for the later improvement, whatever the optimiser did to the structure.
   SendCommand(win, wxEVT_MENU, ID_POWDER_FIT_SCALE_RW);
   PumpEvents(100);
   // Labels hidden and a zoom on the strong lines, so that the curves can be compared by eye.
   SendCommand(win->GetGraph(), wxEVT_MENU, ID_POWDER_GRAPH_TOGGLE_LABELS);
   EXPECT_FALSE(win->GetGraph()->ShowsLabels());
   PowderViewLimits view = win->GetGraph()->GetView();
   // Changes the angles only: the intensity limits stay as GetView() returned them.
   view.xmin = 18;
   view.xmax = 34;
   win->GetGraph()->SetView(view);
   const REAL chi2Before = win->GetChi2();
   const wxImage before = GraphShot(win->GetGraph(), "powder_graph_pbso4_before");
   EXPECT_GT(CountPixels(before, Cyan), 300);
   EXPECT_GT(CountPixels(before, Red), 100);
   // ChangeValue sends no event, so CommitInput has to carry the number into the optimisation
   // object. The number is large so that the run is still going when the graph is closed below;
   // the test itself stops it.
   optim->GetTrialsField()->GetControl()->ChangeValue("200000000");
   optim->GetTrialsField()->CommitInput();
   // The count must start from zero, or the wait below could be satisfied by data from before this
   // run.
   EXPECT_EQ(win->GetGraph()->GetWorkerDataCount(), 0);
   SendCommand(optim, wxEVT_MENU, ID_OPTIM_SINGLE_RUN);
   // The worker pushes the pattern to the graph every few thousand trials.
   ASSERT_TRUE(WaitFor([&] { return win->GetGraph()->GetWorkerDataCount() >= 3; }, 200000));
   PumpEvents(200);
   const wxImage during = GraphShot(win->GetGraph(), "powder_graph_pbso4_during");
   EXPECT_GT(CountPixels(during, Red), 300);
   // Closing the tracker graph and the powder graph while the worker refreshes them is safe,
   // and the graph opens again once the run is over.
   for (wxWindow* w : wxTopLevelWindows)
      if (FromWx(w->GetLabel()) == "Tracked data") w->Destroy();
   wxWindow* graphFrame = win->GetGraph()->GetParent();
   graphFrame->Destroy();
   // The owner's pointer is cleared when the frame is really deleted, which happens during event
   // processing, after Destroy() has returned.
   ASSERT_TRUE(WaitFor([&] { return win->GetGraph() == nullptr; }, 5000));
   const long trialsAtClose = optim->GetTrialCounter();
   // The trial counter runs down. Closed at 199950000, for instance, the wait lasts until it is
   // below 199944000. Those 6000 trials take the worker through refreshes at which the graph no
   // longer exists.
   ASSERT_TRUE(WaitFor([&] { return optim->GetTrialCounter() < trialsAtClose - 6000; }, 120000));
   SendCommand(optim, wxEVT_MENU, ID_OPTIM_STOP);
   // The stop command only asks the worker to end, so its actual end has to be awaited before the
   // graph is opened again.
   ASSERT_TRUE(WaitFor([&] { return !optim->IsWorkerAlive(); }, 60000));
   PumpEvents(100);
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   // A reopened graph starts with its labels shown and the full range. Both settings of the first
   // graph are repeated, since the images before and after are compared pixel by pixel count.
   SendCommand(win->GetGraph(), wxEVT_MENU, ID_POWDER_GRAPH_TOGGLE_LABELS);
   PowderViewLimits zoom = win->GetGraph()->GetView();
   zoom.xmin = 18;
   zoom.xmax = 34;
   win->GetGraph()->SetView(zoom);
   PumpEvents(200);
   // With the worker gone, the window takes up the final state of the model here; chi2 and the
   // image below are read from it.
   win->SyncFromModel(true, false);
   PumpEvents(100);
   const wxImage after = GraphShot(win->GetGraph(), "powder_graph_pbso4_after");
   // The calculated curve now lies closer to the observed one and hides more of it.
   EXPECT_LT(win->GetChi2(), chi2Before / 2);
   // Valid only because both shots have the same frame size, the same angles from 18 to 34 and no
   // labels: the curves are then the one thing that differs.
   EXPECT_LT(CountPixels(after, Cyan), CountPixels(before, Cyan));
   EXPECT_NEAR(win->GetGraph()->GetView().xmin, 18, 1e-6); // the zoom survives new intensities
}

// examples/pbso4.xml has a background before its one phase: the phase's labels are still the
// first list, drawn in black (not in the observed curve's cyan).
TEST_F(PowderWindowTest, LabelListsAreNumberedByPhase)
{
   QuietWorkers quiet;
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   ASSERT_GE(gPowderPatternRegistry.GetCount(), 1);
   PowderPattern& pattern = gPowderPatternRegistry.GetObj(0);
   // Component 0 is the background and component 1 the phase. If the label lists were numbered by
   // component, the phase would get number 1 and the check on the painted classes would fail.
   ASSERT_EQ(pattern.GetPowderPatternComponentRegistry().GetCount(), 2);
   ASSERT_NE(dynamic_cast<PowderPatternBackground*>(&pattern.GetPowderPatternComponent(0)),
             nullptr);
   WXPowderPattern* win = Show(pattern);
   ASSERT_NE(win, nullptr);
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   PumpEvents(100);
   ASSERT_EQ(win->GetGraph()->GetLabelLists().size(), 1u);
   EXPECT_GT(win->GetGraph()->GetLabelLists()[0].size(), 50u);
   PowderViewLimits view = win->GetGraph()->GetView();
   view.xmin = 18;
   view.xmax = 34;
   win->GetGraph()->SetView(view);
   const wxImage image = GraphShot(win->GetGraph(), "powder_graph_pbso4_labels");
   std::set<int> classes;
   // The second member of a painted label is the number of its list, which also decides its
   // colour. A set reduces the many labels to the numbers in use.
   for (const auto& label : win->GetGraph()->GetLastPaintedLabels()) classes.insert(label.second);
   EXPECT_EQ(classes, (std::set<int>{0}));
   // the labels add black pixels (texts and ticks); hidden, they are gone
   auto black = [](int r, int g, int b) { return r < 40 && g < 40 && b < 40; };
   // The frame is not resized between the two renderings, so the axes and other dark parts cancel
   // and the difference comes from the labels.
   const long withLabels = CountPixels(image, black);
   SendCommand(win->GetGraph(), wxEVT_MENU, ID_POWDER_GRAPH_TOGGLE_LABELS);
   const long without = CountPixels(win->GetGraph()->RenderToImage(), black);
   EXPECT_GT(withLabels, without + 300) << withLabels << " " << without;
}

TEST_F(PowderWindowTest, GraphMouseKeysPopupAndStatusBar)
{
   QuietWorkers quiet;
   PowderPattern* pattern = new PowderPattern;
   pattern->SetName("gauss");
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                 wxExpectModal<wxFileDialog>(WriteTwoColumnFile(mDir + "/g.xy")));
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   WXPowderPatternGraph* graph = win->GetGraph();
   ASSERT_NE(graph, nullptr);
   wxFrame* graphFrame = dynamic_cast<wxFrame*>(graph->GetParent());
   ASSERT_NE(graphFrame, nullptr);
   EXPECT_EQ(FromWx(graphFrame->GetTitle()), "gauss");
   ASSERT_NE(graphFrame->GetStatusBar(), nullptr);
   EXPECT_EQ(graphFrame->GetStatusBar()->GetFieldsCount(), 2);
   // Fixes how much one pixel is worth. The 95 degrees of the pattern spread over fewer than 500
   // pixels, so one pixel is at least 0.19 degree, and the tolerances on the dragged limits below
   // have to allow for that.
   graphFrame->SetSize(500, 300);
   PumpEvents(50);
   // Sends a mouse event straight to the graph. The leftDown flag is what tells a drag from a
   // plain move of the pointer.
   auto mouse = [&](wxEventType type, int x, int y, bool leftDown)
   {
      wxMouseEvent e(type);
      e.m_x = x;
      e.m_y = y;
      e.m_leftDown = leftDown;
      e.SetEventObject(graph);
      graph->GetEventHandler()->ProcessEvent(e);
   };
   // drag from (20, 1000) to (30, 5000)
   const int x0 = graph->DataToScreenX(20), y0 = graph->DataToScreenY(1000);
   const int x1 = graph->DataToScreenX(30), y1 = graph->DataToScreenY(5000);
   mouse(wxEVT_MOTION, x0, y0, true);
   EXPECT_EQ(FromWx(graphFrame->GetStatusBar()->GetStatusText(0)).substr(0, 7), "2theta=");
   EXPECT_EQ(FromWx(graphFrame->GetStatusBar()->GetStatusText(1)).substr(0, 2), "d=");
   mouse(wxEVT_LEFT_UP, x1, y1, false);
   PowderViewLimits v = graph->GetView();
   EXPECT_NEAR(v.xmin, 20, 0.3);
   EXPECT_NEAR(v.xmax, 30, 0.3);
   EXPECT_NEAR(v.imin, 1000, 60);
   EXPECT_NEAR(v.imax, 5000, 150);
   // a drag of less than 0.1 degree changes nothing
   mouse(wxEVT_MOTION, graph->DataToScreenX(25), graph->DataToScreenY(2000), true);
   mouse(wxEVT_LEFT_UP, graph->DataToScreenX(25.05), graph->DataToScreenY(4000), false);
   EXPECT_NEAR(graph->GetView().xmin, v.xmin, 1e-9);
   // arrows, and a key without command
   v.xmin = 10;
   v.xmax = 18;
   graph->SetView(v);
   wxKeyEvent left(wxEVT_CHAR);
   left.m_keyCode = WXK_LEFT;
   graph->GetEventHandler()->ProcessEvent(left);
   // An arrow moves the view by an eighth of its width: 8 degrees wide here, so 1 degree to the
   // left, with the width unchanged.
   EXPECT_NEAR(graph->GetView().xmin, 9, 1e-6);
   EXPECT_NEAR(graph->GetView().xmax, 17, 1e-6);
   // a wheel step away from the user moves a 10-degree view 1.25 degrees to larger angles
   v.xmin = 50;
   v.xmax = 60;
   graph->SetView(v);
   wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
   // Rotation equal to delta is one notch; a positive value means away from the user. The shift is
   // again an eighth of the width, 10 / 8 = 1.25 degrees.
   wheel.m_wheelRotation = 120;
   wheel.m_wheelDelta = 120;
   graph->GetEventHandler()->ProcessEvent(wheel);
   EXPECT_NEAR(graph->GetView().xmin, 51.25, 1e-6);
   EXPECT_NEAR(graph->GetView().xmax, 61.25, 1e-6);
   // the status bar under the pointer at 30 degrees: 2theta, and d from the wavelength
   mouse(wxEVT_MOTION, graph->DataToScreenX(55), graph->DataToScreenY(1000), false);
   // The pointer sits on a whole pixel, so the angle under it is not exactly 55. Converting the
   // pixel back gives the angle the status bar has to show.
   const double xUnder = graph->ScreenToDataX(graph->DataToScreenX(55));
   char expected[64];
   // Bragg's law with s = sin(theta)/lambda gives d = 1 / (2 s), written as 0.5 / s. The angle
   // goes in as radians. Near 55 degrees, with a wavelength of 1.5418, this is about 1.67.
   std::snprintf(expected, sizeof(expected), "d=%6.3fA",
                 0.5 / pattern->XToSinThetaOverLambda(REAL(xUnder * M_PI / 180)));
   EXPECT_EQ(FromWx(graphFrame->GetStatusBar()->GetStatusText(1)), expected);
   std::snprintf(expected, sizeof(expected), "2theta=%6.2f", xUnder);
   // The text "2theta=" has 7 characters and the number 6, so the first 13 are compared and the
   // rest of the field is left open.
   EXPECT_EQ(FromWx(graphFrame->GetStatusBar()->GetStatusText(0)).substr(0, 13), expected);
   v.xmin = 9;
   v.xmax = 17;
   graph->SetView(v);
   wxKeyEvent other(wxEVT_CHAR);
   other.m_keyCode = 'q';
   graph->GetEventHandler()->ProcessEvent(other);
   EXPECT_NEAR(graph->GetView().xmin, 9, 1e-6);
   // popup: scales and labels
   wxMenu* popup = graph->GetPopupMenu();
   EXPECT_EQ(FromWx(popup->GetTitle()), "Powder Pattern");
   SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_YSCALE_SQRT);
   EXPECT_EQ(graph->GetYScale(), 1);
   // The scale in use is greyed out and the other two can be chosen, so the enabled state of the
   // items shows the current scale.
   EXPECT_FALSE(popup->IsEnabled(ID_POWDER_GRAPH_YSCALE_SQRT));
   EXPECT_TRUE(popup->IsEnabled(ID_POWDER_GRAPH_YSCALE_LINEAR));
   EXPECT_TRUE(popup->IsEnabled(ID_POWDER_GRAPH_YSCALE_LOG));
   // Starting from -1 shows whether the key exists, as Read leaves the variable alone if it does
   // not. The result stays 0 while the graph uses 1: a scale chosen in the popup holds for this
   // graph and does not change the preference.
   long stored = -1;
   wxConfigBase::Get()->Read("PowderPattern/LONG/graph y scale", &stored);
   EXPECT_EQ(stored, 0);
   // The item names what a click will do, not the present state: "Hide labels" means that they are
   // shown.
   EXPECT_EQ(FromWx(popup->GetLabelText(ID_POWDER_GRAPH_TOGGLE_LABELS)), "Hide labels");
   SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_TOGGLE_LABELS);
   EXPECT_EQ(FromWx(popup->GetLabelText(ID_POWDER_GRAPH_TOGGLE_LABELS)), "Show labels");
   SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_TOGGLE_LABELS);
   EXPECT_EQ(FromWx(popup->GetLabelText(ID_POWDER_GRAPH_TOGGLE_LABELS)), "Hide labels");
   // the peak search is offered by the popup and finds the peak at 30 degrees
   ASSERT_NE(popup->FindItem(ID_POWDER_GRAPH_FIND_PEAKS), nullptr);
   SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_FIND_PEAKS);
   ASSERT_GE(graph->GetPeakList().GetNbPeak(), 1u);
   // The expected spacing is 1.5418 / (2 sin 15) = 2.98. A peak stores the inverse of its spacing
   // in dobs, about 0.336 here, and half of that is sin(theta)/lambda. A peak is accepted within 5
   // percent of the spacing or within half a degree of 30.
   const double d30 = 1.5418 / (2 * std::sin(15 * M_PI / 180)); // default wavelength of the pattern
   bool near30 = false;
   for (const PeakList::Peak& p : graph->GetPeakList().GetPeaks())
      near30 |= std::fabs(1 / p.dobs - d30) < 0.05 * d30 ||
                std::fabs(pattern->SinThetaOverLambdaToX(p.dobs / 2) * 180 / M_PI - 30) < 0.5;
   EXPECT_TRUE(near30);
   // closing the graph clears the owner's pointer; the scale fits then do nothing
   graphFrame->Destroy();
   ASSERT_TRUE(WaitFor([&] { return win->GetGraph() == nullptr; }, 5000));
   win->SyncFromModel(true, true);
}

TEST_F(PowderWindowTest, PhasesProfilesRadiationAndExcludedRegions)
{
   QuietWorkers quiet;
   // The phases below refer to this crystal, so it has to outlive the patterns. The end of the
   // test therefore empties the pattern registry before it resets the pointer.
   std::unique_ptr<Crystal> crystal(new Crystal(5, 5, 5, "P1"));
   crystal->SetName("cubic5");
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 0.5);
   crystal->InsertScatteringPower(fe);
   crystal->InsertScatterer(new Atom(0.1, 0.2, 0.3, "Fe1", fe));
   PowderPattern* pattern = new PowderPattern;
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   SendCommand(win, wxEVT_MENU, ID_POWDER_RADIATION_FIRST + 9); // X-Ray Tube Cu Ka1
   EXPECT_NEAR(pattern->GetRadiation().GetWavelength()(0), 1.5406, 1e-4);
   // a wavelength that is not a number is refused; the radiation keeps its wavelength
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_RADIATION_FIRST + 3),
                 wxExpectModal<wxTextEntryDialog>("abc"), wxExpectModal<wxMessageDialog>(wxID_OK));
   // Zero is a valid number, so it passes the check that stops "abc" and needs a refusal of its
   // own. As a wavelength it would end up as a divisor.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_RADIATION_FIRST + 3),
                 wxExpectModal<wxTextEntryDialog>("0"), wxExpectModal<wxMessageDialog>(wxID_OK));
   EXPECT_NEAR(pattern->GetRadiation().GetWavelength()(0), 1.5406, 1e-4);
   // the same in the radiation row's wavelength field
   WXFieldRefPar* lambda = dynamic_cast<WXFieldRefPar*>(
      TokenObjWindow(pattern->GetRadiation().GetPar(std::string("Wavelength"))->WXGet()));
   ASSERT_NE(lambda, nullptr);
   wxTEST_DIALOG(
      {
         lambda->GetControl()->ChangeValue("abc");
         lambda->CommitInput();
         PumpEvents(50);
      },
      wxExpectModal<wxMessageDialog>(wxID_OK));
   EXPECT_NEAR(pattern->GetRadiation().GetWavelength()(0), 1.5406, 1e-4);
   // A refused entry must also disappear from the field, or the window would show a text that the
   // model does not hold.
   EXPECT_NEAR(std::stod(FromWx(lambda->GetControl()->GetValue())), 1.5406, 1e-4);
   lambda->GetControl()->ChangeValue("1.2");
   lambda->CommitInput();
   EXPECT_NEAR(pattern->GetRadiation().GetWavelength()(0), 1.2, 1e-6);
   // The phases need a range of angles to be calculated on. These answers give (80 - 10) / 1400 =
   // 0.05 degree per step.
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_SIMULATE),
                 wxExpectModal<wxTextEntryDialog>("10"), wxExpectModal<wxTextEntryDialog>("80"),
                 wxExpectModal<wxTextEntryDialog>("1401"));
   // One crystal is enough for three phases: the same entry is chosen each time, and the label
   // lists still count as three.
   for (int i = 0; i < 3; ++i)
      wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_CRYSTAL_PHASE),
                    wxExpectModal<wxSingleChoiceDialog>(0));
   ASSERT_EQ(pattern->GetPowderPatternComponentRegistry().GetCount(), 3);
   PumpEvents(50);
   PowderPatternDiffraction* phase =
      dynamic_cast<PowderPatternDiffraction*>(&pattern->GetPowderPatternComponent(0));
   ASSERT_NE(phase, nullptr);
   EXPECT_EQ(phase->GetProfile().GetClassName(), "ReflectionProfilePseudoVoigt");
   // with the graph open, the three phases' labels are black, cyan and green
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   win->GetGraph()->GetParent()->SetSize(500, 300);
   PumpEvents(50);
   (void)win->GetGraph()->RenderToImage();
   std::set<int> classes;
   for (const auto& label : win->GetGraph()->GetLastPaintedLabels()) classes.insert(label.second);
   EXPECT_EQ(classes, (std::set<int>{0, 1, 2}));
   const wxImage labels = win->GetGraph()->RenderToImage();
   labels.SaveFile(ToWx(ScreenshotDir() + "/powder_graph_three_phases.png"), wxBITMAP_TYPE_PNG);
   // Pure green belongs to the labels of the third list, so a few such pixels show that it is
   // drawn in its own colour.
   EXPECT_GT(CountPixels(labels, [](int r, int g, int b) { return r < 60 && g > 200 && b < 60; }),
             20);
   // the same profile kind twice replaces the profile once
   WXPowderPatternDiffraction* phaseWin =
      dynamic_cast<WXPowderPatternDiffraction*>(TokenObjWindow(phase->WXGet()));
   ASSERT_NE(phaseWin, nullptr);
   EXPECT_EQ(FromWx(phaseWin->GetCrystalField()->GetButton()->GetLabel()), "cubic5");
   SendCommand(phaseWin, wxEVT_MENU, ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL);
   // The address is compared after the second command: asking for the kind already in use must
   // keep the profile object, and with it its parameter values, instead of making a new one.
   const ReflectionProfile* first = &phase->GetProfile();
   EXPECT_EQ(first->GetClassName(), "ReflectionProfileDoubleExponentialPseudoVoigt");
   SendCommand(phaseWin, wxEVT_MENU, ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL);
   EXPECT_EQ(&phase->GetProfile(), first);
   PumpEvents(50);
   // "Save HKL Fcalc" writes the structure factors; a file that cannot be written says so
   wxTEST_DIALOG(SendCommand(phaseWin, wxEVT_MENU, ID_PHASE_SAVE_HKL_FCALC),
                 wxExpectModal<wxFileDialog>(mDir + "/hkl.txt"));
   EXPECT_GT(ReadFile(mDir + "/hkl.txt").size(), 50u);
   wxTEST_DIALOG(SendCommand(phaseWin, wxEVT_MENU, ID_PHASE_SAVE_HKL_FCALC),
                 wxExpectModal<wxFileDialog>(mDir + "/no/such/dir/hkl.txt"),
                 wxExpectModal<wxMessageDialog>(wxID_OK));
   // excluded regions: a minimum above the maximum adds nothing
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_EXCLUDED_REGION),
                 wxExpectModal<wxTextEntryDialog>("12"), wxExpectModal<wxTextEntryDialog>("10"));
   EXPECT_EQ(pattern->GetExcludedRegionMinX().numElements(), 0);
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_EXCLUDED_REGION),
                 wxExpectModal<wxTextEntryDialog>("10"), wxExpectModal<wxTextEntryDialog>("12"));
   ASSERT_EQ(pattern->GetExcludedRegionMinX().numElements(), 1);
   // Entered in degrees, stored in radians: 10 x pi / 180 = 0.174533, and 12 degrees gives
   // 0.20944.
   EXPECT_NEAR(pattern->GetExcludedRegionMinX()(0), 0.174533, 1e-6);
   EXPECT_NEAR(pattern->GetExcludedRegionMaxX()(0), 0.20944, 1e-5);

   // a time-of-flight pattern: a new phase gets the double-exponential profile
   PowderPattern* tof = new PowderPattern; // the registry's window shows it
   // The window for a pattern added to an existing registry window is looked up after events have
   // been processed.
   PumpEvents(20);
   WXPowderPattern* tofWin = dynamic_cast<WXPowderPattern*>(TokenObjWindow(tof->WXGet()));
   ASSERT_NE(tofWin, nullptr);
   SendCommand(tofWin, wxEVT_MENU, ID_POWDER_RADIATION_FIRST + 1); // Neutron Time Of Flight
   EXPECT_TRUE(tof->IsTimeOfFlight());
   EXPECT_EQ(tof->GetRadiation().GetRadiationType(), 0);
   wxTEST_DIALOG(SendCommand(tofWin, wxEVT_MENU, ID_POWDER_ADD_CRYSTAL_PHASE),
                 wxExpectModal<wxSingleChoiceDialog>(0));
   PumpEvents(100);
   ASSERT_EQ(tof->GetPowderPatternComponentRegistry().GetCount(), 1);
   PowderPatternDiffraction* tofPhase =
      dynamic_cast<PowderPatternDiffraction*>(&tof->GetPowderPatternComponent(0));
   ASSERT_NE(tofPhase, nullptr);
   // The profile kind follows the radiation at the moment the phase is added: pseudo-Voigt for the
   // X-ray pattern above, this one after the switch to time of flight.
   EXPECT_EQ(tofPhase->GetProfile().GetClassName(),
             "ReflectionProfileDoubleExponentialPseudoVoigt");
   // cancelling the crystal choice adds nothing
   wxTEST_DIALOG(SendCommand(tofWin, wxEVT_MENU, ID_POWDER_ADD_CRYSTAL_PHASE),
                 wxExpectModal<wxSingleChoiceDialog>(0, wxID_CANCEL));
   EXPECT_EQ(tof->GetPowderPatternComponentRegistry().GetCount(), 1);
   // The patterns go first because their phases refer to the crystal. Leaving this to TearDown
   // would be too late: the unique_ptr frees the crystal when the test body ends, which is
   // earlier.
   gPowderPatternRegistry.DeleteAll();
   PumpEvents(50);
   crystal.reset();
}

TEST_F(PowderWindowTest, BackgroundGridImportEditsAndAutomaticPoints)
{
   QuietWorkers quiet;
   PowderPattern* pattern = new PowderPattern;
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   // the preference key absent: written as false, and no graph opens
   bool autoGraph = true;
   ASSERT_TRUE(wxConfigBase::Get()->Read(
      "PowderPattern/BOOL/Automatically open powder pattern graph", &autoGraph));
   EXPECT_FALSE(autoGraph);
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                 wxExpectModal<wxFileDialog>(WriteTwoColumnFile(mDir + "/g.xy")));
   PumpEvents(20);
   EXPECT_EQ(win->GetGraph(), nullptr);
   SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_BACKGROUND);
   ASSERT_EQ(pattern->GetPowderPatternComponentRegistry().GetCount(), 1);
   PowderPatternBackground* bg =
      dynamic_cast<PowderPatternBackground*>(&pattern->GetPowderPatternComponent(0));
   ASSERT_NE(bg, nullptr);
   PumpEvents(20);
   WXPowderPatternBackground* bgWin =
      dynamic_cast<WXPowderPatternBackground*>(TokenObjWindow(bg->WXGet()));
   ASSERT_NE(bgWin, nullptr);
   wxGrid* grid = bgWin->GetGrid();
   EXPECT_EQ(grid->GetNumberRows(), 0);
   EXPECT_EQ(FromWx(grid->GetColLabelValue(0)), "Position");
   EXPECT_EQ(FromWx(grid->GetColLabelValue(1)), "Intensity");
   // 15 pairs in degrees
   {
      // The inner block closes the stream, so the file is complete before the import opens it. Row
      // 1 holds 5 + 6.5 = 11.5 degrees with intensity 101, and the last row 96 degrees.
      std::ofstream out((mDir + "/bg.txt").c_str());
      for (int i = 0; i < 15; ++i) out << 5 + 6.5 * i << " " << 100 + i << "\n";
   }
   wxTEST_DIALOG(SendCommand(bgWin, wxEVT_MENU, ID_BACKGROUND_IMPORT),
                 wxExpectModal<wxFileDialog>(mDir + "/bg.txt"));
   ASSERT_EQ(grid->GetNumberRows(), 15);
   EXPECT_NEAR(std::stod(FromWx(grid->GetCellValue(1, 0))), 11.5, 1e-4);
   EXPECT_NEAR(std::stod(FromWx(grid->GetCellValue(1, 1))), 101, 1e-4);
   // an emptied cell is restored
   grid->SetCellValue(4, 1, "");
   wxGridEvent emptied(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, 4, 1);
   grid->GetEventHandler()->ProcessEvent(emptied);
   EXPECT_NEAR(std::stod(FromWx(grid->GetCellValue(4, 1))), 104, 1e-4);
   // a second background: Yes adds one
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_BACKGROUND),
                 wxExpectModal<wxMessageDialog>(wxID_YES));
   EXPECT_EQ(pattern->GetPowderPatternComponentRegistry().GetCount(), 2);
   // a new automatic set with 0 points gives 2 points at the ends, all fixed
   wxTEST_DIALOG(SendCommand(bgWin, wxEVT_MENU, ID_BACKGROUND_AUTOMATIC),
                 wxExpectModal<wxTextEntryDialog>("0"));
   ASSERT_EQ(bg->GetNbInterpPoint(), 2);
   ASSERT_EQ(grid->GetNumberRows(), 2);
   EXPECT_NEAR(std::stod(FromWx(grid->GetCellValue(0, 0))), 5, 1e-4);
   EXPECT_NEAR(std::stod(FromWx(grid->GetCellValue(1, 0))), 100, 1e-3);
   for (int32_t i = 0; i < bg->GetParCount(); ++i) EXPECT_TRUE(bg->GetPar(i).IsFixed());
   // the Bayesian fit with the linear model keeps it and fixes the points
   bg->GetInterpolationModelOption().SetChoice(0);
   SendCommand(bgWin, wxEVT_MENU, ID_BACKGROUND_OPTIMIZE_BAYESIAN);
   EXPECT_EQ(bg->GetInterpolationModelOption().GetChoice(), 0);
   for (int32_t i = 0; i < bg->GetParCount(); ++i) EXPECT_TRUE(bg->GetPar(i).IsFixed());
   frame->SetSize(680, 500);
   // A scrolled window shows no scroll bars until it has a scroll rate. FitInside then sets the
   // scrollable area from the sizer, so the picture shows the page as a user would see it.
   page->SetScrollRate(10, 10);
   page->FitInside();
   frame->Layout();
   PumpEvents(300);
   // a resolution typed and not yet committed is committed by the next synchronisation
   WXFieldAccessor* maxStol = nullptr;
   // The field is found by the text of its label among the children of the window. The pointer
   // stays null if the label is changed, and the assertion after the loop then tells.
   for (WXCrystObjBasic* w : win->GetChildren().GetWindows())
      if (WXFieldAccessor* f = dynamic_cast<WXFieldAccessor*>(w))
         if (FromWx(f->GetLabelControl()->GetLabel()) == "Max Sin(theta)/lambda:") maxStol = f;
   ASSERT_NE(maxStol, nullptr);
   // SetValue sends the text event that ChangeValue leaves out, so the field takes this as typed
   // input. No CommitInput follows: the synchronisation has to pick the text up and must not
   // overwrite it with the old value.
   maxStol->GetControl()->SetValue("0.4");
   win->SyncFromModel(true, false);
   EXPECT_NEAR(pattern->GetMaxSinThetaOverLambda(), 0.4, 1e-6);
   // (for the eye; a screen capture in a process that placed other windows there may be stale)
   SaveScreenshot(frame, "powder_pattern_window", kShotObjectWindow);
   EXPECT_EQ(win->GetTitle()->GetControl()->GetForegroundColour(), wxColour(255, 0, 0));
   EXPECT_EQ(bgWin->GetTitle()->GetControl()->GetForegroundColour(), wxColour(0, 255, 0));
}

TEST_F(PowderWindowTest, ProfileAndTextureWindows)
{
   QuietWorkers quiet;
   // No atom is needed, since this test looks at windows and parameters and not at intensities.
   std::unique_ptr<Crystal> crystal(new Crystal(5, 5, 5, "P1"));
   PowderPattern* pattern = new PowderPattern;
   WXPowderPattern* win = Show(*pattern);
   ASSERT_NE(win, nullptr);
   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_ADD_CRYSTAL_PHASE),
                 wxExpectModal<wxSingleChoiceDialog>(0));
   PowderPatternDiffraction* phase =
      dynamic_cast<PowderPatternDiffraction*>(&pattern->GetPowderPatternComponent(0));
   ASSERT_NE(phase, nullptr);
   WXProfilePseudoVoigt* pv =
      dynamic_cast<WXProfilePseudoVoigt*>(TokenObjWindow(phase->GetProfile().WXGet()));
   ASSERT_NE(pv, nullptr);
   EXPECT_EQ(FromWx(pv->GetTitle()->GetLabelControl()->GetLabel()), "Pseudo-Voigt profile");
   EXPECT_EQ(pv->GetTitle()->GetControl()->GetForegroundColour(), wxColour(0, 0, 255));
   // Pins the number of child fields in the profile window. A parameter field added to or removed
   // from that window needs a new number here; the same goes for the double-exponential window at
   // the end.
   EXPECT_EQ(pv->GetChildren().size(), 8u);
   EXPECT_FALSE(pv->OnFieldChanged(ID_TITLE_FIELD));
   // "Add Phase" on a texture with two phases: the new parameters end in 2
   TextureMarchDollase& texture = phase->GetTexture();
   // Called on the model and not through the menu. The two phases take the indices 0 and 1, so the
   // one added by the menu below has index 2, the number that ends its parameter names.
   texture.AddPhase();
   texture.AddPhase();
   PumpEvents(20);
   WXPowderPatternDiffraction* phaseWin =
      dynamic_cast<WXPowderPatternDiffraction*>(TokenObjWindow(phase->WXGet()));
   ASSERT_NE(phaseWin, nullptr);
   WXTextureMarchDollase* texWin = nullptr;
   // The assignment inside the condition leaves the pointer null after a full pass without a
   // match, which the assertion then reports.
   for (WXCrystObjBasic* w : phaseWin->GetChildren().GetWindows())
      if ((texWin = dynamic_cast<WXTextureMarchDollase*>(w)) != nullptr) break;
   ASSERT_NE(texWin, nullptr);
   SendCommand(texWin, wxEVT_MENU, ID_TEXTURE_ADD_PHASE);
   ASSERT_EQ(texture.GetPhaseCount(), 3);
   WXTexturePhaseMarchDollase* row =
      dynamic_cast<WXTexturePhaseMarchDollase*>(TokenObjWindow(texture.GetPhase(2).WXGet()));
   ASSERT_NE(row, nullptr);
   // A set compares the names without regard to the order of the fields in the row.
   std::set<std::string> names;
   for (WXCrystObjBasic* w : row->GetChildren().GetWindows())
      if (WXFieldRefPar* f = dynamic_cast<WXFieldRefPar*>(w))
         names.insert(f->GetParameter()->GetName());
   EXPECT_EQ(names, (std::set<std::string>{"Fraction_2", "MarchCoeff_2", "H_2", "K_2", "L_2"}));
   // the new row shows its values and boxes at once, before any refresh of the pattern
   struct Shown
   {
      const char* name;
      const char* text;
      bool limited;
   };
   // Starting values of a new phase. With a fraction of 0 and a March coefficient of 1, which
   // stands for no preferred orientation, it has no effect on the pattern until it is edited. The
   // fraction and the coefficient come with limits, the direction H K L without.
   const Shown shown[] = {{"Fraction_2", "0.000000", true},
                          {"MarchCoeff_2", "1.000000", true},
                          {"H_2", "1.000000", false},
                          {"K_2", "0.000000", false},
                          {"L_2", "0.000000", false}};
   for (const Shown& e : shown)
   {
      WXFieldRefPar* f =
         dynamic_cast<WXFieldRefPar*>(TokenObjWindow(texture.GetPar(std::string(e.name))->WXGet()));
      ASSERT_NE(f, nullptr) << e.name;
      EXPECT_EQ(FromWx(f->GetControl()->GetValue()), e.text) << e.name;
      EXPECT_EQ(f->GetLimitedBox()->GetValue(), e.limited) << e.name;
      EXPECT_FALSE(f->GetRefinedBox()->GetValue()) << e.name;
   }
   SaveScreenshot(texWin, "texture_window_new_phase", kShotObjectWindow);
   // switching the kind replaces the profile window
   // the profile item's "&" is shown, not taken as a mnemonic
   wxMenu* profiles = phaseWin->GetMenuBar()->GetMenu(ID_PHASE_MENU_PROFILE);
   ASSERT_NE(profiles, nullptr);
   // GetItemLabelText removes mnemonic marks, and a single "&" would vanish with them. It survives
   // only if the label was set with a doubled "&&".
   EXPECT_EQ(FromWx(profiles->FindItem(ID_PHASE_PROFILE_PSEUDO_VOIGT)->GetItemLabelText()),
             "Pseudo-Voigt (X-Ray & monochromatic neutron)");
   SendCommand(phaseWin, wxEVT_MENU, ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL);
   PumpEvents(20);
   // Fetched anew from the profile now in use. The pointer pv belongs to the profile that was
   // replaced and must not be used from here on.
   WXProfileDoubleExponentialPseudoVoigt* de = dynamic_cast<WXProfileDoubleExponentialPseudoVoigt*>(
      TokenObjWindow(phase->GetProfile().WXGet()));
   ASSERT_NE(de, nullptr);
   EXPECT_EQ(de->GetChildren().size(), 10u);
   gPowderPatternRegistry.DeleteAll();
   PumpEvents(50);
   crystal.reset();
}
