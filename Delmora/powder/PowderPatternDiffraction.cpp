// Crystalline phase of a powder pattern: reflections, intensities, profiles, calculated
// and integrated patterns.
#include "Delmora/powder/PowderPatternDiffraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/StructureFactorKernels.h"
#include "Delmora/core/WindowHooks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Delmora
{

namespace
{

/// Point index of a fractional index, truncated toward zero; a huge or undefined index
/// becomes a far-away one of the right sign (so the window is empty or clamped).
int32_t TruncIndex(const double x, const int32_t nbPoint)
{
   // The bound lies a million past the last point, so a clamped index stays outside the pattern
   // even after the caller widens the window by a point. With 1000 points an index of 5e9 becomes
   // 1001000. The clamp is needed because converting a double that does not fit into int32_t is
   // undefined behaviour.
   const double big = double(nbPoint) + 1e6;
   // NaN has to be caught first: it compares false with both bounds and would otherwise reach the
   // cast.
   if (std::isnan(x)) return -int32_t(big);
   if (x > big) return int32_t(big);
   if (x < -big) return -int32_t(big);
   // Truncation gives 3 for 3.9 and 0 for -0.7, so either end of a window can be off by nearly one
   // point; CalcPowderReflProfile makes up for this by adding a point on both sides.
   return int32_t(x);
}

/// calc sized n and zeroed; var likewise when the intensities have variances, else empty.
void ZeroCalcAndVariance(RealVector& calc, RealVector& var, const int32_t n, const bool hasVar)
{
   // Resizing comes before any pointer into the vector is taken, since it may move the data. The
   // zeros matter because the profile sums add to what is already there.
   calc.Resize(n);
   std::fill(calc.begin(), calc.end(), REAL(0));
   if (hasVar)
   {
      var.Resize(n);
      std::fill(var.begin(), var.end(), REAL(0));
   }
   else
   {
      // The empty vector is how the absence of variances is passed on; the variance getters return
      // it as it stands.
      var.Resize(0);
   }
}

/// Last reflection b of the group starting at a (reflections up to end - 1 whose
/// sin(theta)/lambda is within 1e-5 of that of a, when grouping), with the summed intensity
/// and variance of the group.
int GroupOfEqualAngle(const int a, const int end, const bool grouping, const REAL* s, const REAL* I,
                      const REAL* V, REAL& intensity, REAL& variance)
{
   // The comparison is with the first reflection of the group, not with the previous one, so a
   // chain of close angles cannot grow without limit. For s = 0.2, 0.200008 and 0.200016 the first
   // two form a group and the third starts its own. The test has no lower side and relies on s
   // being in ascending order.
   int b = a;
   intensity = I[a];
   variance = V != nullptr ? V[a] : 0;
   if (grouping)
      while (b + 1 < end && s[b + 1] <= s[a] + REAL(1e-5))
      {
         ++b;
         intensity += I[b];
         if (V != nullptr) variance += V[b];
      }
   // Without grouping b is still a, and the sums are the values of that single reflection.
   return b;
}

// Sums of intensity times profile over the reflections (groups of equal angle summed
// first), into calc and, with variances, var: a multiply, then an add (never fused), so the
// wider vectors give the same bits. Full profiles: the group's first profile, over points;
// integrated ones: its last, over intervals.
// c[k] += a * v[k] for k < m.
struct AddScaledPlain
{
   static void Run(REAL* c, const REAL* v, const int32_t m, const REAL a)
   {
      // A zero or negative m leaves c untouched, which is what a profile clipped down to nothing
      // relies on.
      for (int32_t k = 0; k < m; ++k) c[k] += a * v[k];
   }
};

#if defined(__x86_64__) || defined(__i386__)
// The same eight lanes at a time, then four, then one by one: masked stores are slow on some
// processors and the next profile, which overlaps this one, cannot read from them quickly.
struct AddScaledAvx2
{
   __attribute__((target("avx2"))) static inline void Run(REAL* c, const REAL* v, const int32_t m,
                                                          const REAL a)
   {
      // The one factor is copied into all eight lanes. Loads and stores are the unaligned kind,
      // because a profile may start at any point of the pattern.
      const __m256 va = _mm256_set1_ps(a);
      int32_t k = 0;
      // For m = 15 this loop handles elements 0 to 7, the four-lane step 8 to 11 and the last loop
      // 12 to 14.
      for (; k + 8 <= m; k += 8)
      {
         const __m256 p = _mm256_mul_ps(va, _mm256_loadu_ps(v + k));
         _mm256_storeu_ps(c + k, _mm256_add_ps(_mm256_loadu_ps(c + k), p));
      }
      // At most seven elements are left here, so the four-lane step runs at most once. The lower
      // half of va already holds the factor four times.
      if (k + 4 <= m)
      {
         const __m128 p = _mm_mul_ps(_mm256_castps256_ps128(va), _mm_loadu_ps(v + k));
         _mm_storeu_ps(c + k, _mm_add_ps(_mm_loadu_ps(c + k), p));
         k += 4;
      }
      // The remaining elements, three at most, use the same multiply and add as the vector steps,
      // so a point's result does not depend on where in the profile it falls.
      for (; k < m; ++k) c[k] += a * v[k];
   }
};
#endif

// The body is forced inline so that its loops are compiled for the instruction set of the function
// that calls it. nbUsed bounds where a group may start and groupEnd where it may end, so with
// groupEnd above nbUsed the last group can take in reflections past the used ones. V and var may
// be null together when there are no variances.
template<class Profile, bool Integrated, class AddScaled = AddScaledPlain>
inline __attribute__((always_inline)) void
SumProfilesBody(const int nbUsed, const int groupEnd, const bool groups, const REAL* s,
                const REAL* I, const REAL* V, const Profile* profiles, const int32_t n, REAL* calc,
                REAL* var)
{
   // The index jumps to the reflection after the group, so no reflection is added twice.
   for (int a = 0; a < nbUsed;)
   {
      REAL intensity, variance;
      const int b = GroupOfEqualAngle(a, groupEnd, groups, s, I, V, intensity, variance);
      // One record stands for the whole group, so grouping may be asked for only when reflections
      // at equal angle share their profile. The choice of first or last decides the rounding of
      // the result and has to agree with the weights built in CalcIntegratedPattern.
      const Profile& rec = profiles[Integrated ? b : a];
      // The count is cut at the end of the output: a record of 10 values that starts at 95 of n =
      // 100 adds 5 of them.
      const int32_t kmax = std::min(rec.values.numElements(), n - rec.first);
      const REAL* v = rec.values.data();
      // A reflection off the pattern keeps a far-away first index and has no values. This test
      // keeps that index from being used in pointer arithmetic.
      if (rec.values.numElements() > 0)
      {
         AddScaled::Run(calc + rec.first, v, kmax, intensity);
         // The variance is spread with the same profile values as the intensity, not with their
         // squares.
         if (var != nullptr) AddScaled::Run(var + rec.first, v, kmax, variance);
      }
      a = b + 1;
   }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The target attribute lets the compiler use AVX2 in this function alone, so it may run only after
// the processor has been checked, as SumProfiles does.
template<class Profile, bool Integrated>
__attribute__((target("avx2"))) void
SumProfilesAvx2(const int nbUsed, const int groupEnd, const bool groups, const REAL* s,
                const REAL* I, const REAL* V, const Profile* profiles, const int32_t n, REAL* calc,
                REAL* var)
{
   SumProfilesBody<Profile, Integrated, AddScaledAvx2>(nbUsed, groupEnd, groups, s, I, V, profiles,
                                                       n, calc, var);
}
#pragma GCC diagnostic pop

// The portable form, built for the default instruction set. CalcIntegratedPattern calls it
// directly, while the full pattern reaches it through SumProfiles.
template<class Profile, bool Integrated>
void SumProfilesDefault(const int nbUsed, const int groupEnd, const bool groups, const REAL* s,
                        const REAL* I, const REAL* V, const Profile* profiles, const int32_t n,
                        REAL* calc, REAL* var)
{
   SumProfilesBody<Profile, Integrated>(nbUsed, groupEnd, groups, s, I, V, profiles, n, calc, var);
}

template<class Profile, bool Integrated>
void SumProfiles(const int nbUsed, const int groupEnd, const bool groups, const REAL* s,
                 const REAL* I, const REAL* V, const Profile* profiles, const int32_t n, REAL* calc,
                 REAL* var)
{
   // The choice is made at run time, so one build serves processors with and without AVX2; both
   // branches take the same arguments and give the same sums.
   if (sfkernel::HasAvx2())
      SumProfilesAvx2<Profile, Integrated>(nbUsed, groupEnd, groups, s, I, V, profiles, n, calc,
                                           var);
   else
      SumProfilesDefault<Profile, Integrated>(nbUsed, groupEnd, groups, s, I, V, profiles, n, calc,
                                              var);
}

#if defined(__x86_64__)
// Integrated patterns, block by block: out[8b + k] = sum over the block's entries e, in
// reflection order, of w[refl[e]] * values[8e + k]. Each interval gets the same multiplies
// and adds in the same order as the plain sum; reflections that are not the profile of their
// group have weight zero and add +0. out has whole blocks.
__attribute__((target("avx2"))) void SumIntegratedBlocksAvx2(const IntegratedProfileBlocks& blocks,
                                                             const REAL* w, REAL* out)
{
   // start holds one more element than there are blocks: the entries of block b run from start[b]
   // up to, but not including, start[b + 1]. It must therefore never be empty.
   const int32_t nb = int32_t(blocks.start.size()) - 1;
   const int32_t* start = blocks.start.data();
   const int32_t* refl = blocks.refl.data();
   const REAL* v = blocks.values.data();
   // Two blocks at a time: their chains of adds are independent.
   int32_t b = 0;
   for (; b + 2 <= nb; b += 2)
   {
      __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
      const int32_t e0 = start[b], e1 = start[b + 1], e2 = start[b + 2];
      // Both blocks advance together for as long as both have entries. With 5 and 3 entries, three
      // steps are shared and the first block then finishes its last two alone; at most one of the
      // two tail loops does any work.
      const int32_t m = std::min(e1 - e0, e2 - e1);
      for (int32_t k = 0; k < m; ++k)
      {
         acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_set1_ps(w[refl[e0 + k]]),
                                                  _mm256_loadu_ps(v + 8 * size_t(e0 + k))));
         acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_set1_ps(w[refl[e1 + k]]),
                                                  _mm256_loadu_ps(v + 8 * size_t(e1 + k))));
      }
      for (int32_t e = e0 + m; e < e1; ++e)
         acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_set1_ps(w[refl[e]]),
                                                  _mm256_loadu_ps(v + 8 * size_t(e))));
      for (int32_t e = e1 + m; e < e2; ++e)
         acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_set1_ps(w[refl[e]]),
                                                  _mm256_loadu_ps(v + 8 * size_t(e))));
      // Eight values are stored even for a last block that is partly past the intervals, hence the
      // need for a row rounded up to whole blocks. This overwrites out, so the row needs no
      // zeroing beforehand, and a block without entries stores zeros.
      _mm256_storeu_ps(out + 8 * size_t(b), acc0);
      _mm256_storeu_ps(out + 8 * size_t(b + 1), acc1);
   }
   // With an odd number of blocks one is left over.
   for (; b < nb; ++b)
   {
      __m256 acc = _mm256_setzero_ps();
      for (int32_t e = start[b]; e < start[b + 1]; ++e)
         acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(w[refl[e]]),
                                                _mm256_loadu_ps(v + 8 * size_t(e))));
      _mm256_storeu_ps(out + 8 * size_t(b), acc);
   }
}
#endif

// The block form of the integrated profiles of n intervals.
void BuildIntegratedBlocks(const std::vector<IntegratedReflProfile>& profiles, const int32_t n,
                           IntegratedProfileBlocks& out)
{
   // Rounded up, so 20 intervals make 3 blocks and the last one has four unused lanes.
   const int32_t nb = (n + 7) / 8;
   // The counts go one place to the right of their block, so that the running sum below turns them
   // into start positions in place.
   out.start.assign(size_t(nb) + 1, 0);
   const int32_t nr = int32_t(profiles.size());
   // Profile r covers m values from its first interval on: blocks b0 to b1 - 1.
   auto blockRange = [&](const IntegratedReflProfile& p, int32_t& m, int32_t& b0, int32_t& b1) {
      // The same clipping as in SumProfilesBody, which keeps both forms of the sum over the same
      // intervals. A profile of 5 values from interval 6 covers 6 to 10, so b0 = 0 and b1 = 2. An
      // empty one gets an empty block range and leaves no entry.
      m = std::min(p.values.numElements(), n - p.first);
      b0 = m > 0 ? p.first / 8 : 0;
      b1 = m > 0 ? (p.first + m - 1) / 8 + 1 : 0;
   };
   for (int32_t r = 0; r < nr; ++r)
   {
      int32_t m, b0, b1;
      blockRange(profiles[size_t(r)], m, b0, b1);
      for (int32_t b = b0; b < b1; ++b) ++out.start[size_t(b) + 1];
   }
   // Counts of 2, 0 and 3 become starts of 0, 2, 2 and 5; the last element is the total number of
   // entries.
   for (int32_t b = 0; b < nb; ++b) out.start[size_t(b) + 1] += out.start[size_t(b)];
   const int32_t ne = out.start[size_t(nb)];
   out.refl.assign(size_t(ne), 0);
   // Zeroed because a profile seldom fills all eight lanes of its first and last block; the lanes
   // it does not reach must add nothing.
   out.values.assign(size_t(ne) * 8, REAL(0));
   // One write position per block, starting as a copy of its start, so that out.start itself stays
   // intact.
   std::vector<int32_t> fill(out.start.begin(), out.start.end() - 1);
   // The second pass takes the reflections in the same ascending order as the first. That leaves
   // each block's entries in reflection order, on which the equality with the plain sum rests.
   for (int32_t r = 0; r < nr; ++r)
   {
      const IntegratedReflProfile& p = profiles[size_t(r)];
      int32_t m, b0, b1;
      blockRange(p, m, b0, b1);
      for (int32_t b = b0; b < b1; ++b)
      {
         const int32_t e = fill[size_t(b)]++;
         out.refl[size_t(e)] = r;
         for (int32_t k = 0; k < 8; ++k)
         {
            // Position of this lane inside the profile. For a profile from interval 6, lanes 0 to
            // 5 of block 0 give -6 to -1 and stay zero, while lanes 6 and 7 take values 0 and 1.
            const int32_t j = 8 * b + k - p.first;
            if (j >= 0 && j < m) out.values[size_t(e) * 8 + size_t(k)] = p.values(j);
         }
      }
   }
}

} // namespace

//######################################################################
// Construction
//######################################################################
PowderPatternDiffraction::PowderPatternDiffraction()
   : RefinableObj(), PowderPatternComponent(), ScatteringData(), mpReflectionProfile(nullptr),
     mCorrLorentz(*this), mCorrPolar(*this), mCorrSlitAperture(*this), mCorrTexture(*this),
     mCorrTOF(*this), mpLinkedRadiationClock(nullptr)
{
   mIsScalable = true;
   // SetProfile can be used this early because the initialiser list has already set the profile
   // pointer to null, so there is nothing to detach or delete. From here on the object has a
   // profile, which other methods use without a null test.
   SetProfile(new ReflectionProfilePseudoVoigt);
   SetIsIgnoringImagScattFact(true);
   mClockStructFactor.Reset();
   mClockGeomStructFact.Reset();
   AddSubObject(mCorrTexture);
   // As a child of the master clock, the texture correction makes the early exits of the
   // calculations fail when one of its parameters changes.
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(mCorrTexture.GetMasterClock()));
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(mpReflectionProfile->GetMasterClock()));
}

PowderPatternDiffraction::PowderPatternDiffraction(const PowderPatternDiffraction& old)
   : PowderPatternDiffraction()
{
   // The delegated constructor has already installed a default profile; SetProfile deletes it and
   // takes ownership of the clone, so the two phases never share a profile object.
   SetProfile(old.mpReflectionProfile->Clone());
}

PowderPatternDiffraction::~PowderPatternDiffraction()
{
   // The profile belongs to this object. It is taken out of the sub-objects and the clock tree
   // while it still exists, because both refer to it.
   if (mpReflectionProfile != nullptr)
   {
      RemoveSubObject(*mpReflectionProfile);
      mClockMaster.RemoveChild(
         const_cast<RefinableObjClock&>(mpReflectionProfile->GetMasterClock()));
      delete mpReflectionProfile;
      mpReflectionProfile = nullptr;
   }
   // The texture correction is a member and is destroyed after this body, so it is deregistered
   // but not deleted.
   RemoveSubObject(mCorrTexture);
}

PowderPatternDiffraction* PowderPatternDiffraction::Clone() const
{
   return new PowderPatternDiffraction(*this);
}

const std::string& PowderPatternDiffraction::GetClassName() const
{
   // Built once, on the first call, so the returned reference stays valid after the call.
   static const std::string name("PowderPatternDiffraction");
   return name;
}

//######################################################################
// Profile, pattern, crystal
//######################################################################
void PowderPatternDiffraction::SetProfile(ReflectionProfile* p)
{
   // Setting the current profile again must do nothing, or the code below would delete the object
   // it is about to install. Null is ignored too, which keeps the phase from ever losing its
   // profile. Any other pointer becomes the property of this object.
   if (p == mpReflectionProfile || p == nullptr) return;
   if (mpReflectionProfile != nullptr)
   {
      // Deregistration comes before the delete, since both calls need the old profile alive.
      RemoveSubObject(*mpReflectionProfile);
      mClockMaster.RemoveChild(
         const_cast<RefinableObjClock&>(mpReflectionProfile->GetMasterClock()));
      delete mpReflectionProfile;
   }
   mpReflectionProfile = p;
   AddSubObject(*p);
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(p->GetMasterClock()));
   // The new profile's own clock may be older than the last calculation, so comparing clocks would
   // not reveal the exchange. The reset forces CalcPowderReflProfile to start again.
   mClockProfile.Reset();
}

void PowderPatternDiffraction::SetPseudoVoigtProfile(const REAL w, const REAL u, const REAL v,
                                                     const REAL eta0, const REAL eta1)
{
   ReflectionProfilePseudoVoigt* p = new ReflectionProfilePseudoVoigt;
   // Written through the value pointers: the new parameters are fixed.
   *p->GetPar("W")->GetPointer() = w;
   *p->GetPar("U")->GetPointer() = u;
   *p->GetPar("V")->GetPointer() = v;
   *p->GetPar("Eta0")->GetPointer() = eta0;
   *p->GetPar("Eta1")->GetPointer() = eta1;
   // Writing through the raw pointers bypasses the parameter setters, so the change is recorded on
   // the clock by hand.
   const_cast<RefinableObjClock&>(p->GetMasterClock()).Tick();
   // The new profile replaces the current one and is owned by this object from here on.
   SetProfile(p);
}

void PowderPatternDiffraction::SetParentPattern(PowderPattern& pattern)
{
   // A phase can be moved to another pattern: links to the previous one are removed while
   // mParentPattern still points to it.
   if (mParentPattern != nullptr)
   {
      mClockMaster.RemoveChild(mParentPattern->GetClockIntervals());
      // The stored pointer is used so that the clock removed is the very one that was added.
      if (mpLinkedRadiationClock != nullptr) mClockMaster.RemoveChild(*mpLinkedRadiationClock);
   }
   mParentPattern = &pattern;
   // These clocks make the master clock follow the integration intervals, the observed data and
   // the parameters that correct positions, all of which the calculated patterns depend on.
   mClockMaster.AddChild(pattern.GetClockIntervals());
   mClockMaster.AddChild(pattern.GetClockObs());
   mClockMaster.AddChild(pattern.GetClockCorrectionPar());
   // A change of the pattern's radiation (wavelength, spectrum, type) reaches the phase.
   mpLinkedRadiationClock =
      &const_cast<RefinableObjClock&>(pattern.GetRadiation().GetMasterClock());
   mClockMaster.AddChild(*mpLinkedRadiationClock);
}

void PowderPatternDiffraction::SetCrystal(Crystal& crystal)
{
   ScatteringData::SetCrystal(crystal);
   // The comparison of class names is what makes the static_cast valid. This profile needs the
   // unit cell as well as the reflection indices, so it is handed the crystal along with the base
   // class.
   if (mpReflectionProfile->GetClassName() == "ReflectionProfileDoubleExponentialPseudoVoigt")
      static_cast<ReflectionProfileDoubleExponentialPseudoVoigt*>(mpReflectionProfile)
         ->SetUnitCell(static_cast<const UnitCell&>(crystal));
}

const PowderPattern& PowderPatternDiffraction::Pattern(const char* where) const
{
   // Methods that need the pattern go through here, so a phase used on its own gives an exception
   // with the method and the phase name instead of a null reference.
   if (mParentPattern == nullptr)
      throw DelmoraException(std::string("PowderPatternDiffraction::") + where +
                             ": the crystalline phase \"" + GetName() +
                             "\" does not belong to a powder pattern.");
   return *mParentPattern;
}

const Radiation& PowderPatternDiffraction::GetRadiation() const
{
   return Pattern("GetRadiation()").GetRadiation();
}

void PowderPatternDiffraction::GenHKLForPattern()
{
   const PowderPattern& P = Pattern("GenHKLForPattern()");
   const RealVector& X = P.GetPowderPatternX();
   const int32_t n = int32_t(P.GetNbPoint());
   // Stays zero for a pattern without points.
   REAL x = 0;
   if (n > 0)
   {
      // The end of the pattern with the largest sin(theta)/lambda is wanted. In time of flight
      // that is the shortest time, hence the smallest x; otherwise it is the largest angle. Which
      // end of X holds it depends on the direction in which the points are stored: for angles
      // rising from 0.1 to 2.0 it is the last point.
      if (GetRadiation().GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT)
         x = P.IsXIncreasing() ? X(0) : X(n - 1);
      else
         x = P.IsXIncreasing() ? X(n - 1) : X(0);
   }
   const REAL s = P.XToSinThetaOverLambda(x);
   // The limit is capped at 1, so that a pattern reaching very far, or a short wavelength, does
   // not generate an excessive list.
   GenHKLFullSpace2(std::min(s, REAL(1)), true);
}

void PowderPatternDiffraction::Prepare()
{
   // Nothing to generate before the phase has a crystal and a pattern with points.
   if (mpCrystal == nullptr || mParentPattern == nullptr || mParentPattern->GetNbPoint() < 2)
      return;
   // The list depends on the symmetry, the cell, the wavelength and the range of the pattern. It
   // is made again when any of these is newer than the list, or when the list is empty; otherwise
   // the existing reflections and what was computed from them are kept.
   if (mpCrystal->GetSpaceGroup().GetClock() > mClockHKL ||
       mpCrystal->GetClockLatticePar() > mClockHKL ||
       GetRadiation().GetWavelengthClock() > mClockHKL ||
       mParentPattern->GetClockObs() > mClockHKL || mNbRefl == 0)
      GenHKLForPattern();
}

void PowderPatternDiffraction::SetMaxSinThetaOverLambda(const REAL max)
{
   ScatteringData::SetMaxSinThetaOverLambda(max);
}

//######################################################################
// Optimisation
//######################################################################
void PowderPatternDiffraction::EnterOptimization(const bool allowApproximations,
                                                 const bool enableRestraints)
{
   // Values from the precise and from the faster functions must not be mixed, so a change of mode
   // discards what was cached. The test comes before the base class call because it needs the mode
   // in force until now.
   if (allowApproximations != mUseFastLessPreciseFunc)
   {
      mClockProfile.Reset();
      mClockStructFactor.Reset();
      mClockGeomStructFact.Reset();
      // Without this tick the calculated pattern would still look newer than the master clock, and
      // CalcPattern would return before it noticed the clocks reset above.
      mClockMaster.Tick();
   }
   ScatteringData::EnterOptimization(allowApproximations, enableRestraints);
}

void PowderPatternDiffraction::LeaveOptimization()
{
   // After a run with the faster functions, the cached results are dropped so that the next
   // calculation is made with the precise ones. A run without them leaves the caches in place.
   if (mUseFastLessPreciseFunc)
   {
      mClockProfile.Reset();
      mClockStructFactor.Reset();
      mClockGeomStructFact.Reset();
      mClockMaster.Tick();
   }
   ScatteringData::LeaveOptimization();
}

void PowderPatternDiffraction::AssignParameterGroups(const RefinableObj& obj,
                                                     LongVector& groupIndex,
                                                     int32_t& firstGroup) const
{
   // All parameters of obj that also belong to this phase share one group, and a number is used up
   // only if there is at least one. With firstGroup = 3 and two shared parameters, both get 3 and
   // firstGroup becomes 4; with none it stays 3.
   bool hasGroup = false;
   int32_t group = 0;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      for (int32_t j = 0; j < GetParCount(); ++j)
      {
         // Identity is decided by address: two different parameters with the same name or value do
         // not match.
         if (&obj.GetPar(i) != &GetPar(j)) continue;
         if (!hasGroup) group = firstGroup++;
         hasGroup = true;
         groupIndex(i) = group;
      }
}

WXCrystObjBasic* PowderPatternDiffraction::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("PowderPatternDiffraction", parent, *this);
   return mpWXCrystObj;
}

//######################################################################
// Intensities
//######################################################################
void PowderPatternDiffraction::CalcIntensityCorrections() const
{
   // Brings the angles up to date first, because their clock is part of the test below and the
   // corrections are functions of the angle.
   CalcSinThetaLambda();
   const Radiation& rad = GetRadiation();
   // A change in the number of reflections also forces a rebuild, whatever the clocks say.
   bool needed = mClockTheta > mClockCorrection || rad.GetMasterClock() > mClockCorrection ||
                 mCorrection.numElements() != mNbRefl;
   const bool tof = rad.GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT;
   const bool xray = rad.GetRadiationType() == RADIATION_XRAY;
   const bool texture = mCorrTexture.GetPhaseCount() > 0;
   // Each correction is asked to update itself before its clock is read; in the other order a
   // change would be noticed one call late. Corrections that do not apply to this radiation are
   // not computed.
   if (tof)
   {
      mCorrTOF.CalcCorr();
      if (mCorrTOF.GetClockCorr() > mClockCorrection) needed = true;
   }
   else
   {
      mCorrLorentz.CalcCorr();
      if (mCorrLorentz.GetClockCorr() > mClockCorrection) needed = true;
      // Polarisation enters for X-rays alone; for other radiation the factor is left out here and
      // in the product below.
      if (xray)
      {
         mCorrPolar.CalcCorr();
         if (mCorrPolar.GetClockCorr() > mClockCorrection) needed = true;
      }
      mCorrSlitAperture.CalcCorr();
      if (mCorrSlitAperture.GetClockCorr() > mClockCorrection) needed = true;
   }
   if (texture)
   {
      mCorrTexture.CalcCorr();
      if (mCorrTexture.GetClockCorr() > mClockCorrection) needed = true;
   }
   if (!needed) return;
   const int n = mNbRefl;
   mCorrection.Resize(n);
   // The first factor is copied and the others are multiplied in. With Lorentz 4, polarisation
   // 0.75, slit aperture 1 and texture 1.5 the correction is 4.5. The vectors are indexed by
   // reflection, so all must have mNbRefl elements.
   const REAL* base = tof ? mCorrTOF.GetCorrVector().data() : mCorrLorentz.GetCorrVector().data();
   for (int i = 0; i < n; ++i) mCorrection(i) = base[i];
   if (!tof)
   {
      if (xray)
      {
         const REAL* p = mCorrPolar.GetCorrVector().data();
         for (int i = 0; i < n; ++i) mCorrection(i) *= p[i];
      }
      const REAL* s = mCorrSlitAperture.GetCorrVector().data();
      for (int i = 0; i < n; ++i) mCorrection(i) *= s[i];
   }
   if (texture)
   {
      const REAL* t = mCorrTexture.GetCorrVector().data();
      for (int i = 0; i < n; ++i) mCorrection(i) *= t[i];
   }
   mClockCorrection.Tick();
}

void PowderPatternDiffraction::CalcReflectionIntensities() const
{
   // Both calls come before the clock comparison, since they may move the clocks it reads.
   ComputeStructureFactors();
   CalcIntensityCorrections();
   if (mClockIntensity > mClockCorrection && mClockIntensity > mClockStructFactor &&
       mClockIntensity > mClockNbReflUsed && mIntensity.numElements() == mNbRefl)
      return;
   const int n = mNbRefl;
   mIntensity.Resize(n);
   const REAL* re = mFhklCalcReal.data();
   const REAL* im = mFhklCalcImag.data();
   const int32_t* mult = mMultiplicity.data();
   const REAL* corr = mCorrection.data();
   // A variance vector of matching length is the sign that the structure factors carry variances;
   // an empty one, or one of another length, selects the plain formula.
   const bool hasVar = mFhklCalcVariance.numElements() == n && n > 0;
   if (!hasVar)
   {
      // For F = 3 + 4i, multiplicity 6 and correction 0.5 the intensity is 25 * 6 * 0.5 = 75.
      for (int i = 0; i < n; ++i)
         mIntensity(i) = (re[i] * re[i] + im[i] * im[i]) * REAL(mult[i]) * corr[i];
      // Drops variances left from an earlier calculation, so that the pattern methods see that
      // there are none now.
      mIntensityVariance.Resize(0);
   }
   else
   {
      const REAL* v = mFhklCalcVariance.data();
      mIntensityVariance.Resize(n);
      for (int i = 0; i < n; ++i)
      {
         const REAL m = REAL(mult[i]), c = corr[i];
         // With v the variance of the real and of the imaginary part, the mean of the squared
         // modulus grows by 2v. For F = 3 + 4i, v = 1, multiplicity 6 and correction 0.5 the
         // intensity is 27 * 3 = 81.
         mIntensity(i) = (re[i] * re[i] + im[i] * im[i] + 2 * v[i]) * m * c;
         // This is the variance of the squared modulus of a Gaussian F, 4v(|F|^2 + v), times the
         // square of m * c. It reads the intensity just stored, so the two lines cannot be
         // swapped. In the example above, (81 - 3) * 12 = 936.
         mIntensityVariance(i) = (mIntensity(i) - m * c * v[i]) * 4 * m * v[i] * c;
      }
   }
   mClockIntensity.Tick();
}

//######################################################################
// Profiles
//######################################################################
void PowderPatternDiffraction::CalcPowderReflProfile() const
{
   const PowderPattern& P = Pattern("CalcPowderReflProfile()");
   if (mpCrystal == nullptr || mNbRefl == 0)
   {
      // The clock moves only if there was something to clear or the reflection list is newer.
      // Ticking at every call would make results that depend on the profiles look out of date each
      // time.
      if (!mReflProfile.empty() || !mLabelList.empty() || mClockProfile < mClockHKL)
      {
         mReflProfile.clear();
         mLabelList.clear();
         mClockProfile.Tick();
      }
      return;
   }
   CalcSinThetaLambda();
   const Radiation& rad = GetRadiation();
   const int nbUsed = GetUsedReflectionCount();
   // The profiles are reused only if they are newer than everything that shapes or places them:
   // profile parameters, angles, reflection list, number used, radiation, position corrections and
   // observed points.
   if (mClockProfile > mpReflectionProfile->GetMasterClock() && mClockProfile > mClockTheta &&
       mClockProfile > mClockHKL && mClockProfile > mClockNbReflUsed &&
       mClockProfile > rad.GetMasterClock() && mClockProfile > P.GetClockCorrectionPar() &&
       mClockProfile > P.GetClockObs() && int(mReflProfile.size()) == mNbRefl)
      return;

   mLabelList.clear();

   // Lines of the spectrum: relative wavelength shift and weight.
   int nbLine = 1;
   // The defaults describe a single line with no shift and full weight.
   double shift[2] = {0, 0}, weight[2] = {1, 0};
   const int spectrum = rad.GetSpectrum();
   const double lambda = rad.GetWavelength().numElements() > 0 ? rad.GetWavelength()(0) : 0.0;
   double deltaLambda = 0;
   if (spectrum == SPECTRUM_MONOCHROMATIC || spectrum == SPECTRUM_TIME_OF_FLIGHT)
   {
      nbLine = 1;
   }
   else if (spectrum == SPECTRUM_XRAY_TUBE)
   {
      nbLine = 2;
      deltaLambda = rad.GetXRayTubeDeltaLambda();
      const double R = rad.GetXRayTubeAlpha2Alpha1Ratio();
      // The shifts are relative to the weighted mean wavelength. With R = 0.5, deltaLambda = 0.004
      // and lambda = 1.542 they are about -0.000865 and 0.00173, with weights 2/3 and 1/3: the
      // weighted sum is zero and the weights add up to 1, so splitting the line changes neither
      // its mean nor its total intensity.
      shift[0] = -deltaLambda * R / ((1 + R) * lambda);
      weight[0] = 1 / (1 + R);
      shift[1] = deltaLambda / ((1 + R) * lambda);
      weight[1] = R / (1 + R);
   }
   else
   {
      throw DelmoraException(
         "PowderPatternDiffraction::PrepareIntegratedProfile():Radiation must be either "
         "monochromatic, from an X-Ray Tube, or neutron TOF !!");
   }
   const bool tof = spectrum == SPECTRUM_TIME_OF_FLIGHT;

   // Sized for all reflections although only the used ones are filled; the test for reuse above
   // compares the size with mNbRefl.
   mReflProfile.resize(mNbRefl);
   const int32_t nbPoint = int32_t(P.GetNbPoint());
   // The widths below are scaled by the length of the pattern, which needs two points. With fewer,
   // the used reflections get an empty range, last before first, and no values.
   if (nbPoint < 2)
   {
      for (int i = 0; i < nbUsed; ++i)
      {
         mReflProfile[i].first = 0;
         mReflProfile[i].last = -1;
         mReflProfile[i].values.Resize(0);
      }
      mClockProfile.Tick();
      return;
   }
   const RealVector& X = P.GetPowderPatternX();
   const REAL xmin = X(0), xmax = X(nbPoint - 1);
   // Index of the reflection that supplies the width at the far end: the first one past those
   // used, or the last of all when every one is used. With 30 used out of 50 it is 30; with all 50
   // used it is 49, still inside the list.
   const int m = nbUsed == mNbRefl ? nbUsed - 1 : nbUsed;
   REAL widthLow = mpReflectionProfile->GetProfileWidth(REAL(0.04), xmin, mH(0), mK(0), mL(0));
   REAL widthHigh = mpReflectionProfile->GetProfileWidth(REAL(0.04), xmax, mH(m), mK(m), mL(m));
   // The same extent with or without approximations: a profile cut shorter during a run
   // would give the run a cost that the configuration it keeps does not have.
   widthLow *= 2;
   widthHigh *= 2;
   // A width that is infinite or undefined counts as zero, so that it does not spoil the half
   // width of every reflection.
   if (!std::isfinite(widthLow)) widthLow = 0;
   if (!std::isfinite(widthHigh)) widthHigh = 0;

   // Shared by all reflections, so that the second line does not need a new buffer for each one.
   std::vector<REAL> work;
   char label[64];
   // The first line must be complete before the second: it sets the point range and the size of
   // the values, and the second adds to them.
   for (int line = 0; line < nbLine; ++line)
   {
      for (int i = 0; i < nbUsed; ++i)
      {
         PowderReflProfile& rec = mReflProfile[i];
         const REAL x0 = P.SinThetaOverLambdaToX(mSinThetaLambda(i));
         // In the two-line case x is an angle 2theta, and Bragg's law gives a shift of 2
         // tan(theta) times the relative change of wavelength. For x0 = 1 and a relative shift of
         // 0.00173 that is about 0.0019. The position correction is applied afterwards, to the
         // shifted angle.
         REAL c;
         if (nbLine == 1)
            c = P.CorrectX(x0);
         else
            c = P.CorrectX(REAL(x0 + 2 * std::tan(x0 / 2.0) * shift[line]));
         // The half width grows linearly along the pattern. With widths 0.02 and 0.04 it is 0.01
         // at the first point, 0.02 half way and 0.03 at the last. The fraction also runs from 0
         // to 1 when X is stored in descending order, since both differences change sign.
         const REAL hw = REAL(0.5 * (widthLow + (c - xmin) / (xmax - xmin) * widthHigh));
         if (line == 0)
         {
            std::snprintf(label, sizeof(label), "%d %d %d", int(mIntH(i)), int(mIntK(i)),
                          int(mIntL(i)));
            mLabelList.push_back(std::make_pair(c, std::string(label)));
            // The range is found once, from the position of the first line. The distance to the
            // second line is added on the high side so that the same range holds both.
            double spread = 0;
            if (spectrum == SPECTRUM_XRAY_TUBE)
               spread = 2 * std::tan(x0 / 2.0) * deltaLambda / lambda;
            int32_t first = TruncIndex(P.XToPointIndex(c - hw), nbPoint);
            int32_t last = TruncIndex(P.XToPointIndex(REAL(c + hw + spread)), nbPoint);
            if (tof) std::swap(first, last);
            if (first > last)
            {
               std::cout << "PowderPatternDiffraction::CalcPowderReflProfile(), line" << 1054
                         << "first>last !! :" << first << "," << last << std::endl;
               // A reversed range is reduced to its middle: 12 and 8 give 10, which the next two
               // lines widen to 9 to 11.
               first = last = (first + last) / 2;
            }
            first -= 1;
            last += 1;
            // Clipping is applied only to ranges that touch the pattern. With 1000 points, -3 to 4
            // becomes 0 to 4, while 1200 to 1210 is left alone; clipping that one would turn it
            // into a false range at the edge.
            if (last >= 0 && first < nbPoint)
            {
               first = std::max(first, int32_t(0));
               last = std::min(last, nbPoint - 1);
            }
            rec.first = first;
            rec.last = last;
         }
         // Off the pattern: no values, which the sums take as no contribution. The range stays
         // recorded, so the second line comes to the same decision.
         if (rec.last < 0 || rec.first >= nbPoint)
         {
            rec.values.Resize(0);
            continue;
         }
         // Both ends are inside the pattern here and included, so there is at least one point.
         const int32_t len = rec.last - rec.first + 1;
         if (nbLine == 1)
         {
            rec.values.Resize(len);
            mpReflectionProfile->CalcProfileInto(X.data() + rec.first, len, c, mH(i), mK(i), mL(i),
                                                 rec.values.data());
         }
         else if (line == 0)
         {
            rec.values.Resize(len);
            mpReflectionProfile->CalcProfileInto(X.data() + rec.first, len, c, mH(i), mK(i), mL(i),
                                                 rec.values.data());
            // The first line overwrites the buffer with its weighted profile; the second is
            // computed apart and added, so values ends up as the profile of the whole doublet.
            const REAL w = REAL(weight[0]);
            REAL* v = rec.values.data();
            for (int32_t k = 0; k < len; ++k) v[k] *= w;
         }
         else
         {
            work.resize(len);
            mpReflectionProfile->CalcProfileInto(X.data() + rec.first, len, c, mH(i), mK(i), mL(i),
                                                 work.data());
            const REAL w = REAL(weight[line]);
            REAL* v = rec.values.data();
            for (int32_t k = 0; k < len; ++k) v[k] += w * work[k];
         }
      }
   }
   mClockProfile.Tick();
}

//######################################################################
// Calculated pattern
//######################################################################
void PowderPatternDiffraction::CalcPattern() const
{
   const PowderPattern& P = Pattern("CalcPattern()");
   const int32_t nbPoint = int32_t(P.GetNbPoint());
   if (mpCrystal == nullptr || mNbRefl == 0)
   {
      // No reflections: a zero contribution.
      if (mComponentCalc.numElements() != nbPoint || mClockComponentCalc < mClockMaster)
      {
         mComponentCalc.Resize(nbPoint);
         std::fill(mComponentCalc.begin(), mComponentCalc.end(), REAL(0));
         mComponentCalcVariance.Resize(0);
         mClockComponentCalc.Tick();
         mClockComponentCalcVariance.Tick();
      }
      return;
   }
   const int nbUsed = GetUsedReflectionCount();
   // The cheap exit: nothing below the master clock has changed, so neither intensities nor
   // profiles need to be looked at.
   if (mClockComponentCalc > mClockMaster && mComponentCalc.numElements() == nbPoint) return;
   CalcReflectionIntensities();
   CalcPowderReflProfile();
   // The master clock also moves for changes that affect neither intensities nor profiles. Once
   // both are up to date, comparing with them directly avoids a needless sum.
   if (mClockComponentCalc > mClockIntensity && mClockComponentCalc > mClockProfile &&
       mComponentCalc.numElements() == nbPoint)
      return;

   const bool hasVar = mIntensityVariance.numElements() > 0;
   // Has to come before the data pointers are taken below.
   ZeroCalcAndVariance(mComponentCalc, mComponentCalcVariance, nbPoint, hasVar);
   REAL* calc = mComponentCalc.data();
   REAL* var = hasVar ? mComponentCalcVariance.data() : nullptr;
   const REAL* I = mIntensity.data();
   const REAL* V = hasVar ? mIntensityVariance.data() : nullptr;
   const REAL* s = mSinThetaLambda.data();
   // Reflections at equal angle can share a profile only when its shape does not depend on their
   // indices; otherwise each is added with its own.
   const bool groups = !mpReflectionProfile->DependsOnHKL();
   // Groups may run on to the last reflection of the list, so one that straddles the limit of the
   // used reflections is counted in full. This works because intensities are computed for all
   // reflections, and the profile taken is that of the group's first member, which is a used one.
   SumProfiles<PowderReflProfile, false>(nbUsed, mNbRefl, groups, s, I, V, mReflProfile.data(),
                                         nbPoint, calc, var);
   mClockComponentCalc.Tick();
   mClockComponentCalcVariance.Tick();
}

const RealVector& PowderPatternDiffraction::GetCalc() const
{
   // The returned reference is to a member, so its contents change with the next recalculation.
   CalcPattern();
   return mComponentCalc;
}

const RealVector& PowderPatternDiffraction::GetCalcVariance() const
{
   // The intensities and their variances are made in the same pass. The result is empty when the
   // structure factors have no variances.
   CalcPattern();
   return mComponentCalcVariance;
}

void PowderPatternDiffraction::GetReflectionPointRanges(const LongVector*& first,
                                                        const LongVector*& last) const
{
   // Both outputs are set before the early return, so a caller can recognise the lack of ranges by
   // the null pointers.
   first = nullptr;
   last = nullptr;
   if (mParentPattern == nullptr || mpCrystal == nullptr || mNbRefl == 0) return;
   CalcPowderReflProfile();
   const int nbUsed = GetUsedReflectionCount();
   // The ranges are copied out of the profile records into two plain vectors, and again only after
   // the profiles or the number used have changed. Reflections off the pattern keep ranges outside
   // it, so callers have to be ready for indices below zero or past the last point.
   if (mClockReflectionRanges < mClockProfile || mFirstPoint.numElements() != nbUsed)
   {
      mFirstPoint.Resize(nbUsed);
      mLastPoint.Resize(nbUsed);
      for (int i = 0; i < nbUsed; ++i)
      {
         mFirstPoint(i) = mReflProfile[i].first;
         mLastPoint(i) = mReflProfile[i].last;
      }
      mClockReflectionRanges.Tick();
   }
   first = &mFirstPoint;
   last = &mLastPoint;
}

//######################################################################
// Integrated pattern
//######################################################################
void PowderPatternDiffraction::PrepareIntegratedProfile() const
{
   const PowderPattern& P = Pattern("PrepareIntegratedProfile()");
   CalcPowderReflProfile();
   // The intervals first: they may be rebuilt by this call (ranges, excluded regions).
   P.PrepareIntegrationIntervals();
   const int nbUsed = GetUsedReflectionCount();
   // Checked only after both preparations above, because either may have moved the clock it is
   // compared with.
   if (mClockIntegratedProfile > mClockProfile && mClockIntegratedProfile > P.GetClockIntervals() &&
       mClockIntegratedProfile > mClockNbReflUsed && int(mIntegratedReflProfile.size()) == nbUsed)
      return;
   const int32_t nbInterval = int32_t(P.GetNbInterval());
   const LongVector& iFirst = P.GetIntegrationIntervalFirst();
   const LongVector& iLast = P.GetIntegrationIntervalLast();
   mIntegratedReflProfile.resize(nbUsed);
   // Ordered by interval index, so reading it from start to end gives the values in the order of
   // the intervals.
   std::map<int32_t, double> sums;
   for (int i = 0; i < nbUsed; ++i)
   {
      const PowderReflProfile& rec = mReflProfile[i];
      IntegratedReflProfile& out = mIntegratedReflProfile[i];
      const int32_t f = rec.first, t = rec.last;
      // One past the last interval, so that std::min below finds the smallest index. A profile
      // that meets no interval keeps this value, and clipping then leaves it nothing to add.
      out.first = nbInterval;
      sums.clear();
      const int32_t nv = rec.values.numElements();
      if (nv > 0)
      {
         // Intervals are sorted and disjoint: start at the first one ending at or after f.
         int32_t j0 =
            int32_t(std::lower_bound(iLast.data(), iLast.data() + nbInterval, f) - iLast.data());
         for (int32_t j = j0; j < nbInterval; ++j)
         {
            // For points 10 to 20 and intervals 0-9, 10-14 and 15-24, the search starts at the
            // second; the overlaps are 10-14 and 15-20, and the next interval, starting after 20,
            // ends the loop.
            if (iFirst(j) > t) break;
            const int32_t lo = std::max(iFirst(j), f), hi = std::min(iLast(j), t);
            if (hi < lo) continue;
            out.first = std::min(out.first, j);
            double sum = 0;
            // Summed in double precision and rounded once when stored. Indices are shifted by f
            // because values starts at the first point of the profile.
            for (int32_t k = lo; k <= hi && k - f < nv; ++k) sum += rec.values(k - f);
            sums[j] += sum;
         }
      }
      out.values.Resize(int32_t(sums.size()));
      int32_t n = 0;
      // Only the first index is kept, so value n belongs to interval out.first + n. That holds
      // because the intervals met are consecutive, and one whose sum is zero still has its entry
      // in the map.
      for (const auto& e : sums) out.values(n++) = REAL(e.second);
   }
   // Built from the finished profiles and under the same clock, so the two forms cannot get out of
   // step.
   BuildIntegratedBlocks(mIntegratedReflProfile, nbInterval, mIntegratedBlocks);
   mClockIntegratedProfile.Tick();
}

void PowderPatternDiffraction::CalcIntegratedPattern() const
{
   const PowderPattern& P = Pattern("CalcIntegratedPattern()");
   if (mpCrystal == nullptr || mNbRefl == 0)
   {
      // The number of intervals is known only after this call, even when there is nothing to add
      // up.
      P.PrepareIntegrationIntervals();
      const int32_t n = int32_t(P.GetNbInterval());
      if (mComponentIntegratedCalc.numElements() != n ||
          mClockComponentIntegratedCalc < mClockMaster)
      {
         mComponentIntegratedCalc.Resize(n);
         std::fill(mComponentIntegratedCalc.begin(), mComponentIntegratedCalc.end(), REAL(0));
         mComponentIntegratedCalcVariance.Resize(0);
         mClockComponentIntegratedCalc.Tick();
      }
      return;
   }
   const int nbUsed = GetUsedReflectionCount();
   if (mClockComponentIntegratedCalc > mClockMaster) return;
   CalcReflectionIntensities();
   // Also brings the intervals up to date, so their clock can be compared just below.
   PrepareIntegratedProfile();
   if (mClockComponentIntegratedCalc > mClockIntensity &&
       mClockComponentIntegratedCalc > mClockIntegratedProfile &&
       mClockComponentIntegratedCalc > P.GetClockIntervals())
      return;
   P.PrepareIntegrationIntervals();
   const int32_t nbInterval = int32_t(P.GetNbInterval());
   const bool hasVar = mIntensityVariance.numElements() > 0;
   const REAL* I = mIntensity.data();
   const REAL* V = hasVar ? mIntensityVariance.data() : nullptr;
   const REAL* s = mSinThetaLambda.data();
   const bool groups = !mpReflectionProfile->DependsOnHKL();
   // Groups end at the used reflections: only those have an integrated profile.
#if defined(__x86_64__)
   const bool blocksMade = int32_t(mIntegratedBlocks.start.size()) == (nbInterval + 7) / 8 + 1;
   // The number of start positions must match the present number of intervals, since the vector
   // sum writes as many blocks as start describes. Otherwise the plain sum is used.
   if (sfkernel::HasAvx2() && nbInterval > 0 && blocksMade)
   {
      // Which reflections form a group depends on the angles, the number used and whether grouping
      // is allowed, not on the intensities. The list is therefore kept while only the structure
      // factors change.
      if (mClockIntegratedGroups < mClockTheta || mClockIntegratedGroups < mClockIntegratedProfile ||
          mClockIntegratedGroups < mClockNbReflUsed || mIntegratedGroupsGrouping != groups)
      {
         mIntegratedGroups.clear();
         for (int a = 0; a < nbUsed;)
         {
            REAL intensity, variance;
            const int b = GroupOfEqualAngle(a, nbUsed, groups, s, I, V, intensity, variance);
            // Single reflections are not stored, as their weight is just their own intensity. The
            // sums returned in intensity and variance are not used here.
            if (b > a) mIntegratedGroups.emplace_back(a, b);
            a = b + 1;
         }
         mIntegratedGroupsGrouping = groups;
         mClockIntegratedGroups.Tick();
      }
      // The weights: each group's sum (in the order of GroupOfEqualAngle) at its last
      // reflection, zero at the others.
      auto weights = [&](const REAL* x, std::vector<REAL>& w) -> const REAL* {
         // With no groups the intensities already are the weights, and no copy is made.
         if (mIntegratedGroups.empty()) return x;
         w.assign(x, x + nbUsed);
         for (const auto& g : mIntegratedGroups)
         {
            // Intensities 5, 3 and 2 in one group become weights 0, 0 and 10. The sum goes to the
            // last reflection because SumProfilesBody also takes the group's last integrated
            // profile, so both paths use the same record.
            REAL sum = x[g.first];
            w[size_t(g.first)] = 0;
            for (int32_t k = g.first + 1; k <= g.second; ++k)
            {
               sum += x[k];
               w[size_t(k)] = 0;
            }
            w[size_t(g.second)] = sum;
         }
         return w.data();
      };
      // Whole blocks, then the intervals of the pattern.
      const size_t whole = size_t((nbInterval + 7) / 8 * 8);
      mIntegratedRow.resize(whole);
      SumIntegratedBlocksAvx2(mIntegratedBlocks, weights(I, mIntegratedWeight),
                              mIntegratedRow.data());
      mComponentIntegratedCalc.Resize(nbInterval);
      // The padding after the last interval is left behind. The copy must be made before the
      // variances, which reuse the same row.
      std::copy(mIntegratedRow.begin(), mIntegratedRow.begin() + nbInterval,
                mComponentIntegratedCalc.begin());
      if (hasVar)
      {
         SumIntegratedBlocksAvx2(mIntegratedBlocks, weights(V, mIntegratedWeightVariance),
                                 mIntegratedRow.data());
         mComponentIntegratedCalcVariance.Resize(nbInterval);
         std::copy(mIntegratedRow.begin(), mIntegratedRow.begin() + nbInterval,
                   mComponentIntegratedCalcVariance.begin());
      }
      else
      {
         // Removes variances left from an earlier calculation that had them.
         mComponentIntegratedCalcVariance.Resize(0);
      }
   }
   else
#endif
   {
      // Without AVX2 (the blocks are the vector form of this sum).
      ZeroCalcAndVariance(mComponentIntegratedCalc, mComponentIntegratedCalcVariance, nbInterval,
                          hasVar);
      REAL* calc = mComponentIntegratedCalc.data();
      REAL* var = hasVar ? mComponentIntegratedCalcVariance.data() : nullptr;
      // Groups stop at nbUsed here, unlike in CalcPattern, because the last member supplies the
      // profile and must have one.
      SumProfilesDefault<IntegratedReflProfile, true>(
         nbUsed, nbUsed, groups, s, I, V, mIntegratedReflProfile.data(), nbInterval, calc, var);
   }
   mClockComponentIntegratedCalc.Tick();
   mClockComponentIntegratedCalcVariance.Tick();
}

std::pair<const RealVector*, const RefinableObjClock*>
PowderPatternDiffraction::GetIntegratedCalc() const
{
   // The clock goes with the values so that a caller can tell whether they have changed since it
   // last used them. Both pointers refer to members of this object.
   CalcIntegratedPattern();
   return std::make_pair(&mComponentIntegratedCalc, &mClockComponentIntegratedCalc);
}

std::pair<const RealVector*, const RefinableObjClock*>
PowderPatternDiffraction::GetIntegratedCalcVariance() const
{
   // One calculation fills both the values and the variances, so asking for them after
   // GetIntegratedCalc costs no second sum while nothing has changed.
   CalcIntegratedPattern();
   return std::make_pair(&mComponentIntegratedCalcVariance, &mClockComponentIntegratedCalcVariance);
}

} // namespace Delmora
