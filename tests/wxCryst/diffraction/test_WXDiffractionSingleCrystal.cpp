// The single-crystal data window under Xvfb: layout and statistics, the simulation with the
// table it saves, the radiation presets and the wavelength refusal, the intensity graph
// opened once (and again after it was closed), the crystal dialog, each real reflection file
// of the shared data imported through the menu, and exports that cannot write their file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <filesystem>
#include <cmath>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/TestSupport.h"
#include "support/WxClientShot.h"
#include "support/WxDialogExpectations.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXDiffractionSingleCrystal.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
const std::string kShared = TARSEL_SHARED_DATA;
const double kPi = 3.14159265358979323846;

// A message box with this text (its beginning) and title, answered with OK.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
   ExpectMessage(const std::string& start, const std::string& title) : mStart(start), mTitle(title)
   {
   }

protected:
   int OnInvoked(wxMessageDialog* dialog) const override
   {
      EXPECT_EQ(FromWx(dialog->GetMessage()).substr(0, mStart.size()), mStart);
      EXPECT_EQ(FromWx(dialog->GetTitle()), mTitle);
      return wxID_OK;
   }

private:
   std::string mStart, mTitle;
};

std::vector<std::string> Tokens(const std::string& line)
{
   std::istringstream s(line);
   std::vector<std::string> t;
   std::string w;
   while (s >> w) t.push_back(w);
   return t;
}

// The reflection loop of an hkl-CIF or SHELXL FCF file (h k l F2calc F2meas sigma status) as
// "h k l F2meas sigma" lines (or "h k l F2meas" when withSigma is false); count gets the lines.
std::string ReflectionLoopAsColumns(const std::string& file, const bool withSigma, int& count)
{
   std::ifstream in(file.c_str());
   std::ostringstream out;
   std::string line;
   bool inLoop = false;
   count = 0;
   while (std::getline(in, line))
   {
      const std::vector<std::string> t = Tokens(line);
      if (t.size() == 1 && t[0] == "_refln_observed_status")
      {
         inLoop = true;
         continue;
      }
      if (!inLoop || t.size() != 7) continue;
      out << t[0] << " " << t[1] << " " << t[2] << " " << t[4];
      if (withSigma) out << " " << t[5];
      out << "\n";
      ++count;
   }
   return out.str();
}

std::string Write(const std::string& name, const std::string& text)
{
   std::ofstream(name.c_str()) << text;
   return (std::filesystem::current_path() / name).string();
}

class SingleCrystalWindowTest : public TempDirTest
{
protected:
   SingleCrystalWindowTest() : TempDirTest("tarsel_scwin_") {}

   void SetUp() override
   {
      TempDirTest::SetUp();
      InstallWindowHooks();
      frame = new wxFrame(nullptr, wxID_ANY, "Single Crystal Diffraction", wxPoint(0, 0),
                          wxSize(600, 450));
      page = new wxScrolledWindow(frame);
      page->SetSizer(new wxBoxSizer(wxVERTICAL));
      page->SetScrollRate(10, 10);
      frame->Show();
      // cubic10: P1, a = b = c = 10, one atom at the centre.
      crystal = new Crystal(10, 10, 10, "P1");
      crystal->SetName("cubic10");
      ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 0.5);
      crystal->InsertScatteringPower(fe);
      crystal->InsertScatterer(new Atom(0.5, 0.5, 0.5, "Fe1", fe));
      data = new DiffractionDataSingleCrystal(*crystal);
      data->SetName("sc data");
      page->GetSizer()->Add(
         TokenWindow(gDiffractionDataSingleCrystalRegistry.WXCreate(WindowToken(page))));
      win = dynamic_cast<WXDiffractionSingleCrystal*>(TokenObjWindow(data->WXGet()));
      ASSERT_NE(win, nullptr);
      page->FitInside();
      page->Layout();
      PumpEvents(20);
   }

   void TearDown() override
   {
      frame->Destroy();
      PumpEvents(50);
      DestroyAllTopLevelWindows();
      gDiffractionDataSingleCrystalRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
      UninstallWindowHooks();
      TempDirTest::TearDown();
   }

   void Send(int id) { SendCommand(win, wxEVT_MENU, id); }
   void SendRadiation(const std::string& item)
   {
      for (int i = 0; i < 16; ++i)
         if (item == RadiationMenuItem(kSingleCrystalRadiationItems, i))
            return Send(ID_SC_RADIATION_FIRST + i);
      ADD_FAILURE() << item;
   }
   void Simulate(const char* theta, int method)
   {
      wxTEST_DIALOG(Send(ID_SC_GENERATE), wxExpectModal<wxTextEntryDialog>(theta),
                    wxExpectModal<wxSingleChoiceDialog>(method));
   }
   int CountFrames(const std::string& title)
   {
      int n = 0;
      for (wxWindow* w : wxTopLevelWindows)
         if (FromWx(w->GetLabel()) == title && !w->IsBeingDeleted()) ++n;
      return n;
   }

   wxFrame* frame = nullptr;
   wxScrolledWindow* page = nullptr;
   Crystal* crystal = nullptr;
   DiffractionDataSingleCrystal* data = nullptr;
   WXDiffractionSingleCrystal* win = nullptr;
};

TEST_F(SingleCrystalWindowTest, LayoutMenusCrystalButtonAndEmptyStatistics)
{
   WXCrystMenuBar* bar = win->GetMenuBar();
   ASSERT_NE(bar, nullptr);
   wxMenu* file = bar->GetMenu(ID_MENU_FILE);
   ASSERT_NE(file, nullptr);
   for (const char* item : {"Save HKL Iobs Icalc (text)", "Save HKL Fcalc (text)",
                            "Simulation mode (generate HKL list)", "Import HKL Iobs",
                            "Import HKL Iobs Sigma", "Import Reflections with group intensity"})
      EXPECT_NE(file->FindItem(item), wxNOT_FOUND) << item;
   wxMenu* radiation = bar->GetMenu(ID_SC_MENU_RADIATION);
   ASSERT_NE(radiation, nullptr);
   EXPECT_EQ(radiation->FindItem("X-Ray Tube Cr Ka1"), ID_SC_RADIATION_FIRST + 15);
   EXPECT_EQ(bar->GetMenu(ID_SC_MENU_DATA)->FindItem("Show Graph"), ID_SC_SHOW_GRAPH);
   EXPECT_EQ(bar->GetMenu(ID_MENU_PARAMETERS), nullptr);
   EXPECT_EQ(FromWx(win->GetCrystalField()->GetButton()->GetLabel()), "cubic10");
   // No observed intensities: a goodness of fit of 0.
   EXPECT_EQ(win->GetGoF(), 0);
   // One capture per test: ctest runs each test in a process of its own.
   const wxImage shot = SaveScreenshot(frame, "single-crystal-window", kShotObjectWindow);
   // The red title text is there.
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return r > 180 && g < 80 && b < 80; }),
             20);
}

TEST_F(SingleCrystalWindowTest, SimulationSavesTheTableWithinTheThetaLimit)
{
   Simulate("50", 1);
   const int unique = data->GetReflectionCount();
   ASSERT_GT(unique, 100);
   EXPECT_FALSE(data->HasObservedData());
   const std::string table = (std::filesystem::current_path() / "table.txt").string();
   wxTEST_DIALOG(Send(ID_SC_EXPORT_TABLE), wxExpectModal<wxFileDialog>(table));
   std::ifstream in(table.c_str());
   std::string line;
   ASSERT_TRUE(std::getline(in, line));
   EXPECT_EQ(line.rfind("#    H        K        L      Icalc    theta  sin(theta)/lambda", 0), 0u)
      << line;
   int rows = 0;
   double maxTheta = 0;
   while (std::getline(in, line))
   {
      const std::vector<std::string> t = Tokens(line);
      if (t.size() < 6) continue;
      maxTheta = std::max(maxTheta, std::stod(t[4]));
      ++rows;
   }
   EXPECT_EQ(rows, unique);
   EXPECT_LE(maxTheta, 50.0);
   EXPECT_GT(maxTheta, 45.0);
   // Keeping the symmetry mates: in P1 with resonant scattering the unique list already holds
   // both Friedel mates, so the count stays.
   Simulate("50", 0);
   EXPECT_EQ(data->GetReflectionCount(), unique);
   // Cancel in the method dialog changes nothing.
   const int all = data->GetReflectionCount();
   wxTEST_DIALOG(Send(ID_SC_GENERATE), wxExpectModal<wxTextEntryDialog>("20"),
                 wxExpectModal<wxSingleChoiceDialog>(1, wxID_CANCEL));
   EXPECT_EQ(data->GetReflectionCount(), all);
}

TEST_F(SingleCrystalWindowTest, RadiationPresetsAndTheWavelengthRefusal)
{
   Radiation& r = data->GetRadiation();
   SendRadiation("X-Ray Tube Cu Ka1");
   EXPECT_EQ(r.GetSpectrumOption().GetChoiceName(r.GetSpectrum()), "Monochromatic");
   EXPECT_NEAR(r.GetWavelength()(0), 1.5406, 1e-4);
   SendRadiation("X-Ray Tube Cu Ka12");
   EXPECT_EQ(r.GetSpectrumOption().GetChoiceName(r.GetSpectrum()), "X-Ray Tube");
   EXPECT_NEAR(r.GetXRayTubeAlpha2Alpha1Ratio(), 0.5, 1e-6);
   EXPECT_EQ(r.GetLinearPolarRate(), 0);
   r.SetLinearPolarRate(0.8f);
   SendRadiation("X-Ray");
   EXPECT_FLOAT_EQ(r.GetLinearPolarRate(), 0.8f);
   SendRadiation("Neutron");
   EXPECT_EQ(r.GetLinearPolarRate(), 0);
   EXPECT_EQ(r.GetRadiationType(), RADIATION_NEUTRON);
   r.SetLinearPolarRate(0.8f);
   SendRadiation("Electron");
   EXPECT_EQ(r.GetLinearPolarRate(), 0);
   SendRadiation("X-Ray");
   // A wavelength that is not a number is refused; a number is taken.
   wxTEST_DIALOG(SendRadiation("Monochromatic Wavelength"), wxExpectModal<wxTextEntryDialog>("abc"),
                 ExpectMessage("\"abc\" is not a number", "Not a number"));
   EXPECT_GT(r.GetWavelength()(0), 1.5f);
   wxTEST_DIALOG(SendRadiation("Monochromatic Wavelength"), wxExpectModal<wxTextEntryDialog>("0"),
                 ExpectMessage("The wavelength must be a positive number",
                               "Enter new Wavelength (Angstroems)"));
   wxTEST_DIALOG(SendRadiation("Monochromatic Wavelength"),
                 wxExpectModal<wxTextEntryDialog>("0.71073"));
   EXPECT_NEAR(r.GetWavelength()(0), 0.71073, 1e-6);
}

TEST_F(SingleCrystalWindowTest, GraphOpensOnceAndAgainAfterItWasClosed)
{
   // Without reflections "Show Graph" does nothing.
   Send(ID_SC_SHOW_GRAPH);
   EXPECT_EQ(win->GetGraph(), nullptr);
   data->GenHKLFullSpace(REAL(40 * kPi / 180), true);
   Send(ID_SC_SHOW_GRAPH);
   WXDiffractionSingleCrystalGraph* graph = win->GetGraph();
   ASSERT_NE(graph, nullptr);
   EXPECT_EQ(CountFrames("sc data"), 1);
   PumpEvents(100);
   const std::vector<unsigned long> ids = graph->GetCurveIds();
   ASSERT_EQ(ids.size(), 2u);
   EXPECT_EQ(graph->GetCurveName(ids[0]), "Iobs");
   EXPECT_EQ(graph->GetCurveName(ids[1]), "Icalc");
   // Simulated data: calculated intensities only.
   EXPECT_EQ(graph->GetCurvePointCount(ids[1]), size_t(data->GetReflectionCount()));
   EXPECT_EQ(graph->GetCurvePointCount(ids[0]), 0u);
   Send(ID_SC_SHOW_GRAPH);
   EXPECT_EQ(CountFrames("sc data"), 1);
   EXPECT_EQ(win->GetGraph(), graph);
   // The graph's frame has no status bar: moving over the graph writes nothing and ends well.
   wxMouseEvent motion(wxEVT_MOTION);
   motion.SetPosition(wxPoint(100, 100));
   graph->GetEventHandler()->ProcessEvent(motion);
   graph->GetParent()->SetSize(wxRect(kShotGraph, wxSize(440, 330)));
   PumpEvents(300);
   const wxImage shot = SaveClientShot(graph, "single-crystal-graph");
   // A white plot with black axes and the coloured Icalc curve.
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; }),
             shot.GetWidth() * shot.GetHeight() / 3);
   EXPECT_GT(CountColours(shot), 2);

   graph->GetParent()->Close(true);
   ASSERT_TRUE(WaitFor([this] { return win->GetGraph() == nullptr; }));
   Send(ID_SC_SHOW_GRAPH);
   EXPECT_NE(win->GetGraph(), nullptr);
   EXPECT_EQ(CountFrames("sc data"), 1);
}

// A refresh from the optimisation worker copies values only; the curves reach the graph
// later, on the GUI thread.
TEST_F(SingleCrystalWindowTest, WorkerRefreshReachesTheGraphOnTheGuiThread)
{
   data->GenHKLFullSpace(REAL(30 * kPi / 180), true);
   Send(ID_SC_SHOW_GRAPH);
   WXDiffractionSingleCrystalGraph* graph = win->GetGraph();
   ASSERT_NE(graph, nullptr);
   const unsigned long calc = graph->GetCurveIds().at(1);
   const size_t before = graph->GetCurvePointCount(calc);
   EXPECT_EQ(before, size_t(data->GetReflectionCount()));
   data->GenHKLFullSpace(REAL(45 * kPi / 180), true);
   ASSERT_GT(size_t(data->GetReflectionCount()), before);
   std::thread worker([this] { win->SyncFromModel(true, true); });
   worker.join();
   EXPECT_EQ(graph->GetCurvePointCount(calc), before);
   ASSERT_TRUE(WaitFor(
      [&] { return graph->GetCurvePointCount(calc) == size_t(data->GetReflectionCount()); }));
}

TEST_F(SingleCrystalWindowTest, ChooseCrystalAndCancelKeepsIt)
{
   Crystal* other = new Crystal(5.64109f, 5.64109f, 5.64109f, "F m -3 m");
   other->SetName("NaCl");
   wxTEST_DIALOG(
      SendCommand(win->GetCrystalField()->GetButton(), wxEVT_BUTTON, ID_SC_CHOOSE_CRYSTAL),
      wxExpectModal<wxSingleChoiceDialog>(1));
   EXPECT_EQ(&data->GetCrystal(), other);
   EXPECT_EQ(FromWx(win->GetCrystalField()->GetButton()->GetLabel()), "NaCl");
   wxTEST_DIALOG(
      SendCommand(win->GetCrystalField()->GetButton(), wxEVT_BUTTON, ID_SC_CHOOSE_CRYSTAL),
      wxExpectModal<wxSingleChoiceDialog>(0, wxID_CANCEL));
   EXPECT_EQ(&data->GetCrystal(), other);
}

// Each real reflection file of the shared data, through the menu; the hkl-CIF and FCF files
// are first turned into the columns the readers take.
TEST_F(SingleCrystalWindowTest, RealReflectionFilesImportThroughTheMenu)
{
   int n2242624 = 0, nFcf = 0, nNaClFcf = 0;
   const std::string fen4 =
      Write("2242624.txt",
            ReflectionLoopAsColumns(kShared + "/single-crystal/2242624.hkl", true, n2242624));
   const std::string s2 =
      Write("S2dipyridyl.txt",
            ReflectionLoopAsColumns(kShared + "/single-crystal/S2dipyridyl.fcf", true, nFcf));
   const std::string naclFcf = Write(
      "NaCl-fcf.txt",
      ReflectionLoopAsColumns(kShared + "/single-crystal/nacl_hikari/NaCl.fcf", false, nNaClFcf));
   EXPECT_EQ(n2242624, 71);
   EXPECT_EQ(nFcf, 4508);
   EXPECT_GT(nNaClFcf, 100);
   const struct
   {
      const char* name;
      REAL a, b, c, alpha, beta, gamma;
      const char* group;
      std::string file;
      int menu;
      std::string count; // typed in the count dialog ("" for the grouped import)
      int expected;
   } cases[] = {
      {"FeN4", 2.4473f, 3.4688f, 3.5144f, 105.224f, 110.601f, 91.389f, "P -1", fen4,
       ID_SC_IMPORT_IOBS_SIGMA, std::to_string(n2242624), 71},
      {"S2dipyridyl", 15.8489f, 5.5008f, 23.1175f, 90, 96.916f, 90, "P 1 21/c 1", s2,
       ID_SC_IMPORT_IOBS_SIGMA, std::to_string(nFcf), 4508},
      {"NaCl fcf", 5.641087f, 5.641087f, 5.641087f, 90, 90, 90, "F m -3 m", naclFcf,
       ID_SC_IMPORT_IOBS, std::to_string(nNaClFcf), nNaClFcf},
      {"2b", 12.7506f, 12.7506f, 27.6245f, 90, 90, 120, "P 32",
       kShared + "/single-crystal/twin_2b/2b.hkl", ID_SC_IMPORT_IOBS_SIGMA, "8436", 8435},
      {"NaCl hkl", 5.641087f, 5.641087f, 5.641087f, 90, 90, 90, "F m -3 m",
       kShared + "/single-crystal/nacl_hikari/NaCl.hkl", ID_SC_IMPORT_GROUPED, "", 8578},
   };
   for (const auto& e : cases)
   {
      Crystal* c = new Crystal(e.a, e.b, e.c, REAL(e.alpha * kPi / 180), REAL(e.beta * kPi / 180),
                               REAL(e.gamma * kPi / 180), e.group);
      c->SetName(e.name);
      data->SetCrystal(*c);
      CoutCapture out;
      if (e.count.empty())
      {
         wxTEST_DIALOG(Send(e.menu), wxExpectModal<wxFileDialog>(e.file));
      }
      else
      {
         wxTEST_DIALOG(Send(e.menu), wxExpectModal<wxFileDialog>(e.file),
                       wxExpectModal<wxTextEntryDialog>(e.count));
      }
      EXPECT_EQ(data->GetReflectionCount(), e.expected) << e.name;
      EXPECT_TRUE(data->HasObservedData()) << e.name;
      PumpEvents(20);
      EXPECT_TRUE(std::isfinite(win->GetChi2())) << e.name;
      EXPECT_GT(win->GetGoF(), 0) << e.name;
   }
   // Cancel in the count dialog imports nothing.
   const int before = data->GetReflectionCount();
   wxTEST_DIALOG(Send(ID_SC_IMPORT_IOBS), wxExpectModal<wxFileDialog>(fen4),
                 wxExpectModal<wxTextEntryDialog>("5", wxID_CANCEL));
   EXPECT_EQ(data->GetReflectionCount(), before);
   // The graph of observed data has both curves.
   Send(ID_SC_SHOW_GRAPH);
   ASSERT_NE(win->GetGraph(), nullptr);
   const std::vector<unsigned long> ids = win->GetGraph()->GetCurveIds();
   ASSERT_EQ(ids.size(), 2u);
   EXPECT_EQ(win->GetGraph()->GetCurvePointCount(ids[0]), size_t(before));
}

TEST_F(SingleCrystalWindowTest, ExportsThatCannotWriteSaySo)
{
   Simulate("30", 1);
   const std::string bad = "/nonexistent-folder/x.txt";
   wxTEST_DIALOG(
      Send(ID_SC_EXPORT_TABLE), wxExpectModal<wxFileDialog>(bad),
      ExpectMessage("DiffractionDataSingleCrystal::WriteReflectionTable() : Error opening file",
                    "Save failed"));
   {
      CoutCapture out;
      wxTEST_DIALOG(Send(ID_SC_EXPORT_FCALC), wxExpectModal<wxFileDialog>(bad),
                    ExpectMessage("Could not write the file:\n" + bad, "Save failed"));
   }
   // A writable file gets the structure factors, and the component list goes to standard output.
   const std::string good = (std::filesystem::current_path() / "fcalc.txt").string();
   CoutCapture out;
   wxTEST_DIALOG(Send(ID_SC_EXPORT_FCALC), wxExpectModal<wxFileDialog>(good));
   EXPECT_GT(ReadFile(good).size(), 100u);
   EXPECT_FALSE(out.Text().empty());
}

} // namespace
