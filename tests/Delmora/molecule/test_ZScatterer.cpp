// Z-matrix scatterers: parameters, coordinates, Fenske-Hall import and export.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"
#include "support/TestSupport.h"
#include "support/ZMatrixTestSupport.h"

using namespace Delmora;
using tarsel_test::AngleDeg;
using tarsel_test::DihedralDeg;
using tarsel_test::Distance;
using tarsel_test::Position;
using tarsel_test::Vec3;

namespace
{
// Without a title, so the count is the first line. Atom numbers in the text start at 1, while the
// indices passed to AddAtom and GetZAtom start at 0. The O line reads: bonded to atom 2 at 1.43,
// with an angle of 109.5 degrees to atom 1.
const std::string kSpecExample = "3\nC 1\nC 1 1.54\nO 2 1.43 1 109.5\n";

// The title line comes before the count here, unlike kSpecExample. Only the dihedral of the fourth
// atom varies, in degrees, so the first three atoms keep the same places for any phi.
std::string Butane(const double phi)
{
   std::ostringstream s;
   s << "butane\n4\nC 1\nC 1 1.54\nC 2 1.54 1 109.5\nC 3 1.54 2 109.5 1 " << phi << "\n";
   return s.str();
}

// Returns the message of the exception, or an empty string when the import succeeds. Only
// DelmoraException is caught, so another exception type still fails the calling test. Callers look
// for "bad.fhz" in the message because that is the file name handed to the import here.
std::string ImportError(tarsel_test::ZMatrixCrystal& c, const std::string& text, const bool named,
                        ZScatterer*& s)
{
   // Set before the import can throw, so the caller can check that a refused file left the
   // scatterer as it was.
   s = &c.NewScatterer();
   std::istringstream is(text);
   tarsel_test::CoutCapture quiet;
   tarsel_test::NoSave noSave;
   try
   {
      s->ImportFenskeHallZMatrix(is, named, "bad.fhz");
   }
   catch (const DelmoraException& e)
   {
      return e.GetMessage();
   }
   return "";
}

// The tolerance holds for each axis separately, so a failure shows which coordinate is off.
void ExpectNear(const Vec3& p, const double x, const double y, const double z, const double tol)
{
   EXPECT_NEAR(p.x, x, tol);
   EXPECT_NEAR(p.y, y, tol);
   EXPECT_NEAR(p.z, z, tol);
}

// Expects a count, a comment line, then an element and three coordinates per atom. A file that
// can't be opened leaves n at 0 and gives an empty vector, which the caller's size check turns
// into a failure.
std::vector<Vec3> ReadXyz(const std::string& name)
{
   std::ifstream in(name);
   int n = 0;
   in >> n;
   std::string line;
   // Extracting the count stops before its newline: the first getline finishes that line, and the
   // second skips the comment line. With only one, the comment would be parsed as the first atom.
   std::getline(in, line);
   std::getline(in, line);
   std::vector<Vec3> v;
   for (int i = 0; i < n; ++i)
   {
      std::string el;
      Vec3 p;
      in >> el >> p.x >> p.y >> p.z;
      v.push_back(p);
   }
   return v;
}
} // namespace

TEST(ZScatterer, NewScattererHasSevenParametersAndAtomsAddTheirs)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.NewScatterer();
   const char* names[7] = {"x", "y", "z", "Occupancy", "Phi", "Chi", "Psi"};
   ASSERT_EQ(s.GetParCount(), 7);
   for (int i = 0; i < 7; ++i) EXPECT_EQ(s.GetPar(int32_t(i)).GetName(), names[i]);
   EXPECT_TRUE(s.GetPar("Occupancy")->IsFixed());
   EXPECT_TRUE(s.GetPar("Phi")->IsPeriodic());
   // A full turn in radians, as a float: GetPeriod and the angle setters work in radians, while
   // the import text and GetHumanMin use degrees.
   EXPECT_FLOAT_EQ(s.GetPar("Psi")->GetPeriod(), 6.2831855f);

   ScatteringPowerAtom* carbon = new ScatteringPowerAtom("C", "C", 1);
   c.crystal->InsertScatteringPower(carbon);
   // After the name and power come bond atom and length, angle atom and angle, dihedral atom and
   // dihedral. The first atoms have too few predecessors for these, so they pass 0 as a filler and
   // the matching parameters exist but are not used.
   s.AddAtom("C1", carbon, 0, 0, 0, 0, 0, 0);
   // A null scattering power makes a dummy atom: later atoms can refer to it by index, but it does
   // not scatter.
   s.AddAtom("X2", nullptr, 0, 1.5, 0, 0, 0, 0);
   s.AddAtom("C3", carbon, 1, 1.5, 0, 2, 0, 0);
   s.AddAtom("C4", carbon, 2, 1.5, 1, 2, 0, 1);
   // used flags: atom 0 none, atom 1 length, atom 2 length and angle, atom 3 all three
   EXPECT_FALSE(s.GetPar("Length0-0")->IsUsed());
   EXPECT_TRUE(s.GetPar("Length1-0")->IsUsed());
   EXPECT_FALSE(s.GetPar("Angle1-0-0")->IsUsed());
   EXPECT_TRUE(s.GetPar("Angle2-1-0")->IsUsed());
   EXPECT_FALSE(s.GetPar("Dihed2-1-0-0")->IsUsed());
   EXPECT_TRUE(s.GetPar("Dihed3-2-1-0")->IsUsed());
   // These are the limits of an atom added by hand. An imported atom gets a narrower range around
   // its own length, as the spec example test checks.
   EXPECT_FLOAT_EQ(s.GetPar("Length1-0")->GetMin(), 1);
   EXPECT_FLOAT_EQ(s.GetPar("Length1-0")->GetMax(), 5);
   // A dummy atom adds no component.
   EXPECT_EQ(s.GetComponentCount(), 3);
   // Component indices skip dummies, so component 1 is atom 2 here. The two numberings agree only
   // up to the first dummy.
   EXPECT_EQ(s.GetComponentLabel(1), "C3");
   // Groups: x, y, z share one; Phi, Chi, Psi another; every other its own.
   LongVector groups(s.GetParCount());
   // Cleared first so that a parameter left without a group stays at 0, below the first group
   // number. Two such neighbours would then compare equal and fail the last checks.
   for (int i = 0; i < groups.numElements(); ++i) groups(i) = 0;
   int32_t next = 1;
   s.AssignParameterGroups(s, groups, next);
   EXPECT_EQ(groups(0), groups(1));
   EXPECT_EQ(groups(1), groups(2));
   EXPECT_EQ(groups(4), groups(5));
   EXPECT_EQ(groups(5), groups(6));
   EXPECT_NE(groups(0), groups(4));
   EXPECT_NE(groups(3), groups(7));
   EXPECT_NE(groups(7), groups(8));
}

// A reference must point to an atom already added, since each atom is placed from earlier ones.
// The refused calls must leave no trace, which the counts at the end confirm.
TEST(ZScatterer, AddAtomRefusesReferencesToLaterAtoms)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.NewScatterer();
   tarsel_test::NoSave noSave;
   tarsel_test::CoutCapture quiet;
   s.AddAtom("C1", nullptr, 0, 0, 0, 0, 0, 0);
   // C2 would become index 1, so a bond atom of 1 is a reference to itself.
   EXPECT_THROW(s.AddAtom("C2", nullptr, 1, 1.5, 0, 0, 0, 0), DelmoraException);
   s.AddAtom("C2", nullptr, 0, 1.5, 0, 0, 0, 0);
   // The bond atom 1 is valid here, so the throw has to come from angle atom 5. The next call has
   // a valid angle atom and fails on the negative bond atom.
   EXPECT_THROW(s.AddAtom("C3", nullptr, 1, 1.5, 5, 1, 0, 0), DelmoraException);
   EXPECT_THROW(s.AddAtom("C3", nullptr, -1, 1.5, 0, 1, 0, 0), DelmoraException);
   EXPECT_EQ(s.GetAtomCount(), 2);
   // Seven parameters of the scatterer itself plus eight from the two accepted atoms. The three
   // refused calls add none.
   EXPECT_EQ(s.GetParCount(), 7 + 8);
}

TEST(ZScatterer, SpecExampleImportsWithPowersLimitsAndExportsByteForByte)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.NewScatterer();
   std::istringstream is(kSpecExample);
   // Declared outside the block so that the text outlives the capture, which ends before the
   // checks run.
   std::string printed;
   {
      tarsel_test::CoutCapture out;
      s.ImportFenskeHallZMatrix(is, false);
      printed = out.Text();
   }
   EXPECT_NE(printed.find("Scattering powerCnot found, creating it..."), std::string::npos);
   EXPECT_NE(printed.find("Scattering powerOnot found, creating it..."), std::string::npos);
   // The text starts with its count, so the importer must not drop a title line.
   EXPECT_EQ(printed.find("getting rid of first line"), std::string::npos);
   ASSERT_EQ(s.GetAtomCount(), 3);
   // Two powers for three atoms: the second carbon reuses the one created for the first.
   EXPECT_EQ(c.crystal->GetScatteringPowerRegistry().GetCount(), 2);
   // The numbered form has no atom names, so they are built from the symbol and the position
   // counted from 1.
   EXPECT_EQ(s.GetZAtom(0).GetName(), "C1");
   EXPECT_EQ(s.GetZAtom(1).GetName(), "C2");
   EXPECT_EQ(s.GetZAtom(2).GetName(), "O3");
   // The first atom is at the origin, the second on the x axis, the third in the xy plane. For O3,
   // x = 1.54 - 1.43 cos(109.5) = 1.54 + 0.4773 = 2.0173 and y = 1.43 sin(109.5) = 1.3480.
   ExpectNear(Position(s, 0), 0, 0, 0, 1e-4);
   ExpectNear(Position(s, 1), 1.54, 0, 0, 1e-4);
   ExpectNear(Position(s, 2), 2.0173, 1.3480, 0, 1e-4);
   // Import limits a bond to its length plus or minus 0.03: 1.54 gives 1.51 to 1.57, and 1.43
   // starts at 1.40.
   EXPECT_NEAR(s.GetPar("Length1-0")->GetMin(), 1.51, 1e-5);
   EXPECT_NEAR(s.GetPar("Length1-0")->GetMax(), 1.57, 1e-5);
   EXPECT_NEAR(s.GetPar("Length2-1")->GetMin(), 1.40, 1e-5);
   // The angle may move by 0.01 radian either way, which is 0.5729578 degrees.
   EXPECT_NEAR(s.GetPar("Angle2-1-0")->GetHumanMin(), 109.5 - 0.5729578, 1e-3);
   EXPECT_NEAR(s.GetPar("Angle2-1-0")->GetHumanMax(), 109.5 + 0.5729578, 1e-3);
   EXPECT_TRUE(s.GetPar("Angle2-1-0")->IsLimited());

   std::ostringstream out;
   s.ExportFenskeHallZMatrix(out);
   // The export writes no title and ends with a newline; the comparison also fixes the spacing and
   // the number format.
   EXPECT_EQ(out.str(), kSpecExample);

   // An empty scatterer exports nothing.
   std::ostringstream empty;
   c.NewScatterer("empty").ExportFenskeHallZMatrix(empty);
   EXPECT_EQ(empty.str(), "");
}

// Expected positions from an independent NeRF placement (numpy):
//   def place(b, a, d, L, th, ph):
//     bc=(b-a)/|b-a|; n=cross(a-d,bc)/|..|; m=cross(n,bc)
//     return b + -L cos(th) bc + L sin(th) cos(ph) m + L sin(th) sin(ph) n
// place(C3, C2, C1, 1.54, 109.5, 60) = (1.54145898, 2.17853295, 1.25718128)
// place(C3, C2, C1, 1.54, 109.5, 180) = (3.59406256, 1.45166790, 0)
TEST(ZScatterer, ButaneGivesItsDistancesAndIupacDihedrals)
{
   // The expected place of the fourth atom, and d14, its distance from the first.
   struct Case
   {
      double phi, x, y, z, d14;
   };
   // 60 and -60 are mirror images through the xy plane: d14 is the same and only z changes sign.
   // The distance alone can't catch a wrong dihedral sign; the position and the signed dihedral
   // can.
   const Case cases[] = {{60, 1.541459, 2.178533, 1.257181, 2.9500},
                         {-60, 1.541459, 2.178533, -1.257181, 2.9500},
                         {180, 3.594063, 1.451668, 0, 3.8762}};
   for (const Case& k : cases)
   {
      SCOPED_TRACE(k.phi);
      tarsel_test::ZMatrixCrystal c;
      ZScatterer& s = c.Import(Butane(k.phi));
      ExpectNear(Position(s, 3), k.x, k.y, k.z, 1e-4);
      const Vec3 p[4] = {Position(s, 0), Position(s, 1), Position(s, 2), Position(s, 3)};
      EXPECT_NEAR(Distance(p[0], p[3]), k.d14, 1e-4);
      EXPECT_NEAR(Distance(p[2], p[3]), 1.54, 1e-5);
      EXPECT_NEAR(AngleDeg(p[3], p[2], p[1]), 109.5, 1e-3);
      const double dihedral = DihedralDeg(p[3], p[2], p[1], p[0]);
      // The remainder folds the difference into -180 to 180, so a measured -180 matches an
      // expected 180: -360 becomes 0.
      EXPECT_NEAR(std::remainder(dihedral - k.phi, 360.), 0, 1e-3);
   }
}

TEST(ZScatterer, ButaneMovesRigidlyWithOrientationAndPivot)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(Butane(60));
   // The six pair distances in the order of the double loop. The later loops must visit the pairs
   // in the same order, because k walks through this list.
   std::vector<double> d0;
   for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) d0.push_back(Distance(Position(s, i), Position(s, j)));
   // Taken before anything is changed, to show later that the molecule really moved.
   const Vec3 before = Position(s, 3);
   s.GetPar("Phi")->SetValue(0.7f);
   s.GetPar("Chi")->SetValue(2.1f);
   s.GetPar("Psi")->SetValue(4.4f);
   // Fractional coordinates: in the test crystal's cell of edge 10 they put the pivot at (3, 6,
   // 1).
   s.SetX(0.3f);
   s.SetY(0.6f);
   s.SetZ(0.1f);
   s.SetPivotAtom(2);
   const Vec3 after = Position(s, 3);
   // Without this, the distance checks below would also pass if the new orientation and position
   // were ignored.
   EXPECT_GT(Distance(before, after), 0.5);
   int k = 0;
   for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
         EXPECT_NEAR(Distance(Position(s, i), Position(s, j)), d0[size_t(k++)], 1e-4);
   // The pivot sits at M (x, y, z).
   ExpectNear(Position(s, 2), 3, 6, 1, 1e-4);
   // The components are the fractional coordinates of the atoms.
   const ScatteringComponentList& comps = s.GetComponentList();
   // Butane has no dummy atoms, so component and atom indices coincide here.
   EXPECT_NEAR(comps(2).x, 0.3, 1e-6);
   EXPECT_NEAR(comps(3).x, after.x / 10, 1e-6);

   // In a triclinic cell the pivot follows the lattice; cctbx:
   // uctbx.unit_cell((10,11,12,80,95,105)).orthogonalize((0.3,0.6,0.1))
   //   = (1.1872074, 6.5628151, 1.1806052)
   const double d2r = M_PI / 180;
   // Changing the cell has to move the atoms without touching the scatterer: its fractional
   // position stays, while the Cartesian one is worked out from the new lattice. The cell angles
   // are passed in radians.
   c.crystal->Init(10, 11, 12, REAL(80 * d2r), REAL(95 * d2r), REAL(105 * d2r), "P1", "tri");
   ExpectNear(Position(s, 2), 1.1872074, 6.5628151, 1.1806052, 1e-4);
   // Restarts the walk through d0. The internal coordinates are Cartesian lengths and angles, so
   // even a skewed cell must not stretch the molecule.
   k = 0;
   for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
         EXPECT_NEAR(Distance(Position(s, i), Position(s, j)), d0[size_t(k++)], 1e-4);
   REAL x = Position(s, 3).x, y = Position(s, 3).y, z = Position(s, 3).z;
   // Converts in place: from here on x, y and z hold fractional coordinates, comparable with the
   // components.
   c.crystal->CartToFract(x, y, z);
   EXPECT_NEAR(s.GetComponentList()(3).x, x, 1e-6);
   EXPECT_NEAR(s.GetComponentList()(3).z, z, 1e-6);
}

TEST(ZScatterer, VerticalBranchAndNamedFormGiveTheSameGeometry)
{
   tarsel_test::ZMatrixCrystal c;
   // Two right angles and a dihedral of 90 make the bond from the third to the fourth atom run
   // along z, from (1.5, 1.5, 0) to (1.5, 1.5, 1.5). The fifth atom is then placed from that
   // vertical bond.
   ZScatterer& v =
      c.Import("5\nC 1\nC 1 1.5\nC 2 1.5 1 90\nC 3 1.5 2 90 1 90\nC 4 1.5 3 110 2 30\n");
   ExpectNear(Position(v, 2), 1.5, 1.5, 0, 1e-4);
   ExpectNear(Position(v, 3), 1.5, 1.5, 1.5, 1e-4);
   // numpy NeRF: place(P4, P3, P2, 1.5, 110, 30) = (2.20476947, 0.27930348, 2.01303021)
   ExpectNear(Position(v, 4), 2.204769, 0.279303, 2.013030, 1e-4);
   EXPECT_NEAR(DihedralDeg(Position(v, 4), Position(v, 3), Position(v, 2), Position(v, 1)), 30,
               1e-3);

   // In the named form a line starts with the atom's own name, then its symbol, and refers to
   // other atoms by name. The geometry is that of kSpecExample, so the third atom lands in the
   // same place.
   ZScatterer& named =
      c.Import("title\n3\nCa C x\nCb C Ca 1.54\nOc O Cb 1.43 Ca 109.5\n", true, "n");
   ASSERT_EQ(named.GetAtomCount(), 3);
   EXPECT_EQ(named.GetZAtom(2).GetName(), "Oc");
   ExpectNear(Position(named, 2), 2.0173, 1.3480, 0, 1e-4);
}

// The sideways part of the placement is scaled by the sine of the angle, which is 0 at 180
// degrees. The dihedral of 77 therefore has nothing to turn, and the fourth atom continues the
// line of the bond.
TEST(ZScatterer, StraightAngleIgnoresTheDihedral)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import("4\nC 1\nC 1 1.5\nC 2 1.5 1 120\nC 3 1.2 2 180 1 77\n");
   const Vec3 p2 = Position(s, 1), p3 = Position(s, 2), p4 = Position(s, 3);
   EXPECT_NEAR(AngleDeg(p4, p3, p2), 180, 1e-2);
   EXPECT_NEAR(Distance(p3, p4), 1.2, 1e-5);
}

TEST(ZScatterer, BadFilesAreRefusedWithFileAndLineAndChangeNothing)
{
   struct Case
   {
      const char* text;
      bool named;
      const char* part;
   };
   const Case cases[] = {
      {"3\nC 1\nC 1 1.54\n", false, "line 3"},                        // truncated
      {"3\nC 1\nC 1 1.54\nO 9 1.43 1 109.5\n", false, "line 4"},      // reference past
      {"3\nC 1\nC 2 1.54\nO 2 1.43 1 109.5\n", false, "bond atom 2"}, // self reference
      {"0\nC 1\n", false, "line 1"},                                  // absurd count
      {"title\n\n", false, "atom count"},                             // missing count
      {"3\nC 1\nC 1 1.5x4\nO 2 1.43 1 109.5\n", false, "1.5x4"},      // unreadable number
      {"t\n3\nCa C x\nCb C Ca 1.54\nOc O Cb 1.43 Xx 109.5\n", true,
       "ZScatterer::ImportFenskeHallZMatrix:when adding atom Oc: could not find atom: Xx"},
      {"t\n3\nCa C x\nCb C Oc 1.54\nOc O Cb 1.43 Ca 109.5\n", true, "could not find atom: Oc"},
   };
   for (const Case& k : cases)
   {
      SCOPED_TRACE(k.text);
      tarsel_test::ZMatrixCrystal c;
      ZScatterer* s = nullptr;
      const std::string error = ImportError(c, k.text, k.named, s);
      EXPECT_NE(error.find(k.part), std::string::npos) << error;
      EXPECT_NE(error.find("bad.fhz"), std::string::npos) << error;
      // Several of these texts hold valid lines before the bad one, yet neither their atoms nor
      // their scattering powers may remain.
      EXPECT_EQ(s->GetAtomCount(), 0);
      EXPECT_EQ(s->GetParCount(), 7);
      EXPECT_EQ(c.crystal->GetScatteringPowerRegistry().GetCount(), 0);
   }
}

// The first line is the title even when it starts with a number, or is one; a count line
// alone is read as the count. Values that do not fit a REAL, and lengths that put atoms
// beyond its range, are refused with the file and line, and nothing is added.
TEST(ZScatterer, TitlesAndOutOfRangeValuesOfDataFiles)
{
   struct Case
   {
      const char* file;
      int atoms;        // read, or 0 when refused
      const char* part; // of the error
      int line;
   };
   const Case cases[] = {
      {"title-starts-with-a-number.fhz", 4, "", 0},
      {"title-is-a-number.fhz", 3, "", 0},
      {"bond-length-1e39.fhz", 0, "the bond length of atom 2 (1e39) is too large", 4},
      {"bond-angle-4e38.fhz", 0, "the bond angle of atom 3 (-4e38) is too large", 5},
      {"named-dihedral-1e300.zmat", 0, "the dihedral angle of atom 4 (1e300) is too large", 6},
      {"bond-length-1e-50.fhz", 0, "the bond length of atom 2 is not positive", 4},
      {"coordinates-out-of-range.fhz", 0,
       "atom 3 (C3) is placed out of range: the bond lengths are too large", 5},
   };
   for (const Case& k : cases)
   {
      SCOPED_TRACE(k.file);
      const std::string name = k.file;
      // The extension chooses the parser: .zmat files refer to atoms by name, .fhz files by
      // number.
      const bool named = name.find(".zmat") != std::string::npos;
      const std::string text =
         tarsel_test::ReadFile(std::string(TARSEL_TEST_DATA) + "/zmatrix/" + name);
      tarsel_test::ZMatrixCrystal c;
      ZScatterer* s = nullptr;
      const std::string error = ImportError(c, text, named, s);
      if (k.atoms > 0)
      {
         // An accepted file must give no message at all; the refusal checks below don't apply to
         // it.
         EXPECT_EQ(error, "");
         EXPECT_EQ(s->GetAtomCount(), k.atoms);
         continue;
      }
      EXPECT_NE(error.find(k.part), std::string::npos) << error;
      // The message carries the name given by ImportError, not that of the data file.
      EXPECT_NE(error.find("(bad.fhz, line " + std::to_string(k.line) + ")"), std::string::npos)
         << error;
      EXPECT_EQ(s->GetAtomCount(), 0);
      EXPECT_EQ(s->GetParCount(), 7);
      EXPECT_EQ(c.crystal->GetScatteringPowerRegistry().GetCount(), 0);
   }
   // Propan-2-ol: C1 and C4 both at 1.52 from C2, 109.5 degrees apart: 2 x 1.52 x sin(54.75)
   // = 2.48259 (python3: 2*1.52*math.sin(math.radians(109.5/2))).
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& propanol = c.Import(tarsel_test::ReadFile(
      std::string(TARSEL_TEST_DATA) + "/zmatrix/title-starts-with-a-number.fhz"));
   EXPECT_EQ(propanol.GetZAtom(2).GetName(), "O3");
   EXPECT_NEAR(Distance(Position(propanol, 0), Position(propanol, 3)), 2.48259, 1e-4);
   EXPECT_NEAR(Distance(Position(propanol, 1), Position(propanol, 2)), 1.43, 1e-5);
}

// Hydrochlorothiazide with one bond of 1e39 (atom 12): refused at its line, where the
// single-precision coordinates of that atom and those placed from it were infinite.
TEST(ZScatterer, HugeBondInARealFileIsRefusedAtItsLine)
{
   std::istringstream file(
      tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/hydrochlorothiazide.fhz"));
   std::string text;
   int n = 0;
   for (std::string line; std::getline(file, line);)
   {
      if (++n == 14)
      {
         std::istringstream fields(line);
         std::string symbol, bondAtom, length, rest;
         fields >> symbol >> bondAtom >> length;
         // The rest keeps its leading space, so the new length stays separated from the angle
         // reference.
         std::getline(fields, rest);
         line = symbol + " " + bondAtom + " 1e39" + rest;
      }
      // getline removes the newline, so it is put back to keep the line numbers of the source.
      text += line + "\n";
   }
   tarsel_test::ZMatrixCrystal c;
   ZScatterer* s = nullptr;
   const std::string error = ImportError(c, text, false, s);
   EXPECT_NE(error.find("the bond length of atom 12 (1e39) is too large (bad.fhz, line 14)"),
             std::string::npos)
      << error;
   EXPECT_EQ(s->GetAtomCount(), 0);
}

// The smallest cases: a lone atom has nothing to refer to, and the second of a pair has a bond but
// no angle.
TEST(ZScatterer, SmallFilesReadExactlyTheirAtoms)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& chloride =
      c.Import(tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/chloride.fhz"));
   ASSERT_EQ(chloride.GetAtomCount(), 1);
   EXPECT_EQ(chloride.GetZAtom(0).GetName(), "Cl1");
   EXPECT_EQ(chloride.GetComponentCount(), 1);
   ZScatterer& two = c.Import("2\nNa 1\nCl 1 2.36\n", false, "pair");
   ASSERT_EQ(two.GetAtomCount(), 2);
   EXPECT_NEAR(Distance(Position(two, 0), Position(two, 1)), 2.36, 1e-5);
}

TEST(ZScatterer, ExportRoundTripsWideNumbersDummiesAndRenamedPowers)
{
   tarsel_test::ZMatrixCrystal c;
   // The power's name differs from its symbol on purpose. The export has to write the symbol Cu,
   // since Cu_site is not an element.
   ScatteringPowerAtom* copper = new ScatteringPowerAtom("Cu_site", "Cu", 1);
   c.crystal->InsertScatteringPower(copper);
   ZScatterer& s = c.NewScatterer();
   s.AddAtom("Cu1", copper, 0, 0, 0, 0, 0, 0);
   s.AddAtom("X2", nullptr, 0, 12.5, 0, 0, 0, 0);
   // Each atom hangs on the three before it, so references reach three digits. The atom at index 2
   // has only two predecessors and gets no dihedral. The angles are in radians.
   for (int i = 2; i < 120; ++i)
      s.AddAtom("Cu" + std::to_string(i + 1), copper, i - 1, 10.25f, i - 2, 2.0f, i > 2 ? i - 3 : 0,
                i > 2 ? -1.0f : 0.f);
   std::ostringstream out;
   s.ExportFenskeHallZMatrix(out);
   const std::vector<std::string> lines = tarsel_test::Lines(out.str());
   EXPECT_EQ(lines[1], "Cu 1");
   EXPECT_EQ(lines[2], "X 1 12.5");
   EXPECT_EQ(lines[102].substr(0, 13), "Cu 101 10.25 ");

   // Read back after a title that starts with a digit.
   ZScatterer& back = c.Import(
      "2-propanol, a long title " + std::string(200, 'x') + "\n" + out.str(), false, "back");
   ASSERT_EQ(back.GetAtomCount(), 120);
   // The X written for the dummy must come back as an atom without a scattering power, not as an
   // element.
   EXPECT_EQ(back.GetZAtom(1).GetScatteringPower(), nullptr);
   EXPECT_EQ(back.GetZAtom(0).GetScatteringPower()->GetSymbol(), "Cu");
   for (int i = 0; i < 120; ++i)
   {
      EXPECT_EQ(back.GetBondAtomOf(i), s.GetBondAtomOf(i));
      EXPECT_NEAR(back.GetBondLengthOf(i), s.GetBondLengthOf(i), 1e-5);
      EXPECT_NEAR(back.GetBondAngleOf(i), s.GetBondAngleOf(i), 1e-5);
      // Compared without folding, so a dihedral of -1 radian that came back a full turn higher
      // would fail.
      EXPECT_NEAR(back.GetZAtom(i).GetDihedralAngle(), s.GetZAtom(i).GetDihedralAngle(), 1e-5);
   }
}

TEST(ZScatterer, EveryDataFileImports)
{
   const char* files[] = {"aminoquinoline",
                          "chloride",
                          "cimetidine-cis",
                          "cimetidine-modelA",
                          "cimetidine-modelB",
                          "cimetidine-modelC",
                          "cimetidine-trans",
                          "decafluoroquaterphenyl-half",
                          "decafluoroquaterphenyl",
                          "famotidine",
                          "hydrochlorothiazide-obabel",
                          "hydrochlorothiazide",
                          "lactose-noH",
                          "uridine",
                          "verapamil",
                          "zrw2o8-fragments"};
   // Runs parallel to files: a new file needs its count at the same place, as the loop takes its
   // length from files alone.
   const int counts[] = {19, 1, 33, 33, 33, 33, 33, 21, 42, 35, 25, 25, 23, 29, 72, 7};
   for (size_t f = 0; f < sizeof(files) / sizeof(files[0]); ++f)
   {
      SCOPED_TRACE(files[f]);
      tarsel_test::ZMatrixCrystal c;
      const std::string path = std::string(TARSEL_SHARED_DATA) + "/zmatrix/" + files[f] + ".fhz";
      ZScatterer& s = c.Import(tarsel_test::ReadFile(path), false, files[f]);
      EXPECT_EQ(s.GetAtomCount(), counts[f]);
      EXPECT_EQ(s.GetCoordinateError(), "");
      // An overflow in the single-precision coordinates would show up as an infinity or NaN.
      for (int i = 0; i < s.GetAtomCount(); ++i) EXPECT_TRUE(std::isfinite(s.GetXCoord()(i)));
   }
}

// The Open Babel files keep the atom order of their source, so every interatomic distance of
// the Z-matrix must be that of the source molecule.
TEST(ZScatterer, DataFilesGiveTheDistancesOfTheirSourceMolecules)
{
   // The Z-matrix comes first, then the Cartesian file it is compared with, atom by atom at equal
   // indices.
   const char* pairs[][2] = {
      {"zmatrix/aminoquinoline.fhz", "powder/aminoquinoline/aminoquinoline.xyz"},
      {"zmatrix/lactose-noH.fhz", "powder/lactose/lactose-noH.xyz"}};
   for (const auto& pair : pairs)
   {
      SCOPED_TRACE(pair[0]);
      const std::vector<Vec3> ref = ReadXyz(std::string(TARSEL_SHARED_DATA) + "/" + pair[1]);
      tarsel_test::ZMatrixCrystal c;
      ZScatterer& s =
         c.Import(tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/" + pair[0]));
      // Stops here on a mismatch, because the loops below index ref with the atom numbers of the
      // scatterer.
      ASSERT_EQ(size_t(s.GetAtomCount()), ref.size());
      // The two files use different axes, so distances are compared rather than positions. Keeping
      // only the largest deviation gives one check per molecule; a mirror image would pass it too.
      double worst = 0;
      for (int i = 0; i < s.GetAtomCount(); ++i)
         for (int j = i + 1; j < s.GetAtomCount(); ++j)
            worst = std::max(worst, std::fabs(Distance(Position(s, i), Position(s, j)) -
                                              Distance(ref[size_t(i)], ref[size_t(j)])));
      EXPECT_LT(worst, 5e-3);
   }
}

TEST(ZScatterer, CopyHasTheSameAtomsParametersAndAttributes)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(Butane(60));
   // Both this flag and Phi are changed after the import, so a copy rebuilt from the Z-matrix
   // alone would not match.
   s.GetPar("Dihed3-2-1-0")->SetIsFixed(true);
   s.GetPar("Phi")->SetValue(1.f);
   // The caller owns the clone, so it is wrapped at once and freed even if an assertion leaves the
   // test early.
   std::unique_ptr<ZScatterer> copy(s.Clone());
   ASSERT_EQ(copy->GetAtomCount(), 4);
   EXPECT_EQ(copy->GetParCount(), s.GetParCount());
   EXPECT_TRUE(copy->GetPar("Dihed3-2-1-0")->IsFixed());
   // The limit set by the import, not the default minimum of 1 that AddAtom gives.
   EXPECT_NEAR(copy->GetPar("Length1-0")->GetMin(), 1.51, 1e-5);
   // Positions rather than pair distances: a copy that lost the Phi value would keep its shape but
   // be turned differently.
   for (int i = 0; i < 4; ++i) EXPECT_NEAR(Distance(Position(*copy, i), Position(s, i)), 0, 1e-5);
}
