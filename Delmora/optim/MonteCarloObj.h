// Monte Carlo optimiser: simulated annealing and parallel tempering, multiple runs,
// automatic saves, and its "GlobalOptimObj" XML element.
#ifndef DELMORA_MONTECARLOOBJ_H
#define DELMORA_MONTECARLOOBJ_H

#include "Delmora/optim/OptimizationObj.h"

namespace Delmora
{

/// Algorithm choice of a MonteCarloObj.
enum GlobalOptimType : int32_t
{
   GLOBAL_OPTIM_SIMULATED_ANNEALING = 0,
   GLOBAL_OPTIM_PARALLEL_TEMPERING = 1
};

/// Schedule of the temperature or of the displacement amplitude.
enum AnnealingSchedule : int32_t
{
   ANNEALING_CONSTANT = 0,
   ANNEALING_BOLTZMANN = 1,
   ANNEALING_CAUCHY = 2,
   ANNEALING_EXPONENTIAL = 3,
   ANNEALING_SMART = 4,
   ANNEALING_GAMMA = 5
};

/// Number of parallel-tempering worlds, and trials per world and cycle.
const int PT_NB_WORLD = 30;
const int PT_NB_TRIAL_PER_WORLD = 10;

class WXMonteCarloObj;

/// Monte Carlo optimiser (Metropolis moves with temperature and amplitude schedules).
class MonteCarloObj : public OptimizationObj
{
   /// Its window edits the temperature and amplitude ranges in place.
   friend class WXMonteCarloObj;

public:
   /// Registered form (window menu, XML loader): registered in gOptimizationObjRegistry.
   explicit MonteCarloObj(const std::string& name);
   /// Internal form (private optimisations of other objects): empty name, not registered.
   MonteCarloObj();
   ~MonteCarloObj() override;

   void Optimize(long& nbTrials, const bool silent = false, const REAL finalCost = 0,
                 const REAL maxTime = -1) override;
   void MultiRunOptimize(long& nbRun, long& nbTrials, const bool silent = false,
                         const REAL finalCost = 0, const REAL maxTime = -1) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   /// Reads the element whose opening tag is `tag`; throws DelmoraException when the input
   /// ends before the closing tag, when a range does not hold two numbers, and when a refined
   /// object cannot be found.
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   std::string GetClassName() const override;
   void InitOptions() override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   WXCrystObjBasic* GetWindow() const override { return mpWXCrystObj; }
   void DeleteWindow() override;
   void DetachWindow() override { mpWXCrystObj = nullptr; }
   /// One random move of every refined object (each object moves once per trial).
   virtual void NewConfiguration(const RefinableParType* type = gCategoryRoot);

   /// Selects simulated annealing with the given schedules and ranges.
   void SetAlgorithmSimulatedAnnealing(const AnnealingSchedule scheduleTemp, const REAL tMax,
                                       const REAL tMin, const AnnealingSchedule scheduleMutation,
                                       const REAL mutMax, const REAL mutMin);
   /// Selects parallel tempering with the given schedules and ranges.
   void SetAlgorithmParallTempering(const AnnealingSchedule scheduleTemp, const REAL tMax,
                                    const REAL tMin, const AnnealingSchedule scheduleMutation,
                                    const REAL mutMax, const REAL mutMin);

   RefObjOpt& GetAlgorithmOption() { return mAlgorithmOption; }
   RefObjOpt& GetTemperatureScheduleOption() { return mTemperatureScheduleOption; }
   RefObjOpt& GetAmplitudeScheduleOption() { return mAmplitudeScheduleOption; }
   RefObjOpt& GetSaveTrackedDataOption() { return mSaveTrackedDataOption; }
   const RefObjOpt& GetAlgorithmOption() const { return mAlgorithmOption; }
   const RefObjOpt& GetTemperatureScheduleOption() const { return mTemperatureScheduleOption; }
   const RefObjOpt& GetAmplitudeScheduleOption() const { return mAmplitudeScheduleOption; }
   const RefObjOpt& GetSaveTrackedDataOption() const { return mSaveTrackedDataOption; }

   REAL GetTemperature() const { return mTemperature; }
   REAL GetTemperatureMax() const { return mTemperatureMax; }
   REAL GetTemperatureMin() const { return mTemperatureMin; }
   REAL GetTemperatureGamma() const { return mTemperatureGamma; }
   void SetTemperatureMax(const REAL t) { mTemperatureMax = t; }
   void SetTemperatureMin(const REAL t) { mTemperatureMin = t; }
   void SetTemperatureGamma(const REAL g) { mTemperatureGamma = g; }
   REAL GetAmplitude() const { return mAmplitude; }
   REAL GetAmplitudeMax() const { return mAmplitudeMax; }
   REAL GetAmplitudeMin() const { return mAmplitudeMin; }
   REAL GetAmplitudeGamma() const { return mAmplitudeGamma; }
   void SetAmplitudeMax(const REAL a) { mAmplitudeMax = a; }
   void SetAmplitudeMin(const REAL a) { mAmplitudeMin = a; }
   void SetAmplitudeGamma(const REAL g) { mAmplitudeGamma = g; }
   REAL GetCurrentCost() const { return mCurrentCost; }

   /// The simulated-annealing trial loop (objects already prepared by Optimize).
   void RunSimulatedAnnealing(long& nbTrials, const bool silent, const REAL finalCost,
                              const REAL maxTime);
   /// The parallel-tempering trial loop (objects already prepared by Optimize).
   void RunParallelTempering(long& nbTrials, const bool silent, const REAL finalCost,
                             const REAL maxTime);

protected:
   /// Automatic save of one trial for the options "Every day" ... "Every new best config".
   /// lastSetSA is the walk's last-accepted set in simulated annealing, -1 in parallel tempering.
   void CheckAutomaticSave(const bool newBestOfRun, Stopwatch& chrono, REAL& lastSaveTime,
                           const long lastSetSA);
   /// Clamps the gamma exponents into [0.1, 10].
   void ClampGammas();
   /// Ends a run that an exception cut short: the running and stop flags clear, the best
   /// configuration comes back (when restoreBest) and every refined object leaves optimisation.
   void AbandonOptimization(const bool restoreBest) noexcept;

   RefObjOpt mAlgorithmOption;
   REAL mCurrentCost;
   RefObjOpt mSaveTrackedDataOption;
   REAL mTemperature;
   REAL mTemperatureMax;
   REAL mTemperatureMin;
   RefObjOpt mTemperatureScheduleOption;
   REAL mTemperatureGamma;
   REAL mAmplitude;
   REAL mAmplitudeMax;
   REAL mAmplitudeMin;
   RefObjOpt mAmplitudeScheduleOption;
   REAL mAmplitudeGamma;
   WXCrystObjBasic* mpWXCrystObj;

private:
   void SetDefaultChoices();
};

} // namespace Delmora

#endif
