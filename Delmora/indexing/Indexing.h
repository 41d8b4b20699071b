// Powder indexing: observed peak lists in reciprocal space, trial reciprocal
// cells of every crystal system, and the cell explorer that searches, scores
// and refines unit cells against a peak list.
#ifndef DELMORA_INDEXING_H
#define DELMORA_INDEXING_H

#include <iosfwd>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

/// Observed peaks of a powder pattern, kept sorted by increasing 1/d.
class PeakList
{
public:
   struct Peak
   {
      REAL dobs;      ///< 1/d = 2 sin(theta)/lambda, 1/angstrom
      REAL dobsSigma; ///< full width of the uncertainty interval of dobs
      REAL d2obs;     ///< dobs^2
      REAL d2obsMin;  ///< (dobs - dobsSigma/2)^2
      REAL d2obsMax;  ///< (dobs + dobsSigma/2)^2
      REAL iobs;
      REAL iobsSigma;
      int h, k, l;
      bool isIndexed;
      bool isSpurious;
      int stats;   ///< times the scoring discounted this peak as spurious
      REAL d2calc; ///< 1/d^2 of the assigned reflection
      REAL d2diff; ///< signed smallest (calc - obs) 1/d^2 of the last scoring
   };

   PeakList();
   ~PeakList();
   /// Appends a peak (all other fields 0) and re-sorts by dobs, stably.
   void AddPeak(const REAL dobs, const REAL dobsSigma = 0, const REAL iobs = 1);
   /// Removes the peak at that index (the index must be valid).
   void RemovePeak(const unsigned int index);
   /// Writes the list to standard output.
   void Print() const;
   void Print(std::ostream& os) const;
   unsigned int GetNbPeak() const { return static_cast<unsigned int>(mPeaks.size()); }
   const std::vector<Peak>& GetPeaks() const { return mPeaks; }
   std::vector<Peak>& GetPeaks() { return mPeaks; }

   std::vector<Peak> mPeaks;
   /// Calculated lines (only h, k, l and d2calc set) made by a line-generating scoring.
   std::list<Peak> mCalcLines;
};

/// Crystal systems, in the order of the indexing window's lattice choice.
enum CrystalSystem
{
   TRICLINIC = 0,
   MONOCLINIC = 1,
   ORTHORHOMBIC = 2,
   HEXAGONAL = 3,
   RHOMBOHEDRAL = 4,
   TETRAGONAL = 5,
   CUBIC = 6
};

/// A trial lattice in reciprocal parameters. par holds, by lattice:
///   TRICLINIC    a* b* c* cos(gamma*) cos(alpha*) cos(beta*)
///   MONOCLINIC   a* b* c* cos(beta*)
///   ORTHORHOMBIC a* b* c*
///   HEXAGONAL    a* c*            (gamma* = 60 degrees)
///   RHOMBOHEDRAL a* cos(alpha*)
///   TETRAGONAL   a* c*
///   CUBIC        a*
/// zero is added to every calculated 1/d^2.
struct ReciprocalCell
{
   ReciprocalCell();
   ReciprocalCell(const REAL zero, const REAL p0, const REAL p1, const REAL p2, const REAL p3,
                  const REAL p4, const REAL p5, const CrystalSystem lattice);

   /// 1/d^2 (derivKind 0, derivPar null); its derivative with respect to k (derivKind 2) or
   /// l (derivKind 3); or, with derivPar the address of zero or of a par entry of this cell,
   /// the derivative with respect to that value. Other requests raise DelmoraException.
   REAL InvDSquared(const REAL h, const REAL k, const REAL l, const int derivKind = 0,
                    const REAL* derivPar = nullptr) const;
   /// Lowest and highest 1/d^2 of hkl over the box centred on this cell with half-widths
   /// dpar[0] (zero) and dpar[1..6] (par). The bounds enclose every cell of the box.
   /// Raises DelmoraException for TRICLINIC.
   void InvDSquaredRange(const REAL h, const REAL k, const REAL l, const REAL* dpar, REAL& lo,
                         REAL& hi) const;
   /// a, b, c (angstroms), alpha, beta, gamma (radians), V (cubic angstroms).
   std::vector<REAL> ToDirectCell() const;

   REAL zero;
   REAL par[6];
   CrystalSystem lattice;
};

/// Searches unit cells that index a peak list: differential evolution or a dichotomy over
/// boxes of reciprocal parameters within volume slices; good cells are refined by least
/// squares against the observed 1/d^2 and kept as scored solutions.
class CellExplorer : public RefinableObj
{
public:
   CellExplorer(PeakList& peaks, const CrystalSystem lattice);
   ~CellExplorer() override;
   const std::string& GetClassName() const override;
   const std::string& GetName() const override;
   void Print() const override;

   /// Recomputes the search box from the limits, seeds rand() (see SetSeed) and rebuilds the
   /// parameters.
   void Init();

   /// Figure of merit of a cell against the peaks; see the scoring rules in the source.
   static REAL Score(PeakList& peaks, const ReciprocalCell& cell, const unsigned int nbSpurious = 0,
                     const bool verbose = false, const bool storeHKL = false,
                     const bool genLines = false);

   /// One differential-evolution run (population 50, nbGeneration generations).
   void DifferentialEvolutionSearch(const unsigned int nbGeneration = 5000);

   /// The dichotomy search over volume slices.
   void DicvolSearch(const REAL stopOnScore = 50, const unsigned int stopOnDepth = 6,
                     const REAL reportOnScore = 10, const unsigned int reportOnDepth = 6);
   bool DicvolSearchStep(const unsigned int depth, unsigned long& nbTest, const ReciprocalCell& box,
                         const REAL* dpar);
   /// True when the box can index every peak but nbSpurious; marks the peaks it reaches.
   static bool DicvolTest(PeakList& peaks, const ReciprocalCell& box, const REAL* dpar,
                          const unsigned int nbSpurious, const REAL tolerance);

   void ReduceSolutions();
   static bool SameCell(const ReciprocalCell& c1, const ReciprocalCell& c2);

   // Least-squares interface (fits 1/d^2 of the indexed peaks).
   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   unsigned int GetLSQFunctionCount() const override;
   const RealVector& GetLSQCalc(const unsigned int) const override;
   const RealVector& GetLSQObs(const unsigned int) const override;
   const RealVector& GetLSQWeight(const unsigned int) const override;
   const RealVector& GetLSQDeriv(const unsigned int, RefinablePar& par) override;

   // Limits and settings of the searches (read by Init at the start of every search).
   void SetLengthMinMax(const REAL min, const REAL max)
   {
      mLengthMin = min;
      mLengthMax = max;
   }
   void SetAngleMinMax(const REAL min, const REAL max)
   {
      mAngleMin = min;
      mAngleMax = max;
   }
   void SetVolumeMinMax(const REAL min, const REAL max)
   {
      mVolumeMin = min;
      mVolumeMax = max;
   }
   void SetNbSpurious(const unsigned int nb) { mNbSpurious = nb; }
   void SetD2Error(const REAL err) { mD2Error = err; }
   /// Seed given to srand() by Init; 0 (the default) seeds with the current time.
   void SetSeed(const unsigned int seed) { mSeed = seed; }
   const std::list<std::pair<ReciprocalCell, REAL>>& GetSolutions() const { return mSolutions; }
   std::list<std::pair<ReciprocalCell, REAL>>& GetSolutions() { return mSolutions; }
   REAL GetBestScore() const { return mBestScore; }
   const ReciprocalCell& GetRecCell() const { return mRecCell; }
   ReciprocalCell& GetRecCell() { return mRecCell; }
   unsigned int GetNbSearchPar() const { return mNbSearchPar; }
   const REAL* GetMin() const { return mMin; }
   const REAL* GetRange() const { return mRange; }
   const std::vector<unsigned int>& GetDicvolDepthCount() const { return mDicvolDepthCount; }
   unsigned int GetMaxDicvolDepth() const { return mMaxDicvolDepth; }
   void SetMaxDicvolDepth(const unsigned int d) { mMaxDicvolDepth = d; }
   LSQNumObj& GetLSQObj() { return mLSQObj; }

   std::list<std::pair<ReciprocalCell, REAL>> mSolutions;
   unsigned int mNbSearchPar;
   PeakList* mPeakList;
   REAL mLengthMin, mLengthMax;
   REAL mAngleMin, mAngleMax;
   REAL mVolumeMin, mVolumeMax;
   REAL mMin[7];
   REAL mRange[7];
   CrystalSystem mLattice;
   unsigned int mNbSpurious;
   REAL mD2Error;
   LSQNumObj mLSQObj;
   RealVector mObs;
   mutable RealVector mCalc;
   RealVector mWeight;
   RealVector mDeriv;
   ReciprocalCell mRecCell;
   REAL mBestScore;
   std::vector<unsigned int> mDicvolDepthCount;
   REAL mMinScoreReport;
   unsigned int mMaxDicvolDepth;
   unsigned int mMinDepthReport;

private:
   /// Checks that a search can run on the current peaks and limits; raises otherwise.
   void CheckSearchInput(const char* search) const;
   /// Refines mRecCell by least squares, then scores it with the store-indices flag.
   REAL RefineRecCell();
   /// Miller indices of the peaks fitted by the least squares (set by EnterOptimization).
   std::vector<int> mLSQHKL;
   unsigned int mSeed;
};

} // namespace Delmora

#endif
