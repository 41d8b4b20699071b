// Connectivity, atom-set expansion and rings of a molecule.
#include <algorithm>
#include <iostream>

#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

bool MolAtomSequenceLess::operator()(const std::vector<MolAtom*>& a,
                                     const std::vector<MolAtom*>& b) const
{
   return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), MolAtomLess());
}

void Molecule::UpdateConnectivity() const
{
   if (mConnectivityClock > mBondListClock && mConnectivityClock > mAtomListClock) return;
   mNeighbours.clear();
   for (MolBond* bond : mBonds)
   {
      MolAtom* a = &bond->GetAtom1();
      MolAtom* b = &bond->GetAtom2();
      mNeighbours[a].insert(b);
      mNeighbours[b].insert(a);
   }
   mConnectivityClock.Tick();
}

const MolConnectivityTable& Molecule::GetConnectivityTable() const
{
   UpdateConnectivity();
   return mNeighbours;
}

void Molecule::ExpandAtomSet(MolAtom& atom, const MolConnectivityTable& table, MolAtomSet& atoms,
                             const MolAtom* stop) const
{
   if (!atoms.insert(&atom).second) return;
   if (&atom == stop) return;
   const MolConnectivityTable::const_iterator pos = table.find(&atom);
   if (pos == table.end()) return;
   for (MolAtom* b : pos->second) ExpandAtomSet(*b, table, atoms, stop);
}

void Molecule::TraceRings(MolAtom& atom, MolAtom* previous, const MolConnectivityTable& table,
                          std::vector<MolAtom*>& path, MolAtomSequenceSet& rings) const
{
   const std::vector<MolAtom*>::iterator found = std::find(path.begin(), path.end(), &atom);
   if (found != path.end())
   {
      rings.insert(std::vector<MolAtom*>(found, path.end()));
      return;
   }
   path.push_back(&atom);
   const MolConnectivityTable::const_iterator pos = table.find(&atom);
   if (pos != table.end())
      for (MolAtom* b : pos->second)
         if (b != previous) TraceRings(*b, &atom, table, path, rings);
   path.pop_back();
}

void Molecule::FindRings() const
{
   UpdateConnectivity();
   if (mRingClock > mConnectivityClock) return;
   for (MolAtom* a : mAtoms) a->SetIsInRing(false);
   mRings.clear();
   MolAtomSequenceSet sequences;
   std::vector<MolAtom*> path;
   for (MolAtom* a : mAtoms)
   {
      path.clear();
      TraceRings(*a, a, mNeighbours, path, sequences);
   }
   // One copy of each cycle: the last of the sequences holding the same atoms.
   std::vector<std::vector<MolAtom*>> sorted;
   sorted.reserve(sequences.size());
   for (const std::vector<MolAtom*>& s : sequences)
   {
      sorted.push_back(s);
      std::sort(sorted.back().begin(), sorted.back().end(), MolAtomLess());
   }
   size_t i = 0;
   for (MolAtomSequenceSet::const_iterator s = sequences.begin(); s != sequences.end(); ++s, ++i)
   {
      bool unique = true;
      for (size_t j = i + 1; j < sorted.size() && unique; ++j)
         if (sorted[j].size() == sorted[i].size() && sorted[j] == sorted[i]) unique = false;
      if (!unique) continue;
      mRings.push_back(std::list<MolAtom*>(s->begin(), s->end()));
      std::cout << "Found ring:";
      for (MolAtom* a : *s)
      {
         a->SetIsInRing(true);
         std::cout << a->GetName() << " ";
      }
      std::cout << std::endl;
   }
   std::cout << "Rings found :" << sequences.size() << ", " << mRings.size() << " unique."
             << std::endl;
   mRingClock.Tick();
}

} // namespace Delmora
