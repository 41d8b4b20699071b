// Updates of the neighbour table when some components moved (a few atoms, swaps, occupancy
// changes only) against a full build of the same positions in a fresh crystal, row by row
// as multisets, and the anti-bump cost, the occupancy factors and the bond valences
// against the fresh crystal and a brute-force search in double precision written here
// (every copy, centring translation and lattice image of every atom, from the atom's own
// position).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
const double kDeg = 0.017453292519943295;

struct GroupCase
{
   const char* name;
   const char* group;
   double a, b, c, alpha, beta, gamma;
   double antiBump;  // the anti-bump distance of every pair
   bool bondValence; // with a bond-valence Ro for O-Si (the table's cut-off 4 A at least)
};

// clang-format off
const GroupCase kGroups[] = {
   {"P1Oblique", "P 1", 7.1, 8.2, 9.3, 81, 97, 103, 2.2, false},
   {"P21c", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 1.5, false},
   {"P21cBondValence", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 1.5, true},
   {"C2c", "C 1 2/c 1", 14.2, 6.1, 9.9, 90, 112, 90, 2.0, false},
   {"Ia3d", "I a -3 d", 12, 12, 12, 90, 90, 90, 1.5, false},
   {"Ia3dBondValence", "I a -3 d", 12, 12, 12, 90, 90, 90, 1.5, true},
   {"R3Hex", "R -3", 9.4, 9.4, 13.1, 90, 90, 120, 2.0, true},
   {"SmallCellShifts", "P 1 21/c 1", 3.1, 3.4, 4.2, 90, 95, 90, 3.5, false},
};
// clang-format on

struct Lcg
{
   uint32_t s;
   double operator()()
   {
      s = s * 1664525u + 1013904223u;
      return double(s >> 8) / double(1u << 24);
   }
};

struct Model
{
   std::unique_ptr<Crystal> crystal;
   std::vector<Atom*> atoms;
   ScatteringPowerAtom* pw[2];
};

// xyz: x, y, z per atom; occupancies (if any) per atom.
Model Make(const GroupCase& g, const std::vector<double>& xyz,
           const std::vector<double>& occupancies = std::vector<double>())
{
   Model m;
   m.crystal.reset(new Crystal(REAL(g.a), REAL(g.b), REAL(g.c), REAL(g.alpha * kDeg),
                               REAL(g.beta * kDeg), REAL(g.gamma * kDeg), g.group));
   m.pw[0] = new ScatteringPowerAtom("O", "O", REAL(1));
   m.pw[1] = new ScatteringPowerAtom("Si", "Si", REAL(1));
   m.crystal->InsertScatteringPower(m.pw[0]);
   m.crystal->InsertScatteringPower(m.pw[1]);
   for (int i = 0; i < 2; ++i)
      for (int j = i; j < 2; ++j)
         m.crystal->SetAntiBumpDistance(*m.pw[i], *m.pw[j], REAL(g.antiBump), i == j);
   if (g.bondValence) m.crystal->SetBondValenceR0(*m.pw[0], *m.pw[1], REAL(1.62));
   for (size_t i = 0; 3 * i < xyz.size(); ++i)
   {
      Atom* a = new Atom(REAL(xyz[3 * i]), REAL(xyz[3 * i + 1]), REAL(xyz[3 * i + 2]),
                         "A" + std::to_string(i), m.pw[i % 3 == 0 ? 1 : 0]);
      if (i < occupancies.size()) a->SetOccupancy(REAL(occupancies[i]));
      m.atoms.push_back(a);
      m.crystal->InsertScatterer(a);
   }
   m.crystal->EnterOptimization();
   return m;
}

std::vector<double> Positions(const Model& m)
{
   std::vector<double> v;
   for (const Atom* a : m.atoms)
      for (REAL x : {a->GetX(), a->GetY(), a->GetZ()}) v.push_back(x);
   return v;
}

std::vector<double> Occupancies(const Model& m)
{
   std::vector<double> v;
   for (const Atom* a : m.atoms) v.push_back(a->GetOccupancy());
   return v;
}

typedef std::vector<std::vector<std::tuple<int, int, float>>> Rows;

Rows SortedRows(const Crystal& c)
{
   Rows rows;
   for (const ComponentNeighbours& r : c.GetNeighbourTable())
   {
      std::vector<std::tuple<int, int, float>> v;
      for (const NeighbourEntry& e : r.neighbours)
         v.emplace_back(e.componentIndex, e.symmetryIndex, e.squaredDistance);
      std::sort(v.begin(), v.end());
      rows.push_back(v);
   }
   return rows;
}

// Brute force: per atom, the distances (A) to every copy of every atom within r, from the
// atom's own position; the self copy (identity, no translation, no shift) left out.
std::vector<std::vector<std::pair<int, double>>> BruteForce(const Crystal& c, const double r)
{
   const SpaceGroup& spg = c.GetSpaceGroup();
   const RealMatrix& o = c.GetFractToCartMatrix();
   const ScatteringComponentList& l = c.GetComponentList();
   const int n = l.GetComponentCount();
   std::vector<std::vector<std::pair<int, double>>> out(n);
   const double edge = std::min({c.GetLatticeParameter(0), c.GetLatticeParameter(1), c.GetLatticeParameter(2)});
   const int m = 1 + static_cast<int>(1.5 * r / edge);
   for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
      {
         const RealMatrix eq = spg.GetEquivalentPositions(l(j).x, l(j).y, l(j).z);
         for (int s = 0; s < eq.rows(); ++s)
         {
            double d[3] = {eq(s, 0) - l(k).x, eq(s, 1) - l(k).y, eq(s, 2) - l(k).z};
            for (double& v : d) v -= std::floor(v + 0.5);
            for (int nx = -m; nx <= m; ++nx)
               for (int ny = -m; ny <= m; ++ny)
                  for (int nz = -m; nz <= m; ++nz)
                  {
                     const double fx = d[0] + nx, fy = d[1] + ny, fz = d[2] + nz;
                     const double x = o(0, 0) * fx + o(0, 1) * fy + o(0, 2) * fz;
                     const double y = o(1, 1) * fy + o(1, 2) * fz;
                     const double z = o(2, 2) * fz;
                     const double dist = std::sqrt(x * x + y * y + z * z);
                     // The self copy: identity, at distance 0 from itself.
                     if (j == k && s == 0 && dist < 1e-9) continue;
                     if (dist <= r) out[k].emplace_back(j, dist);
                  }
         }
      }
   return out;
}

double BruteForceCost(const Crystal& c, const Model& m, const double r)
{
   const auto bf = BruteForce(c, r);
   const SpaceGroup& spg = c.GetSpaceGroup();
   double cost = 0;
   for (size_t k = 0; k < bf.size(); ++k)
      for (const auto& e : bf[k])
      {
         const ScatteringPower* p = m.atoms[k]->GetScatteringPowerPtr();
         const ScatteringPower* q = m.atoms[e.first]->GetScatteringPowerPtr();
         const double d0 = c.GetAntiBumpDistance(*p, *q);
         if (e.second > d0) continue;
         const double ratio = e.second / d0;
         const double t = c.GetAntiBumpAllowMerge(*p, *q)
                             ? 5 * std::sin(M_PI * (1 - ratio))
                             : 10 * std::tan(1.5707649108683606 * (1 - ratio));
         cost += t * t;
      }
   return cost * spg.GetTranslationCount() * spg.GetSymmetryCount() *
          (spg.IsCentrosymmetric() ? 2 : 1);
}

// Brute-force valences (occupancy x correction x exp((Ro - d) / 0.37) over the O-Si pairs)
// and occupancy factors (1 / (1 + sum of the overlap weights of identical copies closer than
// 1 A)), from the brute-force distances.
void BruteForceValencesAndFactors(const Crystal& c, const Model& m, const double r,
                                  std::vector<double>& valence, std::vector<double>& factor)
{
   const auto bf = BruteForce(c, r);
   const ScatteringComponentList& l = c.GetComponentList();
   valence.assign(bf.size(), 0);
   factor.assign(bf.size(), 1);
   for (size_t k = 0; k < bf.size(); ++k)
   {
      const ScatteringPower* p = m.atoms[k]->GetScatteringPowerPtr();
      double overlap = 0;
      for (const auto& e : bf[k])
      {
         const ScatteringPower* q = m.atoms[e.first]->GetScatteringPowerPtr();
         const double ro = c.GetBondValenceR0(*p, *q);
         if (ro > 0)
            valence[k] += l(e.first).occupancy * l(e.first).dynamicalOccupancyCorrection *
                          std::exp((ro - e.second) / 0.37);
         if (e.second < 1 && p == q)
            overlap += std::fabs(1 - 2 * std::max(e.second - 0.5, 0.));
      }
      factor[k] = 1 / (1 + overlap);
   }
}

void ExpectSameRows(const Rows& got, const Rows& want, const std::string& what)
{
   ASSERT_EQ(got.size(), want.size()) << what;
   for (size_t i = 0; i < got.size(); ++i)
   {
      ASSERT_EQ(got[i].size(), want[i].size()) << what << " row " << i;
      for (size_t k = 0; k < got[i].size(); ++k)
      {
         EXPECT_EQ(std::get<0>(got[i][k]), std::get<0>(want[i][k])) << what << " row " << i;
         EXPECT_EQ(std::get<1>(got[i][k]), std::get<1>(want[i][k])) << what << " row " << i;
         EXPECT_NEAR(std::get<2>(got[i][k]), std::get<2>(want[i][k]),
                     1e-6 * std::get<2>(want[i][k]) + 1e-7)
            << what << " row " << i;
      }
   }
}

class NeighbourTableUpdates : public ::testing::TestWithParam<GroupCase>
{
};
} // namespace

TEST_P(NeighbourTableUpdates, UpdatesEqualFullBuildsAndBruteForce)
{
   tarsel_test::QuietMessages quiet;
   const GroupCase& g = GetParam();
   Lcg rnd{uint32_t(std::string(g.name).size() * 977 + 5)};
   const int nbAtoms = 12;
   std::vector<double> xyz;
   for (int i = 0; i < nbAtoms; ++i)
   {
      // Some outside the cell, one on a special position (the origin: an inversion centre
      // in the centrosymmetric groups), two on top of each other.
      const double shift = i % 5 == 3 ? -1.25 : (i % 5 == 4 ? 1.5 : 0);
      for (int a = 0; a < 3; ++a) xyz.push_back(i == 1 ? 0. : rnd() + (a == 0 ? shift : 0));
   }
   for (int a = 0; a < 3; ++a) xyz[3 * 7 + a] = xyz[3 * 6 + a] + 0.02;
   Model m = Make(g, xyz);
   Crystal& c = *m.crystal;
   c.AntiBumpCost();
   for (int step = 0; step < 12; ++step)
   {
      const std::string what = std::string(g.name) + " step " + std::to_string(step);
      if (step % 4 == 3)
      {
         // Two atoms swap places.
         Atom* a = m.atoms[size_t(rnd() * nbAtoms) % nbAtoms];
         Atom* b = m.atoms[size_t(rnd() * nbAtoms) % nbAtoms];
         const REAL ax = a->GetX(), ay = a->GetY(), az = a->GetZ();
         a->SetX(b->GetX());
         a->SetY(b->GetY());
         a->SetZ(b->GetZ());
         b->SetX(ax);
         b->SetY(ay);
         b->SetZ(az);
      }
      else if (step % 4 == 2)
      {
         // Only an occupancy changes.
         m.atoms[size_t(rnd() * nbAtoms) % nbAtoms]->SetOccupancy(REAL(0.5 + 0.5 * rnd()));
      }
      else
      {
         // One to three atoms move, sometimes onto another one.
         const int nb = 1 + step % 3;
         for (int k = 0; k < nb; ++k)
         {
            Atom* a = m.atoms[size_t(rnd() * nbAtoms) % nbAtoms];
            if (k == 1)
            {
               const Atom* b = m.atoms[size_t(rnd() * nbAtoms) % nbAtoms];
               a->SetX(b->GetX() + REAL(0.01));
               a->SetY(b->GetY());
               a->SetZ(b->GetZ());
            }
            else
            {
               a->SetX(a->GetX() + REAL((rnd() - 0.5) * 0.2));
               a->SetZ(a->GetZ() + REAL((rnd() - 0.5) * 0.2));
            }
         }
      }
      const double cost = c.AntiBumpCost();
      Model fresh = Make(g, Positions(m), Occupancies(m));
      const double freshCost = fresh.crystal->AntiBumpCost();
      ExpectSameRows(SortedRows(c), SortedRows(*fresh.crystal), what);
      EXPECT_NEAR(cost, freshCost, 1e-6 * freshCost + 1e-6) << what;
      for (size_t i = 0; i < c.GetNeighbourTable().size(); ++i)
         EXPECT_EQ(c.GetNeighbourTable()[i].referenceSymmetryIndex,
                   fresh.crystal->GetNeighbourTable()[i].referenceSymmetryIndex)
            << what;
      // Brute force: the distances per row, and the cost. Positions are truncated toward
      // zero to fixed point (a period / 16384): a difference of two is off by less than two
      // steps per axis.
      const double tol = 2.02 * std::sqrt(3.0) * std::max({g.a, g.b, g.c}) / 16384;
      const double cut = c.GetNeighbourCutoff();
      const auto bf = BruteForce(c, cut);
      for (size_t k = 0; k < bf.size(); ++k)
      {
         std::vector<std::pair<int, double>> got;
         for (const NeighbourEntry& e : c.GetNeighbourTable()[k].neighbours)
            got.emplace_back(e.componentIndex, std::sqrt(double(e.squaredDistance)));
         std::vector<std::pair<int, double>> want = bf[k];
         std::sort(got.begin(), got.end());
         std::sort(want.begin(), want.end());
         // Matched in order; the unmatched ones must lie at the cut-off.
         size_t i = 0, j = 0;
         while (i < got.size() || j < want.size())
         {
            if (i < got.size() && j < want.size() && got[i].first == want[j].first &&
                std::fabs(got[i].second - want[j].second) <= tol)
            {
               ++i;
               ++j;
               continue;
            }
            const bool takeGot = j == want.size() || (i < got.size() && got[i] < want[j]);
            const auto& e = takeGot ? got[i] : want[j];
            EXPECT_LE(std::fabs(e.second - cut), tol)
               << what << " row " << k << (takeGot ? " extra " : " missing ") << e.first << ' '
               << e.second;
            (takeGot ? i : j) += 1;
         }
      }
      const double bfCost = BruteForceCost(c, m, cut);
      EXPECT_NEAR(cost, bfCost, 0.02 * bfCost + 1e-3) << what;

      // Occupancy factors and valences: against the fresh crystal (float rounding) and the
      // brute force (the fixed-point precision).
      std::vector<double> bfValence, bfFactor;
      BruteForceValencesAndFactors(c, m, cut, bfValence, bfFactor);
      const ScatteringComponentList& l = c.GetComponentList();
      const ScatteringComponentList& lf = fresh.crystal->GetComponentList();
      for (int k = 0; k < l.GetComponentCount(); ++k)
      {
         EXPECT_NEAR(l(k).dynamicalOccupancyCorrection, lf(k).dynamicalOccupancyCorrection, 1e-6)
            << what << " component " << k;
         EXPECT_NEAR(l(k).dynamicalOccupancyCorrection, bfFactor[k], 5e-3) << what << " " << k;
      }
      if (!g.bondValence) continue;
      EXPECT_NEAR(c.BondValenceCost(), fresh.crystal->BondValenceCost(),
                  1e-5 * fresh.crystal->BondValenceCost() + 1e-6)
         << what;
      const std::map<int32_t, REAL> valences = c.GetBondValences();
      EXPECT_EQ(valences.size(), fresh.crystal->GetBondValences().size()) << what;
      for (const auto& v : fresh.crystal->GetBondValences())
      {
         ASSERT_EQ(valences.count(v.first), 1u) << what << " component " << v.first;
         EXPECT_NEAR(valences.at(v.first), v.second, 1e-5 * v.second + 1e-7) << what;
         // exp(-d / 0.37): a distance off by tol moves a valence by tol / 0.37 of itself.
         EXPECT_NEAR(v.second, bfValence[v.first], 1.1 * tol / 0.37 * bfValence[v.first] + 1e-6)
            << what;
      }
      bool anyBond = false;
      for (const double v : bfValence) anyBond = anyBond || v > 0;
      EXPECT_TRUE(anyBond) << what << ": no O-Si pair within the cut-off";
   }
}

INSTANTIATE_TEST_SUITE_P(Groups, NeighbourTableUpdates, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<GroupCase>& i)
                         { return std::string(i.param.name); });
