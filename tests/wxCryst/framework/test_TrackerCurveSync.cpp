// tarsel-test: headless
// Curves follow the trackers of a set: one curve per tracker, whole histories copied when the
// values changed, autoscale only while every tracker holds at most one value.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Delmora/core/Tracker.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "wxCryst/framework/GraphView.h"
#include "wxCryst/framework/TrackerCurveSync.h"

using namespace Delmora;

namespace
{
struct Value
{
   REAL v = 0;
   REAL Get() const { return v; }
};

struct FakeSink : CurveSink
{
   struct Curve
   {
      std::string name;
      std::vector<double> x, y;
   };
   unsigned long AddCurveToSink(const std::string& name) override
   {
      const unsigned long id = NextCurveId(curves);
      curves[id].name = name;
      return id;
   }
   void RemoveCurveFromSink(const unsigned long id) override { curves.erase(id); }
   void SetCurveDataInSink(const unsigned long id, const std::vector<double>& x,
                           const std::vector<double>& y) override
   {
      curves[id].x = x;
      curves[id].y = y;
      ++copies;
   }
   void AutoScaleSink(const bool a, const bool b, const bool c) override
   {
      autoscales.push_back(a && b && c);
   }
   std::map<unsigned long, Curve> curves;
   std::vector<bool> autoscales;
   int copies = 0;
};
} // namespace

TEST(TrackerCurveSync, CurvesFollowTrackersAndTheirValues)
{
   Value cost, other;
   TrackerSet set;
   Tracker* t0 = new TrackerObject<Value>("cost", cost, &Value::Get);
   Tracker* t1 = new TrackerObject<Value>("other", other, &Value::Get);
   set.AddTracker(t0);
   set.AddTracker(t1);
   TrackerCurveSync sync(&set);
   FakeSink sink;
   EXPECT_TRUE(sync.Sync(sink));
   ASSERT_EQ(sink.curves.size(), 2u);
   EXPECT_TRUE(sink.curves[0].x.empty());
   EXPECT_EQ(sink.curves[0].name, "cost");

   // Nothing new: nothing copied.
   const int copies = sink.copies;
   EXPECT_FALSE(sync.Sync(sink));
   EXPECT_EQ(sink.copies, copies);

   cost.v = 5;
   other.v = 2;
   set.AppendValues(3000);
   EXPECT_TRUE(sync.Sync(sink));
   EXPECT_EQ(sink.curves[0].x, std::vector<double>{3000});
   EXPECT_EQ(sink.curves[0].y, std::vector<double>{5});
   EXPECT_TRUE(sink.autoscales.back()); // one value each: the whole view is refitted

   cost.v = 4;
   set.AppendValues(6000);
   EXPECT_TRUE(sync.Sync(sink));
   EXPECT_EQ(sink.curves[0].x, (std::vector<double>{3000, 6000}));
   EXPECT_FALSE(sink.autoscales.back()); // from now on only xmax follows
}

TEST(TrackerCurveSync, RemovedTrackerLosesItsCurveAndOthersKeepTheirIds)
{
   Value a, b, c;
   TrackerSet set;
   set.AddTracker(new TrackerObject<Value>("a", a, &Value::Get));
   set.AddTracker(new TrackerObject<Value>("b", b, &Value::Get));
   TrackerCurveSync sync(&set);
   FakeSink sink;
   sync.Sync(sink);
   ASSERT_EQ(sink.curves.size(), 2u);
   set.DeleteAllTrackers();
   set.AddTracker(new TrackerObject<Value>("c", c, &Value::Get));
   sync.Sync(sink);
   ASSERT_EQ(sink.curves.size(), 1u);
   EXPECT_EQ(sink.curves.begin()->second.name, "c");
   EXPECT_EQ(sync.GetCurves().size(), 1u);
}

// The optimisation appends from its thread while the graph synchronises in another: the
// copies are whole histories in trial order, and the last synchronisation sees every value
// (run under ThreadSanitizer too).
TEST(TrackerCurveSync, HistoriesAppendedByAnotherThreadAreCopiedWhole)
{
   Value cost;
   TrackerSet set;
   set.AddTracker(new TrackerObject<Value>("cost", cost, &Value::Get));
   TrackerCurveSync sync(&set);
   FakeSink sink;
   const long n = 20000;
   std::atomic<bool> done{false};
   std::thread worker(
      [&]()
      {
         for (long i = 1; i <= n; ++i) set.AppendValues(i);
         done = true;
      });
   int syncs = 0;
   while (!done)
   {
      if (sync.Sync(sink)) ++syncs;
      const FakeSink::Curve& c = sink.curves.begin()->second;
      for (size_t k = 0; k < c.x.size(); ++k) ASSERT_EQ(c.x[k], double(k + 1));
   }
   worker.join();
   sync.Sync(sink);
   ASSERT_EQ(sink.curves.size(), 1u);
   EXPECT_EQ(sink.curves.begin()->second.x.size(), size_t(n));
   EXPECT_GT(syncs, 0);
}

namespace
{
char gFakeGraph;
WXCrystObjBasic* MakeFakeGraph(WXCrystObjBasic*, TrackerSet&)
{
   return reinterpret_cast<WXCrystObjBasic*>(&gFakeGraph);
}
} // namespace

// The optimisation refreshes its window and graph from its thread while the user closes the
// graph (its destructor detaches it) and a new run opens another: the graph pointer of the
// tracker set is read and written by both threads (run under ThreadSanitizer too).
TEST(TrackerCurveSync, GraphPointerReadByTheWorkerWhileTheGraphComesAndGoes)
{
   RegisterObjWindowFactory<TrackerSet>("TrackerSet", &MakeFakeGraph);
   {
      MonteCarloObj mc("mc");
      TrackerSet& set = mc.GetTrackers();
      std::atomic<bool> done{false};
      std::atomic<int> cycles{0};
      // The worker goes on until the graph has come and gone often enough: on a busy machine
      // it could otherwise end before this thread has started.
      std::thread worker(
         [&]()
         {
            for (int i = 0; i < 20000 || cycles < 100; ++i) mc.RefreshWindow();
            done = true;
         });
      while (!done)
      {
         EXPECT_EQ(set.WXCreate(nullptr), reinterpret_cast<WXCrystObjBasic*>(&gFakeGraph));
         std::this_thread::yield();
         set.DetachWindow();
         ++cycles;
      }
      worker.join();
      EXPECT_EQ(set.GetWindow(), nullptr);
      EXPECT_GE(cycles, 100);
   }
   UnregisterObjWindowFactory("TrackerSet");
}
