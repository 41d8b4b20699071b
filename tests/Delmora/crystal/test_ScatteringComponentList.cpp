/*
 * Checks a growable list of scattering components through its public operators: growing by one,
 * appending, copying, clearing, indexing and printing. Components are built by a small helper and
 * written through the non-const index operator, then read back by value. The error and print tests
 * compare captured standard output literally, so a change in wording, spacing or field order there
 * makes them fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

#include "Delmora/crystal/ScatteringComponentList.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

// Runs in an empty temporary directory: a raised DelmoraException saves a file there.
class ComponentListTest : public tarsel_test::TempDirTest
{
protected:
   ComponentListTest() : TempDirTest("tarsel_complist_") {}
};

// Sets the correction to 1, whereas a default component has 0, so a slot filled here differs from
// one that was only grown.
ScatteringComponent Component(REAL x, REAL y, REAL z, REAL occ, const ScatteringPower* p = nullptr)
{
   ScatteringComponent c;
   c.x = x;
   c.y = y;
   c.z = z;
   c.occupancy = occ;
   c.power = p;
   c.dynamicalOccupancyCorrection = 1;
   return c;
}

void ExpectDefault(const ScatteringComponent& c)
{
   EXPECT_EQ(c.x, 0);
   EXPECT_EQ(c.y, 0);
   EXPECT_EQ(c.z, 0);
   EXPECT_EQ(c.occupancy, 0);
   EXPECT_EQ(c.power, nullptr);
   EXPECT_EQ(c.dynamicalOccupancyCorrection, 0);
}

TEST_F(ComponentListTest, DefaultComponentIsZeroWithoutPower)
{
   ExpectDefault(ScatteringComponent());
}

TEST_F(ComponentListTest, GrowAppendAndClearKeepOrder)
{
   ScatteringComponentList a;
   EXPECT_EQ(a.GetComponentCount(), 0);
   ++a;
   a(0) = Component(0.1, 0.2, 0.3, 1);
   ++a;
   EXPECT_EQ(a.GetComponentCount(), 2);
   ExpectDefault(a(1));

   ScatteringComponentList b;
   ++b;
   b(0) = Component(0.5, 0.6, 0.7, 0.5);
   a += b;
   ASSERT_EQ(a.GetComponentCount(), 3);
   EXPECT_FLOAT_EQ(a(0).x, 0.1);
   EXPECT_FLOAT_EQ(a(2).z, 0.7);
   EXPECT_FLOAT_EQ(a(2).occupancy, 0.5);
   EXPECT_EQ(b.GetComponentCount(), 1); // the other list is unchanged

   // The source grows while it is being read, so the append must stop at the old size: with 3
   // components, a(3) repeats a(0) and a(5) repeats a(2).
   a += a; // appending itself doubles the list in order
   ASSERT_EQ(a.GetComponentCount(), 6);
   EXPECT_FLOAT_EQ(a(3).x, 0.1);
   EXPECT_FLOAT_EQ(a(5).z, 0.7);

   const ScatteringComponentList copy(a);
   a.Clear();
   EXPECT_EQ(a.GetComponentCount(), 0);
   EXPECT_EQ(copy.GetComponentCount(), 6);
}

TEST_F(ComponentListTest, OutOfRangeAccessRaisesTheMessagesOfEachVariant)
{
   ScatteringComponentList list;
   const ScatteringComponentList& clist = list;
   struct Case
   {
      bool isConst;
      int index;
      const char* message;
      bool printsList;
   };
   // The four texts differ in small ways, such as the ampersand and the space before i<0, and are
   // matched exactly. Only an index that is too large also dumps the list.
   const Case cases[] = {
      {true, 0, "ScatteringComponentList::operator()(i)::i>mNbComponent!!", true},
      {false, 0, "ScatteringComponentList::operator()&(i)::i>mNbComponent!!", true},
      {true, -1, "ScatteringComponentList::operator()&(i)::i<0!!", false},
      {false, -1, "ScatteringComponentList::operator()&(i):: i<0!!", false},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.message);
      // GoogleTest allows one stdout capture at a time, so the exception is caught here and the
      // capture is closed before the next case opens its own.
      testing::internal::CaptureStdout();
      bool thrown = false;
      try
      {
         if (c.isConst)
            clist(c.index);
         else
            list(c.index);
      }
      catch (const DelmoraException&)
      {
         thrown = true;
      }
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_TRUE(thrown);
      EXPECT_NE(out.find(std::string("  Message: ") + c.message + "\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Number of Scattering components:0\n") != std::string::npos, c.printsList)
         << out;
      EXPECT_EQ(list.GetComponentCount(), 0);
   }
   // One past the end of a non-empty list is also refused.
   ++list;
   testing::internal::CaptureStdout();
   EXPECT_THROW(list(1), DelmoraException);
   const std::string out = testing::internal::GetCapturedStdout();
   // Position 0 means that the dump, with its row for component 0, comes before the error message.
   EXPECT_EQ(out.find("Number of Scattering components:1\n0:"), 0u) << out;
}

TEST_F(ComponentListTest, PrintFormat)
{
   ScatteringPowerAtom fe("Fe1", "Fe");
   ScatteringComponentList list;
   ++list;
   list(0) = Component(0.25, 0.5, 0.75, 1, &fe);
   ++list;
   list(1) = Component(0, 0, 0.5, 0);
   std::ostringstream addr;
   // The cast to the base class matches the pointer type the component stores, since a base
   // subobject may have another address than the whole object.
   addr << static_cast<const void*>(static_cast<const ScatteringPower*>(&fe));
   std::ostringstream nullAddr;
   // How a null pointer prints depends on the standard library, so the expected text is taken from
   // a stream.
   nullAddr << static_cast<const void*>(nullptr);

   testing::internal::CaptureStdout();
   list.Print();
   const std::string out = testing::internal::GetCapturedStdout();
   // Each row gives the index, x, y, z, occupancy, correction and power address; the name follows
   // only when there is a power. Row 1 ends in 0 1, which tells occupancy from correction.
   EXPECT_EQ(out, "Number of Scattering components:2\n0:0.25 0.5 0.75 1 1 " + addr.str() +
                     " Fe1\n1:0 0 0.5 0 1 " + nullAddr.str() + "\n");
}

} // namespace
