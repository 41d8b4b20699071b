// Unit cell: matrices against cctbx uctbx, crystal-system constraints, clocks, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <iostream>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

#include "Delmora/crystal/UnitCell.h"

using namespace Delmora;

namespace
{

// One reference row. The angles stay in degrees here, while the cell works in radians, so rows go
// through InitCell before use.
struct CellRef
{
   double par[6];  // a, b, c (Angstrom), alpha, beta, gamma (degrees)
   double orth[9]; // orthogonalization_matrix(), row by row
   double volume;
   double gstar[6]; // reciprocal_metrical_matrix(): a*a*, b*b*, c*c*, a*b*, a*c*, b*c*
   double stol[4];  // stol(h) for the indices below
};

// The four columns of stol follow this order, so changing an index means regenerating that column
// for every row. Easy hand check: (0, 0, 5) in the 5.43 cubic cell gives 5 / 5.43 / 2 = 0.460405,
// the last number of the last row.
const int kHkl[4][3] = {{1, 2, 3}, {-2, 1, 4}, {3, -1, 0}, {0, 0, 5}};

// Values from python3-cctbx 2022.9, printed by this script:
// # Reference values for the unit-cell tests (python3-cctbx uctbx).
// from cctbx import uctbx
// import math
// cells = [(10, 11, 12, 90 + math.degrees(.1), 90 + math.degrees(.2), 90 + math.degrees(.3)),
//          (5.1, 6.2, 7.3, 80, 95, 105), (7, 8, 9, 90, 110, 90), (4, 4, 6.5, 90, 90, 120),
//          (6, 6, 6, 80, 80, 80), (5.43, 5.43, 5.43, 90, 90, 90)]
// hkls = [(1, 2, 3), (-2, 1, 4), (3, -1, 0), (0, 0, 5)]
// for p in cells:
//     u = uctbx.unit_cell(p)
//     print("   {{%s}, {%s}, %.6f, {%s}, {%s}}," % (
//         ", ".join("%.10g" % x for x in p),
//         ", ".join("%.7g" % x for x in u.orthogonalization_matrix()),
//         u.volume(),
//         ", ".join("%.8g" % x for x in u.reciprocal_metrical_matrix()),
//         ", ".join("%.8g" % u.stol(h) for h in hkls)))
const CellRef kCells[] = {
   {{10, 11, 12, 95.72957795, 101.4591559, 107.1887339},
    {10, -3.250722, -2.384032, 0, 10.5087, -1.991477, 0, 0, 11.59096},
    1218.059633,
    {0.01162681, 0.0093225892, 0.0074432225, 0.0033667935, 0.0022330173, 0.001410546},
    {0.19981116, 0.18507451, 0.15310382, 0.21568528}},
   {{5.1, 6.2, 7.3, 80, 95, 105},
    {5.1, -1.604678, -0.6362369, 0, 5.98874, 1.14187, 0, 0, 7.182015},
    219.357222,
    {0.041288408, 0.028587136, 0.019386857, 0.0085335908, 0.0012554847, -0.0036964812},
    {0.2861067, 0.32408969, 0.29537318, 0.34809174}},
   {{7, 8, 9, 90, 110, 90},
    {7, 4.898587e-16, -3.078181, 0, 8, 1.360027e-15, 0, 0, 8.457234},
    473.605081,
    {0.023111721, 0.015625, 0.013981165, -3.0559435e-18, 0.0061480799, -2.376845e-18},
    {0.24916394, 0.24155809, 0.23644793, 0.29560494}},
   {{4, 4, 6.5, 90, 90, 120},
    {4, -2, 3.980102e-16, 0, 3.464102, 1.04528e-15, 0, 0, 6.5},
    90.066642,
    {0.083333333, 0.083333333, 0.023668639, 0.041666667, -7.1419234e-18, -7.1419234e-18},
    {0.44619253, 0.39645246, 0.38188131, 0.38461538}},
   {{6, 6, 6, 80, 80, 80},
    {6, 1.041889, 1.041889, 0, 5.908847, 0.8742487, 0, 0, 5.843814},
    207.181183,
    {0.029282443, 0.029282443, 0.029282443, -0.0043325103, -0.0043325103, -0.0043325103},
    {0.28046344, 0.40832629, 0.28232051, 0.42780284}},
   {{5.43, 5.43, 5.43, 90, 90, 90},
    {5.43, 3.324916e-16, 3.324916e-16, 0, 5.43, 8.732106e-16, 0, 0, 5.43},
    160.103007,
    {0.033915665, 0.033915665, 0.033915665, -5.454055e-18, -5.454055e-18, -5.454055e-18},
    {0.34453567, 0.4219683, 0.29118579, 0.46040516}},
};

// Pi/2 rounded to single precision. The constraint tests compare against it with EXPECT_EQ, so the
// digits must give exactly the value the cell stores for a right angle.
const REAL kRight = 1.5707964f;

// Passes a row to Init, turning its degrees into radians. The product is formed in double and
// narrowed to REAL only at the end, so each angle is rounded just once.
void InitCell(UnitCell& cell, const double* p, const std::string& symbol)
{
   cell.Init(REAL(p[0]), REAL(p[1]), REAL(p[2]), REAL(p[3] * M_PI / 180), REAL(p[4] * M_PI / 180),
             REAL(p[5] * M_PI / 180), symbol, "cell");
}

class UnitCellMatrices : public ::testing::TestWithParam<CellRef>
{
};

} // namespace

// The default cell is triclinic with no right angle, and it is the same lattice as the first row
// of kCells: pi/2 + .1 rad is 95.7296 degrees, hence the shared volume of 1218.06.
TEST(UnitCell, DefaultCell)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(0), 10);
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(1), 11);
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(2), 12);
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(3), REAL(M_PI / 2 + .1));
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(4), REAL(M_PI / 2 + .2));
   EXPECT_FLOAT_EQ(cell.GetLatticeParameter(5), REAL(M_PI / 2 + .3));
   EXPECT_EQ(cell.GetSpaceGroup().GetNumber(), 1);
   EXPECT_EQ(cell.GetSpaceGroup().GetSymbol(), "P 1");
   EXPECT_EQ(cell.GetClassName(), "UnitCell");
   EXPECT_NEAR(cell.GetVolume(), 1218.0596, 1e-2);
   EXPECT_EQ(cell.GetOptionCount(), 1);
   EXPECT_EQ(cell.GetOption(0).GetTitle(), "Constrain Lattice to SpaceGroup Symmetry");
   EXPECT_EQ(cell.GetOption(0).GetChoice(), 0);
   EXPECT_EQ(cell.GetOption(0).GetChoiceName(0), "Yes (Default)");
   EXPECT_EQ(cell.GetOption(0).GetChoiceName(1), "No (Allow Crystallographic Pseudo-Symmetry)");
}

TEST(UnitCell, Parameters)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   ASSERT_EQ(cell.GetParCount(), 6);
   const char* names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   for (int i = 0; i < 6; ++i)
   {
      const RefinablePar& p = cell.GetPar(i);
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(p.GetName(), names[i]);
      // Looking a parameter up by index or by name must lead to the same storage, not to a copy.
      EXPECT_EQ(p.GetPointer(), cell.GetPar(names[i])->GetPointer());
      EXPECT_FLOAT_EQ(p.GetValue(), cell.GetLatticeParameter(i));
      // Angle limits are in radians: .5 to 3 is about 28.6 to 171.9 degrees. They bound each angle
      // alone, so three angles within them can still fail to form a cell.
      EXPECT_FLOAT_EQ(p.GetMin(), i < 3 ? 1.f : .5f);
      EXPECT_FLOAT_EQ(p.GetMax(), i < 3 ? 100.f : 3.f);
      EXPECT_EQ(p.GetType(), i < 3 ? gCategoryUnitCellLength : gCategoryUnitCellAngle);
      // 57.29578 is 180 / pi: angles are stored in radians and scaled to degrees for people, while
      // lengths need no scaling.
      EXPECT_FLOAT_EQ(p.GetHumanScale(), i < 3 ? 1.f : 57.29578f);
      EXPECT_FLOAT_EQ(p.GetDerivStep(), 1e-4f);
      EXPECT_EQ(p.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
      EXPECT_TRUE(p.IsLimited());
      EXPECT_TRUE(p.IsFixed());
      EXPECT_TRUE(p.IsUsed());
      EXPECT_FALSE(p.IsPeriodic());
      // Compared by address: all six parameters share the cell's lattice clock, so a change to one
      // of them can be noticed without comparing values.
      EXPECT_EQ(p.GetClock(), &cell.GetClockLatticePar());
   }
   // Repeated calls must not register the parameters again; a plain append would give 18 here
   // instead of 6.
   cell.InitParameters();
   cell.InitParameters();
   EXPECT_EQ(cell.GetParCount(), 6);
}

TEST_P(UnitCellMatrices, MatchCctbx)
{
   const CellRef& ref = GetParam();
   tarsel_test::QuietOutput q;
   UnitCell cell;
   // P1 ties no parameter to another, so even the hexagonal and cubic rows reach the matrices
   // exactly as listed.
   InitCell(cell, ref.par, "P1");
   const RealMatrix& orth = cell.GetFractToCartMatrix();
   // Index i walks the matrix row by row, so i = 5 is element (1, 2). The tolerance scales with c,
   // the longest edge (or equal longest) in each row, because a tolerance relative to the element
   // would be useless for entries that are zero up to rounding, such as 4.9e-16.
   for (int i = 0; i < 9; ++i) EXPECT_NEAR(orth(i / 3, i % 3), ref.orth[i], 2e-5 * ref.par[2]);
   EXPECT_NEAR(cell.GetVolume(), ref.volume, 2e-5 * ref.volume);

   // B^T B is the reciprocal metric tensor, whatever the frame of B.
   const RealMatrix& b = cell.GetReciprocalMatrix();
   // Dot product of columns r and c of B. Turning the Cartesian frame multiplies B by a rotation
   // on the left, which cancels in B^T B, so the two libraries may orient their axes differently
   // and still agree here.
   auto g = [&](int r, int c)
   {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(b(k, r)) * double(b(k, c));
      return s;
   };
   // Same order as CellRef::gstar: the three diagonal terms, then a*b*, a*c*, b*c*.
   const double gstar[6] = {g(0, 0), g(1, 1), g(2, 2), g(0, 1), g(0, 2), g(1, 2)};
   // Scaled by a*a* rather than by the term itself, since off-diagonal terms vanish for right
   // angles (about 1e-18 in the references).
   for (int i = 0; i < 6; ++i) EXPECT_NEAR(gstar[i], ref.gstar[i], 1e-5 * ref.gstar[0]) << i;
   // sin(theta)/lambda is half the length of B h. Like the metric tensor, it does not depend on
   // the frame, but it also shows that B is applied to column vectors of indices.
   for (int n = 0; n < 4; ++n)
   {
      double s2 = 0;
      for (int r = 0; r < 3; ++r)
      {
         double x = 0;
         for (int c = 0; c < 3; ++c) x += double(b(r, c)) * kHkl[n][c];
         s2 += x * x;
      }
      EXPECT_NEAR(std::sqrt(s2) / 2, ref.stol[n], 1e-5 * ref.stol[n]) << "hkl #" << n;
   }

   // Inverses.
   const RealMatrix& orthInv = cell.GetCartToFractMatrix();
   const RealMatrix& bInv = cell.GetReciprocalMatrixInverse();
   // Each matrix times its inverse must give the identity. Sums run in double so that the error
   // measured is that of the stored elements.
   for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
      {
         double s1 = 0, s2 = 0;
         for (int k = 0; k < 3; ++k)
         {
            s1 += double(orth(r, k)) * double(orthInv(k, c));
            s2 += double(b(r, k)) * double(bInv(k, c));
         }
         EXPECT_NEAR(s1, r == c ? 1 : 0, 1e-5);
         EXPECT_NEAR(s2, r == c ? 1 : 0, 1e-5);
      }

   // Round trip, and a along x.
   REAL x = .3f, y = -.7f, z = 1.4f;
   // Both conversions work in place. The inputs -.7 and 1.4 lie outside 0 to 1 on purpose: they
   // must come back as they were, not wrapped into the cell.
   cell.FractToCart(x, y, z);
   cell.CartToFract(x, y, z);
   EXPECT_NEAR(x, .3f, 1e-5);
   EXPECT_NEAR(y, -.7f, 1e-5);
   EXPECT_NEAR(z, 1.4f, 1e-5);
   // Fractional (1, 0, 0) is the a edge itself, so it must land on (a, 0, 0). This fixes the
   // orientation that the round trip alone cannot see.
   x = 1, y = 0, z = 0;
   cell.FractToCart(x, y, z);
   EXPECT_NEAR(x, ref.par[0], 1e-5 * ref.par[0]);
   EXPECT_NEAR(y, 0, 1e-6);
   EXPECT_NEAR(z, 0, 1e-6);
}

// Instances are numbered by row, so a failure in MatchCctbx/2 points to the 7, 8, 9 monoclinic
// cell.
INSTANTIATE_TEST_SUITE_P(Uctbx, UnitCellMatrices, ::testing::ValuesIn(kCells));

// Crystal-system constraints with the option at "Yes (Default)".
TEST(UnitCell, LatticeFollowsTheCrystalSystem)
{
   // All six values differ and no angle is 90 or 120 degrees, so each value that a constraint
   // copies or replaces shows up.
   const REAL in[6] = {5, 6, 7, 1.3f, 1.75f, 1.9f};
   const REAL A = in[0], B = in[1], C = in[2], AL = in[3], BE = in[4], GA = in[5];
   // expected holds the lattice after constraints; used is true just for the parameters that
   // remain independent. In a tetragonal group b follows a, so b is not used.
   struct Case
   {
      const char* symbol;
      REAL expected[6];
      bool used[6];
   };
   // Monoclinic rows cover each choice of unique axis, which decides the angle left free: alpha,
   // beta or gamma. R -3:R keeps rhombohedral axes (a = b = c, equal angles), whereas R 3 takes
   // hexagonal ones with gamma = 2.0943952, or 120 degrees. The row "194" selects P 63/m m c by
   // number and must behave the same.
   const Case cases[] = {
      {"P -1", {A, B, C, AL, BE, GA}, {1, 1, 1, 1, 1, 1}},
      {"P 21 1 1", {A, B, C, AL, kRight, kRight}, {1, 1, 1, 1, 0, 0}},
      {"P 21/c", {A, B, C, kRight, BE, kRight}, {1, 1, 1, 0, 1, 0}},
      {"C 2/c", {A, B, C, kRight, BE, kRight}, {1, 1, 1, 0, 1, 0}},
      {"P 1 1 21/b", {A, B, C, kRight, kRight, GA}, {1, 1, 1, 0, 0, 1}},
      {"P 1 1 2", {A, B, C, kRight, kRight, GA}, {1, 1, 1, 0, 0, 1}},
      {"B 1 1 2", {A, B, C, kRight, kRight, GA}, {1, 1, 1, 0, 0, 1}},
      {"P n m a", {A, B, C, kRight, kRight, kRight}, {1, 1, 1, 0, 0, 0}},
      {"P 43 21 2", {A, A, C, kRight, kRight, kRight}, {1, 0, 1, 0, 0, 0}},
      {"R -3:R", {A, A, A, AL, AL, AL}, {1, 0, 0, 1, 0, 0}},
      {"R 3", {A, A, C, kRight, kRight, 2.0943952f}, {1, 0, 1, 0, 0, 0}},
      {"P 63/m m c", {A, A, C, kRight, kRight, 2.0943952f}, {1, 0, 1, 0, 0, 0}},
      {"194", {A, A, C, kRight, kRight, 2.0943952f}, {1, 0, 1, 0, 0, 0}},
      {"F m -3 m", {A, A, A, kRight, kRight, kRight}, {1, 0, 0, 0, 0, 0}},
      {"I a -3 d", {A, A, A, kRight, kRight, kRight}, {1, 0, 0, 0, 0, 0}},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.symbol);
      tarsel_test::QuietOutput q;
      UnitCell cell;
      cell.Init(A, B, C, AL, BE, GA, c.symbol, "x");
      for (int i = 0; i < 6; ++i)
      {
         // Exact equality holds because constraints copy a value or set a fixed angle, with no
         // arithmetic that could round.
         EXPECT_EQ(cell.GetLatticeParameter(i), c.expected[i]) << i;
         EXPECT_EQ(cell.GetPar(i).GetValue(), c.expected[i]) << i; // written back by Init
         EXPECT_EQ(cell.GetPar(i).IsUsed(), c.used[i]) << i;
      }
      // The matrices see the constrained lattice.
      const RealMatrix& m = cell.GetFractToCartMatrix();
      // Element (0, 1) is b cos(gamma). For R 3 that is 5 * cos(120) = -2.5; the unconstrained
      // input would give 6 * cos(1.9) = -1.94.
      EXPECT_NEAR(m(0, 1), c.expected[1] * std::cos(c.expected[5]), 1e-4);

      // Without constraints: six independent values, all used.
      cell.GetConstraintOption().SetChoice(1);
      cell.InitParameters();
      // The numbers are passed in again because the first Init wrote the constrained values over
      // them in the parameters.
      cell.Init(A, B, C, AL, BE, GA, c.symbol, "x");
      for (int i = 0; i < 6; ++i)
      {
         EXPECT_EQ(cell.GetLatticeParameter(i), in[i]) << i;
         EXPECT_TRUE(cell.GetPar(i).IsUsed()) << i;
      }
   }
}

TEST(UnitCell, ConstraintsBeforeAndAfterWriteBack)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   cell.Init(5, 6, 7, 1.3f, 1.75f, 1.9f, "P 1", "x");
   // A bare change of group: the constrained values and the matrices follow at once.
   cell.GetSpaceGroup().SetSymbol("F m -3 m");
   // GetLatticeParameter gives the lattice after constraints, while GetPar gives the raw
   // parameter; the two differ until the constraints are written back.
   for (int i = 0; i < 3; ++i) EXPECT_EQ(cell.GetLatticeParameter(i), 5.f);
   for (int i = 3; i < 6; ++i) EXPECT_EQ(cell.GetLatticeParameter(i), kRight);
   EXPECT_FLOAT_EQ(cell.GetPar(1).GetValue(), 6.f); // not yet written back
   EXPECT_NEAR(cell.GetVolume(), 125, 1e-3);
   // Copies the constrained lattice into the raw parameters, so b goes from 6 to 5 and gamma from
   // 1.9 to a right angle.
   cell.ApplyLatticeConstraints();
   EXPECT_EQ(cell.GetPar(1).GetValue(), 5.f);
   EXPECT_EQ(cell.GetPar(5).GetValue(), kRight);
   // Option change alone also reaches the lattice.
   RefinablePar& alpha = cell.GetPar(3);
   cell.GetConstraintOption().SetChoice(1);
   // Parameters start out fixed, so alpha is released before its value is set.
   alpha.SetIsFixed(false);
   alpha.SetValue(1.4f);
   EXPECT_EQ(cell.GetLatticeParameter(3), 1.4f);
   cell.GetConstraintOption().SetChoice(0);
   // With constraints on again the cubic group hides the 1.4 just set.
   EXPECT_EQ(cell.GetLatticeParameter(3), kRight);
}

TEST(UnitCell, ClocksReachTheMasterClock)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   // The tick is read afresh before each change, so each comparison proves that this one change,
   // and not an earlier one, moved the master clock.
   uint64_t t = cell.GetMasterClock().GetTick();
   RefinablePar& a = cell.GetPar(0);
   a.SetIsFixed(false);
   a.SetValue(12.5f);
   EXPECT_GT(cell.GetMasterClock().GetTick(), t);
   // No explicit update is needed: the getter itself brings the matrices up to date with the new
   // a.
   EXPECT_NEAR(cell.GetFractToCartMatrix()(0, 0), 12.5f, 1e-5);
   t = cell.GetMasterClock().GetTick();
   cell.GetSpaceGroup().SetSymbol("P 21/c");
   EXPECT_GT(cell.GetMasterClock().GetTick(), t);
   t = cell.GetMasterClock().GetTick();
   cell.GetConstraintOption().SetChoice(1);
   EXPECT_GT(cell.GetMasterClock().GetTick(), t);
   // Unchanged inputs: the matrices are not recomputed.
   cell.UpdateMatrices();
   // Read only after the update above has absorbed the pending changes; a recomputation in the
   // next two calls would advance this tick.
   const uint64_t m = cell.GetClockMetricMatrix().GetTick();
   cell.GetReciprocalMatrix();
   cell.UpdateMatrices();
   EXPECT_EQ(cell.GetClockMetricMatrix().GetTick(), m);
}

TEST(UnitCell, DegenerateCellIsRefused)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   cell.Init(5, 6, 7, 1.3f, 1.75f, 1.9f, "P -1", "x");
   // alpha + beta + gamma > 2 pi: no real cell.
   EXPECT_THROW(cell.Init(5, 5, 5, 2.5f, 2.5f, 2.5f, "P 1", "y"), DelmoraException);
   // A refused Init must leave the cell as it was: group, parameters and name are all still those
   // of the first call.
   EXPECT_EQ(cell.GetSpaceGroup().GetSymbol(), "P -1");
   EXPECT_EQ(cell.GetPar(3).GetValue(), 1.3f);
   EXPECT_EQ(cell.GetName(), "x");
   EXPECT_THROW(cell.Init(5, 5, 5, 0.f, 0.f, 0.f, "P 1", "y"), DelmoraException);
   // Constrained to a real cell, the same angles are fine.
   EXPECT_NO_THROW(cell.Init(5, 5, 5, 2.5f, 2.5f, 2.5f, "P m -3 m", "y"));
   // The cubic group turns the three angles into right angles before the cell is judged, so the
   // volume is 5 * 5 * 5.
   EXPECT_NEAR(cell.GetVolume(), 125, 1e-3);
}

// A parameter change that makes the cell degenerate: an error at the next use, never NaN.
TEST(UnitCell, DegenerateMatricesNeverHoldNaN)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   // Kept to prove later that the matrices were really rebuilt: 11 * cos(107.19 degrees) is about
   // -3.25, against 11 * cos(1.5) = 0.78 at the end.
   const REAL before = cell.GetFractToCartMatrix()(0, 1);
   // Each 2.5 is within the limits of a single angle; only the sum, 7.5 against 2 pi = 6.28, rules
   // the cell out. Setting the values does not throw, the next use does.
   for (int i = 3; i < 6; ++i)
   {
      cell.GetPar(i).SetIsFixed(false);
      cell.GetPar(i).SetValue(2.5f);
   }
   // A try block instead of EXPECT_THROW, because the message is checked too.
   try
   {
      cell.UpdateMatrices();
      FAIL() << "degenerate cell accepted";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("do not describe a real cell"), std::string::npos);
   }
   // The first failure must not mark the matrices as current, or this second request would hand
   // out stale ones.
   EXPECT_THROW(cell.GetReciprocalMatrix(), DelmoraException);
   REAL x = 1, y = 1, z = 1;
   EXPECT_THROW(cell.FractToCart(x, y, z), DelmoraException);
   // The error comes before the coordinates are written, so the caller's values survive.
   EXPECT_EQ(x, 1);
   // Back to a real cell: fresh, finite matrices.
   cell.GetPar(3).SetValue(1.5f);
   cell.GetPar(4).SetValue(1.5f);
   cell.GetPar(5).SetValue(1.5f);
   const RealMatrix& m = cell.GetFractToCartMatrix();
   for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(m(i / 3, i % 3)));
   EXPECT_NE(m(0, 1), before);
}

TEST(UnitCell, PrintInfo)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   cell.SetName("Si");
   std::ostringstream os;
   cell.PrintInfo(os); // values go through REAL, as the column writer takes them
   // Angles print in degrees though they are stored in radians, and the space before the last
   // newline is part of the expected text.
   EXPECT_EQ(os.str(),
             "UnitCell : Si(P 1)\n"
             "    Cell dimensions : 10.00000   11.00000   12.00000   95.72958   101.45915   "
             "107.18874 \n");
}

TEST(UnitCell, CopyHasItsOwnParametersAndGroup)
{
   tarsel_test::QuietOutput q;
   UnitCell cell;
   cell.Init(5, 6, 7, 1.3f, 1.75f, 1.9f, "P 21/c", "x");
   cell.GetConstraintOption().SetChoice(1);
   UnitCell copy(cell);
   EXPECT_EQ(copy.GetParCount(), 6);
   EXPECT_EQ(copy.GetConstraintOption().GetChoice(), 1);
   // The group reports the full symbol with all three axes, not the short form given to Init.
   EXPECT_EQ(copy.GetSpaceGroup().GetSymbol(), "P 1 21/c 1");
   for (int i = 0; i < 6; ++i)
   {
      // Different addresses mean that refining the copy cannot move the original.
      EXPECT_NE(copy.GetPar(i).GetPointer(), cell.GetPar(i).GetPointer());
      EXPECT_EQ(copy.GetLatticeParameter(i), cell.GetLatticeParameter(i));
      EXPECT_TRUE(copy.GetPar(i).IsUsed());
   }
   EXPECT_NE(&copy.GetSpaceGroup().GetSymmetryObject(), &cell.GetSpaceGroup().GetSymmetryObject());
   cell.GetSpaceGroup().SetSymbol("P 1");
   EXPECT_EQ(copy.GetSpaceGroup().GetNumber(), 14);
   // Init had already written the monoclinic values back, so moving the original to P 1 leaves its
   // six numbers, and its volume, unchanged.
   EXPECT_NEAR(copy.GetVolume(), cell.GetVolume(), 1e-3);
}

// What is a cell: every edge finite within 0.001 to 1e6 Angstrom, every angle strictly
// between 0 and 180 degrees, and angles that give a volume. The reason names the parameter.
TEST(UnitCell, CellFaultNamesTheParameter)
{
   const REAL d = REAL(M_PI / 180);
   const REAL nan = std::numeric_limits<REAL>::quiet_NaN();
   const REAL inf = std::numeric_limits<REAL>::infinity();
   // Angles go in as radians but the messages give degrees. Both length limits are allowed, while
   // 0 and 180 degrees are not. Three valid angles can still fail together: 120 + 120 + 120 = 360
   // lies flat, and with 10, 10 and 100 the third exceeds the sum of the other two, so the edges
   // cannot meet.
   const struct
   {
      REAL cell[6];
      const char* fault; // "" for a cell
   } cases[] = {
      {{5, 6, 7, 90 * d, 90 * d, 90 * d}, ""},
      {{1e-3f, 1e6f, 7, 60 * d, 70 * d, 80 * d}, ""},
      {{0, 6, 7, 90 * d, 90 * d, 90 * d}, "a = 0 is not a length from 0.001 to 1e+06 Angstrom"},
      {{5, -6, 7, 90 * d, 90 * d, 90 * d}, "b = -6 is not a length"},
      {{5, 6, nan, 90 * d, 90 * d, 90 * d}, "c = nan is not a length"},
      {{inf, 6, 7, 90 * d, 90 * d, 90 * d}, "a = inf is not a length"},
      {{1e9f, 6, 7, 90 * d, 90 * d, 90 * d}, "a = 1e+09 is not a length"},
      {{1e30f, 6, 7, 90 * d, 90 * d, 90 * d}, "a = 1e+30 is not a length"},
      {{5, 6, 7, 0, 90 * d, 90 * d}, "alpha = 0 is not an angle strictly between 0 and 180"},
      {{5, 6, 7, 90 * d, REAL(M_PI), 90 * d}, "beta = 180 is not an angle"},
      {{5, 6, 7, 90 * d, 90 * d, nan}, "gamma = nan is not an angle"},
      // 120 + 120 + 120 degrees: a flat cell.
      {{5, 6, 7, 120 * d, 120 * d, 120 * d},
       "the angles alpha = 120, beta = 120, gamma = 120 degrees give no volume"},
      {{5, 6, 7, 10 * d, 10 * d, 100 * d}, "give no volume"},
   };
   for (const auto& c : cases)
   {
      const std::string fault =
         UnitCell::CellFault(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
      // Searching for an empty text succeeds in every string, so a row that expects no fault needs
      // an exact comparison. The other rows look for a part of the message.
      if (*c.fault == '\0')
         EXPECT_EQ(fault, "");
      else
         EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
   }
}
