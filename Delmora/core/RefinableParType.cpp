// The parameter category tree and the change clocks.
#include "Delmora/core/RefinableParType.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

#include "Delmora/core/General.h"

namespace Delmora
{

//######################################################################
// RefinableParType
//######################################################################
// Constant-initialised: valid before any dynamic initialisation runs.
int32_t gCategoryIdCounter = 0;

// Takes the next id from the shared counter, so ids follow construction order. DeleteGroup does
// not wind the counter back, so a group built again gets new ids. The parent is kept as a bare
// pointer and has to outlive this category.
RefinableParType::RefinableParType(const RefinableParType* parent, const std::string& name)
   : mpParent(parent), mName(name), mId(gCategoryIdCounter++)
{
}

// Climbs from this category to the root and compares ids, starting with itself. Translation along
// X tested against Scatterer passes Translation, reaches Scatterer and gives true; the reverse
// test goes from Scatterer to the root, runs out of parents and gives false.
bool RefinableParType::IsSameOrDescendantOf(const RefinableParType* other) const
{
   // The category variables are null while their group is not built, so a test against such a
   // category matches nothing.
   if (other == nullptr) return false;
   for (const RefinableParType* p = this; p != nullptr; p = p->mpParent)
      if (p->mId == other->mId) return true;
   return false;
}

// These pointers stay null until BuildGroup fills them, and DeleteGroup sets them back to null.
// Code that runs during static initialisation needs a live CategoryGroupInitialiser for the group
// before it reads one.
const RefinableParType* gCategoryRoot = nullptr;
const RefinableParType* gCategoryScatteringPower = nullptr;
const RefinableParType* gCategoryResonantScattering = nullptr;
const RefinableParType* gCategoryTemperature = nullptr;
const RefinableParType* gCategoryIsotropic = nullptr;
const RefinableParType* gCategoryAnisotropic = nullptr;
const RefinableParType* gCategoryScatterer = nullptr;
const RefinableParType* gCategoryTranslation = nullptr;
const RefinableParType* gCategoryTranslationX = nullptr;
const RefinableParType* gCategoryTranslationY = nullptr;
const RefinableParType* gCategoryTranslationZ = nullptr;
const RefinableParType* gCategoryOrientation = nullptr;
const RefinableParType* gCategoryConformation = nullptr;
const RefinableParType* gCategoryBondLength = nullptr;
const RefinableParType* gCategoryBondAngle = nullptr;
const RefinableParType* gCategoryDihedralAngle = nullptr;
const RefinableParType* gCategoryOrthX = nullptr;
const RefinableParType* gCategoryOrthY = nullptr;
const RefinableParType* gCategoryOrthZ = nullptr;
const RefinableParType* gCategoryOccupancy = nullptr;
const RefinableParType* gCategoryUnitCell = nullptr;
const RefinableParType* gCategoryUnitCellLength = nullptr;
const RefinableParType* gCategoryUnitCellAngle = nullptr;
const RefinableParType* gCategoryCrystal = nullptr;
const RefinableParType* gCategoryScatteringData = nullptr;
const RefinableParType* gCategoryScaleFactor = nullptr;
const RefinableParType* gCategoryProfile = nullptr;
const RefinableParType* gCategoryProfileType = nullptr;
const RefinableParType* gCategoryProfileWidth = nullptr;
const RefinableParType* gCategoryProfileAsymmetry = nullptr;
const RefinableParType* gCategoryCorrection = nullptr;
const RefinableParType* gCategoryIntensityCorrection = nullptr;
const RefinableParType* gCategoryAbsorption = nullptr;
const RefinableParType* gCategoryPolarization = nullptr;
const RefinableParType* gCategoryExtinction = nullptr;
const RefinableParType* gCategoryReflectionPosition = nullptr;
const RefinableParType* gCategoryBackground = nullptr;
const RefinableParType* gCategoryRadiation = nullptr;
const RefinableParType* gCategoryWavelength = nullptr;

namespace
{

// Use counters of the six groups (constant-initialised to 0).
int32_t sCategoryGroupUseCount[6] = {0, 0, 0, 0, 0, 0};

// A row holds the addresses of the global pointers, not their values, because those are still null
// when the tables are set up. The parent's value is read only when the row is built.
struct CategoryDef
{
   const RefinableParType** var;
   const char* name;
   const RefinableParType** parent; // null for the root
};

// Categories of each group, in creation order.
const CategoryDef sGroup1[] = {
   {&gCategoryRoot, "Delmora++", nullptr},
};
// Anisotropic hangs below Isotropic, so a test for Isotropic or Temperature also matches
// anisotropic parameters.
const CategoryDef sGroup2[] = {
   {&gCategoryScatteringPower, "Scattering Power", &gCategoryRoot},
   {&gCategoryResonantScattering, "Resonant Scatt.", &gCategoryScatteringPower},
   {&gCategoryTemperature, "Temperature", &gCategoryScatteringPower},
   {&gCategoryIsotropic, "Isotropic", &gCategoryTemperature},
   {&gCategoryAnisotropic, "Anisotropic", &gCategoryIsotropic},
};
// A parent has to stand above its children here, as Conformation does before the bond, angle and
// coordinate rows: a row placed too early would read a null parent and become a root of its own.
const CategoryDef sGroup3[] = {
   {&gCategoryScatterer, "Scatterer", &gCategoryRoot},
   {&gCategoryTranslation, "Translation", &gCategoryScatterer},
   {&gCategoryTranslationX, "Translation along X", &gCategoryTranslation},
   {&gCategoryTranslationY, "Translation along Y", &gCategoryTranslation},
   {&gCategoryTranslationZ, "Translation along Z", &gCategoryTranslation},
   {&gCategoryOrientation, "Orientation", &gCategoryScatterer},
   {&gCategoryConformation, "Conformation", &gCategoryScatterer},
   {&gCategoryBondLength, "BondLengths", &gCategoryConformation},
   {&gCategoryBondAngle, "Bond Angles", &gCategoryConformation},
   {&gCategoryDihedralAngle, "Dihedral Angles ", &gCategoryConformation},
   {&gCategoryOrthX, "Orth. X coordinates", &gCategoryConformation},
   {&gCategoryOrthY, "Orth. Y coordinates", &gCategoryConformation},
   {&gCategoryOrthZ, "Orth. Z coordinates", &gCategoryConformation},
   {&gCategoryOccupancy, "Occupancy", &gCategoryScatterer},
};
const CategoryDef sGroup4[] = {
   {&gCategoryUnitCell, "Unit Cell", &gCategoryRoot},
   {&gCategoryUnitCellLength, "Unit Cell Length", &gCategoryUnitCell},
   {&gCategoryUnitCellAngle, "Unit Cell Angle", &gCategoryUnitCell},
};
// The parent belongs to group 4, so that group must be built before this one and released after
// it.
const CategoryDef sGroup5[] = {
   {&gCategoryCrystal, "Crystal", &gCategoryUnitCell},
};
// Scale Factor and Radiation are children of the root, so acting on Scattering Data leaves them
// out, while Profile, Correction and Background are included.
const CategoryDef sGroup6[] = {
   {&gCategoryScatteringData, "Scattering Data", &gCategoryRoot},
   {&gCategoryScaleFactor, "Scale Factor", &gCategoryRoot},
   {&gCategoryProfile, "Profile", &gCategoryScatteringData},
   {&gCategoryProfileType, "Type", &gCategoryProfile},
   {&gCategoryProfileWidth, "Width", &gCategoryProfile},
   {&gCategoryProfileAsymmetry, "Asymmetry", &gCategoryProfile},
   {&gCategoryCorrection, "Correction", &gCategoryScatteringData},
   {&gCategoryIntensityCorrection, "Intensities", &gCategoryCorrection},
   {&gCategoryAbsorption, "Absorption", &gCategoryIntensityCorrection},
   {&gCategoryPolarization, "Polarization", &gCategoryIntensityCorrection},
   {&gCategoryExtinction, "Extinction", &gCategoryIntensityCorrection},
   {&gCategoryReflectionPosition, "Reflections Positions", &gCategoryCorrection},
   {&gCategoryBackground, "Background", &gCategoryScatteringData},
   {&gCategoryRadiation, "Radiation", &gCategoryRoot},
   {&gCategoryWavelength, "Wavelength", &gCategoryRadiation},
};

struct GroupDef
{
   const CategoryDef* defs;
   int count;
};

// Index 0 holds group 1, hence the "- 1" in the callers. The counts come from the array sizes, so
// a new row needs no other change here. The tables contain just constants and addresses, so they
// are ready before dynamic initialisation.
const GroupDef sGroups[6] = {
   {sGroup1, sizeof(sGroup1) / sizeof(CategoryDef)},
   {sGroup2, sizeof(sGroup2) / sizeof(CategoryDef)},
   {sGroup3, sizeof(sGroup3) / sizeof(CategoryDef)},
   {sGroup4, sizeof(sGroup4) / sizeof(CategoryDef)},
   {sGroup5, sizeof(sGroup5) / sizeof(CategoryDef)},
   {sGroup6, sizeof(sGroup6) / sizeof(CategoryDef)},
};

void BuildGroup(int g)
{
   const GroupDef& grp = sGroups[g];
   for (int i = 0; i < grp.count; ++i)
   {
      // Reading *d.parent at this point picks up the object made by an earlier row or an earlier
      // group.
      const CategoryDef& d = grp.defs[i];
      *d.var = new RefinableParType(d.parent == nullptr ? nullptr : *d.parent, d.name);
   }
}

void DeleteGroup(int g)
{
   const GroupDef& grp = sGroups[g];
   // Children before their parents.
   for (int i = grp.count - 1; i >= 0; --i)
   {
      const CategoryDef& d = grp.defs[i];
      // Any parameter still holding this category pointer is left dangling, which is why deletion
      // waits for the last user of the group.
      delete *d.var;
      *d.var = nullptr;
   }
}

} // namespace

// Counts the users of a group, and only the first one builds it. With two initialisers for group 3
// the count goes 0, 1, 2 and the build happens once; on destruction it goes 2, 1, 0 and the delete
// happens at 0.
CategoryGroupInitialiser::CategoryGroupInitialiser(int group) : mGroup(group)
{
   if (mGroup < 1 || mGroup > 6) return;
   if (sCategoryGroupUseCount[mGroup - 1]++ == 0) BuildGroup(mGroup - 1);
}

CategoryGroupInitialiser::~CategoryGroupInitialiser()
{
   // The same range test as in the constructor, so an ignored group number is not counted down
   // either.
   if (mGroup < 1 || mGroup > 6) return;
   if (--sCategoryGroupUseCount[mGroup - 1] == 0) DeleteGroup(mGroup - 1);
}

int32_t CategoryGroupInitialiser::GetUseCount(int group)
{
   if (group < 1 || group > 6) return 0;
   return sCategoryGroupUseCount[group - 1];
}

//######################################################################
// RefinableObjClock
//######################################################################
std::atomic<uint64_t> gClockTick{0};

// Tick 0 is older than any ticked clock, since the first tick hands out 1.
RefinableObjClock::RefinableObjClock() : mTick(0), mSingleParent(nullptr) {}

RefinableObjClock::RefinableObjClock(const RefinableObjClock& old)
   : mTick(old.mTick), mChildren(old.mChildren), mParents(old.mParents),
     mParentList(old.mParentList), mSingleParent(old.mSingleParent)
{
   // Link the copy on both sides, so that no clock is left pointing at a dead one.
   for (RefinableObjClock* c : mChildren) c->InsertParent(this);
   // The set is changed directly instead of through AddChild, so copying a clock does not tick its
   // parents.
   for (RefinableObjClock* p : mParents) p->mChildren.insert(this);
}

// Copies the time only. The links describe where this clock sits in the tree, so they stay as they
// are, and no parent is ticked.
RefinableObjClock& RefinableObjClock::operator=(const RefinableObjClock& old)
{
   mTick = old.mTick;
   return *this;
}

RefinableObjClock::~RefinableObjClock()
{
   for (RefinableObjClock* c : mChildren) c->EraseParent(this);
   mChildren.clear();
   // RemoveChild erases the parent from our set: iterate over a copy.
   const std::set<RefinableObjClock*> parents(mParents);
   // RemoveChild also ticks the parent, so the loss of a child counts as a change there.
   for (RefinableObjClock* p : parents) p->RemoveChild(*this);
}

// Gives this clock and its ancestors fresh numbers, each parent newer than the child below it.
// With the counter at 10 and a chain of three clocks, the counter moves to 13 and the clocks get
// 11, 12 and 13 from the bottom up.
void RefinableObjClock::Tick()
{
   // The chain of single parents above this clock takes consecutive values from one
   // increment of the counter (the values of one tick after the other); the clock that ends
   // it, if it has several parents, then ticks each of them in turn.
   uint64_t n = 1;
   RefinableObjClock* c = this;
   // Ends at a clock with no parent or with several. It relies on the tree having no loop, which
   // AddParent checks.
   while (c->mSingleParent != nullptr)
   {
      c = c->mSingleParent;
      ++n;
   }
   // fetch_add returns the value before the addition, so the numbers t + 1 to t + n belong to this
   // call alone, even when other threads tick at the same time.
   uint64_t t = gClockTick.fetch_add(n);
   for (RefinableObjClock* d = this;; d = d->mSingleParent)
   {
      d->mTick = ++t;
      if (d == c) break;
   }
   if (!c->mParentList.empty()) c->TickParents();
}

// Each parent starts its own climb, so an ancestor reached by two routes is ticked twice and keeps
// the later number.
void RefinableObjClock::TickParents()
{
   for (RefinableObjClock* p : mParentList) p->Tick();
}

// Keeps three views of the parents in step: the set for lookup, the sorted list for ticking, and
// the single-parent shortcut, which is set only when there is exactly one.
void RefinableObjClock::InsertParent(RefinableObjClock* p)
{
   // A parent already present must not enter the list again, or it would be ticked twice per
   // change.
   if (!mParents.insert(p).second) return;
   mParentList.insert(
      std::lower_bound(mParentList.begin(), mParentList.end(), p, std::less<RefinableObjClock*>()),
      p);
   mSingleParent = mParentList.size() == 1 ? mParentList.front() : nullptr;
}

void RefinableObjClock::EraseParent(RefinableObjClock* p)
{
   // Leaving here for an unknown parent guarantees that the find below succeeds; erasing the end
   // iterator would be undefined.
   if (mParents.erase(p) == 0) return;
   mParentList.erase(std::find(mParentList.begin(), mParentList.end(), p));
   mSingleParent = mParentList.size() == 1 ? mParentList.front() : nullptr;
}

// Links both sides: the child set here, the parent set through AddParent. The final tick marks the
// new child as a change of this clock.
void RefinableObjClock::AddChild(RefinableObjClock& child)
{
   const bool inserted = mChildren.insert(&child).second;
   try
   {
      child.AddParent(*this);
   }
   catch (...)
   {
      // Leave no half-made link behind.
      if (inserted) mChildren.erase(&child);
      throw;
   }
   Tick();
}

void RefinableObjClock::RemoveChild(RefinableObjClock& child)
{
   mChildren.erase(&child);
   child.EraseParent(this);
   Tick();
}

void RefinableObjClock::AddParent(RefinableObjClock& parent)
{
   if (&parent == this)
      throw DelmoraException("RefinableObjClock::AddParent(..) child == Parent !!");
   // If this clock is already above the intended parent, the link would close a ring and Tick
   // would never end. With A a child of B, making B a child of A throws here.
   if (parent.HasParent(*this))
      throw DelmoraException("RefinableObjClock::AddParent(..) Loop in clock tree !!");
   InsertParent(&parent);
}

// Takes over an existing time without drawing a new number. With other at 7, a parent at 5 is
// raised to 7, while one at 9 is left alone and the climb stops there.
void RefinableObjClock::UpdateFrom(const RefinableObjClock& other)
{
   mTick = other.mTick;
   for (RefinableObjClock* p : mParents)
      if (p->mTick < mTick) p->UpdateFrom(*this);
}

// Searches all ancestors depth first; the clock does not count as its own parent.
bool RefinableObjClock::HasParent(const RefinableObjClock& clock) const
{
   for (const RefinableObjClock* p : mParents)
   {
      if (p == &clock) return true;
      if (p->HasParent(clock)) return true;
   }
   return false;
}

void RefinableObjClock::Print() const
{
   std::cout << "Clock():" << mTick << std::endl;
}

} // namespace Delmora
