// Refinable parameters, options, restraints and the model-object base class.
#include "Delmora/core/RefinableObj.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

// The global registries of this file, built after the category groups of the header.
ObjRegistry<RefinableObj> gRefinableObjRegistry("Global RefinableObj registry");
// The RefinableObj constructors and destructor below call only gRefinableObjRegistry, so building
// or destroying an object does not by itself enter it in, or take it out of, this second registry.
ObjRegistry<RefinableObj> gTopRefinableObjRegistry("Global Top RefinableObj registry");

namespace
{

// Ticks the clocks of a run of changed parameters: a clock shared by consecutive parameters
// once, after the last of them (nothing reads the clocks in between).
class ClockRun
{
public:
   ClockRun() = default;
   // Not copyable: two copies holding the same pending clock would each tick it when destroyed.
   ClockRun(const ClockRun&) = delete;
   ClockRun& operator=(const ClockRun&) = delete;
   // The last run has no later clock to close it, so it is ticked here, at the end of the scope,
   // also when the scope is left by an exception.
   ~ClockRun() { Flush(); }
   // Takes the clock of a changed parameter and delays its tick until a different clock arrives.
   // Only the pending clock is compared: the sequence A, A, B, A ticks A, then B, then A again, so
   // grouping depends on parameters of one clock being neighbours in the list. A null clock is
   // skipped and does not end the run.
   void Add(RefinableObjClock* c)
   {
      if (c == nullptr || c == mPending) return;
      Flush();
      mPending = c;
   }
   /// Ticks the clock of the run in progress, if any.
   void Flush()
   {
      if (mPending != nullptr) mPending->Tick();
      mPending = nullptr;
   }

private:
   // Clock that is still owed a tick, null between runs. It is not owned, and must outlive this
   // object or the next Flush().
   RefinableObjClock* mPending = nullptr;
};

// True when the parameter's category is `type` or lies below it.
bool InCategory(const RefinablePar& p, const RefinableParType* type)
{
   // A parameter without a type belongs to no category, so the functions that select by type pass
   // over it.
   return p.GetType() != nullptr && p.GetType()->IsSameOrDescendantOf(type);
}

/// Index of the last parameter that matches (-1: none); `duplicate` tells whether an earlier
/// one matches too.
template<class Match>
long LastMatchingPar(const std::vector<RefinablePar*>& pars, const Match& match, bool& duplicate)
{
   long index = -1;
   duplicate = false;
   // Walks backwards so that the first hit is the last match, and goes on only to learn whether
   // another exists. With matches at positions 1 and 4, index becomes 4, then position 1 sets
   // duplicate and ends the loop. The signed index lets an empty list start at -1 and skip the
   // loop.
   for (long i = static_cast<long>(pars.size()) - 1; i >= 0; --i)
   {
      if (match(pars[i]))
      {
         if (index != -1)
         {
            duplicate = true;
            break;
         }
         index = i;
      }
   }
   return index;
}

// Enables or disables the object's window (if any), from the GUI thread or by a request to it.
void SetWindowEnabled(WXCrystObjBasic* window, const bool enable)
{
   if (window != nullptr)
   {
      // Off the GUI thread the window is not changed directly; the request is posted, so the new
      // state may not be in place yet when this returns.
      if (IsGuiThread())
         WindowEnable(window, enable);
      else
         WindowPostEnableRequest(window, enable);
   }
}

} // namespace

//######################################################################
// Restraint
//######################################################################
Restraint::Restraint() : mpRefParType(nullptr) {}
Restraint::Restraint(const RefinableParType* type) : mpRefParType(type) {}
Restraint::~Restraint() {}
const RefinableParType* Restraint::GetType() const
{
   return mpRefParType;
}
void Restraint::SetType(const RefinableParType* type)
{
   mpRefParType = type;
}
// A plain Restraint adds nothing to the sums made in RefinableObj::GetLogLikelihood() and
// GetRestraintCost().
REAL Restraint::GetLogLikelihood() const
{
   return 0;
}

//######################################################################
// RefinablePar
//######################################################################
// An empty parameter (no value): fixed, so that value changes do nothing.
RefinablePar::RefinablePar()
   : Restraint(), mName(""), mpValue(nullptr), mMin(0), mMax(0), mHasLimits(false), mIsFixed(true),
     mIsUsed(true), mIsPeriodic(false), mPeriod(1), mGlobalOptimStep(0), mDerivStep(REAL(1e-5)),
     mRefParDerivStepModel(REFPAR_DERIV_STEP_ABSOLUTE), mSigma(0), mHumanScale(1),
     mHasAssignedClock(false), mpClock(nullptr), mpWXFieldRefPar(nullptr)
{
}

// The parameter keeps the pointer refPar and not a value of its own, so the number pointed to must
// outlive it. The global step starts at 1% of the range, even when hasLimits is false: limits 0
// and 2 give 0.02. No clock is assigned yet.
RefinablePar::RefinablePar(const std::string& name, REAL* refPar, const REAL min, const REAL max,
                           const RefinableParType* type, RefParDerivStepModel derivMode,
                           const bool hasLimits, const bool isFixed, const bool isUsed,
                           const bool isPeriodic, const REAL humanScale, REAL period)
   : Restraint(type), mName(name), mpValue(refPar), mMin(min), mMax(max), mHasLimits(hasLimits),
     mIsFixed(isFixed), mIsUsed(isUsed), mIsPeriodic(isPeriodic), mPeriod(period),
     mGlobalOptimStep((max - min) * REAL(0.01)), mDerivStep(REAL(1e-5)),
     mRefParDerivStepModel(derivMode), mSigma(0), mHumanScale(humanScale), mHasAssignedClock(false),
     mpClock(nullptr), mpWXFieldRefPar(nullptr)
{
}

// The copy refers to the same number and the same clock as the original, so a change through
// either one is seen by both. The window is not shared: the copy starts with none, since each
// parameter destroys its own window in its destructor.
RefinablePar::RefinablePar(const RefinablePar& old)
   : Restraint(old.GetType()), mpValue(old.mpValue), mHasAssignedClock(old.mHasAssignedClock),
     mpClock(old.mpClock), mpWXFieldRefPar(nullptr)
{
   CopyAttributes(old);
}

RefinablePar::~RefinablePar()
{
   if (mpWXFieldRefPar != nullptr)
   {
      // The member is cleared before the window is destroyed, so code run by the destruction that
      // looks at this parameter finds no window instead of a dying one.
      WXCrystObjBasic* win = mpWXFieldRefPar;
      mpWXFieldRefPar = nullptr;
      WindowDestroy(win);
   }
}

// Copies the description of the parameter only. The value pointer, clock, type and window are left
// alone, and the copy constructor sets those itself. A new descriptive field has to be added here,
// or copies will lose it.
void RefinablePar::CopyAttributes(const RefinablePar& old)
{
   mName = old.mName;
   mMin = old.mMin;
   mMax = old.mMax;
   mHasLimits = old.mHasLimits;
   mIsFixed = old.mIsFixed;
   mIsUsed = old.mIsUsed;
   mIsPeriodic = old.mIsPeriodic;
   mPeriod = old.mPeriod;
   mGlobalOptimStep = old.mGlobalOptimStep;
   mDerivStep = old.mDerivStep;
   mRefParDerivStepModel = old.mRefParDerivStepModel;
   mSigma = old.mSigma;
   mHumanScale = old.mHumanScale;
}

void RefinablePar::SetLimitsAbsolute(const REAL min, const REAL max)
{
   mMin = min;
   mMax = max;
   mHasLimits = true;
}

// Both arguments are offsets added to the current value, so the lower one is normally negative: a
// value of 5 with -0.5 and 0.5 gives limits 4.5 and 5.5. The limits are computed once and do not
// follow later changes of the value. The parameter must have a value pointer.
void RefinablePar::SetLimitsRelative(const REAL min, const REAL max)
{
   mMin = *mpValue + min;
   mMax = *mpValue + max;
   mHasLimits = true;
}

void RefinablePar::Print() const
{
   std::cout << mName << " : " << *mpValue * mHumanScale << " Fixed:" << mIsFixed
             << " Periodic:" << mIsPeriodic << " Limited:" << mHasLimits
             << " Min:" << mMin * mHumanScale << " Max:" << mMax * mHumanScale
             << " Step:" << mGlobalOptimStep << std::endl;
}

WXCrystObjBasic* RefinablePar::WXCreate(WXCrystObjBasic* parent)
{
   // A second window would overwrite the only pointer to the first, which the destructor could
   // then no longer destroy.
   if (mpWXFieldRefPar != nullptr)
      throw DelmoraException("RefinablePar::WXCreate():" + mName +
                             " WXFieldRefPar already exists !");
   mpWXFieldRefPar = CreateObjWindow("RefinablePar", parent, *this);
   return mpWXFieldRefPar;
}

//######################################################################
// RefObjOpt
//######################################################################
RefObjOpt::RefObjOpt()
   : mNbChoice(0), mChoice(0), mpTitle(nullptr), mpChoiceLabel(nullptr), mpWXFieldOption(nullptr)
{
}

// The option's row goes with it (it may be a member destroyed before its object's window).
RefObjOpt::~RefObjOpt()
{
   if (mpWXFieldOption != nullptr)
   {
      WXCrystObjBasic* win = mpWXFieldOption;
      mpWXFieldOption = nullptr;
      WindowDestroy(win);
   }
}

// Only the pointers to the title and labels are stored, so the strings must live as long as the
// option, and choiceNames must hold at least nbChoice entries. The choice goes back to 0 without a
// tick of the clock.
void RefObjOpt::Init(const int32_t nbChoice, const std::string* title,
                     const std::string* choiceNames)
{
   mNbChoice = nbChoice;
   mpTitle = title;
   mpChoiceLabel = choiceNames;
   mChoice = 0;
}

void RefObjOpt::SetChoice(const int32_t choice)
{
   // Selecting the current choice again leaves the clock alone, so whatever depends on the option
   // is not marked as out of date for nothing.
   if (choice == mChoice) return;
   mChoice = choice;
   mClock.Tick();
}

// Finds the first label equal to the name and passes its index on, so the clock follows the same
// rule as for a numeric choice. An unknown name throws and leaves the current choice as it was.
void RefObjOpt::SetChoice(const std::string& choiceName)
{
   for (int32_t i = 0; i < mNbChoice; ++i)
      if (mpChoiceLabel[i] == choiceName)
      {
         SetChoice(i);
         return;
      }
   throw DelmoraException("RefObjOpt::SetChoice(): option \"" +
                          (mpTitle ? *mpTitle : std::string()) + "\" has no choice named \"" +
                          choiceName + "\"");
}

const std::string& RefObjOpt::GetClassName() const
{
   static const std::string className("RefObjOpt");
   return className;
}

WXCrystObjBasic* RefObjOpt::WXCreate(WXCrystObjBasic* parent)
{
   mpWXFieldOption = CreateObjWindow("RefObjOpt", parent, *this);
   return mpWXFieldOption;
}

//######################################################################
// RefinableObj
//######################################################################
RefinableObj::RefinableObj()
   : mName(""), mNbRefParNotFixed(-1), mIsbeingRefined(false),
     mSubObjRegistry("Registry for sub-objects"), mClientObjRegistry("Registry for Clients"),
     mDeleteRefParInDestructor(true), mRandomMoveIsDone(false), mpWXCrystObj(nullptr)
{
   gRefinableObjRegistry.Register(*this);
}

RefinableObj::RefinableObj(const bool internalUseOnly)
   : mName(""), mNbRefParNotFixed(-1), mIsbeingRefined(false),
     mSubObjRegistry("Registry for sub-objects"), mClientObjRegistry("Registry for Clients"),
     mDeleteRefParInDestructor(true), mRandomMoveIsDone(false), mpWXCrystObj(nullptr)
{
   // With internalUseOnly set, the object stays out of the global registry but is otherwise built
   // the same way.
   if (!internalUseOnly) gRefinableObjRegistry.Register(*this);
}

// Frees the parameters only when mDeleteRefParInDestructor is set; objects that share parameters
// through AddPar() need it off in all but one holder. Restraints are not deleted here, as the
// object does not own them.
RefinableObj::~RefinableObj()
{
   if (!mvpRefPar.empty() && mDeleteRefParInDestructor)
      for (RefinablePar* p : mvpRefPar) delete p;
   mvpRefPar.clear();
   gRefinableObjRegistry.Unregister(*this);
   // The loop runs over a copy of the pointers, so a change to the sub-object registry during the
   // RemoveClient() calls cannot invalidate its iterators.
   const std::vector<RefinableObj*> subs(mSubObjRegistry.begin(), mSubObjRegistry.end());
   for (RefinableObj* s : subs) s->RemoveClient(*this);
   if (mpWXCrystObj != nullptr)
   {
      WXCrystObjBasic* win = mpWXCrystObj;
      mpWXCrystObj = nullptr;
      WindowDestroy(win);
   }
}

const std::string& RefinableObj::GetClassName() const
{
   static const std::string className("RefinableObj");
   return className;
}

const std::string& RefinableObj::GetName() const
{
   return mName;
}

void RefinableObj::SetName(const std::string& name)
{
   mName = name;
   mSubObjRegistry.SetName("Registry for sub-objects of " + mName);
}

// The number printed is the position in the whole list. Unused parameters are skipped, so the
// printed numbers can have gaps but still match the index for GetPar(i).
void RefinableObj::Print() const
{
   std::cout << "Refinable Object:" << GetName() << ", with " << GetParCount() << " parameters"
             << std::endl;
   for (int32_t i = 0; i < GetParCount(); ++i)
   {
      const RefinablePar& p = *mvpRefPar[i];
      if (!p.IsUsed()) continue;
      std::cout << "#" << i << "#" << p.GetName() << ": ";
      // Column field: right, fixed, forced point, precision 12, width 18, then a blank
      // (the settings stay on the stream and apply to the limits below).
      std::cout << std::right << std::fixed << std::setprecision(12) << std::showpoint
                << std::setw(18) << p.GetHumanValue() << " ";
      std::cout << " ";
      if (p.IsFixed())
         std::cout << "Fixed";
      else if (p.IsLimited())
      {
         std::cout << "Limited (" << p.GetHumanMin() << "," << p.GetHumanMax() << ")";
         if (p.IsPeriodic()) std::cout << ",Periodic";
      }
      std::cout << std::endl;
   }
}

// Parameters ------------------------------------------------------------

long RefinableObj::FindPar(const std::string& name) const
{
   bool duplicate = false;
   const long index = LastMatchingPar(
      mvpRefPar, [&name](const RefinablePar* par) { return par->GetName() == name; }, duplicate);
   // A repeated name would make lookup by name ambiguous, so it is an error here, whereas the
   // search by pointer only prints a message and returns the last match.
   if (duplicate)
   {
      const std::string message =
         "RefinableObj::FindPar(name) : found duplicate refinable variable name ! This *cannot* be !!" +
         name;
      std::cout << message << std::endl;
      throw DelmoraException(message);
   }
   return index;
}

// Compares the address of the value, not the number stored there. Returns -1 when no parameter
// refers to that address.
long RefinableObj::FindPar(const REAL* p) const
{
   bool duplicate = false;
   const long index = LastMatchingPar(
      mvpRefPar, [p](const RefinablePar* par) { return par->GetPointer() == p; }, duplicate);
   if (duplicate)
      std::cout
         << "RefinableObj::FindPar(*f) : found duplicate refinable variable name ! This *cannot* be !!"
         << p << std::endl;
   return index;
}

// A missing name gives a null pointer, after the whole object has been printed to help find the
// mistake, so callers must test the result. A duplicate name throws from FindPar() instead.
RefinablePar* RefinableObj::GetPar(const std::string& name)
{
   const long i = FindPar(name);
   if (i == -1)
   {
      std::cout << "RefinableObj::GetPar(name):Cannot find parameter :" << name << std::endl;
      Print();
      return nullptr;
   }
   return mvpRefPar[i];
}

const RefinablePar* RefinableObj::GetPar(const std::string& name) const
{
   // The non-const version changes nothing in the object, so casting const away here only avoids a
   // second copy of the search; the result is const again for the caller.
   return const_cast<RefinableObj*>(this)->GetPar(name);
}

RefinablePar* RefinableObj::GetPar(const REAL* p)
{
   const long i = FindPar(p);
   if (i == -1)
   {
      std::cout << "RefinableObj::GetPar(*f):Cannot find parameter :" << p << std::endl;
      Print();
      return nullptr;
   }
   return mvpRefPar[i];
}

const RefinablePar* RefinableObj::GetPar(const REAL* p) const
{
   return const_cast<RefinableObj*>(this)->GetPar(p);
}

// The list receives its own copy, which still refers to the same value and clock as newRefPar. The
// argument itself may be discarded afterwards.
void RefinableObj::AddPar(const RefinablePar& newRefPar)
{
   mvpRefPar.push_back(new RefinablePar(newRefPar));
   mRefParListClock.Tick();
}

// Stores the pointer itself: the object deletes the parameter later if mDeleteRefParInDestructor
// is set, so it must then come from new and have no other owner.
void RefinableObj::AddPar(RefinablePar* newRefPar)
{
   mvpRefPar.push_back(newRefPar);
   mRefParListClock.Tick();
}

// Adds the very same parameters, not copies, so a fixed flag or limit set through one object is
// seen in the other. The delete flag is not changed here, and at most one of the two objects may
// have it set.
void RefinableObj::AddPar(RefinableObj& newRefParList)
{
   for (int32_t i = 0; i < newRefParList.GetParCount(); ++i)
   {
      mvpRefPar.push_back(&newRefParList.GetPar(i));
      mRefParListClock.Tick();
   }
}

// Takes the parameter out of the list without deleting it, so the caller becomes responsible for
// it. Parameters after it move down by one position, which also shifts their place relative to any
// saved set.
void RefinableObj::RemovePar(RefinablePar* refPar)
{
   std::vector<RefinablePar*>::iterator pos = std::find(mvpRefPar.begin(), mvpRefPar.end(), refPar);
   if (pos == mvpRefPar.end())
      throw DelmoraException("RefinableObj::RemovePar():" + refPar->GetName() +
                             "is not in this object:" + mName);
   mvpRefPar.erase(pos);
   // The free-parameter indices may now be out of range: the list must be built again.
   mNbRefParNotFixed = -1;
}

void RefinableObj::ClearPar()
{
   if (!mvpRefPar.empty())
   {
      if (mDeleteRefParInDestructor)
         for (RefinablePar* p : mvpRefPar) delete p;
      mvpRefPar.clear();
   }
   mNbRefParNotFixed = -1;
   // Saved values are matched to parameters by position alone, so they mean nothing once the list
   // is emptied.
   mvpSavedValuesSet.clear();
   mRefParListClock.Tick();
}

// Lists the positions of the parameters that are both used and not fixed. If only number 1 of four
// used parameters is fixed, the table starts 0, 2, 3 and the count is 3. The table has room for
// all parameters, so entries from mNbRefParNotFixed on are stale and must not be read. Call it
// again after a change of flags or of the list.
void RefinableObj::BuildFreeParameterList()
{
   mNbRefParNotFixed = 0;
   if (mRefparNotFixedIndex.numElements() != GetParCount())
      mRefparNotFixedIndex.Resize(GetParCount());
   for (int32_t i = 0; i < GetParCount(); ++i)
      if (!mvpRefPar[i]->IsFixed() && mvpRefPar[i]->IsUsed())
         mRefparNotFixedIndex(static_cast<int32_t>(mNbRefParNotFixed++)) = i;
}

// Restraints and options --------------------------------------------------

void RefinableObj::AddRestraint(Restraint* r)
{
   // The pointer is kept but never deleted by this object, neither on removal nor in the
   // destructor, so the restraint must stay alive while it is listed.
   mvpRestraint.push_back(r);
}

void RefinableObj::RemoveRestraint(Restraint* r)
{
   std::vector<Restraint*>::iterator pos = std::find(mvpRestraint.begin(), mvpRestraint.end(), r);
   if (pos == mvpRestraint.end())
   {
      std::cout << "RefinableObj::RemoveRestraint(..)"
                << " Whoops... tried to remove a Restraint which does not exist..." << std::endl;
      return;
   }
   mvpRestraint.erase(pos);
}

void RefinableObj::AddOption(RefObjOpt* opt)
{
   mOptionRegistry.Register(*opt);
   // The option's clock becomes a child of the master clock, which ties a change of choice to the
   // state of the whole object.
   mClockMaster.AddChild(opt->GetClock());
}

// Sub-objects and clients -------------------------------------------------

void RefinableObj::AddClient(RefinableObj& obj)
{
   mClientObjRegistry.Register(obj);
}
void RefinableObj::RemoveClient(RefinableObj& obj)
{
   mClientObjRegistry.Unregister(obj);
}
// A registered sub-object is reached by the recursive calls such as Prepare(), RandomMove() and
// FixAllPar(). Some of these have no guard against cycles, so an object must not end up below
// itself.
void RefinableObj::AddSubObject(RefinableObj& obj)
{
   mSubObjRegistry.Register(obj);
}
void RefinableObj::RemoveSubObject(RefinableObj& obj)
{
   mSubObjRegistry.Unregister(obj);
}

// Saved parameter sets ----------------------------------------------------

std::map<long, std::pair<RealVector, std::string>>::iterator
RefinableObj::FindParamSet(const long id) const
{
   // Shared lookup of the saved-set functions: an unknown id throws here, so they can use the
   // iterator without testing it.
   std::map<long, std::pair<RealVector, std::string>>::iterator pos = mvpSavedValuesSet.find(id);
   if (pos == mvpSavedValuesSet.end())
   {
      const std::string message("RefinableObj::FindParamSet(long): Unknown saved set !");
      std::cout << message << std::endl;
      throw DelmoraException(message);
   }
   return pos;
}

// Gives the new set the smallest free id. The map is sorted by id, so the first key that differs
// from the counter marks a gap: with ids 0, 1 and 3 in use the result is 2. Ids of erased sets are
// therefore used again, and an old id may later name another set.
long RefinableObj::CreateParamSet(const std::string& name) const
{
   long id = 0;
   for (std::map<long, std::pair<RealVector, std::string>>::const_iterator pos =
           mvpSavedValuesSet.begin();
        pos != mvpSavedValuesSet.end(); ++pos)
   {
      if (pos->first != id) break;
      ++id;
   }
   mvpSavedValuesSet.insert(std::make_pair(id, std::make_pair(RealVector(), name)));
   SaveParamSet(id);
   return id;
}

// Saves the values of all parameters, fixed and unused ones included, so that the index in the set
// equals the position in the parameter list. Limits and flags are not saved.
void RefinableObj::SaveParamSet(const long id) const
{
   RealVector& values = FindParamSet(id)->second.first;
   if (values.numElements() != GetParCount()) values.Resize(GetParCount());
   for (int32_t i = 0; i < GetParCount(); ++i) values(i) = mvpRefPar[i]->GetValue();
}

void RefinableObj::RestoreParamSet(const long id)
{
   const RealVector& values = FindParamSet(id)->second.first;
   // Values are assigned by position, so a set of another length cannot be matched to the
   // parameters. The test comes before any assignment, and a refused set leaves the object
   // unchanged.
   if (values.numElements() != GetParCount())
   {
      std::ostringstream msg;
      msg << "RefinableObj::RestoreParamSet(): saved set " << id << " holds "
          << values.numElements() << " values but object " << mName << " has " << GetParCount()
          << " parameters";
      throw DelmoraException(msg.str());
   }
   // Parameters of one clock (x, y, z of an atom) tick it once.
   ClockRun run;
   for (int32_t i = 0; i < GetParCount(); ++i)
   {
      RefinablePar& p = *mvpRefPar[i];
      // Fixed and unused parameters keep their present value, even if it differs from the saved
      // one. A restore therefore brings back the full saved state only if none of these has
      // changed since.
      if (p.IsFixed() || !p.IsUsed()) continue;
      run.Add(p.SetValueUnticked(values(i)));
   }
}

const RealVector& RefinableObj::GetParamSet(const long id) const
{
   return FindParamSet(id)->second.first;
}
RealVector& RefinableObj::GetParamSet(const long id)
{
   return FindParamSet(id)->second.first;
}

const std::string& RefinableObj::GetParamSetName(const long id) const
{
   return FindParamSet(id)->second.second;
}

void RefinableObj::EraseParamSet(const long id)
{
   mvpSavedValuesSet.erase(FindParamSet(id));
}

void RefinableObj::EraseAllParamSet()
{
   mvpSavedValuesSet.clear();
}

REAL RefinableObj::GetParamSet_ParNumber(const long id, const long par) const
{
   const RealVector& values = FindParamSet(id)->second.first;
   if (par < 0 || par >= values.numElements())
   {
      std::ostringstream msg;
      msg << "RefinableObj::GetParamSet_ParNumber(): no parameter " << par << " in saved set "
          << id;
      throw DelmoraException(msg.str());
   }
   return values(static_cast<int32_t>(par));
}

// Optimisation hooks ------------------------------------------------------

void RefinableObj::EnterOptimization(const bool allowApproximations, const bool)
{
   // The flag is set before the recursion, so a sub-object reached by two paths is entered once.
   // Entries are not counted: repeated calls are undone by a single LeaveOptimization().
   if (mIsbeingRefined) return;
   mIsbeingRefined = true;
   // Runs before the sub-objects are entered. The base Prepare() already goes down the tree, and
   // each sub-object prepares itself again when it is entered.
   Prepare();
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).EnterOptimization(allowApproximations, false);
   SetWindowEnabled(mpWXCrystObj, false);
}

void RefinableObj::LeaveOptimization()
{
   if (!mIsbeingRefined) return;
   mIsbeingRefined = false;
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).LeaveOptimization();
   SetWindowEnabled(mpWXCrystObj, true);
}

void RefinableObj::RandomizeParameters()
{
   BuildFreeParameterList();
   for (long j = 0; j < mNbRefParNotFixed; ++j)
   {
      RefinablePar& p = *mvpRefPar[mRefparNotFixedIndex(static_cast<int32_t>(j))];
      if (p.IsLimited())
      {
         const REAL u = RandomUnit();
         p.SetValue(p.GetMin() + u * (p.GetMax() - p.GetMin()));
      }
      else if (p.IsPeriodic())
      {
         const REAL u = RandomUnit();
         p.SetValue(u * p.GetPeriod());
      }
   }
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).RandomizeParameters();
}

// Shifts each free parameter of the category by a random step, then moves the sub-objects. The
// free list is used as it stands, so BuildFreeParameterList() must have run since the last change
// of flags; with a count of -1 or 0 only the sub-objects move.
void RefinableObj::RandomMove(const REAL mutationAmplitude, const RefinableParType* type)
{
   // An object shared by several parents is moved once per round. ResetRandomMoveFlag() has to be
   // called before the next round, or the call does nothing.
   if (mRandomMoveIsDone) return;
   const int32_t* freeIndex = mNbRefParNotFixed > 0 ? mRefparNotFixedIndex.data() : nullptr;
   // The category test walks up the type tree, so its result is remembered for each place in the
   // free list. Another requested type or another number of free parameters makes all the stored
   // answers void.
   if (mNbRefParNotFixed > 0 &&
       (mMoveCategoryOf != type || long(mMoveCategory.size()) != mNbRefParNotFixed))
   {
      mMoveCategory.assign(size_t(mNbRefParNotFixed), std::make_pair(nullptr, false));
      mMoveCategoryOf = type;
   }
   ClockRun run;
   for (long j = 0; j < mNbRefParNotFixed; ++j)
   {
      RefinablePar& p = *mvpRefPar[freeIndex[j]];
      std::pair<const RefinableParType*, bool>& known = mMoveCategory[size_t(j)];
      // The stored answer holds only for the type it was computed with. This also catches a
      // rebuilt list of the same length in which the place now holds a parameter of another type.
      // The initial null type with false is already right for a parameter without type.
      if (known.first != p.GetType())
      {
         known.first = p.GetType();
         known.second = InCategory(p, type);
      }
      if (!known.second) continue;
      const REAL u = RandomUnit();
      // Maps u from 0..1 to -1..1 and scales it: amplitude 2, step 0.1 and u = 0.75 give 2 * 0.5 *
      // 0.1 = 0.1, while u = 0.25 gives -0.1. The product is formed in long double and rounded
      // once, at the conversion to REAL.
      const long double shift = static_cast<long double>(mutationAmplitude) *
                                (2.0L * static_cast<long double>(u) - 1.0L) *
                                static_cast<long double>(p.GetGlobalOptimStep());
      run.Add(p.ShiftUnticked(static_cast<REAL>(shift)));
   }
   // Ticked before the sub-objects move.
   run.Flush();
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).RandomMove(mutationAmplitude, type);
   mRandomMoveIsDone = true;
}

// Sums this object's own restraints only, 0 if there are none; sub-objects are not visited.
REAL RefinableObj::GetLogLikelihood() const
{
   REAL cost = 0;
   for (const Restraint* r : mvpRestraint) cost += r->GetLogLikelihood();
   return cost;
}

REAL RefinableObj::GetRestraintCost() const
{
   REAL cost = 0;
   for (const Restraint* r : mvpRestraint) cost += r->GetLogLikelihood();
   return cost;
}

// With no least-squares function there is no valid index for the calls below, which is why they
// throw. A class that reports functions must supply the calculated values, observations and
// weights; the derivative has a numerical default.
unsigned int RefinableObj::GetLSQFunctionCount() const
{
   return 0;
}

const RealVector& RefinableObj::GetLSQCalc(const unsigned int) const
{
   throw DelmoraException("Error: called RefinableObj::GetLSQCalc()");
}

const RealVector& RefinableObj::GetLSQObs(const unsigned int) const
{
   throw DelmoraException("Error: called RefinableObj::GetLSQObs()");
}

const RealVector& RefinableObj::GetLSQWeight(const unsigned int) const
{
   throw DelmoraException("Error: called RefinableObj::GetLSQWeight()");
}

// Central difference, costing two evaluations of GetLSQCalc(). For a value of 2 and a relative
// step of 1e-5, step is 2e-5: the function is taken at 2.00002 and 1.99998 and the difference
// divided by 4e-5. The result is kept in a member that the next call overwrites, so a caller that
// needs several derivatives must copy each.
const RealVector& RefinableObj::GetLSQDeriv(const unsigned int n, RefinablePar& par)
{
   // One step for the whole difference, so that the difference is centred and the
   // parameter comes back to its start (when no limit intervened).
   REAL step = par.GetDerivStep();
   if (par.GetDerivStepModel() == REFPAR_DERIV_STEP_RELATIVE)
   {
      step *= par.GetValue();
      // A relative step vanishes when the value is 0, and the division below would then be by
      // zero. A negative value gives a negative step, which is harmless, as the difference and the
      // divisor both change sign.
      if (step == 0) step = REAL(1e-8);
   }
   par.Shift(step);
   mLSQDeriv = GetLSQCalc(n);
   par.Shift(-2 * step);
   mLSQDeriv -= GetLSQCalc(n);
   par.Shift(step);
   mLSQDeriv /= 2 * step;
   return mLSQDeriv;
}

void RefinableObj::XMLOutput(std::ostream&, int) const {}
void RefinableObj::XMLInput(std::istream&, const XMLTag&) {}

void RefinableObj::RefreshWindow()
{
   if (mpWXCrystObj != nullptr) WindowSyncFromModel(mpWXCrystObj, true, true);
}

// Gives a new group number to each parameter of obj that is also in this object, compared by
// address and not by name. With firstGroup at 3 and two shared parameters they get 3 and 4, and
// firstGroup returns as 5, ready for the next object. Other entries of groupIndex keep their
// value, and it must already have a place for each parameter of obj.
void RefinableObj::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                         int32_t& firstGroup) const
{
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      for (int32_t j = 0; j < GetParCount(); ++j)
         if (&obj.GetPar(i) == &GetPar(j)) groupIndex(i) = firstGroup++;
}

void RefinableObj::NotifyNewBestConfig() {}

void RefinableObj::Prepare()
{
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i) mSubObjRegistry.GetObj(i).Prepare();
}

WXCrystObjBasic* RefinableObj::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("RefinableObj", parent, *this);
   return mpWXCrystObj;
}

// Opens a new round for RandomMove(). It goes down the whole tree without a guard, so a shared
// sub-object is simply reset more than once.
void RefinableObj::ResetRandomMoveFlag()
{
   mRandomMoveIsDone = false;
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).ResetRandomMoveFlag();
}

// Sets the flags in the whole tree but leaves the free lists as they are; BuildFreeParameterList()
// must follow before RandomMove() takes the change into account.
void RefinableObj::FixAllPar()
{
   for (RefinablePar* p : mvpRefPar) p->SetIsFixed(true);
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i) mSubObjRegistry.GetObj(i).FixAllPar();
}

void RefinableObj::FreeAllPar()
{
   for (RefinablePar* p : mvpRefPar) p->SetIsFixed(false);
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i) mSubObjRegistry.GetObj(i).FreeAllPar();
}

// The category includes the types below it, so naming a parent type fixes or frees all its kinds
// at once. As with FixAllPar(), the free lists are not rebuilt.
void RefinableObj::SetParFixedByType(const RefinableParType* type, const bool fix)
{
   for (RefinablePar* p : mvpRefPar)
      if (InCategory(*p, type)) p->SetIsFixed(fix);
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).SetParFixedByType(type, fix);
}

// Each parameter gets limits around its own current value, so the same offsets lead to different
// limits: with -1 and 1, values 3 and 8 get 2..4 and 7..9.
void RefinableObj::SetParLimitsAroundValue(const RefinableParType* type, const REAL lowerOffset,
                                           const REAL upperOffset)
{
   for (RefinablePar* p : mvpRefPar)
      if (InCategory(*p, type))
      {
         p->SetLimitsRelative(lowerOffset, upperOffset);
         // The value has not changed, but the clock is ticked so that whatever watches it also
         // notices the new limits.
         if (p->HasClock() && p->GetClock() != nullptr) p->GetClock()->Tick();
      }
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).SetParLimitsAroundValue(type, lowerOffset, upperOffset);
}

// Replaces the step set at construction from the range. It is the step that RandomMove()
// multiplies by its amplitude, so it sets the largest shift at amplitude 1.
void RefinableObj::SetParStepByType(const RefinableParType* type, const REAL step)
{
   for (RefinablePar* p : mvpRefPar)
      if (InCategory(*p, type)) p->SetGlobalOptimStep(step);
   for (int32_t i = 0; i < mSubObjRegistry.GetCount(); ++i)
      mSubObjRegistry.GetObj(i).SetParStepByType(type, step);
}

// Clock helpers -------------------------------------------------------------

void UpdateFromRegistryTreeClocks(const ObjRegistry<RefinableObj>& reg, RefinableObjClock& clock)
{
   // Only a later clock is taken over, so the result is the latest of the starting clock and the
   // list clocks of the whole tree, whatever the order of the visits. Adding or removing an object
   // at any depth can be detected this way.
   if (clock < reg.GetListClock()) clock.UpdateFrom(reg.GetListClock());
   for (int32_t i = 0; i < reg.GetCount(); ++i)
      UpdateFromRegistryTreeClocks(reg.GetObj(i).GetSubObjectRegistry(), clock);
}

// Same descent, but through the clocks of the parameter lists: the result tells whether the
// parameters listed by some object changed, not whether their values did.
void UpdateFromParameterListClocks(const ObjRegistry<RefinableObj>& reg, RefinableObjClock& clock)
{
   for (int32_t i = 0; i < reg.GetCount(); ++i)
   {
      const RefinableObj& obj = reg.GetObj(i);
      if (clock < obj.GetParListClock()) clock.UpdateFrom(obj.GetParListClock());
      UpdateFromParameterListClocks(obj.GetSubObjectRegistry(), clock);
   }
}

} // namespace Delmora
