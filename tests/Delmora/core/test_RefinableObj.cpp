// The refinable object base: parameters, saved sets, options, sub-objects, printout and
// the optimisation hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/WindowHooks.h"

using namespace Delmora;

namespace
{

using tarsel_test::CoutState;
using tarsel_test::NoSave;

// Serves as both the upper bound and the period of the angles below, so that their allowed range
// is exactly one turn.
const REAL kTwoPi = 6.2831855f;

// A small model object: a position, an occupancy and an orientation angle.
class Thing : public RefinableObj
{
public:
   // The parameters are added in the fixed order x, y, z, Occ, Phi, and the tests address them by
   // the indices 0 to 4. Each one points at a member of this object, so a test can read a result
   // from the field, or write the field directly to change a value behind the parameter's back.
   // Occupancy starts on its upper limit of 1, which matters to tests that expect it to move.
   explicit Thing(const std::string& name = "thing", bool internal = false)
      : RefinableObj(internal), x(0.1f), y(0.2f), z(0.3f), occ(1), phi(1)
   {
      SetName(name);
      AddPar(Par("x", &x, 0, 1, gCategoryTranslationX, false, true, 1, 1));
      AddPar(Par("y", &y, 0, 1, gCategoryTranslationY, false, true, 1, 1));
      AddPar(Par("z", &z, 0, 1, gCategoryTranslationZ, false, true, 1, 1));
      AddPar(Par("Occ", &occ, 0, 1, gCategoryOccupancy, true, false, 1, 1));
      AddPar(Par("Phi", &phi, 0, kTwoPi, gCategoryOrientation, false, true, 57.29578f, kTwoPi));
      // One clock serves all five parameters; a test that has to tell them apart assigns separate
      // clocks afterwards.
      for (int32_t i = 0; i < GetParCount(); ++i) GetPar(i).AssignClock(clock);
   }
   // Fills in what the five parameters share: an absolute derivative step, not fixed, in use. The
   // three flags after the step model are limited, fixed and used, in that order.
   static RefinablePar Par(const std::string& name, REAL* v, REAL min, REAL max,
                           const RefinableParType* type, bool limited, bool periodic, REAL scale,
                           REAL period)
   {
      return RefinablePar(name, v, min, max, type, REFPAR_DERIV_STEP_ABSOLUTE, limited, false, true,
                          periodic, scale, period);
   }
   // Reads the flag before calling the base, so that a test can tell whether the object was
   // already marked as being optimised when its preparation began. The base call must stay, since
   // it carries the preparation on to the sub-objects.
   void Prepare() override
   {
      ++prepareCount;
      flagDuringPrepare = IsBeingOptimized();
      RefinableObj::Prepare();
   }
   REAL x, y, z, occ, phi;
   RefinableObjClock clock;
   int prepareCount = 0;
   bool flagDuringPrepare = false;
};

// calc(i) = 3 p + i, a least-squares function linear in its parameter.
class Linear : public RefinableObj
{
public:
   // Both parameters are unlimited, so the bounds of -10 and 10 do not cut a derivative step
   // short. The final true on q makes it fixed, which gives the derivative test a parameter that
   // must not move.
   Linear() : RefinableObj(true), p(2)
   {
      AddPar(
         RefinablePar("p", &p, -10, 10, gCategoryScaleFactor, REFPAR_DERIV_STEP_ABSOLUTE, false));
      // An absolute step of 0.001 is small beside p = 2, yet large enough for the difference of
      // two results to survive single precision to about three decimals.
      GetPar(0).SetDerivStep(1e-3f);
      AddPar(RefinablePar("q", &q, -10, 10, gCategoryScaleFactor, REFPAR_DERIV_STEP_ABSOLUTE, false,
                          true));
   }
   unsigned int GetLSQFunctionCount() const override { return 1; }
   // The result is a reference to one member that each call overwrites, so a caller comparing two
   // evaluations has to copy the first before asking for the second. The function number is
   // ignored, as there is only one function.
   const RealVector& GetLSQCalc(const unsigned int) const override
   {
      calc.Resize(4);
      for (int32_t i = 0; i < 4; ++i) calc(i) = 3 * p + REAL(i) + q;
      ++calls;
      return calc;
   }
   REAL p, q = 0;
   mutable RealVector calc;
   // Counts the evaluations, which shows how many a derivative costs. Mutable, like the vector
   // above, because the calculation is a const method.
   mutable int calls = 0;
};

// A restraint with a constant cost, so that the total of an object can be worked out by hand.
class CostRestraint : public Restraint
{
public:
   explicit CostRestraint(REAL c) : Restraint(gCategoryBondLength), cost(c) {}
   REAL GetLogLikelihood() const override { return cost; }
   REAL cost;
};

// Runs f and returns what it wrote to standard output. f has to return normally and must not start
// a capture of its own: GoogleTest allows one capture at a time, and an exception would skip the
// call that ends it. Tests expecting an exception therefore pair the two capture calls themselves.
std::string CaptureStdout(const std::function<void()>& f)
{
   testing::internal::CaptureStdout();
   f();
   return testing::internal::GetCapturedStdout();
}

} // namespace

//######################################################################
// Construction, names, registries
//######################################################################

TEST(RefinableObj, ConstructionAndGlobalRegistry)
{
   EXPECT_EQ(gRefinableObjRegistry.GetName(), "Global RefinableObj registry");
   EXPECT_EQ(gTopRefinableObjRegistry.GetName(), "Global Top RefinableObj registry");
   // These zero counts depend on earlier tests in the same process having destroyed their
   // registered objects.
   EXPECT_EQ(gTopRefinableObjRegistry.GetCount(), 0);
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), 0); // no object has static storage
   EXPECT_EQ(gRefinableObjRegistry.WXGet(), nullptr);
   EXPECT_EQ(gTopRefinableObjRegistry.WXGet(), nullptr);
   const int32_t before = gRefinableObjRegistry.GetCount();
   {
      // The inner scope destroys both objects before the last count, which shows that the
      // destructor takes an object out of the global registry again.
      RefinableObj obj;
      EXPECT_EQ(obj.GetParCount(), 0);
      // -1 means that no free list has been built, as opposed to 0, a list that was built and came
      // out empty.
      EXPECT_EQ(obj.GetFreeParCount(), -1);
      EXPECT_EQ(obj.GetClassName(), "RefinableObj");
      // A new object goes to the end of the registry, so its index equals the count from before it
      // was created.
      EXPECT_EQ(gRefinableObjRegistry.Find(obj), before);
      RefinableObj internal(true);
      // An object built with the internal flag stays out of the global registry, and so the count
      // grows by one for the two objects.
      EXPECT_EQ(gRefinableObjRegistry.Find(internal), -1);
      EXPECT_EQ(gRefinableObjRegistry.GetCount(), before + 1);
      EXPECT_EQ(obj.GetSubObjectRegistry().GetName(), "Registry for sub-objects");
      EXPECT_EQ(obj.GetClientRegistry().GetName(), "Registry for Clients");
      obj.SetName("Cimetidine");
      EXPECT_EQ(obj.GetName(), "Cimetidine");
      // Naming the object also renames its sub-object registry, which had a generic title until
      // then.
      EXPECT_EQ(obj.GetSubObjectRegistry().GetName(), "Registry for sub-objects of Cimetidine");
      EXPECT_FALSE(obj.IsBeingOptimized());
      EXPECT_EQ(obj.GetLogLikelihood(), 0);
      EXPECT_EQ(obj.GetLSQFunctionCount(), 0u);
   }
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), before);
}

TEST(RefinableObj, ClientsAndSubObjects)
{
   const int32_t before = gRefinableObjRegistry.GetCount();
   // Not internal, so this object accounts for the one extra entry in the last count of the test.
   Thing sub("sub");
   {
      RefinableObj owner;
      owner.AddSubObject(sub);
      sub.AddClient(owner);
      EXPECT_EQ(owner.GetSubObjectRegistry().GetCount(), 1);
      EXPECT_EQ(sub.GetClientRegistry().GetCount(), 1);
      // Declared after owner and therefore destroyed before it. Taking it out of owner first means
      // that owner's destructor, which visits its sub-objects, no longer meets it.
      RefinableObj other;
      owner.AddSubObject(other);
      owner.RemoveSubObject(other);
      EXPECT_EQ(owner.GetSubObjectRegistry().GetCount(), 1);
   }
   // The owner's destructor removed itself from its sub-objects' clients.
   EXPECT_EQ(sub.GetClientRegistry().GetCount(), 0);
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), before + 1);
}

//######################################################################
// Parameters
//######################################################################

TEST(RefinableObj, AddParCopiesAndTicks)
{
   RefinableObj obj(true);
   REAL v = 0.5f;
   RefinableObjClock clock;
   const uint64_t t0 = obj.GetParListClock().GetTick();
   {
      // The clock is assigned before the parameter is added, so the checks below also show that
      // the copy carries the clock along with the value pointer.
      RefinablePar tmp("v", &v, 0, 1, gCategoryRoot);
      tmp.AssignClock(clock);
      obj.AddPar(tmp);
   } // the temporary is gone, the copy stays
   EXPECT_GT(obj.GetParListClock().GetTick(), t0);
   ASSERT_EQ(obj.GetParCount(), 1);
   // The copy still refers to v itself: the object stores no value of its own, so the variable has
   // to outlive any use of the parameter.
   EXPECT_EQ(obj.GetPar(0).GetPointer(), &v);
   EXPECT_EQ(obj.GetPar(0).GetClock(), &clock);
   obj.GetPar(0).SetValue(0.75f);
   EXPECT_EQ(v, 0.75f);
   // A clock that never ticked reads 0, so any other reading shows that SetValue ticked it through
   // the copy.
   EXPECT_NE(clock.GetTick(), 0u);
}

TEST(RefinableObj, SharedParameterListAndClearPar)
{
   Thing thing("t", true);
   RefinableObj list(true);
   // The list only borrows the parameters. If it owned them too, the same five would belong to two
   // objects, and clearing the list would destroy parameters that thing still uses.
   list.SetOwnsParameters(false);
   // Read after both objects exist, because the counter is shared by the clocks and building thing
   // advances it as well.
   const uint64_t t0 = gClockTick;
   list.AddPar(thing);
   EXPECT_EQ(gClockTick, t0 + uint64_t(thing.GetParCount())); // one tick per parameter
   ASSERT_EQ(list.GetParCount(), 5);
   EXPECT_EQ(&list.GetPar(2), &thing.GetPar(2)); // the very same parameters
   // The saved set and the free list are made here so that ClearPar has something to discard; both
   // describe parameters by position and mean nothing once the list is empty.
   list.CreateParamSet("a");
   list.BuildFreeParameterList();
   const uint64_t t1 = list.GetParListClock().GetTick();
   list.ClearPar();
   EXPECT_EQ(list.GetParCount(), 0);
   EXPECT_EQ(list.GetFreeParCount(), -1);
   EXPECT_EQ(list.GetParamSetCount(), 0);
   EXPECT_GT(list.GetParListClock().GetTick(), t1);
   // The parameters are still alive in their owner.
   thing.GetPar(0).SetValue(0.4f);
   EXPECT_EQ(thing.x, 0.4f);
}

TEST(RefinableObj, FindAndGetPar)
{
   NoSave nosave;
   RefinableObj obj(true);
   EXPECT_EQ(obj.FindPar("a"), -1);
   REAL a = 1, b = 2, c = 3;
   obj.AddPar(RefinablePar("a", &a, 0, 10, gCategoryRoot));
   obj.AddPar(RefinablePar("b", &b, 0, 10, gCategoryRoot));
   // Lookup by name gives the index or -1 and respects case; the overload taking an address
   // compares value pointers instead.
   EXPECT_EQ(obj.FindPar("b"), 1);
   EXPECT_EQ(obj.FindPar("a"), 0);
   EXPECT_EQ(obj.FindPar("B"), -1);
   EXPECT_EQ(obj.FindPar(&b), 1);
   EXPECT_EQ(obj.GetPar("b"), &obj.GetPar(1));
   EXPECT_EQ(obj.GetPar(&a), &obj.GetPar(0));
   const RefinableObj& cobj = obj;
   EXPECT_EQ(cobj.GetPar("a"), &cobj.GetPar(0));

   // An unknown name is not an exception here: the object prints a message followed by its own
   // printout and returns null. The rfind from position 0 checks only the beginning of the output,
   // so the printout can change without breaking the test.
   std::string out = CaptureStdout([&] { EXPECT_EQ(obj.GetPar("zz"), nullptr); });
   EXPECT_EQ(
      out.rfind("RefinableObj::GetPar(name):Cannot find parameter :zz\nRefinable Object:", 0), 0u)
      << out;
   out = CaptureStdout([&] { EXPECT_EQ(obj.GetPar(&c), nullptr); });
   EXPECT_EQ(out.rfind("RefinableObj::GetPar(*f):Cannot find parameter :", 0), 0u) << out;

   // Two parameters on one value: a message, and the highest index.
   obj.AddPar(RefinablePar("a2", &a, 0, 10, gCategoryRoot));
   // The value a is now held at index 0 by "a" and at index 2 by "a2", hence the 2.
   out = CaptureStdout([&] { EXPECT_EQ(obj.FindPar(&a), 2); });
   EXPECT_NE(
      out.find(
         "RefinableObj::FindPar(*f) : found duplicate refinable variable name ! This *cannot* be !!"),
      std::string::npos);

   // Two parameters of one name: a library exception (not a stray integer).
   obj.AddPar(RefinablePar("b", &c, 0, 10, gCategoryRoot));
   try
   {
      // The capture is ended on both paths, before ADD_FAILURE when nothing is thrown and at the
      // top of the handler otherwise, so that it cannot swallow the output of later tests.
      testing::internal::CaptureStdout();
      obj.FindPar("b");
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(
         e.GetMessage(),
         "RefinableObj::FindPar(name) : found duplicate refinable variable name ! This *cannot* be !!b");
      EXPECT_NE(out.find(e.GetMessage()), std::string::npos);
   }
   EXPECT_THROW(obj.GetPar("b"), DelmoraException);
}

TEST(RefinableObj, RemovePar)
{
   NoSave nosave;
   RefinableObj obj(true);
   obj.SetName("obj");
   REAL a = 0, b = 0, c = 0, z = 0;
   obj.AddPar(RefinablePar("a", &a, 0, 1, gCategoryRoot));
   obj.AddPar(RefinablePar("b", &b, 0, 1, gCategoryRoot));
   obj.AddPar(RefinablePar("c", &c, 0, 1, gCategoryRoot));
   // Builds a list of three indices, so that the check after the removal can tell an invalidated
   // list from one that never existed.
   obj.BuildFreeParameterList();
   // The pointer has to be taken before the removal, since index 1 belongs to "c" afterwards.
   RefinablePar* pb = &obj.GetPar(1);
   const uint64_t t = obj.GetParListClock().GetTick();
   obj.RemovePar(pb);
   EXPECT_EQ(obj.GetParListClock().GetTick(), t); // no tick
   ASSERT_EQ(obj.GetParCount(), 2);
   EXPECT_EQ(obj.GetPar(0).GetName(), "a");
   EXPECT_EQ(obj.GetPar(1).GetName(), "c");
   EXPECT_EQ(obj.GetFreeParCount(), -1); // stale indices are not used any more
   // Removal hands the parameter back to the caller, who then has to delete it.
   delete pb;                            // not deleted by RemovePar

   // Never added to obj, so removing it must raise and leave the two remaining parameters in
   // place.
   RefinablePar foreign("z", &z, 0, 1, gCategoryRoot);
   try
   {
      obj.RemovePar(&foreign);
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(), "RefinableObj::RemovePar():zis not in this object:obj");
   }
   EXPECT_EQ(obj.GetParCount(), 2);
}

TEST(RefinableObj, FreeParameterListIsASnapshot)
{
   Thing t("t", true);
   t.GetPar(1).SetIsFixed(true);
   t.GetPar(3).SetIsUsed(false);
   t.BuildFreeParameterList();
   // Five parameters less y, which is fixed, and Occ, which is not in use, leave x, z and Phi in
   // their original order.
   ASSERT_EQ(t.GetFreeParCount(), 3);
   EXPECT_EQ(t.GetFreePar(0).GetName(), "x");
   EXPECT_EQ(t.GetFreePar(1).GetName(), "z");
   EXPECT_EQ(t.GetFreePar(2).GetName(), "Phi");
   // Fixing x does not touch the list already built. Only the rebuild below drops it, leaving z
   // and Phi.
   t.GetPar(0).SetIsFixed(true);
   EXPECT_EQ(t.GetFreeParCount(), 3);
   EXPECT_EQ(t.GetFreePar(0).GetName(), "x");
   t.BuildFreeParameterList();
   EXPECT_EQ(t.GetFreeParCount(), 2);
}

//######################################################################
// Saved parameter sets
//######################################################################

TEST(RefinableObj, ParamSetIds)
{
   NoSave nosave;
   Thing t("t", true);
   EXPECT_EQ(t.CreateParamSet("s0"), 0);
   EXPECT_EQ(t.CreateParamSet("s1"), 1);
   EXPECT_EQ(t.CreateParamSet("s2"), 2);
   EXPECT_EQ(t.CreateParamSet("s3"), 3);
   // With 0, 1 and 3 still taken, the next set gets the lowest free number, 2, and the one after
   // it gets 4. An id kept after its set was erased can thus come to name a different set.
   t.EraseParamSet(2);
   EXPECT_EQ(t.CreateParamSet("again"), 2);
   EXPECT_EQ(t.CreateParamSet(), 4);
   EXPECT_EQ(t.GetParamSetName(2), "again");
   EXPECT_EQ(t.GetParamSetName(4), "");
   EXPECT_EQ(t.GetParamSet(0).numElements(), 5);
   // The values of a set follow the order of the parameters, so element 1 is y; the call below
   // reads a single element, here z at position 2.
   EXPECT_FLOAT_EQ(t.GetParamSet(0)(1), 0.2f);
   EXPECT_FLOAT_EQ(t.GetParamSet_ParNumber(0, 2), 0.3f);
}

TEST(RefinableObj, SaveAndRestoreParamSet)
{
   Thing t("t", true);
   t.GetPar(1).SetIsFixed(true); // y
   t.GetPar(2).SetIsUsed(false); // z
   const long id = t.CreateParamSet("start");
   // Written straight to the members, which ticks no clock; the ticks checked below therefore do
   // not come from these lines.
   t.x = 0.9f;
   t.y = 0.8f;
   t.z = 0.7f;
   t.occ = 0.5f;
   // phi unchanged: its clock must not tick for it.
   RefinableObjClock phiClock;
   // Phi gets a clock of its own, because on the shared one the changes to x and occupancy would
   // hide whether it had ticked.
   t.GetPar(4).AssignClock(phiClock);
   t.RestoreParamSet(id);
   EXPECT_FLOAT_EQ(t.x, 0.1f);
   EXPECT_FLOAT_EQ(t.y, 0.8f); // fixed: kept
   EXPECT_FLOAT_EQ(t.z, 0.7f); // not in use: kept
   EXPECT_FLOAT_EQ(t.occ, 1.f);
   EXPECT_EQ(phiClock.GetTick(), 0u);
   EXPECT_NE(t.clock.GetTick(), 0u);

   // SaveParamSet takes every parameter, fixed and unused included.
   t.SaveParamSet(id);
   // Position 1 held 0.2 when the set was created and now holds the current y, although y is
   // fixed: the fixed and used flags guard the restore, not the save.
   EXPECT_FLOAT_EQ(t.GetParamSet(id)(1), 0.8f);
   EXPECT_FLOAT_EQ(t.GetParamSet(id)(2), 0.7f);
}

// Restoring a set and a random move change runs of parameters whose clocks alternate (x and z
// on one clock, y on another, occupancy last on a third; all children of a parent): afterwards
// every clock a changed parameter uses, and the parent, is newer than anything computed before.
TEST(RefinableObj, ChangedParametersLeaveTheirClocksNewer)
{
   Thing t("t", true);
   RefinableObjClock a, b, c, parent;
   // A tick of a child also has to reach the parent, which is what lets code watch a single clock
   // for a whole group.
   for (RefinableObjClock* k : {&a, &b, &c}) parent.AddChild(*k);
   t.GetPar(0).AssignClock(a); // x
   t.GetPar(1).AssignClock(b); // y
   t.GetPar(2).AssignClock(a); // z
   t.GetPar(3).AssignClock(c); // occupancy
   // Phi keeps the clock of the object, which is not among those watched, so it is held out of the
   // test.
   t.GetPar(4).SetIsFixed(true);
   const long id = t.CreateParamSet("start");
   // The cache clock stands for a result computed just before the change: if any clock were not
   // newer, that result would wrongly be taken as up to date. The parent must also be at least as
   // new as its newest child.
   auto expectNewerThan = [&](const RefinableObjClock& cache, const char* what) {
      for (const RefinableObjClock* k : {&a, &b, &c, &parent})
         EXPECT_GT(k->GetTick(), cache.GetTick()) << what;
      EXPECT_GE(parent.GetTick(), std::max({a.GetTick(), b.GetTick(), c.GetTick()})) << what;
   };
   t.x = 0.9f;
   t.y = 0.8f;
   t.z = 0.7f;
   t.occ = 0.5f;
   RefinableObjClock cache;
   cache.Tick();
   // No free list exists yet at this point, so the restore goes by the flags of the parameters
   // themselves.
   t.RestoreParamSet(id);
   EXPECT_FLOAT_EQ(t.z, 0.3f);
   EXPECT_FLOAT_EQ(t.occ, 1.f);
   expectNewerThan(cache, "restore");
   // Restoring the same values again ticks nothing.
   const uint64_t before = parent.GetTick();
   t.RestoreParamSet(id);
   EXPECT_EQ(parent.GetTick(), before);
   t.occ = 0.5f; // off its upper limit, so that the move changes it
   cache.Tick();
   // A random move takes its parameters from the free list, so it has to be built first; without
   // it, nothing of this object would move.
   t.BuildFreeParameterList();
   t.RandomMove(REAL(0.5), gCategoryRoot);
   expectNewerThan(cache, "random move");
}

TEST(RefinableObj, UnknownParamSetRaises)
{
   NoSave nosave;
   Thing t("t", true);
   t.CreateParamSet("only");
   const std::string message = "RefinableObj::FindParamSet(long): Unknown saved set !";
   // Parameter number 0 in the last call is valid, which leaves the unknown set id as the only
   // reason to raise.
   std::vector<std::function<void()>> calls = {
      [&] { t.SaveParamSet(99); },  [&] { t.RestoreParamSet(99); },
      [&] { t.GetParamSet(99); },   [&] { t.GetParamSetName(99); },
      [&] { t.EraseParamSet(99); }, [&] { t.GetParamSet_ParNumber(99, 0); },
   };
   for (size_t i = 0; i < calls.size(); ++i)
   {
      SCOPED_TRACE(i);
      testing::internal::CaptureStdout();
      try
      {
         calls[i]();
         ADD_FAILURE() << "no exception";
      }
      catch (const DelmoraException& e)
      {
         EXPECT_EQ(e.GetMessage(), message);
      }
      // Read after the try block, so the capture is ended whether or not the call raised. The
      // message has to be printed as well as carried by the exception.
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.rfind(message + "\n", 0), 0u) << out;
   }
   // The failed calls, erasing included, leave the one existing set alone.
   EXPECT_EQ(t.GetParamSetCount(), 1);
}

TEST(RefinableObj, RestoreAfterParameterListGrewRaises)
{
   NoSave nosave;
   Thing t("t", true);
   const long id = t.CreateParamSet("start");
   REAL extra = 0.5f;
   // The set holds five values while the object now has six parameters, so values and parameters
   // no longer match up and the restore is refused.
   t.AddPar(RefinablePar("extra", &extra, 0, 1, gCategoryRoot));
   testing::internal::CaptureStdout();
   EXPECT_THROW(t.RestoreParamSet(id), DelmoraException);
   testing::internal::GetCapturedStdout();
   EXPECT_EQ(extra, 0.5f);
}

//######################################################################
// Restraints, options, printout
//######################################################################

TEST(RefinableObj, RestraintsAndCost)
{
   RefinableObj obj(true);
   CostRestraint r1(1.5f), r2(2.25f), r3(4.f);
   obj.AddRestraint(&r1);
   obj.AddRestraint(&r2);
   // 1.5 + 2.25 = 3.75. Without a cost of its own, the base object's log-likelihood equals the sum
   // of its restraints.
   EXPECT_FLOAT_EQ(obj.GetLogLikelihood(), 3.75f);
   EXPECT_FLOAT_EQ(obj.GetRestraintCost(), 3.75f);
   // r3 was never added. Removing it prints a message but raises nothing and leaves the sum as it
   // was.
   const std::string out = CaptureStdout([&] { obj.RemoveRestraint(&r3); });
   EXPECT_EQ(
      out,
      "RefinableObj::RemoveRestraint(..) Whoops... tried to remove a Restraint which does not exist...\n");
   obj.RemoveRestraint(&r1);
   EXPECT_FLOAT_EQ(obj.GetLogLikelihood(), 2.25f);
   EXPECT_EQ(obj.GetRestraintList().size(), 1u);
}

TEST(RefinableObj, OptionsTickTheMasterClock)
{
   // Init takes these by pointer; static storage keeps them valid for as long as the option might
   // refer to them.
   static const std::string title("Radiation");
   static const std::string names[2] = {"Neutron", "X-Ray"};
   RefinableObj obj(true);
   RefObjOpt opt;
   opt.Init(2, &title, names);
   const uint64_t t0 = obj.GetMasterClock().GetTick();
   obj.AddOption(&opt);
   const uint64_t t1 = obj.GetMasterClock().GetTick();
   EXPECT_GT(t1, t0);
   ASSERT_EQ(obj.GetOptionCount(), 1);
   EXPECT_EQ(&obj.GetOption(0), &opt);
   EXPECT_EQ(obj.GetOptionRegistry().Find("Radiation"), 0);
   // The choice is changed on the option alone, yet the object's master clock has to move too, and
   // end up strictly newer than the option's clock.
   opt.SetChoice(1);
   EXPECT_GT(obj.GetMasterClock().GetTick(), t1);
   EXPECT_TRUE(opt.GetClock() < obj.GetMasterClock());
}

TEST(RefinableObj, PrintFormat)
{
   CoutState state;
   RefinableObj obj(true);
   obj.SetName("obj");
   REAL x = 0.25f, occ = 1, b = 1.5f, hidden = 0, angle = 0.5f;
   obj.AddPar(RefinablePar("x", &x, 0, 1, gCategoryTranslationX, REFPAR_DERIV_STEP_ABSOLUTE, true,
                           false, true, true));
   obj.AddPar(
      RefinablePar("Occ", &occ, 0, 1, gCategoryOccupancy, REFPAR_DERIV_STEP_ABSOLUTE, true, true));
   obj.AddPar(
      RefinablePar("Biso", &b, 0, 5, gCategoryIsotropic, REFPAR_DERIV_STEP_ABSOLUTE, false));
   obj.AddPar(RefinablePar("hidden", &hidden, 0, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, true,
                           false, false));
   obj.AddPar(RefinablePar("Phi", &angle, 0, 3, gCategoryOrientation, REFPAR_DERIV_STEP_ABSOLUTE,
                           true, false, true, false, 2));
   const std::string out = CaptureStdout([&] { obj.Print(); });
   // The header counts all five parameters, but the unused "hidden" gets no line, and the others
   // keep their real index, so the numbering goes from #2 to #4. Occ is limited too but shows only
   // "Fixed". Values and limits are printed times the scale: with a scale of 2, Phi's 0.5 appears
   // as 1 and its range 0 to 3 as 0 to 6.
   EXPECT_EQ(out, "Refinable Object:obj, with 5 parameters\n"
                  "#0#x:     0.250000000000  Limited (0.000000000000,1.000000000000),Periodic\n"
                  "#1#Occ:     1.000000000000  Fixed\n"
                  "#2#Biso:     1.500000000000  \n"
                  "#4#Phi:     1.000000000000  Limited (0.000000000000,6.000000000000)\n");
}

//######################################################################
// Optimisation hooks
//######################################################################

TEST(OptimizationHooks, EnterAndLeaveOnce)
{
   // Sub-objects outlive their owners (declared first, destroyed last).
   Thing subsub("subsub", true), sub("sub", true), top("top", true);
   top.AddSubObject(sub);
   sub.AddSubObject(subsub);
   top.EnterOptimization(true, false);
   EXPECT_TRUE(top.IsBeingOptimized());
   EXPECT_TRUE(sub.IsBeingOptimized());
   EXPECT_TRUE(subsub.IsBeingOptimized());
   EXPECT_TRUE(top.flagDuringPrepare);
   EXPECT_EQ(top.prepareCount, 1);
   EXPECT_EQ(sub.prepareCount, 2); // through the base Prepare of top, then its own Enter
   // Entering again while already optimising does nothing, so the preparation is not repeated.
   top.EnterOptimization(true, false);
   EXPECT_EQ(top.prepareCount, 1);
   // One call is enough although Enter was called twice: the state is a flag and not a counter, so
   // calls need not be balanced.
   top.LeaveOptimization();
   EXPECT_FALSE(top.IsBeingOptimized());
   EXPECT_FALSE(subsub.IsBeingOptimized());
   top.LeaveOptimization(); // nothing to do
   EXPECT_EQ(top.prepareCount, 1);
}

TEST(OptimizationHooks, RandomMoveByCategory)
{
   // A fixed seed makes the moves repeatable from run to run.
   srand(2024);
   struct Case
   {
      const RefinableParType* const* type;
      bool moves[5]; // x y z Occ Phi
   };
   const Case cases[] = {
      {&gCategoryTranslation, {true, true, true, false, false}},
      {&gCategoryTranslationY, {false, true, false, false, false}},
      {&gCategoryScatterer, {true, true, true, true, true}},
      {&gCategoryRoot, {true, true, true, true, true}},
      {&gCategoryUnitCell, {false, false, false, false, false}},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE((*c.type)->GetName());
      Thing t("t", true);
      // Moved off its upper limit of 1, where an upward step would be cut back to 1 and look like
      // no move at all.
      t.occ = 0.5f;
      t.BuildFreeParameterList();
      std::vector<REAL> before;
      for (int32_t i = 0; i < 5; ++i) before.push_back(t.GetPar(i).GetValue());
      t.RandomMove(2, *c.type);
      for (int32_t i = 0; i < 5; ++i)
      {
         const REAL d = t.GetPar(i).GetValue() - before[size_t(i)];
         EXPECT_EQ(d != 0, c.moves[i]) << t.GetPar(i).GetName();
         // The amplitude of 2 multiplies each parameter's own step. For x, with the default step
         // of 0.01, the change is at most 0.02, so starting from 0.1 it cannot wrap round its
         // period and break the bound. The factor 1.0001 leaves room for rounding.
         EXPECT_LE(std::fabs(d), 2 * t.GetPar(i).GetGlobalOptimStep() * 1.0001f)
            << t.GetPar(i).GetName();
      }
   }
}

TEST(OptimizationHooks, RandomMoveOnOneObjectFollowsCategoryChanges)
{
   // The same object moved by one category after the other, a parameter given another
   // category, another one fixed and the free list rebuilt: each move follows what is
   // current, as a fresh object would.
   srand(77);
   Thing t("t", true);
   t.occ = 0.5f;
   t.BuildFreeParameterList();
   struct Step
   {
      const RefinableParType* const* type;
      int change; // 0 none, 1: x becomes "Orientation", 2: y fixed and the list rebuilt
      bool moves[5]; // x y z Occ Phi
   };
   // The changes add up from row to row. Once x has become an orientation, translation moves only
   // y and z, and orientation moves x and Phi. After y is fixed, translation is left with z alone,
   // and the root category moves everything but y.
   const Step steps[] = {
      {&gCategoryTranslation, 0, {true, true, true, false, false}},
      {&gCategoryOccupancy, 0, {false, false, false, true, false}},
      {&gCategoryTranslation, 0, {true, true, true, false, false}},
      {&gCategoryTranslation, 1, {false, true, true, false, false}},
      {&gCategoryOrientation, 0, {true, false, false, false, true}},
      {&gCategoryOrientation, 2, {true, false, false, false, true}},
      {&gCategoryTranslation, 0, {false, false, true, false, false}},
      {&gCategoryRoot, 0, {true, false, true, true, true}},
   };
   for (const Step& st : steps)
   {
      SCOPED_TRACE((*st.type)->GetName() + " change " + std::to_string(st.change));
      // The free list is deliberately not rebuilt here: the category has to be looked at when the
      // move is made, not when the list was built.
      if (st.change == 1) t.GetPar(0).SetType(gCategoryOrientation);
      if (st.change == 2)
      {
         t.GetPar(1).SetIsFixed(true);
         t.BuildFreeParameterList();
      }
      std::vector<REAL> before;
      for (int32_t i = 0; i < 5; ++i) before.push_back(t.GetPar(i).GetValue());
      // The flag left by the previous step would otherwise make the object skip this move.
      t.ResetRandomMoveFlag();
      t.RandomMove(2, *st.type);
      for (int32_t i = 0; i < 5; ++i)
         EXPECT_EQ(t.GetPar(i).GetValue() != before[size_t(i)], st.moves[i])
            << t.GetPar(i).GetName();
   }
}

TEST(OptimizationHooks, RandomMoveAmplitudeIsUniform)
{
   srand(7);
   REAL v = 0;
   RefinableObj obj(true);
   obj.AddPar(RefinablePar("v", &v, -100, 100, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, false));
   // With a step of 1 and an amplitude of 0.5, each draw lies between -0.5 and 0.5, far from the
   // limits of -100 and 100.
   obj.GetPar(0).SetGlobalOptimStep(1);
   obj.BuildFreeParameterList();
   const int n = 20000;
   // The extremes start outside the range of the draws, on the wrong side, so the first draw
   // replaces both.
   double sum = 0, lo = 1, hi = -1;
   for (int i = 0; i < n; ++i)
   {
      // Starting again from 0 makes v the displacement itself; otherwise the draws would add up to
      // a random walk.
      v = 0;
      obj.ResetRandomMoveFlag();
      obj.RandomMove(0.5f, gCategoryRoot);
      ASSERT_LE(std::fabs(v), 0.5f);
      sum += v;
      lo = std::min(lo, double(v));
      hi = std::max(hi, double(v));
   }
   // A uniform draw over this range has a standard deviation of about 0.29, so the mean of 20000
   // has one of about 0.002, and the tolerance is five times that. The two checks below make sure
   // that the draws reach near both ends.
   EXPECT_NEAR(sum / n, 0, 0.01);
   EXPECT_LT(lo, -0.45);
   EXPECT_GT(hi, 0.45);
}

TEST(OptimizationHooks, SharedSubObjectMovesOncePerTrial)
{
   srand(11);
   Thing shared("shared", true), a("a", true), b("b", true);
   a.AddSubObject(shared);
   b.AddSubObject(shared);
   // Only the shared object gets a free list, so it is the only one whose parameters move.
   shared.BuildFreeParameterList();
   const REAL x0 = shared.x;
   // Moves shared through its first owner and sets its flag, which is why the move through b below
   // passes it over.
   a.RandomMove(1, gCategoryRoot);
   const REAL x1 = shared.x;
   EXPECT_NE(x1, x0);
   b.RandomMove(1, gCategoryRoot);
   EXPECT_EQ(shared.x, x1); // already moved in this trial
   b.ResetRandomMoveFlag(); // also clears the shared sub-object
   EXPECT_FALSE(shared.GetRandomMoveFlag());
   b.RandomMove(1, gCategoryRoot);
   EXPECT_NE(shared.x, x1);
}

TEST(OptimizationHooks, RandomMoveWithoutFreeListStillRecurses)
{
   srand(5);
   Thing sub("sub", true), top("top", true);
   top.AddSubObject(sub);
   sub.BuildFreeParameterList();
   const REAL topX = top.x, subX = sub.x;
   // Without a free list, top's own parameters stay put, but the call still goes down to the
   // sub-object and sets both flags.
   top.RandomMove(1, gCategoryRoot);
   EXPECT_EQ(top.x, topX);
   EXPECT_NE(sub.x, subX);
   EXPECT_TRUE(top.GetRandomMoveFlag());
   EXPECT_TRUE(sub.GetRandomMoveFlag());
}

TEST(OptimizationHooks, RandomizeIsUniformOverTheLimits)
{
   srand(12345);
   REAL lim = 3, per = 0.5f, ang = 1, fixed = 0.25f, free = 7;
   RefinableObj obj(true);
   // The cases are a limited parameter, two periodic ones with different ranges, a fixed one, and
   // one with bounds that are neither limited nor periodic.
   obj.AddPar(RefinablePar("lim", &lim, 2, 4, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, true));
   obj.AddPar(RefinablePar("per", &per, 0, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, false,
                           false, true, true, 1, 1));
   obj.AddPar(RefinablePar("ang", &ang, 0, kTwoPi, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, false,
                           false, true, true, 57.29578f, kTwoPi));
   obj.AddPar(
      RefinablePar("fixed", &fixed, 0, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, true, true));
   obj.AddPar(RefinablePar("free", &free, 0, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, false));
   const int n = 10000;
   double sumLim = 0, sumPer = 0, sumAng = 0;
   int lowTail = 0, highTail = 0;
   for (int i = 0; i < n; ++i)
   {
      obj.RandomizeParameters();
      ASSERT_GE(lim, 2.f);
      ASSERT_LE(lim, 4.f);
      ASSERT_GE(per, 0.f);
      ASSERT_LE(per, 1.f);
      ASSERT_GE(ang, 0.f);
      ASSERT_LE(ang, kTwoPi);
      sumLim += lim;
      sumPer += per;
      sumAng += ang;
      // 2.1 and 3.9 each cut off 0.1 of a range 2 wide. The mean alone would not reveal draws
      // bunched around the middle, so both ends are counted as well.
      if (lim < 2.1f) ++lowTail;
      if (lim > 3.9f) ++highTail;
   }
   // The draws of lim have a standard deviation of about 0.58, so the mean of 10000 has one of
   // about 0.006 and the tolerance is roughly five times that.
   EXPECT_NEAR(sumLim / n, 3, 0.03);
   EXPECT_NEAR(sumPer / n, 0.5, 0.02);
   EXPECT_NEAR(sumAng / n, kTwoPi / 2, 0.1);
   // Each 5 % tail holds about 500 draws.
   EXPECT_GT(lowTail, 350);
   EXPECT_GT(highTail, 350);
   EXPECT_EQ(fixed, 0.25f);
   EXPECT_EQ(free, 7); // neither limited nor periodic
   // The test never builds the free list, so randomising did it. The list holds every parameter
   // that is not fixed, including "free", which was then left unchanged.
   EXPECT_EQ(obj.GetFreeParCount(), 4);
}

TEST(OptimizationHooks, RandomizeRecursesIntoSubObjects)
{
   srand(3);
   Thing sub("sub", true), top("top", true);
   top.AddSubObject(sub);
   sub.occ = 0.123f;
   top.RandomizeParameters();
   EXPECT_NE(sub.occ, 0.123f);
   // Randomising built the sub-object's free list as well, so the caller need not prepare the tree
   // beforehand.
   EXPECT_EQ(sub.GetFreeParCount(), 5);
}

TEST(OptimizationHooks, OperationsByCategory)
{
   Thing sub("sub", true), top("top", true);
   top.AddSubObject(sub);
   top.BuildFreeParameterList();
   const uint64_t listTick = top.GetParListClock().GetTick();

   top.SetParFixedByType(gCategoryTranslation, true);
   for (Thing* t : {&top, &sub})
   {
      EXPECT_TRUE(t->GetPar(0).IsFixed());
      EXPECT_TRUE(t->GetPar(2).IsFixed());
      EXPECT_FALSE(t->GetPar(3).IsFixed());
   }
   EXPECT_EQ(top.GetFreeParCount(), 5); // not rebuilt
   // A narrower category than the one just fixed: it releases x and leaves y and z fixed, in the
   // sub-object too.
   top.SetParFixedByType(gCategoryTranslationX, false);
   EXPECT_FALSE(sub.GetPar(0).IsFixed());
   EXPECT_TRUE(sub.GetPar(1).IsFixed());

   top.FixAllPar();
   for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(sub.GetPar(i).IsFixed());
   top.FreeAllPar();
   for (int32_t i = 0; i < 5; ++i) EXPECT_FALSE(sub.GetPar(i).IsFixed());

   top.SetParStepByType(gCategoryOrientation, 0.2f);
   EXPECT_FLOAT_EQ(sub.GetPar(4).GetGlobalOptimStep(), 0.2f);
   EXPECT_FLOAT_EQ(sub.GetPar(0).GetGlobalOptimStep(), 0.01f);

   sub.phi = 2;
   const uint64_t clockTick = sub.clock.GetTick();
   // The two numbers are offsets from each object's own current value, so the lower one has to be
   // negative. Here the sub-object's phi of 2 gives 1.9 to 2.1. The call also switches the limits
   // on and ticks the parameter's clock.
   top.SetParLimitsAroundValue(gCategoryOrientation, -0.1f, 0.1f);
   EXPECT_TRUE(sub.GetPar(4).IsLimited());
   EXPECT_FLOAT_EQ(sub.GetPar(4).GetMin(), 1.9f);
   EXPECT_FLOAT_EQ(sub.GetPar(4).GetMax(), 2.1f);
   EXPECT_GT(sub.clock.GetTick(), clockTick);
   EXPECT_FALSE(sub.GetPar(0).IsLimited());
   // None of these operations adds or removes a parameter, so the clock of the parameter list
   // stays still.
   EXPECT_EQ(top.GetParListClock().GetTick(), listTick);
}

TEST(OptimizationHooks, LeastSquaresBaseRaises)
{
   NoSave nosave;
   RefinableObj obj(true);
   REAL v = 1;
   obj.AddPar(RefinablePar("v", &v, 0, 2, gCategoryRoot));
   struct Case
   {
      std::function<void()> call;
      const char* message;
   };
   const Case cases[] = {
      {[&] { obj.GetLSQCalc(0); }, "Error: called RefinableObj::GetLSQCalc()"},
      {[&] { obj.GetLSQObs(0); }, "Error: called RefinableObj::GetLSQObs()"},
      {[&] { obj.GetLSQWeight(0); }, "Error: called RefinableObj::GetLSQWeight()"},
      {[&] { obj.GetLSQDeriv(0, obj.GetPar(0)); }, "Error: called RefinableObj::GetLSQCalc()"},
   };
   for (const Case& c : cases)
   {
      try
      {
         c.call();
         ADD_FAILURE() << "no exception for " << c.message;
      }
      catch (const DelmoraException& e)
      {
         EXPECT_EQ(e.GetMessage(), c.message);
      }
   }
}

TEST(OptimizationHooks, NumericalDerivative)
{
   Linear lin;
   const RealVector& d = lin.GetLSQDeriv(0, lin.GetPar(0));
   ASSERT_EQ(d.numElements(), 4);
   for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(d(i), 3, 1e-3);
   EXPECT_EQ(lin.p, 2); // back at the start (absolute step, no limit)
   // One derivative costs two evaluations of the function.
   EXPECT_EQ(lin.calls, 2);

   // Relative step: step = derivative step x value; the value comes back.
   lin.GetPar(0).SetDerivStepModel(REFPAR_DERIV_STEP_RELATIVE);
   // At p = 4 this gives a step of 0.004. The slope is still 3, but the looser tolerances allow
   // for the rounding of shifting p and bringing it back.
   lin.GetPar(0).SetDerivStep(1e-3f);
   lin.p = 4;
   const RealVector& r = lin.GetLSQDeriv(0, lin.GetPar(0));
   for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(r(i), 3, 2e-3);
   EXPECT_NEAR(lin.p, 4, 1e-6);

   // A fixed parameter does not move: zero derivative.
   const RealVector& z = lin.GetLSQDeriv(0, lin.GetPar(1));
   // The result has a slope of 1 in q, so moving q despite its being fixed would show up here as 1
   // instead of 0.
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(z(i), 0);
}

TEST(OptimizationHooks, AssignParameterGroups)
{
   Thing t("t", true);
   RefinableObj list(true);
   list.SetOwnsParameters(false);
   REAL other = 0;
   // Handed over as a pointer, so the list holds this very parameter without owning it, and the
   // test has to delete it at the end.
   list.AddPar(new RefinablePar("other", &other, 0, 1, gCategoryRoot));
   list.AddPar(t);
   LongVector groups(list.GetParCount());
   groups = 0;
   int32_t next = 7;
   t.AssignParameterGroups(list, groups, next);
   // The five parameters of t sit at positions 1 to 5 of the list and each gets a group of its
   // own, 7 to 11, which leaves 12 as the next free number. Position 0 is not one of t's and keeps
   // its 0.
   EXPECT_EQ(next, 12);
   EXPECT_EQ(groups(0), 0);
   for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(groups(i), 6 + i);
   delete &list.GetPar(0);
}

TEST(OptimizationHooks, TreeClockHelpers)
{
   ObjRegistry<RefinableObj> reg("reg");
   Thing sub("sub", true), top("top", true);
   reg.Register(top);
   top.AddSubObject(sub); // the newest list clock of the tree
   RefinableObjClock clock;
   // Only top is registered, yet the helper looks through its sub-objects as well and brings the
   // given clock up to the newest list clock it finds.
   UpdateFromRegistryTreeClocks(reg, clock);
   EXPECT_EQ(clock.GetTick(), top.GetSubObjectRegistry().GetListClock().GetTick());

   REAL extra = 0;
   sub.AddPar(RefinablePar("extra", &extra, 0, 1, gCategoryRoot)); // newest parameter-list clock
   RefinableObjClock parClock;
   UpdateFromParameterListClocks(reg, parClock);
   // The newest parameter list belongs to the sub-object, which is reachable only through top.
   EXPECT_EQ(parClock.GetTick(), sub.GetParListClock().GetTick());

   // A newer clock stays as it is.
   RefinableObjClock newer;
   // Ticked last, so it is newer than every clock in the tree; the helpers may only move a clock
   // forward.
   newer.Tick();
   const uint64_t t = newer.GetTick();
   UpdateFromRegistryTreeClocks(reg, newer);
   UpdateFromParameterListClocks(reg, newer);
   EXPECT_EQ(newer.GetTick(), t);
}

//######################################################################
// Windows (through the hooks only)
//######################################################################

namespace
{
// Records the hook calls in order, and holds the answer given when asked whether this is the GUI
// thread.
struct HookLog
{
   std::vector<std::string> calls;
   bool gui = true;
};
// Has static storage, so the hooks below can reach it without capturing anything.
HookLog sLog;
// Only the address is used, as a recognisable window pointer; the hooks compare it or ignore it
// and never look behind it.
int sFakeWindow;
WXCrystObjBasic* FakeWindow()
{
   return reinterpret_cast<WXCrystObjBasic*>(&sFakeWindow);
}
} // namespace

TEST(RefinableObjWindow, HooksCalledForEnableRefreshAndDestroy)
{
   sLog = HookLog();
   gWindowHooks.isGuiThread = [] { return sLog.gui; };
   gWindowHooks.enable = [](WXCrystObjBasic* w, bool e) {
      // A leading "?" marks a call that received some other window, which would make the final
      // comparison fail.
      sLog.calls.push_back(std::string(w == FakeWindow() ? "" : "?") + (e ? "enable" : "disable"));
   };
   gWindowHooks.postEnableRequest = [](WXCrystObjBasic*, bool e)
   { sLog.calls.push_back(e ? "post enable" : "post disable"); };
   // The two digits are the refresh and lock arguments, so "sync11" means that both were true.
   gWindowHooks.syncFromModel = [](WXCrystObjBasic*, bool refresh, bool lock)
   { sLog.calls.push_back(std::string("sync") + (refresh ? "1" : "0") + (lock ? "1" : "0")); };
   gWindowHooks.destroy = [](WXCrystObjBasic*) { sLog.calls.push_back("destroy"); };
   {
      RefinableObj obj(true);
      obj.RefreshWindow(); // no window: nothing
      obj.EnterOptimization();
      obj.LeaveOptimization();
      EXPECT_TRUE(sLog.calls.empty());
      EXPECT_EQ(obj.WXCreate(nullptr), nullptr); // no factory
      // The factory is registered under the class name, which is how WXCreate finds the one for
      // this object.
      RegisterObjWindowFactory<RefinableObj>("RefinableObj", [](WXCrystObjBasic*, RefinableObj&)
                                             { return FakeWindow(); });
      EXPECT_EQ(obj.WXCreate(nullptr), FakeWindow());
      EXPECT_EQ(obj.WXGet(), FakeWindow());
      obj.EnterOptimization();
      obj.LeaveOptimization();
      // From here on, enabling and disabling have to go through a posted request instead of
      // touching the window directly. RefreshWindow still calls its own hook.
      sLog.gui = false; // from the optimisation thread
      obj.EnterOptimization();
      obj.LeaveOptimization();
      obj.RefreshWindow();
   }
   // The final "destroy" comes from the object's destructor at the end of the scope above, so the
   // log has to be compared after it.
   EXPECT_EQ(sLog.calls, (std::vector<std::string>{"disable", "enable", "post disable",
                                                   "post enable", "sync11", "destroy"}));
   // Factories and hooks are global, so both are reset to keep later tests from being given the
   // fake window.
   ClearObjWindowFactories();
   gWindowHooks = WindowHooks();
}
