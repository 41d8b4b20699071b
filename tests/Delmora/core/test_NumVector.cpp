/*
 * Checks the numeric containers of one, two and three dimensions, mainly who owns the storage and
 * when it is replaced. Many tests save data() before an operation and compare it afterwards: an
 * unchanged pointer shows that the block was reused, a different one that a new block was taken.
 * Views laid over stack arrays show that borrowed memory is written through while the element
 * count stays the same, and let go when the count changes. The other tests cover arithmetic, comma
 * filling, element order and the values kept by ResizeKeep.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "Delmora/core/NumVector.h"

using namespace Delmora;

// These two checks run at compile time, so a changed element type stops the build.
static_assert(std::is_same<LongVector::value_type, int32_t>::value,
              "LongVector holds 32-bit integers");
static_assert(std::is_same<RealVector::value_type, REAL>::value, "RealVector holds REAL");

namespace
{
RealVector MakeReal(std::initializer_list<REAL> values)
{
   RealVector v(static_cast<int32_t>(values.size()));
   int32_t i = 0;
   for (REAL x : values) v(i++) = x;
   return v;
}
} // namespace

TEST(NumVector, CopiesAreDeepAndSameCountAssignmentReusesStorage)
{
   RealVector a = MakeReal({1, 2, 3, 4, 5});
   RealVector b(a);
   EXPECT_NE(a.data(), b.data());
   b(0) = 10;
   EXPECT_EQ(a(0), 1);

   RealVector c(5);
   // Both vectors hold five elements, so the assignment must copy into the existing block and
   // leave pointers to it valid.
   const REAL* before = c.data();
   c = a;
   EXPECT_EQ(c.data(), before);
   EXPECT_EQ(c(4), 5);

   RealVector d(3);
   d = a;
   EXPECT_EQ(d.numElements(), 5);
   for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(d(i), a(i));

   RealVector empty;
   // Assigning an empty vector empties the target too, and the sum over no elements is 0.
   d = empty;
   EXPECT_EQ(d.numElements(), 0);
   EXPECT_EQ(empty.Sum(), 0);
}

TEST(NumVector, ConvertingAssignmentTruncatesTowardZero)
{
   // The fractions tell truncation from the alternatives: rounding would turn 2.7 into 3, and
   // rounding down would turn -0.5 into -1.
   RealVector r = MakeReal({2.7f, -2.7f, 0.5f, -0.5f, 3.0f});
   LongVector l;
   l = r;
   const int32_t expected[] = {2, -2, 0, 0, 3};
   ASSERT_EQ(l.numElements(), 5);
   for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(l(i), expected[i]);

   RealVector back(l);
   ASSERT_EQ(back.numElements(), 5);
   EXPECT_EQ(back(1), -2.0f);
}

TEST(NumVector, ResizeAndResizeKeep)
{
   RealVector v = MakeReal({1, 2, 3, 4});
   const REAL* before = v.data();
   // Resizing to the current count does nothing: both the block and its values stay.
   v.Resize(4);
   EXPECT_EQ(v.data(), before);
   EXPECT_EQ(v(3), 4);

   v.ResizeKeep(6);
   ASSERT_EQ(v.numElements(), 6);
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(v(i), i + 1);
   v.ResizeKeep(4);
   ASSERT_EQ(v.numElements(), 4);
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(v(i), i + 1);

   v.Resize(2);
   EXPECT_EQ(v.numElements(), 2);
   v.Resize(0);
   EXPECT_EQ(v.numElements(), 0);
}

TEST(NumVector, Reductions)
{
   RealVector v = MakeReal({1, 5, 5, 2});
   EXPECT_EQ(v.Sum(), 13);
   EXPECT_EQ(v.Min(), 1);
   EXPECT_EQ(v.Max(), 5);

   struct Case
   {
      int32_t start, end, expected;
   };
   // The end index is exclusive, and equal start and end mean the whole vector, as {0, 0} and {3,
   // 3} both show by giving 1. Of equal maxima the first wins: 5 stands at 1 and 2, and the result
   // is 1. The result counts from the start of the vector, not of the range, so {3, 4} gives 3.
   const Case cases[] = {{0, 0, 1}, {2, 4, 2}, {3, 3, 1}, {0, 1, 0}, {3, 4, 3}};
   for (const Case& c : cases)
      EXPECT_EQ(v.IndexOfMax(c.start, c.end), c.expected) << c.start << " " << c.end;

   RealVector w = MakeReal({-7, 3, 6.5f});
   EXPECT_EQ(MaxAbsValue(w), 7);
   RealVector u = MakeReal({-7, 1, 6.5f, 100});
   // The differences are 0, 2 and 0. The 100 has no partner in w and is ignored.
   EXPECT_EQ(MaxAbsDifference(w, u), 2); // over w's count only
   RealVector empty;
   EXPECT_EQ(MaxAbsDifference(empty, u), 0);
}

TEST(NumVector, ElementWiseArithmeticIncludingSelfOperand)
{
   RealVector x = MakeReal({1, -2, 3});
   // One element longer than x: the left operand sets the count, so the 40 is never used.
   RealVector y = MakeReal({10, 20, 30, 40});

   RealVector a(x);
   a += y;
   EXPECT_EQ(a(2), 33);
   EXPECT_EQ(a.numElements(), 3);
   a -= y;
   EXPECT_EQ(a(1), -2);
   a *= y;
   EXPECT_EQ(a(1), -40);

   RealVector s(x);
   // With the same vector on both sides, each element must be read before it is overwritten.
   s += s;
   RealVector z(x);
   z -= z;
   RealVector q(x);
   q *= q;
   for (int32_t i = 0; i < 3; ++i)
   {
      EXPECT_EQ(s(i), 2 * x(i));
      EXPECT_EQ(z(i), 0);
      EXPECT_EQ(q(i), x(i) * x(i));
   }

   RealVector t(x);
   // The elements run from (1, -2, 3) to (2, -1, 4), then to (6, -3, 12), and back to about (2,
   // -1, 4) after the division.
   t += REAL(1);
   EXPECT_EQ(t(0), 2);
   t *= REAL(3);
   EXPECT_EQ(t(1), -3);
   t /= REAL(3);
   EXPECT_FLOAT_EQ(t(2), 4);
   RealVector d = MakeReal({1});
   d /= REAL(3);
   EXPECT_EQ(d(0), REAL(1) * (REAL(1) / REAL(3))); // one division, then a product
}

TEST(NumVector, ElementWiseFunctionsAndScalarFunctionsStillVisible)
{
   RealVector x = MakeReal({0, 0.5f, 4});
   RealVector c = cos(x), s = sin(x), r = sqrt(x);
   for (int32_t i = 0; i < 3; ++i)
   {
      EXPECT_FLOAT_EQ(c(i), std::cos(x(i)));
      EXPECT_FLOAT_EQ(s(i), std::sin(x(i)));
      EXPECT_FLOAT_EQ(r(i), std::sqrt(x(i)));
   }
   EXPECT_EQ(x(2), 4); // argument unchanged
}

namespace Delmora
{
// Scalar cos/sqrt must still resolve inside the library's namespace.
static REAL ScalarUse(REAL a)
{
   // Unqualified lookup stops at the first scope that has the name, so the vector versions in
   // Delmora would hide the global scalar ones. A REAL argument brings in no other namespace, so
   // this compiles only if scalar overloads are visible here as well.
   return cos(a) + sqrt(a);
}
} // namespace Delmora

TEST(NumVector, ScalarFunctionsResolveInsideNamespace)
{
   EXPECT_FLOAT_EQ(Delmora::ScalarUse(1.0f), std::cos(1.0f) + 1.0f);
}

TEST(NumVector, CommaFilling)
{
   RealVector v(4);
   v = 7;
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(v(i), 7);
   // Assignment binds tighter than the comma, so v = 1 is evaluated before the 2 is seen. Even so,
   // a list must replace only the elements it names and leave the 7s behind them, while a single
   // value as in v = 7 fills the whole vector.
   v = 1, 2;
   EXPECT_EQ(v(0), 1);
   EXPECT_EQ(v(1), 2);
   EXPECT_EQ(v(2), 7);
   EXPECT_EQ(v(3), 7);
   v = 9, 8, 7, 6;
   EXPECT_EQ(v(3), 6);

   LongVector l(3);
   l = 4, 5, 6;
   EXPECT_EQ(l(2), 6);

   RealMatrix m(2, 3);
   // The list fills row by row: 3 ends the first row and 4 starts the second.
   m = 1, 2, 3, 4, 5, 6;
   EXPECT_EQ(m(0, 2), 3);
   EXPECT_EQ(m(1, 0), 4);
   m = 0;
   EXPECT_EQ(m(1, 2), 0);

   LongMatrix lm(2, 2);
   lm = 3;
   EXPECT_EQ(lm(1, 1), 3);
}

TEST(NumVector, CommaListLongerThanArrayDoesNotWritePastTheEnd)
{
#ifdef NDEBUG
   // The view covers only the first three elements. The -1 behind them is a sentinel that a write
   // past the end would change.
   REAL guard[4] = {0, 0, 0, -1};
   RealVector v(guard, 3);
   v = 1, 2, 3, 4, 5;
   EXPECT_EQ(guard[2], 3);
   EXPECT_EQ(guard[3], -1);
   RealVector one(guard, 1);
   // The 6 is dropped, so guard[1] keeps the 2 from the previous list.
   one = 5, 6;
   EXPECT_EQ(guard[0], 5);
   EXPECT_EQ(guard[1], 2);
#else
   GTEST_SKIP() << "asserts in debug builds";
#endif
}

TEST(NumVector, ViewsAreNeverFreed)
{
   // Stack storage: freeing it would abort (and ASan reports it).
   REAL storage[5] = {1, 2, 3, 4, 5};
   {
      RealVector view(storage, 5);
      EXPECT_TRUE(view.IsView());
      EXPECT_EQ(view.data(), storage);
      view(0) = 10;
      RealVector copy(view); // deep copy owns its storage
      EXPECT_FALSE(copy.IsView());
      copy(1) = 20;
      RealVector same(5);
      same = 0;
      // Sets storage[0] from 10 to 0, which the check after the block uses to show that the
      // assignment reached the array.
      view = same; // same count: writes through the view
      EXPECT_EQ(view.data(), storage);
   }
   EXPECT_EQ(storage[0], 0);

   {
      RealVector view(storage, 5);
      view.Resize(3); // a new block, owned and freed later
      EXPECT_FALSE(view.IsView());
      EXPECT_NE(view.data(), storage);
   }
   {
      RealVector view(storage, 5);
      RealVector other(2);
      other = 1, 2;
      // Two elements don't match the five of the view, so it takes a block of its own instead of
      // writing to storage.
      view = other;
      EXPECT_FALSE(view.IsView());
      EXPECT_EQ(view.numElements(), 2);
   }
   {
      storage[0] = 42;
      RealVector view(storage, 5);
      // The values are copied into the new block before the view is given up, so the 42 is still
      // there.
      view.ResizeKeep(7);
      EXPECT_FALSE(view.IsView());
      EXPECT_EQ(view(0), 42);
   }
   {
      RealVector owner(3);
      // The vector owned a block of three elements until now and becomes a view of two.
      owner.SetView(storage, 2);
      EXPECT_EQ(owner(0), 42);
      // The move must carry over the fact that the storage is borrowed. Otherwise the new vector
      // would free the stack array.
      RealVector moved(std::move(owner));
      EXPECT_TRUE(moved.IsView());
      EXPECT_EQ(moved.data(), storage);
   }
   {
      RealMatrix mv(storage, 2, 2);
      mv.Resize(3, 3);
      EXPECT_FALSE(mv.IsView());
      RealArray3D av(storage, 1, 1, 5);
      av.Resize(2, 2, 2);
      EXPECT_FALSE(av.IsView());
   }
   EXPECT_EQ(storage[4], 0); // still readable: never freed
}

TEST(NumMatrix, LayoutCopyAndResize)
{
   RealMatrix m(2, 3);
   m = 1, 2, 3, 4, 5, 6;
   EXPECT_EQ(m.rows(), 2);
   EXPECT_EQ(m.cols(), 3);
   EXPECT_EQ(m.numElements(), 6);
   // Row 1, column 2 lies at 1 * 3 + 2 = 5, the last of the six elements.
   EXPECT_EQ(m.data()[1 * 3 + 2], 6); // row-major
   EXPECT_EQ(m(4), 5);

   RealMatrix c(m);
   c(0, 0) = 9;
   EXPECT_EQ(m(0, 0), 1);

   RealMatrix t(3, 2);
   const REAL* before = t.data();
   t = m; // same count: storage reused, dimensions taken
   EXPECT_EQ(t.data(), before);
   EXPECT_EQ(t.rows(), 2);
   EXPECT_EQ(t.cols(), 3);
   EXPECT_EQ(t(1, 1), 5);

   m.Resize(3, 2);
   EXPECT_EQ(m.rows(), 3);
   // The six values are read anew as (1 2; 3 4; 5 6). Element (2, 1) is at 2 * 2 + 1 = 5 and so
   // gives 6.
   EXPECT_EQ(m(2, 1), 6); // same count keeps the storage
   m.ResizeKeep(2, 2);
   EXPECT_EQ(m.numElements(), 4);
   EXPECT_EQ(m(1, 1), 4); // first four in storage order
   // Values keep their place in storage, not their row and column: the 4 was at (1, 1) of the 2 x
   // 2 matrix, index 3, and is now at (1, 0).
   m.ResizeKeep(3, 3);
   EXPECT_EQ(m(1, 0), 4);
   EXPECT_EQ(m(0, 0), 1);
}

TEST(NumMatrix, MultAndSwapRows)
{
   RealMatrix a(2, 3), b(3, 1);
   a = 1, 2, 3, 4, 5, 6;
   b = 1, 0, -1;
   // Row 0 gives 1 * 1 + 2 * 0 - 3 * 1 = -2, and row 1 gives 4 - 6 = -2.
   RealMatrix p = a.Mult(b);
   ASSERT_EQ(p.rows(), 2);
   ASSERT_EQ(p.cols(), 1);
   EXPECT_EQ(p(0, 0), -2);
   EXPECT_EQ(p(1, 0), -2);

   RealMatrix sq(2, 2), id(2, 2);
   sq = 1, 2, 3, 4;
   id = 1, 0, 0, 1;
   RealMatrix q = sq.Mult(sq); // (7 10; 15 22)
   EXPECT_EQ(q(0, 0), 7);
   EXPECT_EQ(q(0, 1), 10);
   EXPECT_EQ(q(1, 0), 15);
   EXPECT_EQ(q(1, 1), 22);
   RealMatrix r = id.Mult(sq);
   EXPECT_EQ(r(1, 0), 3);

   a.SwapRows(0, 1);
   EXPECT_EQ(a(0, 0), 4);
   EXPECT_EQ(a(1, 2), 3);
   // Swapping a row with itself must leave it unchanged.
   a.SwapRows(1, 1);
   EXPECT_EQ(a(1, 2), 3);

   LongMatrix l(3, 2);
   l = 1, 2, 3, 4, 5, 6;
   l.SwapRows(0, 2);
   EXPECT_EQ(l(0, 0), 5);
   EXPECT_EQ(l(2, 1), 2);
}

TEST(NumArray3D, FirstIndexFastestAndDeepCopy)
{
   RealArray3D a(2, 3, 4);
   EXPECT_EQ(a.numElements(), 24);
   // Each element holds its own storage index, so the checks below read off the steps: 1 for the
   // first index, 2 for the second and 2 * 3 = 6 for the third. Element (1, 2, 3) is the last one,
   // 23.
   for (int32_t n = 0; n < 24; ++n) a(n) = REAL(n);
   EXPECT_EQ(a(1, 0, 0), 1);
   EXPECT_EQ(a(0, 1, 0), 2);
   EXPECT_EQ(a(0, 0, 1), 6);
   EXPECT_EQ(a(1, 2, 3), (3 * 3 + 2) * 2 + 1);

   RealArray3D b(a);
   b(0, 0, 0) = -1;
   EXPECT_EQ(a(0, 0, 0), 0);
   RealArray3D c;
   c = a;
   EXPECT_EQ(c.dim1(), 3);
   EXPECT_EQ(c(1, 2, 3), a(1, 2, 3));

   const REAL* before = c.data();
   // 4 * 3 * 2 is 24 again, so only the dimensions change.
   c.Resize(4, 3, 2);
   EXPECT_EQ(c.data(), before);
   EXPECT_EQ(c.dim0(), 4);
   c = 2;
   EXPECT_EQ(c(3, 2, 1), 2);
}

// Growing with ResizeKeep keeps the old values and zeroes the new ones.
TEST(NumVectorResizeKeep, NewElementsAreZero)
{
   RealVector v(2);
   v(0) = 1;
   v(1) = 2;
   v.ResizeKeep(5);
   EXPECT_FLOAT_EQ(v(0), 1);
   EXPECT_FLOAT_EQ(v(1), 2);
   for (int i = 2; i < 5; ++i) EXPECT_FLOAT_EQ(v(i), 0) << i;
   RealMatrix m(1, 2);
   m(0, 0) = 3;
   m(0, 1) = 4;
   // The old row comes first in storage, so 3 and 4 stay in row 0 and the new row 1 is zero.
   m.ResizeKeep(2, 2);
   EXPECT_FLOAT_EQ(m(0, 0), 3);
   EXPECT_FLOAT_EQ(m(1, 1), 0);
}
