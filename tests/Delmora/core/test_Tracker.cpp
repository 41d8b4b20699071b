// Value trackers: recording, clearing, the data file, clocks, and the trackers an
// optimisation object creates for its refined objects.
#include "support/MonteCarloTestObjects.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

/// A tracker returning whatever value it is told.
class ValueTracker : public Tracker
{
public:
   // Keeps the pointer and not the number. A test can then change its variable between two
   // recordings, and that variable has to stay alive as long as the tracker is read.
   ValueTracker(const std::string& name, const REAL* v) : Tracker(name), mpValue(v) {}
   REAL ReadValue() override { return *mpValue; }

private:
   const REAL* mpValue;
};

// Returns the whole data file as text, so the tests can compare header, rows and blanks in one go.
std::string DataFile(const TrackerSet& set)
{
   std::ostringstream os;
   set.WriteDataFile(os);
   return os.str();
}

} // namespace

TEST(Tracker, DataFileHasHeaderAndOneRowPerTrial)
{
   REAL a = 0, b = 0;
   TrackerSet set;
   // The tracker is created with new and handed over; the test keeps no pointer to it. The order
   // of adding fixes the order of the columns.
   set.AddTracker(new ValueTracker("mc::Overall LogLikelihood", &a));
   set.AddTracker(new ValueTracker("T::LogLikelihood", &b));
   // The numbers are whole or exact binary fractions, so their printed form is short and free of
   // rounding. The gaps between trial numbers show that rows carry the number given and are not
   // counted.
   const struct
   {
      long trial;
      REAL a, b;
   } rows[] = {{0, 10, 4}, {17, 2.5, 1}, {250, 0.125, 0.0625}};
   for (const auto& r : rows)
   {
      a = r.a;
      b = r.b;
      set.AppendValues(r.trial);
   }
   // Each field, the last one included, is followed by a blank before the newline. Names are
   // written as they are, so the blank inside "Overall LogLikelihood" is not marked in any way.
   EXPECT_EQ(DataFile(set), "#Trial mc::Overall LogLikelihood T::LogLikelihood \n"
                            "0 10 4 \n"
                            "17 2.5 1 \n"
                            "250 0.125 0.0625 \n");
}

TEST(Tracker, SecondRecordingAtSameTrialWins)
{
   REAL a = 1;
   TrackerSet set;
   set.AddTracker(new ValueTracker("x", &a));
   set.AppendValues(5);
   a = 2;
   // Trial 5 already has the value 1. The trial number acts as a key, so this call replaces the
   // entry with 2 and adds no second row.
   set.AppendValues(5);
   EXPECT_EQ(DataFile(set), "#Trial x \n5 2 \n");
}

TEST(Tracker, ClearValuesLeavesHeaderOnly)
{
   REAL a = 1;
   TrackerSet set;
   set.AddTracker(new ValueTracker("x", &a));
   set.AddTracker(new ValueTracker("y", &a));
   set.AppendValues(1);
   set.AppendValues(2);
   // Drops the recorded rows but keeps the trackers, which is why both names remain in the header.
   set.ClearValues();
   EXPECT_EQ(DataFile(set), "#Trial x y \n");
}

TEST(Tracker, LateTrackerShowsMinusOne)
{
   REAL a = 3;
   TrackerSet set;
   set.AddTracker(new ValueTracker("x", &a));
   set.AppendValues(1);
   // Joins after trial 1 was recorded, so it has no value for that row. The file fills the gap
   // with -1 to keep the columns aligned.
   set.AddTracker(new ValueTracker("y", &a));
   set.AppendValues(2);
   EXPECT_EQ(DataFile(set), "#Trial x y \n1 3 -1 \n2 3 3 \n");
}

TEST(Tracker, EmptySetWritesHeaderOnly)
{
   TrackerSet set;
   // Without trackers there is nothing to record, so the trial number alone does not produce a
   // row.
   set.AppendValues(1);
   EXPECT_EQ(DataFile(set), "#Trial \n");
}

TEST(Tracker, ClocksFollowListAndValues)
{
   REAL a = 3;
   TrackerSet set;
   // The set keeps two clocks, one for the list of trackers and one for their values, so a display
   // can tell whether to rebuild its columns or only redraw.
   const uint64_t list0 = set.GetClockTrackerList().GetTick();
   set.AddTracker(new ValueTracker("x", &a));
   const uint64_t list1 = set.GetClockTrackerList().GetTick();
   EXPECT_GT(list1, list0);
   const uint64_t values0 = set.GetClockValues().GetTick();
   set.AppendValues(1);
   EXPECT_GT(set.GetClockValues().GetTick(), values0);
   // Recording leaves the list clock alone; otherwise each recording would look like a change of
   // the trackers.
   EXPECT_EQ(set.GetClockTrackerList().GetTick(), list1);
   const uint64_t values1 = set.GetClockValues().GetTick();
   // Clearing is a change of the values too and has to tick, or an observer would keep showing the
   // old rows.
   set.ClearValues();
   EXPECT_GT(set.GetClockValues().GetTick(), values1);
   set.DeleteAllTrackers();
   EXPECT_GT(set.GetClockTrackerList().GetTick(), list1);
   EXPECT_EQ(set.GetNbTracker(), 0);
   // No GUI: no graph window.
   EXPECT_EQ(set.WXCreate(nullptr), nullptr);
}

TEST(Tracker, TrackerObjectReadsThroughMemberFunction)
{
   CostObj obj("T", 1, Cost::Bowl);
   obj.SetValue(0, 3);
   // Pairs an object with a pointer to a member function declared in the base class. With the
   // value 3 the cost is 3 * 3 = 9, so the call reached the derived object and did not stop at the
   // base version.
   TrackerObject<RefinableObj> t("T::LogLikelihood", obj, &RefinableObj::GetLogLikelihood);
   EXPECT_FLOAT_EQ(t.ReadValue(), 9); // virtual: the object's own cost
   EXPECT_EQ(t.GetObject(), &obj);
}

// Trackers made by an optimisation object: overall cost and each refined object's cost;
// a refined object of a class with a registered maker (the crystal) gets its own extra ones.
namespace
{
// Has the shape of a registered maker: it receives a refined object and the set to fill, and puts
// the object's name in front of each tracker name.
void AddCrystalTrackers(const RefinableObj& obj, TrackerSet& set)
{
   // A type local to the function is enough, because the set only calls it through the Tracker
   // interface after this function has returned.
   struct Fake : public Tracker
   {
      Fake(const std::string& n) : Tracker(n) {}
      REAL ReadValue() override { return 7; }
   };
   set.AddTracker(new Fake(obj.GetName() + "::BumpMergeCost"));
   set.AddTracker(new Fake(obj.GetName() + "::BondValenceCost"));
}
// Lists the names in the order of the set, so a comparison checks order and number as well as
// presence.
std::vector<std::string> TrackerNames(const OptimizationObj& opt)
{
   std::vector<std::string> v;
   for (const Tracker* t : opt.GetTrackers().GetTrackers()) v.push_back(t->GetName());
   return v;
}
} // namespace

TEST(Tracker, OptimiserCreatesTrackersForRefinedObjects)
{
   // Makers are looked up by class name, not by object name. The last argument of the objects
   // below gives them that class name.
   RegisterRefinedObjTrackerMaker("Crystal", AddCrystalTrackers);
   {
      CostObj inner("Inner", 1, Cost::Bowl, -5, 5, "Crystal");
      MonteCarloObj mc("mc");
      CostObj a("A", 1, Cost::Bowl);
      CostObj cryst("Cryst", 1, Cost::Bowl, -5, 5, "Crystal");
      a.AddSubObject(inner); // a crystal reached only as a sub-object gets no trackers
      mc.AddRefinedObject(a);
      mc.AddRefinedObject(cryst);
      mc.BuildParameterList();
      // The overall cost comes first. Then each refined object follows in the order it was added,
      // with its own cost ahead of the extra trackers from its maker.
      EXPECT_EQ(TrackerNames(mc),
                (std::vector<std::string>{"mc::Overall LogLikelihood", "A::LogLikelihood",
                                          "Cryst::LogLikelihood", "Cryst::BumpMergeCost",
                                          "Cryst::BondValenceCost"}));
   }
   // Registering null takes the maker out again. The registry is global, so leaving it would add
   // these two trackers to any later test with a "Crystal" object.
   RegisterRefinedObjTrackerMaker("Crystal", nullptr);
   EXPECT_EQ(GetRefinedObjTrackerMaker("Crystal"), nullptr);
}
