// The optimisation window under Xvfb with a real model: a P1 crystal with single-crystal data
// simulated from it (and the PbSO4 example for the screenshot). Runs in the worker, the goal
// cost dialog, series and stops, every refusal, a failing cost function, browsing and
// restoring stored configurations, the tracker frame, and start/stop cycles across the end
// of runs.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <memory>

#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>
#include <wx/choicdlg.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/MonteCarloTestObjects.h"
#include "support/SharedCoutCapture.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXOptimizationObj.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXRegistry.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// A message box with this text and title, answered with OK.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
   ExpectMessage(const std::string& message, const std::string& title)
      : mMessage(message), mTitle(title)
   {
   }

protected:
   int OnInvoked(wxMessageDialog* dialog) const override
   {
      EXPECT_EQ(FromWx(dialog->GetMessage()), mMessage);
      EXPECT_EQ(FromWx(dialog->GetTitle()), mTitle);
      return wxID_OK;
   }

private:
   std::string mMessage, mTitle;
};

// The texts of every static text inside a window.
std::string StaticTexts(wxWindow* win)
{
   std::string all;
   for (wxWindow* child : win->GetChildren())
   {
      if (wxStaticText* text = dynamic_cast<wxStaticText*>(child))
         all += FromWx(text->GetLabel()) + "\n";
      all += StaticTexts(child);
   }
   return all;
}

// The goal-cost dialog: checks its texts, then answers value (OK) or cancels (value null).
class ExpectGoalCost : public wxExpectModalBase<wxTextEntryDialog, ExpectGoalCost>
{
public:
   explicit ExpectGoalCost(const char* value)
      : mValue(value != nullptr ? value : ""), mOk(value != nullptr)
   {
   }

protected:
   int OnInvoked(wxTextEntryDialog* dialog) const override
   {
      EXPECT_EQ(FromWx(dialog->GetTitle()), "Goal Cost");
      EXPECT_NE(StaticTexts(dialog).find("Enter desired cost for the optimization to stop"),
                std::string::npos);
      EXPECT_EQ(FromWx(dialog->GetValue()), ".20");
      if (!mOk) return wxID_CANCEL;
      dialog->SetValue(ToWx(mValue));
      return wxID_OK;
   }

private:
   std::string mValue;
   bool mOk;
};

// The choose dialog of "Add object to optimize": picks the item with this text.
class ExpectChoose : public wxExpectModalBase<wxSingleChoiceDialog, ExpectChoose>
{
public:
   explicit ExpectChoose(const std::string& item) : mItem(item) {}

protected:
   int OnInvoked(wxSingleChoiceDialog* dialog) const override
   {
      EXPECT_EQ(FromWx(dialog->GetTitle()), "Choose");
      EXPECT_NE(StaticTexts(dialog).find("Choose object to optimize:"), std::string::npos);
      wxListBox* list = nullptr;
      for (wxWindow* child : dialog->GetChildren())
         if ((list = dynamic_cast<wxListBox*>(child)) != nullptr) break;
      if (list == nullptr) return wxID_CANCEL;
      const int index = list->FindString(ToWx(mItem), true);
      EXPECT_NE(index, wxNOT_FOUND) << mItem;
      dialog->SetSelection(index);
      return wxID_OK;
   }

private:
   std::string mItem;
};

// Occurrences of a text.
size_t Count(const std::string& text, const std::string& what)
{
   size_t n = 0;
   for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
   return n;
}

class OptimizationWindowTest : public TempDirTest
{
protected:
   OptimizationWindowTest() : TempDirTest("tarsel_optimwin_") {}

   void SetUp() override
   {
      TempDirTest::SetUp();
      InstallWindowHooks();
      frame =
         new wxFrame(nullptr, wxID_ANY, "Global Optimization", wxPoint(0, 0), wxSize(700, 800));
      page = new wxScrolledWindow(frame);
      page->SetSizer(new wxBoxSizer(wxVERTICAL));
      page->SetScrollRate(10, 10);
      frame->Show();
   }

   void TearDown() override
   {
      EXPECT_TRUE(StopAllOptimizationWorkersAndWait([] { PumpEvents(0); }, 60));
      frame->Destroy();
      PumpEvents(50);
      DestroyAllTopLevelWindows();
      mc.reset();
      costObj.reset();
      data.reset();
      crystal.reset();
      gOptimizationObjRegistry.DeleteAll();
      gPowderPatternRegistry.DeleteAll();
      gDiffractionDataSingleCrystalRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
      UninstallWindowHooks();
      TempDirTest::TearDown();
   }

   // The crystal with data simulated from it, its registry windows, and the optimiser's window.
   void BuildSingleCrystalModel()
   {
      crystal = std::make_unique<Crystal>(10, 10, 10, "P1");
      crystal->SetName("cubic10");
      ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 0.8);
      ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 0.5);
      crystal->InsertScatteringPower(o);
      crystal->InsertScatteringPower(fe);
      crystal->InsertScatterer(new Atom(0.1, 0.2, 0.3, "Fe1", fe));
      crystal->InsertScatterer(new Atom(0.37, 0.11, 0.62, "O1", o));
      crystal->InsertScatterer(new Atom(0.71, 0.55, 0.18, "O2", o));
      data = std::make_unique<DiffractionDataSingleCrystal>(*crystal);
      data->SetName("simulated");
      data->GenHKLFullSpace2(0.4, true);
      data->SetScaleFactor(1);
      data->ComputeCalcIntensities();
      // Observed = calculated, sigma 1 (element copies: the data set replaces its arrays).
      const int32_t n = data->GetReflectionCount();
      RealVector h(n), k(n), l(n), iobs(n), sigma(n);
      for (int32_t i = 0; i < n; ++i)
      {
         h(i) = data->GetH()(i);
         k(i) = data->GetK()(i);
         l(i) = data->GetL()(i);
         iobs(i) = data->GetIcalc()(i);
         sigma(i) = 1;
      }
      data->SetReflections(h, k, l, iobs, sigma);
      data->SetWeightToInvSigmaSq(0);

      mc = std::make_unique<MonteCarloObj>("sc_opt");
      mc->GetAlgorithmOption().SetChoice(GLOBAL_OPTIM_SIMULATED_ANNEALING);
      mc->GetSaveBestConfigOption().SetChoice(0);
      mc->AddRefinedObject(*crystal);
      mc->AddRefinedObject(*data);
      mc->RandomizeInitialConfiguration();
      ShowWindows();
   }

   /// The registry windows (with the model objects' windows), or only the optimisers'.
   void ShowWindows(const bool modelWindows = true)
   {
      if (modelWindows)
         for (WXCrystObjBasic* reg :
              {gCrystalRegistry.WXCreate(WindowToken(page)),
               gDiffractionDataSingleCrystalRegistry.WXCreate(WindowToken(page)),
               gPowderPatternRegistry.WXCreate(WindowToken(page))})
            page->GetSizer()->Add(TokenWindow(reg));
      page->GetSizer()->Add(TokenWindow(gOptimizationObjRegistry.WXCreate(WindowToken(page))));
      win = dynamic_cast<WXMonteCarloObj*>(TokenObjWindow(mc->GetWindow()));
      ASSERT_NE(win, nullptr);
      page->FitInside();
      page->Layout();
      PumpEvents(20);
   }

   void SetTrials(long n) { SetField(win->GetTrialsField(), n); }
   void SetRuns(long n) { SetField(win->GetRunsField(), n); }
   void SetField(WXFieldPar<long>* field, long n)
   {
      field->GetControl()->ChangeValue(std::to_string(n));
      field->CommitInput();
      win->SyncFromModel(true, true);
   }
   std::string FieldText(WXFieldPar<long>* field)
   {
      return FromWx(field->GetControl()->GetValue());
   }
   void Send(int id) { SendCommand(win, wxEVT_MENU, id); }
   bool WaitEnd(int ms = 60000)
   {
      return WaitFor([this] { return !win->IsWorkerAlive(); }, ms);
   }
   wxWindow* CrystalWindow() const { return TokenWindow(crystal->WXGet()); }
   wxWindow* DataWindow() const { return TokenWindow(data->WXGet()); }
   // The single-crystal model after a series of two runs: three stored configurations.
   bool StoreTwoRuns()
   {
      BuildSingleCrystalModel();
      SetTrials(3000);
      SetRuns(2);
      Send(ID_OPTIM_MULTIPLE_RUNS);
      return WaitEnd();
   }
   wxFrame* FindFrame(const std::string& title)
   {
      for (wxWindow* w : wxTopLevelWindows)
         if (FromWx(w->GetLabel()) == title && !w->IsBeingDeleted())
            return dynamic_cast<wxFrame*>(w);
      return nullptr;
   }
   int CountFrames(const std::string& title)
   {
      int n = 0;
      for (wxWindow* w : wxTopLevelWindows)
         if (FromWx(w->GetLabel()) == title && !w->IsBeingDeleted()) ++n;
      return n;
   }

   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<DiffractionDataSingleCrystal> data;
   std::unique_ptr<MonteCarloObj> mc;
   std::unique_ptr<CostObj> costObj;
   wxFrame* frame = nullptr;
   wxScrolledWindow* page = nullptr;
   WXMonteCarloObj* win = nullptr;
};

} // namespace

TEST_F(OptimizationWindowTest, LayoutTitleMenusFieldsAndTooltips)
{
   QuietOutput quiet;
   BuildSingleCrystalModel();
   EXPECT_EQ(FromWx(win->GetTitle()->GetLabelControl()->GetLabel()), "Global Optimization:");
   EXPECT_EQ(win->GetTitle()->GetControl()->GetForegroundColour(), wxColour(255, 0, 0));
   EXPECT_EQ(win->GetTitle()->GetLabelControl()->GetForegroundColour(), wxColour(255, 0, 0));
   EXPECT_EQ(win->GetTitle()->GetValue(), "sc_opt");
   wxMenu* run = win->GetMenuBar()->GetMenu(ID_OPTIM_MENU_RUN);
   ASSERT_NE(run, nullptr);
   EXPECT_EQ(run->FindItem("Multiple Runs"), ID_OPTIM_MULTIPLE_RUNS);
   EXPECT_EQ(run->FindItem("Single Run"), ID_OPTIM_SINGLE_RUN);
   EXPECT_EQ(run->FindItem("Stop Optimization"), ID_OPTIM_STOP);
   EXPECT_EQ(win->GetMenuBar()->GetMenu(ID_OPTIM_MENU_OBJECTS)->FindItem("Add object to optimize"),
             ID_OPTIM_ADD_OBJECT);
   EXPECT_EQ(win->GetMenuBar()->GetMenu(ID_OPTIM_MENU_SOLUTIONS)->FindItem("Browse Solutions"),
             ID_OPTIM_BROWSE);
   ASSERT_EQ(win->GetRefinedObjectLines().size(), 2u);
   EXPECT_EQ(win->GetRefinedObjectLines()[0]->GetValue(), "Crystal:cubic10");
   EXPECT_EQ(win->GetRefinedObjectLines()[1]->GetValue(), "DiffractionDataSingleCrystal:simulated");
   EXPECT_EQ(FieldText(win->GetTrialsField()), "10000000");
   EXPECT_EQ(FieldText(win->GetRunsField()), "-1");
   EXPECT_EQ(
      FromWx(win->GetTrialsField()->GetToolTipText()).rfind("Number of triels per run.\n", 0), 0u);
   EXPECT_EQ(FromWx(win->GetBestCostField()->GetToolTipText()), "Overall (all runs) Best Cost");
   const std::string labels = StaticTexts(win);
   for (const char* label :
        {"Algorithm", "Temperature Schedule", "Temperature Max:", "Temperature Min:", "Gamma:",
         "Displacement Amplitude Schedule", "Amplitude Max:", "Amplitude Min:", "Save Tracked Data",
         "Save Best Config Regularly", "Number of trials per run:", "Number of Runs to perform:",
         "Overall Best Cost:", "Optimized object:"})
      EXPECT_NE(labels.find(label), std::string::npos) << label;

   // Renaming in the title renames the optimiser once committed.
   win->GetTitle()->GetControl()->ChangeValue("renamed");
   win->GetTitle()->CommitInput();
   EXPECT_EQ(mc->GetName(), "renamed");
}

TEST_F(OptimizationWindowTest, ThreadedSingleRunEndToEnd)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   SetTrials(6000);
   Send(ID_OPTIM_SINGLE_RUN);
   EXPECT_TRUE(win->IsWorkerAlive());
   ASSERT_TRUE(WaitEnd(120000));
   PumpEvents(50);
   const std::string text = out.Text();
   const size_t enter = text.find("Entering refinement thread ");
   const size_t exitPos = text.find("Exiting refinement thread ");
   ASSERT_NE(enter, std::string::npos);
   ASSERT_NE(exitPos, std::string::npos);
   EXPECT_GE(Count(text.substr(enter, exitPos - enter), " Current Cost="), 2u);
   EXPECT_EQ(text.find("Trial :", enter) > enter, true);
   EXPECT_TRUE(CrystalWindow()->IsEnabled());
   EXPECT_TRUE(DataWindow()->IsEnabled());
   EXPECT_EQ(FieldText(win->GetTrialsField()), "0");
   EXPECT_EQ(win->GetTrialCounter(), 0);
   EXPECT_NE(FromWx(win->GetBestCostField()->GetControl()->GetValue()), "-1");
   // A valid whole-model file: it loads back with one more optimiser.
   ASSERT_TRUE(std::filesystem::exists("Tarsel-LastOptimizationStop.xml"));
   const std::string saved = ReadFile("Tarsel-LastOptimizationStop.xml");
   EXPECT_EQ(saved.rfind("<Delmora Date=", 0), 0u);
   EXPECT_EQ(Count(saved, "<GlobalOptimObj "), 1u);
   EXPECT_NE(saved.find("</Delmora>"), std::string::npos);
   // The tracker frame opened with the run.
   EXPECT_EQ(CountFrames("Tracked data"), 1);
   // The run fixed the scale factor of the data set, whatever it was before.
   EXPECT_TRUE(data->GetPar("Scale factor")->IsFixed());

   // The objects' windows are disabled while a run goes on, and enabled again after it.
   SetTrials(100000000);
   Send(ID_OPTIM_SINGLE_RUN);
   EXPECT_TRUE(
      WaitFor([this] { return !CrystalWindow()->IsEnabled() && !DataWindow()->IsEnabled(); }));
   Send(ID_OPTIM_STOP);
   ASSERT_TRUE(WaitEnd(30000));
   EXPECT_TRUE(
      WaitFor([this] { return CrystalWindow()->IsEnabled() && DataWindow()->IsEnabled(); }));
}

TEST_F(OptimizationWindowTest, GoalCostDialogAndItsAnswers)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   SetTrials(-500);
   wxTEST_DIALOG(Send(ID_OPTIM_SINGLE_RUN), ExpectGoalCost("1e30"));
   ASSERT_TRUE(WaitEnd());
   EXPECT_NE(out.Text().find("Refinement Stopped."), std::string::npos);
   EXPECT_EQ(FieldText(win->GetTrialsField()), "499"); // one trial, then the goal is reached

   // Cancelled: nothing starts and the count stays as typed.
   const size_t runsBefore = Count(out.Text(), "Entering refinement thread ");
   SetTrials(-500);
   wxTEST_DIALOG(Send(ID_OPTIM_SINGLE_RUN), ExpectGoalCost(nullptr));
   EXPECT_FALSE(win->IsWorkerAlive());
   PumpEvents(50);
   EXPECT_EQ(Count(out.Text(), "Entering refinement thread "), runsBefore);
   EXPECT_EQ(FieldText(win->GetTrialsField()), "-500");
   EXPECT_EQ(win->GetTrialCounter(), -500);

   // The most negative count is made positive without overflow.
   SetTrials(LONG_MIN);
   wxTEST_DIALOG(Send(ID_OPTIM_SINGLE_RUN), ExpectGoalCost("1e30"));
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(win->GetTrialCounter(), LONG_MAX - 1);
}

// After a complete parallel-tempering run the trial counter reads 0 (its last cycle of 300
// trials runs past 1000). A run or a series of 0 trials is refused with a message, and a
// series whose goal-cost dialog was cancelled starts nothing: no run, no file.
TEST_F(OptimizationWindowTest, NoRunWithoutTrials)
{
   namespace fs = std::filesystem;
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   mc->GetAlgorithmOption().SetChoice(GLOBAL_OPTIM_PARALLEL_TEMPERING);
   mc->GetSaveBestConfigOption().SetChoice(5); // a file after every run of a series
   SetTrials(1000);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   PumpEvents(50);
   EXPECT_EQ(win->GetTrialCounter(), 0);
   EXPECT_EQ(FieldText(win->GetTrialsField()), "0");
   auto files = []()
   {
      size_t n = 0;
      for (const auto& entry : fs::directory_iterator(fs::current_path()))
         n += entry.path().extension() == ".xml";
      return n;
   };
   const size_t filesBefore = files();
   const size_t runsBefore = Count(out.Text(), "Entering refinement thread ");
   auto nothingStarted = [&](const char* what)
   {
      SCOPED_TRACE(what);
      EXPECT_FALSE(win->IsWorkerAlive());
      PumpEvents(100);
      EXPECT_EQ(Count(out.Text(), "Entering refinement thread "), runsBefore);
      EXPECT_EQ(files(), filesBefore);
   };
   // The counter at 0 and the run counter at -1 (endless series): refused.
   SetRuns(-1);
   for (int id : {ID_OPTIM_MULTIPLE_RUNS, ID_OPTIM_SINGLE_RUN})
      wxTEST_DIALOG(Send(id), ExpectMessage(kNoTrialsMessage, kNoTrialsTitle));
   nothingStarted("0 trials");
   EXPECT_EQ(win->GetTrialCounter(), 0);
   EXPECT_EQ(win->GetRunCounter(), -1);
   // A negative count asks for a goal cost: cancelled, nothing starts.
   SetTrials(-200);
   wxTEST_DIALOG(Send(ID_OPTIM_MULTIPLE_RUNS), ExpectGoalCost(nullptr));
   nothingStarted("goal cost cancelled");
   EXPECT_EQ(win->GetTrialCounter(), -200);
   // The runner refuses such a start by itself too.
   EXPECT_EQ(win->GetRunner()->Start(true, 0, -1, 0, OptimizationRunner::EndCallback()),
             OptimizationRunner::StartResult::NoTrials);
   EXPECT_EQ(win->GetRunner()->Start(false, -5, 1, 0, OptimizationRunner::EndCallback()),
             OptimizationRunner::StartResult::NoTrials);
   nothingStarted("runner");
}

TEST_F(OptimizationWindowTest, SeriesOfRunsAndItsStop)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   SetTrials(3000);
   SetRuns(3);
   Send(ID_OPTIM_MULTIPLE_RUNS);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(Count(out.Text(), "MonteCarloObj::MultiRunOptimize: Starting Run#"), 3u);
   EXPECT_EQ(FieldText(win->GetRunsField()), "0");
   EXPECT_EQ(FieldText(win->GetTrialsField()), "3000");

   // "Single Run" ignores the run counter.
   SetRuns(5);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(FieldText(win->GetRunsField()), "5");

   SetTrials(3000);
   SetRuns(-1);
   const size_t before = Count(out.Text(), "Starting Run#");
   Send(ID_OPTIM_MULTIPLE_RUNS);
   ASSERT_TRUE(WaitFor([&] { return Count(out.Text(), "Starting Run#") >= before + 2; }, 60000));
   Send(ID_OPTIM_STOP);
   ASSERT_TRUE(WaitEnd(30000));
   EXPECT_LE(win->GetRunCounter(), -2);
   // Stop with nothing running changes nothing.
   Send(ID_OPTIM_STOP);
   EXPECT_FALSE(mc->IsStopRequested());
}

TEST_F(OptimizationWindowTest, EveryRefusalWhileTheWorkerIsAlive)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   SetTrials(100000000);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(win->IsWorkerAlive());
   wxTEST_DIALOG(Send(ID_OPTIM_SINGLE_RUN),
                 ExpectMessage("The optimization is already running !", "Huh ?"));
   wxTEST_DIALOG(Send(ID_OPTIM_MULTIPLE_RUNS),
                 ExpectMessage("The optimization is already running !", "Huh ?"));
   wxTEST_DIALOG(Send(ID_OPTIM_BROWSE), ExpectMessage("Cannot browse during Optimisation !",
                                                      "Cannot browse during Optimisation!"));
   wxTEST_DIALOG(Send(ID_OPTIM_ADD_OBJECT),
                 ExpectMessage(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle));
   wxTEST_DIALOG(EXPECT_FALSE(win->CanClose()),
                 ExpectMessage(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle));
   // Renaming is refused too: the worker names its files after the optimiser.
   win->GetTitle()->GetControl()->ChangeValue("other");
   wxTEST_DIALOG(
      {
         win->GetTitle()->CommitInput();
         PumpEvents(20);
      },
      ExpectMessage(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle));
   EXPECT_EQ(mc->GetName(), "sc_opt");
   EXPECT_EQ(win->GetRefinedObjectLines().size(), 2u);
   // The tracker frame, which the worker draws into, stays open until the run has ended.
   wxFrame* tracker = win->GetTrackerFrame();
   ASSERT_NE(tracker, nullptr);
   wxTEST_DIALOG(EXPECT_FALSE(tracker->Close()),
                 ExpectMessage(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle));
   PumpEvents(20);
   EXPECT_EQ(win->GetTrackerFrame(), tracker);
   // A second optimiser of the same crystal is refused too.
   {
      auto other = std::make_unique<MonteCarloObj>("other");
      other->AddRefinedObject(*crystal);
      WXMonteCarloObj* otherWin =
         dynamic_cast<WXMonteCarloObj*>(TokenObjWindow(other->GetWindow()));
      ASSERT_NE(otherWin, nullptr);
      wxTEST_DIALOG(
         SendCommand(otherWin, wxEVT_MENU, ID_OPTIM_SINGLE_RUN),
         ExpectMessage("Another optimization is running on the same objects !", "Huh ?"));
      EXPECT_FALSE(otherWin->IsWorkerAlive());
   }
   Send(ID_OPTIM_STOP);
   ASSERT_TRUE(WaitEnd(30000));
   EXPECT_EQ(Count(out.Text(), "Entering refinement thread "), 1u);
   EXPECT_TRUE(win->CanClose());
   EXPECT_TRUE(tracker->Close());
   EXPECT_TRUE(WaitFor([this] { return win->GetTrackerFrame() == nullptr; }));
   EXPECT_EQ(mc->GetTrackers().GetWindow(), nullptr);
}

// Requests sent while runs end: stops and starts, over and over, never give a second worker.
TEST_F(OptimizationWindowTest, StartStopCyclesAcrossTheEndOfRuns)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   for (int cycle = 0; cycle < 30; ++cycle)
   {
      SCOPED_TRACE(cycle);
      SetTrials(cycle % 2 == 0 ? 3000 : 100000000);
      Send(cycle % 3 == 0 ? ID_OPTIM_MULTIPLE_RUNS : ID_OPTIM_SINGLE_RUN);
      ASSERT_TRUE(win->IsWorkerAlive());
      PumpEvents(cycle % 5);
      Send(ID_OPTIM_STOP);
      // Until the end has been handled, every start is refused with its message.
      while (win->IsWorkerAlive())
      {
         wxTEST_DIALOG(Send(ID_OPTIM_SINGLE_RUN),
                       ExpectMessage("The optimization is already running !", "Huh ?").Optional());
         Send(ID_OPTIM_STOP);
         PumpEvents(0);
      }
   }
   const std::string text = out.Text();
   EXPECT_EQ(Count(text, "Entering refinement thread "), 30u);
   EXPECT_EQ(Count(text, "Exiting refinement thread "), 30u);
   // Never two "Entering" without an "Exiting" between them.
   int depth = 0, maxDepth = 0;
   for (size_t pos = 0; pos < text.size();)
   {
      const size_t e = text.find("Entering refinement thread ", pos);
      const size_t x = text.find("Exiting refinement thread ", pos);
      if (e == std::string::npos && x == std::string::npos) break;
      if (e < x)
      {
         maxDepth = std::max(maxDepth, ++depth);
         pos = e + 1;
      }
      else
      {
         --depth;
         pos = x + 1;
      }
   }
   EXPECT_EQ(maxDepth, 1);
   EXPECT_FALSE(mc->IsStopRequested());
   EXPECT_TRUE(CrystalWindow()->IsEnabled());
   // A stop that came late never cuts the next run short.
   SetTrials(600);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(win->GetTrialCounter(), 0);
}

TEST_F(OptimizationWindowTest, FailingCostFunctionEndsTheRunCleanly)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   BuildSingleCrystalModel();
   costObj = std::make_unique<CostObj>("failing", 2, Cost::Bowl);
   std::atomic<long> failAt(2000);
   costObj->onCost = [&failAt](long n)
   {
      if (n == failAt.load())
         throw DelmoraException("TestCostObj::GetLogLikelihood(): cannot compute");
   };
   mc->AddRefinedObject(*costObj);
   EXPECT_EQ(win->GetRefinedObjectLines().size(), 3u);
   SetTrials(100000);
   wxTEST_DIALOG(
      {
         Send(ID_OPTIM_SINGLE_RUN);
         EXPECT_TRUE(WaitEnd());
      },
      ExpectMessage(
         "The optimization stopped on an error:\nTestCostObj::GetLogLikelihood(): cannot compute",
         "Optimization error"));
   EXPECT_NE(out.Text().find("Exiting refinement thread "), std::string::npos);
   EXPECT_FALSE(mc->IsOptimizing());
   EXPECT_FALSE(crystal->IsBeingOptimized());
   EXPECT_TRUE(
      WaitFor([this] { return CrystalWindow()->IsEnabled() && DataWindow()->IsEnabled(); }));
   EXPECT_TRUE(std::filesystem::exists("Tarsel-LastOptimizationStop.xml"));
   // A new run is accepted and runs to its end.
   failAt = -1;
   SetTrials(600);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(win->GetTrialCounter(), 0);
}

TEST_F(OptimizationWindowTest, BrowseAndRestoreStoredConfigurations)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   ASSERT_TRUE(StoreTwoRuns());

   Send(ID_OPTIM_BROWSE);
   wxFrame* stored = FindFrame("Stored Configurations");
   ASSERT_NE(stored, nullptr);
   EXPECT_EQ(stored->GetSize(), wxSize(250, 200));
   wxListBox* list = dynamic_cast<wxListBox*>(stored->GetChildren().GetFirst()->GetData());
   ASSERT_NE(list, nullptr);
   ASSERT_EQ(list->GetCount(), 3u);
   EXPECT_EQ(FromWx(list->GetString(0)).rfind("0, cost= ", 0), 0u);
   EXPECT_NE(FromWx(list->GetString(1)).find(", Run #2"), std::string::npos);
   EXPECT_NE(FromWx(list->GetString(2)).find(", Run #1"), std::string::npos);

   // Clicking "Run #1" restores its configuration and cost.
   const REAL run1 = mc->GetStoredConfigurations()[2].second;
   auto click = [list]()
   {
      wxMouseEvent press(wxEVT_LEFT_DOWN);
      press.SetEventObject(list);
      list->ProcessWindowEvent(press);
      list->SetSelection(2);
      wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
      select.SetEventObject(list);
      select.SetInt(2);
      list->ProcessWindowEvent(select);
      PumpEvents(50);
   };
   click();
   EXPECT_NEAR(mc->GetLogLikelihood(), run1, std::abs(run1) * 1e-4 + 1e-4);
   EXPECT_NE(out.Text().find("Param set #"), std::string::npos);
   EXPECT_NE(out.Text().find(", now cost="), std::string::npos);

   // An object added and a run rebuild the parameter list: the old list restores nothing.
   costObj = std::make_unique<CostObj>("more", 2, Cost::Bowl);
   gTopRefinableObjRegistry.Register(*costObj);
   wxTEST_DIALOG(Send(ID_OPTIM_ADD_OBJECT), ExpectChoose("TestCostObj:more"));
   ASSERT_EQ(win->GetRefinedObjectLines().size(), 3u);
   EXPECT_EQ(win->GetRefinedObjectLines()[2]->GetValue(), "TestCostObj:more");
   SetTrials(300);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   const REAL now = mc->GetLogLikelihood();
   const char* changed = "Impossible ! The list of parameters has been changed !";
   wxTEST_DIALOG(click(), ExpectMessage(changed, changed));
   EXPECT_FLOAT_EQ(mc->GetLogLikelihood(), now);
   // A list opened now restores again; a fresh optimiser lists nothing.
   Send(ID_OPTIM_BROWSE);
   EXPECT_EQ(CountFrames("Stored Configurations"), 2);
   gTopRefinableObjRegistry.Unregister(*costObj);
}

// Opening the list restores nothing, even when the toolkit selects its first line as the list
// takes the focus; a click or a key on a line, or a double click, restores that line.
TEST_F(OptimizationWindowTest, OnlyAChoiceInTheStoredListRestores)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   ASSERT_TRUE(StoreTwoRuns());
   // The user's own configuration, which is none of the stored ones.
   crystal->GetScatterer(0).SetX(REAL(0.4321));
   const REAL mine = mc->GetLogLikelihood();
   auto openList = [this]()
   {
      Send(ID_OPTIM_BROWSE);
      PumpEvents(300);
      wxFrame* stored = nullptr;
      for (wxWindow* w : wxTopLevelWindows)
         if (FromWx(w->GetLabel()) == "Stored Configurations" && !w->IsBeingDeleted())
            stored = dynamic_cast<wxFrame*>(w);
      EXPECT_NE(stored, nullptr);
      if (stored == nullptr) return static_cast<wxListBox*>(nullptr);
      stored->Raise();
      stored->SetFocus();
      PumpEvents(200);
      wxListBox* list = dynamic_cast<wxListBox*>(stored->GetChildren().GetFirst()->GetData());
      EXPECT_NE(list, nullptr);
      if (list != nullptr) list->SetFocus();
      PumpEvents(200);
      return list;
   };
   wxListBox* list = openList();
   ASSERT_NE(list, nullptr);
   ASSERT_EQ(list->GetCount(), 3u);
   EXPECT_EQ(out.Text().find("Param set #"), std::string::npos);
   // No line shows as chosen either.
   EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
   EXPECT_FLOAT_EQ(crystal->GetScatterer(0).GetX(), REAL(0.4321));
   EXPECT_FLOAT_EQ(mc->GetLogLikelihood(), mine);

   // A click on "Run #1" (the button press, then the selection it makes) restores it.
   const REAL run1 = mc->GetStoredConfigurations()[2].second;
   auto choose = [list](int line, wxEventType how)
   {
      wxMouseEvent press(wxEVT_LEFT_DOWN);
      press.SetEventObject(list);
      list->ProcessWindowEvent(press);
      list->SetSelection(line);
      wxCommandEvent select(how, list->GetId());
      select.SetEventObject(list);
      select.SetInt(line);
      list->ProcessWindowEvent(select);
      PumpEvents(50);
   };
   choose(2, wxEVT_LISTBOX);
   EXPECT_NEAR(mc->GetLogLikelihood(), run1, std::abs(run1) * 1e-4 + 1e-4);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 1u);
   const REAL x1 = crystal->GetScatterer(0).GetX();

   // A second list opened now leaves that configuration alone too.
   wxListBox* second = openList();
   ASSERT_NE(second, nullptr);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 1u);
   EXPECT_FLOAT_EQ(crystal->GetScatterer(0).GetX(), x1);
   // A double click restores its line (here "Run #2").
   const REAL run2 = mc->GetStoredConfigurations()[1].second;
   wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, second->GetId());
   dclick.SetEventObject(second);
   dclick.SetInt(1);
   second->ProcessWindowEvent(dclick);
   EXPECT_NEAR(mc->GetLogLikelihood(), run2, std::abs(run2) * 1e-4 + 1e-4);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 2u);
   // A selection the program makes (no click, no key) restores nothing.
   wxCommandEvent bare(wxEVT_LISTBOX, second->GetId());
   bare.SetEventObject(second);
   bare.SetInt(0);
   second->ProcessWindowEvent(bare);
   PumpEvents(50);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 2u);
   EXPECT_NEAR(mc->GetLogLikelihood(), run2, std::abs(run2) * 1e-4 + 1e-4);

   // A real click through the X server on the last line of a fresh list restores that line,
   // once, even though the click also gives the list the focus.
   wxListBox* third = openList();
   ASSERT_NE(third, nullptr);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 2u);
   wxPoint onLast(-1, -1);
   for (int y = 0; y < third->GetClientSize().y && onLast.y < 0; ++y)
      if (third->HitTest(wxPoint(20, y)) == 2) onLast = wxPoint(20, y + 3);
   ASSERT_GE(onLast.y, 0);
   wxUIActionSimulator sim;
   sim.MouseMove(third->ClientToScreen(onLast));
   PumpEvents(100);
   sim.MouseClick();
   ASSERT_TRUE(WaitFor([&] { return Count(out.Text(), "Param set #") >= 3; }, 5000))
      << third->GetSelection();
   PumpEvents(200);
   EXPECT_EQ(third->GetSelection(), 2);
   EXPECT_EQ(Count(out.Text(), "Param set #"), 3u);
   EXPECT_NEAR(mc->GetLogLikelihood(), run1, std::abs(run1) * 1e-4 + 1e-4);
}

TEST_F(OptimizationWindowTest, TrackerFrameOpensOnceAndAgainAfterItWasClosed)
{
   QuietWorkers quiet;
   BuildSingleCrystalModel();
   SetTrials(300);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   wxFrame* tracker = FindFrame("Tracked data");
   ASSERT_NE(tracker, nullptr);
   EXPECT_EQ(tracker->GetSize(), wxSize(300, 200));
   ASSERT_NE(tracker->GetStatusBar(), nullptr);
   EXPECT_EQ(tracker->GetStatusBar()->GetFieldsCount(), 2);
   SetTrials(300);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(CountFrames("Tracked data"), 1);
   tracker->Destroy();
   PumpEvents(20);
   EXPECT_EQ(mc->GetTrackers().GetWindow(), nullptr);
   SetTrials(300);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(WaitEnd());
   EXPECT_EQ(CountFrames("Tracked data"), 1);
}

TEST_F(OptimizationWindowTest, OptimiserDeletedDuringARunStopsItsWorkerFirst)
{
   QuietWorkers quiet;
   BuildSingleCrystalModel();
   SetTrials(100000000);
   Send(ID_OPTIM_SINGLE_RUN);
   ASSERT_TRUE(win->IsWorkerAlive());
   PumpEvents(20);
   mc.reset(); // its window stops the worker, which saves, before the optimiser goes
   EXPECT_FALSE(AnyOptimizationWorkerAlive());
   EXPECT_FALSE(crystal->IsBeingOptimized());
   EXPECT_TRUE(std::filesystem::exists("Tarsel-LastOptimizationStop.xml"));
   PumpEvents(20);
}

// The window during a run on the PbSO4 example, with its tracker graph.
TEST_F(OptimizationWindowTest, ScreenshotDuringARun)
{
   QuietWorkers quiet;
#ifdef TARSEL_EXAMPLES
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
#else
   XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/../../examples/pbso4.xml");
#endif
   ASSERT_GE(gOptimizationObjRegistry.GetCount(), 1);
   MonteCarloObj* pbso4 = dynamic_cast<MonteCarloObj*>(&gOptimizationObjRegistry.GetObj(0));
   ASSERT_NE(pbso4, nullptr);
   pbso4->GetSaveBestConfigOption().SetChoice(0);
   pbso4->RandomizeInitialConfiguration();
   mc.reset(pbso4);
   ShowWindows(false);
   SetTrials(200000000);
   Send(ID_OPTIM_SINGLE_RUN);
   wxFrame* tracker = FindFrame("Tracked data");
   ASSERT_NE(tracker, nullptr);
   frame->SetSize(680, 560);
   tracker->SetSize(wxRect(kShotTrackerGraph, wxSize(440, 330)));
   // Run until the window has shown a few refreshes.
   ASSERT_TRUE(WaitFor([&] { return win->GetTrialCounter() < 200000000 - 20000; }, 120000));
   PumpEvents(300);
   const wxImage shot = SaveScreenshot(frame, "optimization_window_running", kShotMainWindow);
   EXPECT_TRUE(win->IsWorkerAlive());
   // The red title text is there.
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return r > 180 && g < 80 && b < 80; }),
             20);
   wxWindow* graphWindow = TokenWindow(mc->GetTrackers().GetWindow());
   ASSERT_NE(graphWindow, nullptr);
   const wxImage graph =
      SaveScreenshot(graphWindow, "optimization_tracker_graph_running", kShotTrackerGraph);
   EXPECT_GT(CountColours(graph), 3);
   // Both side by side in one picture.
   wxImage both(shot.GetWidth() + graph.GetWidth(), std::max(shot.GetHeight(), graph.GetHeight()));
   both.SetRGB(wxRect(0, 0, both.GetWidth(), both.GetHeight()), 240, 240, 240);
   both.Paste(shot, 0, 0);
   both.Paste(graph, shot.GetWidth(), 0);
   both.SaveFile(ToWx(ScreenshotDir() + "/optimization_window_and_tracker_running.png"),
                 wxBITMAP_TYPE_PNG);
   Send(ID_OPTIM_STOP);
   ASSERT_TRUE(WaitEnd(60000));
}

// The list of stored configurations as opened: no line chosen.
TEST_F(OptimizationWindowTest, StoredConfigurationsPicture)
{
   SharedCoutCapture out;
   QuietMessages quiet;
   ASSERT_TRUE(StoreTwoRuns());
   Send(ID_OPTIM_BROWSE);
   wxFrame* stored = FindFrame("Stored Configurations");
   ASSERT_NE(stored, nullptr);
   wxListBox* list = dynamic_cast<wxListBox*>(stored->GetChildren().GetFirst()->GetData());
   ASSERT_NE(list, nullptr);
   list->SetFocus();
   PumpEvents(200);
   EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
   SaveScreenshot(stored, "optimization_stored_configurations_opened", kShotObjectWindow);
}
