// Cell explorer: scoring, least-squares refinement, differential-evolution and
// dichotomy searches, solution bookkeeping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>

#include "Delmora/indexing/Indexing.h"

#define DELMORA_SOURCE_LOCATION __FILE__ << ":" << __LINE__

namespace Delmora
{

namespace
{

// Searched value i of a cell: 0 is the zero shift, 1..6 the par entries.
inline REAL& Value(ReciprocalCell& c, const unsigned int i)
{
   return i == 0 ? c.zero : c.par[i - 1];
}

// Largest index reached along any direction; only a degenerate cell (a vanishing reciprocal
// length) gets near it.
const int kMaxIndex = 1000;

// Reflection enumeration shared by the scoring and the box test. value(h, k, l, v) sets v (the
// reflection's 1/d^2, or the lower bound of the box) and processes the reflection when
// v <= qmax; it returns false to end the enumeration at once. Directions end on the
// derivatives of 1/d^2 of the cell `slope` with respect to l and k.
template<class F>
void EnumerateReflections(const ReciprocalCell& slope, const REAL qmax, F&& value)
{
   int kstart = 1, lstart = 1;
   switch (slope.lattice)
   {
      case TRICLINIC:
      case RHOMBOHEDRAL:
         kstart = -1;
         lstart = -1;
         break;
      case MONOCLINIC:
         kstart = 1;
         lstart = -1;
         break;
      case HEXAGONAL:
         kstart = -1;
         lstart = 1;
         break;
      default:
         break;
   }
   REAL v;
   for (int h = 0; h <= kMaxIndex; ++h)
   {
      bool hasH = false;
      for (int kdir = kstart; kdir <= 1; kdir += 2)
      {
         for (int k = 0; std::abs(k) <= kMaxIndex; k += kdir)
         {
            bool hasK = false;
            for (int ldir = lstart; ldir <= 1; ldir += 2)
            {
               for (int l = (h == 0 && k == 0) ? ldir : 0; std::abs(l) <= kMaxIndex; l += ldir)
               {
                  if (!value(h, k, l, v)) return;
                  if (v > qmax)
                  {
                     if (slope.InvDSquared(REAL(h), REAL(k), REAL(l), 3) * ldir >= 0) break;
                     continue;
                  }
                  hasK = true;
               }
            }
            if (hasK)
            {
               hasH = true;
               continue;
            }
            if (slope.InvDSquared(REAL(h), REAL(k), 0, 2) * kdir >= 0) break;
         }
      }
      if (!hasH) break;
   }
}

void PrintCell(std::ostream& os, const ReciprocalCell& c, const REAL score)
{
   const std::vector<REAL> d = c.ToDirectCell();
   os << "a=" << d[0] << ", b=" << d[1] << ", c=" << d[2] << ", alpha=" << d[3] * RAD2DEG
      << ", beta=" << d[4] * RAD2DEG << ", gamma=" << d[5] * RAD2DEG << ", V=" << d[6]
      << ", score=" << score;
}

} // namespace

////////////////////////////////////////////////////////////////////////
// Construction and search box
////////////////////////////////////////////////////////////////////////

CellExplorer::CellExplorer(PeakList& peaks, const CrystalSystem lattice)
   : RefinableObj(), mNbSearchPar(0), mPeakList(&peaks), mLengthMin(4), mLengthMax(25),
     mAngleMin(REAL(M_PI)), mAngleMax(REAL(2 * M_PI / 3)), mVolumeMin(0), mVolumeMax(1600),
     mLattice(lattice), mNbSpurious(0), mD2Error(0), mLSQObj("Unnamed LSQ object"), mBestScore(0),
     mMinScoreReport(10), mMaxDicvolDepth(6), mMinDepthReport(6), mSeed(0)
{
   for (int i = 0; i < 7; ++i) mMin[i] = mRange[i] = 0;
   Init();
}

CellExplorer::~CellExplorer() {}

const std::string& CellExplorer::GetClassName() const
{
   static const std::string name = "CellExplorer";
   return name;
}

const std::string& CellExplorer::GetName() const
{
   static const std::string name = "Some CellExplorer Object";
   return name;
}

void CellExplorer::Print() const
{
   RefinableObj::Print();
}

void CellExplorer::Init()
{
   std::srand(mSeed != 0 ? mSeed : RandomSeedFromClock());
   const REAL r1 = 1 / mLengthMax, r2 = 1 / mLengthMin, c = std::fabs(std::cos(mAngleMax));
   for (int i = 0; i < 7; ++i) mMin[i] = mRange[i] = 0;
   unsigned int nlen = 0, nang = 0;
   switch (mLattice)
   {
      case TRICLINIC:
         nlen = 3;
         nang = 3;
         break;
      case MONOCLINIC:
         nlen = 3;
         nang = 1;
         break;
      case ORTHORHOMBIC:
         nlen = 3;
         break;
      case HEXAGONAL:
      case TETRAGONAL:
         nlen = 2;
         break;
      case RHOMBOHEDRAL:
         nlen = 2;
         break; // the second one is the cosine
      case CUBIC:
         nlen = 1;
         break;
   }
   mNbSearchPar = 1 + nlen + nang;
   if (mLattice == RHOMBOHEDRAL)
   {
      mMin[1] = r1;
      mRange[1] = r2 - r1;
      mMin[2] = -c;
      mRange[2] = 2 * c;
   }
   else
   {
      for (unsigned int i = 1; i <= nlen; ++i)
      {
         mMin[i] = r1;
         mRange[i] = r2 - r1;
      }
      for (unsigned int i = nlen + 1; i < mNbSearchPar; ++i)
      {
         mMin[i] = 0;
         mRange[i] = c;
      }
   }
   for (unsigned int i = 0; i < mNbSearchPar; ++i)
      std::cout << "par[" << i << "]: " << mMin[i] << "->" << mMin[i] + mRange[i] << std::endl;

   ClearPar();
   mRecCell.lattice = mLattice;
   {
      std::unique_ptr<RefinablePar> p(new RefinablePar("Zero", &mRecCell.zero, -0.01f, 0.01f,
                                                       gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                                                       true, false, true, false, 1));
      p->SetDerivStep(1e-4f);
      AddPar(p.release());
   }
   for (unsigned int i = 0; i < nlen + nang; ++i)
   {
      char name[64];
      std::snprintf(name, sizeof(name), "Reciprocal unit cell par #%i", int(i));
      const REAL mn = i < nlen ? 0.01f : 0.f, mx = i < nlen ? 1.f : 0.5f;
      std::unique_ptr<RefinablePar> p(new RefinablePar(name, &mRecCell.par[i], mn, mx,
                                                       gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                                                       false, false, true, false, 1));
      p->SetDerivStep(1e-4f);
      AddPar(p.release());
   }
}

void CellExplorer::CheckSearchInput(const char* search) const
{
   std::ostringstream s;
   s << "CellExplorer::" << search << "(): ";
   const size_t n = mPeakList->mPeaks.size();
   if (n == 0)
   {
      s << "the peak list is empty";
      throw DelmoraException(s.str());
   }
   if (mNbSpurious >= n)
   {
      s << "the number of spurious peaks allowed (" << mNbSpurious
        << ") must be smaller than the number of peaks (" << n << ")";
      throw DelmoraException(s.str());
   }
   if (!(mLengthMin > 0) || !(mLengthMax >= mLengthMin))
   {
      s << "invalid length limits " << mLengthMin << "->" << mLengthMax;
      throw DelmoraException(s.str());
   }
   if (!(mVolumeMax > mVolumeMin) || !(mVolumeMax > 0))
   {
      s << "invalid volume limits " << mVolumeMin << "->" << mVolumeMax;
      throw DelmoraException(s.str());
   }
}

////////////////////////////////////////////////////////////////////////
// Scoring
////////////////////////////////////////////////////////////////////////

REAL CellExplorer::Score(PeakList& dhkl, const ReciprocalCell& rp, const unsigned int nbSpurious,
                         const bool verbose, const bool storeHKL, const bool genLines)
{
   std::vector<PeakList::Peak>& peaks = dhkl.mPeaks;
   const int nb = int(peaks.size());
   if (genLines) dhkl.mCalcLines.clear();
   if (nb == 0) return 0;
   for (PeakList::Peak& p : peaks)
   {
      p.d2calc = 0;
      p.d2diff = 1000;
      if (storeHKL) p.isIndexed = false;
   }
   REAL qmax = peaks.back().d2obs * 1.05f;
   if (genLines) qmax *= 2;
   long nbCalc = 0;
   EnumerateReflections(rp, qmax,
                        [&](int h, int k, int l, REAL& q)
                        {
                           q = rp.InvDSquared(REAL(h), REAL(k), REAL(l));
                           if (q > qmax) return true;
                           ++nbCalc;
                           if (genLines)
                           {
                              PeakList::Peak line = PeakList::Peak();
                              line.h = h;
                              line.k = k;
                              line.l = l;
                              line.d2calc = q;
                              dhkl.mCalcLines.push_back(line);
                              return true;
                           }
                           // Peaks with diff >= 0.1 are passed over: they form a prefix of the sorted list.
                           auto it = std::partition_point(peaks.begin(), peaks.end(),
                                                          [q](const PeakList::Peak& p)
                                                          { return q - p.d2obs >= 0.1f; });
                           for (; it != peaks.end(); ++it)
                           {
                              const REAL diff = q - it->d2obs;
                              if (diff < -0.1f) break;
                              if (std::fabs(diff) < std::fabs(it->d2diff))
                              {
                                 it->d2diff = diff;
                                 if (storeHKL)
                                 {
                                    it->h = h;
                                    it->k = k;
                                    it->l = l;
                                    it->isIndexed = true;
                                    it->d2calc = q;
                                 }
                              }
                           }
                           return true;
                        });
   REAL epsilon = 0;
   for (const PeakList::Peak& p : peaks) epsilon += std::fabs(p.d2diff);
   const REAL epsilonAll = epsilon;
   // At least one peak is always kept: discounting all of them would give an infinite score.
   const unsigned int nbs = std::min<unsigned int>(nbSpurious, unsigned(nb - 1));
   if (nbs > 0)
   {
      std::vector<int> order(nb);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&peaks](int a, int b)
                       { return std::fabs(peaks[a].d2diff) < std::fabs(peaks[b].d2diff); });
      for (unsigned int i = nb - nbs; i < unsigned(nb); ++i)
      {
         PeakList::Peak& p = peaks[order[i]];
         epsilon -= std::fabs(p.d2diff);
         p.stats += 1;
         if (storeHKL) p.isIndexed = false;
      }
   }
   if (verbose)
      std::cout << "epsilon=" << epsilonAll << ", dmax=" << qmax << " ,nb=" << nb
                << " ,nbcalc=" << nbCalc << std::endl;
   if (nbCalc == 0) return 0;
   const REAL score = std::sqrt(qmax) * nb / (2 * epsilon * nbCalc);
   if (score < 0)
   {
      dhkl.Print();
      std::cout << "Final score:" << score << ", nbCalc=" << nbCalc << " ,<epsilon>=" << epsilon
                << " nb=" << nb << " Qn=" << std::sqrt(qmax) << std::endl;
   }
   return score;
}

////////////////////////////////////////////////////////////////////////
// Least squares
////////////////////////////////////////////////////////////////////////

void CellExplorer::EnterOptimization(const bool allowApproximations, const bool enableRestraints)
{
   Score(*mPeakList, mRecCell, mNbSpurious, false, true, false);
   // Only the indexed peaks are fitted: the vectors hold exactly those.
   const std::vector<PeakList::Peak>& peaks = mPeakList->mPeaks;
   REAL imax = 0;
   int n = 0;
   for (const PeakList::Peak& p : peaks)
   {
      imax = std::max(imax, p.iobs);
      if (p.isIndexed) ++n;
   }
   mObs.Resize(n);
   mCalc.Resize(n);
   mWeight.Resize(n);
   mDeriv.Resize(n);
   mLSQHKL.resize(3 * size_t(n));
   int i = 0;
   for (const PeakList::Peak& p : peaks)
   {
      if (!p.isIndexed) continue;
      mObs(i) = p.d2obs;
      const REAL ilim = 0.1f * imax;
      mWeight(i) = (ilim <= 0 || p.iobs > ilim) ? REAL(1) : std::max(REAL(0), p.iobs) / ilim;
      mLSQHKL[3 * i] = p.h;
      mLSQHKL[3 * i + 1] = p.k;
      mLSQHKL[3 * i + 2] = p.l;
      ++i;
   }
   RefinableObj::EnterOptimization(allowApproximations, enableRestraints);
}

unsigned int CellExplorer::GetLSQFunctionCount() const
{
   return 1;
}

const RealVector& CellExplorer::GetLSQCalc(const unsigned int) const
{
   const int n = int(mLSQHKL.size() / 3);
   mCalc.Resize(n);
   for (int i = 0; i < n; ++i)
      mCalc(i) = mRecCell.InvDSquared(REAL(mLSQHKL[3 * i]), REAL(mLSQHKL[3 * i + 1]),
                                      REAL(mLSQHKL[3 * i + 2]));
   return mCalc;
}

const RealVector& CellExplorer::GetLSQObs(const unsigned int) const
{
   return mObs;
}

const RealVector& CellExplorer::GetLSQWeight(const unsigned int) const
{
   return mWeight;
}

const RealVector& CellExplorer::GetLSQDeriv(const unsigned int, RefinablePar& par)
{
   const int n = int(mLSQHKL.size() / 3);
   mDeriv.Resize(n);
   const REAL* p = nullptr;
   const std::string& name = par.GetName();
   if (name == "Zero")
      p = &mRecCell.zero;
   else
      for (int i = 0; i < 6; ++i)
         if (name == "Reciprocal unit cell par #" + std::to_string(i)) p = &mRecCell.par[i];
   if (p == nullptr)
   {
      std::cout << DELMORA_SOURCE_LOCATION << ":Parameter not found:" << name << std::endl;
      for (int i = 0; i < n; ++i) mDeriv(i) = 0;
      return mDeriv;
   }
   for (int i = 0; i < n; ++i)
      mDeriv(i) = mRecCell.InvDSquared(REAL(mLSQHKL[3 * i]), REAL(mLSQHKL[3 * i + 1]),
                                       REAL(mLSQHKL[3 * i + 2]), 0, p);
   return mDeriv;
}

REAL CellExplorer::RefineRecCell()
{
   mLSQObj.SetFittedObject(*this, 0);
   mLSQObj.Refine();
   return Score(*mPeakList, mRecCell, mNbSpurious, false, true, false);
}

////////////////////////////////////////////////////////////////////////
// Differential evolution
////////////////////////////////////////////////////////////////////////

void CellExplorer::DifferentialEvolutionSearch(const unsigned int nbGeneration)
{
   CheckSearchInput("DifferentialEvolutionSearch");
   Init();
   Stopwatch chrono;
   const unsigned int np = 50;
   const REAL f = 0.7f;
   std::vector<ReciprocalCell> pop(np), trial(np);
   std::vector<REAL> score(np), trialScore(np);
   for (unsigned int i = 0; i < np; ++i)
   {
      pop[i] = ReciprocalCell();
      pop[i].lattice = mLattice;
      for (unsigned int v = 0; v < mNbSearchPar; ++v)
         Value(pop[i], v) = mMin[v] + RandomUnit() * mRange[v];
      score[i] = Score(*mPeakList, pop[i], mNbSpurious);
   }
   unsigned int best = 0;
   REAL bestScore = -1e20f;
   const REAL vmaxInv = 1 / mVolumeMax;
   for (unsigned int gen = 0; gen < nbGeneration; ++gen)
   {
      for (unsigned int j = 0; j < np; ++j)
      {
         unsigned int r1, r2, r3;
         do r1 = unsigned(std::rand()) % np;
         while (r1 == j);
         do r2 = unsigned(std::rand()) % np;
         while (r2 == j || r2 == r1);
         do r3 = unsigned(std::rand()) % np;
         while (r3 == j || r3 == r1 || r3 == r2);
         const unsigned int i = unsigned(std::rand()) % mNbSearchPar;
         trial[j] = pop[j];
         if (mRange[i] > 0)
         {
            const REAL x1 = Value(pop[r1], i), x2 = Value(pop[r2], i), x3 = Value(pop[r3], i);
            Value(trial[j], i) =
               mMin[i] + std::fmod((x1 - mMin[i]) + f * (x2 - x3) + 3 * mRange[i], mRange[i]);
         }
      }
      for (unsigned int j = 0; j < np; ++j)
      {
         ReciprocalCell& t = trial[j];
         t.zero = 0;
         if (mLattice == MONOCLINIC)
         {
            // Raise the reciprocal volume to 1/Vmax; the lengths stay within their interval, so
            // the trial keeps its capped lengths when that cannot be reached.
            for (int iter = 0; iter < 1000; ++iter)
            {
               const REAL prod = t.par[0] * t.par[1] * t.par[2];
               if (!(prod < vmaxInv)) break;
               bool allCapped = true;
               for (int m = 0; m < 3; ++m)
                  if (t.par[m] < mMin[m + 1] + mRange[m + 1]) allCapped = false;
               if (allCapped) break;
               const int m = std::rand() % 3;
               t.par[m] = std::min(t.par[m] * (1 / (mVolumeMax * prod) + 0.0001f),
                                   mMin[m + 1] + mRange[m + 1]);
            }
         }
         trialScore[j] = Score(*mPeakList, t, mNbSpurious);
         if (trialScore[j] > score[j])
         {
            pop[j] = t;
            score[j] = trialScore[j];
            if (score[j] > bestScore)
            {
               best = j;
               bestScore = score[j];
            }
         }
      }
   }
   mRecCell = pop[best];
   REAL s = Score(*mPeakList, mRecCell, mNbSpurious, false, true);
   const REAL elapsed = chrono.GetElapsed();
   std::cout << DELMORA_SOURCE_LOCATION << " Best-DE : ";
   PrintCell(std::cout, mRecCell, s);
   std::cout << "     (" << (elapsed > 0 ? REAL(np) * nbGeneration / elapsed : 0) << " trials/s)"
             << std::endl;
   if (s > 5)
   {
      mRecCell = pop[best];
      s = RefineRecCell();
      std::cout << DELMORA_SOURCE_LOCATION << " Best-LSQ: ";
      PrintCell(std::cout, mRecCell, s);
      std::cout << std::endl;
      if (s > 10)
      {
         mBestScore = std::max(mBestScore, s);
         mSolutions.push_back(std::make_pair(mRecCell, s));
         ReduceSolutions();
      }
   }
}

////////////////////////////////////////////////////////////////////////
// Solutions
////////////////////////////////////////////////////////////////////////

bool CellExplorer::SameCell(const ReciprocalCell& c1, const ReciprocalCell& c2)
{
   const std::vector<REAL> d1 = c1.ToDirectCell(), d2 = c2.ToDirectCell();
   REAL diff = 0;
   for (int i = 0; i < 6; ++i) diff += std::fabs(d1[i] - d2[i]);
   return diff / 6 < 0.005f;
}

void CellExplorer::ReduceSolutions()
{
   std::list<std::pair<ReciprocalCell, REAL>> reduced;
   while (!mSolutions.empty())
   {
      std::pair<ReciprocalCell, REAL> kept = mSolutions.front();
      const ReciprocalCell ref = kept.first;
      mSolutions.pop_front();
      for (auto it = mSolutions.begin(); it != mSolutions.end();)
      {
         if (SameCell(ref, it->first))
         {
            if (it->second > kept.second) kept = *it;
            it = mSolutions.erase(it);
         }
         else
            ++it;
      }
      reduced.push_back(kept);
   }
   reduced.sort([](const std::pair<ReciprocalCell, REAL>& a,
                   const std::pair<ReciprocalCell, REAL>& b) { return a.second > b.second; });
   mSolutions = reduced;
}

////////////////////////////////////////////////////////////////////////
// Dichotomy search
////////////////////////////////////////////////////////////////////////

bool CellExplorer::DicvolTest(PeakList& dhkl, const ReciprocalCell& box, const REAL* dpar,
                              const unsigned int nbSpurious, const REAL tolerance)
{
   std::vector<PeakList::Peak>& peaks = dhkl.mPeaks;
   const int nb = int(peaks.size());
   for (PeakList::Peak& p : peaks) p.isIndexed = false;
   if (nb == 0) return false;
   int remaining = nb - int(nbSpurious);
   if (remaining <= 0) return true;
   // The range covers the uncertainty intervals of the peaks, so that a reflection whose bounds
   // meet the interval of the first or last peak is not skipped.
   REAL qmin = peaks.front().d2obsMin, qmax = peaks.back().d2obsMax;
   for (const PeakList::Peak& p : peaks)
   {
      qmin = std::min(qmin, p.d2obsMin);
      qmax = std::max(qmax, p.d2obsMax);
   }
   int first = 0;
   bool found = false;
   // Lower bounds play the part of 1/d^2 in the stop rules, with the slopes of the box centre.
   EnumerateReflections(box, qmax,
                        [&](int h, int k, int l, REAL& v)
                        {
                           REAL lo, hi;
                           box.InvDSquaredRange(REAL(h), REAL(k), REAL(l), dpar, lo, hi);
                           lo -= tolerance;
                           hi += tolerance;
                           v = lo;
                           if (lo > qmax || hi < qmin) return true;
                           for (int i = first; i < nb; ++i)
                           {
                              PeakList::Peak& p = peaks[i];
                              if (p.isIndexed) continue;
                              if (p.d2obsMax >= lo && p.d2obsMin <= hi)
                              {
                                 p.isIndexed = true;
                                 p.d2calc = (lo + hi) / 2;
                                 if (--remaining == 0)
                                 {
                                    found = true;
                                    return false;
                                 }
                              }
                           }
                           while (first < nb && peaks[first].isIndexed) ++first;
                           return true;
                        });
   return found;
}

bool CellExplorer::DicvolSearchStep(const unsigned int depth, unsigned long& nbTest,
                                    const ReciprocalCell& box, const REAL* dpar)
{
   ++nbTest;
   if (!DicvolTest(*mPeakList, box, dpar, mNbSpurious, mD2Error)) return false;
   if (depth < mMaxDicvolDepth)
   {
      REAL half[7] = {0, 0, 0, 0, 0, 0, 0};
      for (unsigned int i = 0; i < mNbSearchPar; ++i) half[i] = dpar[i] / 2;
      const unsigned int n = mNbSearchPar - 1;
      unsigned int nbOK = 0;
      ReciprocalCell sub = box;
      for (unsigned int m = 0; m < (1u << n); ++m)
      {
         for (unsigned int j = 0; j < n; ++j)
         {
            const REAL sign = ((m >> (n - 1 - j)) & 1u) ? REAL(1) : REAL(-1);
            sub.par[j] = box.par[j] + sign * half[j + 1];
         }
         if (DicvolSearchStep(depth + 1, nbTest, sub, half)) ++nbOK;
      }
      if (nbOK > 0) return true;
   }
   if (depth >= mMinDepthReport)
   {
      mRecCell = box;
      REAL score = Score(*mPeakList, mRecCell, mNbSpurious, false, true);
      if (score > 0.5f * mMinScoreReport)
      {
         if (score > mMinScoreReport)
         {
            std::cout << DELMORA_SOURCE_LOCATION << " Depth=" << depth << " (DIC) ! ";
            PrintCell(std::cout, mRecCell, score);
            std::cout << std::endl;
         }
         score = RefineRecCell();
         if (score > mMinScoreReport)
         {
            std::cout << DELMORA_SOURCE_LOCATION << " Depth=" << depth << " (LSQ) ! ";
            PrintCell(std::cout, mRecCell, score);
            std::cout << std::endl;
            mBestScore = std::max(mBestScore, score);
            mSolutions.push_back(std::make_pair(mRecCell, score));
            mDicvolDepthCount[depth] += 1;
         }
      }
   }
   return true;
}

void CellExplorer::DicvolSearch(const REAL stopOnScore, const unsigned int stopOnDepth,
                                const REAL reportOnScore, const unsigned int reportOnDepth)
{
   if (mLattice == TRICLINIC)
      throw DelmoraException(
         "CellExplorer::DicvolSearch(): the dichotomy search cannot search a TRICLINIC lattice "
         "(use the differential evolution)");
   CheckSearchInput("DicvolSearch");
   mMinDepthReport = reportOnDepth;
   mMinScoreReport = reportOnScore;
   Init();
   mMaxDicvolDepth = std::max(mMaxDicvolDepth, reportOnDepth);
   mDicvolDepthCount.assign(mMaxDicvolDepth + 1, 0);

   const REAL dv = mVolumeMax - mVolumeMin;
   const int nbSlice = std::max(1, int(std::ceil(dv * 0.0025f)));
   const REAL w = dv / nbSlice * 0.999f;
   std::cout << mLengthMin << "->" << mLengthMax << "," << 0.5 << ","
             << 2 * (mLengthMax - mLengthMin) << std::endl;
   std::cout << mAngleMin << "->" << mAngleMax << "," << 0.05 << ","
             << std::fabs(std::cos(mAngleMax)) << "," << 20 * (mAngleMax - mAngleMin) << std::endl;
   std::cout << mVolumeMin << "->" << mVolumeMax << "," << w << "," << dv / w << std::endl;

   Stopwatch chrono;
   unsigned long nbTest = 0;
   REAL bestScore = 0;
   const REAL cmax = std::fabs(std::cos(mAngleMax));
   const REAL lenEnd = mLengthMax + 0.5f;

   // Reciprocal interval of a coarse length value L: [1/(L + 0.5), 1/L].
   auto centre = [](REAL L) { return (1 / L + 1 / (L + 0.5f)) / 2; };
   auto halfw = [](REAL L) { return (1 / L - 1 / (L + 0.5f)) / 2; };
   // Direct volumes of the extreme corners: lengths low with cosine high gives the largest.
   auto volumes = [this](const ReciprocalCell& c, const REAL* d, REAL& vsmall, REAL& vlarge)
   {
      if (c.lattice == RHOMBOHEDRAL)
      {
         // V* = a*^3 (1 - x) sqrt(1 + 2x), largest at x = 0.
         auto g = [](double x) { return (1 - x) * std::sqrt(std::max(0.0, 1 + 2 * x)); };
         const double x0 = c.par[1] - d[2], x1 = c.par[1] + d[2];
         double gmin = std::min(g(x0), g(x1)), gmax = std::max(g(x0), g(x1));
         if (x0 <= 0 && x1 >= 0) gmax = std::max(gmax, 1.0);
         const double a0 = c.par[0] - d[1], a1 = c.par[0] + d[1];
         vsmall = REAL(1 / (a1 * a1 * a1 * gmax));
         vlarge = gmin > 0 ? REAL(1 / (a0 * a0 * a0 * gmin)) : REAL(1e30);
         return;
      }
      ReciprocalCell lo = c, hi = c;
      const unsigned int nlen = mLattice == MONOCLINIC ? 3 : mNbSearchPar - 1;
      for (unsigned int i = 0; i < nlen; ++i)
      {
         lo.par[i] = c.par[i] - d[i + 1];
         hi.par[i] = c.par[i] + d[i + 1];
      }
      if (mLattice == MONOCLINIC)
      {
         lo.par[3] = c.par[3] + d[4];
         hi.par[3] = c.par[3] - d[4];
      }
      vlarge = lo.ToDirectCell()[6];
      vsmall = hi.ToDirectCell()[6];
   };

   REAL vlo = 0, vhi = 0;
   auto visit = [&](const ReciprocalCell& box, const REAL* d)
   {
      REAL vs, vl;
      volumes(box, d, vs, vl);
      if (vs < vhi && vl > vlo) DicvolSearchStep(0, nbTest, box, d);
   };

   do {
      vhi = vlo + w;
      ReciprocalCell box;
      box.lattice = mLattice;
      REAL d[7] = {0, 0, 0, 0, 0, 0, 0};
      switch (mLattice)
      {
         case CUBIC:
            for (REAL a = mLengthMin; a < lenEnd; a += 0.5f)
            {
               box.par[0] = centre(a);
               d[1] = halfw(a);
               visit(box, d);
            }
            break;
         case TETRAGONAL:
         case HEXAGONAL:
            for (REAL a = mLengthMin;; a += 0.5f)
            {
               if (mLattice == TETRAGONAL && !(a < lenEnd)) break;
               box.par[0] = centre(a);
               d[1] = halfw(a);
               for (REAL c = mLengthMin; c < lenEnd; c += 0.5f)
               {
                  box.par[1] = centre(c);
                  d[2] = halfw(c);
                  visit(box, d);
               }
               if (mLattice == HEXAGONAL && 2 * (a + 0.5f) / std::sqrt(3.f) > mLengthMax) break;
            }
            break;
         case ORTHORHOMBIC:
            for (REAL a = mLengthMin; a < lenEnd; a += 0.5f)
            {
               box.par[0] = centre(a);
               d[1] = halfw(a);
               for (REAL b = a; b < lenEnd; b += 0.5f)
               {
                  box.par[1] = centre(b);
                  d[2] = halfw(b);
                  for (REAL c = b; c < lenEnd; c += 0.5f)
                  {
                     box.par[2] = centre(c);
                     d[3] = halfw(c);
                     REAL vs, vl;
                     volumes(box, d, vs, vl);
                     if (vs > vhi) break;
                     visit(box, d);
                  }
               }
            }
            break;
         case MONOCLINIC:
            for (int ix = 0; 0.05f * ix < cmax + 0.05f; ++ix)
            {
               box.par[3] = 0.05f * ix + 0.025f;
               d[4] = 0.0255f;
               const REAL sinMin = std::sqrt(1 - (box.par[3] + d[4]) * (box.par[3] + d[4]));
               for (REAL a = mLengthMin;; a += 0.5f)
               {
                  box.par[0] = centre(a);
                  d[1] = 1.02f * halfw(a);
                  if (1 / ((box.par[0] - d[1]) * sinMin) > mLengthMax) break;
                  for (REAL b = mLengthMin;; b += 0.5f)
                  {
                     box.par[1] = centre(b);
                     d[2] = 1.02f * halfw(b);
                     if (1 / (box.par[1] - d[2]) > mLengthMax) break;
                     for (REAL c = mLengthMin;; c += 0.5f)
                     {
                        box.par[2] = centre(c);
                        d[3] = 1.02f * halfw(c);
                        if (1 / ((box.par[2] - d[3]) * sinMin) > mLengthMax) break;
                        visit(box, d);
                        REAL vs, vl;
                        volumes(box, d, vs, vl);
                        if (vl > vhi) break;
                     }
                  }
               }
            }
            break;
         case RHOMBOHEDRAL:
            for (REAL a = mLengthMin; a < lenEnd; a += 0.5f)
            {
               box.par[0] = centre(a);
               d[1] = halfw(a);
               for (int ix = 0; - cmax + 0.05f * ix < cmax; ++ix)
               {
                  box.par[1] = -cmax + 0.05f * ix + 0.025f;
                  d[2] = 0.0255f;
                  visit(box, d);
               }
            }
            break;
         case TRICLINIC:
            break;
      }
      for (auto& sol : mSolutions)
         bestScore = std::max(bestScore, Score(*mPeakList, sol.first, mNbSpurious));
      if (bestScore > stopOnScore) break;
      bool deep = false;
      if (stopOnDepth > 0)
         for (unsigned int i = stopOnDepth; i <= mMaxDicvolDepth && i < mDicvolDepthCount.size();
              ++i)
            if (mDicvolDepthCount[i] > 1) deep = true;
      if (deep) break;
      vlo = vhi;
   } while (vhi < mVolumeMax);

   ReduceSolutions();
   REAL best = -1;
   const ReciprocalCell* bestCell = nullptr;
   for (auto& sol : mSolutions)
   {
      const REAL s = Score(*mPeakList, sol.first, mNbSpurious);
      std::cout << DELMORA_SOURCE_LOCATION << " Solution ? ";
      PrintCell(std::cout, sol.first, s);
      std::cout << std::endl;
      if (s > best)
      {
         best = s;
         bestCell = &sol.first;
      }
   }
   if (bestCell != nullptr)
   {
      std::cout << DELMORA_SOURCE_LOCATION << " BEST ? ";
      PrintCell(std::cout, *bestCell, best);
      std::cout << std::endl;
   }
   const REAL elapsed = chrono.GetElapsed();
   std::cout << nbTest << "unit cells tested, " << (elapsed > 0 ? nbTest / elapsed : 0)
             << " tests/s,   Elapsed time=" << elapsed << "s" << std::endl;
}

} // namespace Delmora
