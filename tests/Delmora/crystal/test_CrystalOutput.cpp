// Crystal CIF, text description and POV-Ray output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
using tarsel_test::QuietMessages;

// Radians per degree: the crystal constructor takes its angles in radians, so 103 becomes about
// 1.798.
const double kDeg = M_PI / 180;

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int CountOf(const std::string& s, const std::string& what)
{
   int n = 0;
   for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
   return n;
}

// Compares whole lines, without trimming. Trailing blanks therefore belong to the expected text,
// as in "_cell_length_a     7.10000 ", and a line that merely contains the text does not match.
bool HasLine(const std::string& text, const std::string& line)
{
   std::istringstream is(text);
   std::string l;
   while (std::getline(is, l))
      if (l == line) return true;
   return false;
}

// A site as read back by an independent CIF reader.
struct ReadSite
{
   // x, y and z are fractional coordinates; uiso is in square angstroms, so it equals B / (8 pi^2)
   // of the scattering power.
   std::string label, type;
   double x, y, z, occ, uiso;
};
struct ReadCif
{
   // Stays false until the reader script has run and exited with status 0, so a caller must test
   // it before using the other fields.
   bool ok = false;
   // hm and hall hold the raw CIF values, quotes included, whereas the entries of types have had
   // theirs removed.
   std::string block, hm, hall;
   // a, b, c in angstroms, then alpha, beta, gamma in degrees.
   double cell[6] = {0, 0, 0, 0, 0, 0};
   std::vector<ReadSite> sites;
   std::vector<std::string> types;
};

// The static local runs the command once per process and later calls reuse its status. A missing
// interpreter gives a non-zero status just as a failed import does, so both lead to a skip.
bool GemmiAvailable()
{
   static const int rc = std::system("/usr/bin/python3 -c \"import gemmi\" > /dev/null 2>&1");
   return rc == 0;
}

// Reads the CIF with gemmi (python3-gemmi) and returns what it found.
ReadCif ReadWithGemmi(const std::string& cif)
{
   ReadCif r;
   // mkdtemp overwrites the XXXXXX in place, which is why this is a writable array and not a
   // pointer to a literal. Each call gets its own directory, so parallel runs do not share files.
   char dir[] = "/tmp/tarsel-cif-XXXXXX";
   if (mkdtemp(dir) == nullptr) return r;
   const std::string in = std::string(dir) + "/crystal.cif", out = std::string(dir) + "/read.txt";
   {
      // The inner block closes the stream, which flushes the CIF to disk before the reader opens
      // it.
      std::ofstream f(in);
      f << cif;
   }
   // Prints one line per item, led by a key that the loop below dispatches on. find_value returns
   // the text with its quotes and as_string strips them. SITE lines are separated by tabs, since a
   // label may contain a blank.
   const std::string script =
      "import sys, gemmi\n"
      "b = gemmi.cif.read_file(sys.argv[1]).sole_block()\n"
      "print('BLOCK', b.name)\n"
      "print('HM', b.find_value('_symmetry_space_group_name_H-M'))\n"
      "print('HALL', b.find_value('_symmetry_space_group_name_Hall'))\n"
      "s = gemmi.make_small_structure_from_block(b)\n"
      "c = s.cell\n"
      "print('CELL', c.a, c.b, c.c, c.alpha, c.beta, c.gamma)\n"
      "for t in b.find_loop('_atom_type_symbol'): print('TYPE', gemmi.cif.as_string(t))\n"
      "for a in s.sites: print('SITE', a.label, a.type_symbol, a.fract.x, a.fract.y, a.fract.z, "
      "a.occ, a.u_iso, sep='\\t')\n";
   const std::string scriptFile = std::string(dir) + "/read.py";
   {
      std::ofstream f(scriptFile);
      f << script;
   }
   // Standard error goes into the same file, so a Python traceback reaches the loop as lines with
   // unknown keys and is shown in the test failures.
   const std::string cmd = "/usr/bin/python3 " + scriptFile + " " + in + " > " + out + " 2>&1";
   const int rc = std::system(cmd.c_str());
   std::ifstream f(out);
   std::string line;
   while (std::getline(f, line))
   {
      std::istringstream is(line);
      std::string key;
      is >> key;
      if (key == "BLOCK")
         is >> r.block;
      else if (key == "HM")
         std::getline(is >> std::ws, r.hm);
      else if (key == "HALL")
         std::getline(is >> std::ws, r.hall);
      else if (key == "CELL")
         for (double& v : r.cell) is >> v;
      else if (key == "TYPE")
      {
         // Reads the rest of the line, since a type name may hold blanks: "Oxygen atom type" would
         // be cut to "Oxygen" by >>.
         std::string t;
         std::getline(is >> std::ws, t);
         r.types.push_back(t);
      }
      else if (key == "SITE")
      {
         // tab-separated: labels may hold blanks
         std::vector<std::string> fields;
         std::string field;
         std::istringstream ts(line);
         while (std::getline(ts, field, '\t')) fields.push_back(field);
         // Eight fields: the key SITE itself, then label, type, x, y, z, occupancy and Uiso. The
         // check comes before the indexing and std::stod below, which rely on all of them being
         // there.
         if (fields.size() != 8)
         {
            ADD_FAILURE() << "reader: " << line;
            continue;
         }
         ReadSite s{fields[1],
                    fields[2],
                    std::stod(fields[3]),
                    std::stod(fields[4]),
                    std::stod(fields[5]),
                    std::stod(fields[6]),
                    std::stod(fields[7])};
         r.sites.push_back(s);
      }
      else
         ADD_FAILURE() << "reader: " << line;
   }
   // Taken from the exit status, so lines printed before a late error in the script do not make
   // the result valid.
   r.ok = rc == 0;
   // rmdir removes an empty directory only, so the three files have to go first.
   std::remove(in.c_str());
   std::remove(out.c_str());
   std::remove(scriptFile.c_str());
   rmdir(dir);
   return r;
}

// A monoclinic crystal with three scattering powers and five atoms, two of them given a last
// argument below 1. The members are built in declaration order, so q exists before the crystal and
// is destroyed after it.
struct P21cFixture
{
   QuietMessages q;
   Crystal c{7.1f, 9.3f, 11.2f, REAL(M_PI / 2), REAL(103 * kDeg), REAL(M_PI / 2), "P 21/c"};
   // The last argument is Biso: 1 is written to the CIF as Uiso = 1 / (8 pi^2) = 0.0127, and 1.5
   // and 2 give 0.0190 and 0.0253.
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 1);
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 1.5f);
   ScatteringPowerAtom* cc = new ScatteringPowerAtom("C", "C", 2);
   P21cFixture()
   {
      c.SetName("my test crystal");
      c.InsertScatteringPower(fe);
      c.InsertScatteringPower(o);
      c.InsertScatteringPower(cc);
      c.InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Fe1", fe));
      c.InsertScatterer(new Atom(0.4f, 0.1f, 0.2f, "O1", o, 0.5f));
      c.InsertScatterer(new Atom(0.7f, 0.35f, 0.15f, "O2", o));
      c.InsertScatterer(new Atom(0.25f, 0.6f, 0.8f, "C1", cc));
      c.InsertScatterer(new Atom(0.9f, 0.05f, 0.55f, "C2", cc, 0.75f));
   }
   std::string Cif() const
   {
      std::ostringstream os;
      c.WriteCif(os);
      return os.str();
   }
};
} // namespace

// Checks the exact text first, then what gemmi makes of it. The text checks thus still run where
// gemmi is not installed and the rest is skipped.
TEST(CrystalCif, ReadBackByAnIndependentReader)
{
   P21cFixture f;
   const std::string cif = f.Cif();
   // The blanks of "my test crystal" are dropped: 5 characters of "data_", 13 of the name and 2
   // newlines make the 20 compared.
   EXPECT_EQ(cif.substr(0, 20), "data_mytestcrystal\n\n");
   EXPECT_TRUE(HasLine(cif, "_symmetry_space_group_name_H-M    'P 1 21/c 1'")) << cif;
   EXPECT_TRUE(HasLine(cif, "_symmetry_space_group_name_Hall   '-P 2ybc'")) << cif;
   EXPECT_TRUE(HasLine(cif, "_cell_length_a     7.10000 ")) << cif;
   EXPECT_TRUE(HasLine(cif, "_cell_angle_beta  103.000 ")) << cif;
   EXPECT_TRUE(
      HasLine(cif, "    Fe       Fe1         0.1000   0.2000   0.3000      0.0127  1.0000  Uiso"))
      << cif;
   EXPECT_TRUE(HasLine(cif, "#   O1               : 1.0000 ")) << cif;
   if (!GemmiAvailable()) GTEST_SKIP() << "python3-gemmi not available";
   const ReadCif r = ReadWithGemmi(cif);
   ASSERT_TRUE(r.ok);
   EXPECT_EQ(r.block, "mytestcrystal");
   // The quotes are part of the expected value because the reader passes on the raw CIF token.
   EXPECT_EQ(r.hm, "'P 1 21/c 1'");
   EXPECT_EQ(r.hall, "'-P 2ybc'");
   const double cell[6] = {7.1, 9.3, 11.2, 90, 103, 90};
   // The tolerances follow the printed digits: lengths have five decimals, angles three.
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.cell[i], cell[i], 1e-4);
   for (int i = 3; i < 6; ++i) EXPECT_NEAR(r.cell[i], cell[i], 1e-3);
   ASSERT_EQ(r.types.size(), 3u);
   EXPECT_EQ(r.types[0], "Fe");
   const ScatteringComponentList& l = f.c.GetComponentList();
   ASSERT_EQ(int(r.sites.size()), l.GetComponentCount());
   // Sites come back in the order in which the fixture inserted the atoms, which is also the order
   // of the component list.
   const char* labels[] = {"Fe1", "O1", "O2", "C1", "C2"};
   const char* types[] = {"Fe", "O", "O", "C", "C"};
   for (int i = 0; i < 5; ++i)
   {
      EXPECT_EQ(r.sites[i].label, labels[i]);
      EXPECT_EQ(r.sites[i].type, types[i]);
      // Half a unit of the fourth decimal, the last one written for coordinates, occupancy and
      // Uiso.
      EXPECT_NEAR(r.sites[i].x, l(i).x, 5e-5);
      EXPECT_NEAR(r.sites[i].y, l(i).y, 5e-5);
      EXPECT_NEAR(r.sites[i].z, l(i).z, 5e-5);
      EXPECT_NEAR(r.sites[i].occ, l(i).occupancy, 5e-5);
      EXPECT_NEAR(r.sites[i].uiso, l(i).power->GetBiso() / (8 * M_PI * M_PI), 5e-5);
   }
}

// The cell is a 10 A cube, so a difference of 0.03 along one axis is 0.3 A. An atom is left out of
// the main list when it lies within 0.5 A of an earlier one of the same power; dummies and other
// elements do not exclude it.
TEST(CrystalCif, OverlappingAtomsAndDummies)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P1");
   c.SetName("overlap");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe");
   c.InsertScatteringPower(o);
   c.InsertScatteringPower(fe);
   c.InsertScatterer(new Atom(0.10f, 0.1f, 0.1f, "O1", o));
   c.InsertScatterer(new Atom(0.13f, 0.1f, 0.1f, "O2", o)); // 0.3 A from O1: excluded
   c.InsertScatterer(new Atom(0.50f, 0.5f, 0.5f, "O3", o));
   c.InsertScatterer(new Atom(0.56f, 0.5f, 0.5f, "O4", o));    // 0.6 A from O3: kept
   c.InsertScatterer(new Atom(0.10f, 0.13f, 0.1f, "Fe1", fe)); // 0.3 A from O1, other element: kept
   c.InsertScatterer(new Atom(0.80f, 0.8f, 0.8f, "D1", nullptr));
   c.InsertScatterer(new Atom(0.82f, 0.8f, 0.8f, "O5", o)); // 0.2 A from a dummy: kept
   std::ostringstream os;
   c.WriteCif(os);
   const std::string cif = os.str();
   // This note splits the output: kept atoms are listed before it, excluded ones after it.
   const size_t note =
      cif.find("# The following atoms have been excluded by Tarsel because they are\n"
               "# almost fully overlapping with another atom (d<0.5A)\n");
   ASSERT_NE(note, std::string::npos) << cif;
   const size_t o2 = cif.find(" O2 ");
   ASSERT_NE(o2, std::string::npos);
   EXPECT_GT(o2, note);
   // Steps back to the start of the line holding O2. Four blanks after the # mark an excluded
   // atom; lines of the correction block have three, so their fifth character would be the O of
   // the label.
   EXPECT_EQ(cif.substr(cif.rfind('\n', o2) + 1, 5), "#    ");
   // find returns the first hit, which matters because the correction block after the note names
   // the atoms again. The blanks around each label make it match as a whole word.
   for (const char* kept : {" O1 ", " O3 ", " O4 ", " Fe1 ", " O5 "})
   {
      const size_t p = cif.find(kept);
      ASSERT_NE(p, std::string::npos) << kept;
      EXPECT_LT(p, note) << kept;
   }
   // The dummy is only in the correction block.
   EXPECT_EQ(CountOf(cif, "D1"), 1);
   EXPECT_NE(cif.find("#   D1               : 1.0000 \n"), std::string::npos) << cif;
   EXPECT_EQ(cif.substr(cif.size() - 2), "#\n");

   // This choice switches off the correction block, and with it goes the one place where the dummy
   // is named.
   c.GetOption(1).SetChoice(0);
   std::ostringstream os2;
   c.WriteCif(os2);
   EXPECT_EQ(os2.str().find("Dynamical occupancy corrections"), std::string::npos);
   EXPECT_EQ(os2.str().find("D1"), std::string::npos);
}

// Names that need quoting, shortening or renaming must still give a CIF that a reader accepts,
// with each site told apart by its label.
TEST(CrystalCif, BlockNameAndAwkwardNames)
{
   QuietMessages q;
   Crystal c(8, 9, 10, "P1");
   // 40 characters: cut to 32, then the blanks are removed.
   c.SetName("a b c d e f g h i j k l m n o p q r s t ");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("Oxygen atom type", "O");
   ScatteringPowerAtom* n = new ScatteringPowerAtom("Nitrogen_long_name", "N");
   c.InsertScatteringPower(o);
   c.InsertScatteringPower(n);
   c.InsertScatterer(new Atom(0.1f, 0.1f, 0.1f, "O1", o));
   c.InsertScatterer(new Atom(0.3f, 0.3f, 0.3f, "O1", o));  // same label
   c.InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "O 3", o)); // blank
   c.InsertScatterer(new Atom(0.7f, 0.7f, 0.7f, "N_very_long_label", n));
   c.InsertScatterer(new Atom(0.9f, 0.2f, 0.4f, "O1_2", o)); // clashes with a made-up label
   // Captures what WriteCif prints to standard output and throws it away; the CIF itself goes to
   // os.
   testing::internal::CaptureStdout();
   std::ostringstream os;
   c.WriteCif(os);
   testing::internal::GetCapturedStdout();
   const std::string cif = os.str();
   // The first 32 characters hold 16 letter-blank pairs, hence a to p. Removing the blanks before
   // the cut would have kept all 20 letters, up to t.
   EXPECT_EQ(cif.substr(0, cif.find('\n')), "data_abcdefghijklmnop") << cif;
   EXPECT_NE(cif.find("    'Oxygen atom type' O 'International"), std::string::npos) << cif;
   EXPECT_NE(cif.find(" N_very_long_label "), std::string::npos) << cif;
   if (!GemmiAvailable()) GTEST_SKIP() << "python3-gemmi not available";
   const ReadCif r = ReadWithGemmi(cif);
   ASSERT_TRUE(r.ok);
   ASSERT_EQ(r.sites.size(), 5u);
   // Five distinct keys for five sites means that no label was given twice.
   std::map<std::string, int> seen;
   for (const ReadSite& s : r.sites) ++seen[s.label];
   EXPECT_EQ(seen.size(), 5u) << "labels must stay unique";
   // The first O1 keeps its name and so does the atom called O1_2 from the start, although the
   // second O1 is inserted before it. A label made up for the duplicate has to avoid names that
   // come later as well.
   EXPECT_EQ(r.sites[0].label, "O1");
   EXPECT_EQ(r.sites[4].label, "O1_2");
   EXPECT_EQ(r.types[0], "Oxygen atom type");
   EXPECT_EQ(r.types[1], "Nitrogen_long_name");
   // Coordinates of the atoms with the long label and with the blank in its label: a badly quoted
   // or cut label would shift the columns.
   EXPECT_NEAR(r.sites[3].x, 0.7, 5e-5);
   EXPECT_NEAR(r.sites[2].z, 0.5, 5e-5);
}

// With no components the headings and the legend are still printed and the total is zero. The
// digits and blank lines are part of the expected text.
TEST(CrystalText, EmptyCrystalDescription)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P1");
   std::ostringstream os;
   c.PrintInfo(os);
   const std::string s = os.str();
   EXPECT_EQ(s.find("UnitCell : (P 1)"), 0u) << s;
   EXPECT_NE(s.find("List of scattering components (atoms): 0\n\nOccupancy = occ * dyn, where:\n"),
             std::string::npos)
      << s;
   EXPECT_NE(s.find("                               -> OR 2 atoms strictly overlapping)\n\n"
                    " Total number of components (atoms) in one unit cell : 0.00000\n\n"),
             std::string::npos)
      << s;
}

// O1 sits on the inversion centre, so its copy falls on it at distance 0 and the dynamical factor
// is 1 / (1 + 1) = 0.5. The dummy has occupancy 0 and adds nothing to the total, whatever its
// factor.
TEST(CrystalText, ComponentLines)
{
   QuietMessages q;
   Crystal c(5, 5, 5, "P -1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0, 0, 0, "O1", o));
   c.InsertScatterer(new Atom(0.3f, 0.3f, 0.3f, "D1", nullptr));
   std::ostringstream os;
   c.PrintInfo(os);
   const std::string s = os.str();
   EXPECT_NE(
      s.find("O1               at :  0.0000  0.0000  0.0000 , Occup=1.0000  * 0.5000  ,ScattPow:"
             "O               , Biso=    1.0000 \n"),
      std::string::npos)
      << s;
   EXPECT_NE(
      s.find(
         "D1               at :  0.3000  0.3000  0.3000 , Occup=0.0000  * 1.0000  ,ScattPow:DUMMY           \n"),
      std::string::npos)
      << s;
   // 1 x 0.5 x 2 copies
   EXPECT_NE(s.find("in one unit cell : 1.0000\n"), std::string::npos) << s;
}

//---------------------------------------------------------------------------
// POV-Ray

namespace
{
// Compared character for character with the start of the scene. The macro definitions here are not
// counted as bonds or atoms by the tests below, since those search for the names preceded by
// several blanks.
const char* kPovHeader =
   "/////////////////////// MACROS////////////////////\n"
   "#macro DelmoraAtom(atomx,atomy,atomz,atomr,atomc)   sphere\n"
   "   { <atomx,atomy,atomz>,atomr/3.0\n"
   "      finish {ambient 0.5 diffuse 0.4 phong 1 specular 0.2 roughness 0.02 metallic reflection 0.0}\n"
   "      pigment { colour atomc }\n"
   "      no_shadow\n"
   "   }\n"
   "#end\n"
   "\n"
   "#macro DelmoraBond(x1,y1,z1,x2,y2,z2,bondradius,bondColour)\n"
   "   cylinder\n"
   "   {  <x1,y1,z1>,\n"
   "      <x2,y2,z2>,\n"
   "      bondradius\n"
   "      finish {ambient 0.5 diffuse 0.4 phong 1 specular 0.2 roughness 0.02 metallic reflection 0.0}\n"
   "      pigment { colour bondColour}\n"
   "      no_shadow\n"
   "   }\n"
   "#end\n"
   "\n"
   "//////////// Crystal Unit Cell /////////////////\n";
} // namespace

// Even without atoms the scene holds the macros, the 12 cell edges and the two bond colours. It
// ends right after the scatterers heading, so comparing the tail shows that nothing follows.
TEST(CrystalPov, EmptyCubicCrystal)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P1");
   std::ostringstream os;
   PovSceneOptions opt;
   c.WritePovScene(os, opt);
   const std::string s = os.str();
   EXPECT_EQ(s.substr(0, std::string(kPovHeader).size()), kPovHeader);
   EXPECT_EQ(CountOf(s, "    DelmoraBond("), 12);
   EXPECT_TRUE(HasLine(s, "    DelmoraBond(0,0,0,10,0,0,0.02,rgb<1.0,1.0,1.0>)")) << s;
   EXPECT_NE(s.find("   //      pigment {colour rgbf<1,1,1,0.9>}\n   //      hollow\n   //}\n\n"),
             std::string::npos);
   const std::string tail = "/////////////// GLOBAL DECLARATIONS FOR ATOMS & BONDS ///////\n"
                            "// Atom colours\n"
                            "// Bond colours\n"
                            "   #declare colour_freebond   = rgb <0.7,0.7,0.7>;\n"
                            "   #declare colour_nonfreebond= rgb <0.3,0.3,0.3>;\n"
                            "\n"
                            "/////////////// SCATTERERS ///////\n";
   ASSERT_GE(s.size(), tail.size());
   EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

TEST(CrystalPov, EdgeOrderAndAtomCopies)
{
   QuietMessages q;
   // Orthogonal 2 x 3 x 4 cell with exact corners.
   Crystal c(2, 3, 4, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0, 0, 0, "O1", o));
   PovSceneOptions opt;
   // Limits in fractions of the cell. From -0.1 to 1.1 the atom at the origin appears at 0 and 1
   // along each axis, giving 2 x 2 x 2 = 8 copies.
   opt.xMin = opt.yMin = opt.zMin = -0.1f;
   opt.xMax = opt.yMax = opt.zMax = 1.1f;
   std::ostringstream os;
   c.WritePovScene(os, opt);
   const std::string s = os.str();
   std::vector<std::string> edges;
   std::istringstream is(s);
   std::string line;
   // The 16 characters compared are four blanks and "DelmoraBond(", the same length that
   // substr(16) cuts off below to reach the first number.
   while (std::getline(is, line))
      if (line.compare(0, 16, "    DelmoraBond(") == 0) edges.push_back(line);
   ASSERT_EQ(edges.size(), 12u);
   // Corners in the fixed order; the first coordinate of b and c edges is rounded to 0.
   const int order[12][6] = {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1},
                             {1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 0},
                             {1, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 0},
                             {0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1}};
   for (int e = 0; e < 12; ++e)
   {
      // Turns the separators into blanks so that >> can read the six end-point coordinates; the
      // radius and colour after them are left unread.
      std::string body = edges[e].substr(16);
      for (char& ch : body)
         if (ch == ',' || ch == ')') ch = ' ';
      std::istringstream b(body);
      double v[6];
      for (double& x : v) b >> x;
      const double len[3] = {2, 3, 4};
      // k % 3 picks the axis length for either end point: the fourth edge, {1,1,1, 0,1,1}, runs
      // from (2,3,4) to (0,3,4).
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[k], order[e][k] * len[k % 3], 1e-5) << edges[e];
   }
   EXPECT_TRUE(HasLine(s, "   #declare colour_O= rgb <1,0,0>;")) << s;
   EXPECT_EQ(CountOf(s, "   DelmoraAtom("), 8);
   // Mirrored drawing is for OpenGL only.
   c.GetOption(2).SetChoice(1);
   std::ostringstream os2;
   c.WritePovScene(os2, opt);
   EXPECT_EQ(os2.str(), s);
}
