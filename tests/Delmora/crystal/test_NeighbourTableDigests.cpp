// The neighbour table, bit for bit: a digest of every row (reference copy, then each entry's
// component, symmetry index and the bits of its squared distance, in order) and the
// anti-bump cost, for space groups with and without centring translations, whole-cell and
// box searches, with and without lattice shifts, atoms given outside the unit cell.
// The digests were recorded (TARSEL_RECORD_FIXTURES=1) from the distance search before its
// vectorised copy selection and distance pass; every later version must give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
const double kDeg = 0.017453292519943295;

struct DigestCase
{
   const char* name;
   const char* group;
   double a, b, c, alpha, beta, gamma; // A and degrees
   double antiBump;                    // the cut-off of the table during an optimisation
   int nbAtoms;
   uint64_t digest;   // recorded
   uint32_t costBits; // recorded: the anti-bump cost
};

uint64_t Mix(uint64_t h, const uint32_t v)
{
   for (int k = 0; k < 4; ++k)
   {
      h ^= (v >> (8 * k)) & 0xff;
      h *= 1099511628211ull;
   }
   return h;
}

uint32_t Bits(const float v)
{
   uint32_t b;
   std::memcpy(&b, &v, sizeof(b));
   return b;
}

struct Digest
{
   uint64_t table = 1469598103934665603ull;
   uint32_t cost = 0;
};

Digest Compute(const DigestCase& k)
{
   tarsel_test::QuietMessages quiet;
   Crystal c(REAL(k.a), REAL(k.b), REAL(k.c), REAL(k.alpha * kDeg), REAL(k.beta * kDeg),
             REAL(k.gamma * kDeg), k.group);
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
   c.EnterOptimization();
   Digest d;
   d.cost = Bits(c.AntiBumpCost());
   for (const ComponentNeighbours& row : c.GetNeighbourTable())
   {
      d.table = Mix(d.table, static_cast<uint32_t>(row.index));
      d.table = Mix(d.table, static_cast<uint32_t>(row.referenceSymmetryIndex));
      d.table = Mix(d.table, static_cast<uint32_t>(row.neighbours.size()));
      for (const NeighbourEntry& e : row.neighbours)
      {
         d.table = Mix(d.table, static_cast<uint32_t>(e.componentIndex));
         d.table = Mix(d.table, static_cast<uint32_t>(e.symmetryIndex));
         d.table = Mix(d.table, Bits(e.squaredDistance));
      }
   }
   c.LeaveOptimization();
   return d;
}

// clang-format off
const DigestCase kCases[] = {
   {"P1", "P 1", 7.1, 8.2, 9.3, 81, 97, 103, 2.2, 16, 0xbb81af5c7bed5aefull, 0x4364e896u},
   {"P21c", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 1.5, 20, 0x5ad39106b2265f0ull, 0x44bf23c0u},
   {"P21cBondLength", "P 1 21/c 1", 10.1, 8.3, 12.7, 90, 103.4, 90, 4.0, 12, 0x72f5839275041329ull, 0x46a43506u},
   {"C2c", "C 1 2/c 1", 14.2, 6.1, 9.9, 90, 112, 90, 2.0, 12, 0xb74cf2554312d44bull, 0x465f3fabu},
   {"Ia3d", "I a -3 d", 12, 12, 12, 90, 90, 90, 1.5, 20, 0xe7125635784b2b72ull, 0x497139ccu},
   {"Fm3m", "F m -3 m", 8.5, 8.5, 8.5, 90, 90, 90, 2.5, 6, 0x8eb7dcae9bca54a0ull, 0x4ae50522u},
   {"R3Hex", "R -3", 9.4, 9.4, 13.1, 90, 90, 120, 2.0, 10, 0x804ee4bd4d386a7cull, 0x46eee86eu},
   {"P43212", "P 43 21 2", 6.9, 6.9, 11.3, 90, 90, 90, 3.0, 10, 0x5e63cb5d85c42f54ull, 0x46fe4ab1u},
   {"SmallCellShifts", "P 1 21/c 1", 3.1, 3.4, 4.2, 90, 95, 90, 3.5, 4, 0xe4e41752c41abce2ull, 0x46d8f60du},
};
// clang-format on

class NeighbourTableDigest : public ::testing::TestWithParam<DigestCase>
{
};

TEST_P(NeighbourTableDigest, MatchesTheRecordedDigest)
{
   const DigestCase& k = GetParam();
   const Digest d = Compute(k);
   if (std::getenv("TARSEL_RECORD_FIXTURES") != nullptr)
      std::printf("   {\"%s\", ..., 0x%llxull, 0x%xu},\n", k.name,
                  static_cast<unsigned long long>(d.table), d.cost);
   EXPECT_EQ(d.table, k.digest) << k.name;
   EXPECT_EQ(d.cost, k.costBits) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Groups, NeighbourTableDigest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DigestCase>& i)
                         { return std::string(i.param.name); });
} // namespace
