// Parameter categories (a fixed tree built once at start-up) and change clocks.
#ifndef DELMORA_REFINABLEPARTYPE_H
#define DELMORA_REFINABLEPARTYPE_H

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>
#include <string>

namespace Delmora
{

/// A node of the tree of parameter categories. Categories are compared by id.
class RefinableParType
{
public:
   RefinableParType(const RefinableParType* parent, const std::string& name);
   RefinableParType(const RefinableParType&) = delete;
   RefinableParType& operator=(const RefinableParType&) = delete;

   /// True when this category is `other` or lies below it in the tree.
   bool IsSameOrDescendantOf(const RefinableParType* other) const;
   bool IsSameOrDescendantOf(const RefinableParType& other) const
   {
      return IsSameOrDescendantOf(&other);
   }

   const RefinableParType* GetParent() const { return mpParent; }
   const std::string& GetName() const { return mName; }
   int32_t GetId() const { return mId; }

   bool operator==(const RefinableParType& other) const { return mId == other.mId; }
   bool operator!=(const RefinableParType& other) const { return mId != other.mId; }

private:
   const RefinableParType* mpParent;
   std::string mName;
   int32_t mId;
};

/// Next category id (starts at 0, incremented after each use).
extern int32_t gCategoryIdCounter;

// Group 1: root
extern const RefinableParType* gCategoryRoot;
// Group 2: scattering power
extern const RefinableParType* gCategoryScatteringPower;
extern const RefinableParType* gCategoryResonantScattering;
extern const RefinableParType* gCategoryTemperature;
extern const RefinableParType* gCategoryIsotropic;
extern const RefinableParType* gCategoryAnisotropic;
// Group 3: scatterer
extern const RefinableParType* gCategoryScatterer;
extern const RefinableParType* gCategoryTranslation;
extern const RefinableParType* gCategoryTranslationX;
extern const RefinableParType* gCategoryTranslationY;
extern const RefinableParType* gCategoryTranslationZ;
extern const RefinableParType* gCategoryOrientation;
extern const RefinableParType* gCategoryConformation;
extern const RefinableParType* gCategoryBondLength;
extern const RefinableParType* gCategoryBondAngle;
extern const RefinableParType* gCategoryDihedralAngle;
extern const RefinableParType* gCategoryOrthX;
extern const RefinableParType* gCategoryOrthY;
extern const RefinableParType* gCategoryOrthZ;
extern const RefinableParType* gCategoryOccupancy;
// Group 4: unit cell
extern const RefinableParType* gCategoryUnitCell;
extern const RefinableParType* gCategoryUnitCellLength;
extern const RefinableParType* gCategoryUnitCellAngle;
// Group 5: crystal
extern const RefinableParType* gCategoryCrystal;
// Group 6: scattering data
extern const RefinableParType* gCategoryScatteringData;
extern const RefinableParType* gCategoryScaleFactor;
extern const RefinableParType* gCategoryProfile;
extern const RefinableParType* gCategoryProfileType;
extern const RefinableParType* gCategoryProfileWidth;
extern const RefinableParType* gCategoryProfileAsymmetry;
extern const RefinableParType* gCategoryCorrection;
extern const RefinableParType* gCategoryIntensityCorrection;
extern const RefinableParType* gCategoryAbsorption;
extern const RefinableParType* gCategoryPolarization;
extern const RefinableParType* gCategoryExtinction;
extern const RefinableParType* gCategoryReflectionPosition;
extern const RefinableParType* gCategoryBackground;
extern const RefinableParType* gCategoryRadiation;
extern const RefinableParType* gCategoryWavelength;

/// Use-counted initialiser of one category group (1 root, 2 scattering power, 3 scatterer,
/// 4 unit cell, 5 crystal, 6 scattering data). The first initialiser of a group builds its
/// categories, the last one to be destroyed deletes them and nulls their globals.
class CategoryGroupInitialiser
{
public:
   explicit CategoryGroupInitialiser(int group);
   ~CategoryGroupInitialiser();
   CategoryGroupInitialiser(const CategoryGroupInitialiser&) = delete;
   CategoryGroupInitialiser& operator=(const CategoryGroupInitialiser&) = delete;

   /// Current use count of a group (1..6); 0 for an unknown group.
   static int32_t GetUseCount(int group);

private:
   int mGroup;
};

// Every source file that includes this header holds one initialiser per group, in the
// order 1..6 (root first, unit cell before crystal), so the categories exist before any
// later static object of that file is constructed and outlive it at exit.
static CategoryGroupInitialiser sCategoryGroupInitialiser1(1);
static CategoryGroupInitialiser sCategoryGroupInitialiser2(2);
static CategoryGroupInitialiser sCategoryGroupInitialiser3(3);
static CategoryGroupInitialiser sCategoryGroupInitialiser4(4);
static CategoryGroupInitialiser sCategoryGroupInitialiser5(5);
static CategoryGroupInitialiser sCategoryGroupInitialiser6(6);

/// Global tick counter of all clocks (0 at program start); atomic, so that clocks ticked by
/// an optimisation worker and by the GUI thread never share a tick.
extern std::atomic<uint64_t> gClockTick;

/// Change clock. Clocks are linked into a graph: ticking a clock ticks every parent.
/// A clock does not own the clocks it points to; destroying it unlinks it from both sides.
class RefinableObjClock
{
public:
   RefinableObjClock();
   /// The copy has the same tick and is linked to the same parents and children as the original.
   RefinableObjClock(const RefinableObjClock& old);
   /// Copies the tick only; the links of this clock are kept.
   RefinableObjClock& operator=(const RefinableObjClock& old);
   ~RefinableObjClock();

   bool operator<(const RefinableObjClock& rhs) const { return mTick < rhs.mTick; }
   bool operator>(const RefinableObjClock& rhs) const { return rhs < *this; }
   bool operator<=(const RefinableObjClock& rhs) const { return !(rhs < *this); }
   bool operator>=(const RefinableObjClock& rhs) const { return !(*this < rhs); }

   /// Takes the next global tick, then ticks every parent.
   void Tick();
   /// Sets the tick back to 0 (older than anything that ticked).
   void Reset() { mTick = 0; }
   /// Makes `child` a child of this clock (both directions), then ticks this clock.
   void AddChild(RefinableObjClock& child);
   /// Unlinks `child` from this clock (both directions), then ticks this clock.
   void RemoveChild(RefinableObjClock& child);
   /// Enters `parent` in the parent set only (no tick, no child link). Refuses self and loops.
   void AddParent(RefinableObjClock& parent);
   /// Copies the other tick (also an older one), then updates older parents the same way.
   void UpdateFrom(const RefinableObjClock& other);
   /// True when `clock` is a parent of this clock or, recursively, of one of its parents.
   bool HasParent(const RefinableObjClock& clock) const;

   uint64_t GetTick() const { return mTick; }
   const std::set<RefinableObjClock*>& GetChildren() const { return mChildren; }
   const std::set<RefinableObjClock*>& GetParents() const { return mParents; }
   void Print() const;

private:
   uint64_t mTick;
   std::set<RefinableObjClock*> mChildren;
   std::set<RefinableObjClock*> mParents;
   // The parents again, in the set's order, for Tick (walked on every change of a value).
   std::vector<RefinableObjClock*> mParentList;
   // The parent when there is exactly one, else null: Tick walks such chains in a loop.
   RefinableObjClock* mSingleParent;
   void InsertParent(RefinableObjClock* p);
   void EraseParent(RefinableObjClock* p);
   void TickParents();
};

} // namespace Delmora

#endif
