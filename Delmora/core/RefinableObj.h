// Refinable parameters, options, restraints and the base class of every model object.
#ifndef DELMORA_REFINABLEOBJ_H
#define DELMORA_REFINABLEOBJ_H

#include <atomic>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/core/ObjRegistry.h"

namespace Delmora
{

class XMLTag;
class WXCrystObjBasic;
class RefinableObj;

//######################################################################
// Restraint
//######################################################################
/// Base of everything that carries a parameter category and may contribute a cost.
class Restraint
{
public:
   Restraint();
   explicit Restraint(const RefinableParType* type);
   virtual ~Restraint();
   virtual const RefinableParType* GetType() const;
   virtual void SetType(const RefinableParType* type);
   /// Cost of the restraint; 0 in the base.
   virtual REAL GetLogLikelihood() const;

private:
   const RefinableParType* mpRefParType;
};

//######################################################################
// RefinablePar
//######################################################################
/// How the step of numerical derivatives is obtained.
enum RefParDerivStepModel : int32_t
{
   REFPAR_DERIV_STEP_ABSOLUTE = 0, ///< step used unchanged
   REFPAR_DERIV_STEP_RELATIVE = 1  ///< step multiplied by the current value
};

/// One refinable scalar. It points at a REAL owned by its object.
class RefinablePar : public Restraint
{
public:
   RefinablePar();
   RefinablePar(const std::string& name, REAL* refPar, const REAL min, const REAL max,
                const RefinableParType* type,
                RefParDerivStepModel derivMode = REFPAR_DERIV_STEP_ABSOLUTE,
                const bool hasLimits = true, const bool isFixed = false, const bool isUsed = true,
                const bool isPeriodic = false, const REAL humanScale = 1., REAL period = 1.);
   /// Copies category, value pointer, clock link and all attributes; not the window.
   RefinablePar(const RefinablePar& old);
   RefinablePar& operator=(const RefinablePar&) = delete;
   ~RefinablePar() override;

   /// Copies name, limits, flags, period, steps, step mode, sigma and display scale.
   void CopyAttributes(const RefinablePar& old);

   // Value
   REAL GetValue() const { return *mpValue; }
   const REAL* GetPointer() const { return mpValue; }
   REAL* GetPointer() { return mpValue; }
   void SetValuePointer(REAL* p) { mpValue = p; }
   /// Sets the value (nothing when fixed or unchanged), ticks the clock, clamps or wraps once.
   inline void SetValue(const REAL value);
   /// Value times display scale.
   REAL GetHumanValue() const { return *mpValue * mHumanScale; }
   void SetHumanValue(const REAL value) { SetValue(value / mHumanScale); }
   /// Adds delta (nothing when 0 or fixed), ticks the clock, clamps, or wraps with fmod.
   inline void Shift(const REAL delta);
   /// SetValue and Shift for a run of parameters: the clock is not ticked but returned when
   /// the value changed (else null); the caller ticks each clock once after the run.
   inline RefinableObjClock* SetValueUnticked(const REAL value);
   inline RefinableObjClock* ShiftUnticked(const REAL delta);

   // Name
   std::string GetName() const { return mName; }
   void SetName(const std::string& name) { mName = name; }

   // Limits
   REAL GetMin() const { return mMin; }
   void SetMin(const REAL min) { mMin = min; }
   REAL GetMax() const { return mMax; }
   void SetMax(const REAL max) { mMax = max; }
   REAL GetHumanMin() const { return mMin * mHumanScale; }
   void SetHumanMin(const REAL min) { mMin = min / mHumanScale; }
   REAL GetHumanMax() const { return mMax * mHumanScale; }
   void SetHumanMax(const REAL max) { mMax = max / mHumanScale; }
   /// Sets both limits and the limited flag.
   void SetLimitsAbsolute(const REAL min, const REAL max);
   /// Sets both limits around the current value (value + min, value + max) and the limited flag.
   void SetLimitsRelative(const REAL min, const REAL max);

   // Flags
   bool IsFixed() const { return mIsFixed; }
   void SetIsFixed(const bool b) { mIsFixed = b; }
   bool IsLimited() const { return mHasLimits; }
   void SetIsLimited(const bool b) { mHasLimits = b; }
   bool IsUsed() const { return mIsUsed; }
   void SetIsUsed(const bool b) { mIsUsed = b; }
   bool IsPeriodic() const { return mIsPeriodic; }
   void SetIsPeriodic(const bool b) { mIsPeriodic = b; }
   void SetIsPeriodic(const bool b, const REAL period)
   {
      mIsPeriodic = b;
      mPeriod = period;
   }
   REAL GetPeriod() const { return mPeriod; }
   void SetPeriod(const REAL p) { mPeriod = p; }

   // Steps, sigma, scale
   REAL GetGlobalOptimStep() const { return mGlobalOptimStep; }
   void SetGlobalOptimStep(const REAL s) { mGlobalOptimStep = s; }
   REAL GetDerivStep() const { return mDerivStep; }
   void SetDerivStep(const REAL s) { mDerivStep = s; }
   RefParDerivStepModel GetDerivStepModel() const { return mRefParDerivStepModel; }
   void SetDerivStepModel(RefParDerivStepModel m) { mRefParDerivStepModel = m; }
   REAL GetSigma() const { return mSigma; }
   void SetSigma(const REAL s) { mSigma = s; }
   REAL GetHumanScale() const { return mHumanScale; }
   void SetHumanScale(const REAL s) { mHumanScale = s; }

   // Clock
   bool HasClock() const { return mHasAssignedClock; }
   RefinableObjClock* GetClock() const { return mpClock; }
   /// Attaches a clock (owned elsewhere) ticked at every value change.
   void AssignClock(RefinableObjClock& clock)
   {
      mpClock = &clock;
      mHasAssignedClock = true;
   }
   /// Detaches the clock.
   void UnassignClock()
   {
      mpClock = nullptr;
      mHasAssignedClock = false;
   }

   /// One line on standard output: name, value, flags, limits and step.
   void Print() const;

   // XML ("Par" element)
   /// Writes indentation and the "Par" element with Name = `name`; no line end.
   void XMLOutput(std::ostream& os, const std::string& name, int indent = 0) const;
   /// Same with the parameter's own name as key.
   void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Reads attributes of the opening tag, the value and the closing tag.
   void XMLInput(std::istream& is, const XMLTag& tag);

   // Window
   /// Creates the field window through the window hooks; throws when one already exists.
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXFieldRefPar; }
   /// Called by the field window when it is destroyed first.
   void WXNotifyDelete() { mpWXFieldRefPar = nullptr; }

private:
   void Click()
   {
      if (mHasAssignedClock && mpClock != nullptr) mpClock->Tick();
   }
   /// Clamps a limited value into [min, max]; a periodic one above the period loses one period
   /// (or, with reduceByFmod, is reduced by fmod), and a negative one gains a period.
   inline void ClampOrWrap(const bool reduceByFmod);

   std::string mName;
   REAL* mpValue;
   REAL mMin, mMax;
   bool mHasLimits;
   bool mIsFixed;
   bool mIsUsed;
   bool mIsPeriodic;
   REAL mPeriod;
   REAL mGlobalOptimStep;
   REAL mDerivStep;
   RefParDerivStepModel mRefParDerivStepModel;
   REAL mSigma;
   REAL mHumanScale;
   bool mHasAssignedClock;
   RefinableObjClock* mpClock;
   WXCrystObjBasic* mpWXFieldRefPar;
};

// Called for every moved parameter of every trial: inline.
void RefinablePar::SetValue(const REAL value)
{
   if (mIsFixed) return;
   if (*mpValue == value) return;
   Click();
   *mpValue = value;
   ClampOrWrap(false);
}

void RefinablePar::Shift(const REAL delta)
{
   if (delta == 0 || mIsFixed) return;
   Click();
   *mpValue += delta;
   ClampOrWrap(true);
}

RefinableObjClock* RefinablePar::SetValueUnticked(const REAL value)
{
   if (mIsFixed || *mpValue == value) return nullptr;
   *mpValue = value;
   ClampOrWrap(false);
   return mHasAssignedClock ? mpClock : nullptr;
}

RefinableObjClock* RefinablePar::ShiftUnticked(const REAL delta)
{
   if (delta == 0 || mIsFixed) return nullptr;
   *mpValue += delta;
   ClampOrWrap(true);
   return mHasAssignedClock ? mpClock : nullptr;
}

void RefinablePar::ClampOrWrap(const bool reduceByFmod)
{
   if (mHasLimits)
   {
      if (*mpValue > mMax) *mpValue = mMax;
      if (*mpValue < mMin) *mpValue = mMin;
   }
   else if (mIsPeriodic)
   {
      if (reduceByFmod)
      {
         // The remainder without a call where it is plain: the value already in
         // [0, period) or in (-period, 0) is its own remainder, and one in [period,
         // 2 period) loses one period exactly (Sterbenz).
         const REAL v = *mpValue, per = mPeriod;
         if (per > 0 && v >= per && v < 2 * per)
            *mpValue = v - per;
         else if (!(per > 0 && v > -per && v < per))
            *mpValue = std::fmod(v, per);
      }
      else if (*mpValue > mPeriod)
         *mpValue -= mPeriod;
      if (*mpValue < 0) *mpValue += mPeriod;
   }
}

//######################################################################
// RefObjOpt
//######################################################################
/// One discrete option: a title and named choices (static strings of the owning class).
class RefObjOpt
{
public:
   RefObjOpt();
   RefObjOpt(const RefObjOpt&) = delete;
   RefObjOpt& operator=(const RefObjOpt&) = delete;
   virtual ~RefObjOpt();
   /// Stores the choice count, title and names; choice 0, no tick.
   void Init(const int32_t nbChoice, const std::string* title, const std::string* choiceNames);
   int32_t GetChoiceCount() const { return mNbChoice; }
   int32_t GetChoice() const { return mChoice; }
   /// Stores the choice and ticks the clock when it changes (not range-checked).
   virtual void SetChoice(const int32_t choice);
   /// Sets the choice whose name is `choiceName`; throws DelmoraException when none matches.
   void SetChoice(const std::string& choiceName);
   const std::string& GetTitle() const { return *mpTitle; }
   /// The title: options are found by title in registries.
   const std::string& GetName() const { return *mpTitle; }
   const std::string& GetClassName() const;
   const std::string& GetChoiceName(const int32_t i) const { return mpChoiceLabel[i]; }
   const RefinableObjClock& GetClock() const { return mClock; }
   RefinableObjClock& GetClock() { return mClock; }

   // XML ("Option" element)
   /// Writes indentation and the empty "Option" tag; no line end.
   void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Sets the choice from the "Choice" attribute; an invalid value is refused with a message.
   void XMLInput(const XMLTag& tag);

   // Window
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXFieldOption; }
   void WXNotifyDelete() { mpWXFieldOption = nullptr; }

protected:
   int32_t mNbChoice;
   int32_t mChoice;
   const std::string* mpTitle;
   const std::string* mpChoiceLabel;
   RefinableObjClock mClock;
   WXCrystObjBasic* mpWXFieldOption;
};

/// An option that calls a member function of its owner after every change of choice.
template<class T>
class RefObjOption : public RefObjOpt
{
public:
   RefObjOption() : mpObj(nullptr), mfpSetNewValue(nullptr) {}
   RefObjOption(T* obj) : mpObj(obj), mfpSetNewValue(nullptr) {}
   ~RefObjOption() override = default;
   void Init(const int32_t nbChoice, const std::string* title, const std::string* choiceNames,
             void (T::*fp)(const int32_t))
   {
      RefObjOpt::Init(nbChoice, title, choiceNames);
      mfpSetNewValue = fp;
   }
   void SetChoice(const int32_t choice) override
   {
      if (choice == mChoice) return;
      RefObjOpt::SetChoice(choice);
      if (mpObj != nullptr && mfpSetNewValue != nullptr) (mpObj->*mfpSetNewValue)(choice);
   }
   using RefObjOpt::SetChoice;

private:
   T* mpObj;
   void (T::*mfpSetNewValue)(const int32_t);
};

//######################################################################
// RefinableObj
//######################################################################
/// Global registry of all refinable objects (every object built with the registering constructor).
extern ObjRegistry<RefinableObj> gRefinableObjRegistry;
/// Global registry of the top-level objects (crystals, single-crystal data, powder patterns).
extern ObjRegistry<RefinableObj> gTopRefinableObjRegistry;

/// Base class of every model object.
class RefinableObj
{
public:
   /// Registers the object in gRefinableObjRegistry.
   RefinableObj();
   /// With internalUseOnly true (objects for internal use) the object is not registered.
   explicit RefinableObj(const bool internalUseOnly);
   RefinableObj(const RefinableObj&) = delete;
   RefinableObj& operator=(const RefinableObj&) = delete;
   virtual ~RefinableObj();

   virtual const std::string& GetClassName() const;
   virtual const std::string& GetName() const;
   virtual void SetName(const std::string& name);
   virtual void Print() const;

   // Parameters
   int32_t GetParCount() const { return static_cast<int32_t>(mvpRefPar.size()); }
   /// Parameter by name; prints a message and the object and returns null when absent.
   RefinablePar* GetPar(const std::string& name);
   const RefinablePar* GetPar(const std::string& name) const;
   /// Parameter by value address; prints a message and the object and returns null when absent.
   RefinablePar* GetPar(const REAL* p);
   const RefinablePar* GetPar(const REAL* p) const;
   /// Parameter by index (no check).
   RefinablePar& GetPar(const int32_t i) { return *mvpRefPar[i]; }
   const RefinablePar& GetPar(const int32_t i) const { return *mvpRefPar[i]; }
   RefinablePar& GetPar(const long i) { return *mvpRefPar[i]; }
   const RefinablePar& GetPar(const long i) const { return *mvpRefPar[i]; }
   /// Appends a copy of the parameter (same value pointer and clock); ticks the list clock.
   void AddPar(const RefinablePar& newRefPar);
   /// Appends a parameter allocated by the caller (owned as the others are); ticks the list clock.
   void AddPar(RefinablePar* newRefPar);
   /// Appends the other object's parameter pointers (no copies), ticking the list clock after each.
   void AddPar(RefinableObj& newRefParList);
   /// Removes the pointer (the parameter is not deleted); throws when not in this object.
   void RemovePar(RefinablePar* refPar);
   /// Deletes (if owned) and removes all parameters, drops the saved sets, ticks the list clock.
   void ClearPar();
   void SetOwnsParameters(const bool b) { mDeleteRefParInDestructor = b; }
   /// Index of the parameter of that name (highest index), or -1. Duplicate names raise.
   long FindPar(const std::string& name) const;
   /// Index of the parameter on that value (highest index), or -1. Duplicates print a message.
   long FindPar(const REAL* p) const;

   /// Builds the list of indices of the parameters that are neither fixed nor unused.
   void BuildFreeParameterList();
   long GetFreeParCount() const { return mNbRefParNotFixed; }
   RefinablePar& GetFreePar(const long i) { return *mvpRefPar[mRefparNotFixedIndex(i)]; }
   const RefinablePar& GetFreePar(const long i) const
   {
      return *mvpRefPar[mRefparNotFixedIndex(i)];
   }

   // Restraints
   void AddRestraint(Restraint* r);
   void RemoveRestraint(Restraint* r);
   const std::vector<Restraint*>& GetRestraintList() const { return mvpRestraint; }
   std::vector<Restraint*>& GetRestraintList() { return mvpRestraint; }

   // Options
   /// Registers the option and makes its clock a child of the master clock.
   void AddOption(RefObjOpt* opt);
   int32_t GetOptionCount() const { return mOptionRegistry.GetCount(); }
   RefObjOpt& GetOption(const int32_t i) { return mOptionRegistry.GetObj(i); }
   const RefObjOpt& GetOption(const int32_t i) const { return mOptionRegistry.GetObj(i); }
   ObjRegistry<RefObjOpt>& GetOptionRegistry() { return mOptionRegistry; }
   const ObjRegistry<RefObjOpt>& GetOptionRegistry() const { return mOptionRegistry; }

   // Sub-objects and clients
   virtual void AddClient(RefinableObj& obj);
   virtual void RemoveClient(RefinableObj& obj);
   void AddSubObject(RefinableObj& obj);
   void RemoveSubObject(RefinableObj& obj);
   ObjRegistry<RefinableObj>& GetSubObjectRegistry() { return mSubObjRegistry; }
   const ObjRegistry<RefinableObj>& GetSubObjectRegistry() const { return mSubObjRegistry; }
   ObjRegistry<RefinableObj>& GetClientRegistry() { return mClientObjRegistry; }
   const ObjRegistry<RefinableObj>& GetClientRegistry() const { return mClientObjRegistry; }

   // Saved parameter sets
   /// New set with the smallest free id, holding the current values; returns the id.
   long CreateParamSet(const std::string& name = "") const;
   /// Copies the current values of all parameters into the set.
   void SaveParamSet(const long id) const;
   /// Writes the stored values back into the free, used parameters (SetValue rules).
   void RestoreParamSet(const long id);
   const RealVector& GetParamSet(const long id) const;
   RealVector& GetParamSet(const long id);
   const std::string& GetParamSetName(const long id) const;
   void EraseParamSet(const long id);
   void EraseAllParamSet();
   long GetParamSetCount() const { return static_cast<long>(mvpSavedValuesSet.size()); }
   /// Value of parameter `par` in set `id`.
   REAL GetParamSet_ParNumber(const long id, const long par) const;

   // Clocks and state
   const RefinableObjClock& GetMasterClock() const { return mClockMaster; }
   RefinableObjClock& GetMasterClock() { return mClockMaster; }
   const RefinableObjClock& GetParListClock() const { return mRefParListClock; }
   bool IsBeingOptimized() const { return mIsbeingRefined; }
   bool GetRandomMoveFlag() const { return mRandomMoveIsDone; }
   void SetRandomMoveFlag(const bool b) { mRandomMoveIsDone = b; }

   // Optimisation hooks
   virtual void EnterOptimization(const bool allowApproximations = false,
                                  const bool enableRestraints = false);
   virtual void LeaveOptimization();
   virtual void RandomizeParameters();
   virtual void RandomMove(const REAL mutationAmplitude,
                           const RefinableParType* type = gCategoryRoot);
   virtual REAL GetLogLikelihood() const;
   virtual unsigned int GetLSQFunctionCount() const;
   virtual const RealVector& GetLSQCalc(const unsigned int) const;
   virtual const RealVector& GetLSQObs(const unsigned int) const;
   virtual const RealVector& GetLSQWeight(const unsigned int) const;
   virtual const RealVector& GetLSQDeriv(const unsigned int, RefinablePar&);

   // XML
   virtual void XMLOutput(std::ostream& os, int indent = 0) const;
   virtual void XMLInput(std::istream& is, const XMLTag& tag);

   virtual void RefreshWindow();
   virtual void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                      int32_t& firstGroup) const;
   virtual REAL GetRestraintCost() const;
   virtual void NotifyNewBestConfig();
   virtual void Prepare();
   /// Creates the generic object window through the window hooks.
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);

   /// Clears the random-move flag here and in every sub-object.
   void ResetRandomMoveFlag();
   void FixAllPar();
   void FreeAllPar();
   void SetParFixedByType(const RefinableParType* type, const bool fix);
   void SetParLimitsAroundValue(const RefinableParType* type, const REAL lowerOffset,
                                const REAL upperOffset);
   void SetParStepByType(const RefinableParType* type, const REAL step);

   // Window
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   /// Called by the window when it is destroyed first.
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }

protected:
   /// The saved set of that id; throws DelmoraException for an unknown id.
   std::map<long, std::pair<RealVector, std::string>>::iterator FindParamSet(const long id) const;

   std::string mName;
   std::vector<RefinablePar*> mvpRefPar;
   std::vector<Restraint*> mvpRestraint;
   mutable std::map<long, std::pair<RealVector, std::string>> mvpSavedValuesSet;
   long mNbRefParNotFixed;
   LongVector mRefparNotFixedIndex;
   /// Per free-parameter entry, the category last tested in RandomMove and whether it lies
   /// in mMoveCategoryOf (categories never change: the answer holds while both are the same).
   std::vector<std::pair<const RefinableParType*, bool>> mMoveCategory;
   const RefinableParType* mMoveCategoryOf = nullptr;
   /// Written by the optimisation loop (a worker thread), read by the windows.
   std::atomic<bool> mIsbeingRefined;
   ObjRegistry<RefinableObj> mSubObjRegistry;
   ObjRegistry<RefinableObj> mClientObjRegistry;
   ObjRegistry<RefObjOpt> mOptionRegistry;
   bool mDeleteRefParInDestructor;
   RefinableObjClock mRefParListClock;
   bool mRandomMoveIsDone;
   mutable RealVector mLSQDeriv;
   RefinableObjClock mClockMaster;
   WXCrystObjBasic* mpWXCrystObj;
};

/// Brings `clock` up to the newest list clock of the registry tree (registry and sub-objects).
void UpdateFromRegistryTreeClocks(const ObjRegistry<RefinableObj>& reg, RefinableObjClock& clock);
/// Brings `clock` up to the newest parameter-list clock of the registry members and sub-objects.
void UpdateFromParameterListClocks(const ObjRegistry<RefinableObj>& reg, RefinableObjClock& clock);

} // namespace Delmora

#endif
