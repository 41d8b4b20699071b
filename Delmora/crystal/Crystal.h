#ifndef DELMORA_CRYSTAL_H
#define DELMORA_CRYSTAL_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/ScatteringComponentList.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/UnitCell.h"

namespace Delmora
{
/// Options of a POV-Ray scene, handed by the 3D view to the crystal and to
/// every scatterer. The first six fields are the fractional display limits.
struct PovSceneOptions
{
   REAL xMin = 0, xMax = 1, yMin = 0, yMax = 1, zMin = 0, zMax = 1;
};

/// One neighbour of a component: a symmetric copy of a component within the
/// cut-off distance of the component's reference copy.
struct NeighbourEntry
{
   int32_t componentIndex;
   /// Row of SpaceGroup::GetEquivalentPositions (inversion copies included,
   /// centring and lattice translations excluded).
   int32_t symmetryIndex;
   /// Squared distance, in Angstrom^2.
   REAL squaredDistance;
};

/// All neighbours of one component.
struct ComponentNeighbours
{
   int32_t index = 0;
   int32_t referenceSymmetryIndex = 0;
   std::vector<NeighbourEntry> neighbours;
};

/// A crystal structure: a unit cell with its space group, the scatterers and
/// scattering powers it owns, their gathered scattering components, and the
/// distance-based costs of an optimisation.
class Crystal : public UnitCell
{
public:
   Crystal();
   Crystal(const REAL a, const REAL b, const REAL c, const std::string& spaceGroup);
   Crystal(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
           const REAL gamma, const std::string& spaceGroup);
   virtual ~Crystal();
   const std::string& GetClassName() const override;

   void Init(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
             const REAL gamma, const std::string& spaceGroup, const std::string& name) override;
   void InitOptions() override;

   // Scatterers and scattering powers (the crystal owns them)
   void InsertScatterer(Scatterer* scatt);
   void DeleteScatterer(Scatterer* scatt);
   int GetNbScatterer() const;
   Scatterer& GetScatterer(const int i);
   const Scatterer& GetScatterer(const int i) const;
   ObjRegistry<Scatterer>& GetScattererRegistry();
   const ObjRegistry<Scatterer>& GetScattererRegistry() const;
   void InsertScatteringPower(ScatteringPower* power);
   void DeleteScatteringPower(ScatteringPower* power);
   /// Takes the power out of the crystal without deleting it (the caller owns it again).
   void RemoveScatteringPower(ScatteringPower* power);
   ObjRegistry<ScatteringPower>& GetScatteringPowerRegistry();
   const ObjRegistry<ScatteringPower>& GetScatteringPowerRegistry() const;

   /// All components of all scatterers, rebuilt when needed, with their
   /// dynamical occupancy corrections.
   virtual const ScatteringComponentList& GetComponentList() const;

   void RandomMove(const REAL amplitude, const RefinableParType* type) override;
   void EnterOptimization(const bool allowApproximations = false,
                          const bool second = false) override;
   REAL GetLogLikelihood() const override;
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groups,
                              int32_t& next) const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

   // Neighbour table and minimal distances
   void BuildNeighbourTable() const;
   const std::vector<ComponentNeighbours>& GetNeighbourTable() const;
   REAL GetNeighbourCutoff() const;
   RealMatrix MinimalDistanceMatrix(const REAL minDistance = -1) const;
   void PrintMinDistances(std::ostream& os) const;
   const RefinableObjClock& GetClockNeighbourTable() const;

   // Dynamical occupancy correction
   void ComputeOccupancyCorrections() const;
   void ResetOccupancyCorrections() const;

   // Anti-bump and bond-valence costs
   void SetAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2, const REAL dist,
                            const bool allowMerge = true);
   void ClearAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2);
   /// Minimum distance of a pair (negative when the pair has no entry).
   REAL GetAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2) const;
   bool GetAntiBumpAllowMerge(const ScatteringPower& p1, const ScatteringPower& p2) const;
   REAL AntiBumpCost() const;
   REAL GetAntiBumpScale() const;
   void SetAntiBumpScale(const REAL s);

   void SetBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2, const REAL ro);
   void ClearBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2);
   /// Ro of a pair (negative when the pair has no entry).
   REAL GetBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2) const;
   void ComputeBondValences() const;
   REAL BondValenceCost() const;
   REAL GetBondValenceCostScale() const;
   void SetBondValenceCostScale(const REAL s);
   /// Valence computed for component i; false when it has no bond.
   bool GetBondValence(const int i, REAL& valence) const;
   /// Computed valences by component index (only components with a bond).
   std::map<int32_t, REAL> GetBondValences() const;

   typedef std::pair<const ScatteringPower*, const ScatteringPower*> PowerPair;
   struct AntiBumpEntry
   {
      REAL squaredDistance;
      bool allowMerge;
   };
   const std::map<PowerPair, AntiBumpEntry>& GetAntiBumpTable() const;
   const std::map<PowerPair, REAL>& GetBondValenceTable() const;

   // Output
   void PrintInfo(std::ostream& os) const override;
   virtual std::ostream& WriteCif(std::ostream& os) const;
   std::ostream& WritePovScene(std::ostream& os, const PovSceneOptions& options) const;
   virtual void BuildGLList(const bool onlyIndependent = false, const REAL xMin = -0.1,
                            const REAL xMax = 1.1, const REAL yMin = -0.1, const REAL yMax = 1.1,
                            const REAL zMin = -0.1, const REAL zMax = 1.1,
                            const bool displayNames = false) const;

   // Clocks
   const RefinableObjClock& GetClockScattererList() const;
   const RefinableObjClock& GetClockComponentList() const;
   const RefinableObjClock& GetClockOccupancyCorrection() const;
   const RefinableObjClock& GetClockScatteringPower() const;
   const RefinableObjClock& GetClockAntiBumpTable() const;
   const RefinableObjClock& GetClockBondValenceTable() const;

private:
   void InitCrystal();
   static PowerPair MakePair(const ScatteringPower* p1, const ScatteringPower* p2);
   /// Gathers the distinct powers of the components and maps each component to one.
   void IndexComponentPowers() const;
   bool ScattererHasFixedTranslation(const Scatterer& s) const;

   ObjRegistry<Scatterer> mScattererRegistry;

   std::map<PowerPair, AntiBumpEntry> mAntiBumpTable;
   RefinableObjClock mClockAntiBumpTable;
   mutable RefinableObjClock mClockAntiBumpCost;
   mutable REAL mAntiBumpCost;
   REAL mAntiBumpScale;

   mutable std::vector<ComponentNeighbours> mNeighbourTable;
   mutable RefinableObjClock mClockNeighbourTable;
   mutable REAL mNeighbourCutoff;

   mutable ScatteringComponentList mScattCompList;
   /// First component of each scatterer in mScattCompList, then the total count.
   mutable std::vector<int32_t> mScattCompOffset;
   RefObjOpt mUseOccupancyCorrection;
   ObjRegistry<ScatteringPower> mScatteringPowerRegistry;
   RefinableObjClock mClockScattererList;
   mutable RefinableObjClock mClockScattCompList;
   mutable RefinableObjClock mClockOccupancyCorrection;
   RefinableObjClock mClockScatteringPower;
   RefObjOpt mDisplayEnantiomer;

   std::map<PowerPair, REAL> mBondValenceTable;
   RefinableObjClock mClockBondValenceTable;
   mutable RefinableObjClock mClockBondValenceCalc;
   mutable RefinableObjClock mClockBondValenceCost;
   mutable REAL mBondValenceCost;
   REAL mBondValenceCostScale;
   /// Valence per component; mHasValence tells which ones have a bond.
   mutable std::vector<REAL> mValences;
   mutable std::vector<char> mHasValence;

   // Copies of the components near the asymmetric unit (fixed point), shared by the
   // neighbour table and the occupancy correction, kept between searches.
   /// Brings the copies up to date for a search within r (Angstrom); returns whether
   /// the search runs in box mode. Only the copies of components that moved are computed
   /// again when the lattice, the group and the component count are those of the last call.
   bool CollectCopies(const REAL r) const;
   /// Calls emit(k, copy, distance^2) for every copy within r of component k's reference
   /// copy, for the rows k that emit.Wants (1: all copies; 2: only the copies of the
   /// components flagged in mTableMoved).
   template<class Emit>
   void SearchCopies(const REAL r, const bool boxMode, const bool shiftMode, Emit& emit) const;
   /// Rebuilds the rows of the components that moved since the last build, and the entries
   /// of the other rows that point at them; returns false when a full build is needed.
   bool UpdateNeighbourTable(const REAL r, const bool boxMode, const bool shiftMode) const;
   mutable std::vector<int32_t> mCopyComponent, mCopySymmetry, mCopyX, mCopyY, mCopyZ;
   /// The other buffer of the copies (a partial update copies the unmoved blocks over).
   mutable std::vector<int32_t> mSpareComponent, mSpareSymmetry, mSpareX, mSpareY, mSpareZ;
   /// First copy of each component in the work list, then the count.
   mutable std::vector<int32_t> mCopyStart, mSpareStart;
   /// Positions the copies were computed from (x, y, z per component).
   mutable std::vector<REAL> mCopiesXYZ;
   mutable std::vector<int32_t> mReferenceCopy;
   mutable std::vector<int32_t> mReferenceXYZ;
   // The copy operations in float form (see CollectCopies), computed again when the group
   // changes.
   mutable std::vector<float> mCopyRotation, mCopyOffset;
   mutable std::vector<double> mCopyExact;
   mutable std::vector<int32_t> mCopyOffsetInt;
   mutable bool mCopyGeometryIntegral = false;
   mutable int32_t mCopyGeometryCount = 0, mCopyGeometryPad = 0, mCopyGeometryTrans = 1;
   mutable int32_t mCopyGeometryTranslations = 0;
   /// Copies s and s + this count differ by the inversion only (0: no such pairing in blocks).
   mutable int32_t mCopyGeometryPaired = 0;
   mutable bool mCopyGeometryBoxMode = false;
   mutable RefinableObjClock mClockCopyGeometry;
   // Candidates of the distance search: copy index, fixed-point differences, distance^2.
   mutable std::vector<int32_t> mCandidateIndex, mCandidateDelta;
   mutable std::vector<float> mCandidateDistance;
   mutable std::vector<NeighbourEntry> mEmitScratch;
   mutable std::vector<int32_t> mReferenceSymmetry;
   mutable REAL mCopiesRadius;
   mutable bool mCopiesBoxMode;
   /// Number of copies in use (the arrays only grow).
   mutable int32_t mNbCopies;
   mutable RefinableObjClock mClockCopies;
   // Positions the neighbour table was built from, the components moved since (per
   // component), and per row whether it changed since the costs last read it.
   mutable std::vector<REAL> mTableXYZ;
   mutable std::vector<char> mTableMoved;
   mutable std::vector<char> mAntiBumpRowDirty, mValenceRowDirty;
   // Work arrays of an update: per row what is searched, the entries kept; a merged row.
   mutable std::vector<char> mTableRowMode;
   mutable std::vector<size_t> mTableRowKept;
   mutable std::vector<NeighbourEntry> mTableMerged;
   // Anti-bump cost per row (unscaled, without the multiplicity factor), and the power of
   // each row's component it was computed with.
   mutable std::vector<double> mAntiBumpRowCost;
   mutable std::vector<const ScatteringPower*> mAntiBumpRowPower;
   // Work arrays of one row: (distance / minimum distance)^2 and merging allowed (1 or 0).
   mutable std::vector<double> mAntiBumpRatio, mAntiBumpMerge;
   // Occupancy x correction of each component the valences were computed with.
   mutable std::vector<REAL> mValenceWeight;
   mutable std::vector<char> mValenceWeightChanged;
   mutable std::vector<const ScatteringPower*> mValenceRowPower;
   // Search scratch: candidate flags
   mutable std::vector<unsigned char> mCandidateFlag;
   // Copies sorted into bins of z for the searches of whole rows: positions, list index, and
   // the first of each bin; ranges of the work list searched, centring in fixed point.
   mutable std::vector<int32_t> mBinX, mBinY, mBinZ, mBinCopy, mBinStart, mBinNext;
   mutable std::vector<std::pair<int32_t, int32_t>> mSearchRanges;
   mutable std::vector<int32_t> mTransFixed;
   // Occupancy-correction key per component (-1 without a scattering power)
   mutable std::vector<int32_t> mCorrectionKey;
   /// Keys of the components that moved (kept to spare an allocation per call).
   mutable std::vector<int32_t> mCorrectionMovedKeys;
   /// Work-list ranges of the copies of each key class (classes in order of first
   /// component), the class of each component, the first range of each class.
   mutable std::vector<std::pair<int32_t, int32_t>> mKeyRanges;
   mutable std::vector<int32_t> mKeyClass, mKeyClassStart, mKeyClassCount;
   mutable std::vector<char> mHasCorrectionKey;
   /// Summed in double: the same float sum whatever the order of the entries.
   mutable std::vector<double> mCorrectionSum;
   // Positions the sums were computed from (x, y, z per component), and per component
   // whether its sum is computed again (its key class had a component moved).
   mutable std::vector<REAL> mCorrectionXYZ;
   mutable std::vector<char> mCorrectionRefresh;
   // Distinct powers of the components and per-pair lookup tables
   mutable std::vector<const ScatteringPower*> mDistinctPowers;
   mutable std::vector<int32_t> mComponentPowerIndex;
   mutable std::vector<AntiBumpEntry> mDenseAntiBump;
   mutable std::vector<char> mDenseAntiBumpSet;
   /// Per pair of distinct powers: the squared minimum distance (-1 without one) and the
   /// merge flag (1 or 0).
   mutable std::vector<float> mAntiBumpPairLimit;
   mutable std::vector<double> mAntiBumpPairMerge;
   mutable std::vector<REAL> mDenseRo;
};

} // namespace Delmora

#endif
