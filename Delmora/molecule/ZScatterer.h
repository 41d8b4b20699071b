// Z-matrix scatterers: a group of atoms placed by bond lengths, bond angles and dihedral
// angles, positioned by its pivot atom and oriented by three angles.
#ifndef DELMORA_ZSCATTERER_H
#define DELMORA_ZSCATTERER_H

#include <iosfwd>
#include <memory>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/ScatteringComponentList.h"

namespace Delmora
{

class Crystal;
class ScatteringPower;
class GlobalScatteringPower;
class ZScatterer;
class ZMoveMinimizer;
class Molecule;
class MonteCarloObj;

/// One atom of a Z-matrix: its power (null for a dummy atom), the three earlier atoms it is
/// placed from, and its bond length, bond angle and dihedral angle (radians).
class ZAtom
{
public:
   ZAtom(ZScatterer& scatterer, const ScatteringPower* power, const int bondAtom,
         const REAL bondLength, const int angleAtom, const REAL bondAngle, const int dihedralAtom,
         const REAL dihedralAngle, const REAL occupancy, const std::string& name);
   ZAtom(const ZAtom&) = delete;
   ZAtom& operator=(const ZAtom&) = delete;
   ~ZAtom();

   const std::string& GetClassName() const;
   const std::string& GetName() const { return mAtomName; }
   void SetName(const std::string& name) { mAtomName = name; }
   const ZScatterer& GetZScatterer() const { return *mpZScatterer; }
   ZScatterer& GetZScatterer() { return *mpZScatterer; }

   const ScatteringPower* GetScatteringPower() const { return mpScatteringPower; }
   /// Sets the power (null: a dummy atom). The scatterer's components, counts and clock
   /// follow at once, and its global power when it is in global mode.
   void SetScatteringPower(const ScatteringPower* power);
   int GetBondAtom() const { return mBondAtomIndex; }
   int GetAngleAtom() const { return mAngleAtomIndex; }
   int GetDihedralAtom() const { return mDihedralAtomIndex; }
   void SetBondAtom(const int i) { mBondAtomIndex = i; }
   void SetAngleAtom(const int i) { mAngleAtomIndex = i; }
   void SetDihedralAtom(const int i) { mDihedralAtomIndex = i; }
   REAL GetBondLength() const { return mBondDistance; }
   REAL GetBondAngle() const { return mValenceAngle; }
   REAL GetDihedralAngle() const { return mTorsionAngle; }
   REAL GetOccupancy() const { return mAtomOccupancy; }
   REAL* BondLengthPtr() { return &mBondDistance; }
   REAL* BondAnglePtr() { return &mValenceAngle; }
   REAL* DihedralAnglePtr() { return &mTorsionAngle; }
   REAL* OccupancyPtr() { return &mAtomOccupancy; }
   const REAL* BondLengthPtr() const { return &mBondDistance; }
   const REAL* BondAnglePtr() const { return &mValenceAngle; }
   const REAL* DihedralAnglePtr() const { return &mTorsionAngle; }
   const REAL* OccupancyPtr() const { return &mAtomOccupancy; }

   /// Writes the "ZAtom" element.
   void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Reads a "ZAtom" element into this atom, already added to its scatterer. References
   /// name the atom itself or earlier atoms only; others raise DelmoraException.
   void XMLInput(std::istream& is, const XMLTag& tag);

   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpAtomWindow; }
   void WXNotifyDelete() { mpAtomWindow = nullptr; }

private:
   const ScatteringPower* mpScatteringPower;
   int mBondAtomIndex;
   int mAngleAtomIndex;
   int mDihedralAtomIndex;
   REAL mBondDistance;
   REAL mValenceAngle;
   REAL mTorsionAngle;
   REAL mAtomOccupancy;
   std::string mAtomName;
   ZScatterer* mpZScatterer;
   WXCrystObjBasic* mpAtomWindow;
};

/// A scatterer made of Z-matrix atoms.
class ZScatterer : public Scatterer
{
public:
   ZScatterer(const std::string& name, Crystal& crystal);
   ZScatterer(const ZScatterer& old);
   ZScatterer& operator=(const ZScatterer&) = delete;
   ~ZScatterer() override;

   ZScatterer* Clone() const override;
   const std::string& GetClassName() const override;
   void Print() const override;

   int GetComponentCount() const override;
   const ScatteringComponentList& GetComponentList() const override;
   std::string GetComponentLabel(const int i) const override;
   /// Placed from Cartesian coordinates: a new lattice moves the fractional positions.
   bool ComponentsFollowLattice() const override { return true; }
   std::ostream& WritePovScene(std::ostream& os, const PovSceneOptions& options) const override;
   void BuildGLList(const bool onlyIndependentAtoms, const REAL xMin, const REAL xMax,
                    const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                    const bool displayEnantiomer, const bool displayNames) const override;
   void InitParameters() override;
   /// Switches to (true) or from (false) the orientation-averaged single scattering point.
   virtual void SetUseGlobalScatteringPower(const bool use);

   void LeaveOptimization() override;
   void RandomMove(const REAL mutationAmplitude,
                   const RefinableParType* type = gCategoryRoot) override;
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   /// Appends an atom. Raises DelmoraException in global mode, and when a reference this
   /// atom uses (bond from atom 1, angle from atom 2, dihedral from atom 3) is not an earlier
   /// atom; nothing is added then.
   void AddAtom(const std::string& name, const ScatteringPower* power, const int bondAtom,
                const REAL bondLength, const int angleAtom, const REAL bondAngle,
                const int dihedralAtom, const REAL dihedralAngle, const REAL occupancy = 1);

   /// Appends the atoms of a numbered (".fhz") or named (".zmat") Z-matrix. The first line is
   /// a title unless it holds the atom count alone. The whole text is checked first (values
   /// and atom positions within REAL's range): on any fault DelmoraException names `fileName`
   /// and the line, and neither the scatterer nor the crystal changes.
   void ImportFenskeHallZMatrix(std::istream& is, const bool named = false,
                                const std::string& fileName = "");
   /// Writes the numbered form (element symbols; "X" for a dummy atom).
   void ExportFenskeHallZMatrix(std::ostream& os) const;

   /// Recomputes the Cartesian coordinates when the Z-matrix, orientation, position or
   /// lattice changed. Coinciding bond and angle atoms do not raise: the atom is placed from
   /// the frame's x direction and GetCoordinateError() tells what happened.
   void UpdateCoordinates() const;
   /// Brings the components up to date.
   void UpdateComponentList() const;
   /// Empty when the last coordinate computation was sound, else why it was not.
   const std::string& GetCoordinateError() const { return mCoordinateError; }

   int GetAtomCount() const { return mAtomCount; }
   int GetDummyAtomCount() const { return mDummyAtomCount; }
   const ObjRegistry<ZAtom>& GetZAtomRegistry() const { return mAtomList; }
   ObjRegistry<ZAtom>& GetZAtomRegistry() { return mAtomList; }
   const ZAtom& GetZAtom(const int i) const;
   ZAtom& GetZAtom(const int i);
   int GetBondAtomOf(const int i) const { return GetZAtom(i).GetBondAtom(); }
   int GetAngleAtomOf(const int i) const { return GetZAtom(i).GetAngleAtom(); }
   int GetDihedralAtomOf(const int i) const { return GetZAtom(i).GetDihedralAtom(); }
   REAL GetBondLengthOf(const int i) const { return GetZAtom(i).GetBondLength(); }
   REAL GetBondAngleOf(const int i) const { return GetZAtom(i).GetBondAngle(); }

   int GetPivotAtom() const { return mPivotAtom; }
   /// Sets the pivot atom (an existing atom) and ticks the scatterer clock.
   void SetPivotAtom(const int i);
   REAL GetPhi() const { return mOrientPhi; }
   REAL GetChi() const { return mOrientChi; }
   REAL GetPsi() const { return mOrientPsi; }
   const REAL* PhiPtr() const { return &mOrientPhi; }
   const REAL* ChiPtr() const { return &mOrientChi; }
   const REAL* PsiPtr() const { return &mOrientPsi; }
   bool IsUsingGlobalScatteringPower() const { return mGlobalPowerMode; }
   const GlobalScatteringPower* GetGlobalScatteringPower() const { return mpGlobalPower; }

   /// Cartesian coordinates (Angstrom, crystal frame) of every atom, dummy atoms included.
   const RealVector& GetXCoord() const;
   const RealVector& GetYCoord() const;
   const RealVector& GetZCoord() const;
   const RealMatrix& GetOrientationMatrix() const { return mOrientationMatrix; }
   const RefinableObjClock& GetClockCartCoords() const { return mClockCartCoords; }

private:
   friend class GlobalScatteringPower;
   friend class ZMoveMinimizer;
   friend class ZAtom;

   /// Adds one parameter on `value` with the attributes of the scatterer's parameters.
   void AddScattererPar(const std::string& name, REAL* value, const REAL min, const REAL max,
                        const RefinableParType* type, const bool limited, const bool fixed,
                        const bool used, const bool periodic, const REAL period, const REAL scale);
   void AddOrientationPars();
   /// Sets the orientation without parameters (private copies of the global power).
   void SetOrientationDirect(const REAL chi, const REAL phi, const REAL psi);
   /// Rebuilds the dummy count and the components from the atoms' powers, after a change of
   /// an atom's power.
   void RebuildComponents();
   /// Renames the length, angle and dihedral parameters of atom n after its indices.
   void RenameAtomParameters(const int n);
   /// The torsion move of large Z-matrices (with relaxation by the private minimiser).
   void TorsionMove(const REAL mutationAmplitude);
   void RemoveGlobalPowerFromCrystal();

   mutable ScatteringComponentList mComponents;
   int mAtomCount;
   int mDummyAtomCount;
   LongVector mComponentAtomIndex;
   REAL mOrientPhi, mOrientChi, mOrientPsi;
   ObjRegistry<ZAtom> mAtomList;
   int mPivotAtom;
   mutable RealMatrix mOrientationMatrix;
   bool mGlobalPowerMode;
   GlobalScatteringPower* mpGlobalPower;
   mutable RealVector mCartX, mCartY, mCartZ;
   mutable RefinableObjClock mClockCartCoords;
   ZMoveMinimizer* mpMoveMinimizer;
   mutable std::string mCoordinateError;
};

/// Private minimiser of the torsion move: keeps the atoms near reference positions while a
/// chosen subset of the scatterer's parameters relaxes.
class ZMoveMinimizer : public RefinableObj
{
public:
   explicit ZMoveMinimizer(ZScatterer& target);
   ~ZMoveMinimizer() override;
   void RecordReferencePositions();
   /// Weighted mean squared displacement from the reference positions (Angstrom^2).
   REAL GetLogLikelihood() const override;
   void Minimize(long nbTrials);
   RealVector& Weights() { return mWeights; }

private:
   ZScatterer* mpTarget;
   std::unique_ptr<MonteCarloObj> mOptimizer;
   RealVector mRefX, mRefY, mRefZ;
   RealVector mWeights;
};

/// A new molecule with the atoms of the Z-matrix at their places, bonds from interatomic
/// distances and bond angles from the bonds, each restrained at its current value.
std::unique_ptr<Molecule> ConvertZScattererToMolecule(const ZScatterer& scatterer);

} // namespace Delmora

#endif
