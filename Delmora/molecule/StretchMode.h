// Stretch modes: prepared moves of a group of a molecule's atoms that change one bond length,
// bond angle, torsion or twist, with the restraints each move changes.
#ifndef DELMORA_STRETCHMODE_H
#define DELMORA_STRETCHMODE_H

#include <list>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "Delmora/molecule/MoleculeRestraints.h"

namespace Delmora
{

typedef std::set<const MolBond*, MolRestraintLess<MolBond>> MolBondSet;
typedef std::set<const MolBondAngle*, MolRestraintLess<MolBondAngle>> MolBondAngleSet;
typedef std::set<const MolDihedralAngle*, MolRestraintLess<MolDihedralAngle>> MolDihedralAngleSet;

struct StretchMode
{
   virtual ~StretchMode() = default;
   /// Position derivatives of the moved atoms along the mode; withCost also the derivative of
   /// the broken restraints' cost (their derivatives must be current).
   virtual void CalcDeriv(const bool withCost = true) = 0;
   /// One-line description, no line end.
   virtual void Print(std::ostream& os, const bool full = true) const = 0;
   /// Moves by `change` (Angstrom or radian).
   virtual void Stretch(const REAL change) = 0;
   /// A random change of scale mAmplitude * amplitude, shaped by the mode's own restraint.
   virtual void RandomStretch(const REAL amplitude) = 0;
   /// The atoms the mode moves.
   virtual const MolAtomSet& GetMovedAtoms() const = 0;
   /// Number of broken restraints other than the mode's own.
   long GetOtherBrokenCount() const;
   bool BreaksAnyRestraint() const
   {
      return !mBrokenBonds.empty() || !mBrokenBondAngles.empty() || !mBrokenDihedralAngles.empty();
   }

   MolBondSet mBrokenBonds;
   MolBondAngleSet mBrokenBondAngles;
   MolDihedralAngleSet mBrokenDihedralAngles;
   REAL mCostDerivative = 0;
   MolAtomMotion mAtomDerivatives;
   Molecule* mpMolecule = nullptr;
   REAL mAmplitude = 0;

   /// Sum of the stored costs of the broken restraints (bonds, bond angles, dihedral angles,
   /// each in set order).
   REAL SumBrokenCosts() const;

   /// Forgets the prepared entries of the fast path (after a change of the atom sets or of
   /// mAtomDerivatives' keys made outside CalcDeriv).
   void ResetDerivativeSlots() { mCache.Reset(); }

protected:
   /// Adds the cost derivatives of the broken restraints along mAtomDerivatives.
   void AddCostDerivatives();
   virtual bool HasOwnRestraint() const = 0;
   /// The entries of mAtomDerivatives for the moved atoms, in set order (made on first use).
   PositionDerivative* const* MotionSlots(const MolAtomSet& moved);
   /// Clears mAtomDerivatives (and the entries that point into it).
   void ClearAtomDerivatives();
   /// The moved atoms in set order, as an array (made again when the set changed size; a set
   /// changed in place keeping its size needs ResetDerivativeSlots, as for the slots).
   MolAtom* const* MovedAtoms(const MolAtomSet& moved)
   {
      if (mCache.atoms.size() != moved.size()) CopyMovedAtoms(moved);
      return mCache.atoms.data();
   }

private:
   /// One atom of a broken restraint found in mAtomDerivatives: its motion and the offset of
   /// its derivatives in the restraint's derivative array.
   struct MotionTerm
   {
      const PositionDerivative* motion;
      int offset;
   };
   /// Pointers into this mode's mAtomDerivatives: a copy of the mode starts without them.
   struct DerivativeCache
   {
      DerivativeCache() = default;
      DerivativeCache(const DerivativeCache&) {}
      DerivativeCache& operator=(const DerivativeCache&)
      {
         Reset();
         return *this;
      }
      void Reset()
      {
         slotsValid = false;
         termsValid = false;
         atoms.clear();
      }
      std::vector<PositionDerivative*> slots;
      std::vector<MolAtom*> atoms;
      std::vector<MotionTerm> terms;
      /// End in `terms` of each broken restraint's terms (bonds, bond angles, dihedrals).
      std::vector<int> termEnds;
      /// The broken restraints, in set order, when the terms were made.
      std::vector<const MolBond*> bonds;
      std::vector<const MolBondAngle*> angles;
      std::vector<const MolDihedralAngle*> dihedrals;
      size_t termsMapSize = 0;
      /// Latest tick of the molecule's atom and restraint lists when the terms were made.
      uint64_t termsListTick = 0;
      bool slotsValid = false;
      bool termsValid = false;
   };
   void BuildCostTerms();
   void CopyMovedAtoms(const MolAtomSet& moved);
   /// The prepared terms and restraint arrays match the motion map and the broken sets.
   bool CostTermsValid() const;
   /// True when the cached arrays of broken restraints are those of the sets (by size).
   bool BrokenArraysMatch() const;
   DerivativeCache mCache;
};

struct StretchModeBondLength : public StretchMode
{
   StretchModeBondLength(MolAtom& fixedAtom, MolAtom& movedAtom, const MolBond* restraint);
   void CalcDeriv(const bool withCost = true) override;
   void Print(std::ostream& os, const bool full = true) const override;
   void Stretch(const REAL change) override;
   void RandomStretch(const REAL amplitude) override;
   const MolAtomSet& GetMovedAtoms() const override { return mMovedAtoms; }

   MolAtom* mpFixedAtom;
   MolAtom* mpMovedAtom;
   const MolBond* mpBondRestraint;
   MolAtomSet mMovedAtoms;

protected:
   bool HasOwnRestraint() const override { return mpBondRestraint != nullptr; }
};

struct StretchModeBondAngle : public StretchMode
{
   StretchModeBondAngle(MolAtom& fixedEnd, MolAtom& vertex, MolAtom& movedEnd,
                        const MolBondAngle* restraint);
   void CalcDeriv(const bool withCost = true) override;
   void Print(std::ostream& os, const bool full = true) const override;
   void Stretch(const REAL change) override;
   void RandomStretch(const REAL amplitude) override;
   const MolAtomSet& GetMovedAtoms() const override { return mMovedAtoms; }

   MolAtom* mpFixedEndAtom;
   MolAtom* mpVertexAtom;
   MolAtom* mpMovedEndAtom;
   const MolBondAngle* mpAngleRestraint;
   MolAtomSet mMovedAtoms;

protected:
   bool HasOwnRestraint() const override { return mpAngleRestraint != nullptr; }
};

struct StretchModeTorsion : public StretchMode
{
   StretchModeTorsion(MolAtom& axisAtom1, MolAtom& axisAtom2);
   void CalcDeriv(const bool withCost = true) override;
   void Print(std::ostream& os, const bool full = true) const override;
   void Stretch(const REAL change) override;
   void RandomStretch(const REAL amplitude) override;
   const MolAtomSet& GetMovedAtoms() const override { return mMovedAtoms; }

   MolAtom* mpAxisAtom1;
   MolAtom* mpAxisAtom2;
   const MolDihedralAngle* mpDihedralRestraint;
   MolAtomSet mMovedAtoms;

protected:
   bool HasOwnRestraint() const override { return mpDihedralRestraint != nullptr; }
};

struct StretchModeTwist : public StretchMode
{
   StretchModeTwist(MolAtom& axisAtom1, MolAtom& axisAtom2);
   void CalcDeriv(const bool withCost = true) override;
   void Print(std::ostream& os, const bool full = true) const override;
   void Stretch(const REAL change) override;
   void RandomStretch(const REAL amplitude) override;
   const MolAtomSet& GetMovedAtoms() const override { return mMovedAtoms; }

   MolAtom* mpAxisAtom1;
   MolAtom* mpAxisAtom2;
   MolAtomSet mMovedAtoms;

protected:
   bool HasOwnRestraint() const override { return false; }
};

/// Atoms whose places a flip exchanges about a central atom, with the branches it moves.
struct MolFlipGroup
{
   MolFlipGroup(MolAtom& central, MolAtom& exchange1, MolAtom& exchange2)
      : mpCentralAtom(&central), mpExchangeAtom1(&exchange1), mpExchangeAtom2(&exchange2)
   {
   }
   MolAtom* mpCentralAtom;
   MolAtom* mpExchangeAtom1;
   MolAtom* mpExchangeAtom2;
   /// (root atom, atoms moved with it); a single entry rooted at the central atom makes a
   /// rotation group, otherwise an exchange group.
   std::list<std::pair<MolAtom*, MolAtomSet>> mMovedBranches;
   bool IsRotationGroup() const
   {
      return !mMovedBranches.empty() && mMovedBranches.back().first == mpCentralAtom;
   }
};

/// One atom of a molecule described as a Z-matrix row (indices in the atom list).
struct MolZMatrixRow
{
   const ScatteringPower* mScatteringPower = nullptr;
   int32_t mBondAtom = 0;
   int32_t mAngleAtom = 0;
   int32_t mDihedralAtom = 0;
   REAL mBondLength = 0;
   REAL mAngle = 0;
   REAL mDihedral = 0;
};

} // namespace Delmora

#endif
