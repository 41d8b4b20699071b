// Space-group symmetry: a cctbx sgtbx space group plus the derived values and
// REAL tables that the structure-factor and distance code read many times per trial.
#ifndef DELMORA_SPACEGROUP_H
#define DELMORA_SPACEGROUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableParType.h"

namespace cctbx
{
namespace sgtbx
{
class space_group;
}
}

namespace Delmora
{

class SpaceGroup;

/// Parallelepiped (fractional bounds) enclosing the asymmetric unit, from cctbx's brick.
class AsymmetricBox
{
public:
   AsymmetricBox();
   /// Takes the bounds of the cctbx brick of the group's type (and prints the brick).
   void SetFromSpaceGroup(const SpaceGroup& group);
   REAL Xmin() const { return mXmin; }
   REAL Xmax() const { return mXmax; }
   REAL Ymin() const { return mYmin; }
   REAL Ymax() const { return mYmax; }
   REAL Zmin() const { return mZmin; }
   REAL Zmax() const { return mZmax; }

private:
   REAL mXmin, mXmax, mYmin, mYmax, mZmin, mZmax;
};

/// Space group of a unit cell.
///
/// The symbol may be a Hermann-Mauguin symbol (optionally ":1", ":2", ":R", ":H"),
/// a number, or a Hall symbol. The stored symbol is the Hermann-Mauguin symbol of the
/// matched tabulated setting, plus ":" and the extension when the setting has one.
class SpaceGroup
{
public:
   /// One symmetry operation as REAL: rotation row by row, then translation.
   struct SMx
   {
      REAL mx[9];
      REAL tr[3];
   };
   /// One lattice (centring) translation as REAL.
   struct TRx
   {
      REAL tr[3];
   };

   /// P1, fully set up.
   SpaceGroup();
   /// Same symmetry (its own cctbx object), fresh clock.
   SpaceGroup(const SpaceGroup& old);
   /// Takes the symmetry of `old`; ticks this group's clock (its links are kept).
   SpaceGroup& operator=(const SpaceGroup& old);
   ~SpaceGroup();

   /// Sets the group from a symbol. An unreadable symbol, or a Hall symbol that matches
   /// no tabulated setting, is refused with a message and the previous group is kept.
   /// Never throws.
   void SetSymbol(const std::string& symbol);

   const std::string& GetSymbol() const { return mSymbol; }
   const cctbx::sgtbx::space_group& GetSymmetryObject() const { return *mpCCTbxSpaceGroup; }
   bool IsCentrosymmetric() const { return mHasInversionCenter; }
   bool IsInversionCentreAtOrigin() const { return mIsInversionCenterAtOrigin; }
   /// Operations stored by cctbx (n_smx: without inversion and centring).
   int32_t GetSymmetryCount() const { return mNbSym; }
   /// Lattice translations, (0,0,0) included.
   int32_t GetTranslationCount() const { return mNbTrans; }
   int32_t GetNumber() const { return mSpaceGroupNumber; }
   /// '1', '2' (origin choice), 'R', 'H' (rhombohedral / hexagonal axes) or 0.
   char GetExtension() const { return mExtension; }
   /// 0, 1 or 2 (a, b, c) for numbers 3-15; 0 otherwise.
   int32_t GetUniqueAxis() const { return mUniqueAxisId; }
   const std::vector<SMx>& GetOperationTable() const { return mvSym; }
   const std::vector<TRx>& GetTranslationTable() const { return mvTrans; }
   const AsymmetricBox& GetAsymmetricBox() const { return mAsymmetricUnit; }
   const RefinableObjClock& GetClock() const { return mClock; }
   RefinableObjClock& GetClock() { return mClock; }
   /// Inversion translation over its denominator (0,0,0 when not centrosymmetric).
   void GetInversionTranslation(REAL& x, REAL& y, REAL& z) const;
   /// Schoenflies, Hall symbol of the matched tabulated setting.
   const std::string& GetSchoenfliesSymbol() const { return mSchoenflies; }
   const std::string& GetHallSymbol() const { return mHall; }
   const std::string& GetHermannMauguinSymbol() const { return mHM; }

   /// One row (x, y, z) per symmetric position. Rows: for each lattice translation (outer)
   /// and each operation (inner); with the inversion, the inverted copies follow.
   /// uniqueOnly reduces to [0,1) and drops rows within 1e-5 of an earlier row.
   RealMatrix GetEquivalentPositions(const REAL x, const REAL y, const REAL z,
                                     const bool noInversion = false, const bool noCentring = false,
                                     const bool uniqueOnly = false) const;
   /// One row (h, k, l) per symmetry-equivalent index (cctbx's order and count).
   RealMatrix GetEquivalentReflections(const REAL h, const REAL k, const REAL l) const;
   /// cctbx's epsilon of the index rounded to integers (halves away from zero).
   int32_t ReflectionEpsilon(const REAL h, const REAL k, const REAL l) const;
   /// Description on standard output.
   void Print() const;

private:
   /// Rebuilds flags, tables, box from the current cctbx object and matched setting.
   void InitDerived(const std::string& hm, const std::string& hall, const std::string& schoenflies,
                    int32_t number, char extension);

   std::string mSymbol;
   cctbx::sgtbx::space_group* mpCCTbxSpaceGroup;
   bool mHasInversionCenter;
   bool mIsInversionCenterAtOrigin;
   AsymmetricBox mAsymmetricUnit;
   RefinableObjClock mClock;
   int32_t mUniqueAxisId;
   int32_t mNbSym;
   int32_t mNbTrans;
   int32_t mSpaceGroupNumber;
   char mExtension;
   std::vector<SMx> mvSym;
   std::vector<TRx> mvTrans;
   std::string mHM, mHall, mSchoenflies;
};

} // namespace Delmora

#endif
