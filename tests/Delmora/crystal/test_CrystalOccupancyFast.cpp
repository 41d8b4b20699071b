// The dynamical occupancy correction of the component list against (1) the same sums taken
// over the crystal's neighbour table, which must agree bit for bit, and (2) an independent
// brute force over all symmetric copies and lattice shifts in Cartesian space; on random
// structures with atoms on and near special positions and overlapping pairs, in and out of
// an optimisation, and after moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CrystalTestGeometry.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
const double kDeg = M_PI / 180;

using tarsel_test::Lcg;
using tarsel_test::Metric;

// Brute force: every copy (all operations, inversion, centring) and lattice shift of every
// identical component within 1 A of component k (k itself excluded), weights summed.
std::vector<double> BruteForceFactors(const Crystal& c)
{
   const Metric metric(c);
   const ScatteringComponentList& l = c.GetComponentList();
   const int n = l.GetComponentCount();
   int sh[3];
   for (int i = 0; i < 3; ++i) sh[i] = int(std::ceil(1 / metric.spacing[i])) + 1;
   std::vector<RealMatrix> pos;
   for (int j = 0; j < n; ++j)
      pos.push_back(c.GetSpaceGroup().GetEquivalentPositions(l(j).x, l(j).y, l(j).z));
   std::vector<double> f(n, 1);
   for (int k = 0; k < n; ++k)
   {
      if (l(k).power == nullptr) continue;
      double sum = 0;
      for (int j = 0; j < n; ++j)
      {
         if (l(j).power == nullptr ||
             l(j).power->GetOccupancyCorrectionKey() != l(k).power->GetOccupancyCorrectionKey())
            continue;
         for (int row = 0; row < pos[j].rows(); ++row)
         {
            // Copies are not reduced into the cell: the difference is, then shifted.
            double d0[3] = {pos[j](row, 0) - l(k).x, pos[j](row, 1) - l(k).y,
                            pos[j](row, 2) - l(k).z};
            for (double& v : d0) v -= std::round(v);
            for (int nx = -sh[0]; nx <= sh[0]; ++nx)
               for (int ny = -sh[1]; ny <= sh[1]; ++ny)
                  for (int nz = -sh[2]; nz <= sh[2]; ++nz)
                  {
                     const double d[3] = {d0[0] + nx, d0[1] + ny, d0[2] + nz};
                     const double dist = metric.Dist(d);
                     if (j == k && dist < 1e-6 && row == 0 && nx == 0 && ny == 0 && nz == 0)
                        continue;
                     if (dist < 1) sum += std::fabs(1 - 2 * std::max(dist - 0.5, 0.0));
                  }
         }
      }
      // The copy of k itself (row 0, no shift) is excluded above; other rows at distance 0
      // are special-position copies and count.
      f[k] = 1 / (1 + sum);
   }
   return f;
}

// The factors as sums over the neighbour table (table order, single precision).
std::vector<REAL> TableFactors(const Crystal& c)
{
   c.BuildNeighbourTable();
   const ScatteringComponentList& l = c.GetComponentList();
   std::vector<REAL> f(l.GetComponentCount(), 1);
   for (const ComponentNeighbours& cn : c.GetNeighbourTable())
   {
      const ScatteringPower* p = l(cn.index).power;
      if (p == nullptr) continue;
      // Summed in double, so that the order of the entries in a row does not matter.
      double sum = 0;
      for (const NeighbourEntry& e : cn.neighbours)
      {
         if (!(e.squaredDistance < 1)) continue;
         const ScatteringPower* q = l(e.componentIndex).power;
         if (q == nullptr || q->GetOccupancyCorrectionKey() != p->GetOccupancyCorrectionKey())
            continue;
         const REAL d = std::sqrt(e.squaredDistance);
         sum += double(std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0))));
      }
      f[cn.index] = 1 / (1 + REAL(sum));
   }
   return f;
}

std::vector<REAL> ListFactors(const Crystal& c)
{
   const ScatteringComponentList& l = c.GetComponentList();
   std::vector<REAL> f;
   for (int i = 0; i < l.GetComponentCount(); ++i) f.push_back(l(i).dynamicalOccupancyCorrection);
   return f;
}

struct GroupCase
{
   const char* name;
   const char* symbol;
   double a, b, c, alpha, beta, gamma; // degrees
};

// O (two powers with the same key), Fe and dummy atoms: on special positions (coordinates
// on multiples of 1/8 or 1/12), near them (within 0.03), at random, and in close pairs.
struct Structure
{
   std::vector<ScatteringPowerAtom*> powers;
   std::vector<Atom*> atoms;
};

Structure Fill(Crystal& c, const uint64_t seed)
{
   Lcg rnd(seed);
   Structure s;
   s.powers = {new ScatteringPowerAtom("O1", "O"), new ScatteringPowerAtom("O2", "O"),
               new ScatteringPowerAtom("Fe", "Fe")};
   for (ScatteringPowerAtom* p : s.powers) c.InsertScatteringPower(p);
   auto power = [&]() -> ScatteringPowerAtom*
   {
      const double u = rnd();
      return u < 0.08 ? nullptr : s.powers[int(u * 3) % 3];
   };
   auto add = [&](const double x, const double y, const double z, ScatteringPowerAtom* p)
   {
      Atom* a = new Atom(REAL(x), REAL(y), REAL(z), "A" + std::to_string(s.atoms.size()), p);
      c.InsertScatterer(a);
      s.atoms.push_back(a);
   };
   auto snap = [&](const double v)
   {
      const double grid = rnd() < 0.5 ? 8 : 12;
      return std::round(v * grid) / grid;
   };
   for (int i = 0; i < 14; ++i)
   {
      double x = rnd(), y = rnd(), z = rnd();
      const int kind = i % 4;
      if (kind == 0)
      {
         x = snap(x);
         if (rnd() < 0.7) y = snap(y);
         if (rnd() < 0.5) z = snap(z);
      }
      else if (kind == 1)
      {
         x = snap(x) + (rnd() - 0.5) * 0.06;
         y = snap(y) + (rnd() - 0.5) * 0.06;
         z = snap(z) + (rnd() - 0.5) * 0.06;
      }
      ScatteringPowerAtom* p = power();
      add(x, y, z, p);
      if (kind == 3)
      {
         // A partner 0.2-1.1 A away, of the same or of another power.
         double v[3] = {rnd() - 0.5, rnd() - 0.5, rnd() - 0.5};
         const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
         const double want = 0.2 + 0.9 * rnd();
         REAL fx = REAL(v[0] * want / len), fy = REAL(v[1] * want / len),
              fz = REAL(v[2] * want / len);
         c.CartToFract(fx, fy, fz);
         add(x + fx, y + fy, z + fz, rnd() < 0.7 ? p : power());
      }
   }
   return s;
}

void ExpectNearBruteForce(const Crystal& c, const std::string& what)
{
   const std::vector<double> bf = BruteForceFactors(c);
   const std::vector<REAL> f = ListFactors(c);
   ASSERT_EQ(bf.size(), f.size());
   for (size_t i = 0; i < f.size(); ++i)
      // Positions are 14-bit fixed point in the search: weights move by a few 1e-3.
      EXPECT_NEAR(f[i], bf[i], 4e-3 * (1 / bf[i])) << what << " component " << i;
}

class FastOccupancy : public ::testing::TestWithParam<GroupCase>
{
};
} // namespace

TEST_P(FastOccupancy, MatchesTableAndBruteForce)
{
   tarsel_test::QuietOutput q;
   const GroupCase& g = GetParam();
   for (uint64_t seed = 1; seed <= 3; ++seed)
   {
      Crystal c(REAL(g.a), REAL(g.b), REAL(g.c), REAL(g.alpha * kDeg), REAL(g.beta * kDeg),
                REAL(g.gamma * kDeg), g.symbol);
      Structure s = Fill(c, seed * 7919 + std::string(g.name).size());
      const std::string what = std::string(g.name) + " seed " + std::to_string(seed);

      // Outside an optimisation (the table's cut-off is 10 A).
      const std::vector<REAL> outside = ListFactors(c);
      EXPECT_EQ(outside, TableFactors(c)) << what;
      ExpectNearBruteForce(c, what);
      bool special = false;
      for (REAL v : outside) special = special || v < REAL(0.99);
      EXPECT_TRUE(special) << what << ": no overlap in the test structure";

      // During an optimisation: alone (1 A), with an anti-bump cost (its table, 1.6 A) and
      // with a bond-valence cost (4 A). The same atoms give the same factors.
      struct Mode
      {
         REAL antiBump;
         bool bondValence;
      };
      for (const Mode& m : {Mode{-1, false}, Mode{1.6f, false}, Mode{-1, true}})
      {
         if (m.antiBump > 0) c.SetAntiBumpDistance(*s.powers[0], *s.powers[2], m.antiBump);
         if (m.bondValence) c.SetBondValenceR0(*s.powers[0], *s.powers[2], 1.76f);
         c.EnterOptimization(true);
         // A move, and back: the component list is rebuilt with the optimisation's cut-off.
         const REAL x0 = s.atoms[0]->GetX();
         s.atoms[0]->SetX(x0 + REAL(0.01));
         c.GetComponentList();
         s.atoms[0]->SetX(x0);
         if (m.antiBump > 0) c.AntiBumpCost();
         if (m.bondValence) c.BondValenceCost();
         EXPECT_EQ(ListFactors(c), outside)
            << what << " in optimisation, cut-off " << c.GetNeighbourCutoff();
         EXPECT_EQ(ListFactors(c), TableFactors(c)) << what;
         c.LeaveOptimization();
         if (m.antiBump > 0) c.ClearAntiBumpDistance(*s.powers[0], *s.powers[2]);
         if (m.bondValence) c.ClearBondValenceR0(*s.powers[0], *s.powers[2]);
      }

      // Random moves of every atom: recomputed each time, still exact.
      Lcg rnd(seed);
      for (int move = 0; move < 3; ++move)
      {
         for (Atom* a : s.atoms)
         {
            if (a->GetScatteringPowerPtr() == nullptr)
               continue; // a dummy has no position parameters
            a->SetX(a->GetX() + REAL((rnd() - 0.5) * 0.05));
            a->SetZ(a->GetZ() + REAL((rnd() - 0.5) * 0.05));
         }
         EXPECT_EQ(ListFactors(c), TableFactors(c)) << what << " move " << move;
      }
      ExpectNearBruteForce(c, what + " after moves");
   }
}

// Moves of one atom at a time (onto another's site, away, of each power), in and out of an
// optimisation: only the sums of its class are taken again, and every factor stays that of
// the neighbour table and of the brute force.
TEST_P(FastOccupancy, MovesOfSingleAtomsKeepEveryFactorExact)
{
   tarsel_test::QuietOutput q;
   const GroupCase& g = GetParam();
   Crystal c(REAL(g.a), REAL(g.b), REAL(g.c), REAL(g.alpha * kDeg), REAL(g.beta * kDeg),
             REAL(g.gamma * kDeg), g.symbol);
   Structure s = Fill(c, 4243 + std::string(g.name).size());
   const std::string what = std::string(g.name);
   Lcg rnd(11);
   for (const bool optimizing : {false, true})
   {
      if (optimizing) c.EnterOptimization(true);
      for (int move = 0; move < 8; ++move)
      {
         std::vector<Atom*> movable;
         for (Atom* a : s.atoms)
            if (a->GetScatteringPowerPtr() != nullptr) movable.push_back(a);
         Atom* a = movable[size_t(rnd() * movable.size()) % movable.size()];
         if (move % 3 == 1)
         {
            // Next to another atom (an overlap appears, of the same class or not).
            const Atom* b = movable[size_t(rnd() * movable.size()) % movable.size()];
            a->SetX(b->GetX() + REAL(0.01));
            a->SetY(b->GetY());
            a->SetZ(b->GetZ() - REAL(0.005));
         }
         else
         {
            a->SetY(a->GetY() + REAL((rnd() - 0.5) * 0.3));
         }
         const std::string at =
            what + (optimizing ? " optimising" : "") + " move " + std::to_string(move);
         EXPECT_EQ(ListFactors(c), TableFactors(c)) << at;
         ExpectNearBruteForce(c, at);
      }
      if (optimizing) c.LeaveOptimization();
   }
}

INSTANTIATE_TEST_SUITE_P(Groups, FastOccupancy,
                         ::testing::Values(GroupCase{"P1", "P 1", 6.1, 7.2, 6.3, 80, 95, 100},
                                           GroupCase{"Pm1", "P -1", 7, 8, 9, 85, 95, 105},
                                           GroupCase{"P21c", "P 21/c", 7.1, 9.3, 11.2, 90, 103, 90},
                                           GroupCase{"C2c", "C 2/c", 12, 8, 10, 90, 100, 90},
                                           GroupCase{"Pnma", "P n m a", 9, 6, 8, 90, 90, 90},
                                           GroupCase{"Fm3m", "F m -3 m", 7.5, 7.5, 7.5, 90, 90, 90},
                                           GroupCase{"Ia3d", "I a -3 d", 11, 11, 11, 90, 90, 90},
                                           GroupCase{"R3H", "R -3", 9, 9, 12, 90, 90, 120},
                                           GroupCase{"P63m", "P 63/m", 8, 8, 6, 90, 90, 120}),
                         [](const ::testing::TestParamInfo<GroupCase>& tp)
                         { return std::string(tp.param.name); });

// Cells with a lattice-plane spacing near or below 2 A: an atom may overlap several lattice
// images of one copy, so the search enumerates lattice shifts.
TEST(FastOccupancy, ShortLatticeSpacings)
{
   tarsel_test::QuietOutput q;
   struct Case
   {
      const char* symbol;
      double a, b, c, gamma;
   };
   for (const Case& k : {Case{"P 1", 1.6, 5, 6, 90}, Case{"P -1", 1.9, 6, 7, 90},
                         Case{"P 1", 5, 5, 10, 150}, Case{"P -1", 2.02, 7, 8, 90}})
   {
      Crystal c(REAL(k.a), REAL(k.b), REAL(k.c), REAL(M_PI / 2), REAL(M_PI / 2),
                REAL(k.gamma * kDeg), k.symbol);
      ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
      c.InsertScatteringPower(o);
      // Half a period apart along a: with a below 2 A, two images within 1 A.
      c.InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "O1", o));
      c.InsertScatterer(new Atom(0.6f, 0.2f, 0.3f, "O2", o));
      c.InsertScatterer(new Atom(0.25f, 0.5f, 0.5f, "O3", o));
      c.InsertScatterer(new Atom(0.45f, 0.55f, 0.52f, "O4", o));
      const std::string what = std::string(k.symbol) + " a=" + std::to_string(k.a);
      EXPECT_EQ(ListFactors(c), TableFactors(c)) << what;
      ExpectNearBruteForce(c, what);
      c.EnterOptimization(true);
      c.GetScatterer(0).SetX(0.11f);
      EXPECT_EQ(ListFactors(c), TableFactors(c)) << what << " in optimisation";
      ExpectNearBruteForce(c, what + " in optimisation");
      c.LeaveOptimization();
   }
}

// The correction alone neither builds the neighbour table nor changes its cut-off, and is
// not recomputed when nothing that it depends on changed.
TEST(FastOccupancy, NoTableAndNoRecomputation)
{
   tarsel_test::QuietOutput q;
   Crystal c(8, 9, 10, "P -1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   Atom* a = new Atom(0, 0, 0, "O1", o);
   c.InsertScatterer(a);
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 0.5, 1e-6);
   EXPECT_EQ(c.GetClockNeighbourTable().GetTick(), 0u);
   const uint64_t tick = c.GetClockOccupancyCorrection().GetTick();
   c.ComputeOccupancyCorrections();
   c.GetComponentList();
   EXPECT_EQ(c.GetClockOccupancyCorrection().GetTick(), tick);
   // 0.4 A off the centre: the copy is 0.8 A away.
   a->SetX(REAL(0.05));
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 1 / 1.4, 1e-3);
   EXPECT_GT(c.GetClockOccupancyCorrection().GetTick(), tick);
}
