// Atoms of a molecule, its bond-length, bond-angle and dihedral-angle restraints (flat-bottomed
// costs with analytic derivatives) and its rigid groups.
#ifndef DELMORA_MOLECULERESTRAINTS_H
#define DELMORA_MOLECULERESTRAINTS_H

#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

class Molecule;
class MolAtom;
class ScatteringPower;
class XMLTag;
class WXCrystObjBasic;

/// Orders the atoms of a molecule by their place in the molecule's atom list (the order in
/// which they were added), so that sets of atoms, their printouts, saved files and the random
/// draws that walk them do not depend on memory addresses.
struct MolAtomLess
{
   bool operator()(const MolAtom* a, const MolAtom* b) const;
};

/// A set of atoms of one molecule, in atom order.
typedef std::set<MolAtom*, MolAtomLess> MolAtomSet;

/// Derivative of one atom's Cartesian position along a move.
struct PositionDerivative
{
   PositionDerivative() : x(0), y(0), z(0) {}
   PositionDerivative(const REAL x0, const REAL y0, const REAL z0) : x(x0), y(y0), z(z0) {}
   REAL x, y, z;
};

/// Orders restraints of one kind by their place in the molecule's list (creation order), for
/// sets of restraints that must not depend on memory addresses.
template<class T>
struct MolRestraintLess
{
   bool operator()(const T* a, const T* b) const
   {
      if (a->GetRank() != b->GetRank()) return a->GetRank() < b->GetRank();
      return std::less<const T*>()(a, b);
   }
};

/// Atom motions along a move, by atom (in atom order, so that sums over it are reproducible).
typedef std::map<const MolAtom*, PositionDerivative, MolAtomLess> MolAtomMotion;

/// What a restraint's last evaluation left valid for the coordinates it saw: nothing, the
/// cost, or the cost and the derivatives. A restraint re-evaluated at the same coordinates
/// (bit for bit) returns the stored values.
enum MolRestraintEvalState
{
   kEvalNone = 0,
   kEvalCost = 1,
   kEvalDerivatives = 2
};

//----------------------------------------------------------------------------------------
/// One atom of a molecule: Cartesian coordinates (Angstrom) in the molecule's own frame.
class MolAtom
{
public:
   MolAtom(const REAL x, const REAL y, const REAL z, const ScatteringPower* power,
           const std::string& name, Molecule& molecule);
   MolAtom(const MolAtom&) = delete;
   MolAtom& operator=(const MolAtom&) = delete;
   virtual ~MolAtom();

   const std::string& GetName() const { return mName; }
   /// Renames the atom and its coordinate parameters; refused, with a message and false,
   /// when another atom of the molecule has that name.
   bool SetName(const std::string& name);

   REAL GetX() const { return mX; }
   REAL GetY() const { return mY; }
   REAL GetZ() const { return mZ; }
   /// The setters tick the molecule's position clock.
   void SetX(const REAL x);
   void SetY(const REAL y);
   void SetZ(const REAL z);
   void SetXYZ(const REAL x, const REAL y, const REAL z);
   /// Addresses of the coordinates (the values of the coordinate parameters).
   REAL* GetXPtr() { return &mX; }
   REAL* GetYPtr() { return &mY; }
   REAL* GetZPtr() { return &mZ; }
   const REAL* GetXPtr() const { return &mX; }
   const REAL* GetYPtr() const { return &mY; }
   const REAL* GetZPtr() const { return &mZ; }

   REAL GetOccupancy() const { return mOccupancy; }
   void SetOccupancy(const REAL occupancy);

   /// Null for a dummy atom.
   const ScatteringPower* GetScatteringPower() const { return mpScattPow; }
   void SetScatteringPower(const ScatteringPower* power);
   bool IsDummy() const { return mpScattPow == nullptr; }

   const Molecule& GetMolecule() const { return *mpMol; }
   Molecule& GetMolecule() { return *mpMol; }

   bool IsInRing() const { return mIsInRing; }
   void SetIsInRing(const bool b) const { mIsInRing = b; }

   /// Creation rank in the molecule (increasing along the atom list): the order of MolAtomLess.
   long GetRank() const { return mRank; }
   void SetRank(const long rank) { mRank = rank; }

   /// Writes indent x two blanks, the empty "Atom" tag and a line end.
   virtual void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Reads the attributes of the "Atom" tag (nothing from the stream).
   virtual void XMLInput(std::istream& is, const XMLTag& tag);
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }

private:
   std::string mName;
   REAL mX, mY, mZ;
   REAL mOccupancy;
   const ScatteringPower* mpScattPow;
   Molecule* mpMol;
   mutable bool mIsInRing;
   WXCrystObjBasic* mpWXCrystObj;
   long mRank;
};

/// Angle at atom2 (radians, [0, pi]).
REAL ComputeBondAngle(const MolAtom& atom1, const MolAtom& atom2, const MolAtom& atom3);
/// Signed dihedral angle about atom2-atom3 (radians, [-pi, pi]), IUPAC sign: seen along
/// atom2->atom3, from atom1 to atom4, positive clockwise.
REAL ComputeDihedralAngle(const MolAtom& atom1, const MolAtom& atom2, const MolAtom& atom3,
                          const MolAtom& atom4);

/// Flat-bottomed cost of a value x: 0 within [x0 - delta, x0 + delta], ((x - edge)/sigma)^2
/// outside it, 0 everywhere when sigma < 1e-6. With costDerivative, d(cost)/dx is stored there.
/// With wrap, each excess is first brought into [-pi, pi] (angles).
REAL FlatBottomedCost(const REAL x, const REAL x0, const REAL delta, const REAL sigma,
                      const bool wrap, REAL* costDerivative);

//----------------------------------------------------------------------------------------
/// Bond-length restraint.
class MolBond : public Restraint
{
public:
   MolBond(MolAtom& atom1, MolAtom& atom2, const REAL length, const REAL delta,
           const REAL bondOrder, Molecule& molecule);
   MolBond(const MolBond&) = delete;
   MolBond& operator=(const MolBond&) = delete;
   ~MolBond() override;
   /// "C1-O2".
   std::string GetName() const;

   REAL GetLogLikelihood() const override { return CalcLogLikelihood(false); }
   /// Cost of the current length; with derivatives also d(length)/d(positions) and d(cost)/d(length).
   REAL CalcLogLikelihood(const bool withDerivatives) const;
   /// CalcLogLikelihood of each of n bonds, the same values (costs left in GetCost).
   static void CalcLogLikelihoods(MolBond* const* bonds, const size_t n,
                                  const bool withDerivatives);
   /// Derivative of the length (or of the cost) along the given atom motions.
   REAL GetDerivative(const MolAtomMotion& motion, const bool ofCost = false) const;

   /// Current length (Angstrom).
   REAL GetLength() const;
   const MolAtom& GetAtom1() const { return *mpAtom1; }
   const MolAtom& GetAtom2() const { return *mpAtom2; }
   MolAtom& GetAtom1() { return *mpAtom1; }
   MolAtom& GetAtom2() { return *mpAtom2; }
   void SetAtom1(MolAtom& atom);
   void SetAtom2(MolAtom& atom);
   REAL GetLength0() const { return mLength0; }
   REAL GetLengthDelta() const { return mDelta; }
   REAL GetLengthSigma() const { return mSigma; }
   REAL GetBondOrder() const { return mBondOrder; }
   bool IsFreeTorsion() const { return mIsFreeTorsion; }
   void SetLength0(const REAL length);
   void SetLengthDelta(const REAL delta);
   void SetLengthSigma(const REAL sigma);
   void SetBondOrder(const REAL order);
   void SetFreeTorsion(const bool isFree);
   const Molecule& GetMolecule() const { return *mpMol; }
   Molecule& GetMolecule() { return *mpMol; }
   /// Cost computed last.
   REAL GetCost() const { return mCost; }
   /// d(length)/d(atom1 x, y, z, atom2 x, y, z), from the last evaluation with derivatives.
   const REAL* GetLengthDerivatives() const { return mDerivLength; }
   REAL GetCostDerivative() const { return mCostDeriv; }

   virtual void XMLOutput(std::ostream& os, int indent = 0) const;
   virtual void XMLInput(std::istream& is, const XMLTag& tag);
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }
   /// Creation rank in the molecule (increasing along its list): the order of MolRestraintLess.
   long GetRank() const { return mRank; }
   void SetRank(const long rank) { mRank = rank; }

private:
   void Changed();
   long mRank = 0;
   MolAtom* mpAtom1;
   MolAtom* mpAtom2;
   REAL mLength0;
   REAL mDelta;
   REAL mSigma;
   REAL mBondOrder;
   bool mIsFreeTorsion;
   Molecule* mpMol;
   mutable REAL mCost;
   mutable REAL mDerivLength[6];
   mutable REAL mCostDeriv;
   /// Atom coordinates of the last evaluation, and what it left valid for them.
   mutable REAL mEvalXYZ[6];
   mutable int mEvalState = kEvalNone;
   WXCrystObjBasic* mpWXCrystObj;
};

//----------------------------------------------------------------------------------------
/// Bond-angle restraint (atom2 is the vertex).
class MolBondAngle : public Restraint
{
public:
   MolBondAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3, const REAL angle, const REAL delta,
                Molecule& molecule);
   MolBondAngle(const MolBondAngle&) = delete;
   MolBondAngle& operator=(const MolBondAngle&) = delete;
   ~MolBondAngle() override;
   /// "A-B-C".
   std::string GetName() const;

   REAL GetLogLikelihood() const override { return CalcLogLikelihood(false); }
   REAL CalcLogLikelihood(const bool withDerivatives) const;
   /// CalcLogLikelihood of each of n bond angles, the same values (costs left in GetCost).
   static void CalcLogLikelihoods(MolBondAngle* const* angles, const size_t n,
                                  const bool withDerivatives);
   REAL GetDerivative(const MolAtomMotion& motion, const bool ofCost = false) const;

   /// Current angle (radians).
   REAL GetAngle() const;
   const MolAtom& GetAtom1() const { return *mvpAtom[0]; }
   const MolAtom& GetAtom2() const { return *mvpAtom[1]; }
   const MolAtom& GetAtom3() const { return *mvpAtom[2]; }
   MolAtom& GetAtom1() { return *mvpAtom[0]; }
   MolAtom& GetAtom2() { return *mvpAtom[1]; }
   MolAtom& GetAtom3() { return *mvpAtom[2]; }
   void SetAtom1(MolAtom& atom);
   void SetAtom2(MolAtom& atom);
   void SetAtom3(MolAtom& atom);
   const std::vector<MolAtom*>& GetAtomList() const { return mvpAtom; }
   REAL GetAngle0() const { return mAngle0; }
   REAL GetAngleDelta() const { return mDelta; }
   REAL GetAngleSigma() const { return mSigma; }
   void SetAngle0(const REAL angle);
   void SetAngleDelta(const REAL delta);
   void SetAngleSigma(const REAL sigma);
   const Molecule& GetMolecule() const { return *mpMol; }
   Molecule& GetMolecule() { return *mpMol; }
   REAL GetCost() const { return mCost; }
   /// d(angle)/d(atom1, atom2, atom3 positions), nine values.
   const REAL* GetAngleDerivatives() const { return mDerivAngle; }
   REAL GetCostDerivative() const { return mCostDeriv; }

   virtual void XMLOutput(std::ostream& os, int indent = 0) const;
   virtual void XMLInput(std::istream& is, const XMLTag& tag);
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }
   /// Creation rank in the molecule (increasing along its list): the order of MolRestraintLess.
   long GetRank() const { return mRank; }
   void SetRank(const long rank) { mRank = rank; }

private:
   void Changed();
   /// Cost (and with derivatives the cost derivative) for the cosine k of the angle.
   REAL CostOfCosine(const REAL k, const bool withDerivatives) const;
   long mRank = 0;
   std::vector<MolAtom*> mvpAtom;
   REAL mAngle0;
   REAL mDelta;
   REAL mSigma;
   Molecule* mpMol;
   mutable REAL mCost;
   mutable REAL mDerivAngle[9];
   mutable REAL mCostDeriv;
   mutable REAL mEvalXYZ[9];
   mutable int mEvalState = kEvalNone;
   /// cos of the ends of the cost-free interval, less a margin (valid with mEvalState).
   mutable REAL mCosLow = 0, mCosHigh = 0;
   mutable bool mBandValid = false;
   WXCrystObjBasic* mpWXCrystObj;
};

//----------------------------------------------------------------------------------------
/// Dihedral-angle restraint about atom2-atom3.
class MolDihedralAngle : public Restraint
{
public:
   /// The ideal angle is brought into [-pi, pi].
   MolDihedralAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3, MolAtom& atom4,
                    const REAL angle, const REAL delta, Molecule& molecule);
   MolDihedralAngle(const MolDihedralAngle&) = delete;
   MolDihedralAngle& operator=(const MolDihedralAngle&) = delete;
   ~MolDihedralAngle() override;
   /// "A-B-C-D".
   std::string GetName() const;

   REAL GetLogLikelihood() const override { return CalcLogLikelihood(false); }
   REAL CalcLogLikelihood(const bool withDerivatives) const;
   REAL GetDerivative(const MolAtomMotion& motion, const bool ofCost = false) const;

   /// Current dihedral angle (radians), within pi of the ideal angle.
   REAL GetAngle() const;
   const MolAtom& GetAtom1() const { return *mvpAtom[0]; }
   const MolAtom& GetAtom2() const { return *mvpAtom[1]; }
   const MolAtom& GetAtom3() const { return *mvpAtom[2]; }
   const MolAtom& GetAtom4() const { return *mvpAtom[3]; }
   MolAtom& GetAtom1() { return *mvpAtom[0]; }
   MolAtom& GetAtom2() { return *mvpAtom[1]; }
   MolAtom& GetAtom3() { return *mvpAtom[2]; }
   MolAtom& GetAtom4() { return *mvpAtom[3]; }
   void SetAtom1(MolAtom& atom);
   void SetAtom2(MolAtom& atom);
   void SetAtom3(MolAtom& atom);
   void SetAtom4(MolAtom& atom);
   const std::vector<MolAtom*>& GetAtomList() const { return mvpAtom; }
   REAL GetAngle0() const { return mAngle0; }
   REAL GetAngleDelta() const { return mDelta; }
   REAL GetAngleSigma() const { return mSigma; }
   /// Stored as given (no reduction).
   void SetAngle0(const REAL angle);
   void SetAngleDelta(const REAL delta);
   void SetAngleSigma(const REAL sigma);
   const Molecule& GetMolecule() const { return *mpMol; }
   Molecule& GetMolecule() { return *mpMol; }
   REAL GetCost() const { return mCost; }
   /// d(angle)/d(atom1..atom4 positions), twelve values.
   const REAL* GetAngleDerivatives() const { return mDerivAngle; }
   REAL GetCostDerivative() const { return mCostDeriv; }

   virtual void XMLOutput(std::ostream& os, int indent = 0) const;
   virtual void XMLInput(std::istream& is, const XMLTag& tag);
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }
   /// Creation rank in the molecule (increasing along its list): the order of MolRestraintLess.
   long GetRank() const { return mRank; }
   void SetRank(const long rank) { mRank = rank; }

private:
   void Changed();
   long mRank = 0;
   std::vector<MolAtom*> mvpAtom;
   REAL mAngle0;
   REAL mDelta;
   REAL mSigma;
   Molecule* mpMol;
   mutable REAL mCost;
   mutable REAL mDerivAngle[12];
   mutable REAL mCostDeriv;
   mutable REAL mEvalXYZ[12];
   mutable int mEvalState = kEvalNone;
   WXCrystObjBasic* mpWXCrystObj;
};

//----------------------------------------------------------------------------------------
/// Atoms that the flexibility model keeps rigid, in atom order.
class RigidGroup : public MolAtomSet
{
public:
   RigidGroup() = default;
   /// Atom names in set order, separated by ", " (empty for an empty group).
   std::string GetName() const;
};

} // namespace Delmora

#endif
