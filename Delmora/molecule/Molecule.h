// The molecule: atoms in their own Cartesian frame, held by restraints, oriented by a
// quaternion and placed at a fractional position in a crystal.
#ifndef DELMORA_MOLECULE_H
#define DELMORA_MOLECULE_H

#include <iosfwd>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/ScatteringComponentList.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "Delmora/molecule/Quaternion.h"
#include "Delmora/molecule/StretchMode.h"

namespace Delmora
{

class Crystal;

/// Connectivity table: the atoms bonded to each atom (atoms without a bond have no entry).
typedef std::map<MolAtom*, MolAtomSet, MolAtomLess> MolConnectivityTable;

/// Lexicographic order of atom sequences, atoms compared by MolAtomLess.
struct MolAtomSequenceLess
{
   bool operator()(const std::vector<MolAtom*>& a, const std::vector<MolAtom*>& b) const;
};
typedef std::set<std::vector<MolAtom*>, MolAtomSequenceLess> MolAtomSequenceSet;

/// New deviation of a restrained value, drawn from the restraint's profile (flat over the
/// tolerance delta, Lorentzian tails of width sigma) within a window of half-width `scale`
/// around the current deviation x0.
REAL SampleRestraintDeviation(const REAL x0, const REAL sigma, const REAL delta, const REAL scale);

class Molecule;
/// The molecule's Z-matrix rows as a Fenske-Hall file: numbered references, or atom names.
void WriteMoleculeZMatrix(const Molecule& mol, std::ostream& os, const bool named = false);

class Molecule : public Scatterer
{
public:
   /// An empty molecule of the crystal (not inserted in it: its creator does that).
   Molecule(Crystal& crystal, const std::string& name = "");
   /// A copy made through the molecule's XML element; its parameters are named "_x" .. "Q3".
   Molecule(const Molecule& old);
   Molecule& operator=(const Molecule&) = delete;
   ~Molecule() override;
   Molecule* Clone() const override;
   const std::string& GetClassName() const override;
   /// The XML element on standard output.
   void Print() const override;

   // Scattering components
   int GetComponentCount() const override;
   const ScatteringComponentList& GetComponentList() const override;
   std::string GetComponentLabel(const int i) const override;
   bool ComponentsFollowLattice() const override { return true; }
   /// Places every atom: turned about the rotation centre, centre at the molecule's position.
   void UpdateComponentList() const;

   // Drawing
   std::ostream& WritePovScene(std::ostream& os, const PovSceneOptions& options) const override;
   void BuildGLList(const bool onlyIndependentAtoms, const REAL xMin, const REAL xMax,
                    const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                    const bool displayEnantiomer, const bool displayNames) const override;
   /// Nothing: the constructor creates the parameters.
   void InitParameters() override {}

   // Optimisation
   /// Entering is counted: only the outermost enter and leave act (a conformation
   /// optimisation nested in a running optimisation leaves the molecule being optimised).
   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   void LeaveOptimization() override;
   void RandomizeParameters() override;
   void RandomMove(const REAL amplitude, const RefinableParType* type = gCategoryRoot) override;
   /// The restraint cost, cached against the clocks.
   REAL GetLogLikelihood() const override;

   // XML
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   // Editing
   /// Adds an atom; refused (message, null result, nothing changed) when an atom of that name
   /// is in the molecule already.
   MolAtom* AddAtom(const REAL x, const REAL y, const REAL z, const ScatteringPower* power,
                    const std::string& name, const bool refresh = true);
   /// Removes the atom with its restraints, and takes it out of every rigid group.
   std::vector<MolAtom*>::iterator RemoveAtom(MolAtom& atom);
   MolBond* AddBond(MolAtom& atom1, MolAtom& atom2, const REAL length, const REAL delta,
                    const REAL bondOrder, const bool refresh = true);
   std::vector<MolBond*>::iterator RemoveBond(const MolBond& bond);
   MolBondAngle* AddBondAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3, const REAL angle,
                              const REAL delta, const bool refresh = true);
   std::vector<MolBondAngle*>::iterator RemoveBondAngle(const MolBondAngle& angle);
   /// The first bond angle a-b-c or c-b-a, or the end.
   std::vector<MolBondAngle*>::const_iterator LookupBondAngle(const MolAtom& a, const MolAtom& b,
                                                              const MolAtom& c) const;
   std::vector<MolBondAngle*>::iterator LookupBondAngle(const MolAtom& a, const MolAtom& b,
                                                        const MolAtom& c);
   MolDihedralAngle* AddDihedralAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3,
                                      MolAtom& atom4, const REAL angle, const REAL delta,
                                      const bool refresh = true);
   std::vector<MolDihedralAngle*>::iterator RemoveDihedralAngle(const MolDihedralAngle& angle);
   /// The first dihedral angle a-b-c-d or d-c-b-a, or the end.
   std::vector<MolDihedralAngle*>::const_iterator LookupDihedralAngle(const MolAtom& a,
                                                                      const MolAtom& b,
                                                                      const MolAtom& c,
                                                                      const MolAtom& d) const;
   std::vector<MolDihedralAngle*>::iterator LookupDihedralAngle(const MolAtom& a, const MolAtom& b,
                                                                const MolAtom& c, const MolAtom& d);
   /// Adds a copy of the group.
   void AddRigidGroup(const RigidGroup& group);
   /// Removes and deletes the group; the end (and nothing done) when it is not one of ours.
   std::vector<RigidGroup*>::iterator RemoveRigidGroup(const RigidGroup* group);

   /// The last atom of that name, or the end.
   std::vector<MolAtom*>::iterator FindAtom(const std::string& name);
   std::vector<MolAtom*>::const_iterator FindAtom(const std::string& name) const;

   /// Monte Carlo run against the restraint cost alone (private parallel tempering).
   void OptimizeConformation(const REAL stopCost = 0, const long nbTrials = 100000);
   /// One line per restraint on standard output.
   void PrintRestraintStatus() const;
   /// Restrains every free torsion (across each bond) at its current dihedral angle.
   void RigidifyWithDihedralAngles();

   // Atom-group moves
   /// Turns the set by `angle` about the line through `centre` along v; with keepPosition
   /// the molecule's position follows so that the other atoms stay in place in the crystal.
   void RotateAtomSet(const MolAtom& centre, const bool keepPosition, const REAL vx, const REAL vy,
                      const REAL vz, const MolAtomSet& atoms, const REAL angle);
   /// The same for n atoms given in set order (a mode's prepared copy of its set).
   void RotateAtomSet(const MolAtom& centre, const bool keepPosition, const REAL vx, const REAL vy,
                      const REAL vz, MolAtom* const* atoms, const size_t n, const REAL angle);
   /// Shifts the set; the molecule's position follows (unless a position parameter is fixed).
   void TranslateAtomSet(const MolAtomSet& atoms, const REAL dx, const REAL dy, const REAL dz);
   void TranslateAtomSet(MolAtom* const* atoms, const size_t n, const REAL dx, const REAL dy,
                         const REAL dz);

   // Connectivity and rings
   void UpdateConnectivity() const;
   /// Adds to `atoms` every atom reachable from `atom` (the stop atom enters, is not crossed).
   void ExpandAtomSet(MolAtom& atom, const MolConnectivityTable& table, MolAtomSet& atoms,
                      const MolAtom* stop = nullptr) const;
   /// Rebuilds the rings (and in-ring flags) when the connectivity changed, and prints them.
   void FindRings() const;
   const MolConnectivityTable& GetConnectivityTable() const;
   const std::list<std::list<MolAtom*>>& GetRings() const { return mRings; }

   // Flexibility model
   void BuildStretchModesBondLength();
   void BuildStretchModesBondAngle();
   void BuildStretchModesTorsion();
   /// Runs after BuildStretchModesTorsion (it drops the twists that equal a torsion mode).
   void BuildStretchModesTwist();
   /// Rebuilds the flip groups when the connectivity changed.
   void BuildFlipGroups();
   /// Base amplitudes of the bond-angle, torsion and twist modes, and the rotation amplitude.
   void TuneStretchModeAmplitudes();
   /// Sorts the modes into free ones and those that change other restraints.
   void LinkRestraintsToStretchModes();
   void ApplyFlip(const MolFlipGroup& group);
   const std::list<StretchModeBondLength>& GetBondLengthModes() const { return mBondLengthModes; }
   const std::list<StretchModeBondAngle>& GetBondAngleModes() const { return mBondAngleModes; }
   const std::list<StretchModeTorsion>& GetTorsionModes() const { return mTorsionModes; }
   const std::list<StretchModeTwist>& GetTwistModes() const { return mTwistModes; }
   std::list<StretchModeBondLength>& GetBondLengthModes() { return mBondLengthModes; }
   std::list<StretchModeBondAngle>& GetBondAngleModes() { return mBondAngleModes; }
   std::list<StretchModeTorsion>& GetTorsionModes() { return mTorsionModes; }
   std::list<StretchModeTwist>& GetTwistModes() { return mTwistModes; }
   const std::list<MolFlipGroup>& GetFlipGroups() const { return mFlipGroups; }
   const std::vector<StretchMode*>& GetFreeModes() const { return mFreeModes; }
   const std::vector<StretchMode*>& GetRestraintModes() const { return mRestraintModes; }

   /// The molecule as Z-matrix rows, one per atom in atom order.
   const std::vector<MolZMatrixRow>& BuildZMatrix() const;

   // Lists
   const std::vector<MolAtom*>& GetAtomList() const { return mAtoms; }
   const std::vector<MolBond*>& GetBondList() const { return mBonds; }
   const std::vector<MolBondAngle*>& GetBondAngleList() const { return mBondAngles; }
   const std::vector<MolDihedralAngle*>& GetDihedralAngleList() const { return mDihedralAngles; }
   const std::vector<RigidGroup*>& GetRigidGroupList() const { return mRigidGroups; }
   std::vector<MolAtom*>& GetAtomList() { return mAtoms; }
   std::vector<MolBond*>& GetBondList() { return mBonds; }
   std::vector<MolBondAngle*>& GetBondAngleList() { return mBondAngles; }
   std::vector<MolDihedralAngle*>& GetDihedralAngleList() { return mDihedralAngles; }
   std::vector<RigidGroup*>& GetRigidGroupList() { return mRigidGroups; }
   int GetAtomCount() const { return static_cast<int>(mAtoms.size()); }
   MolAtom& GetAtom(const int i) { return *mAtoms[i]; }
   const MolAtom& GetAtom(const int i) const { return *mAtoms[i]; }
   /// Index of the atom in the atom list, or -1.
   int GetAtomIndex(const MolAtom& atom) const;
   /// Number of bond, bond-angle and dihedral-angle restraints.
   long GetRestraintCount() const;
   /// Another atom of the molecule has that name.
   bool HasAtomNamed(const std::string& name, const MolAtom* except = nullptr) const;

   // Orientation, centre, options
   const Quaternion& GetOrientation() const { return mOrientation; }
   /// Sets the orientation (its parameters follow: they point at it) and ticks the clock.
   void SetOrientation(const Quaternion& q);
   REAL GetRotationAmplitude() const { return mRotationAmplitude; }
   void SetRotationAmplitude(const REAL a) { mRotationAmplitude = a; }
   const MolAtom* GetCenterAtom() const { return mCentreAtom; }
   /// The user-chosen rotation centre (null for none); ticks the position clock.
   void SetCenterAtom(const MolAtom* atom);
   RefObjOpt& GetFlexibilityOption() { return mFlexibilityOption; }
   RefObjOpt& GetAutoOptimizeConformationOption() { return mAutoConformationOption; }
   RefObjOpt& GetOptimizeOrientationOption() { return mOrientationOption; }
   RefObjOpt& GetRotationCenterOption() { return mCentreOption; }
   const RefObjOpt& GetFlexibilityOption() const { return mFlexibilityOption; }
   const RefObjOpt& GetAutoOptimizeConformationOption() const { return mAutoConformationOption; }
   const RefObjOpt& GetOptimizeOrientationOption() const { return mOrientationOption; }
   const RefObjOpt& GetRotationCenterOption() const { return mCentreOption; }
   bool IsOptimizingConformation() const { return mOptimizingConformation; }
   long GetScratchParamSet() const { return mScratchParamSet; }

   // Clocks
   RefinableObjClock& GetAtomListClock() { return mAtomListClock; }
   RefinableObjClock& GetBondListClock() { return mBondListClock; }
   RefinableObjClock& GetBondAngleListClock() { return mBondAngleListClock; }
   RefinableObjClock& GetDihedralAngleListClock() { return mDihedralListClock; }
   RefinableObjClock& GetRigidGroupClock() { return mRigidGroupClock; }
   RefinableObjClock& GetAtomPositionClock() { return mPositionClock; }
   RefinableObjClock& GetAtomScattPowClock() { return mAtomContentClock; }
   RefinableObjClock& GetOrientationClock() { return mOrientationClock; }
   RefinableObjClock& GetFlipGroupClock() { return mFlipGroupClock; }
   const RefinableObjClock& GetAtomListClock() const { return mAtomListClock; }
   const RefinableObjClock& GetBondListClock() const { return mBondListClock; }
   const RefinableObjClock& GetBondAngleListClock() const { return mBondAngleListClock; }
   const RefinableObjClock& GetDihedralAngleListClock() const { return mDihedralListClock; }
   const RefinableObjClock& GetRigidGroupClock() const { return mRigidGroupClock; }
   const RefinableObjClock& GetAtomPositionClock() const { return mPositionClock; }
   const RefinableObjClock& GetAtomScattPowClock() const { return mAtomContentClock; }
   const RefinableObjClock& GetOrientationClock() const { return mOrientationClock; }
   const RefinableObjClock& GetConnectivityClock() const { return mConnectivityClock; }
   const RefinableObjClock& GetRingClock() const { return mRingClock; }
   const RefinableObjClock& GetFlipGroupClock() const { return mFlipGroupClock; }

   /// Renames the atom's three coordinate parameters after its name.
   void RenameAtomParameters(MolAtom& atom, const std::string& oldName);

protected:
   void InitOptions();

   /// The constructor's steps after the bases: parameters, scratch set, options, clocks.
   void Build(const std::string& parPrefix);
   void TraceRings(MolAtom& atom, MolAtom* previous, const MolConnectivityTable& table,
                   std::vector<MolAtom*>& path, MolAtomSequenceSet& rings) const;
   /// Turns a molecule-frame displacement d into the crystal and adds it to the position.
   void ShiftPositionByCartesian(REAL dx, REAL dy, REAL dz);
   bool IsPositionFixed() const;
   /// Ticks mPositionClock and the scatterer clock, or notes it while the ticks are deferred.
   void TickPositionClocks();
   /// Ends the deferral, ticking once if a group move happened meanwhile.
   void FlushPositionTicks();
   template<class T>
   typename std::vector<T*>::iterator RemoveRestraintFrom(std::vector<T*>& list, const T& restraint,
                                                          const char* where,
                                                          RefinableObjClock& clock);
   /// Drops the stretch modes and flip groups (they point at atoms and restraints).
   void ClearFlexibilityModel();
   /// The random shift RefinableObj::RandomMove gives a free, used parameter.
   static void ShiftFreeParameter(RefinablePar& p, const REAL amplitude);
   /// Free-mode stretches, then now and then a pass against the restraints' cost gradient.
   void MoveConformation(const REAL amplitude);
   /// The cost of every restraint, evaluated now, summed in the order of the restraint list.
   REAL SumRestraintCosts() const;
   /// Every atom's coordinates, in atom order.
   std::vector<REAL> SaveCoordinates() const;
   /// Puts back coordinates saved by SaveCoordinates (bit for bit) and ticks the clocks.
   void RestoreCoordinates(const std::vector<REAL>& xyz);
   /// Five random conformations (coordinates uniform in [0, 100] Angstrom), as saved coordinates.
   std::vector<std::vector<REAL>> MakeProbeConformations() const;
   /// Tests which restraints a mode changes over the probe conformations; restraints with
   /// none or all of their atoms moved are skipped unless testAll.
   void FindBrokenBonds(StretchMode& mode, const std::vector<std::vector<REAL>>& probes,
                        const bool numerical, const REAL threshold, const bool testAll);
   void FindBrokenBondAngles(StretchMode& mode, const std::vector<std::vector<REAL>>& probes,
                             const REAL threshold, const bool testAll);
   void FindBrokenDihedralAngles(StretchMode& mode, const std::vector<std::vector<REAL>>& probes,
                                 const REAL threshold, const bool testAll);
   /// A rotation uniform over all orientations (three draws).
   static Quaternion RandomOrientation();
   /// A direction uniform over the sphere (rejection sampling).
   static void RandomAxis(REAL& vx, REAL& vy, REAL& vz);

   std::list<StretchModeBondLength> mBondLengthModes;
   std::list<StretchModeBondAngle> mBondAngleModes;
   std::list<StretchModeTorsion> mTorsionModes;
   std::list<StretchModeTwist> mTwistModes;
   std::vector<StretchMode*> mFreeModes;
   std::vector<StretchMode*> mRestraintModes;
   std::list<MolFlipGroup> mFlipGroups;
   mutable std::vector<MolZMatrixRow> mZMatrix;

   mutable ScatteringComponentList mComponents;
   std::vector<MolAtom*> mAtoms;
   std::vector<MolBond*> mBonds;
   std::vector<MolBondAngle*> mBondAngles;
   std::vector<MolDihedralAngle*> mDihedralAngles;
   std::vector<RigidGroup*> mRigidGroups;
   mutable std::list<std::list<MolAtom*>> mRings;
   Quaternion mOrientation;
   REAL mRotationAmplitude;

   RefinableObjClock mAtomListClock;
   RefinableObjClock mBondListClock;
   RefinableObjClock mBondAngleListClock;
   RefinableObjClock mDihedralListClock;
   RefinableObjClock mRigidGroupClock;
   RefinableObjClock mPositionClock;
   RefinableObjClock mAtomContentClock;
   RefinableObjClock mOrientationClock;
   mutable RefinableObjClock mCostClock;
   mutable RefinableObjClock mConnectivityClock;
   mutable RefinableObjClock mRingClock;
   RefinableObjClock mFlipGroupClock;
   RefinableObjClock mBondLengthModeClock;
   RefinableObjClock mBondAngleModeClock;
   RefinableObjClock mTorsionModeClock;
   RefinableObjClock mTwistModeClock;

   long mScratchParamSet;
   bool mOptimizingConformation;
   RefObjOpt mFlexibilityOption;
   RefObjOpt mAutoConformationOption;
   RefObjOpt mOrientationOption;
   RefObjOpt mCentreOption;
   const MolAtom* mCentreAtom;
   mutable MolConnectivityTable mNeighbours;
   mutable REAL mCachedCost;
   /// While set, the group moves leave their clock ticks to FlushPositionTicks.
   bool mDeferPositionTicks = false;
   bool mPositionTicksPending = false;
   /// The crystal's orthonormal-to-fractional matrix, taken once while the ticks are deferred.
   REAL mDeferredMatrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
   bool mDeferredMatrixValid = false;
   /// For each restraint of the cost: 1 a bond of mBonds, 2 a bond angle of mBondAngles, 0
   /// another kind; made again when the lists change.
   mutable std::vector<unsigned char> mRestraintKinds;
   mutable uint64_t mRestraintKindsTick = 0;
   /// The bonds and bond angles some restraint-changing mode breaks (the gradient pass needs
   /// their derivatives), made again when the lists or the flexibility model change.
   std::vector<MolBond*> mPassBonds;
   std::vector<MolBondAngle*> mPassBondAngles;
   uint64_t mPassListsTick = 0;
   size_t mPassModeCount = 0;
   /// Counts the changes of the flexibility model.
   uint64_t mModelGeneration = 0;
   uint64_t mPassGeneration = ~uint64_t(0);
   /// Brings mPassBonds and mPassBondAngles up to date.
   void UpdatePassRestraints();

   /// Nesting depth of EnterOptimization / LeaveOptimization.
   int mOptimizationDepth;
   /// Rank given to the next atom, and to the next restraint.
   long mNextAtomRank;
   long mNextRestraintRank;
   /// The molecule's own parameters: x, y, z, occupancy.
   RefinablePar* mpParX;
   RefinablePar* mpParY;
   RefinablePar* mpParZ;
   RefinablePar* mpParOcc;
};

} // namespace Delmora

#endif
