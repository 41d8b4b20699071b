// CIF reader: syntax, extracted items, faulty input, and crystals made from real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cctbx/sgtbx/space_group.h>
#include <cctbx/sgtbx/space_group_type.h>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/core/CIF.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

// The text is parsed completely inside the constructor, since the stream ends with this function.
// The name matters only for messages: the reader puts it in front of each error, and tests on
// messages rely on that.
std::unique_ptr<CifFile> Parse(const std::string& text, const std::string& name = "test.cif")
{
   tarsel_test::CoutCapture quiet;
   std::istringstream is(text);
   return std::unique_ptr<CifFile>(new CifFile(is, name));
}

// Reads in binary mode so that CR LF pairs and NUL bytes reach the parser unchanged. A file that
// cannot be opened marks the test as failed but still gives a CifFile, so callers may dereference
// the result. The path as given becomes the prefix of the error messages.
std::unique_ptr<CifFile> ParseFile(const std::string& path)
{
   tarsel_test::CoutCapture quiet;
   std::ifstream is(path.c_str(), std::ios::binary);
   EXPECT_TRUE(is.good()) << path;
   return std::unique_ptr<CifFile>(new CifFile(is, path));
}

// Gives an empty string when the file cannot be opened, without failing the test; the caller has
// to check the size before it relies on the text.
std::string ReadWholeFile(const std::string& path)
{
   std::ifstream is(path.c_str(), std::ios::binary);
   std::ostringstream os;
   os << is.rdbuf();
   return os.str();
}

/// Crystals made from a CIF, deleted at the end of the test.
struct Crystals
{
   // Takes ownership of the raw pointers that CrystalFromCif returns. Its output is hidden only
   // while the crystals are made, as the capture ends with the constructor. An exception from
   // CrystalFromCif passes through to the test.
   explicit Crystals(const CifFile& cif)
   {
      tarsel_test::CoutCapture quiet;
      list = CrystalFromCif(cif);
   }
   // Deletes through plain pointers, so a Crystals must not be copied: both copies would delete
   // the same crystals.
   ~Crystals()
   {
      for (Crystal* c : list) delete c;
   }
   // In the order of the block names, not of the file, and without entries for blocks that have no
   // usable cell. An index here is therefore not an index into mBlocksByName.
   std::vector<Crystal*> list;
};

// Looks a block up by its exact name, without the "data_" prefix. A missing block fails the test
// and gives a static empty block, so the caller can go on reading fields without touching end().
// The reference otherwise points into cif, which has to outlive it.
const CifDataBlock& Block(const CifFile& cif, const std::string& name)
{
   static const CifDataBlock empty;
   const auto pos = cif.mBlocksByName.find(name);
   EXPECT_TRUE(pos != cif.mBlocksByName.end()) << "no block " << name;
   return pos == cif.mBlocksByName.end() ? empty : pos->second;
}

// Matches any part of a single error, so a test can leave out the path and give just the end, such
// as ":4: tag _cell_length_c has no value".
bool ErrorsContain(const CifFile& cif, const std::string& text)
{
   for (const std::string& e : cif.GetErrors())
      if (e.find(text) != std::string::npos) return true;
   return false;
}

// Joined for the failure output, so that a failed check shows what the reader really reported.
std::string AllErrors(const CifFile& cif)
{
   std::string s;
   for (const std::string& e : cif.GetErrors()) s += e + "\n";
   return s;
}

// Radians per degree. The parsed cell and the crystal hold angles in radians; the tests divide by
// this to compare them with reference values in degrees.
const REAL kDeg = REAL(M_PI / 180);

} // namespace

// ---------------------------------------------------------------------------------------
// Real files: cell, space group and site count of every structure in the shared data.
//
// Reference values from gemmi (cell, sites, symmetry operations -> Hall symbol):
//   import gemmi
//   ss = gemmi.make_small_structure_from_block(block)
//   ops = block.find_values('_space_group_symop_operation_xyz') (or _symmetry_equiv_pos_as_xyz)
//   g = gemmi.find_spacegroup_by_ops(gemmi.GroupOps([gemmi.Op(gemmi.cif.as_string(o)) for o in ops]))
//   print(ss.cell, g.hall, len(ss.sites))
// Si3N4.cif was read by gemmi after removing its empty loop and renaming its second
// data_global block; the numbers come from cctbx: sgtbx.space_group_info('Hall: ' + hall).type().number().

struct RealCif
{
   // One structure with its expected values: lengths in Angstrom, angles in degrees, and the
   // number of atom sites listed in the block, not of atoms in the cell. A file with several
   // phases has one entry for each.
   const char* file;
   const char* block;
   double a, b, c, alpha, beta, gamma;
   const char* hall;
   int number;
   int sites;
};

const RealCif kRealCifs[] = {
   {"1000041.cif", "1000041", 5.62, 5.62, 5.62, 90, 90, 90, "-F 4 2 3", 225, 2},
   {"1011031.cif", "1011031", 4.358, 4.358, 4.358, 90, 90, 90, "F -4 2 3", 216, 2},
   {"1518798.cif", "1518798", 17.3635, 17.3635, 13.0372, 90, 90, 90, "I 4bw -1bw", 88, 25},
   {"2013551.cif", "2013551", 4.1537, 4.1537, 6.862, 90, 90, 120, "-P 3 2\"", 164, 2},
   {"2242624.cif", "2242624", 2.4473, 3.4688, 3.5144, 105.22, 110.6, 91.39, "-P 1", 2, 3},
   {"4003024.cif", "4003024", 5.5592, 5.5592, 5.5592, 90, 90, 90, "-P 4 2 3", 221, 4},
   {"BaClO4_COD2240592.cif", "2240592", 14.304, 11.688, 7.2857, 90, 90, 90, "-F 2uv 2vw", 70, 4},
   {"CaF2.cif", "CaF2", 5.46462, 5.46462, 5.46462, 90, 90, 90, "-F 4 2 3", 225, 2},
   {"NAC.cif", "NAC", 10.251218, 10.251218, 10.251218, 90, 90, 90, "I 2b 2c 3", 199, 6},
   {"PbSO4-Wyckoff.cif", "pbso4-phase", 8.48, 5.398, 6.958, 90, 90, 90, "-P 2ac 2n", 62, 5},
   {"S2dipyridyl.cif", "1a", 15.8489, 5.5008, 23.118, 90, 96.916, 90, "-P 2ybc", 14, 44},
   {"Si3N4.cif", "Si3N4-alpha", 7.751858, 7.751858, 5.619507, 90, 90, 120, "P 3 -2c", 159, 6},
   {"Si3N4.cif", "Si3N4-beta", 7.60537, 7.60537, 2.90707, 90, 90, 120, "-P 6c", 176, 3},
   {"diamond.cif", "global", 3.56679, 3.56679, 3.56679, 90, 90, 90, "F 4d 2 3 -1d", 227, 1},
   {"fluorapatite_COD9001232.cif", "Fluorapatite", 9.3973, 9.3973, 6.8782, 90, 90, 120, "-P 6c",
    176, 7},
};

// Carries no state of its own; it exists so that TEST_P can hand each RealCif to the test body.
class RealCifTest : public ::testing::TestWithParam<RealCif>
{
};

TEST_P(RealCifTest, CellSpaceGroupAndSites)
{
   const RealCif& ref = GetParam();
   // An unexpected fault in a reference file fails here with its message, before the values are
   // compared.
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/" + ref.file);
   // Si3N4.cif has one fault, its empty loop (see below); the other files have none.
   EXPECT_EQ(cif->GetErrors().size(), std::string(ref.file) == "Si3N4.cif" ? 1u : 0u)
      << AllErrors(*cif);
   const CifDataBlock& block = Block(*cif, ref.block);
   // Stops the test when the cell was refused: the vector is then empty, and the loops below would
   // read past its end.
   ASSERT_EQ(block.mCellParameters.size(), 6u);
   const double expected[6] = {ref.a, ref.b, ref.c, ref.alpha, ref.beta, ref.gamma};
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(block.mCellParameters[i], expected[i], 1e-4);
   // The parsed angles are in radians, so they are brought back to degrees first; the tolerance is
   // then 0.001 degree.
   for (int i = 3; i < 6; ++i) EXPECT_NEAR(block.mCellParameters[i] / kDeg, expected[i], 1e-3);
   EXPECT_EQ(int(block.mAtomSites.size()), ref.sites);

   Crystals made(*cif);
   // Blocks are made in name order; find the crystal of this block by its position.
   int index = 0;
   // Counts the blocks with a cell that sort before the wanted one, because blocks without a cell
   // give no crystal. In Si3N4.cif the names sort as Si3N4-alpha, Si3N4-beta, global (capitals
   // before small letters), so the two phases get index 0 and 1.
   for (const auto& b : cif->mBlocksByName)
   {
      if (b.first == ref.block) break;
      if (b.second.mCellParameters.size() == 6) ++index;
   }
   // Also catches a block name that was not found: the loop then ends with index equal to the
   // number of blocks with a cell, one past the last crystal.
   ASSERT_LT(index, int(made.list.size()));
   const Crystal& cryst = *made.list[index];
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(cryst.GetLatticeParameter(i), expected[i], 1e-4);
   for (int i = 3; i < 6; ++i) EXPECT_NEAR(cryst.GetLatticeParameter(i) / kDeg, expected[i], 1e-3);
   EXPECT_EQ(cryst.GetSpaceGroup().GetNumber(), ref.number);
   // Compares the symmetry operations themselves, which is stricter than the number above: both
   // origin choices of diamond have number 227, but just one of them equals the group of this Hall
   // symbol.
   EXPECT_TRUE(cryst.GetSpaceGroup().GetSymmetryObject() == cctbx::sgtbx::space_group(ref.hall))
      << "got " << cryst.GetSpaceGroup().GetSymbol() << ", expected Hall " << ref.hall;
   // One scatterer per listed site; the copies made by symmetry are not separate scatterers.
   EXPECT_EQ(cryst.GetNbScatterer(), ref.sites);
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealCifTest, ::testing::ValuesIn(kRealCifs),
                         [](const ::testing::TestParamInfo<RealCif>& tp)
                         {
                            // Test names must be unique and may hold only letters, digits and
                            // underscores. The file alone would not do, since Si3N4.cif comes
                            // twice; with the block, the first of them becomes
                            // "Si3N4_cif_Si3N4_alpha".
                            std::string n = std::string(tp.param.file) + "_" + tp.param.block;
                            for (char& c : n)
                               if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                            // The name is cleaned byte by byte; the cast above is needed because
                            // isalnum is undefined for negative char values.
                            return n;
                         });

TEST(CifRealFiles, EveryStructureFileGivesCrystals)
{
   // Every CIF of the shared folder: one crystal per block with a cell, none without.
   const char* files[] = {"1000041.cif",
                          "1011031.cif",
                          "1518798.cif",
                          "2013551.cif",
                          "2242624.cif",
                          "4003024.cif",
                          "BaClO4_COD2240592.cif",
                          "CaF2.cif",
                          "NAC.cif",
                          "PbSO4-Wyckoff.cif",
                          "S2dipyridyl.cif",
                          "Si3N4.cif",
                          "diamond.cif",
                          "fluorapatite_COD9001232.cif"};
   for (const char* f : files)
   {
      const std::unique_ptr<CifFile> cif = ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/" + f);
      Crystals made(*cif);
      // Si3N4.cif has three named blocks but gives two crystals, as its global block holds no
      // cell.
      EXPECT_EQ(made.list.size(), std::string(f) == "Si3N4.cif" ? 2u : 1u) << f;
   }
}

TEST(CifRealFiles, Si3N4KeepsBothPhasesAndTheEmptyLoop)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/Si3N4.cif");
   // data_global appears twice: the second one replaces the first.
   EXPECT_EQ(cif->mBlocksByName.size(), 3u);
   // The expected text fixes the line of the loop and the line from which its names are taken as
   // single tags, so a change in line counting shows here.
   EXPECT_TRUE(
      ErrorsContain(*cif, "Si3N4.cif:487: loop (_atom_type_symbol, ...) has no values; the names "
                          "from line 496 on are read as single tags"))
      << AllErrors(*cif);
   const CifDataBlock& beta = Block(*cif, "Si3N4-beta");
   bool foundEmpty = false;
   // Loops are stored under the set of their column names. The faulty loop must still be there
   // with its three names and empty columns, so the test searches for a set of size 3 that holds
   // _atom_type_symbol.
   for (const auto& loop : beta.mLoopTables)
      if (loop.first.count(CifTagName("_atom_type_symbol")) && loop.first.size() == 3)
      {
         foundEmpty = true;
         for (const auto& col : loop.second) EXPECT_TRUE(col.second.empty());
      }
   EXPECT_TRUE(foundEmpty);
   // "_chemical_name_systematic" is a text field holding only "?": unknown, so the crystal
   // is named after its block.
   EXPECT_TRUE(beta.mChemicalName.empty());
   // The tags after the empty loop are read as tags.
   EXPECT_EQ(beta.mHallSymbol, "-P 6c");
   Crystals made(*cif);
   ASSERT_EQ(made.list.size(), 2u);
   EXPECT_EQ(made.list[0]->GetName(), "Si3N4-alpha");
   EXPECT_EQ(made.list[1]->GetName(), "Si3N4-beta");
}

TEST(CifRealFiles, DiamondTakesTheOriginOfItsSymmetryOperations)
{
   // "F d 3 m" alone would give origin choice 2; the 192 operations are origin choice 1.
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/diamond.cif");
   const CifDataBlock& block = Block(*cif, "global");
   EXPECT_EQ(block.mHermannMauguinSymbol, "F d 3 m");
   // 192 is the full list: 48 operations times the 4 lattice points of the F centring.
   EXPECT_EQ(block.mSymmetryOperations.size(), 192u);
   Crystals made(*cif);
   ASSERT_EQ(made.list.size(), 1u);
   EXPECT_EQ(made.list[0]->GetSpaceGroup().GetExtension(), '1');
}

// Operation lists that do not form a space group are refused quickly (the group expansion
// could take without end): translations that generate a fine lattice, an operation of infinite
// order, and a list whose closure passes 192 operations. A real group is kept.
TEST(CifSymmetryOperations, ListsThatAreNoGroupAreRefusedQuickly)
{
   // A list of operations and whether it closes to a space group. The first operation is the
   // identity in each case, so ops[1] is what tells the cases apart in the failure output.
   struct Case
   {
      std::vector<std::string> ops;
      bool group;
   };
   const Case cases[] = {
      {{"x,y,z", "x+1/12,y,z", "x,y+1/12,z", "x,y,z+1/12"}, false},       // 1728 translations
      {{"x,y,z", "x+y,y,z"}, false},                                      // shear: infinite order
      {{"x,y,z", "-y,x,z", "x+1/6,y,z+1/4"}, false},                      // 4 x 6 x 4 > 192
      {{"x,y,z", "-x,-y,-z", "-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"}, true}, // P 1 21/c 1
   };
   for (const Case& c : cases)
   {
      // The same cell serves all cases. Each operation is then added as one quoted value per row
      // of a single-column loop.
      std::string text = "data_t\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                         "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n"
                         "loop_\n_symmetry_equiv_pos_as_xyz\n";
      for (const std::string& op : c.ops) text += "'" + op + "'\n";
      const std::unique_ptr<CifFile> cif = Parse(text, "ops.cif");
      std::string symbol, said;
      {
         // The refusal is known only from what is written to std::cout. The text must be copied to
         // said while the capture is alive, hence the inner block and the variables declared
         // outside it.
         tarsel_test::CoutCapture out;
         symbol = SpaceGroupSymbolForCifBlock(Block(*cif, "t"));
         said = out.Text();
      }
      // For a refused list two things must hold together: the message appears and the symbol falls
      // back to P1. For the real group there is no message and the symbol leads to number 14.
      const bool refused = said.find("do not form a space group") != std::string::npos;
      EXPECT_EQ(refused, !c.group) << c.ops[1] << ": " << said;
      // The operations of a real group give its symbol; without them, the default P1.
      if (c.group)
         EXPECT_EQ(cctbx::sgtbx::space_group(symbol).type().number(), 14) << symbol;
      else
         EXPECT_EQ(symbol, "P1");
   }
}

TEST(CifRealFiles, ChargedTypeSymbolsScatterAsTheirElement)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/1000041.cif");
   Crystals made(*cif);
   ASSERT_EQ(made.list.size(), 1u);
   // The power keeps the type symbol of the file as its name, while the element and the charge are
   // split off: "Na1+" becomes element Na with charge +1, and "Cl1-" becomes Cl with charge -1.
   const ObjRegistry<ScatteringPower>& powers = made.list[0]->GetScatteringPowerRegistry();
   ASSERT_EQ(powers.GetCount(), 2);
   EXPECT_EQ(powers.GetObj(0).GetName(), "Na1+");
   EXPECT_EQ(powers.GetObj(0).GetSymbol(), "Na");
   EXPECT_FLOAT_EQ(powers.GetObj(0).GetFormalCharge(), 1);
   EXPECT_EQ(powers.GetObj(1).GetName(), "Cl1-");
   EXPECT_EQ(powers.GetObj(1).GetSymbol(), "Cl");
   EXPECT_FLOAT_EQ(powers.GetObj(1).GetFormalCharge(), -1);
   // The cast to a reference throws std::bad_cast if the power is of another class, which fails
   // the test. Number 11 shows that the charged symbol was resolved to sodium.
   EXPECT_EQ(dynamic_cast<const ScatteringPowerAtom&>(powers.GetObj(0)).GetAtomicNumber(), 11);
}

TEST(CifRealFiles, FluorapatiteUtf8CommentsAreKept)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/fluorapatite_COD9001232.cif");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
   bool utf8 = false;
   // Looks for any byte above 127. The cast is needed because char may be signed: such bytes would
   // then be negative and the comparison would not be true for any of them.
   for (const std::string& c : Block(*cif, "Fluorapatite").mCommentLines)
      for (char ch : c)
         if (static_cast<unsigned char>(ch) > 127) utf8 = true;
   // Comments before the first data block are kept by the file, not by a block, so both places are
   // searched.
   for (const std::string& c : cif->mFileComments)
      for (char ch : c)
         if (static_cast<unsigned char>(ch) > 127) utf8 = true;
   EXPECT_TRUE(utf8);
}

TEST(CifRealFiles, CartesianCoordinatesAgreeWithCctbx)
{
   // uctbx.unit_cell((15.8489,5.5008,23.118,90,96.916,90)).orthogonalize((0.4102,0.7497,0.05416))
   //   -> (6.350451836553251, 4.12394976, 1.2429605051278574)
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/S2dipyridyl.cif");
   const CifAtomSite& s = Block(*cif, "1a").mAtomSites.at(0);
   EXPECT_EQ(s.mSiteLabel, "N1A");
   EXPECT_EQ(s.mElementSymbol, "N");
   ASSERT_EQ(s.mCartesianXYZ.size(), 3u);
   // With b along y, y is 0.7497 x 5.5008 = 4.12395. The x value also takes the part of c along a:
   // 0.4102 x 15.8489 + 0.05416 x 23.118 x cos(96.916) = 6.5012 - 0.1508 = 6.3504.
   EXPECT_NEAR(s.mCartesianXYZ[0], 6.3504518, 1e-4);
   EXPECT_NEAR(s.mCartesianXYZ[1], 4.1239498, 1e-4);
   EXPECT_NEAR(s.mCartesianXYZ[2], 1.2429605, 1e-4);
   // Same convention as the crystal's unit cell.
   Crystals made(*cif);
   // Copies, because FractToCart converts its arguments in place: they go in as fractions and come
   // out in Angstrom.
   REAL x = s.mFractionalXYZ[0], y = s.mFractionalXYZ[1], z = s.mFractionalXYZ[2];
   made.list.at(0)->FractToCart(x, y, z);
   EXPECT_NEAR(x, s.mCartesianXYZ[0], 1e-4);
   EXPECT_NEAR(y, s.mCartesianXYZ[1], 1e-4);
   EXPECT_NEAR(z, s.mCartesianXYZ[2], 1e-4);
}

TEST(CifRealFiles, BaClO4PowderProfileOnItsRangeGrid)
{
   // 4423 rows (lines 308-4730), no 2theta column: x = 14.9918 + i * 0.026 degrees;
   // the last row ". . . 188.0" still has its counts.
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_SHARED_DATA) + "/cif/BaClO4_COD2240592.cif");
   const CifDataBlock& b = Block(*cif, "2240592");
   // Stops here on a wrong size, since the checks below index the first and the last point
   // directly.
   ASSERT_EQ(b.mPowderIntensity.size(), 4423);
   ASSERT_EQ(b.mPowderX.size(), 4423);
   ASSERT_EQ(b.mPowderSigma.size(), 4423);
   // Kind 0 is an angle 2theta, stored in radians; kind 2, in PowderLoops below, is a time of
   // flight stored as given.
   EXPECT_EQ(b.mPowderXKind, 0);
   EXPECT_FLOAT_EQ(b.mPowderIntensity(0), 2059);
   // The file gives counts without a sigma here, so the square root of the counts is expected.
   EXPECT_FLOAT_EQ(b.mPowderSigma(0), std::sqrt(2059.f));
   EXPECT_NEAR(b.mPowderX(0), 14.9918 * M_PI / 180, 1e-6);
   EXPECT_FLOAT_EQ(b.mPowderIntensity(4422), 188);
   // Last point of the grid: 14.9918 + 4422 x 0.026 = 129.9638 degrees. An error in the step grows
   // with the index, so this end tests the step where the first point tests the start.
   EXPECT_NEAR(b.mPowderX(4422), 129.96381 * M_PI / 180, 2e-5);
   EXPECT_TRUE(b.mWarnings.empty());
}

// ---------------------------------------------------------------------------------------
// Syntax

TEST(CifSyntax, TagsAreCaseInsensitiveAndBlockNamesAreNot)
{
   const std::unique_ptr<CifFile> cif =
      Parse("data_Ab\n_CELL_LENGTH_A 5.5\n_Cell_Length_A 6.5\n"
            "_cell_length_b 6\n_cell_length_c 6\n"
            "data_ab\n_cell_length_a 7\n_cell_length_b 7\n_cell_length_c 7\n");
   // "Ab" and "ab" stay two blocks, whereas the two spellings of _cell_length_a inside the first
   // one fall together.
   ASSERT_EQ(cif->mBlocksByName.size(), 2u);
   const CifDataBlock& b = Block(*cif, "Ab");
   ASSERT_NE(b.FindValue("_cell_length_a"), nullptr);
   EXPECT_EQ(*b.FindValue("_cell_length_a"), "6.5"); // the later value
   // A repeated tag replaces the value but leaves the key as it was first written; the lookup
   // ignores case, so either spelling finds it.
   EXPECT_EQ(b.mValueByTag.find(CifTagName("_cell_length_a"))->first,
             "_CELL_LENGTH_A"); // the first spelling
   EXPECT_NEAR(b.mCellParameters.at(0), 6.5, 1e-6);
   EXPECT_NEAR(Block(*cif, "ab").mCellParameters.at(0), 7, 1e-6);
}

TEST(CifSyntax, BlocksInNameOrderAndTagsBeforeAnyBlock)
{
   const std::unique_ptr<CifFile> cif =
      Parse("# file comment\n_cell_length_a 3\n_cell_length_b 3\n_cell_length_c 3\n"
            "data_zeta\n# in zeta\n_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4\n"
            "data_alpha\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n");
   ASSERT_EQ(cif->mBlocksByName.size(), 3u);
   auto it = cif->mBlocksByName.begin();
   // Tags in front of the first data_ line go into a block with an empty name, which sorts before
   // the others.
   EXPECT_EQ(it->first, "");
   EXPECT_EQ((++it)->first, "alpha");
   EXPECT_EQ((++it)->first, "zeta");
   EXPECT_EQ(cif->mFileComments.front(), "# file comment");
   EXPECT_EQ(Block(*cif, "zeta").mCommentLines.front(), "# in zeta");
   Crystals made(*cif);
   // The nameless block has a complete cell too and so gives a crystal of its own, at index 0;
   // this is why alpha and zeta are at 1 and 2.
   ASSERT_EQ(made.list.size(), 3u);
   EXPECT_NEAR(made.list[1]->GetLatticeParameter(0), 5, 1e-6); // alpha before zeta
   EXPECT_NEAR(made.list[2]->GetLatticeParameter(0), 4, 1e-6);
}

TEST(CifSyntax, ValuesQuotesTextFieldsAndUncertainties)
{
   const std::unique_ptr<CifFile> cif = Parse("data_v\n"
                                              "_q1 'l'a'\n"
                                              "_q2 \"two words\"\n"
                                              "_q3 'it''s'\n"
                                              "_t\n;\nfirst line\nsecond line\n;\n"
                                              "_n 2.5(3)\n"
                                              "_c # comment before the value\n 7\n");
   const CifDataBlock& b = Block(*cif, "v");
   // A quote closes the value only when white space follows it, so the one inside l'a is an
   // ordinary character.
   EXPECT_EQ(*b.FindValue("_q1"), "l'a");
   EXPECT_EQ(*b.FindValue("_q2"), "two words");
   // By the same rule a doubled quote is not an escape: both characters stay in the value.
   EXPECT_EQ(*b.FindValue("_q3"), "it''s");
   // Line breaks of a text field become blanks. The two leading blanks are part of the expected
   // value, so code that compares a text field with a plain word has to allow for them.
   EXPECT_EQ(*b.FindValue("_t"), "  first line second line");
   // The uncertainty in parentheses is dropped: "2.5(3)" reads as 2.5.
   EXPECT_FLOAT_EQ(CifValueToReal(*b.FindValue("_n")), 2.5f);
   EXPECT_EQ(*b.FindValue("_c"), "7");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
}

TEST(CifSyntax, NumberConversions)
{
   struct Case
   {
      const char* text;
      REAL real;
      int32_t integer;
   };
   // The two conversions can differ for one text. "1e3" is 1000 as a real but 1 as an integer,
   // whose reading stops at the "e". "1e60" is beyond single precision and gives 0, but again 1 as
   // an integer. "99999999999" fits a real, yet exceeds the largest int32_t, 2147483647, and gives
   // 0.
   const Case cases[] = {{"2.5(3)", 2.5f, 2},
                         {".", 0, 0},
                         {"?", 0, 0},
                         {"abc", 0, 0},
                         {"-0.237575", -0.237575f, 0},
                         {"1e3", 1000, 1},
                         {"14", 14, 14},
                         {"nan", 0, 0},
                         {"inf", 0, 0},
                         {"1e60", 0, 1},
                         {"99999999999", 1e11f, 0}};
   for (const Case& c : cases)
   {
      EXPECT_FLOAT_EQ(CifValueToReal(c.text), c.real) << c.text;
      EXPECT_EQ(CifValueToInt(c.text), c.integer) << c.text;
   }
   // The second argument is the result for an unknown value, "?" or "."; without it that result is
   // 0. A value that can be read, such as 0.5, takes precedence.
   EXPECT_FLOAT_EQ(CifValueToReal("?", 1), 1);
   EXPECT_FLOAT_EQ(CifValueToReal(".", 1), 1);
   EXPECT_FLOAT_EQ(CifValueToReal("0.5", 1), 0.5f);
}

TEST(CifSyntax, ReadCifValueFromAStream)
{
   std::istringstream is("  'a b' \n;\ntext\n;\n  word next");
   char last = ' ';
   // Each call takes one value and leaves the stream ready for the next, whether the value is
   // quoted, a text field or a bare word. At the end of the stream the result is an empty string,
   // not an exception.
   EXPECT_EQ(ReadCifValue(is, last), "a b");
   EXPECT_EQ(ReadCifValue(is, last), "  text");
   EXPECT_EQ(ReadCifValue(is, last), "word");
   EXPECT_EQ(ReadCifValue(is, last), "next");
   EXPECT_EQ(ReadCifValue(is, last), "");
}

TEST(CifSyntax, LoopsRowsAcrossLinesAndLoopEnds)
{
   // Rows are counted by values, not by lines: "1 2", "3" and "4 5 6" make two rows of three, and
   // the comment between them is skipped. A loop ends at the next loop_ or at a tag, as _after
   // shows.
   const std::unique_ptr<CifFile> cif = Parse("data_l\n"
                                              "loop_\n_a\n_b\n_c\n"
                                              "1 2\n3\n# comment in the rows\n4 5 6\n"
                                              "loop_\n_d\nx\ny\n"
                                              "loop_ _a _b _c 7 8 9\n"
                                              "_after 1\n");
   const CifDataBlock& b = Block(*cif, "l");
   ASSERT_EQ(b.mLoopTables.size(), 2u); // the third loop replaced the first
   // Loops are found by their set of names without regard to case, so "_A" reaches the loop
   // written with "_a". The third loop has the same set as the first, which is why column _a holds
   // just "7".
   const auto& abc = b.mLoopTables.at({CifTagName("_A"), CifTagName("_b"), CifTagName("_c")});
   EXPECT_EQ(abc.at("_a"), std::vector<std::string>({"7"}));
   const auto& d = b.mLoopTables.at({CifTagName("_d")});
   EXPECT_EQ(d.at("_d"), std::vector<std::string>({"x", "y"}));
   EXPECT_EQ(*b.FindValue("_after"), "1");
   EXPECT_EQ(b.mCommentLines.front(), "# comment in the rows");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
}

TEST(CifSyntax, CrLfAndByteOrderMark)
{
   // The literal is split after the byte order mark on purpose: a hexadecimal escape takes as many
   // hex digits as follow, so "\xBF" joined to "data_w" would swallow the letters "da".
   const std::unique_ptr<CifFile> cif = Parse("\xEF\xBB\xBF"
                                              "data_w\r\n# c\r\n_t\r\n;\r\nline\r\n;\r\n_x 1\r\n");
   const CifDataBlock& b = Block(*cif, "w");
   // No carriage return may be left in a value or a comment; the result is the same as for a file
   // with plain line feeds.
   EXPECT_EQ(*b.FindValue("_t"), "  line");
   EXPECT_EQ(b.mCommentLines.front(), "# c");
   EXPECT_EQ(*b.FindValue("_x"), "1");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
}

TEST(CifSyntax, BytesAbove127BelongToWords)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_TEST_DATA) + "/cif/high_bytes.cif");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
   const CifDataBlock& b = Block(*cif, "hb");
   // Holds UTF-8 sequences and also the bytes FF and FE, which do not occur in UTF-8. The reader
   // must pass bytes through without decoding or checking them.
   EXPECT_EQ(b.mChemicalName, "M\xc3\xbcller\xe2\x80\x99s \xff\xfe salt");
   ASSERT_EQ(b.mAtomSites.size(), 2u);
   EXPECT_EQ(b.mAtomSites[0].mSiteLabel, "Ca\xc2\xb9");
   EXPECT_EQ(b.mAtomSites[1].mElementSymbol, "O");
   EXPECT_FLOAT_EQ(b.mAtomSites[1].mFractionalXYZ[2], 0.5f);
}

// ---------------------------------------------------------------------------------------
// Items of a block

TEST(CifItems, NamesCellAndSpaceGroupTags)
{
   const std::unique_ptr<CifFile> cif =
      Parse("data_n\n"
            "_chemical_name_systematic ?\n"
            "_chemical_name_mineral halite\n"
            "_chemical_formula_sum 'Na Cl'\n"
            "_chemical_formula_moiety 'Na1+, Cl1-'\n"
            "_cell_length_a 5.64\n_cell_length_b 5.64\n_cell_length_c 5.64\n"
            "_symmetry_Int_Tables_number 225\n"
            "_symmetry_space_group_name_H-M 'F m -3 m'\n"
            "_space_group_name_Hall '-F 4 2 3'\n");
   const CifDataBlock& b = Block(*cif, "n");
   // A name given as "?" counts as unknown, so the search goes on to the next name tag, here the
   // mineral name.
   EXPECT_EQ(b.mChemicalName, "halite");
   // The moiety formula is preferred to the sum formula, although the sum comes first in the text.
   EXPECT_EQ(b.mChemicalFormula, "Na1+, Cl1-");
   ASSERT_EQ(b.mCellParameters.size(), 6u);
   for (int i = 3; i < 6; ++i) EXPECT_NEAR(b.mCellParameters[i], M_PI / 2, 1e-6); // default 90
   // Number, Hermann-Mauguin and Hall symbol are recorded side by side; the choice between them is
   // made later, when the crystal is built (see SpaceGroupChoice).
   EXPECT_EQ(b.mSpaceGroupNumber, 225);
   EXPECT_EQ(b.mHermannMauguinSymbol, "F m -3 m");
   EXPECT_EQ(b.mHallSymbol, "-F 4 2 3");
}

TEST(CifItems, UnusableCellsAreLeftEmpty)
{
   // Five ways to have no usable cell: an unknown length, a missing length, a zero length, a zero
   // angle, and angles that leave no volume. For three angles of 120 degrees the volume factor is
   // 1 - 3 x 0.25 + 2 x (-0.125) = 0, so the axes lie in a plane.
   const char* cells[] = {
      "_cell_length_a 5\n_cell_length_b ?\n_cell_length_c 5\n",
      "_cell_length_a 5\n_cell_length_c 5\n",
      "_cell_length_a 0\n_cell_length_b 5\n_cell_length_c 5\n",
      "_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n_cell_angle_alpha 0\n",
      "_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n"
      "_cell_angle_alpha 120\n_cell_angle_beta 120\n_cell_angle_gamma 120\n"};
   for (const char* cell : cells)
   {
      const std::unique_ptr<CifFile> cif =
         Parse(std::string("data_c\n") + cell +
               "loop_ _atom_site_fract_x _atom_site_fract_y _atom_site_fract_z 0 0 0\n");
      const CifDataBlock& b = Block(*cif, "c");
      // An empty vector is the sign for "no cell". The block is still read and has a site, but
      // gives a warning instead of an error, and no crystal is made from it.
      EXPECT_TRUE(b.mCellParameters.empty()) << cell;
      EXPECT_FALSE(b.mWarnings.empty()) << cell;
      Crystals made(*cif);
      EXPECT_TRUE(made.list.empty()) << cell;
   }
}

TEST(CifItems, AtomSites)
{
   const std::unique_ptr<CifFile> cif =
      Parse("data_s\n_cell_length_a 10\n_cell_length_b 10\n_cell_length_c 10\n"
            "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
            "_atom_site_fract_z\n_atom_site_occupancy\n"
            "_atom_site_Cartn_x\n_atom_site_Cartn_y\n_atom_site_Cartn_z\n"
            "Fe1 0.1 0.2 0.3 0.5 9 9 9\n"
            "O12 0.4 0.5 0.6 ? 9 9 9\n"
            "3X 0.7 0.8 0.9 . 9 9 9\n"
            "Lost ? 0.1 0.1 1 9 9 9\n");
   const CifDataBlock& b = Block(*cif, "s");
   ASSERT_EQ(b.mAtomSites.size(), 3u); // the site with an unknown coordinate is left out
   // Without a type symbol column the element is taken from the start of the label: Fe1 gives Fe
   // and O12 gives O. "3X" does not start with an element and ends up as H.
   EXPECT_EQ(b.mAtomSites[0].mElementSymbol, "Fe");
   EXPECT_EQ(b.mAtomSites[1].mElementSymbol, "O");
   EXPECT_EQ(b.mAtomSites[2].mElementSymbol, "H");
   EXPECT_FLOAT_EQ(b.mAtomSites[0].mSiteOccupancy, 0.5f);
   EXPECT_FLOAT_EQ(b.mAtomSites[1].mSiteOccupancy, 1); // "?" is unknown: default 1
   EXPECT_FLOAT_EQ(b.mAtomSites[2].mSiteOccupancy, 1);
   // Fractional columns win over Cartesian ones.
   EXPECT_FLOAT_EQ(b.mAtomSites[0].mFractionalXYZ[1], 0.2f);
   // Recomputed from the fraction and the cell, 0.2 x 10 = 2; the 9 in the Cartesian column is
   // ignored.
   EXPECT_NEAR(b.mAtomSites[0].mCartesianXYZ[1], 2, 1e-5);
   // The dropped site "Lost" is reported as a warning, so the file still counts as free of errors.
   EXPECT_EQ(b.mWarnings.size(), 1u);
}

TEST(CifItems, CartesianSitesAreConverted)
{
   const std::unique_ptr<CifFile> cif = Parse(
      "data_k\n_cell_length_a 4\n_cell_length_b 5\n_cell_length_c 8\n_cell_angle_beta 100\n"
      "loop_ _atom_site_label _atom_site_type_symbol _atom_site_Cartn_x _atom_site_Cartn_y _atom_site_Cartn_z\n"
      "Si1 Si4+ 1 2 3\n");
   const CifAtomSite& s = Block(*cif, "k").mAtomSites.at(0);
   // uctbx.unit_cell((4,5,8,90,100,90)).fractionalize((1,2,3))
   //   -> (0.3822452355313487, 0.4, 0.3807849794571544)
   EXPECT_EQ(s.mElementSymbol, "Si4+");
   // Worked by hand with b along y: z is 3 / (8 x sin 100) = 0.38079 and y is 2 / 5 = 0.4. The
   // share of c along x, 8 x 0.38079 x cos 100 = -0.529, must be taken off first, so x is (1 +
   // 0.529) / 4 = 0.38225.
   EXPECT_NEAR(s.mFractionalXYZ[0], 0.3822452, 1e-5);
   EXPECT_NEAR(s.mFractionalXYZ[1], 0.4, 1e-5);
   EXPECT_NEAR(s.mFractionalXYZ[2], 0.3807850, 1e-5);
}

TEST(CifItems, TypeSymbolsToElements)
{
   struct Case
   {
      const char* symbol;
      const char* element;
      REAL charge;
   };
   // The sign may stand before or after the digit, and a sign alone means a charge of one. Case is
   // corrected (CL, ca2+), a longer label is cut to its element (OW gives O), and an unknown
   // symbol comes back unchanged with charge 0.
   const Case cases[] = {{"Na1+", "Na", 1}, {"Cl1-", "Cl", -1}, {"Si4+", "Si", 4}, {"C4-", "C", -4},
                         {"O2-", "O", -2},  {"Fe3+", "Fe", 3},  {"Fe+3", "Fe", 3}, {"H", "H", 0},
                         {"CL", "Cl", 0},   {"OW", "O", 0},     {"ca2+", "Ca", 2}, {"N+", "N", 1},
                         {"Xz", "Xz", 0}};
   for (const Case& c : cases)
   {
      // Starts at an impossible value, so a call that leaves the charge unset for a neutral symbol
      // fails instead of passing by luck.
      REAL charge = 99;
      EXPECT_EQ(CifTypeSymbolToElement(c.symbol, charge), c.element) << c.symbol;
      EXPECT_FLOAT_EQ(charge, c.charge) << c.symbol;
   }
}

TEST(CifItems, PowderLoops)
{
   // A block text, the number of points expected from it, the kind of x axis, and x, intensity and
   // sigma of the first point. Angles are expected in radians.
   struct Case
   {
      const char* name;
      std::string text;
      int points;
      int kind;
      REAL x0, i0, s0;
   };
   std::string rows2theta, rowsTof;
   // Twenty rows each: 2theta from 10 to 19.5 degrees with 100 counts at monitor 4, and times from
   // 1000 to 1190 with intensity 50.
   for (int i = 0; i < 20; ++i)
   {
      rows2theta += std::to_string(10 + 0.5 * i) + " 100 4\n";
      rowsTof += std::to_string(1000 + 10 * i) + " 50\n";
   }
   // In "monitor" the counts are divided first, 100 / 4 = 25, and sigma is the root of that
   // result, 5, not sqrt(100) / 4 = 2.5. In "weights" sigma is 1 / sqrt(0.25) = 2. The two grid
   // cases have no x column: x comes from the range tags, 2, 2.1 and 2.2 degrees for the first.
   // With neither column nor range, no points are kept.
   const Case cases[] = {
      {"monitor",
       "loop_ _pd_meas_angle_2theta _pd_meas_counts_total _pd_meas_intensity_monitor\n" +
          rows2theta,
       20, 0, REAL(10 * M_PI / 180), 25, 5},
      {"tof after",
       "loop_ _pd_meas_time_of_flight _pd_meas_intensity_total\n" + rowsTof + "loop_ _x _y 1 2\n",
       20, 2, 1000, 50, std::sqrt(50.f)},
      {"weights",
       "loop_ _pd_proc_2theta_corrected _pd_proc_intensity_net _pd_proc_ls_weight\n"
       "5 16 0.25\n6 -9 0\n7 4 ?\n",
       3, 0, REAL(5 * M_PI / 180), 16, 2},
      {"grid",
       "_pd_proc_2theta_range_min 2\n_pd_proc_2theta_range_max 2.2\n_pd_proc_2theta_range_inc 0.1\n"
       "loop_ _pd_proc_intensity_total 9 16 25\n",
       3, 0, REAL(2 * M_PI / 180), 9, 3},
      {"meas grid",
       "_pd_meas_2theta_range_min 3\n_pd_meas_2theta_range_max 3.2\n_pd_meas_2theta_range_inc 0.1\n"
       "loop_ _pd_meas_counts_total 4 9 16\n",
       3, 0, REAL(3 * M_PI / 180), 4, 2},
      {"no x", "loop_ _pd_meas_counts_total 4 9 16\n", 0, 0, 0, 0, 0},
   };
   for (const Case& c : cases)
   {
      const std::unique_ptr<CifFile> cif = Parse("data_p\n" + c.text);
      const CifDataBlock& b = Block(*cif, "p");
      ASSERT_EQ(b.mPowderIntensity.size(), c.points) << c.name;
      EXPECT_EQ(b.mPowderXKind, c.kind) << c.name;
      // Without points there is no element 0 to look at.
      if (c.points == 0) continue;
      EXPECT_NEAR(b.mPowderX(0), c.x0, 1e-6) << c.name;
      EXPECT_FLOAT_EQ(b.mPowderIntensity(0), c.i0) << c.name;
      EXPECT_FLOAT_EQ(b.mPowderSigma(0), c.s0) << c.name;
   }
   // Weight 0 gives sigma 0; an unknown weight falls back to the square root of |I|.
   const std::unique_ptr<CifFile> w = Parse("data_p\n" + cases[2].text);
   EXPECT_FLOAT_EQ(Block(*w, "p").mPowderSigma(1), 0);
   EXPECT_FLOAT_EQ(Block(*w, "p").mPowderSigma(2), 2);
}

TEST(CifItems, PowderPointsWithoutMonitorOrIntensityAreLeftOut)
{
   const std::unique_ptr<CifFile> cif =
      Parse("data_p\nloop_ _pd_meas_angle_2theta _pd_meas_counts_total _pd_meas_intensity_monitor\n"
            "10 100 4\n11 100 0\n12 100 -3\n13 ? 4\n14 -25 1\n15 100 ?\n16 36 9\n");
   const CifDataBlock& b = Block(*cif, "p");
   // Three of the seven rows remain: 10, 14 and 16 degrees. A monitor of 0, a negative one, an
   // unknown count and an unknown monitor each remove their row, and x, intensity and sigma must
   // lose the same rows to stay aligned.
   ASSERT_EQ(b.mPowderIntensity.size(), 3);
   EXPECT_NEAR(b.mPowderX(1), 14 * M_PI / 180, 1e-6);
   // A negative intensity is valid and stays: -25 / 1 = -25, with sigma from its absolute value,
   // sqrt(25) = 5.
   EXPECT_FLOAT_EQ(b.mPowderIntensity(1), -25);
   EXPECT_FLOAT_EQ(b.mPowderSigma(1), 5);
   EXPECT_FLOAT_EQ(b.mPowderIntensity(2), 4);
   EXPECT_FLOAT_EQ(b.mPowderSigma(2), 2);
   // Guards against a division by a zero monitor or the root of a negative number, which would put
   // an infinity or NaN into the pattern.
   for (int i = 0; i < b.mPowderSigma.size(); ++i)
   {
      EXPECT_TRUE(std::isfinite(b.mPowderSigma(i)));
      EXPECT_TRUE(std::isfinite(b.mPowderIntensity(i)));
   }
   // The four dropped rows share a single warning.
   EXPECT_EQ(b.mWarnings.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Crystals from blocks

TEST(CifCrystals, SpaceGroupChoice)
{
   // The items added to a fixed cell and the Hall symbol of the group they must lead to. The cell
   // plays no part in the choice: the orthorhombic case is accepted with beta = 95.
   struct Case
   {
      const char* name;
      const char* items;
      const char* expectedHall;
   };
   // Together the cases fix the order of trust. Readable operations win over the Hermann-Mauguin
   // symbol, a Hall symbol wins over it too, and the number counts when the symbol cannot be read;
   // with nothing given the group is P 1. If one operation is unreadable, the symbol is used. A
   // list that lacks just the centring copies keeps the centring of the symbol, so C 1 2 1 does
   // not become P 2.
   const Case cases[] = {
      {"none", "", "P 1"},
      {"number only", "_space_group_IT_number 14\n", "-P 2ybc"},
      {"Hall before H-M",
       "_symmetry_space_group_name_H-M 'P n n n'\n_space_group_name_Hall 'P 2 2 -1n'\n",
       "P 2 2 -1n"},
      {"H-M", "_space_group_name_H-M_alt 'P 1 21/c 1'\n", "-P 2ybc"},
      {"unreadable H-M, number", "_space_group_name_H-M_alt 'Q 9'\n_space_group_IT_number 2\n",
       "-P 1"},
      {"H-M against operations",
       "_space_group_name_H-M_alt 'P -1'\nloop_ _space_group_symop_operation_xyz x,y,z -x,y+1/2,-z\n",
       "P 2yb"},
      {"operations agree with H-M",
       "_space_group_name_H-M_alt 'P 21'\nloop_ _space_group_symop_operation_xyz 'x, y, z' '-x, y+1/2, -z'\n",
       "P 2yb"},
      {"operations without the centring copies",
       "_space_group_name_H-M_alt 'C 1 2 1'\nloop_ _space_group_symop_operation_xyz x,y,z -x,y,-z\n",
       "C 2y"},
      {"unreadable operations",
       "_space_group_name_H-M_alt 'P -1'\nloop_ _symmetry_equiv_pos_as_xyz x,y,z foo\n", "-P 1"},
   };
   for (const Case& c : cases)
   {
      const std::unique_ptr<CifFile> cif =
         Parse(std::string("data_g\n_cell_length_a 5\n_cell_length_b 6\n"
                           "_cell_length_c 7\n_cell_angle_beta 95\n") +
               c.items);
      Crystals made(*cif);
      ASSERT_EQ(made.list.size(), 1u) << c.name;
      EXPECT_TRUE(made.list[0]->GetSpaceGroup().GetSymmetryObject() ==
                  cctbx::sgtbx::space_group(c.expectedHall))
         << c.name << ": got " << made.list[0]->GetSpaceGroup().GetSymbol();
   }
}

TEST(CifCrystals, PowersAtomsAndNames)
{
   // data_b stands first in the text but data_a comes first in the list, since crystals follow the
   // block names; a and b below are bound accordingly.
   const std::unique_ptr<CifFile> cif =
      Parse("data_b\n_chemical_formula_moiety 'Fe O2'\n"
            "_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n"
            "loop_ _atom_site_label _atom_site_type_symbol _atom_site_fract_x "
            "_atom_site_fract_y _atom_site_fract_z _atom_site_occupancy\n"
            "Fe1 Fe 0 0 0 0.5\nO1 O 0.1 0.2 0.3 1\nO2 O 0.4 0.5 0.6 ?\n"
            "data_a\n_chemical_name_common 'first block'\n"
            "_cell_length_a 3\n_cell_length_b 3\n_cell_length_c 3\n"
            "loop_ _atom_site_type_symbol _atom_site_fract_x "
            "_atom_site_fract_y _atom_site_fract_z\nC 0 0 0\n");
   Crystals made(*cif);
   ASSERT_EQ(made.list.size(), 2u);
   const Crystal& a = *made.list[0];
   const Crystal& b = *made.list[1];
   EXPECT_EQ(a.GetName(), "first block");
   EXPECT_EQ(a.GetNbScatterer(), 1);
   EXPECT_EQ(a.GetScatterer(0).GetName(), "C1"); // no label: type and index
   // The crystal takes the formula as its name because this block gives no chemical name.
   EXPECT_EQ(b.GetName(), "Fe O2");
   // Three sites but two powers: sites of the same type share one.
   ASSERT_EQ(b.GetScatteringPowerRegistry().GetCount(), 2);
   EXPECT_EQ(b.GetScatteringPowerRegistry().GetObj(0).GetName(), "Fe");
   EXPECT_EQ(b.GetScatteringPowerRegistry().GetObj(1).GetName(), "O");
   // The file holds no displacement parameters, so this is the default value.
   EXPECT_FLOAT_EQ(b.GetScatteringPowerRegistry().GetObj(1).GetBiso(), 1);
   ASSERT_EQ(b.GetNbScatterer(), 3);
   EXPECT_EQ(b.GetScatterer(2).GetName(), "O2");
   EXPECT_FLOAT_EQ(b.GetScatterer(0).GetOccupancy(), 0.5f);
   EXPECT_FLOAT_EQ(b.GetScatterer(2).GetOccupancy(), 1);
   EXPECT_FLOAT_EQ(b.GetScatterer(1).GetX(), 0.1f);
   // Compares addresses, not contents: the second oxygen must refer to the very power in the
   // crystal's registry, so that a change to that power reaches both oxygen atoms.
   EXPECT_EQ(&dynamic_cast<const Atom&>(b.GetScatterer(2)).GetScatteringPower(),
             &b.GetScatteringPowerRegistry().GetObj(1));
}

// ---------------------------------------------------------------------------------------
// Faulty input: clear errors with file and line, no crash, no hang.

TEST(CifFaults, MalformedFiles)
{
   struct Case
   {
      const char* file;
      const char* error; // expected in an error, with the line
      size_t sites;      // sites of the first block with sites
   };
   // Rows that were complete before a fault are kept: truncated_row.cif and unequal_columns.cif
   // each still give one site. The other files have no usable site.
   const Case cases[] = {
      {"truncated_row.cif",
       "truncated_row.cif:11: loop (_atom_site_label, ...) of 4 columns ends with a row of 3", 1},
      {"empty.cif", "empty.cif: empty file", 0},
      {"binary_nul.cif", "binary_nul.cif:3: binary data", 0},
      {"short_data_words.cif", "short_data_words.cif:1: text not understood: dat", 0},
      {"unterminated_text.cif", "unterminated_text.cif:3: text field opened here is not closed", 0},
      {"unterminated_quote.cif", "unterminated_quote.cif:2: quoted value not closed", 0},
      {"missing_value.cif", "missing_value.cif:2: tag _cell_length_a has no value", 0},
      {"unequal_columns.cif",
       "unequal_columns.cif:9: loop (_atom_site_label, ...) of 5 columns ends with a row of 3", 1},
      {"not_cif.cif", "not_cif.cif:1: text not understood: This is not a CIF", 0},
      {"loop_faults.cif", "loop_faults.cif:1: loop_ without column names", 0},
   };
   for (const Case& c : cases)
   {
      const std::string path = std::string(TARSEL_TEST_DATA) + "/cif/" + c.file;
      const std::unique_ptr<CifFile> cif = ParseFile(path);
      ASSERT_TRUE(cif->HasErrors()) << c.file;
      // Cuts the file name off the path and adds the expected error, which starts with that name.
      // For "empty.cif" the text searched is the folder followed by "empty.cif: empty file", so
      // the full path in the message is checked as well.
      EXPECT_TRUE(ErrorsContain(
         *cif,
         std::string(path).replace(path.size() - strlen(c.file), strlen(c.file), "") + c.error))
         << c.file << ":\n"
         << AllErrors(*cif);
      size_t sites = 0;
      // Takes the first block, in name order, that has sites; sites stays 0 if there is none.
      for (const auto& b : cif->mBlocksByName)
         if (!b.second.mAtomSites.empty())
         {
            sites = b.second.mAtomSites.size();
            break;
         }
      EXPECT_EQ(sites, c.sites) << c.file;
      // No check follows on purpose: what was read from a faulty file must go through
      // CrystalFromCif without an exception.
      Crystals made(*cif);
   }
}

TEST(CifFaults, UnreadableStream)
{
   // Opened here and not through ParseFile, which would fail the test for a stream that is not
   // good. The constructor must report the bad stream as an error and not throw.
   std::ifstream missing((std::string(TARSEL_TEST_DATA) + "/cif/no_such_file.cif").c_str());
   tarsel_test::CoutCapture quiet;
   const CifFile cif(missing, "no_such_file.cif");
   EXPECT_TRUE(ErrorsContain(cif, "no_such_file.cif: cannot be read"));
   EXPECT_TRUE(cif.mBlocksByName.empty());
}

TEST(CifFaults, ShortAndStrayTopLevelWordsStartNoBlock)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_TEST_DATA) + "/cif/short_data_words.cif");
   ASSERT_EQ(cif->mBlocksByName.size(), 1u);
   // The one block shows that neither a cut-off "data" word nor loose text at the top level starts
   // a block of its own.
   EXPECT_EQ(cif->mBlocksByName.begin()->first, "ok");
   EXPECT_TRUE(ErrorsContain(*cif, ":4: text not understood: dummy value"));
   // "large" at the top level does not open a loop that would swallow the next tag.
   const std::unique_ptr<CifFile> l = Parse("data_x\nlarge\n_cell_length_a 5\n");
   EXPECT_EQ(*Block(*l, "x").FindValue("_cell_length_a"), "5");
   EXPECT_TRUE(Block(*l, "x").mLoopTables.empty());
}

TEST(CifFaults, MissingValueDoesNotSwallowTheNextTag)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_TEST_DATA) + "/cif/missing_value.cif");
   const CifDataBlock& b = Block(*cif, "mv");
   // A tag without a value is not stored at all, so FindValue gives a null pointer for it, not a
   // pointer to an empty string.
   EXPECT_EQ(b.FindValue("_cell_length_a"), nullptr);
   // Stops before the next line dereferences the pointer.
   ASSERT_NE(b.FindValue("_cell_length_b"), nullptr);
   EXPECT_EQ(*b.FindValue("_cell_length_b"), "4.0");
   EXPECT_TRUE(ErrorsContain(*cif, ":4: tag _cell_length_c has no value"));
}

TEST(CifFaults, SoundFilesHaveNoErrors)
{
   const std::unique_ptr<CifFile> cif =
      ParseFile(std::string(TARSEL_TEST_DATA) + "/cif/utf8_bom.cif");
   EXPECT_FALSE(cif->HasErrors()) << AllErrors(*cif);
   EXPECT_EQ(cif->mBlocksByName.count("bom"), 1u);
   // Save frames and global blocks are reported as unread text, not as errors.
   const std::unique_ptr<CifFile> f = Parse("global_\ndata_d\nsave_frame\n_x 1\nsave_\n");
   EXPECT_FALSE(f->HasErrors()) << AllErrors(*f);
}

TEST(CifFaults, EveryPrefixAndRandomMutations)
{
   // Every byte prefix of a real file (truncated downloads) and random byte changes:
   // reading and making crystals must neither crash nor hang (a value changed into one that
   // is no number of a model is refused with the library exception).
   tarsel_test::NoSave noSave;
   // Makes the crystals and deletes them at once, accepting a refusal. Only DelmoraException is
   // caught: any other exception leaves the constructor and fails the test.
   struct MadeOrRefused
   {
      explicit MadeOrRefused(const CifFile& cif)
      {
         try
         {
            Crystals made(cif);
         }
         catch (const DelmoraException&)
         {
         }
      }
   };
   const std::string text = ReadWholeFile(std::string(TARSEL_SHARED_DATA) + "/cif/NAC.cif");
   // Without this check an unreadable file would give an empty text: the prefix loop would test
   // next to nothing, and the modulo by t.size() below would divide by zero.
   ASSERT_GT(text.size(), 1000u);
   // Lengths go up in steps of 7 bytes to keep the test short. Crystals are made at multiples of
   // 301 = 7 x 43, so for every 43rd prefix, beginning with the empty one.
   for (size_t n = 0; n <= text.size(); n += 7)
   {
      const std::unique_ptr<CifFile> cif = Parse(text.substr(0, n));
      if (n % 301 == 0) MadeOrRefused made(*cif);
   }
   // A fixed seed repeats the same mutations on each run with the same C library, so a failure can
   // be reproduced.
   srand(12345);
   // Characters that mean something to the reader: quotes, text field and comment marks, the line
   // end, and the first letters of data_ and loop_. The list of single characters has no
   // terminator, so sizeof below is exactly their number; the NUL in it is meant as test data.
   const char specials[] = {'\'', '"', ';', '_', '#', '\n', '\0',
                            ' ',  '(', '?', '.', 'd', 'l',  '\xff'};
   for (int trial = 0; trial < 600; ++trial)
   {
      std::string t = text;
      const int changes = 1 + rand() % 3;
      for (int k = 0; k < changes; ++k)
      {
         const size_t pos = size_t(rand()) % t.size();
         // Half of the changes pick one of the special characters, which are more likely to break
         // the syntax, and the other half any byte value.
         t[pos] = rand() % 2 ? specials[rand() % sizeof(specials)] : char(rand() % 256);
      }
      const std::unique_ptr<CifFile> cif = Parse(t);
      // Crystals are made for one in twenty mutations, 30 of the 600; all of them are parsed.
      if (trial % 20 == 0) MadeOrRefused made(*cif);
   }
}

// Numbers of the model must be finite in single precision: "nan", "inf", hexadecimal forms
// and numbers beyond the range are not CIF numbers.
TEST(CifSyntax, NumberFaults)
{
   // An empty text means no fault. CifValueToReal turns "nan" and "abc" alike into 0, so this
   // function is what tells a real zero from a bad value. A number too small for single precision,
   // 1e-60, is accepted; one too large, 1e39 against a limit near 3.4e38, is not.
   const std::pair<const char*, const char*> cases[] = {{"0.25", ""},
                                                        {"-1.5e3", ""},
                                                        {"0.1234(5)", ""},
                                                        {"1e-60", ""},
                                                        {"nan", "not a finite number"},
                                                        {"-inf", "not a finite number"},
                                                        {"infinity", "not a finite number"},
                                                        {"0x1p3", "not a finite number"},
                                                        {"1e39", "not a finite number"},
                                                        {"1e400", "not a finite number"},
                                                        {"abc", "not a number"},
                                                        {"", "not a number"}};
   for (const auto& c : cases) EXPECT_EQ(CifNumberFault(c.first), c.second) << c.first;
}

// A site coordinate that is not a finite number (it became 0) and a cell that is not one (a
// 1e9 Angstrom edge gave "Matrix inversion: Cannot invert matrix !") are refused, naming the
// file, the block, the tag and its line; no crystal of the file is made.
TEST(CifFaults, CoordinatesAndCellsThatAreNotNumbersOfAModel)
{
   const struct
   {
      const char* file;
      const char* message;
   } cases[] = {
      {"nan_coordinate.cif",
       "nan_coordinate.cif\", data block \"nancoord\": _atom_site_fract_x \"nan\" of atom site 2 "
       "(C1), line 16: not a finite number"},
      {"huge_cell.cif",
       "huge_cell.cif\", data block \"huge\": the unit cell is refused (_cell_length_a, line 2): "
       "a = 1e+09 is not a length from 0.001 to 1e+06 Angstrom"},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.file);
      const std::string path = std::string(TARSEL_TEST_DATA) + "/cif/" + c.file;
      const std::unique_ptr<CifFile> cif = ParseFile(path);
      // The count of registered crystals is compared after the refusal: a crystal left behind by
      // the failed call would raise it.
      const int32_t before = gCrystalRegistry.GetCount();
      tarsel_test::NoSave noSave;
      tarsel_test::CoutCapture quiet;
      std::string message;
      try
      {
         // The result is not kept, as an exception is expected. If none comes, message stays empty
         // and the checks below fail.
         CrystalFromCif(*cif);
      }
      catch (const DelmoraException& e)
      {
         message = e.GetMessage();
      }
      // The function and the full path come first, then the part with block, tag and line, so the
      // two are checked separately.
      EXPECT_NE(message.find("CrystalFromCif(): file \"" + path), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(gCrystalRegistry.GetCount(), before);
   }
   // Earlier blocks of the file go too; a sound block on its own makes its crystal.
   const std::string sound = "data_a\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n"
                             "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
                             "_atom_site_fract_z\nO1 0.1 0.2 0.3\n";
   const std::string bad = "data_b\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n"
                           "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
                           "_atom_site_fract_z\nO1 0.1 inf 0.3\n";
   // Block a sorts before block b, so its crystal is made first and must be removed again when b
   // is refused.
   const int32_t before = gCrystalRegistry.GetCount();
   {
      tarsel_test::NoSave noSave;
      tarsel_test::CoutCapture quiet;
      // The temporary CifFile lives until the whole call has ended, so the reference passed to
      // CrystalFromCif stays valid.
      EXPECT_THROW(CrystalFromCif(*Parse(sound + bad)), DelmoraException);
   }
   EXPECT_EQ(gCrystalRegistry.GetCount(), before);
   // The CifFile is gone after this line, while the crystal stays with made until the end of the
   // test.
   Crystals made(*Parse(sound));
   EXPECT_EQ(made.list.size(), 1u);
}
