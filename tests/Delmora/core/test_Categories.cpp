// Parameter categories and change clocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableParType.h"

using namespace Delmora;

namespace
{

// Read during this file's static initialisation, after the category initialisers of the
// header have run: nothing may have ticked a clock before main.
const uint64_t sTickAtStaticInit = gClockTick;
const RefinableParType* const sCrystalAtStaticInit = gCategoryCrystal;

struct CategoryRow
{
   const RefinableParType* const* var;
   const char* name;
   const RefinableParType* const* parent; // null for the root
   int group;
};

// The category table, in creation order (id = row index).
const std::vector<CategoryRow>& CategoryTable()
{
   static const std::vector<CategoryRow> table = {
      {&gCategoryRoot, "Delmora++", nullptr, 1},
      {&gCategoryScatteringPower, "Scattering Power", &gCategoryRoot, 2},
      {&gCategoryResonantScattering, "Resonant Scatt.", &gCategoryScatteringPower, 2},
      {&gCategoryTemperature, "Temperature", &gCategoryScatteringPower, 2},
      {&gCategoryIsotropic, "Isotropic", &gCategoryTemperature, 2},
      {&gCategoryAnisotropic, "Anisotropic", &gCategoryIsotropic, 2},
      {&gCategoryScatterer, "Scatterer", &gCategoryRoot, 3},
      {&gCategoryTranslation, "Translation", &gCategoryScatterer, 3},
      {&gCategoryTranslationX, "Translation along X", &gCategoryTranslation, 3},
      {&gCategoryTranslationY, "Translation along Y", &gCategoryTranslation, 3},
      {&gCategoryTranslationZ, "Translation along Z", &gCategoryTranslation, 3},
      {&gCategoryOrientation, "Orientation", &gCategoryScatterer, 3},
      {&gCategoryConformation, "Conformation", &gCategoryScatterer, 3},
      {&gCategoryBondLength, "BondLengths", &gCategoryConformation, 3},
      {&gCategoryBondAngle, "Bond Angles", &gCategoryConformation, 3},
      {&gCategoryDihedralAngle, "Dihedral Angles ", &gCategoryConformation, 3},
      {&gCategoryOrthX, "Orth. X coordinates", &gCategoryConformation, 3},
      {&gCategoryOrthY, "Orth. Y coordinates", &gCategoryConformation, 3},
      {&gCategoryOrthZ, "Orth. Z coordinates", &gCategoryConformation, 3},
      {&gCategoryOccupancy, "Occupancy", &gCategoryScatterer, 3},
      {&gCategoryUnitCell, "Unit Cell", &gCategoryRoot, 4},
      {&gCategoryUnitCellLength, "Unit Cell Length", &gCategoryUnitCell, 4},
      {&gCategoryUnitCellAngle, "Unit Cell Angle", &gCategoryUnitCell, 4},
      {&gCategoryCrystal, "Crystal", &gCategoryUnitCell, 5},
      {&gCategoryScatteringData, "Scattering Data", &gCategoryRoot, 6},
      {&gCategoryScaleFactor, "Scale Factor", &gCategoryRoot, 6},
      {&gCategoryProfile, "Profile", &gCategoryScatteringData, 6},
      {&gCategoryProfileType, "Type", &gCategoryProfile, 6},
      {&gCategoryProfileWidth, "Width", &gCategoryProfile, 6},
      {&gCategoryProfileAsymmetry, "Asymmetry", &gCategoryProfile, 6},
      {&gCategoryCorrection, "Correction", &gCategoryScatteringData, 6},
      {&gCategoryIntensityCorrection, "Intensities", &gCategoryCorrection, 6},
      {&gCategoryAbsorption, "Absorption", &gCategoryIntensityCorrection, 6},
      {&gCategoryPolarization, "Polarization", &gCategoryIntensityCorrection, 6},
      {&gCategoryExtinction, "Extinction", &gCategoryIntensityCorrection, 6},
      {&gCategoryReflectionPosition, "Reflections Positions", &gCategoryCorrection, 6},
      {&gCategoryBackground, "Background", &gCategoryScatteringData, 6},
      {&gCategoryRadiation, "Radiation", &gCategoryRoot, 6},
      {&gCategoryWavelength, "Wavelength", &gCategoryRadiation, 6},
   };
   return table;
}

} // namespace

TEST(Categories, TableOfIdsNamesAndParents)
{
   const std::vector<CategoryRow>& table = CategoryTable();
   ASSERT_EQ(table.size(), 39u);
   for (size_t i = 0; i < table.size(); ++i)
   {
      SCOPED_TRACE(table[i].name);
      const RefinableParType* c = *table[i].var;
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->GetId(), int32_t(i));
      EXPECT_EQ(c->GetName(), std::string(table[i].name));
      if (table[i].parent == nullptr)
         EXPECT_EQ(c->GetParent(), nullptr);
      else
         EXPECT_EQ(c->GetParent(), *table[i].parent);
   }
   EXPECT_EQ(gCategoryDihedralAngle->GetName(), "Dihedral Angles "); // trailing blank kept
   EXPECT_EQ(gCategoryIdCounter, 39);
}

TEST(Categories, EachGroupBuiltOnceBeforeMain)
{
   // This file, the library's own files and others hold initialisers: every group is in use,
   // its nodes were built once (ids 0..38 with no gaps) and were there during static init.
   for (int g = 1; g <= 6; ++g)
      EXPECT_GE(CategoryGroupInitialiser::GetUseCount(g), 2) << "group " << g;
   EXPECT_EQ(CategoryGroupInitialiser::GetUseCount(0), 0);
   EXPECT_EQ(CategoryGroupInitialiser::GetUseCount(7), 0);
   EXPECT_EQ(sCrystalAtStaticInit, gCategoryCrystal);
   EXPECT_EQ(gCategoryCrystal->GetParent(), gCategoryUnitCell);
}

TEST(Categories, ExtraInitialiserDoesNotRebuild)
{
   const RefinableParType* before = gCategoryScatterer;
   const int32_t count = CategoryGroupInitialiser::GetUseCount(3);
   {
      CategoryGroupInitialiser extra(3);
      EXPECT_EQ(CategoryGroupInitialiser::GetUseCount(3), count + 1);
      EXPECT_EQ(gCategoryScatterer, before);
   }
   EXPECT_EQ(CategoryGroupInitialiser::GetUseCount(3), count);
   EXPECT_EQ(gCategoryScatterer, before);
   EXPECT_EQ(gCategoryIdCounter, 39);
}

TEST(Categories, IsSameOrDescendantOf)
{
   struct Case
   {
      const RefinableParType* const* cat;
      const RefinableParType* const* other;
      bool expected;
   };
   const Case cases[] = {
      {&gCategoryTranslationX, &gCategoryTranslation, true},
      {&gCategoryTranslationX, &gCategoryScatterer, true},
      {&gCategoryTranslationX, &gCategoryRoot, true},
      {&gCategoryScaleFactor, &gCategoryScatteringData, false},
      {&gCategoryScaleFactor, &gCategoryRoot, true},
      {&gCategoryCrystal, &gCategoryUnitCell, true},
      {&gCategoryAnisotropic, &gCategoryIsotropic, true},
      {&gCategoryIsotropic, &gCategoryAnisotropic, false},
      {&gCategoryOccupancy, &gCategoryTranslation, false},
      {&gCategoryTranslation, &gCategoryTranslationX, false},
      {&gCategoryWavelength, &gCategoryWavelength, true},
      {&gCategoryRoot, &gCategoryRoot, true},
      {&gCategoryRoot, &gCategoryScatterer, false},
   };
   for (const Case& c : cases)
      EXPECT_EQ((*c.cat)->IsSameOrDescendantOf(*c.other), c.expected)
         << (*c.cat)->GetName() << " / " << (*c.other)->GetName();
   EXPECT_FALSE(gCategoryRoot->IsSameOrDescendantOf(static_cast<const RefinableParType*>(nullptr)));
}

TEST(Categories, ComparedById)
{
   EXPECT_TRUE(*gCategoryTranslation == *gCategoryTranslation);
   EXPECT_TRUE(*gCategoryTranslation != *gCategoryOrientation);
}

//######################################################################
// Clocks
//######################################################################

TEST(Clock, NothingTicksBeforeMainAndTicksCount)
{
   EXPECT_EQ(sTickAtStaticInit, 0u);
   RefinableObjClock never, once;
   EXPECT_EQ(never.GetTick(), 0u);
   const uint64_t before = gClockTick;
   once.Tick();
   EXPECT_EQ(once.GetTick(), before + 1);
   EXPECT_EQ(gClockTick, before + 1);
   EXPECT_TRUE(never < once);
   EXPECT_FALSE(once < never);
   EXPECT_FALSE(once < once);
   once.Reset();
   EXPECT_EQ(once.GetTick(), 0u);
}

TEST(Clock, ComparisonUsesFullSixtyFourBits)
{
   // Ticks above 2^32 compare high word first.
   const uint64_t saved = gClockTick;
   RefinableObjClock low, high;
   gClockTick = 0xFFFFFFFEull;
   low.Tick();  // 0xFFFFFFFF
   high.Tick(); // 0x100000000
   EXPECT_EQ(high.GetTick(), 0x100000000ull);
   EXPECT_TRUE(low < high);
   EXPECT_FALSE(high < low);
   gClockTick = saved > high.GetTick() ? saved : high.GetTick();
}

TEST(Clock, ParentsTickAfterChild)
{
   RefinableObjClock grand, parent, child;
   grand.AddChild(parent);
   parent.AddChild(child);
   child.Tick();
   EXPECT_TRUE(child < parent);
   EXPECT_TRUE(parent < grand);
   EXPECT_EQ(parent.GetTick(), child.GetTick() + 1);
   EXPECT_EQ(grand.GetTick(), child.GetTick() + 2);
   // AddChild and RemoveChild tick the parent.
   RefinableObjClock other;
   const uint64_t before = grand.GetTick();
   grand.AddChild(other);
   EXPECT_GT(grand.GetTick(), before);
   EXPECT_EQ(other.GetParents().count(&grand), 1u);
   const uint64_t t = grand.GetTick();
   grand.RemoveChild(other);
   EXPECT_GT(grand.GetTick(), t);
   EXPECT_TRUE(other.GetParents().empty());
   EXPECT_EQ(grand.GetChildren().count(&other), 0u);
}

TEST(Clock, DiamondTicksTwice)
{
   RefinableObjClock g, p1, p2, c;
   g.AddChild(p1);
   g.AddChild(p2);
   p1.AddChild(c);
   p2.AddChild(c); // allowed: two parents sharing a grandparent
   const uint64_t before = gClockTick;
   c.Tick();
   EXPECT_EQ(gClockTick, before + 5); // c, p1, g, p2, g
   EXPECT_TRUE(c.HasParent(g));
   EXPECT_TRUE(c.HasParent(p1));
   EXPECT_FALSE(g.HasParent(c));
}

TEST(Clock, ChainBelowADiamondTakesConsecutiveValues)
{
   // a -> b -> c in a chain, c under p and q, both under g: one tick of a gives a, b, c the
   // next three values, then the parents of c in address order, each followed by g.
   RefinableObjClock g, p, q, c, b, a;
   g.AddChild(p);
   g.AddChild(q);
   p.AddChild(c);
   q.AddChild(c);
   c.AddChild(b);
   b.AddChild(a);
   RefinableObjClock* first = &p < &q ? &p : &q;
   RefinableObjClock* second = &p < &q ? &q : &p;
   const uint64_t t = gClockTick;
   a.Tick();
   EXPECT_EQ(a.GetTick(), t + 1);
   EXPECT_EQ(b.GetTick(), t + 2);
   EXPECT_EQ(c.GetTick(), t + 3);
   EXPECT_EQ(first->GetTick(), t + 4);
   EXPECT_EQ(second->GetTick(), t + 6);
   EXPECT_EQ(g.GetTick(), t + 7);
   EXPECT_EQ(gClockTick, t + 7);
   // From the middle of the chain: the clock below keeps its value.
   b.Tick();
   EXPECT_EQ(a.GetTick(), t + 1);
   EXPECT_EQ(b.GetTick(), t + 8);
   EXPECT_EQ(c.GetTick(), t + 9);
   EXPECT_EQ(g.GetTick(), t + 13);
   // With one of the two parents unlinked the chain runs up to g.
   q.RemoveChild(c);
   const uint64_t v = gClockTick;
   a.Tick();
   EXPECT_EQ(c.GetTick(), v + 3);
   EXPECT_EQ(p.GetTick(), v + 4);
   EXPECT_EQ(g.GetTick(), v + 5);
   EXPECT_EQ(gClockTick, v + 5);
   // A copy of a clock ticks its parents too.
   RefinableObjClock copy(b);
   const uint64_t w = gClockTick;
   copy.Tick();
   EXPECT_EQ(copy.GetTick(), w + 1);
   EXPECT_EQ(c.GetTick(), w + 2);
   EXPECT_EQ(g.GetTick(), w + 4);
   // A plain chain to a root: one value per clock, the root last.
   RefinableObjClock top, mid, low;
   top.AddChild(mid);
   mid.AddChild(low);
   const uint64_t u = gClockTick;
   low.Tick();
   EXPECT_EQ(low.GetTick(), u + 1);
   EXPECT_EQ(mid.GetTick(), u + 2);
   EXPECT_EQ(top.GetTick(), u + 3);
   EXPECT_EQ(gClockTick, u + 3);
}

TEST(Clock, LoopsAreRefusedWithoutHalfLinks)
{
   const bool guard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true; // no save file from these exceptions
   RefinableObjClock a, b, c;
   try
   {
      a.AddParent(a);
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(), "RefinableObjClock::AddParent(..) child == Parent !!");
   }
   try
   {
      a.AddChild(a);
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(), "RefinableObjClock::AddParent(..) child == Parent !!");
   }
   EXPECT_TRUE(a.GetChildren().empty());
   EXPECT_TRUE(a.GetParents().empty());

   a.AddChild(b);
   b.AddChild(c);
   const uint64_t tick = c.GetTick();
   try
   {
      c.AddChild(a); // a is an ancestor of c
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(), "RefinableObjClock::AddParent(..) Loop in clock tree !!");
   }
   EXPECT_TRUE(c.GetChildren().empty()); // no half-made link left behind
   EXPECT_EQ(a.GetParents().count(&c), 0u);
   EXPECT_EQ(c.GetTick(), tick); // nothing ticked
   gDelmoraExceptionSaveGuard = guard;
}

TEST(Clock, RefusedLinkLeavesNoDanglingPointer)
{
   // A refused AddChild followed by the destruction of the child must not leave the parent
   // pointing at freed memory (AddressSanitizer catches it when it does).
   const bool guard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   RefinableObjClock top;
   {
      std::unique_ptr<RefinableObjClock> child(new RefinableObjClock);
      child->AddChild(top);
      EXPECT_THROW(top.AddChild(*child), DelmoraException);
      child->RemoveChild(top);
   }
   EXPECT_TRUE(top.GetChildren().empty());
   EXPECT_TRUE(top.GetParents().empty());
   top.Tick();
   gDelmoraExceptionSaveGuard = guard;
}

TEST(Clock, DestructionUnlinksBothSides)
{
   RefinableObjClock parent1, parent2;
   std::unique_ptr<RefinableObjClock> child(new RefinableObjClock);
   parent1.AddChild(*child);
   parent2.AddChild(*child);
   const uint64_t t1 = parent1.GetTick(), t2 = parent2.GetTick();
   child.reset(); // each parent ticks
   EXPECT_GT(parent1.GetTick(), t1);
   EXPECT_GT(parent2.GetTick(), t2);
   EXPECT_TRUE(parent1.GetChildren().empty());
   EXPECT_TRUE(parent2.GetChildren().empty());

   RefinableObjClock c1;
   std::unique_ptr<RefinableObjClock> parent(new RefinableObjClock);
   parent->AddChild(c1);
   const uint64_t tc = c1.GetTick();
   parent.reset(); // the child keeps its tick and forgets the parent
   EXPECT_EQ(c1.GetTick(), tc);
   EXPECT_TRUE(c1.GetParents().empty());
   c1.Tick();
}

TEST(Clock, CopyIsLinkedLikeTheOriginal)
{
   RefinableObjClock parent, child;
   std::unique_ptr<RefinableObjClock> original(new RefinableObjClock);
   parent.AddChild(*original);
   original->AddChild(child);
   std::unique_ptr<RefinableObjClock> copy(new RefinableObjClock(*original));
   EXPECT_EQ(copy->GetTick(), original->GetTick());
   EXPECT_EQ(copy->GetParents().count(&parent), 1u);
   EXPECT_EQ(copy->GetChildren().count(&child), 1u);
   const uint64_t tp = parent.GetTick();
   copy->Tick(); // ticks the same parents as the original would
   EXPECT_GT(parent.GetTick(), tp);
   // Either may die first without leaving a dangling pointer anywhere.
   original.reset();
   copy.reset();
   EXPECT_TRUE(parent.GetChildren().empty());
   EXPECT_TRUE(child.GetParents().empty());
   child.Tick();
}

TEST(Clock, UpdateFrom)
{
   RefinableObjClock parent, clock, older, newer;
   older.Tick();
   parent.AddChild(clock);
   clock.Tick();
   newer.Tick();
   const uint64_t parentTick = parent.GetTick();
   // From an older clock: the tick goes down, the newer parent is left alone.
   clock.UpdateFrom(older);
   EXPECT_EQ(clock.GetTick(), older.GetTick());
   EXPECT_EQ(parent.GetTick(), parentTick);
   // From a newer clock: older parents follow.
   clock.UpdateFrom(newer);
   EXPECT_EQ(clock.GetTick(), newer.GetTick());
   EXPECT_EQ(parent.GetTick(), newer.GetTick());
}
