// Smallest real run of the library: builds rock salt, prints its description and
// minimal distances, and writes it as CIF.
#include <fstream>
#include <iostream>

#include "Delmora/Atom.h"
#include "Delmora/Crystal.h"
#include "Delmora/ScatteringPower.h"

using namespace Delmora;

int main()
{
   Crystal* cryst = new Crystal(5.62f, 5.62f, 5.62f, "F m -3 m");
   cryst->SetName("NaCl");
   ScatteringPowerAtom* na = new ScatteringPowerAtom("Na", "Na", 1.0f);
   ScatteringPowerAtom* cl = new ScatteringPowerAtom("Cl", "Cl", 1.0f);
   cryst->InsertScatteringPower(na);
   cryst->InsertScatteringPower(cl);
   cryst->InsertScatterer(new Atom(0, 0, 0, "Na1", na));
   cryst->InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "Cl1", cl));
   cryst->PrintInfo(std::cout);
   cryst->PrintMinDistances(std::cout);
   std::ofstream out("Tarsel-demo.cif");
   cryst->WriteCif(out);
   out.close();
   std::cout << "Crystal written to Tarsel-demo.cif" << std::endl;
   delete cryst;
   return out ? 0 : 1;
}
