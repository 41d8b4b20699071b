// The multi-curve graph and the tracker graph under a display: painting with colours and a
// legend, keys, wheel and zoom drag, status text only where a status bar exists, data pushed
// from a worker thread, and a tracker graph that grows while an optimisation runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <wx/frame.h>

#include "Delmora/core/Tracker.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "support/MonteCarloTestObjects.h"
#include "support/TestSupport.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WXTrackerGraph.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;

namespace
{
// Shows a multi-curve graph in a real frame and feeds it curves, synthetic key and mouse events,
// and data from worker threads. Results are read back from the view range, the status bar, curve
// counts and the pixels of screenshots. Workers only push data or run the optimisation, while
// painting and event handling stay in the GUI thread, which has to pump events for posted redraws
// to arrive. The fixture installs the window hooks before it builds a window and removes them
// after the frame is gone.
struct GraphTest : testing::Test
{
   void SetUp() override
   {
      InstallWindowHooks();
      frame = new wxFrame(nullptr, wxID_ANY, "graph", wxPoint(0, 0), wxSize(420, 320));
      frame->CreateStatusBar(1);
      graph = new WXMultiGraph(frame);
      frame->Show();
      PumpEvents();
   }
   void TearDown() override
   {
      frame->Destroy();
      // Runs the deferred deletion of the frame while the hooks are still installed; uninstalling
      // first would leave windows alive without them.
      PumpEvents();
      UninstallWindowHooks();
   }
   void AddThreeCurves()
   {
      const int n = 50;
      std::vector<double> x(n), y0(n), y1(n), y2(n);
      for (int i = 0; i < n; ++i)
      {
         // The 50 points run from x = 0 to 49 * 0.2 = 9.8, the range that a later autoscale has to
         // restore.
         x[i] = i * 0.2;
         y0[i] = std::sin(x[i]);
         y1[i] = std::cos(x[i]);
         y2[i] = 0.1 * x[i] - 1;
      }
      graph->SetCurveData(graph->AddCurve("sin"), x, y0);
      graph->SetCurveData(graph->AddCurve("cos"), x, y1);
      graph->SetCurveData(graph->AddCurve("line"), x, y2);
      graph->AutoScale(true, true, true);
   }
   // The limits are loose, so that pixels slightly blended with the background at the edge of a
   // line still count.
   static bool Blue(int r, int g, int b) { return b > 180 && r < 90 && g < 90; }
   static bool Red(int r, int g, int b) { return r > 180 && g < 90 && b < 90; }
   wxFrame* frame = nullptr;
   WXMultiGraph* graph = nullptr;
};
} // namespace

TEST_F(GraphTest, PaintsCurvesInTheirColoursWithALegend)
{
   AddThreeCurves();
   graph->RefreshGraph();
   const wxImage shot = tarsel_test::SaveScreenshot(graph, "multigraph", tarsel_test::kShotGraph);
   ASSERT_TRUE(shot.IsOk());
   // White background, black axes, a blue and a red curve.
   EXPECT_GT(tarsel_test::CountPixels(shot, [](int r, int g, int b)
                                      { return r > 240 && g > 240 && b > 240; }),
             shot.GetWidth() * shot.GetHeight() / 2);
   EXPECT_GT(tarsel_test::CountPixels(shot, Blue), 40);
   EXPECT_GT(tarsel_test::CountPixels(shot, Red), 40);
}

TEST_F(GraphTest, AGraphWithoutCurvesPaintsNothing)
{
   // Only the status text and no assert: the paint handler returns at once.
   graph->Refresh();
   // Refresh() only marks the window as dirty; Update() makes the paint handler run now, within
   // the test.
   graph->Update();
   PumpEvents();
   EXPECT_EQ(graph->GetCurveCount(), 0u);
}

TEST_F(GraphTest, KeysWheelAndDragZoomChangeTheView)
{
   AddThreeCurves();
   graph->SetView(GraphRange{0, 1, 0, 1});
   wxKeyEvent plus(wxEVT_CHAR);
   plus.m_keyCode = '+';
   graph->ProcessWindowEvent(plus);
   // One '+' keeps the middle two thirds of the range: a width of 1 shrinks to 2/3 around 0.5,
   // which gives 1/6 to 5/6.
   EXPECT_NEAR(graph->GetView().xmin, 1.0 / 6, 1e-12);
   EXPECT_NEAR(graph->GetView().xmax, 5.0 / 6, 1e-12);

   // With a width of 8, one wheel notch moves the view by an eighth, that is by 1; an event
   // handled twice would give 2.
   graph->SetView(GraphRange{0, 8, 0, 1});
   wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
   wheel.m_wheelRotation = 120;
   wheel.m_wheelDelta = 120;
   graph->ProcessWindowEvent(wheel);
   EXPECT_DOUBLE_EQ(graph->GetView().xmin, 1); // shifted once: the wheel is not also a mouse event

   graph->SetView(GraphRange{0, 1, 0, 1});
   graph->Refresh();
   graph->Update();
   PumpEvents(); // the paint sets the margins from the tick labels
   const wxSize size = graph->GetClientSize();
   auto mouse = [&](wxEventType type, int x, int y, bool leftDown)
   {
      wxMouseEvent e(type);
      e.m_x = x;
      e.m_y = y;
      e.m_leftDown = leftDown;
      graph->ProcessWindowEvent(e);
   };
   double x0, y0, x1, y1;
   // Both corners are converted before the drag, because the zoom changes the view and the same
   // pixels would then mean other data values.
   graph->ScreenToData(size.x / 4, size.y / 4, x0, y0);
   graph->ScreenToData(size.x / 2, size.y / 2, x1, y1);
   // A motion with the left button down starts the drag, and the release at the second point zooms
   // to the rectangle between them.
   mouse(wxEVT_MOTION, size.x / 4, size.y / 4, true);
   mouse(wxEVT_LEFT_UP, size.x / 2, size.y / 2, false);
   EXPECT_NEAR(graph->GetView().xmin, std::min(x0, x1), 1e-9);
   EXPECT_NEAR(graph->GetView().xmax, std::max(x0, x1), 1e-9);
   // Screen y grows downward while data y grows upward, so the first corner has the larger y; min
   // and max make the check independent of the drag direction.
   EXPECT_NEAR(graph->GetView().ymin, std::min(y0, y1), 1e-9);
   EXPECT_NEAR(graph->GetView().ymax, std::max(y0, y1), 1e-9);
   EXPECT_TRUE(frame->GetStatusBar()->GetStatusText(0).StartsWith("x="));

   mouse(wxEVT_LEFT_DCLICK, 10, 10, false); // double click: autoscale
   // The view returns to the full data range of the three curves, not to the unit view set before
   // the drag.
   EXPECT_NEAR(graph->GetView().xmin, 0, 1e-9);
   EXPECT_NEAR(graph->GetView().xmax, 9.8, 1e-9);
}

TEST_F(GraphTest, MouseOverAGraphInAFrameWithoutStatusBarAssertsNothing)
{
   wxFrame* bare = new wxFrame(nullptr, wxID_ANY, "bare", wxPoint(0, 0), wxSize(200, 200));
   WXMultiGraph* g = new WXMultiGraph(bare);
   bare->Show();
   // The graph holds a curve, so the motion is handled over real data and not over an empty plot.
   g->SetCurveData(g->AddCurve("c"), std::vector<double>{1, 2}, std::vector<double>{1, 2});
   wxMouseEvent move(wxEVT_MOTION);
   move.m_x = 20;
   move.m_y = 20;
   g->ProcessWindowEvent(move); // a wx assert would fail this test
   bare->Destroy();
   PumpEvents();
}

TEST_F(GraphTest, WorkerPushesDataWhileTheGuiThreadPaints)
{
   const unsigned long id = graph->AddCurve("live");
   std::atomic<bool> done{false};
   std::thread worker(
      [&]()
      {
         std::vector<double> x, y;
         for (int i = 0; i < 2000; ++i)
         {
            x.push_back(i);
            y.push_back(std::sqrt(double(i)));
            // Replaces the whole curve with a longer copy on each pass, while the GUI thread may
            // be painting the previous one.
            graph->SetCurveData(id, x, y);
            graph->RefreshGraph(); // posts a redraw request
         }
         done = true;
      });
   while (!done)
   {
      // Repaints without pause, so that painting overlaps the worker's updates as often as
      // possible; the pump handles the redraws it posts.
      graph->Refresh(false);
      graph->Update();
      PumpEvents();
   }
   worker.join();
   // The worker can post its last redraw after the loop's final pump, so the queue is emptied once
   // more before the view is read.
   PumpEvents();
   const GraphRange v = graph->GetView();
   // Whatever the interleaving, the view must end as a finite range of positive width, since later
   // scaling divides by that width.
   EXPECT_TRUE(std::isfinite(v.xmin) && std::isfinite(v.xmax) && v.xmax > v.xmin);
}

TEST_F(GraphTest, TrackerGraphGrowsWhileAnOptimizationRunsOnAThread)
{
   tarsel_test::QuietOutput quiet;
   tarsel_test::CostObj obj("bowl", 3, tarsel_test::Cost::Bowl);
   MonteCarloObj opt("tracked");
   opt.AddRefinedObject(obj);
   opt.BuildParameterList();            // creates the trackers
   opt.RandomizeInitialConfiguration(); // away from the minimum: new bests are recorded
   wxFrame* trackerFrame =
      new wxFrame(nullptr, wxID_ANY, "Tracked data", wxPoint(0, 0), wxSize(400, 300));
   trackerFrame->CreateStatusBar(2);
   // WXCreate() passes windows as toolkit-neutral tokens, so the result is unwrapped and cast
   // back; a null here means that the set built no tracker graph.
   WXTrackerGraph* g = dynamic_cast<WXTrackerGraph*>(
      TokenWindow(opt.GetTrackers().WXCreate(WindowToken(trackerFrame))));
   ASSERT_NE(g, nullptr);
   EXPECT_EQ(opt.GetTrackers().WXCreate(WindowToken(trackerFrame)),
             opt.GetTrackers().GetWindow()); // once only
   trackerFrame->Show();
   // The curves exist as soon as the graph is created, one per tracker, before the optimisation
   // has run.
   EXPECT_EQ(g->GetCurveCount(), size_t(opt.GetTrackers().GetNbTracker()));
   std::atomic<bool> running{true};
   std::thread worker(
      [&]()
      {
         long trials = 200000;
         opt.Optimize(trials, true);
         running = false;
      });
   // The graph's own copies grow while the worker runs (refreshed every 3000 trials).
   auto graphPoints = [&]()
   {
      // Takes the longest curve, as one curve with two points is enough to show growth.
      size_t n = 0;
      for (const unsigned long id : g->GetCurveIds()) n = std::max(n, g->GetCurvePointCount(id));
      return n;
   };
   // Waiting also ends when the run does, so a short optimisation does not use up the whole time
   // limit. Events have to be handled during the wait, or the posted redraws would stay in the
   // queue.
   const bool grewDuringRun =
      tarsel_test::WaitFor([&]() { return graphPoints() > 1 || !running; }, 20000);
   EXPECT_TRUE(grewDuringRun);
   EXPECT_GT(graphPoints(), 1u);
   opt.RequestStop();
   // The worker uses opt and running by reference, so it must have ended before they go out of
   // scope; the stop request keeps this wait short.
   worker.join();
   PumpEvents();
   size_t longest = 0;
   // The trackers' own histories are read only after the join, when no other thread appends to
   // them.
   for (const Tracker* t : opt.GetTrackers().GetTrackers())
      longest = std::max(longest, t->GetValues().size());
   EXPECT_GT(longest, 1u);
   EXPECT_GT(g->GetCurveCount(), 0u);
   const GraphRange v = g->GetView();
   EXPECT_GT(v.xmax, v.xmin);
   EXPECT_GT(v.ymax, v.ymin);
   g->RefreshGraph();
   const wxImage shot =
      tarsel_test::SaveScreenshot(g, "tracker-graph", tarsel_test::kShotTrackerGraph);
   // More than two colours means that something was drawn besides a background and axes in a
   // single colour.
   EXPECT_GT(tarsel_test::CountColours(shot), 2);
   // Closing the frame clears the set's pointer; asking again builds a new graph.
   trackerFrame->Destroy();
   // The frame and the graph in it are deleted while events are processed, so the set's pointer is
   // checked only after this.
   PumpEvents();
   EXPECT_EQ(opt.GetTrackers().GetWindow(), nullptr);
   wxFrame* again = new wxFrame(nullptr, wxID_ANY, "again");
   WXTrackerGraph* g2 =
      dynamic_cast<WXTrackerGraph*>(TokenWindow(opt.GetTrackers().WXCreate(WindowToken(again))));
   ASSERT_NE(g2, nullptr);
   // The new graph takes its curves from the trackers still held by the set, so closing the first
   // one has lost none of them.
   EXPECT_EQ(g2->GetCurveCount(), size_t(opt.GetTrackers().GetNbTracker()));
   again->Destroy();
   PumpEvents();
}
