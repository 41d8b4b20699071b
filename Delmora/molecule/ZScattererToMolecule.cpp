// A Z-matrix scatterer turned into a molecule with bond and bond-angle restraints.
#include <cmath>
#include <exception>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <cctbx/eltbx/covalent_radii.h>
#include <cctbx/eltbx/tiny_pse.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "Delmora/molecule/ZScatterer.h"

namespace Delmora
{

namespace
{
bool IsHydrogen(const ScatteringPower* p)
{
   // dynamic_cast on a null pointer gives null, so an atom without scattering power is simply not
   // a hydrogen.
   const ScatteringPowerAtom* atom = dynamic_cast<const ScatteringPowerAtom*>(p);
   return atom != nullptr && atom->GetAtomicNumber() == 1;
}

// Radius (Angstrom) of the bond criterion: an element's covalent radius; a power that is not an
// element, or an element the table lacks, keeps its own radius. The element is found by its
// atomic number and looked up exactly (a loose lookup reads "Cf" as carbon).
REAL BondRadius(const ScatteringPower& p)
{
   namespace eltbx = cctbx::eltbx;
   const ScatteringPowerAtom* atom = dynamic_cast<const ScatteringPowerAtom*>(&p);
   if (atom != nullptr && atom->GetAtomicNumber() > 0)
   {
      try
      {
         const std::string element = eltbx::tiny_pse::table(atom->GetAtomicNumber()).symbol();
         return eltbx::covalent_radii::table(element, true).radius();
      }
      catch (const std::exception&)
      {
      }
   }
   return p.GetRadius();
}
} // namespace

// Builds the molecule in stages that depend on each other: atoms, bonds found from distances,
// angles found from bonds, then the position in the cell. The restraint targets are the present
// distances and angles, so the new molecule starts out satisfying them.
std::unique_ptr<Molecule> ConvertZScattererToMolecule(const ZScatterer& scatterer)
{
   Crystal& cryst = const_cast<Crystal&>(scatterer.GetCrystal());
   std::unique_ptr<Molecule> mol(new Molecule(cryst, scatterer.GetName()));
   const int n = scatterer.GetAtomCount();
   // These sums give the unweighted mean position, in which atoms without a scattering power count
   // like the others.
   double sx = 0, sy = 0, sz = 0;
   std::set<std::string> used;
   for (int i = 0; i < n; ++i)
   {
      const ZAtom& z = scatterer.GetZAtom(i);
      const REAL x = scatterer.GetXCoord()(i), y = scatterer.GetYCoord()(i),
                 zc = scatterer.GetZCoord()(i);
      // Molecule atom names are unique: a repeated Z-matrix name gets a suffix.
      std::string name = z.GetName();
      // Three atoms named C1 become C1, C1_2 and C1_3. The search also steps over a suffixed name
      // that an earlier atom already carries.
      for (int k = 2; used.count(name) != 0; ++k) name = z.GetName() + "_" + std::to_string(k);
      used.insert(name);
      MolAtom* atom = mol->AddAtom(x, y, zc, z.GetScatteringPower(), name, true);
      if (atom != nullptr) atom->SetOccupancy(z.GetOccupancy());
      sx += x;
      sy += y;
      sz += zc;
   }

   std::vector<MolAtom*> atoms = mol->GetAtomList();
   // Radii are looked up once per atom instead of once per pair. Atoms without a scattering power
   // keep 0 and are skipped by the pair loops.
   std::vector<REAL> radius(atoms.size(), 0);
   for (size_t i = 0; i < atoms.size(); ++i)
      if (const ScatteringPower* p = atoms[i]->GetScatteringPower()) radius[i] = BondRadius(*p);
   for (size_t i = 0; i < atoms.size(); ++i)
   {
      const ScatteringPower* pi = atoms[i]->GetScatteringPower();
      if (pi == nullptr) continue;
      // Starting at i + 1 visits each pair once, so no bond is added twice or from an atom to
      // itself.
      for (size_t j = i + 1; j < atoms.size(); ++j)
      {
         const ScatteringPower* pj = atoms[j]->GetScatteringPower();
         if (pj == nullptr) continue;
         const REAL dx = atoms[j]->GetX() - atoms[i]->GetX(),
                    dy = atoms[j]->GetY() - atoms[i]->GetY(),
                    dz = atoms[j]->GetZ() - atoms[i]->GetZ();
         const REAL d = std::sqrt(dx * dx + dy * dy + dz * dz);
         // Radii of 0.7 and 0.8 give a bond below 1.1 x 1.5 = 1.65. Two hydrogens are never
         // bonded, however close they are.
         if (d < REAL(1.1) * (radius[i] + radius[j]) && !(IsHydrogen(pi) && IsHydrogen(pj)))
            mol->AddBond(*atoms[i], *atoms[j], d, REAL(0.02), 0, true);
      }
   }

   // The angles below are read from this table, so it has to be rebuilt after the last bond is
   // added.
   mol->UpdateConnectivity();
   const MolConnectivityTable& table = mol->GetConnectivityTable();
   for (const auto& entry : table)
   {
      MolAtom& v = *entry.first;
      // Each unordered pair of neighbours of v makes one angle with v at the apex: four neighbours
      // give six angles, and a single neighbour gives none because std::next(a) is already the
      // end.
      for (auto a = entry.second.begin(); a != entry.second.end(); ++a)
         for (auto b = std::next(a); b != entry.second.end(); ++b)
            if (mol->LookupBondAngle(**a, v, **b) == mol->GetBondAngleList().end())
               mol->AddBondAngle(**a, v, **b, ComputeBondAngle(**a, v, **b), REAL(0.02), false);
   }

   // Without atoms the mean would divide by zero, and the position is left as the constructor set
   // it. The Cartesian mean is converted because the molecule's own position is set in fractional
   // coordinates.
   if (n > 0)
   {
      REAL cx = REAL(sx / n), cy = REAL(sy / n), cz = REAL(sz / n);
      cryst.CartToFract(cx, cy, cz);
      mol->SetX(cx);
      mol->SetY(cy);
      mol->SetZ(cz);
   }
   mol->RefreshWindow();
   return mol;
}

} // namespace Delmora
