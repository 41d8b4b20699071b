// The neighbour table row by row, as a multiset of (component, symmetry index, squared
// distance), and the anti-bump cost, for space groups with and without centring
// translations, whole-cell and box searches, with and without lattice shifts, atoms given
// outside the unit cell. The fixtures (tests/data/neighbour_tables.txt) were recorded with
// TARSEL_RECORD_FIXTURES=1 from the double-precision copy search, before the search moved to
// float copies; a search may differ from them by one fixed-point step per axis (1/16384 of a
// period) in a distance, and in entries that close to the cut-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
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

struct TableCase
{
   const char* name;
   const char* group;
   double a, b, c, alpha, beta, gamma; // A and degrees
   double antiBump;                    // the cut-off of the table during an optimisation
   int nbAtoms;
};

struct Row
{
   int index = 0, referenceSymmetry = 0;
   // (component, symmetry index, squared distance), sorted
   std::vector<std::tuple<int, int, double>> entries;
};

struct Table
{
   std::vector<Row> rows;
   double cost = 0;
};

// The crystal of a case; with extras also atoms on special positions and one far outside the
// cell.
std::unique_ptr<Crystal> Build(const TableCase& k, const bool extras)
{
   auto owned = std::make_unique<Crystal>(REAL(k.a), REAL(k.b), REAL(k.c), REAL(k.alpha * kDeg), REAL(k.beta * kDeg),
             REAL(k.gamma * kDeg), k.group);
   Crystal& c = *owned;
   ScatteringPowerAtom* pw[2] = {new ScatteringPowerAtom("O", "O", REAL(1)),
                                 new ScatteringPowerAtom("Si", "Si", REAL(1))};
   c.InsertScatteringPower(pw[0]);
   c.InsertScatteringPower(pw[1]);
   for (int i = 0; i < 2; ++i)
      for (int j = i; j < 2; ++j) c.SetAntiBumpDistance(*pw[i], *pw[j], REAL(k.antiBump), i == j);
   uint32_t seed = 12345;
   auto next = [&seed]()
   {
      seed = seed * 1664525u + 1013904223u;
      return double(seed >> 8) / double(1u << 24);
   };
   for (int i = 0; i < k.nbAtoms; ++i)
   {
      // Some atoms outside the unit cell, on either side.
      const double shift = i % 5 == 3 ? -1.25 : (i % 5 == 4 ? 1.5 : 0);
      const double x = next() + shift, y = next() - shift, z = next();
      c.InsertScatterer(
         new Atom(REAL(x), REAL(y), REAL(z), "A" + std::to_string(i), pw[i % 3 == 0 ? 1 : 0]));
   }
   if (extras)
   {
      const double special[4][3] = {{0, 0, 0}, {0.125, 0.125, 0.125}, {0.25, 0.5, 0}, {70.3, -65.2, 0.4}};
      for (int i = 0; i < 4; ++i)
         c.InsertScatterer(new Atom(REAL(special[i][0]), REAL(special[i][1]), REAL(special[i][2]),
                                    "S" + std::to_string(i), pw[i % 2]));
   }
   return owned;
}

Table ReadTable(Crystal& c)
{
   Table t;
   t.cost = c.AntiBumpCost();
   for (const ComponentNeighbours& row : c.GetNeighbourTable())
   {
      Row r;
      r.index = row.index;
      r.referenceSymmetry = row.referenceSymmetryIndex;
      for (const NeighbourEntry& e : row.neighbours)
         r.entries.emplace_back(e.componentIndex, e.symmetryIndex, double(e.squaredDistance));
      std::sort(r.entries.begin(), r.entries.end());
      t.rows.push_back(r);
   }
   return t;
}

Table Compute(const TableCase& k)
{
   tarsel_test::QuietMessages quiet;
   std::unique_ptr<Crystal> c = Build(k, false);
   c->EnterOptimization();
   const Table t = ReadTable(*c);
   c->LeaveOptimization();
   return t;
}

// clang-format off
const TableCase kCases[] = {
   {"P1", "P 1", 7.1, 8.2, 9.3, 81, 97, 103, 2.2, 16},
   {"P21c", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 1.5, 20},
   {"P21cBondLength", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 4.0, 12},
   {"C2c", "C 1 2/c 1", 14.2, 6.1, 9.9, 90, 112, 90, 2.0, 12},
   {"Ia3d", "I a -3 d", 12, 12, 12, 90, 90, 90, 1.5, 20},
   {"Fm3m", "F m -3 m", 8.5, 8.5, 8.5, 90, 90, 90, 2.5, 6},
   {"R3Hex", "R -3", 9.4, 9.4, 13.1, 90, 90, 120, 2.0, 10},
   {"P43212", "P 43 21 2", 6.9, 6.9, 11.3, 90, 90, 90, 3.0, 10},
   {"SmallCellShifts", "P 1 21/c 1", 3.1, 3.4, 4.2, 90, 95, 90, 3.5, 4},
};
// clang-format on

const std::string kFixtureFile = std::string(TARSEL_TEST_DATA) + "/neighbour_tables.txt";

void Write(std::ostream& os, const std::string& name, const Table& t)
{
   char buf[128];
   std::snprintf(buf, sizeof(buf), "case %s %zu %.9g\n", name.c_str(), t.rows.size(), t.cost);
   os << buf;
   for (const Row& r : t.rows)
   {
      os << "row " << r.index << ' ' << r.referenceSymmetry << ' ' << r.entries.size() << '\n';
      for (const auto& e : r.entries)
      {
         std::snprintf(buf, sizeof(buf), "%d %d %.9g\n", std::get<0>(e), std::get<1>(e),
                       std::get<2>(e));
         os << buf;
      }
   }
}

// The recorded table of a case (empty name when the file lacks it).
bool Read(const std::string& name, Table& t)
{
   std::ifstream in(kFixtureFile);
   std::string word, n;
   size_t nbRows = 0;
   while (in >> word)
   {
      if (word != "case") continue;
      in >> n >> nbRows >> t.cost;
      if (n != name) continue;
      t.rows.resize(nbRows);
      for (Row& r : t.rows)
      {
         size_t nb = 0;
         in >> word >> r.index >> r.referenceSymmetry >> nb;
         r.entries.resize(nb);
         for (auto& e : r.entries) in >> std::get<0>(e) >> std::get<1>(e) >> std::get<2>(e);
      }
      return bool(in);
   }
   return false;
}

// The entries of one (component, symmetry index) pair matched in order of distance: each
// pair within tol (A) in distance, the unmatched ones within tol of the cut-off r.
void CompareRow(const Row& got, const Row& want, const double r, const double tol,
                const std::string& where)
{
   size_t i = 0, j = 0;
   auto d = [](const std::tuple<int, int, double>& e) { return std::sqrt(std::get<2>(e)); };
   auto key = [](const std::tuple<int, int, double>& e)
   { return std::make_pair(std::get<0>(e), std::get<1>(e)); };
   while (i < got.entries.size() || j < want.entries.size())
   {
      if (i < got.entries.size() && j < want.entries.size() &&
          key(got.entries[i]) == key(want.entries[j]) &&
          std::fabs(d(got.entries[i]) - d(want.entries[j])) <= tol)
      {
         ++i;
         ++j;
         continue;
      }
      // The one that sorts first is unmatched.
      const bool takeGot =
         j == want.entries.size() || (i < got.entries.size() && got.entries[i] < want.entries[j]);
      const auto& e = takeGot ? got.entries[i] : want.entries[j];
      EXPECT_LE(std::fabs(d(e) - r), tol)
         << where << (takeGot ? ": extra entry " : ": missing entry ") << std::get<0>(e) << ' '
         << std::get<1>(e) << ' ' << std::get<2>(e);
      (takeGot ? i : j) += 1;
   }
}

class NeighbourTableFixture : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(NeighbourTableFixture, MatchesTheRecordedTable)
{
   const TableCase& k = GetParam();
   const Table t = Compute(k);
   if (std::getenv("TARSEL_RECORD_FIXTURES") != nullptr)
   {
      std::ostringstream os;
      Write(os, k.name, t);
      std::printf("%s", os.str().c_str());
      return;
   }
   Table want;
   ASSERT_TRUE(Read(k.name, want)) << kFixtureFile << " has no case " << k.name;
   ASSERT_EQ(t.rows.size(), want.rows.size());
   // One fixed-point step on each axis, in A (and a little for the float rounding).
   const double tol = 1.01 * std::sqrt(3.0) * std::max({k.a, k.b, k.c}) / 16384;
   for (size_t i = 0; i < t.rows.size(); ++i)
   {
      const std::string where = std::string(k.name) + " row " + std::to_string(i);
      EXPECT_EQ(t.rows[i].index, want.rows[i].index) << where;
      EXPECT_EQ(t.rows[i].referenceSymmetry, want.rows[i].referenceSymmetry) << where;
      CompareRow(t.rows[i], want.rows[i], k.antiBump, tol, where);
   }
   EXPECT_NEAR(t.cost, want.cost, 1e-5 * std::fabs(want.cost)) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Groups, NeighbourTableFixture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& i)
                         { return std::string(i.param.name); });
// FNV-1a over the rows: index, reference symmetry, the sorted entries with the bits of their
// squared distances.
uint64_t Digest(const Table& t, uint64_t h)
{
   auto add = [&h](const uint32_t v)
   {
      for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
   };
   for (const Row& r : t.rows)
   {
      add(uint32_t(r.index));
      add(uint32_t(r.referenceSymmetry));
      add(uint32_t(r.entries.size()));
      for (const auto& e : r.entries)
      {
         const float d2 = float(std::get<2>(e));
         uint32_t bits;
         std::memcpy(&bits, &d2, sizeof(bits));
         add(uint32_t(std::get<0>(e)));
         add(uint32_t(std::get<1>(e)));
         add(bits);
      }
   }
   return h;
}

// The exact tables (every distance to the bit, as a multiset per row) along a sequence of
// moves: all atoms, then subsets (the incremental path), atoms onto special positions and far
// out of the cell. The digests were recorded from the code before the copy generation was
// reorganised; the scalar and vector paths give the same bits.
TEST(NeighbourTableExact, SameBitsAlongMoves)
{
   // clang-format off
   const std::pair<const char*, uint64_t> kDigests[] = {
      {"P1", 0x83ea95c3a3e4b8fcull},
      {"P21c", 0x584d981e0e1274bdull},
      {"P21cBondLength", 0x914c432e871e0278ull},
      {"C2c", 0xaf527aaa0b6bb3a2ull},
      {"Ia3d", 0x9ec3f4176ed9a6b7ull},
      {"Fm3m", 0x2b5aea264b75de7full},
      {"R3Hex", 0x3ccc6f65b61e12feull},
      {"P43212", 0x74d02ab7c5475b0full},
      {"SmallCellShifts", 0xbc0d8980c8015024ull},
   };
   // clang-format on
   const bool record = std::getenv("TARSEL_RECORD_FIXTURES") != nullptr;
   tarsel_test::QuietMessages quiet;
   for (const TableCase& k : kCases)
   {
      std::unique_ptr<Crystal> c = Build(k, true);
      c->EnterOptimization();
      uint64_t h = Digest(ReadTable(*c), 14695981039346656037ull);
      uint32_t seed = 777;
      auto next = [&seed]()
      {
         seed = seed * 1664525u + 1013904223u;
         return double(seed >> 8) / double(1u << 24);
      };
      const int n = c->GetNbScatterer();
      for (int step = 0; step < 8; ++step)
      {
         for (int i = 0; i < n; ++i)
         {
            // Steps 0 and 4 move every atom; the others a quarter of them.
            if (step % 4 != 0 && i % 4 != step % 4) continue;
            Scatterer& s = c->GetScatterer(i);
            if (step == 5 && i % 8 == 1)
            {
               s.SetX(REAL(0.25));
               s.SetY(REAL(-0.125));
               s.SetZ(REAL(0.5));
               continue;
            }
            if (step == 6 && i % 8 == 2)
            {
               s.SetX(REAL(80.2 + next()));
               continue;
            }
            s.SetX(s.GetX() + REAL((next() - 0.5) * 0.3));
            s.SetY(s.GetY() + REAL((next() - 0.5) * 0.3));
            s.SetZ(s.GetZ() + REAL((next() - 0.5) * 0.3));
         }
         h = Digest(ReadTable(*c), h);
      }
      c->LeaveOptimization();
      const auto want = std::find_if(std::begin(kDigests), std::end(kDigests),
                                     [&k](const std::pair<const char*, uint64_t>& d)
                                     { return std::string(d.first) == k.name; });
      if (record)
      {
         std::printf("{\"%s\", 0x%016llxull},\n", k.name, static_cast<unsigned long long>(h));
         continue;
      }
      ASSERT_NE(want, std::end(kDigests)) << k.name;
      EXPECT_EQ(h, want->second) << k.name;
   }
}
} // namespace
