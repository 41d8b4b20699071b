/*
 * Checks the matrix inverse, index sort, natural spline and Savitzky-Golay second derivative
 * against tables computed with numpy and scipy, and against properties that hold without a table.
 * Inputs are written as lists of doubles, turned into REAL containers by two small helpers, and
 * the results are compared within tolerances scaled to the size of the data. Exact comparisons are
 * kept for values that must be returned unaltered, such as end ordinates and the zeros at the
 * edges of a filtered vector. Refused matrices are checked through the full text of the exception
 * they raise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Delmora/core/NumericHelpers.h"

using namespace Delmora;

namespace
{
RealVector Vec(const std::vector<double>& values)
{
   RealVector v(static_cast<int32_t>(values.size()));
   for (size_t i = 0; i < values.size(); ++i) v(int32_t(i)) = REAL(values[i]);
   return v;
}
// Takes n rows and works out the columns by integer division, so the number of values must be a
// multiple of n and n must not be 0: 6 values with n = 2 give a 2 x 3 matrix. Values are stored
// through the single linear index, one row after another as in the tables below.
RealMatrix Mat(int32_t n, const std::vector<double>& values)
{
   RealMatrix m(n, int32_t(values.size()) / n);
   for (size_t i = 0; i < values.size(); ++i) m(int32_t(i)) = REAL(values[i]);
   return m;
}
// Message of the DelmoraException thrown by f ("" if none).
template<class F>
std::string ThrownMessage(F f)
{
   // No automatic save of the (empty) model from inside the tests.
   gDelmoraExceptionSaveGuard = true;
   // Stays empty when f returns normally, so a caller comparing with a non-empty text also checks
   // that something was raised. Exceptions of other types are not caught here and fail the test.
   std::string msg;
   try
   {
      f();
   }
   catch (const DelmoraException& e)
   {
      msg = e.GetMessage();
   }
   // Put back so that exceptions raised outside this helper save the model again.
   gDelmoraExceptionSaveGuard = false;
   return msg;
}
} // namespace

// Fixtures from numpy (snippet, python3):
//   import numpy as np
//   rng = np.random.default_rng(7)
//   np.linalg.inv(np.array([[4,7,2],[3,6,1],[2,5,3]], float))
//   m4 = np.round(rng.uniform(-5,5,(4,4)),2); np.linalg.inv(m4)
//   m5 = np.round(rng.uniform(-5,5,(5,5)),2) + 6*np.eye(5); np.linalg.inv(m5)
TEST(MatrixInverse, AgreesWithNumpy)
{
   // Both m and inv hold n * n values, row by row.
   struct Case
   {
      int32_t n;
      std::vector<double> m, inv;
   };
   const Case cases[] = {
      {2, {0, 1, 1, 0}, {0, 1, 1, 0}}, // needs a row exchange in the first column
      {3,
       {4, 7, 2, 3, 6, 1, 2, 5, 3},
       {1.44444444, -1.22222222, -0.555555556, -0.777777778, 0.888888889, 0.222222222, 0.333333333,
        -0.666666667, 0.333333333}},
      {4,
       {1.25, 3.97, 2.76, -2.75, -2, 3.74, -4.95, 3.21, 2.97, -0.32, -1.97, -2.22, -2.45, -0.55,
        0.05, 0.53},
       {-0.0620652356, -0.0140949264, -0.0643904422, -0.506380125, 0.14411307, 0.0998445297,
        -0.0507373536, -0.0694847601, 0.0423023192, -0.0904172351, -0.225680009, -0.178186635,
        -0.14134482, 0.046986384, -0.329015335, -0.509318097}},
      {5,
       {10.96, 2.93,  1.22,  4.89,  -2.85, -3.4, 7.13,  -4.56, -4.64, 0.15, -0.34, 4.17, 7.29,
        0.14,  -0.03, -2.52, -4.88, -3.08, 7.92, -2.99, -1.3,  -4.96, 3.3,  -3.46, 3.68},
       {0.075131869,  -0.0186888753, -0.0533655093, -0.0477973551, 0.0196777448,
        0.203783121,  0.355106636,   0.134755195,   0.221602192,   0.324497041,
        -0.117506237, -0.210325007,  0.0549730569,  -0.135582577,  -0.192143135,
        0.398833833,  0.589830573,   0.201955643,   0.538189712,   0.723762974,
        0.781568302,  1.21519557,    0.303360337,   0.90939381,    1.56885289}},
   };
   for (const Case& c : cases)
   {
      const RealMatrix m = Mat(c.n, c.m);
      const RealMatrix inv = MatrixInverse(m);
      // The shape is asserted first because the loop below reads n * n elements by linear index.
      ASSERT_EQ(inv.rows(), c.n);
      ASSERT_EQ(inv.cols(), c.n);
      // The tolerance is relative to the largest entry of the expected inverse, not to the entry
      // compared: small entries carry rounding errors from the large ones. For the 5 x 5 case the
      // largest is 1.56885289, which allows about 3.1e-5 everywhere.
      double scale = 0;
      for (double v : c.inv) scale = std::max(scale, std::abs(v));
      for (int32_t i = 0; i < c.n * c.n; ++i)
         EXPECT_NEAR(inv(i), c.inv[i], 2e-5 * scale) << "n=" << c.n << " i=" << i;
      EXPECT_EQ(m(0), REAL(c.m[0])); // input unchanged
   }
}

TEST(MatrixInverse, RandomWellConditionedMatricesGiveIdentity)
{
   // A fixed seed makes a failing trial repeatable on the same platform.
   srand(12345);
   for (int32_t trial = 0; trial < 30; ++trial)
   {
      // Sizes run from 2 to 6, six trials of each.
      const int32_t n = 2 + trial % 5;
      RealMatrix m(n, n);
      for (int32_t i = 0; i < n * n; ++i) m(i) = REAL(rand()) / REAL(RAND_MAX) * 2 - 1;
      // Off-diagonal entries lie in -1 to 1, so adding n leaves a diagonal of at least n - 1, no
      // smaller than the sum of the other magnitudes in its row. For n = 2 the diagonal is between
      // 1 and 3 against a single entry of at most 1. This keeps the inverse accurate enough for
      // the fixed 1e-5 below.
      for (int32_t i = 0; i < n; ++i) m(i, i) += REAL(n); // diagonally dominant
      const RealMatrix p = m.Mult(MatrixInverse(m));
      for (int32_t i = 0; i < n; ++i)
         for (int32_t j = 0; j < n; ++j)
            EXPECT_NEAR(p(i, j), i == j ? 1 : 0, 1e-5) << n << " " << i << " " << j;
   }
}

TEST(MatrixInverse, RefusedMatricesRaiseLibraryException)
{
   struct Case
   {
      int32_t rows;
      std::vector<double> m;
      std::string expected;
   };
   // The column named in a message is the one where elimination stops. In {1, 2, 2, 4} the second
   // row is twice the first, so column 0 has a pivot and elimination leaves 0 in column 1. With
   // NAN, comparisons are false, so it must not pass as a pivot; the other entry of column 0 is 0,
   // hence column 0 is reported.
   const Case cases[] = {
      {1,
       {5},
       "Matrix inversion: Cannot invert matrix ! (1 x 1: not square or smaller than 2 x 2)"},
      {2,
       {1, 2, 3, 4, 5, 6},
       "Matrix inversion: Cannot invert matrix ! (2 x 3: not square or smaller than 2 x 2)"},
      // Two equal rows: no pivot left in column 1.
      {3,
       {1, 2, 3, 1, 2, 3, 0, 0, 1},
       "Matrix inversion: Cannot invert matrix ! (singular: no pivot of at least 1e-8 in column 1)"},
      {2,
       {0, 0, 0, 1},
       "Matrix inversion: Cannot invert matrix ! (singular: no pivot of at least 1e-8 in column 0)"},
      {2,
       {1, 2, 2, 4},
       "Matrix inversion: Cannot invert matrix ! (singular: no pivot of at least 1e-8 in column 1)"},
      {2,
       {NAN, 0, 0, 1},
       "Matrix inversion: Cannot invert matrix ! (singular: no pivot of at least 1e-8 in column 0)"},
   };
   for (const Case& c : cases)
   {
      const RealMatrix m = Mat(c.rows, c.m);
      EXPECT_EQ(ThrownMessage([&] { MatrixInverse(m); }), c.expected);
   }
   // For a matrix without elements the test requires an exception with some message, but does not
   // fix its wording.
   RealMatrix empty;
   EXPECT_NE(ThrownMessage([&] { MatrixInverse(empty); }), "");
}

// SortIndex returns positions, not values: p(i) is the index in the input of the i-th smallest
// element. For (3, 1, 2) the smallest is at 1, the next at 2 and the largest at 0.
TEST(SortIndex, PermutationSortsAndLeavesInputAlone)
{
   RealVector v = Vec({3, 1, 2});
   LongVector p = SortIndex(v);
   ASSERT_EQ(p.numElements(), 3);
   EXPECT_EQ(p(0), 1);
   EXPECT_EQ(p(1), 2);
   EXPECT_EQ(p(2), 0);
   EXPECT_EQ(v(0), 3);

   EXPECT_EQ(SortIndex(RealVector()).numElements(), 0);
   RealVector one = Vec({4});
   EXPECT_EQ(SortIndex(one)(0), 0);

   srand(4321);
   for (int32_t n : {2, 7, 100, 1001})
   {
      RealVector r(n);
      LongVector l(n);
      for (int32_t i = 0; i < n; ++i)
      {
         // With 50 possible values, the sizes 100 and 1001 are certain to contain equal elements.
         r(i) = REAL(rand() % 50); // many ties
         l(i) = rand() % 1000 - 500;
      }
      const LongVector pr = SortIndex(r), pl = SortIndex(l);
      // Counts how often each input index occurs in the result. The order check alone would accept
      // a result that repeats one index throughout.
      std::vector<int> seenR(n, 0), seenL(n, 0);
      for (int32_t i = 0; i < n; ++i)
      {
         ++seenR[pr(i)];
         ++seenL[pl(i)];
         if (i > 0)
         {
            EXPECT_LE(r(pr(i - 1)), r(pr(i)));
            EXPECT_LE(l(pl(i - 1)), l(pl(i)));
         }
      }
      for (int32_t i = 0; i < n; ++i)
      {
         EXPECT_EQ(seenR[i], 1);
         EXPECT_EQ(seenL[i], 1);
      }
   }
}

// Pins the order of equal elements, which a check for sortedness cannot see: (3, 2, 0, 1) would
// also sort this input but is refused here.
TEST(SortIndex, TiesFollowThePartitionProcedure)
{
   // Hand-traced: pivot w[1] = 1 exchanges (0,3) and (1,2), giving p = (3, 2, 1, 0);
   // the halves (0,1) and (2,3) then exchange their equal elements again.
   RealVector v = Vec({1, 1, 0, 0});
   LongVector p = SortIndex(v);
   const int32_t expected[] = {2, 3, 0, 1};
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(p(i), expected[i]) << i;
}

// Fixtures from scipy (snippet, python3):
//   from scipy.interpolate import CubicSpline
//   x = [0.0, 0.7, 1.5, 2.6, 4.0, 5.1, 7.3]; y = [1.0, -0.4, 2.2, 3.1, 0.5, -1.7, 0.9]
//   cs = CubicSpline(x, y, bc_type='natural'); cs(x, 2); cs(t)
//   xi = [2.0, 5.5, 9.0, 14.0, 19.5]; yi = [10.0, 14.0, 9.0, 12.5, 11.0]
//   cs2 = CubicSpline(xi, yi, bc_type='natural'); cs2(arange(23)) inside [2, 19.5), yi[0] before, yi[-1] after
TEST(NaturalSpline, AgreesWithScipy)
{
   // Filled through Setup after default construction; the second spline below goes through the
   // constructor with arguments, so both ways are covered.
   NaturalSpline s;
   s.Setup(Vec({0.0, 0.7, 1.5, 2.6, 4.0, 5.1, 7.3}), Vec({1.0, -0.4, 2.2, 3.1, 0.5, -1.7, 0.9}));
   // The zeros at both ends are the natural boundary condition.
   const double y2[] = {0, 12.058948, -5.84605512, -1.83914369, -0.303977828, 2.94322495, 0};
   ASSERT_EQ(s.GetSecondDerivatives().numElements(), 7);
   for (int32_t i = 0; i < 7; ++i) EXPECT_NEAR(s.GetSecondDerivatives()(i), y2[i], 1e-4 * 12) << i;

   // Includes the knots 0 and 1.5, where the spline must return the ordinates 1 and 2.2, and 7.29,
   // just inside the last knot at 7.3.
   const double t[] = {0, 0.35, 1, 1.5, 2, 3.3, 4.6, 6, 7.29};
   const double v[] = {1,          -0.0693052835, 0.286063381, 2.2,        3.19458744,
                       2.06253239, -0.905323541,  -1.54943229, 0.877390216};
   for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(s(REAL(t[i])), v[i], 1e-4 * 3.2) << t[i];
   EXPECT_EQ(s(-1), 1);      // before the first knot: first ordinate
   EXPECT_EQ(s(7.3f), 0.9f); // from the last knot on: last ordinate
   EXPECT_EQ(s(100), 0.9f);

   NaturalSpline p(Vec({2.0, 5.5, 9.0, 14.0, 19.5}), Vec({10.0, 14.0, 9.0, 12.5, 11.0}));
   // Entry i is the spline at x = i. Indices 0 and 1 lie before the first knot at 2 and give its
   // ordinate 10; 20 to 22 lie after the last knot at 19.5 and give 11; 9 and 14 fall on knots.
   const double sample[] = {10,         10,         10,        11.8948181, 13.3885903, 14.0802709,
                            13.5927056, 12.0982486, 10.318762, 9,          8.7043689,  9.26088481,
                            10.3152163, 11.5130318, 12.5,      12.9979712, 13.0335233, 12.7094161,
                            12.1284095, 11.3932631, 11,        11,         11};
   const RealVector r = p.SampleAtIndices(23);
   ASSERT_EQ(r.numElements(), 23);
   for (int32_t i = 0; i < 23; ++i)
   {
      EXPECT_NEAR(r(i), sample[i], 1e-4 * 14) << i;
      EXPECT_EQ(r(i), p(REAL(i))) << i; // one pass gives the same values as single evaluations
   }
}

TEST(NaturalSpline, ThreeKnotsAndDegenerateCases)
{
   // Solvable by hand: with unit spacing and zero curvature at the ends, 4 * y2 = 6 * (0 - 2 + 0),
   // so the middle second derivative is -3. At 0.5 the linear part 0.5 gains (0.125 - 0.5) * -3 /
   // 6 = 0.1875, giving 0.6875.
   NaturalSpline s(Vec({0, 1, 2}), Vec({0, 1, 0}));
   EXPECT_FLOAT_EQ(s.GetSecondDerivatives()(0), 0);
   EXPECT_FLOAT_EQ(s.GetSecondDerivatives()(1), -3);
   EXPECT_FLOAT_EQ(s.GetSecondDerivatives()(2), 0);
   EXPECT_FLOAT_EQ(s(1), 1);
   EXPECT_FLOAT_EQ(s(0.5f), 0.6875f);
   EXPECT_FLOAT_EQ(s(1.5f), 0.6875f);
   EXPECT_EQ(s(-5), 0);
   EXPECT_EQ(s(7), 0);

   // A single knot has no interval to interpolate in, so its ordinate holds on both sides.
   NaturalSpline one(Vec({3}), Vec({2.5}));
   EXPECT_EQ(one(0), 2.5f);
   EXPECT_EQ(one(9), 2.5f);
   const RealVector r = one.SampleAtIndices(4);
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r(i), 2.5f);

   NaturalSpline none; // no knot: zeros rather than a read past the end
   EXPECT_EQ(none(1), 0);
   EXPECT_EQ(none.SampleAtIndices(3)(2), 0);
   EXPECT_EQ(s.SampleAtIndices(0).numElements(), 0);
}

TEST(NaturalSpline, BayesianCostTable)
{
   const NaturalSpline& s = GetBayesianCostSpline();
   // Equal addresses show that callers share one spline object.
   EXPECT_EQ(&s, &GetBayesianCostSpline());
   ASSERT_EQ(s.GetX().numElements(), 41);
   EXPECT_FLOAT_EQ(s(0), 2.60443f);
   EXPECT_FLOAT_EQ(s(4.0f), -0.785116f);
   EXPECT_EQ(s(8.0f), -1.49908f);
   // Knot 20 is the middle one of 41 and lies at 4.0, so the value checked at 4.0 above is a
   // tabulated ordinate, not an interpolated one.
   EXPECT_FLOAT_EQ(s.GetX()(20), 4.0f);
}

// Fixtures from scipy (snippet, python3): the filter is half the second derivative.
//   from scipy.signal import savgol_coeffs, savgol_filter
//   savgol_coeffs(9, 2, deriv=2, use='dot') / 2
//   savgol_filter(v, 9, 2, deriv=2) / 2, interior indices 4 .. n-5
TEST(SavitzkyGolaySecondDerivative, AgreesWithScipy)
{
   const RealVector v =
      Vec({88, 51, 84.7, 64, 74.2, 9.1, 54.1, 50.8, 87.1, 36.1, 59.8, 5.9, 38.8, 32.3, 15});
   const double interior[] = {1.9245671,    0.389502165, 1.46753247,  -0.955411255,
                              -0.932359307, -2.01666667, -0.433658009};
   const RealVector r = SavitzkyGolaySecondDerivative(v);
   ASSERT_EQ(r.numElements(), 15);
   for (int32_t i = 0; i < 15; ++i)
   {
      // The window of 9 points reaches 4 to each side, so with 15 points it fits at indices 4 to
      // 10. The positions without a full window must be exactly 0.
      if (i >= 4 && i <= 10)
         EXPECT_NEAR(r(i), interior[i - 4], 2e-5 * 100) << i;
      else
         EXPECT_EQ(r(i), 0) << i;
   }

   // Coefficients: a unit impulse at index 8 of 17 points gives c[8 - i] at i.
   const double c[] = {0.0303030303,  0.00757575758,  -0.00865800866, -0.0183982684, -0.0216450216,
                       -0.0183982684, -0.00865800866, 0.00757575758,  0.0303030303};
   RealVector impulse(17);
   impulse = 0;
   impulse(8) = 1;
   const RealVector ri = SavitzkyGolaySecondDerivative(impulse);
   // The coefficient for offset k = 8 - i sits at c[k + 4]: i = 4 reads c[8] and i = 12 reads
   // c[0]. The table is symmetric, so this does not tell the direction of the filter.
   for (int32_t i = 4; i <= 12; ++i) EXPECT_NEAR(ri(i), c[8 - i + 4], 1e-7) << i;
}

TEST(SavitzkyGolaySecondDerivative, QuadraticsAndShortInputs)
{
   struct Case
   {
      double a, b, c;
   };
   for (const Case& q : {Case{1, 0, 0}, Case{0.5, -3, 7}, Case{-2, 1, 100}})
   {
      RealVector v(20);
      // Half the second derivative of a quadratic is its leading factor a, so b and c must drop
      // out.
      for (int32_t i = 0; i < 20; ++i) v(i) = REAL(q.a * i * i + q.b * i + q.c);
      const RealVector r = SavitzkyGolaySecondDerivative(v);
      for (int32_t i = 0; i < 20; ++i)
      {
         if (i >= 4 && i <= 15)
            EXPECT_NEAR(r(i), q.a, 2e-4 * (1 + std::abs(q.a) * 400)) << i;
         else
            EXPECT_EQ(r(i), 0) << i;
      }
   }
   // Fewer than 9 points never fill a window, so the result keeps the input length and is all
   // zero, including length 0.
   for (int32_t n : {0, 1, 8})
   {
      RealVector v(n);
      v = 1;
      for (int32_t i = 0; i < n; ++i) v(i) = REAL(i * i);
      const RealVector r = SavitzkyGolaySecondDerivative(v);
      ASSERT_EQ(r.numElements(), n);
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(r(i), 0);
   }
   // The shortest input with a full window: only index 4 has four neighbours on both sides, and i
   // * i gives a = 1 there.
   RealVector nine(9);
   for (int32_t i = 0; i < 9; ++i) nine(i) = REAL(i * i);
   EXPECT_NEAR(SavitzkyGolaySecondDerivative(nine)(4), 1, 1e-5);
}
