// Crystal neighbour table against a brute-force search, minimal distances,
// dynamical occupancy corrections, anti-bump and bond-valence costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "support/CrystalTestGeometry.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
using tarsel_test::QuietMessages;

// Turns the degrees used in the case tables into the radians that the Crystal constructor is
// given.
const double kDeg = M_PI / 180;

using tarsel_test::Lcg;
using tarsel_test::Metric;

// Brute-force distances from copy 0 of component k to every copy (all operations,
// centring and inversion) of every component j and every lattice shift, within r.
std::map<int, std::vector<double>> BruteForce(const Crystal& c, const int k, const double r)
{
   // The reference distances come from this double-precision metric of the test support code, so
   // an error in the neighbour table cannot cancel itself out in the comparison.
   const Metric metric(c);
   const ScatteringComponentList& l = c.GetComponentList();
   int n[3];
   // Number of cells to search on both sides of each axis. The extra cell covers the fractional
   // offset between the atom and a copy, which can place a near image one cell further out. With r
   // = 10 and a spacing of 5.64 this gives ceil(1.77) + 1 = 3, so the shifts run from -3 to 3.
   for (int i = 0; i < 3; ++i) n[i] = int(std::ceil(r / metric.spacing[i])) + 1;
   std::map<int, std::vector<double>> out;
   const double u[3] = {l(k).x, l(k).y, l(k).z};
   for (int j = 0; j < l.GetComponentCount(); ++j)
   {
      // One row per symmetry copy. Copies that coincide on a special position must each keep their
      // row, because the table is expected to list them as separate neighbours at distance zero.
      const RealMatrix pos = c.GetSpaceGroup().GetEquivalentPositions(l(j).x, l(j).y, l(j).z);
      for (int row = 0; row < pos.rows(); ++row)
         for (int nx = -n[0]; nx <= n[0]; ++nx)
            for (int ny = -n[1]; ny <= n[1]; ++ny)
               for (int nz = -n[2]; nz <= n[2]; ++nz)
               {
                  // Skips just the atom itself, taking row 0 as the identity operation. Its
                  // lattice images (row 0, non-zero shift) and symmetry copies that land on the
                  // same point (other rows) still count as neighbours.
                  if (j == k && row == 0 && nx == 0 && ny == 0 && nz == 0) continue;
                  const double d[3] = {pos(row, 0) + nx - u[0], pos(row, 1) + ny - u[1],
                                       pos(row, 2) + nz - u[2]};
                  const double dist = metric.Dist(d);
                  // Collects slightly past r, so that CompareWithBruteForce can still match a
                  // table entry whose true distance is up to its tolerance beyond the cutoff.
                  if (dist <= r + 0.05) out[j].push_back(dist);
               }
      // Sorting makes the lists comparable by index. The operator[] also creates an empty list for
      // a component without neighbours, so callers have to test for an empty list as well as for a
      // missing key.
      std::sort(out[j].begin(), out[j].end());
   }
   return out;
}

// Regroups the table entries of component k into the same form as BruteForce: sorted distances
// keyed by the other component. Unlike there, a component with no entry gets no key.
std::map<int, std::vector<double>> TableDistances(const Crystal& c, const int k)
{
   std::map<int, std::vector<double>> out;
   for (const NeighbourEntry& e : c.GetNeighbourTable()[k].neighbours)
      out[e.componentIndex].push_back(std::sqrt(double(e.squaredDistance)));
   for (auto& p : out) std::sort(p.second.begin(), p.second.end());
   return out;
}

// Every brute-force neighbour below r - tol is in the table and nothing beyond r + tol is;
// matched distances agree within tol.
void CompareWithBruteForce(const Crystal& c, const double r, const std::string& what)
{
   // Absorbs the rounding of positions and squared distances in the table. It must stay below the
   // 0.05 margin that BruteForce adds to r, or the upper count below would miss candidates.
   const double tol = 0.006;
   const int n = c.GetComponentList().GetComponentCount();
   for (int k = 0; k < n; ++k)
   {
      const auto bf = BruteForce(c, k, r);
      const auto tb = TableDistances(c, k);
      for (int j = 0; j < n; ++j)
      {
         const std::vector<double> empty;
         const std::vector<double>& b = bf.count(j) ? bf.at(j) : empty;
         const std::vector<double>& t = tb.count(j) ? tb.at(j) : empty;
         // The number of entries is bracketed, since a distance right at the cutoff may round to
         // either side. With r = 3 and reference distances 2.990, 2.998, 3.004 and 3.020, inner is
         // 1 and outer is 3, so a table list of one to three entries passes.
         const size_t inner = std::lower_bound(b.begin(), b.end(), r - tol) - b.begin();
         const size_t outer = std::upper_bound(b.begin(), b.end(), r + tol) - b.begin();
         ASSERT_GE(t.size(), inner) << what << ": component " << k << " misses neighbours of " << j;
         ASSERT_LE(t.size(), outer)
            << what << ": component " << k << " has extra neighbours of " << j;
         // Indexing b by i stays in range because the assertion above limits t.size() to outer,
         // which is at most b.size().
         for (size_t i = 0; i < t.size(); ++i)
            ASSERT_NEAR(t[i], b[i], tol) << what << " k=" << k << " j=" << j << " i=" << i;
         // The table's own distances have to respect the cutoff far more tightly than tol, with
         // room for float rounding only.
         for (double d : t) ASSERT_LE(d, r + 1e-4);
      }
   }
}

// One crystal and cutoff for the brute-force comparison. The cutoff also selects the mode: 10
// leaves the crystal outside optimisation, 1 enters it without an anti-bump distance, and values
// between set that value as the anti-bump distance first.
struct NeighbourCase
{
   const char* name;
   const char* symbol;
   double a, b, c, alpha, beta, gamma; // degrees
   int atoms;                          // random atoms, each with a close partner
   double cutoff;                      // 10: outside optimisation
};

// Inserts 2 * atoms scatterers, named A0, B0, A1, B1 and so on. The close partners guarantee that
// even the 1 A cutoff has neighbours to find, which randomly placed atoms in a 20 A cell would
// seldom provide. The generator is seeded, so a given seed reproduces the same structure.
void Fill(Crystal& c, ScatteringPower* p, const int atoms, const uint64_t seed)
{
   Lcg rnd(seed);
   const Metric metric(c);
   for (int i = 0; i < atoms; ++i)
   {
      const double x = rnd(), y = rnd(), z = rnd();
      c.InsertScatterer(new Atom(REAL(x), REAL(y), REAL(z), "A" + std::to_string(i), p));
      // A partner 0.6-0.95 A away along a random Cartesian direction.
      double v[3] = {rnd() - 0.5, rnd() - 0.5, rnd() - 0.5};
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const double want = 0.6 + 0.35 * rnd();
      // Rescales the random vector to the length want while keeping its direction.
      for (double& e : v) e *= want / len;
      REAL fx = REAL(v[0]), fy = REAL(v[1]), fz = REAL(v[2]);
      // Converts in place from Cartesian to fractional, so the offset can be added to x, y and z.
      // The partner may end up outside 0 to 1, which also exercises coordinates that need
      // wrapping.
      c.CartToFract(fx, fy, fz);
      c.InsertScatterer(
         new Atom(REAL(x + fx), REAL(y + fy), REAL(z + fz), "B" + std::to_string(i), p));
   }
}
} // namespace

class NeighbourTable : public ::testing::TestWithParam<NeighbourCase>
{
};

// Builds a random structure, brings the crystal into the mode that the cutoff asks for, then
// compares its neighbour table with the exhaustive search. Cases at the full 10 A cutoff check the
// minimal-distance matrix too.
TEST_P(NeighbourTable, MatchesBruteForce)
{
   QuietMessages q;
   const NeighbourCase& k = GetParam();
   Crystal c(REAL(k.a), REAL(k.b), REAL(k.c), REAL(k.alpha * kDeg), REAL(k.beta * kDeg),
             REAL(k.gamma * kDeg), k.symbol);
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   Fill(c, p, k.atoms, 1234567 + k.atoms);
   if (k.cutoff < 10)
   {
      // A cutoff of 1 is what optimisation is expected to use when no anti-bump distance is set,
      // so only larger values need one. The assertion after EnterOptimization confirms the cutoff
      // before any distance is compared.
      if (k.cutoff > 1) c.SetAntiBumpDistance(*p, *p, REAL(k.cutoff));
      c.EnterOptimization(true);
      ASSERT_NEAR(c.GetNeighbourCutoff(), k.cutoff, 1e-5);
   }
   c.BuildNeighbourTable();
   CompareWithBruteForce(c, k.cutoff, k.name);
   // The minimal-distance matrix is the per-pair minimum of the same search.
   if (k.cutoff >= 10)
   {
      const RealMatrix m = c.MinimalDistanceMatrix(-1);
      const int n = c.GetComponentList().GetComponentCount();
      for (int i = 0; i < n; ++i)
      {
         const auto bf = BruteForce(c, i, 10);
         for (int j = 0; j <= i; ++j)
         {
            // A minimum between 9.99 and the search limit of 10.05 falls into neither branch,
            // because rounding decides whether the matrix holds a distance or -1 there. Only the
            // symmetry of the matrix is checked for such a pair.
            const bool any = bf.count(j) && !bf.at(j).empty() && bf.at(j).front() < 9.99;
            if (any)
            {
               EXPECT_NEAR(m(i, j), bf.at(j).front(), 0.006) << k.name << " " << i << "," << j;
            }
            else if (!bf.count(j) || bf.at(j).empty())
            {
               EXPECT_EQ(m(i, j), -1);
            }
            // The loop covers the lower triangle including the diagonal, so this exact comparison
            // is what covers the upper one.
            EXPECT_EQ(m(i, j), m(j, i));
         }
      }
   }
}

// Names without an r suffix run at the 10 A cutoff in small cells, where many lattice shifts
// contribute. The others use a short cutoff, mostly in larger cells. A new name must stay unique
// after the replacement of punctuation below.
INSTANTIATE_TEST_SUITE_P(
   Groups, NeighbourTable,
   ::testing::Values(NeighbourCase{"P1 oblique", "P1", 6.1, 7.2, 6.3, 80, 95, 100, 3, 10},
                     NeighbourCase{"P-1", "P -1", 7, 8, 9, 85, 95, 105, 3, 10},
                     NeighbourCase{"P21/c", "P 21/c", 7.1, 9.3, 11.2, 90, 103, 90, 3, 10},
                     NeighbourCase{"Fm-3m", "F m -3 m", 5.64, 5.64, 5.64, 90, 90, 90, 1, 10},
                     NeighbourCase{"R-3:H", "R -3", 9, 9, 12, 90, 90, 120, 2, 10},
                     NeighbourCase{"C2/c", "C 2/c", 10, 8, 12, 90, 100, 90, 2, 10},
                     NeighbourCase{"P1 oblique r3", "P1", 8.1, 9.2, 7.3, 80, 95, 100, 5, 3},
                     NeighbourCase{"P-1 r1", "P -1", 7, 8, 9, 85, 95, 105, 5, 1},
                     NeighbourCase{"P21/c r3", "P 21/c", 7.1, 9.3, 11.2, 90, 103, 90, 5, 3},
                     NeighbourCase{"Fm-3m r1", "F m -3 m", 20, 20, 20, 90, 90, 90, 5, 1},
                     NeighbourCase{"Fm-3m r3", "F m -3 m", 20, 20, 20, 90, 90, 90, 5, 3},
                     NeighbourCase{"C2/c r1", "C 2/c", 20, 15, 25, 90, 100, 90, 5, 1},
                     NeighbourCase{"C2/c r5", "C 2/c", 20, 15, 25, 90, 100, 90, 5, 5},
                     NeighbourCase{"Ia-3d r3", "I a -3 d", 20, 20, 20, 90, 90, 90, 5, 3},
                     NeighbourCase{"R-3:H r1", "R -3", 15, 15, 30, 90, 90, 120, 5, 1},
                     NeighbourCase{"R-3:H r4", "R -3", 15, 15, 30, 90, 90, 120, 5, 4},
                     // gamma = 150 deg: the nearest image is not the fractional minimum image
                     NeighbourCase{"P1 gamma150 r2", "P1", 5, 5, 10, 90, 90, 150, 2, 2}),
   [](const ::testing::TestParamInfo<NeighbourCase>& tp)
   {
      // Test names may hold only letters, digits and underscores, so "P21/c r3" becomes
      // "P21_c_r3". The cast is needed because isalnum is undefined for negative char values.
      std::string s = tp.param.name;
      for (char& ch : s)
         if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
   });

// Plain TEST cases can share the suite name with the parameterised ones, as those are registered
// under the Groups/ prefix. Here the squared distance is 25 * (0.45^2 + 0.55^2 - 2 * 0.45 * 0.55 *
// 0.866) = 1.91, hence 1.38 A. Wrapping 0.55 to -0.45 flips the sign of the cross term and gives
// 4.35 A.
TEST(NeighbourTable, ObliqueCellFindsTheShortImage)
{
   // a = b = 5, c = 10, gamma = 150 deg, difference (0.45, 0.55, 0): 1.38 A, not 4.35 A.
   QuietMessages q;
   Crystal c(5, 5, 10, REAL(M_PI / 2), REAL(M_PI / 2), REAL(150 * kDeg), "P1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0, 0, 0, "C1", p));
   c.InsertScatterer(new Atom(0.45f, 0.55f, 0, "C2", p));
   // Makes the cutoff 2 A during optimisation, so the long image lies outside it. A search that
   // tries the wrapped difference alone would find no entry and leave best at 100.
   c.SetAntiBumpDistance(*p, *p, 2);
   c.EnterOptimization(true);
   c.BuildNeighbourTable();
   double best = 100;
   for (const NeighbourEntry& e : c.GetNeighbourTable()[0].neighbours)
      if (e.componentIndex == 1) best = std::min(best, std::sqrt(double(e.squaredDistance)));
   EXPECT_NEAR(best, 1.3837, 0.005);
}

// Checks that an atom is a neighbour of its own lattice images, that an unchanged structure is not
// rebuilt, and how the distance of an atom to itself is printed.
TEST(NeighbourTable, LatticeImagesOfOneAtom)
{
   QuietMessages q;
   Crystal c(6, 6, 6, "P1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "C1", p));
   c.BuildNeighbourTable();
   const auto& list = c.GetNeighbourTable()[0].neighbours;
   // Within 10 A of a point in a 6 A cubic lattice lie 6 images along the axes (6 A) and 12 along
   // the face diagonals (8.485 A). The 8 body diagonals at 10.39 A and the second images at 12 A
   // are too far.
   ASSERT_EQ(list.size(), 18u);
   int at6 = 0, at849 = 0;
   for (const NeighbourEntry& e : list)
   {
      const double d = std::sqrt(double(e.squaredDistance));
      if (std::fabs(d - 6) < 1e-3) ++at6;
      if (std::fabs(d - 8.4853) < 1e-3) ++at849;
   }
   EXPECT_EQ(at6, 6);
   EXPECT_EQ(at849, 12);
   // Unchanged: the second call does not rebuild.
   const uint64_t tick = c.GetClockNeighbourTable().GetTick();
   c.BuildNeighbourTable();
   EXPECT_EQ(c.GetClockNeighbourTable().GetTick(), tick);
   // The pair with itself is printed as its minimal image.
   std::ostringstream os;
   c.PrintMinDistances(os);
   EXPECT_EQ(os.str(), "Table of minimal distances between all components (atoms)\n"
                       "               C1     \n"
                       "C1             6.000 \n");
}

// An atom on an inversion centre coincides with its own inverted copy. That copy has to stay in
// the table at distance zero, because the occupancy correction depends on overlapping copies.
TEST(NeighbourTable, InversionCopyAtZeroDistance)
{
   QuietMessages q;
   Crystal c(5, 5, 5, "P -1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0, 0, 0, "O1", p));
   c.BuildNeighbourTable();
   bool found = false;
   for (const NeighbourEntry& e : c.GetNeighbourTable()[0].neighbours)
      if (e.squaredDistance < 1e-6 && e.symmetryIndex == 1) found = true;
   EXPECT_TRUE(found);
}

// The two atoms are 15 * sqrt(3) = 26 A apart and each one's nearest own image is 30 A away, all
// beyond the 10 A search. The matrix marks this with -1 and the printed table with ">10".
TEST(NeighbourTable, NoCopyWithinTheCutoffGivesMinusOne)
{
   QuietMessages q;
   Crystal c(30, 30, 30, "P1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0, 0, 0, "O1", p));
   c.InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "O2", p));
   const RealMatrix m = c.MinimalDistanceMatrix(-1);
   EXPECT_EQ(m(0, 1), -1);
   EXPECT_EQ(m(0, 0), -1);
   std::ostringstream os;
   c.PrintMinDistances(os);
   EXPECT_EQ(os.str(), "Table of minimal distances between all components (atoms)\n"
                       "               O1     O2     \n"
                       "O1              >10    >10  \n"
                       "O2              >10    >10  \n");
}

//---------------------------------------------------------------------------
// Dynamical occupancy correction

namespace
{
struct Site
{
   const char* power; // name of the power (its symbol is the same)
   REAL x, y, z;
};
// A cubic structure of edge a and the factor expected for each site. The expected values follow
// the order of the sites, and name is used unchanged as the test name, so it may hold no
// punctuation.
struct OccupancyCase
{
   const char* name;
   const char* symbol;
   REAL a;
   std::vector<Site> sites;
   bool useCorrection;
   std::vector<double> expected;
};
} // namespace

class OccupancyCorrection : public ::testing::TestWithParam<OccupancyCase>
{
};

// Inserts the sites in order, so that component j of the list belongs to site j, and compares the
// factors obtained with the option on or off.
TEST_P(OccupancyCorrection, Factors)
{
   QuietMessages q;
   const OccupancyCase& k = GetParam();
   Crystal c(k.a, k.a, k.a, k.symbol);
   std::map<std::string, ScatteringPowerAtom*> powers;
   for (const Site& s : k.sites)
      if (!powers.count(s.power))
      {
         powers[s.power] = new ScatteringPowerAtom(s.power, s.power);
         c.InsertScatteringPower(powers[s.power]);
      }
   int i = 0;
   for (const Site& s : k.sites)
      c.InsertScatterer(
         new Atom(s.x, s.y, s.z, std::string(s.power) + std::to_string(i++), powers[s.power]));
   // The choice is made before the component list is requested, so the factors read below reflect
   // it.
   c.GetOption(1).SetChoice(k.useCorrection ? 1 : 0);
   const ScatteringComponentList& l = c.GetComponentList();
   ASSERT_EQ(l.GetComponentCount(), int(k.expected.size()));
   for (int j = 0; j < l.GetComponentCount(); ++j)
      EXPECT_NEAR(l(j).dynamicalOccupancyCorrection, k.expected[j], 5e-4) << k.name << " " << j;
}

// The factors equal 1 / (1 + s), with s summed over overlapping copies of the same power. A copy
// at distance 0 adds 1, one at 2 * 0.08 * 5 = 0.8 A adds 0.4, and one at 0.075 * 10 = 0.75 A adds
// 0.5. In F m -3 m, 192 operations on a site with 4 distinct positions put 48 copies on each,
// hence 1/48.
INSTANTIATE_TEST_SUITE_P(
   Structures, OccupancyCorrection,
   ::testing::Values(OccupancyCase{"OnInversionCentre", "P -1", 5, {{"O", 0, 0, 0}}, true, {0.5}},
                     OccupancyCase{"OffCentre", "P -1", 5, {{"O", 0.08f, 0, 0}}, true, {1 / 1.4}},
                     OccupancyCase{"TwoClose",
                                   "P1",
                                   10,
                                   {{"O", 0.1f, 0.1f, 0.1f}, {"O", 0.175f, 0.1f, 0.1f}},
                                   true,
                                   {2. / 3, 2. / 3}},
                     OccupancyCase{"DifferentElements",
                                   "P1",
                                   10,
                                   {{"O", 0.1f, 0.1f, 0.1f}, {"Fe", 0.1f, 0.1f, 0.1f}},
                                   true,
                                   {1, 1}},
                     OccupancyCase{"NaCl",
                                   "F m -3 m",
                                   5.64f,
                                   {{"Na", 0, 0, 0}, {"Cl", 0.5f, 0.5f, 0.5f}},
                                   true,
                                   {1. / 48, 1. / 48}},
                     OccupancyCase{"OptionNo",
                                   "F m -3 m",
                                   5.64f,
                                   {{"Na", 0, 0, 0}, {"Cl", 0.5f, 0.5f, 0.5f}},
                                   false,
                                   {1, 1}}),
   [](const ::testing::TestParamInfo<OccupancyCase>& tp) { return std::string(tp.param.name); });

TEST(OccupancyCorrection, NaClTotalAndNoRecomputationOnBiso)
{
   QuietMessages q;
   Crystal c(5.64f, 5.64f, 5.64f, "F m -3 m");
   ScatteringPowerAtom* na = new ScatteringPowerAtom("Na", "Na");
   ScatteringPowerAtom* cl = new ScatteringPowerAtom("Cl", "Cl");
   c.InsertScatteringPower(na);
   c.InsertScatteringPower(cl);
   c.InsertScatterer(new Atom(0, 0, 0, "Na1", na));
   c.InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "Cl1", cl));
   std::ostringstream os;
   c.PrintInfo(os);
   const std::string s = os.str();
   EXPECT_NE(s.find("List of scattering components (atoms): 2\n"), std::string::npos);
   // The total weights the copies by their factors: 2 atoms * 192 operations / 48 = 8, that is 4
   // Na and 4 Cl.
   EXPECT_NE(s.find(" Total number of components (atoms) in one unit cell : 8"), std::string::npos)
      << s;
   // Read after PrintInfo, when the factors are already computed. Biso does not move an atom, so
   // asking for the list again must leave this clock alone and keep the factors.
   const uint64_t tick = c.GetClockOccupancyCorrection().GetTick();
   na->SetBiso(2);
   c.GetComponentList();
   EXPECT_EQ(c.GetClockOccupancyCorrection().GetTick(), tick);
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 1. / 48, 1e-5);
}

// A null scattering power makes a dummy atom. Although it sits on the inversion centre its factor
// stays 1, and it does not push O1 below the 0.5 due to that atom's own inverted copy.
TEST(OccupancyCorrection, DummyAtomKeepsOne)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P -1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0, 0, 0, "D1", nullptr));
   c.InsertScatterer(new Atom(0, 0, 0, "O1", o));
   const ScatteringComponentList& l = c.GetComponentList();
   EXPECT_FLOAT_EQ(l(0).dynamicalOccupancyCorrection, 1.f);
   EXPECT_NEAR(l(1).dynamicalOccupancyCorrection, 0.5, 1e-5);
}

//---------------------------------------------------------------------------
// Anti-bump and bond-valence costs

namespace
{
// A pair separated by (x2 - 0.25) * 20 A along a and tested against an anti-bump distance of 2 A:
// x2 = 0.30 gives 1 A, half the distance, and 0.35 gives exactly 2 A.
struct BumpCase
{
   const char* name;
   const char* symbol;
   REAL x2; // second atom at (x2, 0.25, 0.25), the first at (0.25, 0.25, 0.25); 20 A cubic cell
   bool merge;
   double expected; // scale 1
};
} // namespace

class AntiBump : public ::testing::TestWithParam<BumpCase>
{
};

TEST_P(AntiBump, Cost)
{
   QuietMessages q;
   const BumpCase& k = GetParam();
   Crystal c(20, 20, 20, k.symbol);
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0.25f, 0.25f, 0.25f, "C1", p));
   c.InsertScatterer(new Atom(k.x2, 0.25f, 0.25f, "C2", p));
   c.SetAntiBumpDistance(*p, *p, 2, k.merge);
   // The tolerance has a fixed part for expected costs of zero and a relative part for the
   // rounding of positions, to which the steep cost function is sensitive.
   EXPECT_NEAR(c.AntiBumpCost(), k.expected, 0.01 + 2e-3 * k.expected);
   c.SetAntiBumpScale(2);
   // No bond-valence R0 is set, so the log-likelihood consists of the anti-bump cost alone,
   // doubled by the scale.
   EXPECT_NEAR(c.GetLogLikelihood(), 2 * k.expected, 0.02 + 4e-3 * k.expected);
}

// Every close pair counts twice, once from each atom. With merging the cost is zero both at the
// full distance and at complete overlap, and 50 halfway. Without merging the halfway value stays
// just under 200, because the constant in the formula lies slightly below pi/2. P -1 doubles the
// number of close pairs, so 50 becomes 100.
INSTANTIATE_TEST_SUITE_P(
   Pairs, AntiBump,
   ::testing::Values(BumpCase{"AtTheDistance", "P1", 0.35f, true, 0},
                     BumpCase{"AtTheDistanceNoMerge", "P1", 0.35f, false, 0},
                     BumpCase{"HalfMerge", "P1", 0.30f, true, 50},
                     // 2 (10 tan(1.5707649108683606 * 0.5))^2
                     BumpCase{"HalfNoMerge", "P1", 0.30f, false, 199.98743},
                     BumpCase{"MergedSameSpot", "P1", 0.25f, true, 0},
                     // two copies per cell in P-1, the inversion images far away
                     BumpCase{"HalfMergeP-1", "P -1", 0.30f, true, 100}),
   [](const ::testing::TestParamInfo<BumpCase>& tp)
   {
      std::string s = tp.param.name;
      for (char& ch : s)
         if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
   });

// Goes through the ways to get a zero cost: no distance set, a zero scale, and a distance that has
// been cleared again.
TEST(AntiBump, EmptyTableOrZeroScaleCostsNothing)
{
   QuietMessages q;
   Crystal c(20, 20, 20, "P1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0.25f, 0.25f, 0.25f, "C1", p));
   c.InsertScatterer(new Atom(0.26f, 0.25f, 0.25f, "C2", p));
   EXPECT_EQ(c.AntiBumpCost(), 0);
   c.SetAntiBumpDistance(*p, *p, 2, false);
   c.SetAntiBumpScale(0);
   EXPECT_EQ(c.AntiBumpCost(), 0);
   // Has to come before the first real evaluation below, which builds the table. Up to here
   // neither zero-cost call may have done the neighbour search.
   EXPECT_EQ(c.GetClockNeighbourTable().GetTick(), 0u); // never built
   c.SetAntiBumpScale(1);
   // The atoms are 0.2 A apart against a limit of 2 A, so the formula gives 2 * (10 * tan(0.9 *
   // 1.5708))^2, roughly 8000, far above the bound.
   EXPECT_GT(c.AntiBumpCost(), 100);
   c.ClearAntiBumpDistance(*p, *p);
   EXPECT_EQ(c.AntiBumpCost(), 0);
}

// Moving the second atom from 1 A to 2 A away must bring the cost from 50 to 0 while optimisation
// is running. A cached cost or neighbour table that missed the move would still report 50.
TEST(AntiBump, RecomputedWhenAnAtomMoves)
{
   QuietMessages q;
   Crystal c(20, 20, 20, "P1");
   ScatteringPowerAtom* p = new ScatteringPowerAtom("C", "C");
   c.InsertScatteringPower(p);
   c.InsertScatterer(new Atom(0.25f, 0.25f, 0.25f, "C1", p));
   Atom* a2 = new Atom(0.30f, 0.25f, 0.25f, "C2", p);
   c.InsertScatterer(a2);
   c.SetAntiBumpDistance(*p, *p, 2, true);
   c.EnterOptimization(true);
   EXPECT_NEAR(c.AntiBumpCost(), 50, 0.05);
   a2->SetX(0.35f);
   EXPECT_NEAR(c.AntiBumpCost(), 0, 0.01);
   c.LeaveOptimization();
}

// The Mg-O distance is 0.1 * 20 = 2 A, equal to the R0 set below, so the bond valence exp((R0 - d)
// / b) is 1 whatever b is.
TEST(BondValence, CationAnionPair)
{
   QuietMessages q;
   Crystal c(20, 20, 20, "P1");
   ScatteringPowerAtom* cat = new ScatteringPowerAtom("Mg", "Mg");
   ScatteringPowerAtom* an = new ScatteringPowerAtom("O", "O");
   cat->SetFormalCharge(2);
   an->SetFormalCharge(-2);
   c.InsertScatteringPower(cat);
   c.InsertScatteringPower(an);
   c.InsertScatterer(new Atom(0.25f, 0.25f, 0.25f, "Mg1", cat));
   c.InsertScatterer(new Atom(0.35f, 0.25f, 0.25f, "O1", an));
   EXPECT_EQ(c.BondValenceCost(), 0);
   c.SetBondValenceR0(*an, *cat, 2);
   // The valences are computed explicitly, because GetBondValence is called before any cost that
   // uses the R0 value has been requested.
   c.ComputeBondValences();
   REAL v0 = 0, v1 = 0;
   ASSERT_TRUE(c.GetBondValence(0, v0));
   ASSERT_TRUE(c.GetBondValence(1, v1));
   // (fixed-point positions: the distance is 2 A within 5e-4 A)
   EXPECT_NEAR(v0, 1, 2e-3);
   EXPECT_NEAR(v1, 1, 2e-3);
   // The value 10 matches the squared differences between signed formal charge and valence: (2 -
   // 1)^2 = 1 for Mg and (-2 - 1)^2 = 9 for O. With the Mg charge changed to 1 below, its term
   // vanishes and 9 remains.
   EXPECT_NEAR(c.BondValenceCost(), 10, 0.02);
   EXPECT_NEAR(c.GetLogLikelihood(), 10, 0.02);
   // A new formal charge (through its parameter) is seen through the scattering-power clock.
   RefinablePar& charge = *cat->GetPar(std::string("Formal Charge"));
   charge.SetIsFixed(false);
   charge.SetValue(1);
   EXPECT_NEAR(c.BondValenceCost(), 9, 0.02);
   c.SetBondValenceCostScale(0.5);
   EXPECT_NEAR(c.BondValenceCost(), 4.5, 0.01);
   // PrintInfo shows the valences.
   std::ostringstream os;
   c.PrintInfo(os);
   EXPECT_NE(os.str().find(": Valence="), std::string::npos);
   // The powers are passed in the opposite order to SetBondValenceR0, so this also checks that an
   // R0 value belongs to the unordered pair.
   c.ClearBondValenceR0(*cat, *an);
   EXPECT_EQ(c.BondValenceCost(), 0);
}
