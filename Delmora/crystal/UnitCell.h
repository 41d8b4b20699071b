// Lattice parameters and space group of a crystal, with the reciprocal-lattice (B)
// and orthonormalisation matrices used by every geometric computation.
#ifndef DELMORA_UNITCELL_H
#define DELMORA_UNITCELL_H

#include <iosfwd>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/SpaceGroup.h"

namespace Delmora
{

/// Unit cell: a, b, c (Angstrom), alpha, beta, gamma (radians) and the space group.
///
/// With the constraint option at 0 ("Yes (Default)") the lattice follows the crystal system
/// of the space group. Cartesian coordinates: x along a, y in the (a, b) plane, z along c*.
/// The B matrix has its own frame (x along a*, z along c).
class UnitCell : public RefinableObj
{
public:
   /// 10, 11, 12 Angstrom, pi/2 + 0.1, 0.2, 0.3 rad, "P1".
   UnitCell();
   /// Same lattice and space group, fresh parameters and clocks, same constraint choice.
   UnitCell(const UnitCell& old);
   UnitCell& operator=(const UnitCell&) = delete;
   ~UnitCell() override;
   const std::string& GetClassName() const override;

   virtual void PrintInfo(std::ostream& os) const;
   /// Sets the space group, then the lattice (angles in radians) and the name. A lattice
   /// that does not describe a real cell is refused (DelmoraException) and nothing changes.
   virtual void Init(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
                     const REAL gamma, const std::string& spaceGroupSymbol,
                     const std::string& name);
   virtual void InitOptions();

   /// Creates the six lattice parameters, or updates which of them are used.
   void InitParameters();
   /// Lattice parameter i (0-5) with the crystal-system constraints applied.
   REAL GetLatticeParameter(const int i) const;
   /// Writes the constrained values into the stored lattice parameters.
   void ApplyLatticeConstraints();
   /// Recomputes the four matrices when the lattice, space group or option changed.
   /// Throws DelmoraException when the lattice does not describe a real cell.
   void UpdateMatrices() const;

   const RealMatrix& GetReciprocalMatrix() const;
   const RealMatrix& GetReciprocalMatrixInverse() const;
   const RealMatrix& GetFractToCartMatrix() const;
   const RealMatrix& GetCartToFractMatrix() const;
   /// Fractional to Cartesian (Angstrom), in place.
   void FractToCart(REAL& x, REAL& y, REAL& z) const;
   /// Cartesian to fractional, in place.
   void CartToFract(REAL& x, REAL& y, REAL& z) const;
   /// Cell volume (Angstrom^3) of the constrained lattice.
   REAL GetVolume() const;

   const SpaceGroup& GetSpaceGroup() const { return mSpaceGroup; }
   SpaceGroup& GetSpaceGroup() { return mSpaceGroup; }
   const RefinableObjClock& GetClockLatticePar() const { return mClockLatticePar; }
   const RefinableObjClock& GetClockMetricMatrix() const { return mClockMetricMatrix; }
   const RefinableObjClock& GetClockLatticeParUpdate() const { return mClockLatticeParUpdate; }
   /// "Constrain Lattice to SpaceGroup Symmetry": 0 yes, 1 no.
   RefObjOpt& GetConstraintOption() { return mConstrainLatticeToSpaceGroup; }
   const RefObjOpt& GetConstraintOption() const { return mConstrainLatticeToSpaceGroup; }

   /// True when the six values (radians) describe a cell of positive volume.
   static bool IsRealCell(const REAL a, const REAL b, const REAL c, const REAL alpha,
                          const REAL beta, const REAL gamma);

   /// Shortest and longest cell edge (Angstrom) taken from a file: beyond them the cell
   /// matrices cannot be inverted in single precision.
   static constexpr REAL kMinCellLength = 1e-3f;
   static constexpr REAL kMaxCellLength = 1e6f;
   /// Why the lattice parameter i (0..5: a, b, c in Angstrom, then alpha, beta, gamma in
   /// radians) cannot be one of a cell, as in "a = 0 is not a length from 0.001 to 1e+06
   /// Angstrom"; an empty text when it can.
   static std::string LatticeParameterFault(const int i, const REAL value);
   /// Why the six values cannot be a cell (a parameter's fault, or angles that give no
   /// volume); an empty text when they are one.
   static std::string CellFault(const REAL a, const REAL b, const REAL c, const REAL alpha,
                                const REAL beta, const REAL gamma);
   /// The cell fault of the current lattice parameters (after the constraints).
   std::string CellFault() const;

protected:
   /// Applies the crystal-system constraints of the current group and option to v[0..5].
   void ConstrainValues(REAL* v) const;
   /// Which of b, c, alpha, beta, gamma take part (a always does).
   void UsedFlags(bool used[6]) const;
   /// True when the written-back constraints are newer than all their inputs.
   bool ConstraintsUpToDate() const;

   RealVector mCellDim;
   SpaceGroup mSpaceGroup;
   mutable RealMatrix mBMatrix;
   mutable RealMatrix mBMatrixInvert;
   mutable RealMatrix mOrthMatrix;
   mutable RealMatrix mOrthMatrixInvert;
   RefinableObjClock mClockLatticePar;
   mutable RefinableObjClock mClockMetricMatrix;
   RefinableObjClock mClockLatticeParUpdate;
   RefObjOpt mConstrainLatticeToSpaceGroup;
   mutable REAL mScratch[6];
};

} // namespace Delmora

#endif
