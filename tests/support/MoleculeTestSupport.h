// A crystal with carbon and hydrogen powers and one molecule in it, for the molecule tests.
#ifndef TARSEL_TESTS_MOLECULETESTSUPPORT_H
#define TARSEL_TESTS_MOLECULETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"

namespace tarsel_test
{

/// Degrees to radians.
inline double Rad(const double degrees)
{
   return degrees * M_PI / 180;
}

/// Crystal "Cryst" (P1, 10 A, right angles by default) holding powers C and H and the
/// molecule "Mol" at fractional (0.5, 0.5, 0.5). The crystal owns everything.
class MoleculeInCrystal
{
public:
   explicit MoleculeInCrystal(const double a = 10, const double b = 10, const double c = 10,
                              const double alpha = 90, const double beta = 90,
                              const double gamma = 90, const std::string& group = "P1")
      : crystal(new Delmora::Crystal(a, b, c, Delmora::REAL(Rad(alpha)), Delmora::REAL(Rad(beta)),
                                     Delmora::REAL(Rad(gamma)), group))
   {
      crystal->SetName("Cryst");
      carbon = new Delmora::ScatteringPowerAtom("C", "C", 1.5);
      hydrogen = new Delmora::ScatteringPowerAtom("H", "H", 2.0);
      crystal->InsertScatteringPower(carbon);
      crystal->InsertScatteringPower(hydrogen);
      mol = new Delmora::Molecule(*crystal, "Mol");
      crystal->InsertScatterer(mol);
      mol->SetX(0.5);
      mol->SetY(0.5);
      mol->SetZ(0.5);
   }
   ~MoleculeInCrystal() { delete crystal; }
   MoleculeInCrystal(const MoleculeInCrystal&) = delete;
   MoleculeInCrystal& operator=(const MoleculeInCrystal&) = delete;

   /// Adds a carbon atom.
   Delmora::MolAtom& Add(const std::string& name, const double x, const double y, const double z,
                         const Delmora::ScatteringPower* power = nullptr)
   {
      Delmora::MolAtom* a = mol->AddAtom(Delmora::REAL(x), Delmora::REAL(y), Delmora::REAL(z),
                                         power != nullptr ? power : carbon, name, false);
      EXPECT_NE(a, nullptr) << name;
      return *a;
   }
   Delmora::MolAtom& Atom(const std::string& name) { return **mol->FindAtom(name); }

   Delmora::Crystal* crystal;
   Delmora::ScatteringPowerAtom* carbon;
   Delmora::ScatteringPowerAtom* hydrogen;
   Delmora::Molecule* mol;
};

} // namespace tarsel_test

#endif
