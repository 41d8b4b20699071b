// Connectivity, rings and the flexibility model of a molecule: stretch modes, flip groups,
// amplitudes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

// Orders sequences atom by atom with MolAtomLess; a sequence that is the start of a longer one
// sorts first. TraceRings collects cycles in a set with such sequences as keys, and FindRings
// keeps the last of several equivalent cycles, so a change of this order also changes which atom a
// reported ring starts from and in which direction it runs.
bool MolAtomSequenceLess::operator()(const std::vector<MolAtom*>& a,
                                     const std::vector<MolAtom*>& b) const
{
   return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), MolAtomLess());
}

// Rebuilds the neighbour table from the bond list unless its clock is strictly newer than both the
// bond and the atom list clocks; equal clocks lead to a rebuild. Each bond is entered from both
// ends, so the table is symmetric. An atom without bonds gets no entry here, which is why readers
// of the table test find() against end().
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

// Depth-first walk over the bonds that adds what it reaches to the set. Atoms already in the set
// act as walls, so callers insert an atom beforehand to keep the walk from crossing it. In a chain
// A-B-C-D, a set holding B and a start at C yields B, C, D and leaves A out. The recursion can
// become as deep as the longest chain of unvisited atoms.
void Molecule::ExpandAtomSet(MolAtom& atom, const MolConnectivityTable& table, MolAtomSet& atoms,
                             const MolAtom* stop) const
{
   // The insertion is also the visited test; without it the walk would circle in a ring forever.
   if (!atoms.insert(&atom).second) return;
   // Tested after the insertion, so the stop atom is itself in the set although its neighbours are
   // not followed. BuildStretchModesTwist relies on that to see whether the walk reached the
   // second axis atom.
   if (&atom == stop) return;
   const MolConnectivityTable::const_iterator pos = table.find(&atom);
   if (pos == table.end()) return;
   for (MolAtom* b : pos->second) ExpandAtomSet(*b, table, atoms, stop);
}

// Follows every path that does not revisit an atom, with the current path kept as a stack. Meeting
// an atom that is already on the path closes a cycle, made of the part from that atom to the end;
// a lead-in such as D in D-A-B-C-A is cut off. The previous atom is passed along so that stepping
// back over the same bond does not count as a cycle. The number of paths grows quickly in strongly
// fused ring systems.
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
   // Undoes the push_back, so the caller's loop goes on to the next neighbour with the path it had
   // before.
   path.pop_back();
}

// Starts a trace from each atom, then reduces the sequences to one per set of atoms. A triangle A,
// B, C is found from three starts in two directions, giving six sequences and one ring. Rings are
// not limited to the smallest ones: two fused six-membered rings give both of them and the
// ten-membered outline.
void Molecule::FindRings() const
{
   UpdateConnectivity();
   // Compared after UpdateConnectivity, because that call may tick the connectivity clock and
   // thereby make the stored rings out of date.
   if (mRingClock > mConnectivityClock) return;
   // The loop below only sets flags to true, so atoms that left a ring have to be cleared first.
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
   // The sorted copies stand in the same order as the set, so sorted[i] belongs to the i-th
   // sequence; the index i in the next loop has to advance together with the iterator s.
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
      // Compares with later entries only, so the last copy in set order survives. For a triangle
      // with A before B before C, that is C, B, A. The size test spares the element comparison for
      // rings of different length.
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
   // The first number counts sequences before the reduction, so a single triangle prints 6 found
   // and 1 unique.
   std::cout << "Rings found :" << sequences.size() << ", " << mRings.size() << " unique."
             << std::endl;
   mRingClock.Tick();
}

//----------------------------------------------------------------------------------------
// Stretch modes

namespace
{
// Used for printed angles only; the modes and restraints work in radians.
const double kToDegrees = 57.29577951308232;

// Uniform in [-1, 1].
inline REAL Symmetric()
{
   return 2 * RandomUnit() - 1;
}

// Cross product a x b.
inline void Cross(const REAL ax, const REAL ay, const REAL az, const REAL bx, const REAL by,
                  const REAL bz, REAL& cx, REAL& cy, REAL& cz)
{
   cx = ay * bz - az * by;
   cy = az * bx - ax * bz;
   cz = ax * by - ay * bx;
}

// Change of a restrained value from deviation e, drawn from the restraint's profile and kept
// within delta + 5 sigma of the ideal value.
REAL RestrainedChange(const REAL e, const REAL sigma, const REAL delta, const REAL scale)
{
   REAL change;
   // With practically no sigma the allowed range is flat: a uniform step, cut at plus and minus
   // delta. With e = 0.05, delta = 0.02, scale = 0.01 and a draw of 0.5, t is 0.055, cut to 0.02,
   // and the change is -0.03. A value that starts outside the range is therefore brought to its
   // edge or inside by one call.
   if (sigma < REAL(1e-6))
   {
      REAL t = e + scale * Symmetric();
      t = std::min(t, delta);
      t = std::max(t, -delta);
      change = t - e;
   }
   else
      change = SampleRestraintDeviation(e, sigma, delta, scale) - e;
   // Limits the resulting deviation, not the step. With delta = 0.02 and sigma = 0.01, m is 0.07;
   // from e = 0.1 a drawn change of -0.01 would leave 0.09, so the change becomes -0.03. The
   // function returns the change to apply, which the callers hand on as a translation or a turn.
   const REAL m = delta + 5 * sigma;
   if (e + change > m)
      change = m - e;
   else if (e + change < -m)
      change = -m - e;
   return change;
}

// Rotational derivatives u x (A - centre) of the atoms of a set, into their motion entries.
void RotationDerivatives(MolAtom* const* atoms, const size_t n, const MolAtom& centre,
                         const REAL ux, const REAL uy, const REAL uz,
                         PositionDerivative* const* motion)
{
   // Entry i of motion must belong to atom i of atoms; MotionSlots provides that pairing. With the
   // axis (0, 0, 1) and an atom at (1, 0, 0) from the centre the entry becomes (0, 1, 0), the
   // displacement per radian. The axis has to be a unit vector, or the derivatives are scaled by
   // its length.
   const REAL cx = centre.GetX(), cy = centre.GetY(), cz = centre.GetZ();
   for (size_t i = 0; i < n; ++i)
   {
      const MolAtom* a = atoms[i];
      PositionDerivative& d = *motion[i];
      Cross(ux, uy, uz, a->GetX() - cx, a->GetY() - cy, a->GetZ() - cz, d.x, d.y, d.z);
   }
}

// Normalises the axis and takes a1 as the centre; another point on the axis would give the same
// cross products. The 1e-10 keeps the division finite when the two axis atoms coincide, and the
// derivatives are then zero.
void TorsionDerivatives(MolAtom* const* atoms, const size_t n, const MolAtom& a1,
                        const MolAtom& a2, PositionDerivative* const* motion)
{
   const REAL vx = a2.GetX() - a1.GetX(), vy = a2.GetY() - a1.GetY(), vz = a2.GetZ() - a1.GetZ();
   const REAL norm = std::sqrt(vx * vx + vy * vy + vz * vz) + REAL(1e-10);
   RotationDerivatives(atoms, n, a1, vx / norm, vy / norm, vz / norm, motion);
}

// Turns the atoms about the line from a1 to a2 (through a1), the molecule's position following.
void TurnAboutAxis(Molecule& mol, const MolAtom& a1, const MolAtom& a2, MolAtom* const* atoms,
                   const size_t n, const REAL change)
{
   mol.RotateAtomSet(a1, true, a2.GetX() - a1.GetX(), a2.GetY() - a1.GetY(), a2.GetZ() - a1.GetZ(),
                     atoms, n, change);
}

void PrintNames(std::ostream& os, const MolAtomSet& atoms)
{
   for (const MolAtom* a : atoms) os << a->GetName() << ",";
}

void PrintBroken(std::ostream& os, const StretchMode& mode)
{
   if (!mode.mBrokenBonds.empty())
   {
      os << std::endl << "       Broken bonds:";
      for (const MolBond* b : mode.mBrokenBonds) os << b->GetName() << ", ";
   }
   if (!mode.mBrokenBondAngles.empty())
   {
      os << std::endl << "       Broken bond angles:";
      for (const MolBondAngle* b : mode.mBrokenBondAngles) os << b->GetName() << ", ";
   }
   if (!mode.mBrokenDihedralAngles.empty())
   {
      os << std::endl << "       Broken dihedral angles:";
      for (const MolDihedralAngle* b : mode.mBrokenDihedralAngles) os << b->GetName() << ", ";
   }
}

// Atoms of the group inside the set.
long CountIn(const MolAtomSet& group, const MolAtomSet& set)
{
   long n = 0;
   for (MolAtom* a : group)
      if (set.count(a) > 0) ++n;
   return n;
}

// A rigid group must move whole (possibly with the extra atoms, which stay in place or turn
// about themselves) or not at all.
bool SplitsRigidGroup(const std::vector<RigidGroup*>& groups, const MolAtomSet& moved,
                      const MolAtom* extra1, const MolAtom* extra2)
{
   for (const RigidGroup* g : groups)
   {
      // Extra atoms count only once the group has a moved atom, and they must not be in the moved
      // set themselves or they would count twice; the builders erase them from it beforehand. For
      // a group A, B, C with A as an axis atom, moving B and C gives 2 + 1 = 3 and is accepted,
      // while moving C alone gives 2 and splits the group.
      long n = CountIn(*g, moved);
      if (n == 0) continue;
      if (extra1 != nullptr && g->count(const_cast<MolAtom*>(extra1)) > 0) ++n;
      if (extra2 != nullptr && g->count(const_cast<MolAtom*>(extra2)) > 0) ++n;
      if (n != long(g->size())) return true;
   }
   return false;
}

// Axes are equal in either direction, as reversing one only changes the sign of the turn. Both
// arguments have the same type, so the comparison of twist with torsion modes is written out in
// BuildStretchModesTwist.
template<class M>
bool SameAxisAndSet(const M& a, const M& b)
{
   return ((a.mpAxisAtom1 == b.mpAxisAtom1 && a.mpAxisAtom2 == b.mpAxisAtom2) ||
           (a.mpAxisAtom1 == b.mpAxisAtom2 && a.mpAxisAtom2 == b.mpAxisAtom1)) &&
          a.mMovedAtoms == b.mMovedAtoms;
}
} // namespace

// Number of broken restraints apart from the mode's own, which is among the broken ones when it
// exists. A bond length mode with its own bond and two angles broken gives 1 + 2 - 1 = 2.
// LinkRestraintsToStretchModes treats a result of 0 as a free mode.
long StretchMode::GetOtherBrokenCount() const
{
   long k = long(mBrokenBonds.size() + mBrokenBondAngles.size() + mBrokenDihedralAngles.size());
   if (HasOwnRestraint()) --k;
   return k;
}

// Returns an array of pointers into mAtomDerivatives, entry i for the i-th moved atom, so that
// CalcDeriv can write motions without a map lookup per atom. The pointers hold as long as the
// map's entries stay in place, hence the full rebuild when the cache flag or one of the sizes
// disagrees.
PositionDerivative* const* StretchMode::MotionSlots(const MolAtomSet& moved)
{
   MolAtom* const* atoms = MovedAtoms(moved);
   // Entries are only added here: a map of another size was changed from outside.
   if (!mCache.slotsValid || mCache.slots.size() != moved.size() ||
       mAtomDerivatives.size() != moved.size())
   {
      // Entries of atoms the set no longer holds would enter the cost derivative.
      mAtomDerivatives.clear();
      mCache.slots.clear();
      for (size_t i = 0; i < moved.size(); ++i) mCache.slots.push_back(&mAtomDerivatives[atoms[i]]);
      mCache.slotsValid = true;
      // The cost terms point into the same map entries and are stale once the map has been
      // cleared.
      mCache.termsValid = false;
   }
   return mCache.slots.data();
}

// Refreshes the array copy of the moved set. The slots are paired with this array by index, so
// they have to be rebuilt after each new copy.
void StretchMode::CopyMovedAtoms(const MolAtomSet& moved)
{
   mCache.atoms.assign(moved.begin(), moved.end());
   mCache.slotsValid = false;
}

// Map and cache are dropped together, because the cached slots and terms hold addresses of the
// map's entries. An empty map stands for a mode that moves no atom.
void StretchMode::ClearAtomDerivatives()
{
   mAtomDerivatives.clear();
   mCache.Reset();
}

namespace
{
// Appends the terms of the restraint's atoms found in the motion map.
template<class List, class Term>
void AddTerms(const List& atoms, const MolAtomMotion& motion, std::vector<Term>& terms)
{
   // The offset 3 * i is where atom i's x, y, z start in the restraint's derivative array; the
   // third atom of an angle reads elements 6 to 8. Atoms absent from the motion map stand still
   // and add nothing, so they get no term.
   for (size_t i = 0; i < atoms.size(); ++i)
   {
      const MolAtomMotion::const_iterator pos = motion.find(atoms[i]);
      if (pos != motion.end()) terms.push_back({&pos->second, int(3 * i)});
   }
}

// The restraint's derivative along the motion (the sum of GetDerivative, term by term).
template<class Term>
inline REAL SumTerms(const Term* t, const Term* end, const REAL* deriv)
{
   REAL d = 0;
   for (; t != end; ++t)
   {
      const REAL* g = deriv + t->offset;
      d += t->motion->x * g[0] + t->motion->y * g[1] + t->motion->z * g[2];
   }
   return d;
}
} // namespace

namespace
{
// Latest change of the molecule's atom and restraint lists (restraints may change atoms).
uint64_t ListsTick(const Molecule& m)
{
   return std::max(std::max(m.GetAtomListClock().GetTick(), m.GetBondListClock().GetTick()),
                   std::max(m.GetBondAngleListClock().GetTick(),
                            m.GetDihedralAngleListClock().GetTick()));
}
} // namespace

// Flattens the broken restraints into one array of terms, one per moving atom, with an end index
// per restraint. A bond with one moving atom followed by an angle with two gives three terms and
// the ends 1 and 3. The order bonds, angles, dihedrals must stay the same as in
// AddCostDerivatives, which walks the ends in step with the restraints.
void StretchMode::BuildCostTerms()
{
   std::vector<MotionTerm>& terms = mCache.terms;
   std::vector<int>& ends = mCache.termEnds;
   terms.clear();
   ends.clear();
   mCache.bonds.assign(mBrokenBonds.begin(), mBrokenBonds.end());
   mCache.angles.assign(mBrokenBondAngles.begin(), mBrokenBondAngles.end());
   mCache.dihedrals.assign(mBrokenDihedralAngles.begin(), mBrokenDihedralAngles.end());
   for (const MolBond* b : mBrokenBonds)
   {
      // Bonds are handled by their two atoms instead of through AddTerms, with offset 0 for the
      // first and 3 for the second.
      const MolAtom* atoms[2] = {&b->GetAtom1(), &b->GetAtom2()};
      for (int i = 0; i < 2; ++i)
      {
         const MolAtomMotion::const_iterator pos = mAtomDerivatives.find(atoms[i]);
         if (pos != mAtomDerivatives.end()) terms.push_back({&pos->second, 3 * i});
      }
      // Pushed even when the restraint contributed no term; a skipped end would shift the ranges
      // of the restraints after it.
      ends.push_back(int(terms.size()));
   }
   for (const MolBondAngle* b : mBrokenBondAngles)
   {
      AddTerms(b->GetAtomList(), mAtomDerivatives, terms);
      ends.push_back(int(terms.size()));
   }
   for (const MolDihedralAngle* b : mBrokenDihedralAngles)
   {
      AddTerms(b->GetAtomList(), mAtomDerivatives, terms);
      ends.push_back(int(terms.size()));
   }
   // Records the state the terms were built from. CostTermsValid compares the map size and the
   // list tick with the current ones before the stored pointers are used again.
   mCache.termsMapSize = mAtomDerivatives.size();
   mCache.termsListTick = ListsTick(*mpMolecule);
   mCache.termsValid = true;
}

bool StretchMode::BrokenArraysMatch() const
{
   return mCache.bonds.size() == mBrokenBonds.size() &&
          mCache.angles.size() == mBrokenBondAngles.size() &&
          mCache.dihedrals.size() == mBrokenDihedralAngles.size();
}

// The tick detects changes in the molecule's atom and restraint lists, after which the stored
// restraint pointers or their atoms may no longer apply. The sizes detect changes to the mode's
// own map and broken sets.
bool StretchMode::CostTermsValid() const
{
   return mCache.termsValid && mCache.termsMapSize == mAtomDerivatives.size() &&
          BrokenArraysMatch() && mCache.termsListTick == ListsTick(*mpMolecule);
}

REAL StretchMode::SumBrokenCosts() const
{
   auto sum = [](const auto& bonds, const auto& angles, const auto& dihedrals)
   {
      REAL s = 0;
      for (const MolBond* b : bonds) s += b->GetCost();
      for (const MolBondAngle* b : angles) s += b->GetCost();
      for (const MolDihedralAngle* b : dihedrals) s += b->GetCost();
      return s;
   };
   // The arrays copy the sets (a set changed in place keeping its size needs
   // ResetDerivativeSlots).
   if (mCache.termsValid && BrokenArraysMatch())
      return sum(mCache.bonds, mCache.angles, mCache.dihedrals);
   return sum(mBrokenBonds, mBrokenBondAngles, mBrokenDihedralAngles);
}

// Applies the chain rule: for each broken restraint, the change of its value along the motion
// times the derivative of its cost with respect to that value, summed into mCostDerivative. The
// motion entries must be filled before the call, since the terms read them through pointers. The
// previous result is overwritten, not added to.
void StretchMode::AddCostDerivatives()
{
   // Terms prepared once per key set of the motion map: each restraint's atoms that move.
   if (!CostTermsValid()) BuildCostTerms();
   const MotionTerm* const terms = mCache.terms.data();
   const int* end = mCache.termEnds.data();
   // Half-open range of the current restraint's terms: first up to *end, after which first moves
   // to that end. The ends 1 and 3 give the ranges 0 to 1 and 1 to 3, and a restraint without
   // terms has an empty range that sums to zero.
   int first = 0;
   mCostDerivative = 0;
   for (const MolBond* b : mCache.bonds)
   {
      mCostDerivative +=
         SumTerms(terms + first, terms + *end, b->GetLengthDerivatives()) * b->GetCostDerivative();
      first = *end++;
   }
   for (const MolBondAngle* b : mCache.angles)
   {
      mCostDerivative +=
         SumTerms(terms + first, terms + *end, b->GetAngleDerivatives()) * b->GetCostDerivative();
      first = *end++;
   }
   for (const MolDihedralAngle* b : mCache.dihedrals)
   {
      mCostDerivative +=
         SumTerms(terms + first, terms + *end, b->GetAngleDerivatives()) * b->GetCostDerivative();
      first = *end++;
   }
}

// The restraint may be null, in which case RandomStretch makes a free step. The constructor leaves
// the moved set to the builder, which starts it with the moved atom and adds the branch behind it.
StretchModeBondLength::StretchModeBondLength(MolAtom& fixedAtom, MolAtom& movedAtom,
                                             const MolBond* restraint)
   : mpFixedAtom(&fixedAtom), mpMovedAtom(&movedAtom), mpBondRestraint(restraint)
{
   mpMolecule = &movedAtom.GetMolecule();
   mAmplitude = REAL(0.1);
}

// A translation gives each moved atom the same derivative, the unit vector from the fixed to the
// moved atom, so one unit of the mode is one unit of bond length. With the moved atom 1.5 along z
// from the fixed one, the vector is (0, 0, 1).
void StretchModeBondLength::CalcDeriv(const bool withCost)
{
   const REAL dx = mpMovedAtom->GetX() - mpFixedAtom->GetX();
   const REAL dy = mpMovedAtom->GetY() - mpFixedAtom->GetY();
   const REAL dz = mpMovedAtom->GetZ() - mpFixedAtom->GetZ();
   const REAL n = std::sqrt(dx * dx + dy * dy + dz * dz);
   if (n < REAL(1e-6)) return;
   const PositionDerivative d(dx / n, dy / n, dz / n);
   PositionDerivative* const* motion = MotionSlots(mMovedAtoms);
   for (size_t i = 0; i < mMovedAtoms.size(); ++i) *motion[i] = d;
   if (withCost) AddCostDerivatives();
}

void StretchModeBondLength::Print(std::ostream& os, const bool full) const
{
   os << mpFixedAtom->GetName() << "-" << mpMovedAtom->GetName();
   if (full)
   {
      os << ", Translated Atoms:";
      PrintNames(os, mMovedAtoms);
   }
}

// Changes the bond length by the signed amount: for a length of 1.5 and a change of 0.03, f is
// 0.02 and the moved atoms shift by 0.03 along the bond. Atoms closer than 1e-6 define no
// direction, so nothing moves then.
void StretchModeBondLength::Stretch(const REAL change)
{
   const REAL dx = mpMovedAtom->GetX() - mpFixedAtom->GetX();
   const REAL dy = mpMovedAtom->GetY() - mpFixedAtom->GetY();
   const REAL dz = mpMovedAtom->GetZ() - mpFixedAtom->GetZ();
   const REAL n = std::sqrt(dx * dx + dy * dy + dz * dz);
   if (n < REAL(1e-6)) return;
   const REAL f = change / n;
   mpMolecule->TranslateAtomSet(MovedAtoms(mMovedAtoms), mMovedAtoms.size(), f * dx, f * dy,
                                f * dz);
}

void StretchModeBondLength::RandomStretch(const REAL amplitude)
{
   const REAL dx = mpMovedAtom->GetX() - mpFixedAtom->GetX();
   const REAL dy = mpMovedAtom->GetY() - mpFixedAtom->GetY();
   const REAL dz = mpMovedAtom->GetZ() - mpFixedAtom->GetZ();
   const REAL n = std::sqrt(dx * dx + dy * dy + dz * dz);
   if (n < REAL(1e-6)) return;
   // Both cases scale the step with the constant 0.1, the value the constructor stores in
   // mAmplitude. TuneStretchModeAmplitudes does not touch bond length modes, so a step here
   // depends only on the amplitude argument and the restraint.
   REAL change;
   if (mpBondRestraint == nullptr)
      change = REAL(0.1) * amplitude * Symmetric();
   else
      change =
         RestrainedChange(n - mpBondRestraint->GetLength0(), mpBondRestraint->GetLengthSigma(),
                          mpBondRestraint->GetLengthDelta(), REAL(0.1) * amplitude);
   const REAL f = change / n;
   mpMolecule->TranslateAtomSet(MovedAtoms(mMovedAtoms), mMovedAtoms.size(), f * dx, f * dy,
                                f * dz);
}

StretchModeBondAngle::StretchModeBondAngle(MolAtom& fixedEnd, MolAtom& vertex, MolAtom& movedEnd,
                                           const MolBondAngle* restraint)
   : mpFixedEndAtom(&fixedEnd), mpVertexAtom(&vertex), mpMovedEndAtom(&movedEnd),
     mpAngleRestraint(restraint)
{
   mpMolecule = &vertex.GetMolecule();
   // Starting value of 3.6 degrees, kept until TuneStretchModeAmplitudes replaces it with one
   // fitted to how far the mode moves the atoms.
   mAmplitude = REAL(2 * M_PI / 100);
}

namespace
{
// Normal (fixed end - vertex) x (moved end - vertex).
void AngleNormal(const MolAtom& f, const MolAtom& v, const MolAtom& m, REAL& wx, REAL& wy, REAL& wz)
{
   // A positive turn of the moved end about this normal opens the angle: with the fixed end along
   // x and the moved end along y the normal is +z, which turns the moved end away from x.
   // RandomStretch can therefore use a change of the angle directly as the turn. The normal
   // vanishes when the three atoms lie on a line, so its length serves as the test for that.
   Cross(f.GetX() - v.GetX(), f.GetY() - v.GetY(), f.GetZ() - v.GetZ(), m.GetX() - v.GetX(),
         m.GetY() - v.GetY(), m.GetZ() - v.GetZ(), wx, wy, wz);
}
} // namespace

void StretchModeBondAngle::CalcDeriv(const bool withCost)
{
   REAL wx, wy, wz;
   AngleNormal(*mpFixedEndAtom, *mpVertexAtom, *mpMovedEndAtom, wx, wy, wz);
   const REAL s = std::sqrt(wx * wx + wy * wy + wz * wz) + REAL(1e-10);
   if (s < REAL(1e-6))
   {
      // On a straight or folded-flat angle the turning plane is undefined. Emptying the map keeps
      // the motions of an earlier conformation from being taken for the present ones.
      ClearAtomDerivatives();
      return;
   }
   PositionDerivative* const* motion = MotionSlots(mMovedAtoms);
   RotationDerivatives(MovedAtoms(mMovedAtoms), mMovedAtoms.size(), *mpVertexAtom, wx / s, wy / s,
                       wz / s, motion);
   if (withCost) AddCostDerivatives();
}

void StretchModeBondAngle::Print(std::ostream& os, const bool full) const
{
   os << mpFixedEndAtom->GetName() << "-" << mpVertexAtom->GetName() << "-"
      << mpMovedEndAtom->GetName();
   if (full)
   {
      os << ", Rotated Atoms:";
      PrintNames(os, mMovedAtoms);
   }
}

void StretchModeBondAngle::Stretch(const REAL change)
{
   REAL wx, wy, wz;
   AngleNormal(*mpFixedEndAtom, *mpVertexAtom, *mpMovedEndAtom, wx, wy, wz);
   mpMolecule->RotateAtomSet(*mpVertexAtom, true, wx, wy, wz, MovedAtoms(mMovedAtoms),
                             mMovedAtoms.size(), change);
}

void StretchModeBondAngle::RandomStretch(const REAL amplitude)
{
   REAL wx, wy, wz;
   AngleNormal(*mpFixedEndAtom, *mpVertexAtom, *mpMovedEndAtom, wx, wy, wz);
   if (std::fabs(wx) + std::fabs(wy) + std::fabs(wz) < REAL(1e-6)) return;
   REAL change;
   if (mpAngleRestraint == nullptr)
      change = mAmplitude * amplitude * Symmetric();
   else
   {
      const MolAtom &f = *mpFixedEndAtom, &v = *mpVertexAtom, &m = *mpMovedEndAtom;
      const REAL b1x = f.GetX() - v.GetX(), b1y = f.GetY() - v.GetY(), b1z = f.GetZ() - v.GetZ();
      const REAL b2x = m.GetX() - v.GetX(), b2y = m.GetY() - v.GetY(), b2z = m.GetZ() - v.GetZ();
      const REAL n1 = b1x * b1x + b1y * b1y + b1z * b1z, n2 = b2x * b2x + b2y * b2y + b2z * b2z;
      // Cosine of the present angle. The 1e-6 under the root keeps the division finite when an end
      // atom sits on the vertex, and the comparisons with 1 and -1 keep rounding from handing acos
      // an argument outside its domain. For perpendicular arms rho is 0 and theta 1.5708; with an
      // ideal angle of 1.6 the deviation passed on is about -0.029.
      const REAL rho = (b1x * b2x + b1y * b2y + b1z * b2z) / std::sqrt(n1 * n2 + REAL(1e-6));
      REAL theta;
      if (rho >= 1)
         theta = 0;
      else if (rho <= -1)
         theta = REAL(M_PI);
      else
         theta = std::acos(rho);
      change =
         RestrainedChange(theta - mpAngleRestraint->GetAngle0(), mpAngleRestraint->GetAngleSigma(),
                          mpAngleRestraint->GetAngleDelta(), mAmplitude * amplitude);
   }
   mpMolecule->RotateAtomSet(*mpVertexAtom, true, wx, wy, wz, MovedAtoms(mMovedAtoms),
                             mMovedAtoms.size(), change);
}

// The dihedral restraint starts out null. FindRestrainingDihedral may set it later and may
// exchange the two axis atoms at the same time, so the order given here is not final.
StretchModeTorsion::StretchModeTorsion(MolAtom& axisAtom1, MolAtom& axisAtom2)
   : mpAxisAtom1(&axisAtom1), mpAxisAtom2(&axisAtom2), mpDihedralRestraint(nullptr)
{
   mpMolecule = &axisAtom1.GetMolecule();
   mAmplitude = REAL(2 * M_PI / 100);
}

void StretchModeTorsion::CalcDeriv(const bool withCost)
{
   PositionDerivative* const* motion = MotionSlots(mMovedAtoms);
   TorsionDerivatives(MovedAtoms(mMovedAtoms), mMovedAtoms.size(), *mpAxisAtom1, *mpAxisAtom2,
                      motion);
   if (withCost) AddCostDerivatives();
}

void StretchModeTorsion::Print(std::ostream& os, const bool full) const
{
   os << mpAxisAtom1->GetName() << "-" << mpAxisAtom2->GetName();
   if (full)
   {
      os << ", Rotated Atoms:";
      PrintNames(os, mMovedAtoms);
   }
}

void StretchModeTorsion::Stretch(const REAL change)
{
   TurnAboutAxis(*mpMolecule, *mpAxisAtom1, *mpAxisAtom2, MovedAtoms(mMovedAtoms),
                 mMovedAtoms.size(), change);
}

void StretchModeTorsion::RandomStretch(const REAL amplitude)
{
   const REAL vx = mpAxisAtom2->GetX() - mpAxisAtom1->GetX();
   const REAL vy = mpAxisAtom2->GetY() - mpAxisAtom1->GetY();
   const REAL vz = mpAxisAtom2->GetZ() - mpAxisAtom1->GetZ();
   if (std::fabs(vx) + std::fabs(vy) + std::fabs(vz) < REAL(1e-6)) return;
   REAL change;
   // With a restraint the step is a change of its angle, applied as a turn about the axis from
   // atom 1 to atom 2. The sign therefore depends on the axis order chosen in
   // FindRestrainingDihedral; exchanging the axis atoms elsewhere would reverse it.
   if (mpDihedralRestraint == nullptr)
      change = mAmplitude * amplitude * Symmetric();
   else
      change = RestrainedChange(mpDihedralRestraint->GetAngle() - mpDihedralRestraint->GetAngle0(),
                                mpDihedralRestraint->GetAngleSigma(),
                                mpDihedralRestraint->GetAngleDelta(), mAmplitude * amplitude);
   mpMolecule->RotateAtomSet(*mpAxisAtom1, true, vx, vy, vz, MovedAtoms(mMovedAtoms),
                             mMovedAtoms.size(), change);
}

StretchModeTwist::StretchModeTwist(MolAtom& axisAtom1, MolAtom& axisAtom2)
   : mpAxisAtom1(&axisAtom1), mpAxisAtom2(&axisAtom2)
{
   mpMolecule = &axisAtom1.GetMolecule();
   mAmplitude = REAL(2 * M_PI / 100);
}

void StretchModeTwist::CalcDeriv(const bool withCost)
{
   PositionDerivative* const* motion = MotionSlots(mMovedAtoms);
   TorsionDerivatives(MovedAtoms(mMovedAtoms), mMovedAtoms.size(), *mpAxisAtom1, *mpAxisAtom2,
                      motion);
   if (withCost) AddCostDerivatives();
}

void StretchModeTwist::Print(std::ostream& os, const bool full) const
{
   os << mpAxisAtom1->GetName() << "/" << mpAxisAtom2->GetName() << "-" << mpAxisAtom2->GetName();
   if (full)
   {
      os << ", Rotated Atoms:";
      PrintNames(os, mMovedAtoms);
   }
}

void StretchModeTwist::Stretch(const REAL change)
{
   TurnAboutAxis(*mpMolecule, *mpAxisAtom1, *mpAxisAtom2, MovedAtoms(mMovedAtoms),
                 mMovedAtoms.size(), change);
}

void StretchModeTwist::RandomStretch(const REAL amplitude)
{
   const REAL vx = mpAxisAtom2->GetX() - mpAxisAtom1->GetX();
   const REAL vy = mpAxisAtom2->GetY() - mpAxisAtom1->GetY();
   const REAL vz = mpAxisAtom2->GetZ() - mpAxisAtom1->GetZ();
   if (std::fabs(vx) + std::fabs(vy) + std::fabs(vz) < REAL(1e-6)) return;
   // A twist has no restraint of its own to draw from, so the step is uniform in both directions.
   // What it does to other restraints is held in the broken sets.
   const REAL change = mAmplitude * amplitude * Symmetric();
   mpMolecule->RotateAtomSet(*mpAxisAtom1, true, vx, vy, vz, MovedAtoms(mMovedAtoms),
                             mMovedAtoms.size(), change);
}

//----------------------------------------------------------------------------------------
// Probe conformations

std::vector<REAL> Molecule::SaveCoordinates() const
{
   // Flat layout with atom i at 3i, 3i + 1 and 3i + 2 in the order of mAtoms. RestoreCoordinates
   // and the displacement sums in TuneStretchModeAmplitudes index it the same way.
   std::vector<REAL> xyz;
   xyz.reserve(3 * mAtoms.size());
   for (const MolAtom* a : mAtoms)
   {
      xyz.push_back(a->GetX());
      xyz.push_back(a->GetY());
      xyz.push_back(a->GetZ());
   }
   return xyz;
}

// Needs three values per atom in the present order of mAtoms, so the atom list must not change
// between saving and restoring. The values are written through the coordinate pointers, and the
// two clocks are then ticked by hand to mark the new positions.
void Molecule::RestoreCoordinates(const std::vector<REAL>& xyz)
{
   size_t k = 0;
   for (MolAtom* a : mAtoms)
   {
      *a->GetXPtr() = xyz[k++];
      *a->GetYPtr() = xyz[k++];
      *a->GetZPtr() = xyz[k++];
   }
   mPositionClock.Tick();
   mClockScatterer.Tick();
}

// Five sets of random coordinates on a scale of 100. In the real structure a derivative can vanish
// through symmetry or a flat arrangement; at random positions that is unlikely, so a restraint
// which the mode does change shows up. Each call takes 15 random numbers per atom and so advances
// the random sequence.
std::vector<std::vector<REAL>> Molecule::MakeProbeConformations() const
{
   std::vector<std::vector<REAL>> probes(5, std::vector<REAL>(3 * mAtoms.size()));
   for (std::vector<REAL>& p : probes)
      for (REAL& v : p) v = RandomUnit() * 100;
   return probes;
}

namespace
{
// Sum over the probes of |d(value)/d(stretch)|, stopping above the threshold unless all.
template<class R>
bool TestRestraint(Molecule& mol, StretchMode& mode, const R& restraint,
                   const std::vector<std::vector<REAL>>& probes, const REAL threshold,
                   const bool all, void (Molecule::*restore)(const std::vector<REAL>&))
{
   // The coordinates have to be set before both the mode's motion and the restraint's derivative
   // are computed, as both depend on them. Absolute values are summed, so the sum cannot fall and
   // stopping early does not alter the answer: at a threshold of 0.01, probes giving 0.004 and
   // 0.009 end the loop at the second. The molecule is left in a probe conformation, and the
   // builders restore the entry coordinates afterwards.
   REAL sum = 0;
   for (const std::vector<REAL>& p : probes)
   {
      (mol.*restore)(p);
      mode.CalcDeriv(false);
      restraint.CalcLogLikelihood(true);
      sum += std::fabs(restraint.GetDerivative(mode.mAtomDerivatives, false));
      if (!all && sum > threshold) break;
   }
   return sum > threshold;
}

template<class R>
long AtomsMoved(const R& restraint, const MolAtomSet& moved)
{
   long k = 0;
   for (MolAtom* a : restraint.GetAtomList())
      if (moved.count(a) > 0) ++k;
   return k;
}
} // namespace

void Molecule::FindBrokenBonds(StretchMode& mode, const std::vector<std::vector<REAL>>& probes,
                               const bool numerical, const REAL threshold, const bool testAll)
{
   mode.mBrokenBonds.clear();
   const MolAtomSet& moved = mode.GetMovedAtoms();
   for (const MolBond* b : mBonds)
   {
      // Number of the bond's atoms that move. With 0 or 2 the bond is carried rigidly or not at
      // all and keeps its length, so it is skipped unless testAll asks for every bond.
      const int k = int(moved.count(const_cast<MolAtom*>(&b->GetAtom1())) +
                        moved.count(const_cast<MolAtom*>(&b->GetAtom2())));
      if (!testAll && k != 1) continue;
      // Without the numerical test a single moved atom is enough to call the bond broken, which
      // suits translations. Rotations need the probes: a bond from a moved atom to one on the axis
      // keeps its length although only one of its atoms moves.
      if (!numerical ||
          TestRestraint(*this, mode, *b, probes, threshold, testAll, &Molecule::RestoreCoordinates))
         mode.mBrokenBonds.insert(b);
   }
}

void Molecule::FindBrokenBondAngles(StretchMode& mode, const std::vector<std::vector<REAL>>& probes,
                                    const REAL threshold, const bool testAll)
{
   mode.mBrokenBondAngles.clear();
   for (const MolBondAngle* b : mBondAngles)
   {
      const long k = AtomsMoved(*b, mode.GetMovedAtoms());
      // With none or all three of its atoms moved an angle keeps its value, since the moved set
      // goes as a rigid body.
      if (!testAll && (k == 0 || k == 3)) continue;
      if (TestRestraint(*this, mode, *b, probes, threshold, testAll, &Molecule::RestoreCoordinates))
         mode.mBrokenBondAngles.insert(b);
   }
}

void Molecule::FindBrokenDihedralAngles(StretchMode& mode,
                                        const std::vector<std::vector<REAL>>& probes,
                                        const REAL threshold, const bool testAll)
{
   mode.mBrokenDihedralAngles.clear();
   for (const MolDihedralAngle* b : mDihedralAngles)
   {
      const long k = AtomsMoved(*b, mode.GetMovedAtoms());
      // The same reasoning with four atoms: a dihedral that is moved whole or left alone cannot
      // change.
      if (!testAll && (k == 0 || k == 4)) continue;
      if (TestRestraint(*this, mode, *b, probes, threshold, testAll, &Molecule::RestoreCoordinates))
         mode.mBrokenDihedralAngles.insert(b);
   }
}

//----------------------------------------------------------------------------------------
// Builders. The probes work on the atoms' coordinates only; the entry coordinates are kept
// aside and put back bit for bit, fixed coordinates included, and no saved set is made.

void Molecule::BuildStretchModesBondLength()
{
   UpdateConnectivity();
   mBondLengthModes.clear();
   // The free and restraint mode lists hold pointers to elements of the mode lists, which would
   // dangle once a list is cleared or an element erased. LinkRestraintsToStretchModes fills them
   // again, so it has to run after the builders.
   mFreeModes.clear();
   mRestraintModes.clear();
   ++mModelGeneration;
   // Half the atoms, rounded up: 3 for both five and six atoms. It makes the builder prefer moving
   // the smaller part of the molecule.
   const size_t h = (mAtoms.size() + 1) / 2;
   for (MolBond* bond : mBonds)
      for (int side = 0; side < 2; ++side)
      {
         MolAtom& moved = side == 0 ? bond->GetAtom1() : bond->GetAtom2();
         MolAtom& fixed = side == 0 ? bond->GetAtom2() : bond->GetAtom1();
         StretchModeBondLength mode(fixed, moved, bond);
         mode.mMovedAtoms.insert(&moved);
         for (MolAtom* nb : mNeighbours[&moved])
            if (nb != &fixed) ExpandAtomSet(*nb, mNeighbours, mode.mMovedAtoms);
         // The walk reached the fixed atom by another way, so the bond is in a ring and its two
         // sides cannot be separated. The other side would meet the same ring, hence break and not
         // continue.
         if (mode.mMovedAtoms.count(&fixed) > 0) break;
         if (mode.mMovedAtoms.size() > h) continue;
         mBondLengthModes.push_back(mode);
         // With an even number of atoms in one connected molecule the other side is then just as
         // large, and moving it would be the same stretch again.
         if (mode.mMovedAtoms.size() == h) break;
      }
   for (std::list<StretchModeBondLength>::iterator m = mBondLengthModes.begin();
        m != mBondLengthModes.end();)
      if (SplitsRigidGroup(mRigidGroups, m->mMovedAtoms, nullptr, nullptr))
         m = mBondLengthModes.erase(m);
      else
         ++m;
   // At choice 2 a mode survives only if it disturbs no restraint other than its own. The tests
   // run from bonds to angles to dihedrals and stop at the first reason to drop the mode; a mode
   // that is kept has all three broken sets filled.
   const bool strict = mFlexibilityOption.GetChoice() == 2;
   if (!mBondLengthModes.empty())
   {
      const std::vector<REAL> entry = SaveCoordinates();
      const std::vector<std::vector<REAL>> probes = MakeProbeConformations();
      for (std::list<StretchModeBondLength>::iterator m = mBondLengthModes.begin();
           m != mBondLengthModes.end();)
      {
         FindBrokenBonds(*m, probes, false, REAL(0.01), false);
         // The mode's own bond is among the broken ones, as its moved atom moves and its fixed
         // atom does not, so one is subtracted before the comparison with zero.
         bool drop = strict && long(m->mBrokenBonds.size()) - (m->mpBondRestraint ? 1 : 0) > 0;
         if (!drop)
         {
            FindBrokenBondAngles(*m, probes, REAL(0.01), false);
            drop = strict && !m->mBrokenBondAngles.empty();
         }
         if (!drop)
         {
            FindBrokenDihedralAngles(*m, probes, REAL(0.01), false);
            drop = strict && !m->mBrokenDihedralAngles.empty();
         }
         if (drop)
            m = mBondLengthModes.erase(m);
         else
            ++m;
      }
      RestoreCoordinates(entry);
   }
   std::cout << "List of Bond Length stretch modes" << std::endl;
   for (const StretchModeBondLength& m : mBondLengthModes)
   {
      std::cout << "   Bond:" << m.mpFixedAtom->GetName() << "-" << m.mpMovedAtom->GetName()
                << ", Translated Atoms:  ";
      PrintNames(std::cout, m.mMovedAtoms);
      if (m.mpBondRestraint != nullptr)
         std::cout << " ; restrained to length=" << m.mpBondRestraint->GetLength0()
                   << ", sigma=" << m.mpBondRestraint->GetLengthSigma()
                   << ", delta=" << m.mpBondRestraint->GetLengthDelta();
      PrintBroken(std::cout, m);
      std::cout << std::endl;
   }
   mBondLengthModeClock.Tick();
}

void Molecule::BuildStretchModesBondAngle()
{
   UpdateConnectivity();
   mBondAngleModes.clear();
   mFreeModes.clear();
   mRestraintModes.clear();
   ++mModelGeneration;
   const size_t h = (mAtoms.size() + 1) / 2;
   for (MolAtom* v : mAtoms)
   {
      const MolConnectivityTable::const_iterator pos = mNeighbours.find(v);
      if (pos == mNeighbours.end() || pos->second.size() < 2) continue;
      const MolAtomSet& nbs = pos->second;
      for (MolAtomSet::const_iterator b1 = nbs.begin(); b1 != nbs.end(); ++b1)
         for (MolAtomSet::const_iterator b2 = std::next(b1); b2 != nbs.end(); ++b2)
         {
            const std::vector<MolBondAngle*>::const_iterator found =
               static_cast<const Molecule*>(this)->LookupBondAngle(**b1, *v, **b2);
            const MolBondAngle* restraint = found == mBondAngles.end() ? nullptr : *found;
            // Each pair of neighbours gives two candidates, one for each end that can turn while
            // the other stays. In a three-atom molecule h is 2, and both ends qualify with one
            // moved atom each.
            for (int side = 0; side < 2; ++side)
            {
               MolAtom& moved = side == 0 ? **b1 : **b2;
               MolAtom& fixed = side == 0 ? **b2 : **b1;
               StretchModeBondAngle mode(fixed, *v, moved, restraint);
               mode.mMovedAtoms.insert(&moved);
               // The vertex is inserted to wall off the rest of the molecule during the walk and
               // is erased afterwards because it stays in place. In a ring the walk can also
               // arrive at the fixed end, which is erased for the same reason. Neighbouring atoms
               // taken along in that case show up as broken restraints in the probes.
               mode.mMovedAtoms.insert(v);
               for (MolAtom* nb : mNeighbours[&moved])
                  if (nb != v) ExpandAtomSet(*nb, mNeighbours, mode.mMovedAtoms);
               mode.mMovedAtoms.erase(&fixed);
               mode.mMovedAtoms.erase(v);
               if (!mode.mMovedAtoms.empty() && mode.mMovedAtoms.size() < h)
                  mBondAngleModes.push_back(mode);
            }
         }
   }
   for (std::list<StretchModeBondAngle>::iterator m = mBondAngleModes.begin();
        m != mBondAngleModes.end();)
      if (SplitsRigidGroup(mRigidGroups, m->mMovedAtoms, m->mpVertexAtom, nullptr))
         m = mBondAngleModes.erase(m);
      else
         ++m;
   const bool strict = mFlexibilityOption.GetChoice() == 2;
   if (!mBondAngleModes.empty())
   {
      const std::vector<REAL> entry = SaveCoordinates();
      const std::vector<std::vector<REAL>> probes = MakeProbeConformations();
      for (std::list<StretchModeBondAngle>::iterator m = mBondAngleModes.begin();
           m != mBondAngleModes.end();)
      {
         FindBrokenBonds(*m, probes, true, REAL(0.01), false);
         bool drop = strict && !m->mBrokenBonds.empty();
         if (!drop)
         {
            FindBrokenBondAngles(*m, probes, REAL(0.01), false);
            drop = strict && long(m->mBrokenBondAngles.size()) - (m->mpAngleRestraint ? 1 : 0) > 0;
         }
         if (!drop)
         {
            FindBrokenDihedralAngles(*m, probes, REAL(0.01), false);
            drop = strict && !m->mBrokenDihedralAngles.empty();
         }
         if (drop)
            m = mBondAngleModes.erase(m);
         else
            ++m;
      }
      RestoreCoordinates(entry);
   }
   std::cout << "List of Bond Angle stretch modes" << std::endl;
   for (const StretchModeBondAngle& m : mBondAngleModes)
   {
      std::cout << "   Angle:" << m.mpFixedEndAtom->GetName() << "-" << m.mpVertexAtom->GetName()
                << "-" << m.mpMovedEndAtom->GetName() << ", Rotated Atoms:  ";
      PrintNames(std::cout, m.mMovedAtoms);
      if (m.mpAngleRestraint != nullptr)
         std::cout << " ; restrained to angle=" << m.mpAngleRestraint->GetAngle0() * kToDegrees
                   << "\xB0, sigma=" << m.mpAngleRestraint->GetAngleSigma() * kToDegrees
                   << "\xB0, delta=" << m.mpAngleRestraint->GetAngleDelta() * kToDegrees << "\xB0";
      PrintBroken(std::cout, m);
      std::cout << std::endl;
   }
   mBondAngleModeClock.Tick();
}

namespace
{
// The last dihedral restraint about the mode's bond with exactly one end atom moved; the
// axis is then ordered so that its second atom is bonded to the moved end.
void FindRestrainingDihedral(StretchModeTorsion& mode,
                             const std::vector<MolDihedralAngle*>& dihedrals)
{
   for (const MolDihedralAngle* d : dihedrals)
   {
      const MolAtom *a2 = &d->GetAtom2(), *a3 = &d->GetAtom3();
      if (!((a2 == mode.mpAxisAtom1 && a3 == mode.mpAxisAtom2) ||
            (a2 == mode.mpAxisAtom2 && a3 == mode.mpAxisAtom1)))
         continue;
      // If neither end atom moves, or both turn together about the axis, the dihedral keeps its
      // value and cannot restrain the mode; exactly one must move.
      const int c1 = int(mode.mMovedAtoms.count(const_cast<MolAtom*>(&d->GetAtom1())));
      const int c4 = int(mode.mMovedAtoms.count(const_cast<MolAtom*>(&d->GetAtom4())));
      if (c1 + c4 != 1) continue;
      mode.mpDihedralRestraint = d;
      MolAtom* b = const_cast<MolAtom*>(a2);
      MolAtom* c = const_cast<MolAtom*>(a3);
      // For a dihedral A-B-C-D the axis runs from B to C when D moves and from C to B when A
      // moves. The loop does not stop at a match, so a later restraint replaces an earlier one;
      // the axis test above accepts both directions and still works after an exchange.
      if (c4 == 1)
      {
         mode.mpAxisAtom1 = b;
         mode.mpAxisAtom2 = c;
      }
      else
      {
         mode.mpAxisAtom1 = c;
         mode.mpAxisAtom2 = b;
      }
   }
}
} // namespace

void Molecule::BuildStretchModesTorsion()
{
   UpdateConnectivity();
   mTorsionModes.clear();
   mFreeModes.clear();
   mRestraintModes.clear();
   ++mModelGeneration;
   const size_t half = (mAtoms.size() + 1) / 2;
   // Appends the candidate unless it duplicates a mode; 1: retained at half, 0 otherwise.
   auto consider = [&](StretchModeTorsion& mode) -> int
   {
      // The axis atoms were in the set as walls for the walk. A turn about their line leaves them
      // in place, so they must not count as moved in the restraint search, the duplicate test or
      // the size limits.
      mode.mMovedAtoms.erase(mode.mpAxisAtom1);
      mode.mMovedAtoms.erase(mode.mpAxisAtom2);
      FindRestrainingDihedral(mode, mDihedralAngles);
      for (const StretchModeTorsion& m : mTorsionModes)
         if (SameAxisAndSet(m, mode)) return -1;
      const size_t k = mode.mMovedAtoms.size();
      // An empty set would be a turn of nothing, and more than half the atoms is left to the mode
      // that turns the smaller part. Rejected candidates return -1, so they never end the caller's
      // loop.
      if (k == 0 || k > half) return -1;
      mTorsionModes.push_back(mode);
      return k == half ? 1 : 0;
   };
   // First pass: everything attached to one end of the bond turns together. The second pass below
   // turns a single branch of that end at a time. When an end has just one branch both passes
   // produce the same set, and the duplicate test in consider drops the second one.
   for (MolBond* bond : mBonds)
   {
      MolAtom& a1 = bond->GetAtom1();
      MolAtom& a2 = bond->GetAtom2();
      for (int side = 0; side < 2; ++side)
      {
         MolAtom& s = side == 0 ? a1 : a2;
         StretchModeTorsion mode(a1, a2);
         mode.mMovedAtoms.insert(&a1);
         mode.mMovedAtoms.insert(&a2);
         for (MolAtom* m : mNeighbours[&s])
            if (m != &a1 && m != &a2) ExpandAtomSet(*m, mNeighbours, mode.mMovedAtoms);
         // Turning one side or the other gives the same change of shape, so once a set of exactly
         // half the atoms is accepted the opposite side is not tried.
         if (consider(mode) == 1) break;
      }
   }
   for (MolBond* bond : mBonds)
   {
      MolAtom& a1 = bond->GetAtom1();
      MolAtom& a2 = bond->GetAtom2();
      for (int side = 0; side < 2; ++side)
      {
         MolAtom& s = side == 0 ? a1 : a2;
         const MolAtomSet nbs = mNeighbours[&s];
         for (MolAtom* m : nbs)
         {
            if (m == &a1 || m == &a2) continue;
            StretchModeTorsion mode(a1, a2);
            mode.mMovedAtoms.insert(&a1);
            mode.mMovedAtoms.insert(&a2);
            ExpandAtomSet(*m, mNeighbours, mode.mMovedAtoms);
            if (consider(mode) == 1) break;
         }
      }
   }
   // Both axis atoms are passed as extra atoms: they stay in place during the turn, so a rigid
   // group that includes them still moves as a whole.
   for (std::list<StretchModeTorsion>::iterator m = mTorsionModes.begin();
        m != mTorsionModes.end();)
      if (SplitsRigidGroup(mRigidGroups, m->mMovedAtoms, m->mpAxisAtom1, m->mpAxisAtom2))
         m = mTorsionModes.erase(m);
      else
         ++m;
   const bool strict = mFlexibilityOption.GetChoice() == 2;
   if (!mTorsionModes.empty())
   {
      const std::vector<REAL> entry = SaveCoordinates();
      const std::vector<std::vector<REAL>> probes = MakeProbeConformations();
      for (std::list<StretchModeTorsion>::iterator m = mTorsionModes.begin();
           m != mTorsionModes.end();)
      {
         FindBrokenBonds(*m, probes, true, REAL(0.01), false);
         bool drop = strict && !m->mBrokenBonds.empty();
         if (!drop)
         {
            FindBrokenBondAngles(*m, probes, REAL(0.01), false);
            drop = strict && !m->mBrokenBondAngles.empty();
         }
         if (!drop)
         {
            FindBrokenDihedralAngles(*m, probes, REAL(0.01), false);
            drop = strict &&
                   long(m->mBrokenDihedralAngles.size()) - (m->mpDihedralRestraint ? 1 : 0) > 0;
         }
         if (drop)
            m = mTorsionModes.erase(m);
         else
            ++m;
      }
      RestoreCoordinates(entry);
   }
   std::cout << "List of Dihedral Angle stretch modes(" << mTorsionModes.size() << ")" << std::endl;
   for (const StretchModeTorsion& m : mTorsionModes)
   {
      std::cout << "   Dihedral Angle:" << m.mpAxisAtom1->GetName() << "-"
                << m.mpAxisAtom2->GetName() << ", Rotated Atoms:  ";
      PrintNames(std::cout, m.mMovedAtoms);
      if (m.mpDihedralRestraint != nullptr)
         std::cout << std::endl
                   << "      ->restrained by dihedral angle " << m.mpDihedralRestraint->GetName()
                   << "to :" << m.mpDihedralRestraint->GetAngle0() * kToDegrees
                   << "\xB0, sigma=" << m.mpDihedralRestraint->GetAngleSigma() * kToDegrees
                   << "\xB0, delta=" << m.mpDihedralRestraint->GetAngleDelta() * kToDegrees
                   << "\xB0";
      PrintBroken(std::cout, m);
      std::cout << std::endl;
   }
   mTorsionModeClock.Tick();
}

void Molecule::BuildStretchModesTwist()
{
   UpdateConnectivity();
   mTwistModes.clear();
   mFreeModes.clear();
   mRestraintModes.clear();
   ++mModelGeneration;
   const size_t n = mAtoms.size();
   const size_t half = (n + 1) / 2;
   for (size_t i = 0; i < n; ++i)
   {
      MolAtom* a = mAtoms[i];
      const MolConnectivityTable::const_iterator pos = mNeighbours.find(a);
      if (pos == mNeighbours.end()) continue;
      // Considers pairs of atoms that need not be bonded. Each neighbour q of the first atom
      // starts a fragment, which turns about the line joining the pair. Starting j at i + 1 visits
      // each pair once, as the direction of the axis does not matter.
      for (size_t j = i + 1; j < n; ++j)
      {
         MolAtom* b = mAtoms[j];
         for (MolAtom* q : pos->second)
         {
            if (q == b) continue;
            StretchModeTwist mode(*a, *b);
            mode.mMovedAtoms.insert(a);
            // The first atom is a wall and the second the stop atom, so the walk collects what
            // lies between them with its side branches and does not run on past the second. If the
            // second was not reached, the fragment does not connect the pair and is skipped.
            ExpandAtomSet(*q, mNeighbours, mode.mMovedAtoms, b);
            if (mode.mMovedAtoms.count(b) == 0) continue;
            // The sizes still include the two axis atoms, so 3 means one atom that turns. With ten
            // atoms half is 5, which lets fragments of one or two turning atoms through.
            if (mode.mMovedAtoms.size() < 3 || mode.mMovedAtoms.size() >= half) continue;
            mode.mMovedAtoms.erase(a);
            mode.mMovedAtoms.erase(b);
            if (mode.mMovedAtoms.empty() || mode.mMovedAtoms.size() >= n / 2) continue;
            bool duplicate = false;
            for (const StretchModeTwist& m : mTwistModes)
               if (SameAxisAndSet(m, mode)) duplicate = true;
            // Twists that repeat a torsion mode are left out, which works only if the torsion
            // modes have been built before this method runs.
            for (const StretchModeTorsion& m : mTorsionModes)
               if (((m.mpAxisAtom1 == a && m.mpAxisAtom2 == b) ||
                    (m.mpAxisAtom1 == b && m.mpAxisAtom2 == a)) &&
                   m.mMovedAtoms == mode.mMovedAtoms)
                  duplicate = true;
            if (!duplicate) mTwistModes.push_back(mode);
         }
      }
   }
   const bool strict = mFlexibilityOption.GetChoice() == 2;
   if (!mTwistModes.empty())
   {
      const std::vector<REAL> entry = SaveCoordinates();
      const std::vector<std::vector<REAL>> probes = MakeProbeConformations();
      for (std::list<StretchModeTwist>::iterator m = mTwistModes.begin(); m != mTwistModes.end();)
      {
         // Every restraint is tested here, without the shortcut of counting moved atoms, and the
         // sums run over all five probes. Bonds use a higher threshold, 0.1, than angles and
         // dihedrals.
         FindBrokenBonds(*m, probes, true, REAL(0.1), true);
         FindBrokenBondAngles(*m, probes, REAL(0.01), true);
         FindBrokenDihedralAngles(*m, probes, REAL(0.01), true);
         if (SplitsRigidGroup(mRigidGroups, m->mMovedAtoms, m->mpAxisAtom1, m->mpAxisAtom2) ||
             (strict && m->BreaksAnyRestraint()))
            m = mTwistModes.erase(m);
         else
            ++m;
      }
      RestoreCoordinates(entry);
   }
   std::cout << "List of Twist stretch modes(" << mTwistModes.size() << ")" << std::endl;
   for (const StretchModeTwist& m : mTwistModes)
   {
      std::cout << "   Twist mode:" << m.mpAxisAtom1->GetName() << "-" << m.mpAxisAtom2->GetName()
                << ", Rotated Atoms:  ";
      PrintNames(std::cout, m.mMovedAtoms);
      PrintBroken(std::cout, m);
      std::cout << std::endl;
   }
   mTwistModeClock.Tick();
}

//----------------------------------------------------------------------------------------
// Flip groups

void Molecule::BuildFlipGroups()
{
   UpdateConnectivity();
   if (mFlipGroupClock > mConnectivityClock) return;
   mFlipGroups.clear();
   const size_t n = mAtoms.size();
   const bool relaxed = mFlexibilityOption.GetChoice() == 0;
   for (MolAtom* a : mAtoms)
   {
      const MolConnectivityTable::const_iterator pos = mNeighbours.find(a);
      // Two neighbours are exchanged and at least one more is needed for the exchange to make a
      // difference. A centre with four neighbours has six pairs, each of which can give a rotation
      // group and, at choice 0, a second group as well.
      if (pos == mNeighbours.end() || pos->second.size() < 3) continue;
      const MolAtomSet& nbs = pos->second;
      for (MolAtomSet::const_iterator x = nbs.begin(); x != nbs.end(); ++x)
         for (MolAtomSet::const_iterator y = std::next(x); y != nbs.end(); ++y)
         {
            if (relaxed)
            {
               MolFlipGroup group(*a, **x, **y);
               bool ring = false;
               size_t total = 0;
               for (MolAtom* w : nbs)
               {
                  if (w == *x || w == *y) continue;
                  // The central atom is the wall, so the branch holds what hangs on w alone. If it
                  // reaches one of the exchange atoms the branch is tied into a ring with it and
                  // cannot be turned separately, and the whole group is given up.
                  MolAtomSet branch;
                  branch.insert(a);
                  ExpandAtomSet(*w, mNeighbours, branch);
                  branch.erase(a);
                  if (branch.count(*x) > 0 || branch.count(*y) > 0) ring = true;
                  total += branch.size();
                  group.mMovedBranches.push_back(std::make_pair(w, branch));
               }
               // Accepted if the moved branches hold at most half of the molecule, so with ten
               // atoms at most five.
               if (!ring && 2 * total <= n) mFlipGroups.push_back(group);
            }
            MolFlipGroup group(*a, **x, **y);
            // The second kind of group moves the exchange atoms themselves, with both of their
            // branches in one set. It is stored as a single entry under the central atom, and
            // ApplyFlip turns that set by half a turn.
            MolAtomSet moved;
            moved.insert(a);
            ExpandAtomSet(**x, mNeighbours, moved);
            ExpandAtomSet(**y, mNeighbours, moved);
            moved.erase(a);
            if (2 * moved.size() > n) continue;
            group.mMovedBranches.push_back(std::make_pair(a, moved));
            mFlipGroups.push_back(group);
         }
   }
   SaveParamSet(mScratchParamSet);
   mFlipGroupClock.Tick();
}

void Molecule::ApplyFlip(const MolFlipGroup& group)
{
   const MolAtom& c = *group.mpCentralAtom;
   const MolAtom& a1 = *group.mpExchangeAtom1;
   const MolAtom& a2 = *group.mpExchangeAtom2;
   if (group.IsRotationGroup())
   {
      // Half a turn about the line through the central atom and the midpoint of the exchange
      // atoms. With the centre at the origin and the atoms at (1, 1, 0) and (-1, 1, 0) the axis
      // lies along y and the two change places; with unequal bond lengths they exchange directions
      // only.
      RotateAtomSet(c, true, c.GetX() - (a1.GetX() + a2.GetX()) / 2,
                    c.GetY() - (a1.GetY() + a2.GetY()) / 2, c.GetZ() - (a1.GetZ() + a2.GetZ()) / 2,
                    group.mMovedBranches.back().second, REAL(M_PI));
      return;
   }
   // A vector of zero length is left as it is, which avoids dividing by zero.
   auto unit = [](REAL& x, REAL& y, REAL& z)
   {
      const REAL n = std::sqrt(x * x + y * y + z * z);
      if (n > 0)
      {
         x /= n;
         y /= n;
         z /= n;
      }
   };
   REAL u1x = a1.GetX() - c.GetX(), u1y = a1.GetY() - c.GetY(), u1z = a1.GetZ() - c.GetZ();
   REAL u2x = a2.GetX() - c.GetX(), u2y = a2.GetY() - c.GetY(), u2z = a2.GetZ() - c.GetZ();
   unit(u1x, u1y, u1z);
   unit(u2x, u2y, u2z);
   if (std::fabs(u1x * u2x + u1y * u2y + u1z * u2z) <= REAL(0.05)) return;
   REAL nx, ny, nz;
   Cross(u1x, u1y, u1z, u2x, u2y, u2z, nx, ny, nz);
   unit(nx, ny, nz);
   REAL wx = a2.GetX() - a1.GetX(), wy = a2.GetY() - a1.GetY(), wz = a2.GetZ() - a1.GetZ();
   unit(wx, wy, wz);
   REAL mx = c.GetX() - (a1.GetX() + a2.GetX()) / 2, my = c.GetY() - (a1.GetY() + a2.GetY()) / 2,
        mz = c.GetZ() - (a1.GetZ() + a2.GetZ()) / 2;
   unit(mx, my, mz);
   // Each remaining branch is turned about the line through the centre parallel to the one joining
   // the exchange atoms, so that its first atom lands on the mirrored side of their plane. The
   // branch turns as a rigid body and is not itself mirrored. The axis vectors are computed before
   // the loop and the centre is in no branch, so the order of the branches does not matter.
   for (const std::pair<MolAtom*, MolAtomSet>& entry : group.mMovedBranches)
   {
      const MolAtom& r = *entry.first;
      REAL vx = r.GetX() - c.GetX(), vy = r.GetY() - c.GetY(), vz = r.GetZ() - c.GetZ();
      unit(vx, vy, vz);
      const REAL o = vx * wx + vy * wy + vz * wz;
      // Squared length of the part of the unit vector v perpendicular to the axis. At zero the
      // branch atom lies on the axis and no turn can move it; the negated test also skips a value
      // that is not a number.
      const REAL q = 1 - o * o;
      if (!(q > 0)) continue;
      // Sine of the turn that would bring the branch atom into the plane; twice that turn takes it
      // equally far to the other side. An atom 30 degrees above the plane gives p = -0.5, theta =
      // -30 degrees and a turn of -60.
      const REAL p = -(vx * nx + vy * ny + vz * nz) / std::sqrt(q);
      REAL theta;
      if (p >= 1)
         theta = REAL(M_PI / 2);
      else if (p <= -1)
         theta = REAL(-M_PI / 2);
      else
         theta = std::asin(p);
      // The arcsine covers only directions on the same side as m. For an atom 30 degrees off the
      // plane on the opposite side theta becomes 180 + 30 = 210 degrees, and the doubled turn of
      // 420 equals 60, which mirrors it there too.
      if (vx * mx + vy * my + vz * mz < 0) theta = REAL(M_PI) - theta;
      RotateAtomSet(c, true, wx, wy, wz, entry.second, 2 * theta);
   }
}

//----------------------------------------------------------------------------------------
// Amplitudes

void Molecule::TuneStretchModeAmplitudes()
{
   const size_t n = mAtoms.size();
   if (n == 0) return;
   // The conformation, orientation and position come back exactly (fixed values too).
   const long initial = CreateParamSet("Initial Configuration");
   const std::vector<REAL> entry = SaveCoordinates();
   const Quaternion orientation = mOrientation;
   const REAL x0 = mXYZ(0), y0 = mXYZ(1), z0 = mXYZ(2);
   // Until finish runs, mAmplitude holds the sum of the measured displacements and not an angle,
   // so it has to start from zero.
   for (StretchModeBondAngle& m : mBondAngleModes) m.mAmplitude = 0;
   for (StretchModeTorsion& m : mTorsionModes) m.mAmplitude = 0;
   for (StretchModeTwist& m : mTwistModes) m.mAmplitude = 0;
   double turnSum = 0;
   std::vector<REAL> p0;
   auto displacement = [&]() -> REAL
   {
      REAL sum = 0;
      for (size_t i = 0; i < n; ++i)
      {
         const REAL dx = mAtoms[i]->GetX() - p0[3 * i];
         const REAL dy = mAtoms[i]->GetY() - p0[3 * i + 1];
         const REAL dz = mAtoms[i]->GetZ() - p0[3 * i + 2];
         sum += std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      return sum;
   };
   auto probe = [&](const MolAtom& centre, const REAL vx, const REAL vy, const REAL vz,
                    const MolAtomSet& set) -> REAL
   {
      // Turns the set by 0.01 radians, measures how far the atoms went from p0, and turns back, so
      // the next mode is measured from the same conformation.
      RotateAtomSet(centre, false, vx, vy, vz, set, REAL(0.01));
      const REAL d = displacement();
      RotateAtomSet(centre, false, vx, vy, vz, set, REAL(-0.01));
      return d;
   };
   // Averages over 100 random conformations, because how far a turn carries the atoms depends on
   // the shape. The reference p0 and the centroid belong to one pass and are taken again after
   // each randomisation.
   for (int pass = 0; pass < 100; ++pass)
   {
      RandomizeParameters();
      p0 = SaveCoordinates();
      REAL cx = 0, cy = 0, cz = 0;
      for (size_t i = 0; i < n; ++i)
      {
         cx += p0[3 * i];
         cy += p0[3 * i + 1];
         cz += p0[3 * i + 2];
      }
      cx /= REAL(n);
      cy /= REAL(n);
      cz /= REAL(n);
      for (StretchModeBondAngle& m : mBondAngleModes)
      {
         REAL wx, wy, wz;
         AngleNormal(*m.mpFixedEndAtom, *m.mpVertexAtom, *m.mpMovedEndAtom, wx, wy, wz);
         m.mAmplitude += probe(*m.mpVertexAtom, wx, wy, wz, m.mMovedAtoms);
      }
      for (StretchModeTorsion& m : mTorsionModes)
         m.mAmplitude += probe(*m.mpAxisAtom1, m.mpAxisAtom2->GetX() - m.mpAxisAtom1->GetX(),
                               m.mpAxisAtom2->GetY() - m.mpAxisAtom1->GetY(),
                               m.mpAxisAtom2->GetZ() - m.mpAxisAtom1->GetZ(), m.mMovedAtoms);
      for (StretchModeTwist& m : mTwistModes)
         m.mAmplitude += probe(*m.mpAxisAtom1, m.mpAxisAtom2->GetX() - m.mpAxisAtom1->GetX(),
                               m.mpAxisAtom2->GetY() - m.mpAxisAtom1->GetY(),
                               m.mpAxisAtom2->GetZ() - m.mpAxisAtom1->GetZ(), m.mMovedAtoms);
      // Ten turns of the whole molecule about its centroid per pass, made on the saved numbers
      // only, so the atoms themselves are not moved. They measure the displacement that the
      // present mRotationAmplitude causes.
      for (int k = 0; k < 10; ++k)
      {
         const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
         const Quaternion q =
            Quaternion::FromAxisAngle(mRotationAmplitude, REAL(r3), REAL(r2), REAL(r1));
         for (size_t i = 0; i < n; ++i)
         {
            const REAL x = p0[3 * i] - cx, y = p0[3 * i + 1] - cy, z = p0[3 * i + 2] - cz;
            REAL xr = x, yr = y, zr = z;
            q.Rotate(xr, yr, zr);
            turnSum += std::sqrt((x - xr) * (x - xr) + (y - yr) * (y - yr) + (z - zr) * (z - zr));
         }
      }
   }
   // A mode whose probes displace nothing keeps a finite amplitude; no turn exceeds pi.
   auto finish = [&](StretchMode& m, const char* kind, const std::string& head)
   {
      const REAL mean = m.mAmplitude / REAL(100 * n);
      // The mean is the displacement per atom for a turn of 0.01 radians, so 0.001 / mean is the
      // turn that moves the atoms by 0.1 on average. A mean of 0.005 gives 0.2 radians, about 11.5
      // degrees.
      REAL amplitude = mean > 0 ? REAL(0.001) / mean : REAL(2 * M_PI / 100);
      // A tiny positive mean can overflow the quotient to infinity, and this check puts the
      // default in its place.
      if (!std::isfinite(amplitude)) amplitude = REAL(2 * M_PI / 100);
      amplitude = std::min(amplitude, REAL(M_PI));
      // Modes that disturb restraints take steps a tenth as large, so 0.2 becomes 0.02 radians.
      // The broken sets come from the builders, which therefore have to run before the tuning.
      if (m.BreaksAnyRestraint()) amplitude *= REAL(0.1);
      m.mAmplitude = amplitude;
      std::cout << kind << head << ":";
      PrintNames(std::cout, m.GetMovedAtoms());
      std::cout << ": base rotation=" << double(amplitude) * kToDegrees << std::endl;
   };
   for (StretchModeBondAngle& m : mBondAngleModes)
      finish(m, "ANGLE :",
             m.mpFixedEndAtom->GetName() + "-" + m.mpVertexAtom->GetName() + "-" +
                m.mpMovedEndAtom->GetName());
   for (StretchModeTorsion& m : mTorsionModes)
      finish(m, "TORSION :", m.mpAxisAtom1->GetName() + "-" + m.mpAxisAtom2->GetName());
   for (StretchModeTwist& m : mTwistModes)
      finish(m, "TWIST :", m.mpAxisAtom1->GetName() + "-" + m.mpAxisAtom2->GetName());
   // 100 passes of ten turns make 1000 samples per atom. The rotation amplitude is scaled towards
   // a mean displacement of 0.1: an amplitude of 0.05 with a mean of 0.2 becomes 0.025. It is then
   // held between 0.18 and 72 degrees, and the negated comparison also replaces a value that is
   // not a number.
   const double mean = turnSum / (1000.0 * double(n));
   if (mean > 0) mRotationAmplitude = REAL(mRotationAmplitude * 0.1 / mean);
   if (!(mRotationAmplitude >= REAL(M_PI / 1000))) mRotationAmplitude = REAL(M_PI / 1000);
   if (mRotationAmplitude > REAL(0.4 * M_PI)) mRotationAmplitude = REAL(0.4 * M_PI);
   // The parameter set goes back first and the saved raw values after it, so that the exact
   // numbers have the last word. The temporary set is erased so that repeated tuning does not pile
   // up saved sets.
   RestoreParamSet(initial);
   EraseParamSet(initial);
   RestoreCoordinates(entry);
   mOrientation = orientation;
   mOrientationClock.Tick();
   mXYZ(0) = x0;
   mXYZ(1) = y0;
   mXYZ(2) = z0;
   mClockScatterer.Tick();
}

//----------------------------------------------------------------------------------------
// Free and restraint-changing modes

void Molecule::LinkRestraintsToStretchModes()
{
   // These three tables serve the printed report alone; the division into free and restraint modes
   // further down uses the modes' broken sets directly.
   std::map<const MolBond*, std::vector<StretchMode*>, MolRestraintLess<MolBond>> bonds;
   std::map<const MolBondAngle*, std::vector<StretchMode*>, MolRestraintLess<MolBondAngle>> angles;
   std::map<const MolDihedralAngle*, std::vector<StretchMode*>, MolRestraintLess<MolDihedralAngle>>
      dihedrals;
   // Addresses of the list elements, which stay valid until a builder changes its list. The method
   // therefore has to run again after any builder has run.
   std::vector<StretchMode*> all;
   for (StretchModeBondLength& m : mBondLengthModes) all.push_back(&m);
   for (StretchModeBondAngle& m : mBondAngleModes) all.push_back(&m);
   for (StretchModeTorsion& m : mTorsionModes) all.push_back(&m);
   for (StretchModeTwist& m : mTwistModes) all.push_back(&m);
   auto add = [](auto& table, auto* restraint, StretchMode* mode)
   {
      std::vector<StretchMode*>& v = table[restraint];
      // A mode's own restraint is entered first and usually appears again in its broken set, so
      // the search keeps the mode from being listed twice.
      if (std::find(v.begin(), v.end(), mode) == v.end()) v.push_back(mode);
   };
   for (StretchModeBondLength& m : mBondLengthModes)
      if (m.mpBondRestraint != nullptr) add(bonds, m.mpBondRestraint, &m);
   for (StretchModeBondAngle& m : mBondAngleModes)
      if (m.mpAngleRestraint != nullptr) add(angles, m.mpAngleRestraint, &m);
   for (StretchModeTorsion& m : mTorsionModes)
      if (m.mpDihedralRestraint != nullptr) add(dihedrals, m.mpDihedralRestraint, &m);
   for (StretchMode* m : all)
   {
      for (const MolBond* b : m->mBrokenBonds) add(bonds, b, m);
      for (const MolBondAngle* b : m->mBrokenBondAngles) add(angles, b, m);
      for (const MolDihedralAngle* b : m->mBrokenDihedralAngles) add(dihedrals, b, m);
   }
   auto print = [](const char* kind, const auto& table)
   {
      for (const auto& entry : table)
      {
         std::cout << kind << entry.first->GetName()
                   << " is modified by the stretch modes:" << std::endl;
         for (const StretchMode* m : entry.second)
         {
            std::cout << "      ";
            m->Print(std::cout, true);
            std::cout << std::endl;
         }
      }
   };
   print("Bond ", bonds);
   print("Bond Angle ", angles);
   print("Dihedral Angle ", dihedrals);
   mFreeModes.clear();
   mRestraintModes.clear();
   // The cached arrays copy the broken sets, and the size checks would miss a set refilled with
   // the same number of restraints. Resetting each mode here makes the first use start from the
   // current sets.
   for (StretchMode* m : all) m->ResetDerivativeSlots();
   ++mModelGeneration;
   // Each mode goes into exactly one of the two lists. A torsion whose only broken restraint is
   // its own dihedral counts 0 and is free; one that also changes an angle counts 1 and goes to
   // the restraint modes.
   for (StretchMode* m : all)
      if (m->GetOtherBrokenCount() == 0)
         mFreeModes.push_back(m);
      else
         mRestraintModes.push_back(m);
}

} // namespace Delmora
