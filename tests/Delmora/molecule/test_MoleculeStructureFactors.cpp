// Structure factors of a molecule: the hydrochlorothiazide molecule of the DASH tutorial
// placed in its P21 cell against cctbx, and against the same atoms placed as free atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/ScatteringDataForTests.h"
#include "support/StructureFactorRows.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/Molecule.h"

using namespace Delmora;
using namespace tarsel_test;
using tarsel_test::Rad;

namespace
{

struct Mol2Atom
{
   std::string name, element;
   double x, y, z;
};

// The ATOM records of a Tripos mol2 file (element from the atom type, "C.ar" -> "C").
std::vector<Mol2Atom> ReadMol2(const std::string& file)
{
   std::ifstream is(file);
   std::vector<Mol2Atom> atoms;
   std::string line;
   bool inAtoms = false;
   while (std::getline(is, line))
   {
      if (line.compare(0, 9, "@<TRIPOS>") == 0)
      {
         inAtoms = line.compare(0, 13, "@<TRIPOS>ATOM") == 0;
         continue;
      }
      if (!inAtoms) continue;
      std::istringstream ls(line);
      int id;
      Mol2Atom a;
      std::string type;
      if (!(ls >> id >> a.name >> a.x >> a.y >> a.z >> type)) continue;
      a.element = type.substr(0, type.find('.'));
      atoms.push_back(a);
   }
   return atoms;
}

const char* const kMol2 = TARSEL_SHARED_DATA "/powder/dash/tutorial-01/Tutorial_01.mol2";
// Biso per element, as in the cctbx script below.
const std::map<std::string, double> kBiso = {{"C", 2.5}, {"N", 3.0},  {"O", 3.5},
                                             {"S", 2.0}, {"Cl", 2.2}, {"H", 4.0}};

// /usr/bin/python3 with python3-cctbx (direct summation, WK1995, f' f'' from Henke at 1 A):
//   cs = crystal.symmetry(unit_cell=(7.419,8.521,10.003,90,111.72,90), space_group_symbol="P 1 21 1")
//   site = cs.unit_cell().fractionalize((x, y, z))   # the mol2 Cartesian coordinates
//   fpd = henke.table(el).at_ev(12398.42446802426457 / 1.0)
//   sc = xray.scatterer(name, site=site, u=adptbx.b_as_u(biso[el]), occupancy=1,
//                       scattering_type=el, fp=fpd.fp(), fdp=fpd.fdp())
//   xs = xray.structure(crystal_symmetry=cs, scatterers=flex.xray_scatterer(scs))
//   xs.scattering_type_registry(table="wk1995")
//   ms = miller.build_set(cs, anomalous_flag=False, d_min=1.6)   # 171 reflections, every 5th kept
//   f = ms.structure_factors_from_scatterers(xray_structure=xs, algorithm="direct").f_calc()
const char* const kCctbxRows =
   "-4,0,1,32.214366,0.551657 -4,1,2,-4.416367,-8.604180 -4,2,3,-13.276358,2.847750 -3,0,5,2.201568,0.361477 -3,1,5,3.411037,13.296569 -3,2,5,-2.096237,18.370252 -3,4,1,-3.040842,0.454102 -2,0,4,47.013976,0.135550 -2,1,3,0.748937,7.007342 -2,2,2,-9.265563,-28.665100 -2,3,2,-4.112758,11.471840 -2,4,2,0.099433,-4.017731 -1,0,4,0.886448,-0.224081 -1,1,3,-20.629261,48.084667 -1,2,2,-39.548400,12.452499 -1,3,2,-7.223666,2.958832 -1,4,2,-30.972778,-12.296132 0,0,1,10.474980,0.113189 0,1,1,9.610845,3.214579 0,2,0,83.746637,105.060679 0,2,5,23.176642,-22.857211 0,4,0,-26.974068,10.494648 1,0,0,20.718182,0.160890 1,0,5,24.774623,1.102794 1,1,4,13.815133,-35.103556 1,2,3,-41.226621,13.951932 1,3,3,-28.733107,-12.734230 1,4,3,-16.737331,-3.948704 2,0,2,-22.181731,-0.792407 2,1,2,-3.767110,0.596041 2,2,2,-3.565216,-19.792367 2,3,3,10.463957,0.458370 3,0,2,12.208415,0.503507 3,2,1,-5.563338,9.668265 4,1,0,-2.265038,-8.506688";

using tarsel_test::ParseRows;
using tarsel_test::Refl;
using tarsel_test::Vec;

// The P21 cell with one power per element.
std::unique_ptr<Crystal> Cell(std::map<std::string, ScatteringPowerAtom*>& powers)
{
   std::unique_ptr<Crystal> c(new Crystal(7.419f, 8.521f, 10.003f, REAL(Rad(90)), REAL(Rad(111.72)),
                                          REAL(Rad(90)), "P 1 21 1"));
   // No dynamical occupancy correction (cctbx has none); then a cell change alone rebuilds no
   // atom's components.
   c->GetOption(1).SetChoice(0);
   for (const auto& e : kBiso)
   {
      ScatteringPowerAtom* p = new ScatteringPowerAtom(e.first, e.first, REAL(e.second));
      c->InsertScatteringPower(p);
      powers[e.first] = p;
   }
   return c;
}

// The molecule at the place of its Cartesian coordinates (identity orientation).
Molecule* PlaceMolecule(Crystal& c, std::map<std::string, ScatteringPowerAtom*>& powers,
                        const std::vector<Mol2Atom>& atoms)
{
   Molecule* mol = new Molecule(c, "HCTZ");
   double mx = 0, my = 0, mz = 0;
   for (const Mol2Atom& a : atoms)
   {
      mol->AddAtom(REAL(a.x), REAL(a.y), REAL(a.z), powers.at(a.element), a.name, false);
      mx += a.x / atoms.size();
      my += a.y / atoms.size();
      mz += a.z / atoms.size();
   }
   REAL x = REAL(mx), y = REAL(my), z = REAL(mz);
   c.CartToFract(x, y, z);
   mol->SetX(x);
   mol->SetY(y);
   mol->SetZ(z);
   c.InsertScatterer(mol);
   return mol;
}

void ComputeF(Crystal& c, const std::vector<Refl>& refl, PlainData& d)
{
   std::vector<REAL> h, k, l;
   for (const Refl& r : refl)
   {
      h.push_back(REAL(r.h));
      k.push_back(REAL(r.k));
      l.push_back(REAL(r.l));
   }
   d.Rad().SetWavelength(1.0f);
   d.SetCrystal(c);
   d.SetHKL(Vec(h), Vec(k), Vec(l));
   d.ComputeStructureFactors();
}

// Free atoms at the molecule's components.
std::unique_ptr<Crystal> FreeAtomsLike(const Molecule& mol,
                                       std::map<std::string, ScatteringPowerAtom*>& powers)
{
   std::unique_ptr<Crystal> c = Cell(powers);
   const UnitCell& cell = mol.GetCrystal();
   for (int i = 0; i < 6; ++i)
   {
      RefinablePar& p = c->GetPar(int32_t(i));
      p.SetIsFixed(false);
      p.SetValue(cell.GetLatticeParameter(i));
   }
   const ScatteringComponentList& l = mol.GetComponentList();
   for (int i = 0; i < l.GetComponentCount(); ++i)
      c->InsertScatterer(new Atom(l(i).x, l(i).y, l(i).z, mol.GetComponentLabel(i),
                                  powers.at(mol.GetAtom(i).GetScatteringPower()->GetName())));
   return c;
}

void ExpectSameF(const PlainData& a, const PlainData& b, const double tol)
{
   const int n = a.GetFhklCalcReal().numElements();
   ASSERT_EQ(n, b.GetFhklCalcReal().numElements());
   for (int i = 0; i < n; ++i)
   {
      EXPECT_NEAR(a.GetFhklCalcReal()(i), b.GetFhklCalcReal()(i), tol) << i;
      EXPECT_NEAR(a.GetFhklCalcImag()(i), b.GetFhklCalcImag()(i), tol) << i;
   }
}

class MoleculeStructureFactors : public ::testing::Test
{
protected:
   void SetUp() override
   {
      atoms = ReadMol2(kMol2);
      ASSERT_EQ(atoms.size(), 25u) << kMol2;
      refl = ParseRows(kCctbxRows);
      ASSERT_EQ(refl.size(), 35u);
   }
   std::vector<Mol2Atom> atoms;
   std::vector<Refl> refl;
   tarsel_test::QuietOutput quiet;
};

TEST_F(MoleculeStructureFactors, HydrochlorothiazideEqualsCctbx)
{
   std::map<std::string, ScatteringPowerAtom*> powers;
   std::unique_ptr<Crystal> c = Cell(powers);
   PlaceMolecule(*c, powers, atoms);
   PlainData d;
   ComputeF(*c, refl, d);
   // Sum of |f| over the cell is about 300 electrons: 2e-5 of it, as for the atom cases.
   const double tol = 0.007;
   for (size_t i = 0; i < refl.size(); ++i)
   {
      EXPECT_NEAR(d.GetFhklCalcReal()(int(i)), refl[i].re, tol)
         << refl[i].h << " " << refl[i].k << " " << refl[i].l;
      EXPECT_NEAR(d.GetFhklCalcImag()(int(i)), refl[i].im, tol)
         << refl[i].h << " " << refl[i].k << " " << refl[i].l;
   }
}

TEST_F(MoleculeStructureFactors, TurnedMoleculeEqualsFreeAtomsAlsoAfterACellChange)
{
   std::map<std::string, ScatteringPowerAtom*> powers, freePowers;
   std::unique_ptr<Crystal> c = Cell(powers);
   Molecule* mol = PlaceMolecule(*c, powers, atoms);
   mol->SetOrientation(Quaternion::FromAxisAngle(1.3f, 0.2f, -0.7f, 0.4f));
   mol->SetX(0.31f);
   PlainData d;
   ComputeF(*c, refl, d);
   {
      std::unique_ptr<Crystal> f = FreeAtomsLike(*mol, freePowers);
      PlainData e;
      ComputeF(*f, refl, e);
      ExpectSameF(d, e, 1e-3);
   }
   // Refining the cell: the molecule keeps its shape, its fractional coordinates follow.
   for (int i : {0, 4})
   {
      RefinablePar& p = c->GetPar(int32_t(i));
      p.SetIsFixed(false);
      p.SetValue(p.GetValue() * 1.03f);
   }
   d.ComputeStructureFactors();
   std::map<std::string, ScatteringPowerAtom*> freePowers2;
   std::unique_ptr<Crystal> f = FreeAtomsLike(*mol, freePowers2);
   // The free atoms' positions, computed independently from the Cartesian coordinates.
   double mx = 0, my = 0, mz = 0;
   for (const Mol2Atom& a : atoms)
   {
      mx += a.x / atoms.size();
      my += a.y / atoms.size();
      mz += a.z / atoms.size();
   }
   for (size_t i = 0; i < atoms.size(); ++i)
   {
      REAL x = REAL(atoms[i].x - mx), y = REAL(atoms[i].y - my), z = REAL(atoms[i].z - mz);
      mol->GetOrientation().Rotate(x, y, z);
      c->CartToFract(x, y, z);
      EXPECT_NEAR(f->GetScatterer(int(i)).GetX(), x + mol->GetX(), 1e-5);
      EXPECT_NEAR(f->GetScatterer(int(i)).GetZ(), z + mol->GetZ(), 1e-5);
   }
   PlainData e;
   ComputeF(*f, refl, e);
   ExpectSameF(d, e, 1e-3);
}

} // namespace
