/*
 * Drives a global optimization from the GUI: its menus add objects to refine, start and stop a
 * worker thread through mpRunner, and browse and restore stored configurations. A start goes
 * through StartOptimization, which refuses, asks or warns before the runner gets anything. The
 * worker then only publishes its counters and queues events, and OnRefreshRequest and
 * OnWorkerEnded bring the values back on the GUI thread. The base class holds this common flow and
 * reaches the counters through TakeLiveValues and TakeFinalCounters, which the Monte Carlo window
 * implements. mMutex guards the shown values, the list of children and the clearing of the model
 * pointer.
 */
#include "wxCryst/diffraction/WXOptimizationObj.h"

#include <cfloat>
#include <iostream>
#include <memory>

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/Tracker.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/optim/OptimizationObj.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

// The extern declarations in the header give these constants external linkage, which a const at
// namespace scope lacks by default. They are run-time values and cannot be case labels, so the run
// command compares its event id with ==.
const int ID_OPTIM_MENU_OBJECTS = TakeWindowId();
const int ID_OPTIM_ADD_OBJECT = TakeWindowId();
const int ID_OPTIM_MENU_RUN = TakeWindowId();
const int ID_OPTIM_MULTIPLE_RUNS = TakeWindowId();
const int ID_OPTIM_SINGLE_RUN = TakeWindowId();
const int ID_OPTIM_STOP = TakeWindowId();
const int ID_OPTIM_MENU_SOLUTIONS = TakeWindowId();
const int ID_OPTIM_BROWSE = TakeWindowId();
const int ID_OPTIM_CONFIGURATION_LIST = TakeWindowId();

const char* const kAlreadyRunningMessage = "The optimization is already running !";
const char* const kCannotBrowseMessage = "Cannot browse during Optimisation !";
const char* const kCannotBrowseTitle = "Cannot browse during Optimisation!";
const char* const kCannotChangeDuringRunMessage =
   "The optimization is running: stop it and wait for its end first !";
const char* const kCannotChangeDuringRunTitle = "Optimization running";
// Shown both by the early CheckStart test and when Start itself refuses, so the user reads the
// same text whichever of the two finds the conflict.
const char* const kObjectsBusyMessage = "Another optimization is running on the same objects !";
const char* const kNoTrialsMessage =
   "The number of trials per run is 0: enter the number of trials to make first !";
const char* const kNoTrialsTitle = "No trials to run";

namespace
{
// The box is modal: events are handled while it is open, so a caller should not count on a state
// it tested before this call.
void Exclamation(wxWindow* parent, const std::string& message, const std::string& title)
{
   wxMessageBox(ToWx(message), ToWx(title), wxOK | wxICON_EXCLAMATION, parent);
}

// A class name "Crystal" and a name "quartz" give "Crystal:quartz". The constructor and
// AddRefinedObject share this, so old and new lines look alike.
std::string RefinedObjectText(const RefinableObj& obj)
{
   return obj.GetClassName() + ":" + obj.GetName();
}
} // namespace

//######################################################################
// WXOptimizationObj
//######################################################################
WXOptimizationObj::WXOptimizationObj(wxWindow* parent, OptimizationObj* obj)
   : WXCrystObj(parent, true), mpMenuBar(nullptr), mpOptimizationObj(obj),
     mpRunner(obj != nullptr ? new OptimizationRunner(*obj) : nullptr)
{
   mpWXTitle->SetLabel("Global Optimization:");
   mpWXTitle->SetForegroundColour(wxColour(255, 0, 0));
   mpWXTitle->GetControl()->SetForegroundColour(wxColour(255, 0, 0));
   mpWXTitle->SetFieldSize(400, -1);

   mpMenuBar = new WXCrystMenuBar(this);
   mpMenuBar->AddMenu("Optimized Objects", ID_OPTIM_MENU_OBJECTS);
   mpMenuBar->AddMenuItem(ID_OPTIM_MENU_OBJECTS, ID_OPTIM_ADD_OBJECT, "Add object to optimize");
   mpMenuBar->AddMenu("Run/Stop", ID_OPTIM_MENU_RUN);
   mpMenuBar->AddMenuItem(ID_OPTIM_MENU_RUN, ID_OPTIM_MULTIPLE_RUNS, "Multiple Runs");
   mpMenuBar->AddMenuItem(ID_OPTIM_MENU_RUN, ID_OPTIM_SINGLE_RUN, "Single Run");
   mpMenuBar->AddMenuItem(ID_OPTIM_MENU_RUN, ID_OPTIM_STOP, "Stop Optimization");
   mpMenuBar->AddMenu("Solutions", ID_OPTIM_MENU_SOLUTIONS);
   mpMenuBar->AddMenuItem(ID_OPTIM_MENU_SOLUTIONS, ID_OPTIM_BROWSE, "Browse Solutions");
   mpMenuBar->Layout();
   mpSizer->Add(mpMenuBar, 0, 0, 0);
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetBestSize());
   mList.Add(mpMenuBar);

   // Objects refined before the window opens get their lines here; later ones arrive through
   // AddRefinedObject. With a null obj there are no lines, and mpRunner is null too.
   if (obj != nullptr)
      for (RefinableObj* refined : obj->GetRefinedObjList())
      {
         WXFieldName* line = new WXFieldName(this, "Optimized object:", this, -1, 300, false);
         line->SetValue(RefinedObjectText(*refined));
         mpSizer->Add(line, 0, 0, 0);
         mList.Add(line);
         mvpRefinedObjectLines.push_back(line);
      }

   Bind(wxEVT_MENU, &WXOptimizationObj::OnMenuAddRefinedObject, this, ID_OPTIM_ADD_OBJECT);
   // Both run commands share one handler, which tells them apart by the event id. The method is
   // pure virtual in this class, so the call goes to the override of the derived window.
   Bind(wxEVT_MENU, &WXOptimizationObj::OnMenuRunOptimization, this, ID_OPTIM_MULTIPLE_RUNS);
   Bind(wxEVT_MENU, &WXOptimizationObj::OnMenuRunOptimization, this, ID_OPTIM_SINGLE_RUN);
   Bind(wxEVT_MENU, &WXOptimizationObj::OnMenuStopOptimization, this, ID_OPTIM_STOP);
   Bind(wxEVT_MENU, &WXOptimizationObj::OnMenuBrowseConfigurations, this, ID_OPTIM_BROWSE);
   Bind(wxEVT_UPDATE_UI, &WXOptimizationObj::OnRefreshRequest, this, ID_REFRESH_REQUEST);
}

WXOptimizationObj::~WXOptimizationObj()
{
   // The worker has to end first: the steps below use the optimiser, and mpRunner is destroyed
   // after this body. The derived part is already gone at this point, which is why WXMonteCarloObj
   // stops the worker in its own destructor as well.
   StopWorkerAndWait();
   if (mpOptimizationObj != nullptr && mpWXTitle != nullptr) CommitIfPending(mpWXTitle);
   // The optimiser drops its window only if it still points to this one, so a window that has
   // replaced it keeps its link.
   if (mpOptimizationObj != nullptr && TokenWindow(mpOptimizationObj->GetWindow()) == this)
      mpOptimizationObj->DetachWindow();
}

// Does nothing when no worker is alive, so the two destructors and DetachModel can call it one
// after the other. The event loop does not run during the wait, so an OnWorkerEnded queued by the
// run can only come later.
void WXOptimizationObj::StopWorkerAndWait()
{
   // The worker uses the optimiser and this window's runner: it ends before either goes.
   if (mpRunner != nullptr && mpRunner->IsWorkerAlive())
      mpRunner->StopAndWait(std::function<void()>(), -1);
}

void WXOptimizationObj::DetachModel()
{
   StopWorkerAndWait();
   {
      wxMutexLocker lock(mMutex);
      if (mpOptimizationObj != nullptr && TokenWindow(mpOptimizationObj->GetWindow()) == this)
         mpOptimizationObj->DetachWindow();
      // mpRunner stays, although it was built on the optimiser that is going. StartOptimization
      // therefore tests this pointer before it uses the runner.
      mpOptimizationObj = nullptr;
   }
   WXCrystObj::DetachModel();
}

// On the worker thread both arguments are ignored: the call publishes, queues a refresh and
// returns. The GUI thread then comes back here through OnRefreshRequest with both set to true.
void WXOptimizationObj::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (!wxThread::IsMain())
   {
      // From the worker (the library's refreshes): no child reads anything there.
      SyncAndPostRefresh();
      return;
   }
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // The live values come first because the fields in mList show the members that
      // TakeLiveValues writes. The children are told not to lock, as the mutex is dealt with at
      // this level.
      TakeLiveValues();
      mList.SyncFromModel(false, false);
   }
   // Called after the scope above has released mMutex: RefreshControls locks it again when
   // lockMutex is true, and a default wxMutex must not be locked twice by one thread.
   if (refreshControls) RefreshControls(lockMutex);
}

void WXOptimizationObj::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (mpOptimizationObj != nullptr)
      ShowNameInTitle(mpOptimizationObj->GetName(), false);
   else
      mpWXTitle->RefreshControls(false);
   mList.RefreshControls(false);
}

bool WXOptimizationObj::OnFieldChanged(const int fieldId)
{
   // The title is the only field handled here; false tells the caller that another field was not.
   // True means handled, even when there was no optimiser to rename or the new name was refused.
   if (fieldId != ID_TITLE_FIELD) return false;
   if (mpOptimizationObj == nullptr) return true;
   if (IsWorkerAlive())
   {
      // The worker names its files after the optimiser: the name stays until the end.
      mpWXTitle->SetValue(mpOptimizationObj->GetName());
      mpWXTitle->RefreshControls(true);
      // The old name is back in the field before the message is queued. The box is modal, so it
      // waits until the handling of this field change has returned.
      CallAfter([this]()
                { Exclamation(this, kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle); });
      return true;
   }
   mpOptimizationObj->SetName(mpWXTitle->GetValue());
   return true;
}

bool WXOptimizationObj::RefuseWhileRunning(const char* message, const char* title)
{
   // Two states count as running. IsWorkerAlive covers this window's run up to the handling of its
   // end, and IsOptimizing also catches an optimiser that is busy without this window's worker. A
   // null optimiser with no worker is not refused, so callers test for null themselves.
   if (!IsWorkerAlive() && (mpOptimizationObj == nullptr || !mpOptimizationObj->IsOptimizing()))
      return false;
   Exclamation(this, message, title);
   return true;
}

bool WXOptimizationObj::CanClose()
{
   return !RefuseWhileRunning(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle);
}

void WXOptimizationObj::OnMenuAddRefinedObject(wxCommandEvent&)
{
   // Input still pending in a field is taken before the command acts, so that the command works
   // with what the user sees.
   CommitPendingInput();
   if (mpOptimizationObj == nullptr) return;
   if (RefuseWhileRunning(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle)) return;
   int index = -1;
   RefinableObj* obj = ChooseRegistryObjectDialog(gTopRefinableObjRegistry, this,
                                                  "Choose object to optimize:", index);
   if (obj == nullptr) return;
   // The dialog ran the event loop: a run may have started meanwhile.
   if (RefuseWhileRunning(kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle)) return;
   // This changes the optimiser only. The line in the window is the business of this class's own
   // AddRefinedObject, which overrides the one of WXRefinedObjectList.
   mpOptimizationObj->AddRefinedObject(*obj);
}

void WXOptimizationObj::AddRefinedObject(RefinableObj& obj)
{
   CommitPendingInput();
   WXFieldName* line = new WXFieldName(this, "Optimized object:", this, -1, 300, false);
   {
      // The lock covers the new value and the two lists, no more. Layout and refresh come after
      // its release, since the refresh asks for a lock of its own.
      wxMutexLocker lock(mMutex);
      line->SetValue(RefinedObjectText(obj));
      mList.Add(line);
      mvpRefinedObjectLines.push_back(line);
   }
   mpSizer->Add(line, 0, 0, 0);
   RelayoutFromChild(nullptr);
   line->RefreshControls(true);
}

void WXOptimizationObj::OnMenuStopOptimization(wxCommandEvent&)
{
   // Only a request: the worker counts as alive until OnWorkerEnded has handled its end, so a new
   // run or a browse is still refused for a while after this command.
   if (mpRunner != nullptr) mpRunner->RequestStop();
}

void WXOptimizationObj::OnRefreshRequest(wxUpdateUIEvent&)
{
   SyncFromModel(true, true);
}

void WXOptimizationObj::SyncAndPostRefresh()
{
   // Publishing comes before queuing, so the GUI thread finds counters at least as recent as this
   // call when it handles the event. wxQueueEvent may be called from another thread and takes
   // ownership of the event.
   if (mpRunner != nullptr) mpRunner->PublishFromWorker();
   wxQueueEvent(this, new wxUpdateUIEvent(ID_REFRESH_REQUEST));
}

void WXOptimizationObj::StartOptimization(const bool multipleRuns, long& trials, long& runs)
{
   // The tests below go from the cheapest refusal to the goal dialog, and nothing in the model is
   // changed until they have passed. trials and runs refer to the window's own counters, so a
   // change to trials here is a change to what the field shows.
   CommitPendingInput();
   if (mpOptimizationObj == nullptr || mpRunner == nullptr) return;
   if (RefuseWhileRunning(kAlreadyRunningMessage, "Huh ?")) return;
   // Objects that another worker optimises are left alone, their parameters included.
   if (mpRunner->CheckStart() == OptimizationRunner::StartResult::ObjectsBusy)
   {
      Exclamation(this, kObjectsBusyMessage, "Huh ?");
      return;
   }
   // Runs without trials would only randomise the model and save it, over and over.
   if (trials == 0)
   {
      Exclamation(this, kNoTrialsMessage, kNoTrialsTitle);
      return;
   }

   REAL goalCost = 0;
   if (trials < 0)
   {
      // A negative count asks for a goal cost; cancelling starts nothing and keeps the count.
      wxTextEntryDialog dialog(this, "Enter desired cost for the optimization to stop", "Goal Cost",
                               ".20", wxOK | wxCANCEL);
      if (dialog.ShowModal() != wxID_OK) return;
      // The value is brought into the range of float before the cast, because converting a double
      // that does not fit is undefined when REAL is float. For example, 1e40 becomes FLT_MAX and
      // -1e40 becomes -FLT_MAX, while the proposed .20 passes unchanged.
      const double goal = ParseLeadingDouble(FromWx(dialog.GetValue()));
      goalCost = REAL(goal > FLT_MAX ? FLT_MAX : (goal < -FLT_MAX ? -FLT_MAX : goal));
      // The dialog ran the event loop: a second start may have come through meanwhile.
      if (RefuseWhileRunning(kAlreadyRunningMessage, "Huh ?")) return;
      if (mpOptimizationObj == nullptr || mpRunner == nullptr) return;
      // The sign only served to ask for a goal cost, so the count loses it here, and the sync
      // shows the new count in the field.
      trials = TrialCountMagnitude(trials);
      SyncFromModel(true, true);
   }

   OptimizationObj& opt = *mpOptimizationObj;
   // Done on the GUI thread before Start, so the worker finds the parameters already settled, and
   // after the refusals, so a refused start leaves them as they were.
   FixNonStructuralCategories(opt);
   opt.RefreshWindow();

   // The graph has to exist before the worker that draws into it. A frame still open from an
   // earlier run is used again.
   if (opt.GetTrackers().GetWindow() == nullptr) OpenTrackerFrame();

   // Every callback of the worker only queues: this window handles the end on the GUI thread.
   wxWindow* self = this;
   // Start makes its own checks, because things may have changed since CheckStart, for instance
   // while the goal dialog was open. The inner lambda copies outcome: it runs later on the GUI
   // thread, when the worker's object may no longer exist.
   const OptimizationRunner::StartResult result =
      mpRunner->Start(multipleRuns, trials, runs, goalCost,
                      [self, this](const OptimizationOutcome& outcome)
                      { self->CallAfter([this, outcome]() { OnWorkerEnded(outcome); }); });
   switch (result)
   {
      case OptimizationRunner::StartResult::Started:
         break;
      case OptimizationRunner::StartResult::AlreadyRunning:
         Exclamation(this, kAlreadyRunningMessage, "Huh ?");
         break;
      case OptimizationRunner::StartResult::ObjectsBusy:
         Exclamation(this, kObjectsBusyMessage, "Huh ?");
         break;
      case OptimizationRunner::StartResult::NoTrials:
         Exclamation(this, kNoTrialsMessage, kNoTrialsTitle);
         break;
      case OptimizationRunner::StartResult::ThreadFailed:
         wxLogError("Can't create optimization thread");
         break;
   }
}

void WXOptimizationObj::OpenTrackerFrame()
{
   OptimizationObj& opt = *mpOptimizationObj;
   wxFrame* frame =
      new wxFrame(this, wxID_ANY, "Tracked data", wxDefaultPosition, wxSize(300, 200));
   wxWindow* graph = TokenWindow(opt.GetTrackers().WXCreate(WindowToken(frame)));
   wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
   // Without a graph window the frame still opens, just empty.
   if (graph != nullptr) sizer->Add(graph, 1, wxEXPAND);
   frame->CreateStatusBar(2);
   frame->SetSizer(sizer);
   frame->Show(true);
   mpTrackerFrame = frame;
   // The worker draws into the graph: the frame stays until the run has ended.
   frame->Bind(wxEVT_CLOSE_WINDOW,
               [this](wxCloseEvent& event)
               {
                  // A close that cannot be vetoed goes through even during a run. Skip passes the
                  // event on to the default handling, which destroys the frame.
                  if (IsWorkerAlive() && event.CanVeto())
                  {
                     event.Veto();
                     Exclamation(this, kCannotChangeDuringRunMessage, kCannotChangeDuringRunTitle);
                     return;
                  }
                  event.Skip();
               });
}

void WXOptimizationObj::OnWorkerEnded(const OptimizationOutcome& outcome)
{
   if (mpRunner == nullptr) return;
   // Computed before WorkerEnded, which clears the alive state it reads. An end may arrive late:
   // if the outcome of generation 3 is handled while generation 4 runs, it is still passed to the
   // runner, but its counters and messages are dropped.
   const bool current =
      outcome.generation == mpRunner->GetGeneration() && mpRunner->IsWorkerAlive();
   mpRunner->WorkerEnded(outcome.generation);
   if (!current) return;
   // The counters must be taken from the outcome: the worker no longer counts as alive, so the
   // sync below does not read them from the runner.
   TakeFinalCounters(outcome.trials, outcome.runs);
   SyncFromModel(true, true);
   // The two reports are independent, so a run that failed and could not be saved shows both, one
   // after the other.
   if (outcome.failed)
      Exclamation(this, "The optimization stopped on an error:\n" + outcome.error,
                  "Optimization error");
   if (!outcome.saved)
      Exclamation(this,
                  "The optimization result could not be saved to \"" + outcome.saveFile + "\"",
                  "Save failed");
}

void WXOptimizationObj::OnMenuBrowseConfigurations(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpOptimizationObj == nullptr) return;
   if (RefuseWhileRunning(kCannotBrowseMessage, kCannotBrowseTitle)) return;
   wxFrame* frame =
      new wxFrame(this, wxID_ANY, "Stored Configurations", wxDefaultPosition, wxSize(250, 200));
   wxArrayString lines;
   // The order has to stay as returned, since the index of the chosen line is the position that
   // RestoreConfiguration passes on.
   for (const std::string& line : StoredConfigurationLines(*mpOptimizationObj))
      lines.Add(ToWx(line));
   wxListBox* list = new wxListBox(frame, ID_OPTIM_CONFIGURATION_LIST, wxDefaultPosition,
                                   wxDefaultSize, lines, wxLB_SINGLE | wxLB_NEEDED_SB);
   mBrowseClock.Tick();
   // Each list remembers when it was filled: a list shown before the parameter list was
   // rebuilt stays stale even when a newer one was opened since.
   RefinableObjClock listedAt;
   listedAt = mBrowseClock;
   // Only the user's choice restores: the toolkit itself selects the first line when the list
   // takes the focus (that selection is cleared again). A selection counts when a click or a
   // key in the list made it; the one restore runs once the click has settled (its focus may
   // select the first line before the clicked one). A double click (or Enter) always counts.
   auto userActed = std::make_shared<bool>(false);
   // Both flags are held by shared pointers because the handlers and queued calls that use them
   // outlive this method.
   auto restorePending = std::make_shared<bool>(false);
   // Without Skip the list would not get the click or the key, and nothing would be selected.
   auto input = [userActed](wxEvent& event)
   {
      *userActed = true;
      event.Skip();
   };
   list->Bind(wxEVT_LEFT_DOWN, input);
   list->Bind(wxEVT_KEY_DOWN, input);
   list->Bind(wxEVT_LISTBOX,
              [this, list, listedAt, userActed, restorePending](wxCommandEvent&)
              {
                 wxWeakRef<wxListBox> alive(list);
                 if (!*userActed)
                 {
                    CallAfter(
                       [alive, userActed]()
                       {
                          // The flag is tested again because the user may have clicked between the
                          // automatic selection and this queued call; that choice must stay.
                          if (alive != nullptr && !*userActed) alive->SetSelection(wxNOT_FOUND);
                       });
                    return;
                 }
                 if (*restorePending) return;
                 *restorePending = true;
                 CallAfter(
                    [this, alive, listedAt, userActed, restorePending]()
                    {
                       *restorePending = false;
                       *userActed = false;
                       if (alive == nullptr || alive->GetSelection() == wxNOT_FOUND) return;
                       RestoreConfiguration(alive->GetSelection(), listedAt);
                    });
              });
   // This path uses neither flag and takes the line from the event itself.
   list->Bind(wxEVT_LISTBOX_DCLICK, [this, listedAt](wxCommandEvent& event)
              { RestoreConfiguration(event.GetSelection(), listedAt); });
   frame->Show(true);
}

void WXOptimizationObj::RestoreConfiguration(const long position, const RefinableObjClock& listedAt)
{
   CommitPendingInput();
   if (mpOptimizationObj == nullptr) return;
   // The list stays open while other commands are used, so a run may have started since it was
   // filled.
   if (RefuseWhileRunning(kCannotBrowseMessage, kCannotBrowseTitle)) return;
   const char* changed = "Impossible ! The list of parameters has been changed !";
   if (RestoreStoredConfiguration(*mpOptimizationObj, position, listedAt) ==
       RestoreResult::ListChanged)
      Exclamation(this, changed, changed);
}

//######################################################################
// WXMonteCarloObj
//######################################################################
WXMonteCarloObj::WXMonteCarloObj(wxWindow* parent, MonteCarloObj* obj)
   : WXOptimizationObj(parent, obj), mpMonteCarloObj(obj), mNbTrial(10000000), mNbRun(-1),
     mBestCostShown(obj != nullptr ? obj->GetBestCost() : REAL(-1)), mpWXFieldNbTrial(nullptr),
     mpWXFieldNbRun(nullptr), mpWXFieldBestCost(nullptr)
{
   // An option that yields no window is left out of both the sizer and mList. A null tip means no
   // tooltip.
   auto addOption = [this](RefObjOpt& option, const char* tip)
   {
      WXCrystObjBasic* field = TokenObjWindow(option.WXCreate(WindowToken(this)));
      if (field == nullptr) return;
      if (tip != nullptr) field->SetToolTip(tip);
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   };
   // The arrays of labels and pointers may be local to the caller; the values pointed to are
   // members of the optimiser, which the fields show and edit directly.
   auto addRow = [this](const char* const labels[3], REAL* values[3])
   {
      wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
      for (int i = 0; i < 3; ++i)
      {
         WXFieldPar<REAL>* field = new WXFieldPar<REAL>(this, labels[i], -1, values[i], 50);
         row->Add(field, 0, 0, 0);
         mList.Add(field);
      }
      mpSizer->Add(row, 0, 0, 0);
   };
   if (obj != nullptr)
   {
      addOption(obj->mAlgorithmOption, nullptr);
      addOption(obj->mTemperatureScheduleOption, nullptr);
      const char* const temperatureLabels[3] = {"Temperature Max:", "Temperature Min:", "Gamma:"};
      REAL* temperatures[3] = {&obj->mTemperatureMax, &obj->mTemperatureMin,
                               &obj->mTemperatureGamma};
      addRow(temperatureLabels, temperatures);
      addOption(obj->mAmplitudeScheduleOption, nullptr);
      const char* const amplitudeLabels[3] = {"Amplitude Max:", "Amplitude Min:", "Gamma:"};
      REAL* amplitudes[3] = {&obj->mAmplitudeMax, &obj->mAmplitudeMin, &obj->mAmplitudeGamma};
      addRow(amplitudeLabels, amplitudes);
      addOption(
         obj->mSaveTrackedDataOption,
         "Saved Tracked values (costs, Chi^2, parameters...)\n\nThis is only useful for Test "
         "purposes.\nData is saved in the file (Name)-Tracker(-Run#).dat");
      addOption(
         obj->mSaveBestConfigOption,
         "Periodically save the best configuration\n\nRecommended choice is : After Each Run\nFile "
         "name is: (name)-(date)-(Run#)-cost.xml\n\nFor Multiple Runs, Note that all choices\nsave the "
         "*best* configuration overall, except for\n'After Each Run', for which the configuration\nsaved "
         "are the best for each run.");
   }
   mpWXFieldNbTrial = new WXFieldPar<long>(this, "Number of trials per run:", -1, &mNbTrial, 70);
   mpWXFieldNbTrial->SetToolTip(
      "Number of triels per run.\nThis number will be updated during the optimization.\n\nUsing Multiple "
      "Runs:\n  For simple problems (e.g. PbSO4), use 200 000\n  For larger problems (e.g. Cimetidine), use 2 "
      "000 000\n  For much larger problems, use 10 000 000\n\nFor a single run using Parallel Tempering, use a "
      "large number (100 000 000:\n");
   mpWXFieldNbRun = new WXFieldPar<long>(this, "Number of Runs to perform:", -1, &mNbRun, 40);
   mpWXFieldNbRun->SetToolTip(
      "Number of runs to perform (for Multiple Runs).\nUse -1 (the default) to run an "
      "infinite number of Runs.\n\nThe model will be randomized at the beginning of "
      "each run.\n");
   mpWXFieldBestCost = new WXFieldPar<REAL>(this, "Overall Best Cost:", -1, &mBestCostShown, 70);
   mpWXFieldBestCost->SetToolTip("Overall (all runs) Best Cost");
   // Shown only: the optimiser keeps its own best cost.
   mpWXFieldBestCost->GetControl()->SetEditable(false);
   // The casts give the braced list a single element type, which a range-for over it requires.
   for (WXCrystObjBasic* field : {static_cast<WXCrystObjBasic*>(mpWXFieldNbTrial),
                                  static_cast<WXCrystObjBasic*>(mpWXFieldNbRun),
                                  static_cast<WXCrystObjBasic*>(mpWXFieldBestCost)})
   {
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   RelayoutFromChild(nullptr);
   // This sync belongs here and not in the base constructor: only now do the fields exist and does
   // the virtual TakeLiveValues reach this class's version.
   SyncFromModel(true, false);
}

WXMonteCarloObj::~WXMonteCarloObj()
{
   // The worker ends before the counters it shows and the optimiser's fields go.
   StopWorkerAndWait();
}

void WXMonteCarloObj::DetachModel()
{
   // The base goes first because it waits for the worker. Afterwards GetOptimizationObj must not
   // be called, as it dereferences the pointer cleared here.
   WXOptimizationObj::DetachModel();
   mpMonteCarloObj = nullptr;
}

OptimizationObj& WXMonteCarloObj::GetOptimizationObj()
{
   return *mpMonteCarloObj;
}

const OptimizationObj& WXMonteCarloObj::GetOptimizationObj() const
{
   return *mpMonteCarloObj;
}

void WXMonteCarloObj::TakeLiveValues()
{
   // Takes no lock itself, since SyncFromModel calls it inside its own. During a run the live
   // countdown replaces the number of trials entered; without a run the two counters are left
   // alone, so that the user's edits stay.
   if (mpRunner != nullptr && mpRunner->IsWorkerAlive())
   {
      mNbTrial = mpRunner->GetLiveTrials();
      mNbRun = mpRunner->GetLiveRuns();
      mBestCostShown = mpRunner->GetLiveBestCost();
   }
   else if (mpOptimizationObj != nullptr)
      mBestCostShown = mpOptimizationObj->GetBestCost();
}

void WXMonteCarloObj::TakeFinalCounters(const long trials, const long runs)
{
   // Unlike TakeLiveValues, this is called with the mutex free, so it locks here and releases it
   // before the caller's sync locks again.
   wxMutexLocker lock(mMutex);
   mNbTrial = trials;
   mNbRun = runs;
   if (mpOptimizationObj != nullptr) mBestCostShown = mpOptimizationObj->GetBestCost();
}

void WXMonteCarloObj::OnMenuRunOptimization(wxCommandEvent& event)
{
   if (mpMonteCarloObj == nullptr || mpOptimizationObj == nullptr) return;
   // The gammas are clamped here, before the worker reads them, so that it never writes them.
   MonteCarloObj& mc = *mpMonteCarloObj;
   for (REAL* gamma : {&mc.mTemperatureGamma, &mc.mAmplitudeGamma})
   {
      // The negated test also catches NaN, which fails every comparison: NaN and 0.05 both become
      // 0.1, and 25 becomes 10 on the next line.
      if (!(*gamma >= REAL(0.1))) *gamma = REAL(0.1);
      if (*gamma > 10) *gamma = 10;
   }
   StartOptimization(event.GetId() == ID_OPTIM_MULTIPLE_RUNS, mNbTrial, mNbRun);
   // Runs after a refused start too, so that the fields show the clamped gammas in any case.
   SyncFromModel(true, true);
}

namespace
{
WXCrystObjBasic* MakeMonteCarloWindow(WXCrystObjBasic* parent, MonteCarloObj& mc)
{
   return new WXMonteCarloObj(TokenWindow(parent), &mc);
}
} // namespace

void RegisterOptimizationWindowFactory()
{
   RegisterObjWindowFactory("MonteCarloObj", &MakeMonteCarloWindow);
}

} // namespace Delmora
