/*
 * Checks the named-colour table and the Atom scatterer through their public calls. The colour
 * tests look names up directly and then through SetColour, where an unknown name prints a message
 * and falls back to white. The Atom tests follow one position and occupancy from construction
 * through parameters, component list, parameter groups, copies and registry entry, for atoms with
 * a scattering power and for dummies without one. The POV-Ray tests insert an atom into a crystal
 * first and then parse the text it writes. Printed messages are captured from standard output, so
 * each capture has to be closed before the next one starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

// Counts the lines of `text` that start with `prefix`.
int CountLines(const std::string& text, const std::string& prefix)
{
   std::istringstream is(text);
   std::string line;
   int n = 0;
   // A line shorter than the prefix compares as unequal, so a truncated line is not counted.
   while (std::getline(is, line))
      if (line.compare(0, prefix.size(), prefix) == 0) ++n;
   return n;
}

// (X, Y, Z, r) of every "   DelmoraAtom(X,Y,Z,r,colour)" line.
std::vector<std::vector<double>> AtomPositions(const std::string& text)
{
   std::vector<std::vector<double>> out;
   std::istringstream is(text);
   std::string line;
   const std::string prefix = "   DelmoraAtom(";
   while (std::getline(is, line))
   {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string body = line.substr(prefix.size());
      // Turning commas into spaces lets stream extraction read the numbers:
      // "1,2,3,0.66,colour_Ox)" becomes "1 2 3 0.66 colour_Ox)". The first four fields are taken
      // and the colour is left unread.
      for (char& c : body)
         if (c == ',') c = ' ';
      std::istringstream ls(body);
      std::vector<double> v(4);
      ls >> v[0] >> v[1] >> v[2] >> v[3];
      out.push_back(v);
   }
   return out;
}

TEST(ColourTable, HasAllEntriesInOrder)
{
   ASSERT_EQ(GetColourTableSize(), 130);
   const NamedColour* t = GetColourTable();
   EXPECT_STREQ(t[0].name, "Red");
   EXPECT_STREQ(t[8].name, "Black");
   EXPECT_STREQ(t[9].name, "Gray05");
   EXPECT_STREQ(t[27].name, "Gray95");
   EXPECT_STREQ(t[28].name, "DimGray");
   EXPECT_STREQ(t[129].name, "Very_Light_Purple");
   // The table holds one more element than its reported size: index 130 is a terminator with a
   // null name, so reading it here stays inside the array.
   EXPECT_EQ(t[130].name, nullptr);
   // The grey levels are n/100.
   for (int n = 5; n <= 95; n += 5)
   {
      char name[8];
      std::snprintf(name, sizeof(name), "Gray%02d", n);
      // The components start at -1, outside the range of a colour, so a lookup that returned true
      // without filling them would fail the comparison below.
      float rgb[3] = {-1, -1, -1};
      ASSERT_TRUE(LookUpColour(name, rgb)) << name;
      for (float v : rgb) EXPECT_FLOAT_EQ(v, n / 100.f) << name;
   }
   // Values as given, repeats included.
   struct Case
   {
      const char* name;
      float r, g, b;
   };
   const Case cases[] = {{"BlueViolet", 0.62352f, 0.372549f, 0.623529f},
                         {"MediumSlateBlue", 0.498039f, 1, 0},
                         {"MediumSpringGreen", 0.498039f, 1, 0},
                         {"Copper", 0.72f, 0.45f, 0.2f},
                         {"Orange", 1, 0.5f, 0},
                         {"Mica", 0, 0, 0},
                         {"NewMidnightBlue", 0, 0, 0.61f},
                         {"Very_Light_Purple", 0.94f, 0.81f, 0.99f}};
   for (const Case& c : cases)
   {
      float rgb[3];
      ASSERT_TRUE(LookUpColour(c.name, rgb)) << c.name;
      EXPECT_FLOAT_EQ(rgb[0], c.r) << c.name;
      EXPECT_FLOAT_EQ(rgb[1], c.g) << c.name;
      EXPECT_FLOAT_EQ(rgb[2], c.b) << c.name;
   }
}

TEST(ColourTable, EveryNameResolvesOnAScatterer)
{
   Atom a;
   const NamedColour* t = GetColourTable();
   // A failed lookup in SetColour prints a message, so an empty capture after the loop shows that
   // no table name took the fallback path.
   testing::internal::CaptureStdout();
   for (int i = 0; i < GetColourTableSize(); ++i)
   {
      a.SetColour(t[i].name);
      EXPECT_EQ(a.GetColourName(), t[i].name);
      EXPECT_FLOAT_EQ(a.GetColourRGB()[0], t[i].r);
      EXPECT_FLOAT_EQ(a.GetColourRGB()[1], t[i].g);
      EXPECT_FLOAT_EQ(a.GetColourRGB()[2], t[i].b);
   }
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ColourTable, NamesAreCaseSensitive)
{
   Atom a(0, 0, 0, "Dummy1", nullptr);
   // Red is set first so that the fallback is visible: the green and blue components must rise
   // from 0 to 1 when the unknown name "white" is refused.
   a.SetColour("Red");
   testing::internal::CaptureStdout();
   a.SetColour("white");
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "Could not find colour:white for scaterrer Dummy1\n");
   for (int i = 0; i < 3; ++i) EXPECT_EQ(a.GetColourRGB()[i], 1);
}

class AtomTest : public ::testing::Test
{
protected:
   // Declared in the fixture, the power outlives the atoms, which are locals of the test bodies
   // and hold a pointer to it. The third argument is the value Print shows as Biso.
   ScatteringPowerAtom mO{"O", "O", 1.5};
};

TEST_F(AtomTest, AtomWithPowerHasFourParameters)
{
   Atom a(0.1, 0.2, 0.3, "O1", &mO, 0.75);
   EXPECT_EQ(a.GetClassName(), "Atom");
   EXPECT_EQ(a.GetName(), "O1");
   EXPECT_EQ(a.GetScatteringPowerPtr(), &mO);
   EXPECT_FALSE(a.IsDummy());
   EXPECT_FLOAT_EQ(a.GetOccupancy(), 0.75);
   ASSERT_EQ(a.GetParCount(), 4);
   // The occupancy parameter is named after the atom, "O1" plus "occup", while the coordinates
   // have fixed names. Code that looks up the occupancy by name must therefore know the atom's
   // name.
   const char* names[4] = {"x", "y", "z", "O1occup"};
   const RefinableParType* cat[4] = {gCategoryTranslationX, gCategoryTranslationY,
                                     gCategoryTranslationZ, gCategoryOccupancy};
   const REAL values[4] = {0.1, 0.2, 0.3, 0.75};
   for (int i = 0; i < 4; ++i)
   {
      SCOPED_TRACE(names[i]);
      const RefinablePar& p = a.GetPar(i);
      EXPECT_EQ(p.GetName(), names[i]);
      EXPECT_EQ(p.GetType(), cat[i]);
      EXPECT_FLOAT_EQ(p.GetValue(), values[i]);
      EXPECT_TRUE(p.IsUsed());
      EXPECT_EQ(p.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
      EXPECT_EQ(p.GetHumanScale(), 1);
      // Addresses are compared, not times: each parameter must refer to this atom's own scatterer
      // clock, so that a change through the parameter is seen by whoever watches the atom.
      EXPECT_EQ(p.GetClock(), &a.GetClockScatterer());
      // Coordinates carry the bounds 0 and 1 but are not limited by them; they are periodic with
      // period 1 and wrap. The occupancy is the opposite: limited to 0.01..1, not periodic, and
      // fixed from the start.
      if (i < 3)
      {
         EXPECT_FLOAT_EQ(p.GetMin(), 0);
         EXPECT_FLOAT_EQ(p.GetMax(), 1);
         EXPECT_FALSE(p.IsLimited());
         EXPECT_FALSE(p.IsFixed());
         EXPECT_TRUE(p.IsPeriodic());
         EXPECT_FLOAT_EQ(p.GetPeriod(), 1);
         EXPECT_FLOAT_EQ(p.GetGlobalOptimStep(), 0.01);
      }
      else
      {
         EXPECT_FLOAT_EQ(p.GetMin(), 0.01);
         EXPECT_FLOAT_EQ(p.GetMax(), 1);
         EXPECT_TRUE(p.IsLimited());
         EXPECT_TRUE(p.IsFixed());
         EXPECT_FALSE(p.IsPeriodic());
         EXPECT_FLOAT_EQ(p.GetGlobalOptimStep(), 0.2);
      }
   }
   // The atom is a client of its power.
   EXPECT_GE(mO.GetClientRegistry().Find(static_cast<const RefinableObj&>(a)), 0);
}

TEST_F(AtomTest, DummyAtom)
{
   // The two ways to make a dummy differ: the default constructor gives three position parameters
   // and occupancy 1, while the full constructor with a null power gives no parameters and
   // occupancy 0.
   Atom def;
   EXPECT_TRUE(def.IsDummy());
   EXPECT_EQ(def.GetParCount(), 3);
   EXPECT_FLOAT_EQ(def.GetOccupancy(), 1); // the default constructor keeps 1

   // The occupancy argument 1 is overridden because the power is null, which the component list
   // below also reports as 0.
   Atom d(0.5, 0.5, 0.5, "D1", nullptr, 1);
   EXPECT_EQ(d.GetParCount(), 0); // Init builds no parameter for a dummy atom
   EXPECT_FLOAT_EQ(d.GetOccupancy(), 0);
   const ScatteringComponentList& l = d.GetComponentList();
   ASSERT_EQ(l.GetComponentCount(), 1);
   EXPECT_EQ(l(0).power, nullptr);
   EXPECT_EQ(l(0).occupancy, 0);
   EXPECT_FLOAT_EQ(l(0).x, 0.5);

   testing::internal::CaptureStdout();
   d.Print();
   std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(out, "Atom (    ) :D1               at :     0.5000     0.5000     0.5000  DUMMY! \n");

   // Giving a dummy atom a power later creates the occupancy parameter.
   def.Init(0, 0, 0, "Now", &mO, 0.5);
   EXPECT_EQ(def.GetParCount(), 4);
   EXPECT_EQ(def.GetPar(3).GetName(), "Nowoccup");
   EXPECT_FLOAT_EQ(def.GetOccupancy(), 0.5);
   // Copying the format of a fresh stream object resets flags, precision and fill on the shared
   // std::cout, so formatting left behind by Print cannot alter the output of later tests.
   std::cout.copyfmt(std::ios(nullptr));
}

// Runs in an empty temporary directory: a raised DelmoraException saves a file there.
class AtomErrorTest : public tarsel_test::TempDirTest
{
protected:
   AtomErrorTest() : TempDirTest("tarsel_atom_") {}
};

TEST_F(AtomErrorTest, DummyAtomHasNoPowerAndNoCrystal)
{
   Atom d(0.5, 0.5, 0.5, "D1", nullptr);
   // The exception's message goes to standard output, where the test looks for the name of the
   // dummy atom.
   testing::internal::CaptureStdout();
   EXPECT_THROW(d.GetScatteringPower(), DelmoraException);
   EXPECT_FALSE(d.HasCrystal());
   EXPECT_THROW(d.GetCrystal(), DelmoraException);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_NE(out.find("D1 is a dummy atom"), std::string::npos) << out;
}

TEST_F(AtomTest, PrintWithPower)
{
   // The constructor stores coordinates as given: -0.5 and 1.25 are printed unchanged. Wrapping
   // into 0..1 happens when a value is set through a parameter.
   Atom a(0.125, -0.5, 1.25, "O1", &mO, 0.5);
   testing::internal::CaptureStdout();
   a.Print();
   const std::string out = testing::internal::GetCapturedStdout();
   std::cout.copyfmt(std::ios(nullptr));
   EXPECT_EQ(
      out,
      "Atom (O   ) :O1               at :     0.1250    -0.5000     1.2500 , Biso=    1.5000 , "
      "Popu=    0.5000 \n");
}

TEST_F(AtomTest, SetXYZGoThroughTheParameters)
{
   Atom a(0.1, 0.2, 0.3, "O1", &mO);
   // The x parameter has period 1, so 1.25 is stored as 0.25, and -0.25 below becomes 0.75.
   a.SetX(1.25);
   EXPECT_FLOAT_EQ(a.GetX(), 0.25);
   a.SetY(-0.25);
   EXPECT_FLOAT_EQ(a.GetY(), 0.75);
   // A fixed parameter ignores new values, so SetZ(0.9) leaves z at 0.3 without raising an error.
   a.GetPar("z")->SetIsFixed(true);
   a.SetZ(0.9);
   EXPECT_FLOAT_EQ(a.GetZ(), 0.3);

   // The clock is copied by value; a reference would advance together with the atom and the
   // comparisons below could not succeed.
   const RefinableObjClock before = a.GetClockScatterer();
   a.SetOccupancy(2); // bypasses the parameter's limits
   EXPECT_FLOAT_EQ(a.GetOccupancy(), 2);
   EXPECT_TRUE(before < a.GetClockScatterer());
   EXPECT_TRUE(before < a.GetMasterClock());
}

TEST_F(AtomTest, ComponentListFollowsTheAtom)
{
   Atom a(0.1, 0.2, 0.3, "O1", &mO, 0.8);
   EXPECT_EQ(a.GetComponentCount(), 1);
   EXPECT_EQ(a.GetComponentLabel(0), "O1");
   // An atom has one component and ignores the index, so even 7 returns its name.
   EXPECT_EQ(a.GetComponentLabel(7), "O1");
   const RefinableObjClock before = a.GetClockComponentList();
   const ScatteringComponentList& l = a.GetComponentList();
   // Fetching the list is what brings it up to date, and that advances its clock.
   EXPECT_TRUE(before < a.GetClockComponentList());
   ASSERT_EQ(l.GetComponentCount(), 1);
   EXPECT_FLOAT_EQ(l(0).x, 0.1);
   EXPECT_FLOAT_EQ(l(0).y, 0.2);
   EXPECT_FLOAT_EQ(l(0).z, 0.3);
   EXPECT_FLOAT_EQ(l(0).occupancy, 0.8);
   EXPECT_EQ(l(0).power, &mO);
   a.SetX(0.6);
   a.SetOccupancy(0.4);
   // The list is fetched again after the changes, because the refresh happens inside
   // GetComponentList and not inside the setters.
   EXPECT_FLOAT_EQ(a.GetComponentList()(0).x, 0.6);
   EXPECT_FLOAT_EQ(a.GetComponentList()(0).occupancy, 0.4);
}

TEST_F(AtomTest, ParameterGroups)
{
   Atom a(0.1, 0.2, 0.3, "O1", &mO);
   LongVector g(4);
   int32_t next = 5;
   // The three coordinates share one group and the occupancy takes the next: starting at 5 this
   // gives 5, 5, 5, 6, and the counter is left at the first unused number, 7.
   a.AssignParameterGroups(a, g, next);
   EXPECT_EQ(g(0), 5);
   EXPECT_EQ(g(1), 5);
   EXPECT_EQ(g(2), 5);
   EXPECT_EQ(g(3), 6);
   EXPECT_EQ(next, 7);

   // In a foreign list with the occupancy first, the occupancy takes the first number.
   RefinableObj list;
   // The parameters still belong to the atom; the list must not claim them, or they would have two
   // owners.
   list.SetOwnsParameters(false);
   list.AddPar(&a.GetPar(3));
   list.AddPar(&a.GetPar(0));
   list.AddPar(&a.GetPar(2));
   LongVector h(3);
   next = 0;
   // Numbers are handed out in the order of the list passed in. The y parameter is absent, yet x
   // and z still share group 1, and the counter ends at 2.
   a.AssignParameterGroups(list, h, next);
   EXPECT_EQ(h(0), 0);
   EXPECT_EQ(h(1), 1);
   EXPECT_EQ(h(2), 1);
   EXPECT_EQ(next, 2);
}

TEST_F(AtomTest, CopyAndCloneKeepPositionPowerAndParameterAttributes)
{
   Atom a(0.1, 0.2, 0.3, "O1", &mO, 0.6);
   // Each attribute is moved away from its construction default (x free, y step 0.01, occupancy
   // fixed), so a copy that merely rebuilt its parameters would be caught.
   a.GetPar("x")->SetIsFixed(true);
   a.GetPar("y")->SetGlobalOptimStep(0.05);
   a.GetPar("O1occup")->SetIsFixed(false);
   a.SetColour("Blue");
   const int n = gScattererRegistry.GetCount();
   Scatterer* c = a.Clone();
   // A clone registers itself like any other scatterer; deleting it through the base pointer takes
   // it out again.
   EXPECT_EQ(gScattererRegistry.GetCount(), n + 1);
   Atom* b = dynamic_cast<Atom*>(c);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b->GetName(), "O1");
   EXPECT_FLOAT_EQ(b->GetX(), 0.1);
   EXPECT_FLOAT_EQ(b->GetZ(), 0.3);
   EXPECT_FLOAT_EQ(b->GetOccupancy(), 0.6);
   EXPECT_EQ(b->GetScatteringPowerPtr(), &mO);
   EXPECT_EQ(b->GetColourName(), "Blue");
   ASSERT_EQ(b->GetParCount(), 4);
   EXPECT_TRUE(b->GetPar("x")->IsFixed());
   EXPECT_FLOAT_EQ(b->GetPar("y")->GetGlobalOptimStep(), 0.05);
   EXPECT_FALSE(b->GetPar("O1occup")->IsFixed());
   // The copy's parameters point into the copy.
   b->GetPar("y")->SetValue(0.9);
   // If the cloned parameters still pointed at the source, this change would show up in the y of a
   // instead.
   EXPECT_FLOAT_EQ(b->GetY(), 0.9);
   EXPECT_FLOAT_EQ(a.GetY(), 0.2);
   delete c;
   EXPECT_EQ(gScattererRegistry.GetCount(), n);

   // CopyFrom onto another atom.
   Atom d(0.5, 0.5, 0.5, "Other", nullptr);
   // The target starts as a dummy with no parameters, so CopyFrom has to create them before
   // attributes such as the fixed flag on x can be carried over.
   d.CopyFrom(a);
   EXPECT_EQ(d.GetName(), "O1");
   EXPECT_EQ(d.GetComponentList().GetComponentCount(), 1);
   EXPECT_EQ(d.GetComponentList()(0).power, &mO);
   EXPECT_TRUE(d.GetPar("x")->IsFixed());
}

TEST_F(AtomTest, CopyOfADummyAtomKeepsItsPositionParameters)
{
   // The default constructor is used because it gives a dummy its three position parameters; the
   // full constructor with a null power would leave nothing to copy.
   Atom d;
   d.SetX(0.4);
   Atom c(d);
   EXPECT_TRUE(c.IsDummy());
   ASSERT_EQ(c.GetParCount(), 3);
   c.SetX(0.7);
   EXPECT_FLOAT_EQ(c.GetX(), 0.7);
   EXPECT_FLOAT_EQ(d.GetX(), 0.4);
}

TEST_F(AtomTest, RegistryAndWindowWithoutGui)
{
   const int n = gScattererRegistry.GetCount();
   {
      // The inner scope ends the atom's life before the last count, which checks that destruction
      // unregisters it.
      Atom a(0, 0, 0, "A", &mO);
      EXPECT_EQ(gScattererRegistry.GetCount(), n + 1);
      EXPECT_GE(gScattererRegistry.Find(static_cast<const Scatterer&>(a)), 0);
      EXPECT_EQ(a.WXCreate(nullptr), nullptr); // no window factory without GUI
   }
   EXPECT_EQ(gScattererRegistry.GetCount(), n);
}

// POV-Ray output, with atoms inserted into a crystal.
class AtomPovTest : public ::testing::Test
{
protected:
   std::string Pov(Crystal& cryst, Atom* atom, REAL lo, REAL hi)
   {
      // Insertion has to come first, since an atom outside a crystal throws from GetCrystal and
      // has no cell to place its copies in. The tests never delete the atom afterwards. The same
      // limits apply to x, y and z, in fractions of the cell.
      cryst.InsertScatterer(atom);
      PovSceneOptions opt;
      opt.xMin = opt.yMin = opt.zMin = lo;
      opt.xMax = opt.yMax = opt.zMax = hi;
      std::ostringstream os;
      atom->WritePovScene(os, opt);
      return os.str();
   }
};

TEST_F(AtomPovTest, AtomAtOriginInP1HasEightCopies)
{
   testing::internal::CaptureStdout();
   Crystal cryst(10, 10, 10, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("Ox", "O");
   cryst.InsertScatteringPower(o);
   // Ends the capture and discards whatever setting up the crystal printed.
   testing::internal::GetCapturedStdout();
   // With limits -0.1 to 1.1 an atom at 0 is drawn at 0 and 1 on each axis, which gives 2 x 2 x 2
   // = 8 copies.
   const std::string out = Pov(cryst, new Atom(0, 0, 0, "O1", o), -0.1, 1.1);
   EXPECT_EQ(out.find("// Description of Atom :O1\n"), 0u) << out;
   EXPECT_EQ(CountLines(out, "   DelmoraAtom("), 8) << out;
   // Lexicographic translations, tx slowest: (0,0,0), (0,0,1), (0,1,0), ... (1,1,1).
   const std::vector<std::vector<double>> pos = AtomPositions(out);
   ASSERT_EQ(pos.size(), 8u);
   for (int i = 0; i < 8; ++i)
   {
      SCOPED_TRACE(i);
      // The index is read as three binary digits: i = 5 is 101, so the copy is expected at (10, 0,
      // 10) in a 10 A cell.
      EXPECT_NEAR(pos[i][0], 10 * (i / 4), 1e-4);
      EXPECT_NEAR(pos[i][1], 10 * ((i / 2) % 2), 1e-4);
      EXPECT_NEAR(pos[i][2], 10 * (i % 2), 1e-4);
      EXPECT_NEAR(pos[i][3], 0.66, 1e-6);
   }
   // The colour identifier is built from the name of the power, "Ox", not from that of the atom or
   // the element.
   EXPECT_NE(out.find(",colour_Ox)\n"), std::string::npos);
}

TEST_F(AtomPovTest, CoordinatesAreReducedAndLimitsAreStrict)
{
   testing::internal::CaptureStdout();
   Crystal cryst(10, 10, 10, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("Ox", "O");
   cryst.InsertScatteringPower(o);
   testing::internal::GetCapturedStdout();
   // -0.25 becomes 0.75; with limits 0..1 only the copy in the cell is drawn.
   std::string out = Pov(cryst, new Atom(-0.25, 0.5, 1.5, "O1", o), 0, 1);
   EXPECT_EQ(CountLines(out, "   DelmoraAtom("), 1) << out;
   std::vector<std::vector<double>> pos = AtomPositions(out);
   ASSERT_EQ(pos.size(), 1u);
   // Fractions become lengths in the 10 A cell: 0.75 gives 7.5, and z = 1.5 is reduced to 0.5 and
   // gives 5.
   EXPECT_NEAR(pos[0][0], 7.5, 1e-4);
   EXPECT_NEAR(pos[0][1], 5, 1e-4);
   EXPECT_NEAR(pos[0][2], 5, 1e-4);
   // An atom exactly on the limit is not drawn.
   out = Pov(cryst, new Atom(0, 0.5, 0.5, "O2", o), 0, 1);
   // The copies at x = 0 and x = 1 both lie on a limit, and neither passes the strict comparison.
   // The crystal also holds O1 by now, but the atom writes only its own copies.
   EXPECT_EQ(CountLines(out, "   DelmoraAtom("), 0) << out;
}

TEST_F(AtomPovTest, SymmetricCopiesAndDummyAtoms)
{
   testing::internal::CaptureStdout();
   Crystal cryst(10, 10, 10, "P -1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("Ox", "O");
   cryst.InsertScatteringPower(o);
   testing::internal::GetCapturedStdout();
   std::string out = Pov(cryst, new Atom(0.1, 0.2, 0.3, "O1", o), 0, 1);
   EXPECT_EQ(CountLines(out, "   DelmoraAtom("), 2) << out;
   const std::vector<std::vector<double>> pos = AtomPositions(out);
   ASSERT_EQ(pos.size(), 2u);
   // Inversion sends (0.1, 0.2, 0.3) to (-0.1, -0.2, -0.3), which reduces to (0.9, 0.8, 0.7). The
   // identity copy is written first, at 1 and 3 A in x and z, then the inverted one at 9, 8 and 7
   // A.
   EXPECT_NEAR(pos[0][0], 1, 1e-4);
   EXPECT_NEAR(pos[0][2], 3, 1e-4);
   EXPECT_NEAR(pos[1][0], 9, 1e-4);
   EXPECT_NEAR(pos[1][1], 8, 1e-4);
   EXPECT_NEAR(pos[1][2], 7, 1e-4);
   // A dummy atom writes nothing and draws nothing (no GL call is made).
   Atom* d = new Atom(0.1, 0.2, 0.3, "D", nullptr);
   out = Pov(cryst, d, -0.1, 1.1);
   EXPECT_EQ(out, "");
   // This call needs no GL context because the dummy returns without drawing; an atom with a power
   // could not be used here.
   d->BuildGLList(false, -0.1, 1.1, -0.1, 1.1, -0.1, 1.1, false, false);
}

} // namespace
