// The window of an optimisation object (WXOptimizationObj) and of a Monte Carlo optimiser
// (WXMonteCarloObj): the refined objects, the options and ranges, the trial and run counters,
// and the commands that add objects, start one run or a series in the worker thread, stop it,
// and browse and restore the stored configurations.
//
// Threads: the worker (OptimizationRunner) never touches a control. Every 3000 trials, and
// when the library refreshes this window from the worker, it copies its counters into the
// runner's live copies and queues ID_REFRESH_REQUEST; the GUI thread then shows them. The
// worker's very last action queues the end of the run, which clears the "worker alive" state;
// until then run, browse, restore, adding objects, renaming and closing are refused.
#ifndef WXCRYST_WXOPTIMIZATIONOBJ_H
#define WXCRYST_WXOPTIMIZATIONOBJ_H

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/weakref.h>

#include "Delmora/core/RefinableParType.h"
#include "wxCryst/diffraction/OptimizationRunner.h"
#include "wxCryst/framework/WXCrystMenuBar.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

class MonteCarloObj;
class OptimizationObj;

extern const int ID_OPTIM_MENU_OBJECTS;
extern const int ID_OPTIM_ADD_OBJECT;
extern const int ID_OPTIM_MENU_RUN;
extern const int ID_OPTIM_MULTIPLE_RUNS;
extern const int ID_OPTIM_SINGLE_RUN;
extern const int ID_OPTIM_STOP;
extern const int ID_OPTIM_MENU_SOLUTIONS;
extern const int ID_OPTIM_BROWSE;
extern const int ID_OPTIM_CONFIGURATION_LIST;

/// Texts of the refusals while a worker is alive.
extern const char* const kAlreadyRunningMessage;
extern const char* const kCannotBrowseMessage;
extern const char* const kCannotBrowseTitle;
extern const char* const kCannotChangeDuringRunMessage;
extern const char* const kCannotChangeDuringRunTitle;
extern const char* const kObjectsBusyMessage;
extern const char* const kNoTrialsMessage;
extern const char* const kNoTrialsTitle;

class WXOptimizationObj : public WXCrystObj, public WXRefinedObjectList
{
public:
   WXOptimizationObj(wxWindow* parent, OptimizationObj* obj);
   /// Stops a worker still alive and waits for it.
   ~WXOptimizationObj() override;

   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   bool OnFieldChanged(int fieldId) override;
   /// The optimiser goes: its worker is stopped and waited for first.
   void DetachModel() override;

   virtual void OnMenuAddRefinedObject(wxCommandEvent& event);
   void AddRefinedObject(RefinableObj& obj) override;
   virtual void OnMenuRunOptimization(wxCommandEvent& event) = 0;
   virtual void OnMenuStopOptimization(wxCommandEvent& event);
   virtual OptimizationObj& GetOptimizationObj() = 0;
   virtual const OptimizationObj& GetOptimizationObj() const = 0;
   virtual void OnRefreshRequest(wxUpdateUIEvent& event);
   /// Opens a "Stored Configurations" list; choosing a line restores its configuration.
   virtual void OnMenuBrowseConfigurations(wxCommandEvent& event);

   /// Worker thread, every 3000 trials: publishes the counters and queues a refresh.
   void SyncAndPostRefresh();
   /// From the start of a run until its end (save included) has been handled here.
   bool IsWorkerAlive() const { return mpRunner != nullptr && mpRunner->IsWorkerAlive(); }
   /// Shows the refusal and returns false while the worker is alive (closing the window).
   bool CanClose();
   /// The worker controller (tests, the main window's exit).
   OptimizationRunner* GetRunner() const { return mpRunner.get(); }
   WXCrystMenuBar* GetMenuBar() const { return mpMenuBar; }
   /// The "Tracked data" frame of the last run start, or null once closed.
   wxFrame* GetTrackerFrame() const { return mpTrackerFrame.get(); }
   const std::vector<WXFieldName*>& GetRefinedObjectLines() const { return mvpRefinedObjectLines; }

protected:
   /// GUI thread: runs one run or a series of the window's counters (the common part of
   /// the run commands); trials and runs are counted down by the worker's copies.
   void StartOptimization(bool multipleRuns, long& trials, long& runs);
   /// GUI thread: the live values of the worker (counters, best cost) into the shown ones.
   virtual void TakeLiveValues() {}
   /// GUI thread: the counters at the end of a run.
   virtual void TakeFinalCounters(long trials, long runs) = 0;
   /// Refuses (message box) and returns true while the worker is alive.
   bool RefuseWhileRunning(const char* message, const char* title);
   void OpenTrackerFrame();
   /// A line of a list filled when listedAt ticked was chosen.
   void RestoreConfiguration(long position, const RefinableObjClock& listedAt);
   /// Stops a worker still alive and waits for it, without running the event loop.
   void StopWorkerAndWait();

   WXCrystMenuBar* mpMenuBar;
   OptimizationObj* mpOptimizationObj;
   std::unique_ptr<OptimizationRunner> mpRunner;
   RefinableObjClock mBrowseClock;
   /// Cleared by the toolkit when the user closes the frame.
   wxWeakRef<wxFrame> mpTrackerFrame;
   std::vector<WXFieldName*> mvpRefinedObjectLines;

private:
   void OnWorkerEnded(const OptimizationOutcome& outcome);
};

class WXMonteCarloObj : public WXOptimizationObj
{
public:
   WXMonteCarloObj(wxWindow* parent, MonteCarloObj* obj);
   ~WXMonteCarloObj() override;
   void OnMenuRunOptimization(wxCommandEvent& event) override;
   OptimizationObj& GetOptimizationObj() override;
   const OptimizationObj& GetOptimizationObj() const override;
   void DetachModel() override;

   long GetTrialCounter() const { return mNbTrial; }
   long GetRunCounter() const { return mNbRun; }
   WXFieldPar<long>* GetTrialsField() const { return mpWXFieldNbTrial; }
   WXFieldPar<long>* GetRunsField() const { return mpWXFieldNbRun; }
   WXFieldPar<REAL>* GetBestCostField() const { return mpWXFieldBestCost; }

protected:
   void TakeLiveValues() override;
   void TakeFinalCounters(long trials, long runs) override;

private:
   MonteCarloObj* mpMonteCarloObj;
   /// Trials per run and runs of a series: the window's, shown and edited in its fields; a
   /// run counts down the worker's copies, shown here live.
   long mNbTrial;
   long mNbRun;
   /// The overall best cost shown (the optimiser's, or the worker's live copy during a run).
   REAL mBestCostShown;
   WXFieldPar<long>* mpWXFieldNbTrial;
   WXFieldPar<long>* mpWXFieldNbRun;
   WXFieldPar<REAL>* mpWXFieldBestCost;
};

/// Registers the window factory of "MonteCarloObj" (called with the other factories).
void RegisterOptimizationWindowFactory();

} // namespace Delmora

#endif
