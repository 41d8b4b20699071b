// Monte-Carlo optimiser: simulated annealing and parallel tempering.
#include "Delmora/optim/MonteCarloObj.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{

/// The value of a temperature or amplitude schedule at trial t of nbTrials. A "smart" schedule
/// scales the current value by `up` when more than 30% of the last trials were accepted, by
/// `down` when fewer than 10% were, and keeps it within [min, max].
inline REAL SimulatedAnnealingSchedule(const int32_t schedule, REAL value, const REAL min,
                                       const REAL max, const REAL gamma, const REAL t,
                                       const REAL nbTrials, const REAL r, const REAL up,
                                       const REAL down)
{
   // Apart from the smart case, the result depends on t and not on the current value. t must be at
   // least 1, since Boltzmann divides by log(t + 1) and Cauchy by t.
   switch (schedule)
   {
      case ANNEALING_BOLTZMANN:
         // The value falls slowly and ends near min. With min 1 and 1000 trials it starts at
         // log(1000) / log(2), about 10; max plays no part.
         return min * std::log(nbTrials) / std::log(t + 1);
      case ANNEALING_CAUCHY:
         // The value falls from nbTrials x min at t = 1 to exactly min at the last trial, again
         // without regard to max.
         return nbTrials * min / t;
      case ANNEALING_EXPONENTIAL:
         // Equal numbers of trials divide the value by equal factors: from max 100 to min 1, it is
         // 10 at half time.
         return max * std::pow(min / max, t / nbTrials);
      case ANNEALING_SMART:
         if (r > REAL(0.3)) value *= up;
         if (r < REAL(0.1)) value *= down;
         if (value > max) value = max;
         if (value < min) value = min;
         return value;
      case ANNEALING_GAMMA:
         // A gamma of 1 is a straight line from max to min. Above 1 the value stays high for
         // longer, below 1 it drops early.
         return max + (min - max) * std::pow(t / nbTrials, gamma);
      default:
         return min;
   }
}

const std::string& AlgorithmTitle()
{
   // The options receive the address of this string. A function static outlives them and is built
   // on first use, which also suits an optimiser constructed before main().
   static const std::string s("Algorithm");
   return s;
}
const std::string* AlgorithmChoices()
{
   static const std::string s[2] = {"Simulated Annealing", "Parallel Tempering"};
   return s;
}
const std::string& TemperatureScheduleTitle()
{
   static const std::string s("Temperature Schedule");
   return s;
}
const std::string& AmplitudeScheduleTitle()
{
   static const std::string s("Displacement Amplitude Schedule");
   return s;
}
const std::string* ScheduleChoices()
{
   // The option index is compared directly with the AnnealingSchedule constants, so the order of
   // these names must follow those constants.
   static const std::string s[6] = {"Constant",    "Boltzmann", "Cauchy",
                                    "Exponential", "Smart",     "Gamma"};
   return s;
}
const std::string& SaveTrackedDataTitle()
{
   static const std::string s("Save Tracked Data");
   return s;
}
const std::string* SaveTrackedDataChoices()
{
   static const std::string s[2] = {"No (recommended!)", "Yes (for tests ONLY)"};
   return s;
}

} // namespace

//######################################################################
// Construction
//######################################################################

MonteCarloObj::MonteCarloObj(const std::string& name)
   : OptimizationObj(name), mCurrentCost(-1), mTemperatureMax(1000000),
     mTemperatureMin(REAL(0.001)), mTemperatureGamma(1), mAmplitudeMax(8),
     mAmplitudeMin(REAL(0.125)), mAmplitudeGamma(1), mpWXCrystObj(nullptr)
{
   // The starting values are geometric means, midway on a logarithmic scale: sqrt(1000000 x 0.001)
   // is about 31.6 for the temperature and sqrt(8 x 0.125) is 1 for the amplitude.
   mTemperature = std::sqrt(mTemperatureMax * mTemperatureMin);
   mAmplitude = std::sqrt(mAmplitudeMax * mAmplitudeMin);
   // The options need their names and number of choices before defaults are selected.
   InitOptions();
   SetDefaultChoices();
   gOptimizationObjRegistry.Register(*this);
}

// Unlike the named constructor, this one does not enter the object in the global registry, and it
// starts with a much lower and narrower temperature range.
MonteCarloObj::MonteCarloObj()
   : OptimizationObj(""), mCurrentCost(-1), mTemperatureMax(REAL(0.03)),
     mTemperatureMin(REAL(0.003)), mTemperatureGamma(1), mAmplitudeMax(16),
     mAmplitudeMin(REAL(0.125)), mAmplitudeGamma(1), mpWXCrystObj(nullptr)
{
   mTemperature = std::sqrt(mTemperatureMax * mTemperatureMin);
   mAmplitude = std::sqrt(mAmplitudeMax * mAmplitudeMin);
   InitOptions();
   SetDefaultChoices();
}

void MonteCarloObj::SetDefaultChoices()
{
   mAlgorithmOption.SetChoice(GLOBAL_OPTIM_PARALLEL_TEMPERING);
   mTemperatureScheduleOption.SetChoice(ANNEALING_SMART);
   mAmplitudeScheduleOption.SetChoice(ANNEALING_EXPONENTIAL);
   // Choice 5 saves a file after each run of MultiRunOptimize(). The periodic saving in
   // CheckAutomaticSave() ignores it, so a single Optimize() writes no configuration file by
   // default.
   mSaveBestConfigOption.SetChoice(5);
}

MonteCarloObj::~MonteCarloObj()
{
   // The window goes first: it ends a run still working on this object.
   DeleteWindow();
   gOptimizationObjRegistry.Unregister(*this);
}

void MonteCarloObj::InitOptions()
{
   OptimizationObj::InitOptions();
   mAlgorithmOption.Init(2, &AlgorithmTitle(), AlgorithmChoices());
   mTemperatureScheduleOption.Init(6, &TemperatureScheduleTitle(), ScheduleChoices());
   mAmplitudeScheduleOption.Init(6, &AmplitudeScheduleTitle(), ScheduleChoices());
   mSaveTrackedDataOption.Init(2, &SaveTrackedDataTitle(), SaveTrackedDataChoices());
}

std::string MonteCarloObj::GetClassName() const
{
   return "MonteCarloObj";
}

void MonteCarloObj::SetAlgorithmSimulatedAnnealing(const AnnealingSchedule scheduleTemp,
                                                   const REAL tMax, const REAL tMin,
                                                   const AnnealingSchedule scheduleMutation,
                                                   const REAL mutMax, const REAL mutMin)
{
   mAlgorithmOption.SetChoice(GLOBAL_OPTIM_SIMULATED_ANNEALING);
   mTemperatureScheduleOption.SetChoice(scheduleTemp);
   mTemperatureMax = tMax;
   mTemperatureMin = tMin;
   mAmplitudeScheduleOption.SetChoice(scheduleMutation);
   mAmplitudeMax = mutMax;
   mAmplitudeMin = mutMin;
}

// Temperature and amplitude settings are shared by both algorithms. The other setter is called
// first because it also selects simulated annealing, which is then replaced.
void MonteCarloObj::SetAlgorithmParallTempering(const AnnealingSchedule scheduleTemp,
                                                const REAL tMax, const REAL tMin,
                                                const AnnealingSchedule scheduleMutation,
                                                const REAL mutMax, const REAL mutMin)
{
   SetAlgorithmSimulatedAnnealing(scheduleTemp, tMax, tMin, scheduleMutation, mutMax, mutMin);
   mAlgorithmOption.SetChoice(GLOBAL_OPTIM_PARALLEL_TEMPERING);
}

//######################################################################
// Window
//######################################################################

WXCrystObjBasic* MonteCarloObj::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("MonteCarloObj", parent, *this);
   return mpWXCrystObj;
}

void MonteCarloObj::DeleteWindow()
{
   // The pointer is cleared once the window is gone: a run it ends still reads it meanwhile.
   WXCrystObjBasic* win = mpWXCrystObj;
   if (win != nullptr) WindowDestroy(win);
   mpWXCrystObj = nullptr;
}

//######################################################################
// Optimisation
//######################################################################

void MonteCarloObj::ClampGammas()
{
   // The gammas are exponents of a fraction between 0 and 1; the range 0.1 to 10 keeps the curve
   // from becoming practically a step.
   if (mTemperatureGamma < REAL(0.1)) mTemperatureGamma = REAL(0.1);
   if (mTemperatureGamma > 10) mTemperatureGamma = 10;
   if (mAmplitudeGamma < REAL(0.1)) mAmplitudeGamma = REAL(0.1);
   if (mAmplitudeGamma > 10) mAmplitudeGamma = 10;
}

void MonteCarloObj::NewConfiguration(const RefinableParType* type)
{
   // All flags are reset before the first object moves. In a single loop, a flag set while an
   // earlier object moves could be cleared again before its own object's turn.
   for (RefinableObj* obj : mRefinedObjects) obj->ResetRandomMoveFlag();
   for (RefinableObj* obj : mRefinedObjects) obj->RandomMove(mAmplitude, type);
}

// Clean-up for a run ended by an exception. It is called from catch blocks that rethrow, so
// nothing may escape from here and replace the original error.
void MonteCarloObj::AbandonOptimization(const bool restoreBest) noexcept
{
   mIsOptimizing = false;
   mStopRequested = false;
   try
   {
      // The restore is asked for only once the best set was saved in this call; before that it
      // would not hold a configuration of this optimisation.
      if (restoreBest) mParameterList.RestoreParamSet(mBestParamSet);
   }
   catch (...)
   {
   }
   for (RefinableObj* obj : mRefinedObjects)
   {
      // Each object has its own try block, so a failure in one does not keep the others in the
      // optimisation state.
      try
      {
         obj->LeaveOptimization();
      }
      catch (...)
      {
      }
   }
}

// Runs the chosen algorithm once from the present configuration and leaves the model at the best
// one found. nbTrials counts down and returns the number of trials left, so a run ended early can
// be told from a complete one.
void MonteCarloObj::Optimize(long& nbTrials, const bool silent, const REAL finalCost,
                             const REAL maxTime)
{
   bool bestSaved = false;
   try
   {
      for (RefinableObj* obj : mRefinedObjects) obj->EnterOptimization(true, false);
      // The parameter list must be built before any parameter set is saved or restored.
      BuildParameterList();
      mIsOptimizing = true;
      ClampGammas();
      NotifyNewBestConfig();
      // The best cost starts afresh from the present configuration, so results of earlier calls do
      // not compete with this one.
      mCurrentCost = mBestCost = GetLogLikelihood();
      CheckStartingCost(mCurrentCost, "MonteCarloObj::Optimize()");
      // "Best Configuration" holds the configuration whose cost mBestCost now is.
      mParameterList.SaveParamSet(mBestParamSet);
      bestSaved = true;
      mObjectWeights.clear();
      mTrackers.ClearValues();

      switch (mAlgorithmOption.GetChoice())
      {
         case GLOBAL_OPTIM_SIMULATED_ANNEALING:
            RunSimulatedAnnealing(nbTrials, silent, finalCost, maxTime);
            break;
         case GLOBAL_OPTIM_PARALLEL_TEMPERING:
            RunParallelTempering(nbTrials, silent, finalCost, maxTime);
            break;
         default:
            break;
      }
   }
   catch (...)
   {
      // bestSaved tells the clean-up whether the best set already belongs to this call.
      AbandonOptimization(bestSaved);
      throw;
   }

   mIsOptimizing = false;
   mStopRequested = false;
   // The algorithms leave the model at the best of their run; this puts back the overall best,
   // while the objects are still in the optimisation state.
   mParameterList.RestoreParamSet(mBestParamSet);
   for (RefinableObj* obj : mRefinedObjects) obj->LeaveOptimization();
   if (mSaveTrackedDataOption.GetChoice() == 1)
      WriteTrackerDataFile(mTrackers, SafeFileNamePart(mName) + "-Tracker.dat");
   // The stored entry that refers to the best set still carries an older cost and is brought in
   // line.
   for (auto& conf : mStoredConfigurations)
      if (conf.first == mBestParamSet)
      {
         conf.second = mBestCost;
         break;
      }
   RefreshWindow();
}

// Makes independent runs, each from randomised parameters, and ends at the best configuration of
// all. finalCost and maxTime end a single run, not the series, because each run starts its own
// clock. A negative nbRun never reaches 0, so such a series goes on until a stop is requested.
void MonteCarloObj::MultiRunOptimize(long& nbRun, long& nbTrials, const bool silent,
                                     const REAL finalCost, const REAL maxTime)
{
   if (nbTrials <= 0)
   {
      // A run without trials would only randomise the model and save it, run after run.
      std::cout << "MonteCarloObj::MultiRunOptimize: no trial per run, no run made" << std::endl;
      return;
   }
   // Each run counts nbTrials down, so the starting value is kept to reset it and to work out how
   // many trials were made.
   const long nbTrialsStart = nbTrials;
   const long nbRunStart = nbRun;
   long nbTrialsTotal = 0;
   char buf[128];
   bool bestSaved = false;
   try
   {
      for (RefinableObj* obj : mRefinedObjects) obj->EnterOptimization(true, false);
      BuildParameterList();
      mIsOptimizing = true;
      ClampGammas();
      mCurrentCost = mBestCost = GetLogLikelihood();
      // The starting configuration takes part in the comparison: if no run does better, it is what
      // the model returns to.
      mParameterList.SaveParamSet(mBestParamSet);
      bestSaved = true;
      NotifyNewBestConfig();
      mObjectWeights.clear();

      while (nbRun != 0)
      {
         // With nbRun = 3 the runs are numbered 3, 2, 1; with -1 they are numbered 1, 2, 3 and so
         // on, since nbRun keeps falling.
         const long runNumber = std::labs(nbRun);
         if (!silent)
            std::cout << "MonteCarloObj::MultiRunOptimize: Starting Run#" << runNumber << std::endl;
         nbTrials = nbTrialsStart;
         for (RefinableObj* obj : mRefinedObjects) obj->RandomizeParameters();
         // Checked before every run, because randomised parameters give a new starting cost each
         // time.
         CheckStartingCost(GetLogLikelihood(), "MonteCarloObj::MultiRunOptimize()");
         mTrackers.ClearValues();
         Stopwatch chrono;
         switch (mAlgorithmOption.GetChoice())
         {
            case GLOBAL_OPTIM_SIMULATED_ANNEALING:
               RunSimulatedAnnealing(nbTrials, silent, finalCost, maxTime);
               break;
            case GLOBAL_OPTIM_PARALLEL_TEMPERING:
               RunParallelTempering(nbTrials, silent, finalCost, maxTime);
               break;
            default:
               break;
         }
         // The difference is the number of trials really made, which is smaller than asked when
         // the run reached its target or was stopped.
         nbTrialsTotal += nbTrialsStart - nbTrials;
         if (finalCost > 1)
         {
            // nbRun is lowered only further down, so the number printed here starts at 0 and the
            // average needs the + 1.
            std::cout << "Finished Run #" << (nbRunStart - nbRun)
                      << ", final cost=" << GetLogLikelihood()
                      << ", nbTrial=" << (nbTrialsStart - nbTrials) << " (" << chrono.GetElapsed()
                      << " seconds), so far <nbTrial>=" << nbTrialsTotal / (nbRunStart - nbRun + 1)
                      << std::endl;
         }
         nbTrials = nbTrialsStart;
         RefreshWindow();
         // The algorithm has just restored the best configuration of its run, so that is what this
         // set holds, and mCurrentCost is its cost.
         const long id = mParameterList.CreateParamSet("Run #" + std::to_string(runNumber));
         mStoredConfigurations.push_back(std::make_pair(id, mCurrentCost));
         if (!silent)
            std::cout << "MonteCarloObj::MultiRunOptimize: Finished Run#" << runNumber
                      << ", Run Best Cost:" << mCurrentCost << ", Overall Best Cost:" << mBestCost
                      << std::endl;
         if (mSaveBestConfigOption.GetChoice() == 5)
         {
            std::snprintf(buf, sizeof(buf), "-Run#%ld-Cost-%f", runNumber,
                          (double)GetLogLikelihood());
            XMLSaveAllObjects(SafeFileNamePart(mName) + LocalTimeFileString() + buf + ".xml");
         }
         if (mSaveTrackedDataOption.GetChoice() == 1)
         {
            std::snprintf(buf, sizeof(buf), "-Tracker-Run#%ld.dat", runNumber);
            WriteTrackerDataFile(mTrackers, SafeFileNamePart(mName) + buf);
         }
         // The count falls before the stop test, so an interrupted run, already stored above,
         // counts as done.
         nbRun -= 1;
         if (mStopRequested) break;
      }
   }
   catch (...)
   {
      // The trial counter gets its starting value back, as after a complete run.
      nbTrials = nbTrialsStart;
      AbandonOptimization(bestSaved);
      throw;
   }

   mIsOptimizing = false;
   mStopRequested = false;
   mParameterList.RestoreParamSet(mBestParamSet);
   for (auto& conf : mStoredConfigurations)
      if (conf.first == mBestParamSet)
      {
         conf.second = mBestCost;
         break;
      }
   RefreshWindow();
   for (RefinableObj* obj : mRefinedObjects) obj->LeaveOptimization();
   if (finalCost > 1)
   {
      // No run at all is possible when nbRun is 0 on entry; the average would then divide by zero.
      const long nbRunDone = nbRunStart - nbRun;
      std::cout << std::endl
                << "Finished all runs, number of trials to reach cost=" << finalCost
                << " : <nbTrial>=";
      if (nbRunDone != 0)
         std::cout << nbTrialsTotal / nbRunDone;
      else
         std::cout << "0 (no run)";
      std::cout << std::endl;
   }
}

// Called after each trial that does not end the run. It either saves at fixed intervals or, with
// choice 4, whenever the trial was a new best of the run. lastSetSA names the set to put back
// afterwards; a negative value means the caller restores its own configuration before the next
// trial.
void MonteCarloObj::CheckAutomaticSave(const bool newBestOfRun, Stopwatch& chrono,
                                       REAL& lastSaveTime, const long lastSetSA)
{
   const int32_t choice = mSaveBestConfigOption.GetChoice();
   if (choice < 1 || choice > 4) return;
   REAL elapsed = 0;
   bool due = false;
   if (choice == 4)
   {
      due = newBestOfRun;
      if (due) elapsed = chrono.GetElapsed();
   }
   else
   {
      // Seconds for one day, one hour and ten minutes. Index 0 is never read, since choices below
      // 1 have returned.
      static const REAL interval[4] = {0, 86400, 3600, 600};
      elapsed = chrono.GetElapsed();
      due = elapsed - lastSaveTime > interval[choice];
   }
   if (!due) return;
   // Whole seconds are kept: a save at 600.7 s counts as 600, so with ten-minute saving the next
   // is due just after 1200 s.
   lastSaveTime = REAL(long(elapsed));
   const std::string timeString = LocalTimeFileString();
   // After a new best of the run the model already holds what is to be written. Otherwise the
   // overall best is loaded first, and the cost in the file name is computed from whichever
   // configuration is saved.
   if (!newBestOfRun) mParameterList.RestoreParamSet(mBestParamSet);
   const REAL cost = GetLogLikelihood();
   char buf[64];
   std::snprintf(buf, sizeof(buf), "-Cost-%f", (double)cost);
   XMLSaveAllObjects(SafeFileNamePart(mName) + timeString + buf + ".xml");
   if (!newBestOfRun && lastSetSA >= 0) mParameterList.RestoreParamSet(lastSetSA);
}

//######################################################################
// Simulated annealing
//######################################################################

void MonteCarloObj::RunSimulatedAnnealing(long& nbTrials, const bool silent, const REAL finalCost,
                                          const REAL maxTime)
{
   const long nbTrialsMax = nbTrials;
   mTrial = 0;
   if (!silent)
   {
      std::cout << "Starting Simulated Annealing Optimization for" << nbTrialsMax << " trials"
                << std::endl;
      DisplayReport();
   }
   mCurrentCost = GetLogLikelihood();
   REAL runBest = mCurrentCost;
   // Both sets take the present parameters, so a run without any improvement ends where it began.
   const long lastSet = mParameterList.CreateParamSet("MonteCarloObj:Last parameters (SA)");
   const long runBestSet = mParameterList.CreateParamSet("Best parameters for current run (SA)");
   // These are the starting points that a smart schedule adjusts; the other schedules overwrite
   // them at trial 1.
   mTemperature = std::sqrt(mTemperatureMax * mTemperatureMin);
   mAmplitude = std::sqrt(mAmplitudeMax * mAmplitudeMin);
   long accepted300 = 0, accepted3000 = 0;
   bool newBest = false;
   Stopwatch chrono;
   REAL lastSaveTime = 0;
   bool stopped = false;

   if (nbTrialsMax >= 1)
   {
      const int32_t scheduleT = mTemperatureScheduleOption.GetChoice();
      const int32_t scheduleA = mAmplitudeScheduleOption.GetChoice();
      const REAL nbTrialsReal = REAL(nbTrialsMax);
      mTrial = 1;
      do {
         // True at trials 1, 301, 601 and so on, so temperature and amplitude stay constant over
         // blocks of 300 trials.
         if (mTrial % 300 == 1)
         {
            const REAL t = REAL(mTrial);
            // The acceptance rate of the last block: 90 accepted trials give 0.3. Only a smart
            // schedule uses it, which is why the counter is reset only for those.
            const REAL r = REAL(accepted300) * REAL(0.0033333334);
            // The factors for the two smart schedules are opposed. Many acceptances lower the
            // temperature to two thirds but double the amplitude; few acceptances raise the
            // temperature by half and halve the amplitude.
            mTemperature = SimulatedAnnealingSchedule(
               scheduleT, mTemperature, mTemperatureMin, mTemperatureMax, mTemperatureGamma, t,
               nbTrialsReal, r, REAL(2) / REAL(3), REAL(1.5));
            mAmplitude =
               SimulatedAnnealingSchedule(scheduleA, mAmplitude, mAmplitudeMin, mAmplitudeMax,
                                          mAmplitudeGamma, t, nbTrialsReal, r, REAL(2), REAL(0.5));
            if (scheduleT == ANNEALING_SMART || scheduleA == ANNEALING_SMART) accepted300 = 0;
         }

         NewConfiguration(gCategoryRoot);
         const REAL cost = GetLogLikelihood();
         bool newBestThisTrial = false;
         if (cost < mCurrentCost)
         {
            mCurrentCost = cost;
            // Saving at every acceptance is what makes the restore in the rejection branch return
            // to the right configuration.
            mParameterList.SaveParamSet(lastSet);
            if (mCurrentCost < runBest)
            {
               runBest = mCurrentCost;
               NotifyNewBestConfig();
               newBest = true;
               newBestThisTrial = true;
               mParameterList.SaveParamSet(runBestSet);
               // A best of this run need not beat earlier runs, so the overall best is updated
               // separately.
               if (mBestCost > runBest)
               {
                  mBestCost = mCurrentCost;
                  mParameterList.SaveParamSet(mBestParamSet);
                  if (!silent)
                     std::cout << "Trial :" << mTrial << " Temp=" << mTemperature
                               << " Mutation Ampl.: " << mAmplitude
                               << " NEW OVERALL Best Cost=" << runBest << std::endl;
               }
               else if (!silent)
               {
                  std::cout << "Trial :" << mTrial << " Temp=" << mTemperature
                            << " Mutation Ampl.: " << mAmplitude << " NEW Run Best Cost=" << runBest
                            << std::endl;
               }
            }
            ++accepted300;
            ++accepted3000;
         }
         else if (-(cost - mCurrentCost) / mTemperature > std::log(RandomOpenUnit()))
         {
            mCurrentCost = cost;
            mParameterList.SaveParamSet(lastSet);
            ++accepted300;
            ++accepted3000;
         }
         else
         {
            mParameterList.RestoreParamSet(lastSet);
         }

         // Acceptance is reported as a percentage of the last 3000 trials: 900 accepted gives 30.
         if (mTrial % 3000 == 0)
         {
            if (!silent)
               std::cout << "Trial :" << mTrial << " Temp=" << mTemperature
                         << " Mutation Ampl.: " << mAmplitude << " Best Cost=" << runBest
                         << " Current Cost=" << mCurrentCost << " Accepting "
                         << int(REAL(accepted3000) * REAL(0.033333335)) << "% moves" << std::endl;
            accepted3000 = 0;
            if (mpWXCrystObj != nullptr) WindowPostOptimizationRefresh(mpWXCrystObj);
         }
         ++mTrial;
         --nbTrials;
         // Tested after every trial. A maxTime of 0 or less sets no time limit. Relaxed ordering
         // is enough because the flag carries no other data with it.
         if (runBest < finalCost || mStopRequested.load(std::memory_order_relaxed) ||
             (maxTime > 0 && chrono.GetElapsed() > maxTime))
         {
            stopped = true;
            break;
         }
         CheckAutomaticSave(newBestThisTrial, chrono, lastSaveTime, lastSet);
         // At most one refresh in 300 trials, and only after a new best, keeps the display from
         // slowing the run.
         if (mTrial % 300 == 0 && newBest)
         {
            RefreshWindow();
            newBest = false;
         }
      } while (mTrial <= nbTrialsMax);
   }

   if (stopped && !silent)
      std::cout << std::endl << std::endl << "Refinement Stopped." << std::endl;
   // The best configuration must be restored before its set is erased. The cost is then computed
   // again, because MultiRunOptimize() stores mCurrentCost as the result of the run.
   mParameterList.RestoreParamSet(runBestSet);
   mParameterList.EraseParamSet(lastSet);
   mParameterList.EraseParamSet(runBestSet);
   mCurrentCost = GetLogLikelihood();
   if (!silent)
   {
      DisplayReport();
      chrono.PrintElapsed();
   }
}

//######################################################################
// Parallel tempering
//######################################################################

void MonteCarloObj::RunParallelTempering(long& nbTrials, const bool silent, const REAL finalCost,
                                         const REAL maxTime)
{
   const int nbWorld = PT_NB_WORLD;
   const long nbTrialsMax = nbTrials;
   mTrial = 0;
   if (!silent) std::cout << "Starting Parallel Tempering Optimization" << std::endl;

   // Temperature, amplitude and acceptance count belong to a position in the ladder. Label, cost
   // and parameter set belong to the configuration and move with it in an exchange.
   long worldLabel[PT_NB_WORLD];
   REAL worldCost[PT_NB_WORLD];
   REAL worldTemperature[PT_NB_WORLD];
   REAL worldAmplitude[PT_NB_WORLD];
   long worldSet[PT_NB_WORLD];
   long accepted[PT_NB_WORLD];

   mCurrentCost = GetLogLikelihood();
   const REAL startCost = mCurrentCost;
   REAL runBest = startCost;
   for (int i = 0; i < nbWorld; ++i)
   {
      worldLabel[i] = i;
      worldCost[i] = startCost;
   }

   const int32_t scheduleT = mTemperatureScheduleOption.GetChoice();
   const int32_t scheduleA = mAmplitudeScheduleOption.GetChoice();
   for (int i = 0; i < nbWorld; ++i)
   {
      // x runs from 0 for the first world to 1 for the last, so the exponential and gamma ladders
      // go exactly from max to min.
      const REAL x = REAL(i) / REAL(nbWorld - 1);
      switch (scheduleT)
      {
         case ANNEALING_BOLTZMANN:
            // The + 2 keeps the logarithm above 0 for the first world, which becomes the hottest.
            worldTemperature[i] = mTemperatureMin * std::log(REAL(nbWorld)) / std::log(REAL(i + 2));
            break;
         case ANNEALING_CAUCHY:
            worldTemperature[i] = mTemperatureMin * REAL(nbWorld) / REAL(i + 1);
            break;
         case ANNEALING_EXPONENTIAL:
            worldTemperature[i] = mTemperatureMax * std::pow(mTemperatureMin / mTemperatureMax, x);
            break;
         case ANNEALING_GAMMA:
            worldTemperature[i] = mTemperatureMax + (mTemperatureMin - mTemperatureMax) *
                                                       std::pow(x, mTemperatureGamma);
            break;
         default:
            // The constant and smart schedules scale with the starting cost instead of using the
            // temperature limits. A cost of 5000 gives 50 for the first world, falling towards 5
            // for the last.
            worldTemperature[i] = startCost / (REAL(100) + REAL(900) * REAL(i) / REAL(nbWorld));
            break;
      }
      switch (scheduleA)
      {
         case ANNEALING_BOLTZMANN:
            worldAmplitude[i] = mAmplitudeMin * std::log(REAL(nbWorld - 1)) / std::log(REAL(i + 2));
            break;
         case ANNEALING_CAUCHY:
            worldAmplitude[i] = mAmplitudeMin * REAL(nbWorld - 1) / REAL(i + 1);
            break;
         case ANNEALING_EXPONENTIAL:
            worldAmplitude[i] = mAmplitudeMax * std::pow(mAmplitudeMin / mAmplitudeMax, x);
            break;
         case ANNEALING_GAMMA:
            worldAmplitude[i] =
               mAmplitudeMax + (mAmplitudeMin - mAmplitudeMax) * std::pow(x, mAmplitudeGamma);
            break;
         default:
            worldAmplitude[i] = std::sqrt(mAmplitudeMax * mAmplitudeMin);
            break;
      }
   }

   // Even worlds (but the last) start from random configurations, all with the starting cost.
   for (int i = nbWorld - 1; i >= 0; --i)
   {
      if (i % 2 == 0 && i != nbWorld - 1)
         for (RefinableObj* obj : mRecursiveRefinedObjects) obj->RandomizeParameters();
      worldSet[i] = mParameterList.CreateParamSet("");
   }
   // The run's best set must match runBest, which is the starting cost, so the model returns to
   // the starting configuration before that set is created.
   mParameterList.RestoreParamSet(worldSet[nbWorld - 1]);
   const long lastSet = mParameterList.CreateParamSet("MonteCarloObj:Last parameters (PT)");
   const long runBestSet = mParameterList.CreateParamSet("Best parameters for current run (PT)");
   for (int i = 0; i < nbWorld; ++i) accepted[i] = 0;
   bool newBest = false;
   bool reportDue = false;
   Stopwatch chrono;
   REAL lastSaveTime = 0;
   bool stopped = false;

   // The count is tested only between cycles, so every started cycle gives all worlds the same
   // number of trials and ends with its exchanges.
   while (mTrial < nbTrialsMax)
   {
      for (int i = 0; i < nbWorld; ++i)
      {
         mWorldIndex = i;
         mAmplitude = worldAmplitude[i];
         mTemperature = worldTemperature[i];
         for (int k = 0; k < PT_NB_TRIAL_PER_WORLD; ++k)
         {
            // This undoes a rejected trial as well as the change of world, so no restore is needed
            // after a rejection, an exchange, a save or a display.
            mParameterList.RestoreParamSet(worldSet[i]);
            NewConfiguration(gCategoryRoot);
            const REAL cost = GetLogLikelihood();
            bool newBestThisTrial = false;
            if (cost < worldCost[i])
            {
               worldCost[i] = cost;
               mParameterList.SaveParamSet(worldSet[i]);
               if (cost < runBest)
               {
                  runBest = cost;
                  NotifyNewBestConfig();
                  newBest = true;
                  newBestThisTrial = true;
                  mParameterList.SaveParamSet(runBestSet);
                  if (runBest < mBestCost)
                  {
                     mBestCost = runBest;
                     mParameterList.SaveParamSet(mBestParamSet);
                     if (!silent)
                     {
                        std::cout << "->Trial :" << mTrial << " World=" << worldLabel[i]
                                  << " Temp=" << mTemperature << " Mutation Ampl.: " << mAmplitude
                                  << " NEW OVERALL Best Cost=" << mBestCost << std::endl;
                        DisplayReport();
                     }
                  }
                  else if (!silent)
                  {
                     std::cout << "->Trial :" << mTrial << " World=" << worldLabel[i]
                               << " Temp=" << mTemperature << " Mutation Ampl.: " << mAmplitude
                               << " NEW RUN Best Cost=" << runBest << std::endl;
                     DisplayReport();
                  }
               }
               ++accepted[i];
            }
            else if (-(cost - worldCost[i]) / mTemperature > std::log(RandomOpenUnit()))
            {
               worldCost[i] = cost;
               mParameterList.SaveParamSet(worldSet[i]);
               ++accepted[i];
            }
            // The -1 leaves the model as the save left it, because the next trial restores its
            // world set anyway.
            CheckAutomaticSave(newBestThisTrial, chrono, lastSaveTime, -1);
            ++mTrial;
            // The last cycle may run past the count asked for: the trials left stop at 0.
            if (nbTrials > 0) --nbTrials;
            // A multiple of 3000 can fall in the middle of a cycle, so it is only noted here and
            // acted on after the exchanges.
            if (mTrial % 3000 == 0) reportDue = true;
         }
      }

      // Exchanges between neighbouring worlds. Swapping the ids of the (unnamed) world sets
      // is the same as swapping their values, without copying.
      for (int j = 1; j < nbWorld; ++j)
      {
         // A lower cost in the hotter world j - 1 always moves to world j. Otherwise the exchange
         // has probability exp(-(difference) / T of world j): costs of 110 and 100 with T = 10
         // give about 37%. As j rises, one good configuration can travel through the whole ladder
         // in a single pass.
         if (-(worldCost[j - 1] - worldCost[j]) / worldTemperature[j] > std::log(RandomOpenUnit()))
         {
            std::swap(worldSet[j - 1], worldSet[j]);
            std::swap(worldCost[j - 1], worldCost[j]);
            std::swap(worldLabel[j - 1], worldLabel[j]);
         }
      }

      if (reportDue)
      {
         reportDue = false;
         if (!silent)
         {
            for (int k = 0; k < nbWorld; ++k)
            {
               std::cout << "   World :" << worldLabel[k] << ":";
               const auto it = mWorldCostStats.find(k);
               if (it != mWorldCostStats.end())
                  for (const auto& stat : it->second)
                     std::cout << stat.first->GetName() << "(LLK=" << stat.second
                               << ", w=" << ObjectWeight(*stat.first) << ")  ";
               std::cout << std::endl;
            }
            for (int i = 0; i < nbWorld; ++i)
               std::cout << "   World :" << worldLabel[i] << " Temp.: " << worldTemperature[i]
                         << " Mutation Ampl.: " << worldAmplitude[i]
                         << " Current Cost=" << worldCost[i] << " Accepting " << accepted[i]
                         << "% moves " << std::endl;
            std::cout << "Trial :" << mTrial << " Best Cost=" << runBest << " ";
            chrono.PrintElapsed();
         }
         for (int i = 0; i < nbWorld; ++i)
         {
            // The factors amount to a division by 100, so 45 accepted trials give a rate of 0.45.
            // This matches the percent sign in the report above.
            const REAL r = REAL(accepted[i]) * REAL(30) * REAL(0.00033333333);
            if (scheduleA == ANNEALING_SMART)
            {
               // A world that accepts often takes larger steps and one that accepts rarely takes
               // smaller ones, within the amplitude limits.
               if (r > REAL(0.3)) worldAmplitude[i] *= 2;
               if (r < REAL(0.1)) worldAmplitude[i] *= REAL(0.5);
               if (worldAmplitude[i] > mAmplitudeMax) worldAmplitude[i] = mAmplitudeMax;
               if (worldAmplitude[i] < mAmplitudeMin) worldAmplitude[i] = mAmplitudeMin;
            }
            if (scheduleT == ANNEALING_SMART)
            {
               // The tests add up instead of excluding each other: a rate above 0.95 multiplies
               // the temperature by 2/3 x 0.5 x 0.25 = 1/12, and one below 0.01 by 1.5 x 2 x 4 =
               // 12.
               if (r > REAL(0.3)) worldTemperature[i] *= REAL(2) / REAL(3);
               if (r > REAL(0.8)) worldTemperature[i] *= REAL(0.5);
               if (r > REAL(0.95)) worldTemperature[i] *= REAL(0.25);
               if (r < REAL(0.1)) worldTemperature[i] *= REAL(1.5);
               if (r < REAL(0.04)) worldTemperature[i] *= 2;
               if (r < REAL(0.01)) worldTemperature[i] *= 4;
            }
            // Reset after each report, whatever the schedule, so the next rate covers only the
            // trials made since.
            accepted[i] = 0;
         }
         if (mpWXCrystObj != nullptr) WindowPostOptimizationRefresh(mpWXCrystObj);
      }

      if (newBest)
      {
         // The model holds the last trial of the last world at this point, so the best
         // configuration is loaded for the window to show.
         mParameterList.RestoreParamSet(runBestSet);
         RefreshWindow();
         newBest = false;
      }
      // Tested once per cycle, so a stop request or the time limit takes effect only after all
      // worlds have finished their trials.
      if (runBest < finalCost || mStopRequested.load(std::memory_order_relaxed) ||
          (maxTime > 0 && chrono.GetElapsed() > maxTime))
      {
         stopped = true;
         break;
      }
   }

   if (stopped && !silent)
      std::cout << std::endl << std::endl << "Refinement Stopped:" << mBestCost << std::endl;
   if (!silent) DisplayReport();
   // The model may hold any world's configuration here. The restored best also supplies
   // mCurrentCost, which MultiRunOptimize() stores with the run.
   mParameterList.RestoreParamSet(runBestSet);
   mCurrentCost = GetLogLikelihood();
   if (!silent)
   {
      std::cout << "Run Best Cost:" << mCurrentCost << std::endl;
      chrono.PrintElapsed();
   }
   // The world sets are temporary and would pile up in the parameter list over many runs.
   // Exchanges only permute their ids, so this loop still erases each one exactly once.
   for (int i = 0; i < nbWorld; ++i) mParameterList.EraseParamSet(worldSet[i]);
   mParameterList.EraseParamSet(lastSet);
   mParameterList.EraseParamSet(runBestSet);
}

} // namespace Delmora
