// Crystal: scatterers, scattering powers, component list, the swap move and
// the optimisation set-up. Distances and costs are in CrystalDistances.cpp,
// the printed forms in CrystalOutput.cpp.
#include "Delmora/crystal/Crystal.h"

#include <cmath>
#include <cstdlib>

#include "Delmora/core/Tracker.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{
namespace
{
// Manages the scatterers and scattering powers of a crystal, merges the scatterers' components
// into one cached list and prepares and varies the crystal for optimisation. Inserting an object
// links it to a registry, the clocks and the client list, and removing it undoes those links.
// Changes reach mClockMaster through its child clocks, and GetComponentList compares clocks to
// decide whether to return the cache, copy the changed scatterers or rebuild. Inserted objects
// belong to the crystal, which deletes the scatterers before the powers.
const std::string& CrystalClassName()
{
   static const std::string name("Crystal");
   return name;
}
const std::string* OccupancyCorrectionTitle()
{
   static const std::string title("Use Dynamical Occupancy Correction");
   return &title;
}
const std::string* EnantiomerTitle()
{
   static const std::string title("Display Enantiomer");
   return &title;
}
const std::string* NoYesChoices()
{
   // The order matters: index 0 is No and index 1 is Yes, and the code tests GetChoice() == 1 for
   // a switched-on option.
   static const std::string choices[2] = {"No", "Yes"};
   return choices;
}
} // namespace

namespace
{
// A refined crystal is followed by its two penalty costs.
void AddCrystalTrackers(const RefinableObj& obj, TrackerSet& trackers)
{
   // An object of another class fails the cast and gets no trackers.
   const Crystal* cryst = dynamic_cast<const Crystal*>(&obj);
   if (cryst == nullptr) return;
   trackers.AddTracker(new TrackerObject<Crystal>(cryst->GetName() + "::BumpMergeCost", *cryst,
                                                  &Crystal::AntiBumpCost));
   trackers.AddTracker(new TrackerObject<Crystal>(cryst->GetName() + "::BondValenceCost", *cryst,
                                                  &Crystal::BondValenceCost));
}
// The constructor of the global instance does the registration during static initialisation, so no
// set-up code has to call it. The key is the same text that GetClassName returns.
struct CrystalTrackerRegistration
{
   CrystalTrackerRegistration() { RegisterRefinedObjTrackerMaker("Crystal", AddCrystalTrackers); }
} gCrystalTrackerRegistration;
} // namespace

// Builds a P1 cell of 10, 11, 12 with angles in radians, about 95.7, 101.5 and 107.2 degrees, so
// no two lengths or angles are equal.
Crystal::Crystal()
   : mScattererRegistry("List of Crystal Scatterers"), mAntiBumpCost(0), mAntiBumpScale(1),
     mNeighbourCutoff(1), mScatteringPowerRegistry("List of Crystal ScatteringPowers"),
     mBondValenceCost(0), mBondValenceCostScale(1), mCopiesRadius(0), mCopiesBoxMode(false),
     mNbCopies(0)
{
   InitOptions();
   UnitCell::Init(10, 11, 12, REAL(M_PI / 2 + 0.1), REAL(M_PI / 2 + 0.2), REAL(M_PI / 2 + 0.3),
                  "P1", "");
   mClockScattCompList.Reset();
   mClockOccupancyCorrection.Reset();
   InitCrystal();
}

Crystal::Crystal(const REAL a, const REAL b, const REAL c, const std::string& spaceGroup)
   : Crystal(a, b, c, REAL(M_PI / 2), REAL(M_PI / 2), REAL(M_PI / 2), spaceGroup)
{
}

Crystal::Crystal(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
                 const REAL gamma, const std::string& spaceGroup)
   : mScattererRegistry("List of Crystal Scatterers"), mAntiBumpCost(0), mAntiBumpScale(1),
     mNeighbourCutoff(1), mScatteringPowerRegistry("List of Crystal ScatteringPowers"),
     mBondValenceCost(0), mBondValenceCostScale(1), mCopiesRadius(0), mCopiesBoxMode(false),
     mNbCopies(0)
{
   Init(a, b, c, alpha, beta, gamma, spaceGroup, "");
   InitOptions();
   InitCrystal();
}

// Shared last step of the constructors. The two global registrations are undone at the end of the
// destructor.
void Crystal::InitCrystal()
{
   gCrystalRegistry.Register(*this);
   gTopRefinableObjRegistry.Register(*this);
   // With the list clocks as children, adding or removing an object also advances the master
   // clock, on which the early return in GetComponentList depends.
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(mScattererRegistry.GetListClock()));
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(mScatteringPowerRegistry.GetListClock()));
}

// Each object is detached while it still exists, because its clocks and client list are needed for
// that. Scatterers go first, since an atom keeps a plain pointer to its power.
Crystal::~Crystal()
{
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
   {
      Scatterer& s = mScattererRegistry.GetObj(i);
      RemoveSubObject(s);
      mClockMaster.RemoveChild(s.GetMasterClock());
      s.RemoveClient(*this);
   }
   mScattererRegistry.DeleteAll();
   for (int32_t i = 0; i < mScatteringPowerRegistry.GetCount(); ++i)
   {
      ScatteringPower& p = mScatteringPowerRegistry.GetObj(i);
      RemoveSubObject(p);
      mClockMaster.RemoveChild(p.GetMasterClock());
      mClockMaster.RemoveChild(p.GetMaximumLikelihoodParClock());
      mClockScatteringPower.RemoveChild(p.GetMasterClock());
      p.RemoveClient(*this);
   }
   mScatteringPowerRegistry.DeleteAll();
   gCrystalRegistry.Unregister(*this);
   gTopRefinableObjRegistry.Unregister(*this);
}

const std::string& Crystal::GetClassName() const
{
   return CrystalClassName();
}

// Resetting both clocks makes the component list and the corrections count as older than the new
// cell, so they are computed again on the next request.
void Crystal::Init(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
                   const REAL gamma, const std::string& spaceGroup, const std::string& name)
{
   UnitCell::Init(a, b, c, alpha, beta, gamma, spaceGroup, name);
   mClockScattCompList.Reset();
   mClockOccupancyCorrection.Reset();
}

// The occupancy correction starts switched on and the enantiomer display switched off.
void Crystal::InitOptions()
{
   mUseOccupancyCorrection.Init(2, OccupancyCorrectionTitle(), NoYesChoices());
   mUseOccupancyCorrection.SetChoice(1);
   AddOption(&mUseOccupancyCorrection);
   mDisplayEnantiomer.Init(2, EnantiomerTitle(), NoYesChoices());
   mDisplayEnantiomer.SetChoice(0);
   AddOption(&mDisplayEnantiomer);
}

//---------------------------------------------------------------------------
// Scatterers and scattering powers

void Crystal::InsertScatterer(Scatterer* scatt)
{
   // Takes ownership: the scatterer must come from new, because DeleteScatterer and the destructor
   // delete it.
   mScattererRegistry.Register(*scatt);
   scatt->AddClient(*this);
   AddSubObject(*scatt);
   mClockMaster.AddChild(scatt->GetMasterClock());
   scatt->SetCrystal(*this);
   // A newer scatterer list forces a full rebuild of the component list, as the stored offsets no
   // longer fit.
   mClockScattererList.Tick();
}

// All links are undone before the delete, so that no registry or clock keeps a pointer to freed
// memory. The caller's pointer is dangling afterwards.
void Crystal::DeleteScatterer(Scatterer* scatt)
{
   mScattererRegistry.Unregister(*scatt);
   scatt->RemoveClient(*this);
   RemoveSubObject(*scatt);
   mClockMaster.RemoveChild(scatt->GetMasterClock());
   delete scatt;
   mClockScattererList.Tick();
}

int Crystal::GetNbScatterer() const
{
   return mScattererRegistry.GetCount();
}
Scatterer& Crystal::GetScatterer(const int i)
{
   return mScattererRegistry.GetObj(i);
}
const Scatterer& Crystal::GetScatterer(const int i) const
{
   return mScattererRegistry.GetObj(i);
}
ObjRegistry<Scatterer>& Crystal::GetScattererRegistry()
{
   return mScattererRegistry;
}
const ObjRegistry<Scatterer>& Crystal::GetScattererRegistry() const
{
   return mScattererRegistry;
}

void Crystal::InsertScatteringPower(ScatteringPower* power)
{
   mScatteringPowerRegistry.Register(*power);
   power->AddClient(*this);
   AddSubObject(*power);
   mClockMaster.AddChild(power->GetMasterClock());
   // The maximum likelihood clock feeds only the master clock, so a change there does not by
   // itself advance mClockScatteringPower.
   mClockMaster.AddChild(power->GetMaximumLikelihoodParClock());
   mClockScatteringPower.AddChild(power->GetMasterClock());
}

// Atoms do not own their power, so those that use this one must be given another or be deleted
// first.
void Crystal::DeleteScatteringPower(ScatteringPower* power)
{
   RemoveScatteringPower(power);
   delete power;
}

// Unlinks the power without deleting it, so ownership goes back to the caller. Table entries that
// name it on either side of the pair are dropped too, since their keys would otherwise point to a
// power the crystal no longer has.
void Crystal::RemoveScatteringPower(ScatteringPower* power)
{
   mScatteringPowerRegistry.Unregister(*power);
   RemoveSubObject(*power);
   mClockMaster.RemoveChild(power->GetMasterClock());
   mClockMaster.RemoveChild(power->GetMaximumLikelihoodParClock());
   mClockScatteringPower.RemoveChild(power->GetMasterClock());
   power->RemoveClient(*this);
   const ScatteringPower* const gone = power;
   for (auto it = mAntiBumpTable.begin(); it != mAntiBumpTable.end();)
   {
      if (it->first.first == gone || it->first.second == gone)
      {
         // erase returns the next entry, so the iterator advances by hand only when nothing was
         // erased. The clock ticks only if an entry really goes.
         it = mAntiBumpTable.erase(it);
         mClockAntiBumpTable.Tick();
      }
      else
         ++it;
   }
   for (auto it = mBondValenceTable.begin(); it != mBondValenceTable.end();)
   {
      if (it->first.first == gone || it->first.second == gone)
      {
         it = mBondValenceTable.erase(it);
         mClockBondValenceTable.Tick();
      }
      else
         ++it;
   }
}

ObjRegistry<ScatteringPower>& Crystal::GetScatteringPowerRegistry()
{
   return mScatteringPowerRegistry;
}
const ObjRegistry<ScatteringPower>& Crystal::GetScatteringPowerRegistry() const
{
   return mScatteringPowerRegistry;
}

//---------------------------------------------------------------------------
// Component list

const ScatteringComponentList& Crystal::GetComponentList() const
{
   // Nothing below the master clock has changed since the list was built. The reference stays tied
   // to the cache, so a later call can change its contents.
   if (mClockMaster < mClockScattCompList) return mScattCompList;
   const int32_t nbScatt = mScattererRegistry.GetCount();
   // The offsets hold one entry more than there are scatterers. They start empty, so the first
   // call rebuilds even for a crystal without scatterers.
   bool full = mClockScattCompList < mClockScattererList ||
               static_cast<int32_t>(mScattCompOffset.size()) != nbScatt + 1;
   // A change of the correction option changes the corrections.
   if (!full && mClockScattCompList < mUseOccupancyCorrection.GetClock()) full = true;
   // Scatterers placed from Cartesian coordinates have new fractional positions in a new cell.
   UpdateMatrices();
   // Must be read after UpdateMatrices, which can renew the metric, and before the list clock
   // ticks, which would hide the change.
   const bool newMetric = mClockScattCompList < GetClockMetricMatrix();
   // The corrections depend on distances: a new lattice or space group makes them stale.
   if (!full && mUseOccupancyCorrection.GetChoice() == 1 &&
       (mClockOccupancyCorrection < GetClockLatticePar() ||
        mClockOccupancyCorrection < GetSpaceGroup().GetClock()))
      full = true;
   if (!full)
   {
      // Only the changed scatterers' components are copied again, in place, as long as
      // each still has as many components as before.
      bool changed = false;
      const bool correct = mUseOccupancyCorrection.GetChoice() == 1;
      for (int32_t i = 0; !full && i < nbScatt; ++i)
      {
         const Scatterer& s = mScattererRegistry.GetObj(i);
         // A scatterer is skipped if it has not changed and its components do not depend on a
         // renewed metric.
         if (!(mClockScattCompList < s.GetClockScatterer()) &&
             !(newMetric && s.ComponentsFollowLattice()))
            continue;
         const ScatteringComponentList& l = s.GetComponentList();
         const int32_t b = mScattCompOffset[i], nb = l.GetComponentCount();
         if (nb != mScattCompOffset[i + 1] - b)
         {
            // Components already copied in this loop do no harm, because the full rebuild clears
            // the list.
            full = true;
            break;
         }
         for (int32_t j = 0; j < nb; ++j)
         {
            ScatteringComponent& c = mScattCompList(b + j);
            // The assignment also overwrites the correction, so it has to be set back to 1 when no
            // correction is in use.
            c = l(j);
            if (!correct) c.dynamicalOccupancyCorrection = 1;
         }
         changed = true;
      }
      // The list clock is left alone here, so users of the list see no change and need not
      // recompute.
      if (!full && !changed) return mScattCompList;
      if (!full)
      {
         mClockScattCompList.Tick();
         // Without the correction the others are at 1 already, unless corrections were
         // computed since the last reset.
         if (correct)
            ComputeOccupancyCorrections();
         else if (mClockOccupancyCorrection.GetTick() != 0)
            ResetOccupancyCorrections();
         return mScattCompList;
      }
   }
   mScattCompList.Clear();
   mScattCompOffset.resize(nbScatt + 1);
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      // Scatterers with 1, 4 and 2 components give the offsets 0, 1, 5 and 7, so the second one
      // fills entries 1 to 4. The closing entry gives the last scatterer its length.
      mScattCompOffset[i] = mScattCompList.GetComponentCount();
      mScattCompList += mScattererRegistry.GetObj(i).GetComponentList();
   }
   mScattCompOffset[nbScatt] = mScattCompList.GetComponentCount();
   mClockScattCompList.Tick();
   if (mUseOccupancyCorrection.GetChoice() == 1)
      ComputeOccupancyCorrections();
   else
      ResetOccupancyCorrections();
   return mScattCompList;
}

//---------------------------------------------------------------------------
// Optimisation

bool Crystal::ScattererHasFixedTranslation(const Scatterer& s) const
{
   for (int32_t i = 0; i < s.GetParCount(); ++i)
   {
      const RefinablePar& p = s.GetPar(i);
      if (p.IsFixed() && p.GetType() != nullptr &&
          p.GetType()->IsSameOrDescendantOf(gCategoryTranslation))
         return true;
   }
   return false;
}

// Does nothing while the move flag is set, so repeated calls in one cycle move the crystal once. A
// draw below 0.02 tries to exchange the positions of two scatterers; if that is not possible, the
// ordinary move is made instead.
void Crystal::RandomMove(const REAL amplitude, const RefinableParType* type)
{
   if (GetRandomMoveFlag()) return;
   const REAL u = RandomUnit();
   const int n = mScattererRegistry.GetCount();
   bool swapped = false;
   if (u < REAL(0.02) && n >= 2)
   {
      const int i = rand() % n;
      // The offset from i lies between 1 and n - 1, so j never equals i. With n = 5, i = 3 and a
      // remainder of 2, j is 6 % 5 = 1. The test for n >= 2 also prevents a division by zero.
      const int j = (rand() % (n - 1) + i + 1) % n;
      Scatterer& si = mScattererRegistry.GetObj(i);
      Scatterer& sj = mScattererRegistry.GetObj(j);
      // A fixed coordinate would turn the exchange into a copy: such pairs are not swapped.
      if (!ScattererHasFixedTranslation(si) && !ScattererHasFixedTranslation(sj))
      {
         const REAL x = si.GetX(), y = si.GetY(), z = si.GetZ();
         si.SetX(sj.GetX());
         si.SetY(sj.GetY());
         si.SetZ(sj.GetZ());
         sj.SetX(x);
         sj.SetY(y);
         sj.SetZ(z);
         swapped = true;
      }
   }
   if (!swapped) RefinableObj::RandomMove(amplitude, type);
   SetRandomMoveFlag(true);
}

void Crystal::EnterOptimization(const bool allowApproximations, const bool second)
{
   if (IsBeingOptimized()) return;
   const REAL a = GetLatticeParameter(0), b = GetLatticeParameter(1), c = GetLatticeParameter(2);
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
   {
      Scatterer& s = mScattererRegistry.GetObj(i);
      // Translations are fractional, so 0.1 is divided by the cell length to give the same step
      // along each axis: for a length of 10 it is 0.01.
      s.SetParStepByType(gCategoryTranslationX, REAL(0.1) / a);
      s.SetParStepByType(gCategoryTranslationY, REAL(0.1) / b);
      s.SetParStepByType(gCategoryTranslationZ, REAL(0.1) / c);
   }
   RefinableObj::EnterOptimization(allowApproximations, second);
   // The cut-off is the largest of 1, 4 if bond valences count, and the longest anti-bump
   // distance. A largest squared distance of 9 gives 3 without bond valences, but 4 with them.
   REAL cutoff = 1;
   if (!mBondValenceTable.empty() && mBondValenceCostScale > REAL(1e-5)) cutoff = 4;
   REAL maxDist2 = 0;
   for (const auto& e : mAntiBumpTable)
      if (e.second.squaredDistance > maxDist2) maxDist2 = e.second.squaredDistance;
   if (std::sqrt(maxDist2) > cutoff) cutoff = std::sqrt(maxDist2);
   // A table built with another cut-off would hold more or fewer pairs than the
   // costs expect.
   if (cutoff != mNeighbourCutoff) mClockNeighbourTable.Reset();
   mNeighbourCutoff = cutoff;
}

// Puts those parameters of obj that are the crystal's own, matched by address, into one group. A
// number is taken from next only at the first match: with next = 3 and matches at 0 and 4, both
// get 3 and next becomes 4. Without a match next is unchanged.
void Crystal::AssignParameterGroups(const RefinableObj& obj, LongVector& groups,
                                    int32_t& next) const
{
   int32_t group = -1;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      for (int32_t j = 0; j < GetParCount(); ++j)
         if (&obj.GetPar(i) == &GetPar(j))
         {
            if (group < 0) group = next++;
            groups(i) = group;
         }
}

// Adds the same two costs that the trackers follow separately.
REAL Crystal::GetLogLikelihood() const
{
   return AntiBumpCost() + BondValenceCost();
}

WXCrystObjBasic* Crystal::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("Crystal", parent, *this);
   return mpWXCrystObj;
}

//---------------------------------------------------------------------------
// Clocks

const RefinableObjClock& Crystal::GetClockScattererList() const
{
   // The clocks are returned by reference, so a caller sees later ticks and can compare them with
   // its own clock to find stale results.
   return mClockScattererList;
}
const RefinableObjClock& Crystal::GetClockComponentList() const
{
   return mClockScattCompList;
}
const RefinableObjClock& Crystal::GetClockOccupancyCorrection() const
{
   return mClockOccupancyCorrection;
}
const RefinableObjClock& Crystal::GetClockScatteringPower() const
{
   return mClockScatteringPower;
}
const RefinableObjClock& Crystal::GetClockAntiBumpTable() const
{
   return mClockAntiBumpTable;
}
const RefinableObjClock& Crystal::GetClockBondValenceTable() const
{
   return mClockBondValenceTable;
}
const RefinableObjClock& Crystal::GetClockNeighbourTable() const
{
   return mClockNeighbourTable;
}

} // namespace Delmora
