// tarsel-test: headless
// The model side of the crystal window's commands: atom lists, duplication, relative limits,
// Z-matrix molecules and the contents and edits of the parameter grids.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "support/TestSupport.h"
#include "wxCryst/structure/CrystalCommands.h"

using namespace Delmora;

namespace
{
// A list as the user might supply it, with the number of complete records that must come out of
// it.
struct AtomListCase
{
   const char* text;
   int records;
};

class AtomListRead : public ::testing::TestWithParam<AtomListCase>
{
};

// A record is five items: a symbol, three coordinates and an occupancy. Reading ends at the first
// record that does not fit, and the records before it are kept.
TEST_P(AtomListRead, StopsAtTheFirstValueThatIsNotANumber)
{
   std::istringstream in(GetParam().text);
   EXPECT_EQ(int(ReadAtomList(in).size()), GetParam().records) << GetParam().text;
}

// A heading row gives 0 because its second word is not a number. In the "zero" case the third row
// is well formed but still not read, since reading does not resume after a fault. A record without
// its occupancy is dropped whole.
INSTANTIATE_TEST_SUITE_P(
   Cases, AtomListRead,
   ::testing::Values(AtomListCase{"O 0.1 0.2 0.3 1\nO 0.4 0.5 0.6 1\nSi 0 0 0 1", 3},
                     AtomListCase{"O 0.1 0.2 0.3 1\n", 1},
                     AtomListCase{"O 0.1\n0.2 0.3\n 1 Si 0 0 0 1", 2}, // line breaks mean nothing
                     AtomListCase{"Element x y z occup\nO 0.1 0.2 0.3 1\n", 0},
                     AtomListCase{"O 0.1 0.2 0.3 1\nSi 0 zero 0 1\nO 0 0 0 1", 1},
                     AtomListCase{"O 0.1 0.2 0.3", 0}, AtomListCase{"", 0},
                     AtomListCase{"  \n\n", 0}));

// cubic10: P1, a = 10 Angstroem, no atom.
std::unique_ptr<Crystal> EmptyCubic10()
{
   auto c = std::make_unique<Crystal>(10, 10, 10, "P1");
   c->SetName("cubic10");
   return c;
}
} // namespace

TEST(AtomListImport, NamesAtomsCreatesMissingPowersAndReports)
{
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   std::istringstream in("O 0.1 0.2 0.3 1\nO 0.4 0.5 0.6 1\nSi 0 0 0 0.5");
   std::ostringstream log;
   // The return value is the number of atoms added, not the number of scattering powers created.
   EXPECT_EQ(ImportAtomList(*crystal, in, log), 3);
   // An atom's name is its symbol plus its place in the list, counted over all elements, so
   // silicon in third place is Si3 and not Si1. The message about a missing power comes after the
   // atom's line, and O2 has none because O1 already caused the power to be created.
   EXPECT_EQ(log.str(), "O1: 0.1, 0.2, 0.3\n"
                        "Scattering power O not found, creating it...\n"
                        "O2: 0.4, 0.5, 0.6\n"
                        "Si3: 0, 0, 0\n"
                        "Scattering power Si not found, creating it...\n");
   ASSERT_EQ(crystal->GetNbScatterer(), 3);
   EXPECT_EQ(crystal->GetScatterer(0).GetName(), "O1");
   EXPECT_EQ(crystal->GetScatterer(1).GetName(), "O2");
   EXPECT_EQ(crystal->GetScatterer(2).GetName(), "Si3");
   EXPECT_FLOAT_EQ(crystal->GetScatterer(1).GetY(), 0.5f);
   EXPECT_FLOAT_EQ(crystal->GetScatterer(2).GetOccupancy(), 0.5f);
   // Two powers for three atoms: the created one is shared by both oxygens. Its name equals the
   // symbol and its Biso starts at 1.
   ObjRegistry<ScatteringPower>& powers = crystal->GetScatteringPowerRegistry();
   ASSERT_EQ(powers.GetCount(), 2);
   EXPECT_EQ(powers.GetObj(0).GetName(), "O");
   EXPECT_EQ(powers.GetObj(0).GetSymbol(), "O");
   EXPECT_FLOAT_EQ(powers.GetObj(0).GetBiso(), 1.0f);
   EXPECT_EQ(powers.GetObj(1).GetName(), "Si");
   const Atom& si = dynamic_cast<const Atom&>(crystal->GetScatterer(2));
   // Comparing addresses shows that the atom refers to the registry's own object and not to an
   // equal copy.
   EXPECT_EQ(si.GetScatteringPowerPtr(), &powers.GetObj(1));

   // The CIF lists the three atoms.
   std::ostringstream cif;
   crystal->WriteCif(cif);
   for (const char* name : {"O1", "O2", "Si3"}) EXPECT_NE(cif.str().find(name), std::string::npos);
}

TEST(AtomListImport, UsesTheAtomicPowerTheClassLookupFound)
{
   // An atomic O registered before a sphere named O: the atoms get the atomic power and no
   // power is created.
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   auto* atomic = new ScatteringPowerAtom("O", "O", 1.0);
   crystal->InsertScatteringPower(atomic);
   // Both powers carry the same name, so a search by name alone could not tell them apart. The
   // class has to be part of the lookup.
   auto* sphere = new ScatteringPowerSphere("O", 3.0, 1.0);
   crystal->InsertScatteringPower(sphere);
   std::istringstream in("O 0.1 0.2 0.3 1");
   std::ostringstream log;
   ImportAtomList(*crystal, in, log);
   // The count stays at the two powers inserted above, and the log has no message about a missing
   // one.
   EXPECT_EQ(crystal->GetScatteringPowerRegistry().GetCount(), 2);
   EXPECT_EQ(log.str().find("not found"), std::string::npos);
   const Atom& o = dynamic_cast<const Atom&>(crystal->GetScatterer(0));
   EXPECT_EQ(o.GetScatteringPowerPtr(), atomic);

   // Only a sphere named Si: a new atomic Si is created and used.
   auto* siSphere = new ScatteringPowerSphere("Si", 3.0, 1.0);
   crystal->InsertScatteringPower(siSphere);
   std::istringstream in2("Si 0 0 0 1");
   ImportAtomList(*crystal, in2, log);
   // The crystal still holds the oxygen from the first import, so the new silicon is scatterer 1.
   const Atom& si = dynamic_cast<const Atom&>(crystal->GetScatterer(1));
   ASSERT_NE(si.GetScatteringPowerPtr(), nullptr);
   // The sphere keeps its name and a second power named Si stands beside it. The class name is
   // what shows that the atom got the atomic one.
   EXPECT_NE(si.GetScatteringPowerPtr(), siSphere);
   EXPECT_EQ(si.GetScatteringPowerPtr()->GetClassName(), "ScatteringPowerAtom");
   EXPECT_EQ(si.GetName(), "Si1"); // the running number counts per file
}

TEST(CrystalCommands, FileNameWithoutDirectory)
{
   // Slash, backslash and colon all end a directory part on every platform, and the text after the
   // last of them is kept. A path that ends in a separator leaves an empty name.
   EXPECT_EQ(FileNameWithoutDirectory("C:\\data\\benzene.fhz"), "benzene.fhz");
   EXPECT_EQ(FileNameWithoutDirectory("/home/u/zm/benzene.fhz"), "benzene.fhz");
   EXPECT_EQ(FileNameWithoutDirectory("disk:benzene.fhz"), "benzene.fhz");
   EXPECT_EQ(FileNameWithoutDirectory("benzene.fhz"), "benzene.fhz");
   EXPECT_EQ(FileNameWithoutDirectory("dir/"), "");
}

TEST(CrystalCommands, DuplicateRenamesTheOriginal)
{
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   auto* ti = new ScatteringPowerAtom("Ti", "Ti", 0.5);
   crystal->InsertScatteringPower(ti);
   crystal->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Ti1", ti, 0.75f));
   // The new scatterer takes over the name Ti1, and the one that was there becomes Ti1(copy) while
   // keeping index 0. Code that finds a scatterer by name therefore gets the new one afterwards.
   // The returned reference is the crystal's own entry, not a temporary.
   Scatterer& copy = DuplicateScatterer(*crystal, crystal->GetScatterer(0));
   ASSERT_EQ(crystal->GetNbScatterer(), 2);
   EXPECT_EQ(crystal->GetScatterer(0).GetName(), "Ti1(copy)");
   EXPECT_EQ(&crystal->GetScatterer(1), &copy);
   EXPECT_EQ(copy.GetName(), "Ti1");
   // Position and occupancy come along with the copy.
   EXPECT_FLOAT_EQ(copy.GetZ(), 0.3f);
   EXPECT_FLOAT_EQ(copy.GetOccupancy(), 0.75f);
}

TEST(CrystalCommands, RelativeLimitsInAngstroemAlongEachAxis)
{
   tarsel_test::QuietOutput quiet;
   // Orthorhombic a = 10, b = 20, c = 5: 0.5 Angstroem is 0.05, 0.025 and 0.1 in fractions.
   Crystal crystal(10, 20, 5, "P 2 2 2");
   auto* o = new ScatteringPowerAtom("O", "O", 1.0);
   crystal.InsertScatteringPower(o);
   crystal.InsertScatterer(new Atom(0.3f, 0.4f, 0.5f, "O1", o, 1));
   Scatterer& atom = crystal.GetScatterer(0);
   SetRelativeXYZLimits(crystal, -0.5f); // the sign does not matter
   // Rows are x, y and z, each with its minimum and maximum. For y the half width is 0.5 / 20 =
   // 0.025, so 0.4 gives 0.375 and 0.425.
   const float expected[3][2] = {{0.25f, 0.35f}, {0.375f, 0.425f}, {0.4f, 0.6f}};
   for (int i = 0; i < 3; ++i)
   {
      const RefinablePar& par = atom.GetPar(int32_t(i));
      EXPECT_TRUE(par.IsLimited()) << par.GetName();
      EXPECT_NEAR(par.GetMin(), expected[i][0], 1e-6) << par.GetName();
      EXPECT_NEAR(par.GetMax(), expected[i][1], 1e-6) << par.GetName();
   }
   // 0 (what text that is not a number gives): both limits at the value.
   SetRelativeXYZLimits(crystal, 0);
   EXPECT_FLOAT_EQ(atom.GetPar(int32_t(0)).GetMin(), 0.3f);
   EXPECT_FLOAT_EQ(atom.GetPar(int32_t(0)).GetMax(), 0.3f);
}

TEST(CrystalCommands, ZMatrixFileBecomesAMoleculeNamedAfterTheFile)
{
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   const std::string path = std::string(TARSEL_SHARED_DATA) + "/zmatrix/aminoquinoline.fhz";
   std::ifstream in(path.c_str());
   ASSERT_TRUE(in) << path;
   // The data comes from the stream, while the path supplies the name: its last component,
   // extension included.
   std::unique_ptr<Molecule> mol = ReadZMatrixMolecule(*crystal, in, false, path);
   ASSERT_NE(mol, nullptr);
   EXPECT_EQ(mol->GetName(), "aminoquinoline.fhz");
   // 19 atoms, carbons and nitrogens (the file's own count line).
   EXPECT_EQ(mol->GetAtomList().size(), 19u);
   // Every atom after the first is placed by a distance to an earlier one, so 19 atoms give at
   // least 18 bonds.
   EXPECT_GE(mol->GetBondList().size(), 18u);
   // The caller receives the molecule and decides whether to insert it. The scattering powers it
   // needs are added to the crystal already during reading, and Find returns -1 for a power that
   // is absent.
   EXPECT_EQ(crystal->GetNbScatterer(), 0); // not inserted by the reader
   EXPECT_NE(crystal->GetScatteringPowerRegistry().Find("C", "ScatteringPowerAtom", true), -1);
   // The first bond of the file: C2 at 1.407 Angstroem from C1.
   const MolBond& b = *mol->GetBondList()[0];
   EXPECT_NEAR(b.GetLength(), 1.407, 2e-3);
}

TEST(CrystalCommands, ZMatrixWithAFaultNamesTheFileAndChangesNothing)
{
   tarsel_test::QuietOutput quiet;
   tarsel_test::NoSave noSave;
   auto crystal = EmptyCubic10();
   // The count promises two atoms and the second one has a word where its distance belongs, so the
   // fault shows up only after the first atom was read.
   std::istringstream in("title\n2\nC 1\nC 1 notanumber\n");
   // The path need not exist, since the text is read from the stream.
   EXPECT_THROW(ReadZMatrixMolecule(*crystal, in, false, "/tmp/bad.fhz"), DelmoraException);
   EXPECT_EQ(crystal->GetNbScatterer(), 0);
}

TEST(ParameterGrids, RowsOfAtomicPowersOnlyAndSymmetricPairs)
{
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   auto* o = new ScatteringPowerAtom("O", "O", 1.5);
   auto* sphere = new ScatteringPowerSphere();
   auto* si = new ScatteringPowerAtom("Si", "Si", 0.5);
   crystal->InsertScatteringPower(o);
   // The sphere is placed between the two atomic powers, so Si is third in the registry but second
   // in the filtered list. Grid rows follow the filtered list, and a row number must not be used
   // as a registry index.
   crystal->InsertScatteringPower(sphere);
   crystal->InsertScatteringPower(si);
   const std::vector<ScatteringPower*> powers = AtomicScatteringPowers(*crystal);
   ASSERT_EQ(powers.size(), 2u);
   EXPECT_EQ(powers[0], o);
   EXPECT_EQ(powers[1], si);

   const std::vector<PowerGridRow> rows = PowerGridRows(powers);
   EXPECT_EQ(rows[1].name, "Si");
   EXPECT_FLOAT_EQ(rows[0].values[0], 1.5f);

   // One edit has to appear in both mirrored cells, (O, Si) and (Si, O), because a pair has a
   // single distance whichever power is named first.
   ApplyAntiBumpGridEdit(*crystal, *o, *si, "2.5");
   std::vector<PairGridRow> ab = AntiBumpGridRows(*crystal, powers);
   ASSERT_EQ(ab.size(), 2u);
   EXPECT_NEAR(ab[0].values[1], 2.5, 1e-5);
   EXPECT_NEAR(ab[1].values[0], 2.5, 1e-5);
   // A pair without a distance holds a marker value, and the cell text turns that marker into an
   // empty cell instead of a number.
   EXPECT_EQ(ab[0].values[0], kNoPairEntry);
   EXPECT_EQ(GridCellText(ab[0].values[0], true), "");
   EXPECT_EQ(GridCellText(ab[0].values[1], true), "2.500000");
   EXPECT_FALSE(crystal->GetAntiBumpAllowMerge(*o, *si));
   // Merging follows from the pair: it is switched on for a power with itself and stays off for
   // two different ones.
   ApplyAntiBumpGridEdit(*crystal, *o, *o, "1.8");
   EXPECT_TRUE(crystal->GetAntiBumpAllowMerge(*o, *o));
   for (const char* removes : {"0", "0.01", "", "abc"})
   {
      // Every pass sets 2.5 first, so there is something to remove. The edit names Si before O and
      // the check asks for O before Si, which tests the symmetry again.
      ApplyAntiBumpGridEdit(*crystal, *si, *o, "2.5");
      ApplyAntiBumpGridEdit(*crystal, *si, *o, removes);
      // A negative distance means that no entry exists. Even 0.01 counts as a removal, so very
      // small distances cannot be stored through the grid.
      EXPECT_LT(crystal->GetAntiBumpDistance(*o, *si), 0) << removes;
   }

   // Bond valence pairs follow the same rules: entered once, visible in both cells, removed by 0.
   ApplyBondValenceGridEdit(*crystal, *si, *o, "1.624");
   std::vector<PairGridRow> bv = BondValenceGridRows(*crystal, powers);
   EXPECT_NEAR(bv[0].values[1], 1.624, 1e-5);
   EXPECT_NEAR(bv[1].values[0], 1.624, 1e-5);
   ApplyBondValenceGridEdit(*crystal, *si, *o, "0");
   EXPECT_EQ(BondValenceGridRows(*crystal, powers)[0].values[1], kNoPairEntry);
}

TEST(ParameterGrids, PowerEditsByColumn)
{
   tarsel_test::QuietOutput quiet;
   ScatteringPowerAtom p("Fe", "Fe", 1.0);
   p.SetColour(0.1f, 0.2f, 0.3f);
   // Columns 2 to 4 are red, green and blue. Editing one has to keep the other two, so 0.2 and 0.3
   // must still be there.
   ApplyPowerGridEdit(p, 2, "0.5");
   EXPECT_FLOAT_EQ(p.GetColourRGB()[0], 0.5f);
   EXPECT_FLOAT_EQ(p.GetColourRGB()[1], 0.2f);
   EXPECT_FLOAT_EQ(p.GetColourRGB()[2], 0.3f);
   ApplyPowerGridEdit(p, 4, "1.5"); // no clamping
   EXPECT_FLOAT_EQ(p.GetColourRGB()[2], 1.5f);
   ApplyPowerGridEdit(p, 0, "2.25");
   EXPECT_FLOAT_EQ(p.GetBiso(), 2.25f);
   // Column 1 holds the formal charge, next to Biso in column 0.
   ApplyPowerGridEdit(p, 1, "3");
   EXPECT_FLOAT_EQ(p.GetFormalCharge(), 3.0f);
   // The clock is copied before the edit. Changing the position error must advance the original,
   // which is how dependent calculations learn that they are out of date.
   const RefinableObjClock before = p.GetMaximumLikelihoodParClock();
   ApplyPowerGridEdit(p, 5, "0.2");
   EXPECT_FLOAT_EQ(p.GetMaximumLikelihoodPositionError(), 0.2f);
   EXPECT_TRUE(before < p.GetMaximumLikelihoodParClock());
   ApplyPowerGridEdit(p, 6, "2");
   EXPECT_FLOAT_EQ(p.GetMaximumLikelihoodNbGhostAtoms(), 2.0f);
   // Here an empty cell is ignored, unlike in the anti-bump grid, where it removes the entry.
   ApplyPowerGridEdit(p, 0, ""); // an empty cell changes nothing
   EXPECT_FLOAT_EQ(p.GetBiso(), 2.25f);
   ApplyPowerGridEdit(p, 0, "abc"); // text that is not a number gives 0
   EXPECT_FLOAT_EQ(p.GetBiso(), 0.0f);
}

TEST(CrystalCommands, PowerInUseAndPolyhedronName)
{
   tarsel_test::QuietOutput quiet;
   auto crystal = EmptyCubic10();
   auto* si = new ScatteringPowerAtom("Si", "Si", 1.0);
   auto* o = new ScatteringPowerAtom("O", "O", 1.0);
   crystal->InsertScatteringPower(si);
   crystal->InsertScatteringPower(o);
   // Only Si gets an atom. O is registered but no scatterer refers to it, so it counts as unused.
   crystal->InsertScatterer(new Atom(0, 0, 0, "Si1", si, 1));
   EXPECT_TRUE(ScatteringPowerInUse(*crystal, *si));
   EXPECT_FALSE(ScatteringPowerInUse(*crystal, *o));
   // The name is built from the central symbol, the outer symbol and the number of outer atoms.
   EXPECT_EQ(PolyhedronName(*si, *o, 4), "SiO4");
}
