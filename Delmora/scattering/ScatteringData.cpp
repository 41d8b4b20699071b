// Reflection lists and structure factors.
#include "Delmora/scattering/ScatteringData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include <cctbx/miller/index_generator.h>
#include <cctbx/miller/sym_equiv.h>
#include <cctbx/sgtbx/space_group.h>
#include <cctbx/sgtbx/space_group_type.h>
#include <cctbx/uctbx.h>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/core/NumericHelpers.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/StructureFactorKernels.h"
#include "Delmora/crystal/ScatteringComponentList.h"
#include "Delmora/crystal/ScatteringPower.h"

namespace Delmora
{

using namespace sfkernel;

namespace
{

// Exact cos and sin of 2 pi n / d for integers.
inline void CosSinRational(const long n, const long d, double& c, double& s)
{
   // The remainder takes the sign of n, so a negative one is moved up by d into [0, d). With n =
   // -1 and d = 12, m goes from -1 to 11. Reducing in integers keeps the angle below one turn, so
   // large indices cost no precision in cos and sin.
   long m = n % d;
   if (m < 0) m += d;
   const double a = 2.0 * M_PI * double(m) / double(d);
   c = std::cos(a);
   s = std::sin(a);
}

// True when `clock` is newer than the radiation, the reflections, the lattice and the
// scattering powers that scattering and temperature factors depend on.
bool NewerThanFactorInputs(const RefinableObjClock& clock, const Radiation& rad,
                           const RefinableObjClock& hkl, const Crystal& crystal)
{
   return rad.GetMasterClock() < clock && hkl < clock && crystal.GetClockLatticePar() < clock &&
          crystal.GetClockScatteringPower() < clock;
}

} // namespace

// Working storage and caches of the structure factor computation, reached through a pointer so
// that const methods can refresh them. Groups of arrays have their own clock, compared with the
// clocks of their inputs. The dependencies run from the padded indices to the symmetry and
// anisotropic factors, then to the slot table, the positions and finally the summation factors.
// Several members hold pointers into others, so clearing one array obliges its dependents to be
// rebuilt.
struct ScatteringData::GeomWork
{
   // Space-group type of the last reflection generation (its analysis is costly), valid
   // while the space group has not changed since.
   std::unique_ptr<cctbx::sgtbx::space_group_type> sgType;
   // Compared by address along with clockSgType, so that the type found for the group of another
   // crystal is not reused.
   const SpaceGroup* sgTypeOf = nullptr;
   RefinableObjClock clockSgType;
   // Padded integer indices of the used reflections.
   int nUsed = 0;
   // nUsed divided by kBlock, rounded up. The padded arrays hold nBlocks * kBlock entries, and
   // those past nUsed are zero.
   int nBlocks = 0;
   std::vector<int32_t> h, k, l;
   // Also an input of the anisotropic factors and of the slot table, which are rebuilt when the
   // indices are.
   RefinableObjClock clockIndices;
   // Symmetry operations in double (rotation row by row, translation), shift -v/2 included.
   std::vector<double> ops;
   // The same as fixed-point turns, when every rotation is integer (intOps): each of the
   // nine rotation elements, then each translation (reduced into one turn), over the
   // operations.
   std::vector<int32_t> opsR;
   // Unsigned, so that adding a translation wraps modulo one turn with defined behaviour.
   std::vector<uint32_t> opsT;
   // The same operation by operation (nine rotation elements, three translations), for
   // groups of few operations.
   std::vector<int32_t> opsRowR;
   std::vector<uint32_t> opsRowT;
   // Cleared as soon as one rotation element is not a multiple of its denominator. The positions
   // are then computed from ops in double.
   bool intOps = false;
   RefinableObjClock clockOps;
   // Lattice factor and inversion-centre phase per used reflection.
   std::vector<float> lattice, cosPsi, sinPsi;
   // hasLattice is set when the group has more than one lattice translation, hasPsi when it is
   // centrosymmetric with its centre away from the origin. When a flag is off, the matching
   // multiplication is skipped.
   bool hasLattice = false, hasPsi = false;
   RefinableObjClock clockSymFactors;
   // Per anisotropic power: Debye-Waller factors, one padded block per operation.
   std::map<const ScatteringPower*, std::vector<float>> aniso;
   // The slots and dw point into the blocks of aniso, so a newer clockAniso forces
   // UpdatePowerSlots to take the addresses again.
   RefinableObjClock clockAniso;
   // One power with geometric terms: its cached arrays and the components it scatters at.
   // The map entries pointed at stay in place until the table is rebuilt.
   struct PowerSlot
   {
      // Key of this power in the factor maps of the data set (scattering, temperature, Luzzati,
      // f'').
      const ScatteringPower* power;
      RealVector* gr;
      RealVector* gi;
      const float* aniso;     // Debye-Waller blocks of the operations, or null
      bool folded;            // has such blocks (the temperature factor is in the terms)
      int compBegin, compEnd; // range in compIndex
      int posBegin;           // first position in x, y, z, w, dw
      // Factors of the summation, refreshed when their caches change.
      const RealVector* f;
      // Temperature factor, or null when the map has no entry for the power. Not applied when
      // folded is true, since the terms already contain it.
      const RealVector* t;
      // Luzzati factor, or null. An empty vector means the power has a zero position error, hence
      // no factor.
      const RealVector* d;
      REAL fs;
      // Points either to the temperature factor held in its map or to mv below, so it goes stale
      // when one of them is rebuilt. UpdateSumFactors sets it again.
      const float* m;  // multiplier of the terms, or null
      const float* fm; // scattering factor times the multiplier, or null (no multiplier)
      // Storage behind m and fm. mv is filled when there is a Luzzati factor, fmv when there is
      // any multiplier.
      std::vector<float> mv, fmv;
   };
   // Powers in summation order (the crystal's registry order, then any other power in order
   // of first use), rebuilt only when the powers of the component list change.
   std::vector<PowerSlot> slots;
   // The range compBegin to compEnd of a slot selects its component numbers here.
   std::vector<int> compIndex;                    // components grouped by power
   // Compared with the current component list to notice a changed power without relying on the
   // clock of the list, which also covers changes that leave the powers alone.
   std::vector<const ScatteringPower*> compPower; // power of each component, as last seen
   // Reset by SetCrystal, because the slots point to scattering powers of the crystal.
   RefinableObjClock clockSlots;
   RefinableObjClock clockSumFactors;
   // Positions of the current computation, grouped by power (sized with the table).
   std::vector<uint32_t> x, y, z;
   // Occupancy times dynamical correction, doubled for a centrosymmetric group. The copies of one
   // component share the same value.
   std::vector<float> w;
   // For a position of an anisotropic power, the Debye-Waller block of the operation that
   // generated it. Null for the other positions.
   std::vector<const float*> dw;
   // Per component: its first position (-1: no power), and the x, y, z and weight its
   // positions were last computed from.
   std::vector<int> compPos;
   // Four floats per component, compared bit by bit, so a component that did not move keeps its
   // positions.
   std::vector<float> compLast;
   // Kernel view of the slots without and with anisotropic factors, and summation view of
   // the slots with factors (refreshed per call).
   std::vector<KernelSlot> kernelIso, kernelAniso;
   // Rebuilt for each summation, because the choice of factors depends on whether f'' is ignored.
   std::vector<SumSlot> sumSlots;
   // Some power has Luzzati factors (non-empty entries in the map).
   bool anyLuzzati = false;
   // Centrosymmetric with the inversion centre at the origin: imaginary terms all 0.
   bool zeroImag = false;
   // Starts at -1, which no reflection count equals, so the first UpdateSumFactors does its work.
   int sumN = -1; // reflection count of the summation factors
};

//######################################################################
// ScatteringData: construction
//######################################################################
ScatteringData::ScatteringData()
   : mNbRefl(0), mpCrystal(nullptr), mGlobalBiso(0), mUseFastLessPreciseFunc(false),
     mIgnoreImagScattFact(false), mMaxSinThetaOvLambda(10), mNbReflUsed(0), mpGeomWork(new GeomWork)
{
   InitScatteringDataParameters();
}

// Copies the reflections and options, while the computed arrays and the working storage start
// afresh. The crystal is shared with the old object, not duplicated.
ScatteringData::ScatteringData(const ScatteringData& old)
   : RefinableObj(), mNbRefl(old.mNbRefl), mH(old.mH), mK(old.mK), mL(old.mL), mpCrystal(nullptr),
     mGlobalBiso(0), mUseFastLessPreciseFunc(old.mUseFastLessPreciseFunc),
     mIgnoreImagScattFact(old.mIgnoreImagScattFact), mMaxSinThetaOvLambda(old.mMaxSinThetaOvLambda),
     mNbReflUsed(0), mpGeomWork(new GeomWork)
{
   InitScatteringDataParameters();
   // The member starts as null in the initialiser list on purpose: SetCrystal returns at once when
   // given the crystal it already holds, and would then skip registering this object as a client
   // and linking the clocks.
   if (old.mpCrystal != nullptr) SetCrystal(*old.mpCrystal);
   mClockHKL.Tick();
   // Needs the guard, since PrepareHKLArrays throws without a crystal.
   if (mpCrystal != nullptr) PrepareHKLArrays();
}

ScatteringData::~ScatteringData()
{
   // Undoes the registration made by SetCrystal, so that the crystal keeps no reference to a
   // destroyed client. The crystal itself is not deleted here.
   if (mpCrystal != nullptr)
   {
      mpCrystal->RemoveClient(*this);
      RemoveSubObject(*mpCrystal);
   }
}

// Shared by both constructors. Declares the global temperature factor as a refinable parameter and
// ties the clocks of the data set to the master clock.
void ScatteringData::InitScatteringDataParameters()
{
   RefinablePar p("Global Biso", &mGlobalBiso, -1., 1., gCategoryIsotropic,
                  REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1.);
   p.SetDerivStep(1e-4);
   // A change made through the parameter then ticks the same clock as SetGlobalBiso.
   p.AssignClock(mClockGlobalBiso);
   AddPar(p);
   // The early returns that test mClockMaster depend on these links: an input whose clock is not a
   // child could change without the structure factors being computed again. The clocks of the
   // crystal are added in SetCrystal.
   mClockMaster.AddChild(mClockHKL);
   mClockMaster.AddChild(mClockGlobalBiso);
   mClockMaster.AddChild(mClockNbReflUsed);
}

ScatteringData* ScatteringData::Clone() const
{
   throw DelmoraException("ScatteringData::Clone() : this data set cannot be copied.");
}

// Throws rather than reporting a status, so callers can dereference mpCrystal right after it. The
// argument names the caller in the message.
void ScatteringData::CheckCrystal(const char* where) const
{
   if (mpCrystal == nullptr)
      throw DelmoraException(std::string("ScatteringData::") + where +
                             "       no crystal assigned yet to this ScatteringData object.");
}

const Crystal& ScatteringData::GetCrystal() const
{
   CheckCrystal("GetCrystal()");
   return *mpCrystal;
}

Crystal& ScatteringData::GetCrystal()
{
   CheckCrystal("GetCrystal()");
   return *mpCrystal;
}

RealVector ScatteringData::GetWavelength() const
{
   return GetRadiation().GetWavelength();
}

void ScatteringData::SetIsIgnoringImagScattFact(const bool b)
{
   if (b == mIgnoreImagScattFact) return;
   mIgnoreImagScattFact = b;
   // The other inputs tested by ComputeStructureFactors do not change with this option, so only a
   // reset makes it sum again. The geometric terms do not depend on f'' and stay cached.
   mClockStructFactor.Reset();
   // Makes the master clock newer for objects that watch it.
   mClockMaster.Tick();
}

void ScatteringData::SetGlobalBiso(const REAL b)
{
   mGlobalBiso = b;
   mClockGlobalBiso.Tick();
}

//######################################################################
// Reflection list
//######################################################################
void ScatteringData::SetHKL(const RealVector& h, const RealVector& k, const RealVector& l)
{
   CheckCrystal("SetHKL()");
   // The three lists are read with one common index and one count, so a shorter one would be read
   // past its end.
   if (k.numElements() != h.numElements() || l.numElements() != h.numElements())
      throw DelmoraException("ScatteringData::SetHKL() : the h, k and l lists differ in length.");
   mNbRefl = h.numElements();
   mH = h;
   mK = k;
   mL = l;
   mClockHKL.Tick();
   PrepareHKLArrays();
}

// Sizes the result arrays and refreshes what derives directly from the indices. To be called after
// each change of mH, mK, mL or mNbRefl; SetHKL and SortReflections do so.
void ScatteringData::PrepareHKLArrays()
{
   CheckCrystal("PrepareHKLArrays()");
   const int n = mNbRefl;
   if (mFhklCalcReal.numElements() != n)
   {
      mFhklCalcReal.Resize(n);
      mFhklCalcImag.Resize(n);
      mFhklCalcSq.Resize(n);
   }
   PrepareIndexCopies();
   // Takes the whole list as used for now. GetUsedReflectionCount lowers the number at the next
   // computation if some reflections lie beyond the limit.
   mNbReflUsed = n;
   // Must come before the next call, which compares this clock with its own to decide whether to
   // recompute.
   mClockHKL.Tick();
   UpdateExpectedIntensityFactor();
}

// Keeps the indices in two further forms: rounded integers, from which the geometric terms and
// symmetry phases are computed, and values multiplied by 2 pi. CalcSinThetaLambda goes on using
// the unrounded indices.
void ScatteringData::PrepareIndexCopies()
{
   const int n = mNbRefl;
   mIntH.Resize(n);
   mIntK.Resize(n);
   mIntL.Resize(n);
   mH2Pi.Resize(n);
   mK2Pi.Resize(n);
   mL2Pi.Resize(n);
   const REAL twoPi = REAL(6.2831855);
   // Rounds to the nearest integer, halves away from zero: 1.9999 gives 2 and -2.5 gives -3. A NaN
   // or infinite index becomes 0, because lround has no defined result for it.
   const auto round = [](const REAL v)
   { return std::isfinite(v) ? static_cast<int32_t>(std::lround(v)) : int32_t(0); };
   for (int i = 0; i < n; ++i)
   {
      mIntH(i) = round(mH(i));
      mIntK(i) = round(mK(i));
      mIntL(i) = round(mL(i));
      mH2Pi(i) = mH(i) * twoPi;
      mK2Pi(i) = mK(i) * twoPi;
      mL2Pi(i) = mL(i) * twoPi;
   }
}

// Stores a list when no crystal is known yet. Multiplicities and intensity factors are set to 1.
// Once a crystal is attached, SetCrystal resets the clock of the intensity factors, and
// UpdateExpectedIntensityFactor replaces them with those of its space group.
void ScatteringData::SetReflectionsWithoutCrystal(const RealVector& h, const RealVector& k,
                                                  const RealVector& l)
{
   const int n = h.numElements();
   mNbRefl = n;
   mH = h;
   mK = k;
   mL = l;
   PrepareIndexCopies();
   mMultiplicity.Resize(n);
   mExpectedIntensityFactor.Resize(n);
   for (int i = 0; i < n; ++i)
   {
      mMultiplicity(i) = 1;
      mExpectedIntensityFactor(i) = 1;
   }
   mClockHKL.Tick();
}

const LongVector& ScatteringData::GetExpectedIntensityFactor() const
{
   UpdateExpectedIntensityFactor();
   return mExpectedIntensityFactor;
}

void ScatteringData::UpdateExpectedIntensityFactor() const
{
   // Without a crystal the factors stay as they were read (1); with one, they follow the
   // reflections and the space group (a list read before its crystal was known, too).
   if (mpCrystal == nullptr) return;
   const SpaceGroup& sg = mpCrystal->GetSpaceGroup();
   const RefinableObjClock& c = mClockExpectedIntensityFactor;
   // The length is tested as well as the clocks, since the vector is indexed up to mNbRefl by its
   // users.
   if (mClockHKL < c && sg.GetClock() < c && mExpectedIntensityFactor.numElements() == mNbRefl)
      return;
   mExpectedIntensityFactor.Resize(mNbRefl);
   for (int i = 0; i < mNbRefl; ++i)
      mExpectedIntensityFactor(i) = sg.ReflectionEpsilon(mH(i), mK(i), mL(i));
   mClockExpectedIntensityFactor.Tick();
}

// Computes the reciprocal-space coordinates, sin(theta)/lambda and theta for the whole list, not
// just the used part, because GetUsedReflectionCount derives the used part from the result. Throws
// without a crystal, without reflections, or without a positive wavelength unless the data is time
// of flight.
void ScatteringData::CalcSinThetaLambda() const
{
   if (mClockMaster < mClockTheta) return;
   if (mpCrystal == nullptr)
      throw DelmoraException(
         "ScatteringData::CalcSinThetaLambda()       Cannot compute sin(theta)/lambda : there is "
         "no crystal affected to this       ScatteringData object yet.");
   if (mNbRefl == 0)
      throw DelmoraException(
         "ScatteringData::CalcSinThetaLambda()       Cannot compute sin(theta)/lambda : there are "
         "no reflections !");
   // The master clock may be newer for reasons that do not matter here, such as a moved atom. The
   // inputs that do matter are therefore tested one by one before recomputing.
   const Radiation& rad = GetRadiation();
   if (rad.GetMasterClock() < mClockTheta && mClockHKL < mClockTheta &&
       mpCrystal->GetClockLatticePar() < mClockTheta &&
       mpCrystal->GetSpaceGroup().GetClock() < mClockTheta)
      return;
   const RealMatrix& B = mpCrystal->GetReciprocalMatrix();
   const int n = mNbRefl;
   mX.Resize(n);
   mY.Resize(n);
   mZ.Resize(n);
   mSinThetaLambda.Resize(n);
   // Copied to double so that the products below are not accumulated in single precision.
   double b[9];
   for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) b[3 * i + j] = B(i, j);
   for (int i = 0; i < n; ++i)
   {
      const double h = mH(i), k = mK(i), l = mL(i);
      const double x = b[0] * h + b[1] * k + b[2] * l;
      const double y = b[3] * h + b[4] * k + b[5] * l;
      const double z = b[6] * h + b[7] * k + b[8] * l;
      mX(i) = REAL(x);
      mY(i) = REAL(y);
      mZ(i) = REAL(z);
      // The length of B h is 1/d, and sin(theta)/lambda = 1/(2d), hence the half. For a cubic cell
      // of 5 Angstroms, (1, 0, 0) has length 0.2 and gives 0.1.
      mSinThetaLambda(i) = REAL(0.5 * std::sqrt(x * x + y * y + z * z));
   }
   if (rad.GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT)
   {
      // With no single wavelength there is no theta per reflection. The empty vector is the signal
      // for it, and the printing methods test for the length before showing theta.
      mTheta.Resize(0);
   }
   else
   {
      const RealVector& lambda = rad.GetWavelength();
      // Written as a negation so that a NaN wavelength is refused too.
      if (lambda.numElements() < 1 || !(lambda(0) > 0))
      {
         std::cout << "Wavelength not given in ScatteringData::CalcSinThetaLambda() !" << std::endl;
         throw DelmoraException(
            "ScatteringData::CalcSinThetaLambda() : the wavelength is not positive, theta cannot "
            "be computed.");
      }
      const double lam = lambda(0);
      mTheta.Resize(n);
      for (int i = 0; i < n; ++i)
      {
         // By Bragg's law sin(theta) = lambda * s, using the first wavelength only. For lambda =
         // 1.54, s = 0.1 gives asin(0.154) = 0.1546 rad, while s = 0.7 gives 1.078. That
         // reflection cannot be reached, and its theta is set to pi instead of the NaN asin would
         // return.
         const double ls = lam * double(mSinThetaLambda(i));
         mTheta(i) = ls > 1 ? REAL(3.1415927) : REAL(std::asin(ls));
      }
   }
   mClockTheta.Tick();
}

// Number of leading reflections with sin(theta)/lambda up to the limit. This is meaningful for a
// list in increasing order, as SortReflections leaves it, because the scan stops at the first
// value beyond the limit.
int ScatteringData::GetUsedReflectionCount() const
{
   CalcSinThetaLambda();
   const int N = mNbRefl;
   const int n = mNbReflUsed;
   const REAL mx = mMaxSinThetaOvLambda;
   const RealVector& s = mSinThetaLambda;
   if (s.numElements() < N) return n;
   // Quick check that the stored count still marks the boundary. With values 0.1, 0.2, 0.3, 0.4, a
   // limit of 0.25 and n = 2, s(2) = 0.3 is beyond and s(1) = 0.2 is within, so 2 stands without a
   // scan.
   if (n > 0 && n < N && s(n) > mx && s(n - 1) <= mx) return n;
   if (n == N && N > 0 && s(N - 1) <= mx) return n;
   int i = 0;
   while (i < N && !(s(i) > mx)) ++i;
   if (i != n)
   {
      // The clock is ticked only for a real change. Ticking it on each call would invalidate the
      // geometric terms and factors that depend on it.
      mNbReflUsed = i;
      mClockNbReflUsed.Tick();
   }
   return mNbReflUsed;
}

void ScatteringData::SetMaxSinThetaOverLambda(const REAL max)
{
   // No clock is ticked here. ComputeStructureFactors calls GetUsedReflectionCount before it tests
   // the master clock, and that call notices the new limit and ticks mClockNbReflUsed if the count
   // changes.
   mMaxSinThetaOvLambda = max;
}

// Reorders the list by increasing sin(theta)/lambda and cuts it at maxSTOL when that is positive.
// In the returned vector, element i is the former index of the reflection now at i, so a caller
// can reorder its own arrays. An empty list makes the first call throw.
LongVector ScatteringData::SortReflections(const REAL maxSTOL)
{
   CalcSinThetaLambda();
   LongVector perm = SortIndex(mSinThetaLambda);
   int first = 0;
   int n = mNbRefl;
   // After sorting, a (0, 0, 0) reflection comes first with the value 0. It is dropped by starting
   // one place further in the permutation.
   if (n > 0 && mSinThetaLambda(perm(0)) == 0)
   {
      first = 1;
      --n;
   }
   // Multiplicities follow the reflections only when there is one per reflection. Otherwise they
   // are left as they are.
   const bool hasMult = mMultiplicity.numElements() == mNbRefl;
   RealVector h(n), k(n), l(n);
   LongVector mult(hasMult ? n : 0);
   LongVector kept(n);
   for (int i = 0; i < n; ++i)
   {
      const int j = perm(i + first);
      kept(i) = j;
      h(i) = mH(j);
      k(i) = mK(j);
      l(i) = mL(j);
      if (hasMult) mult(i) = mMultiplicity(j);
   }
   mNbRefl = n;
   mH = h;
   mK = k;
   mL = l;
   if (hasMult) mMultiplicity = mult;
   mClockHKL.Tick();
   PrepareHKLArrays();
   // The old values are in the previous order, and the cut below needs them in the new one.
   // Skipped for an empty list, for which this call throws.
   if (n > 0) CalcSinThetaLambda();
   if (maxSTOL > 0 && n > 0)
   {
      // The comparison is strict, so a reflection exactly at the limit is removed: values 0.1,
      // 0.2, 0.3 with maxSTOL = 0.3 keep two.
      int m = 0;
      while (m < n && mSinThetaLambda(m) < maxSTOL) ++m;
      if (m < n)
      {
         mNbRefl = m;
         mH.ResizeKeep(m);
         mK.ResizeKeep(m);
         mL.ResizeKeep(m);
         if (hasMult) mMultiplicity.ResizeKeep(m);
         // Shortened together with the list, so that the result has one entry per remaining
         // reflection.
         kept.ResizeKeep(m);
         mClockHKL.Tick();
         PrepareHKLArrays();
      }
   }
   return kept;
}

// Generates the reflections allowed by the space group up to maxSTOL with cctbx, replaces the
// current list and sorts it. With unique set there is one entry per set of equivalents. Otherwise
// the equivalents are listed separately, each with the multiplicity of its set.
void ScatteringData::GenHKLFullSpace2(const REAL maxSTOL, const bool unique)
{
   (*gMessageSink)("Generating Full HKL list...");
   CheckCrystal("GenHKLFullSpace2()");
   if (!(maxSTOL > 0))
      throw DelmoraException(
         "ScatteringData::GenHKLFullSpace2()       the maximum sin(theta)/lambda must be positive.");
   const Crystal& cr = *mpCrystal;
   // A cell that is not one is refused here: cctbx would raise its own exception (not one
   // of the library's) and end the program.
   const std::string fault = cr.CellFault();
   if (!fault.empty())
      throw DelmoraException("ScatteringData::GenHKLFullSpace2(): the crystal \"" + cr.GetName() +
                             "\" has no usable unit cell: " + fault);
   // The crystal gives its angles in radians and cctbx expects degrees.
   const double r2d = 57.29577951308232;
   const cctbx::sgtbx::space_group& sg = cr.GetSpaceGroup().GetSymmetryObject();
   GeomWork& g = *mpGeomWork;
   std::unique_ptr<cctbx::uctbx::unit_cell> uc;
   std::unique_ptr<cctbx::miller::index_generator> generator;
   try
   {
      uc.reset(new cctbx::uctbx::unit_cell(
         cctbx::af::double6(cr.GetLatticeParameter(0), cr.GetLatticeParameter(1),
                            cr.GetLatticeParameter(2), cr.GetLatticeParameter(3) * r2d,
                            cr.GetLatticeParameter(4) * r2d, cr.GetLatticeParameter(5) * r2d)));
      // Reuses the stored type only if it was found for this very space group object and that
      // group has not changed since.
      if (g.sgType == nullptr || g.sgTypeOf != &cr.GetSpaceGroup() ||
          !(g.clockSgType > cr.GetSpaceGroup().GetClock()))
      {
         g.sgType.reset(new cctbx::sgtbx::space_group_type(sg.type()));
         g.sgTypeOf = &cr.GetSpaceGroup();
         g.clockSgType.Tick();
      }
      // When f'' counts, Friedel mates differ in intensity and the generator must list them
      // separately. The last argument is the smallest spacing, d = 1 / (2 maxSTOL): a limit of 0.5
      // gives 1 Angstrom.
      generator.reset(new cctbx::miller::index_generator(*uc, *g.sgType, !mIgnoreImagScattFact,
                                                         1.0 / (2.0 * maxSTOL)));
   }
   catch (const std::exception& e)
   {
      // Turns a cctbx exception into one of the library, naming the crystal and keeping the
      // original message.
      throw DelmoraException(
         "ScatteringData::GenHKLFullSpace2(): no reflections for the crystal \"" + cr.GetName() +
         "\": " + e.what());
   }
   cctbx::miller::index_generator& gen = *generator;
   std::vector<REAL> vh, vk, vl;
   std::vector<int32_t> vm;
   for (;;)
   {
      const cctbx::miller::index<> hkl = gen.next();
      // The generator marks its end with the index (0, 0, 0), so this reflection cannot enter the
      // list.
      if (hkl.is_zero()) break;
      const cctbx::miller::sym_equiv_indices eq(sg, hkl);
      int32_t mult = static_cast<int32_t>(eq.indices().size());
      // With f'' ignored, the Friedel mate is not generated and must be counted here, unless it is
      // already among the equivalents of a centric reflection. In P1, (1, 2, 3) has a single
      // equivalent and gets multiplicity 2.
      if (mIgnoreImagScattFact && !eq.is_centric()) mult *= 2;
      if (unique)
      {
         vh.push_back(REAL(hkl[0]));
         vk.push_back(REAL(hkl[1]));
         vl.push_back(REAL(hkl[2]));
         vm.push_back(mult);
      }
      else
      {
         for (std::size_t i = 0; i < eq.indices().size(); ++i)
         {
            const cctbx::miller::index<> e = eq.indices()[i].h();
            vh.push_back(REAL(e[0]));
            vk.push_back(REAL(e[1]));
            vl.push_back(REAL(e[2]));
            vm.push_back(mult);
         }
      }
   }
   const int n = static_cast<int>(vh.size());
   RealVector h(n), k(n), l(n);
   for (int i = 0; i < n; ++i)
   {
      h(i) = vh[i];
      k(i) = vk[i];
      l(i) = vl[i];
   }
   // Filled before SetHKL and SortReflections, since the sort carries the multiplicities along
   // only if their number matches the list.
   mMultiplicity.Resize(n);
   for (int i = 0; i < n; ++i) mMultiplicity(i) = vm[i];
   SetHKL(h, k, l);
   // Sorting throws on an empty list, which is a possible result when the limit is very low.
   if (n > 0) SortReflections(maxSTOL);
   mClockHKL.Tick();
   char buf[100];
   std::snprintf(buf, sizeof(buf), "Generating Full HKL list...Done (kept %d reflections)",
                 mNbRefl);
   (*gMessageSink)(buf);
}

void ScatteringData::GenHKLFullSpace(const REAL maxTheta, const bool unique)
{
   const RealVector& lambda = GetRadiation().GetWavelength();
   // Refuses a missing, tiny or NaN wavelength before the division below.
   if (lambda.numElements() < 1 || !(lambda(0) > REAL(0.01)))
      throw DelmoraException(
         "ScatteringData::GenHKLFullSpace()       no wavelength assigned yet to this "
         "ScatteringData object.");
   // maxTheta is theta in radians, not 2 theta. For theta = 0.5236 (30 degrees) and a wavelength
   // of 1.5, the limit is 0.5 / 1.5 = 0.333.
   GenHKLFullSpace2(std::sin(maxTheta) / lambda(0), unique);
}

// Attaches the crystal, which is not owned, and detaches the previous one. The registration as
// client, the sub-object and the clock links go together, and the destructor or the next
// SetCrystal removes this object from the crystal again.
void ScatteringData::SetCrystal(Crystal& crystal)
{
   if (mpCrystal == &crystal) return;
   if (mpCrystal != nullptr)
   {
      mpCrystal->RemoveClient(*this);
      RemoveSubObject(*mpCrystal);
      mClockMaster.RemoveChild(mpCrystal->GetMasterClock());
      mClockMaster.RemoveChild(const_cast<RefinableObjClock&>(mpCrystal->GetClockLatticePar()));
   }
   mpCrystal = &crystal;
   AddSubObject(crystal);
   mClockMaster.AddChild(crystal.GetMasterClock());
   mClockMaster.AddChild(const_cast<RefinableObjClock&>(crystal.GetClockLatticePar()));
   crystal.AddClient(*this);
   // Clocks of the new crystal may be older than the results computed with the previous one, so
   // comparing them would wrongly keep those results. Resetting the result clocks forces a full
   // computation.
   mClockStructFactor.Reset();
   mClockGeomStructFact.Reset();
   mClockTheta.Reset();
   mClockScattFactor.Reset();
   mClockScattFactorResonant.Reset();
   mClockThermicFact.Reset();
   mClockLuzzatiFactor.Reset();
   mClockFhklCalcVariance.Reset();
   mClockExpectedIntensityFactor.Reset();
   // The same holds for the working storage, whose maps and slots are keyed by scattering powers
   // of the previous crystal. clockIndices is not reset, as it depends on the reflections alone,
   // nor is clockSgType, as the address of the group is checked with it.
   mpGeomWork->clockOps.Reset();
   mpGeomWork->clockSymFactors.Reset();
   mpGeomWork->clockAniso.Reset();
   mpGeomWork->clockSlots.Reset();
   mpGeomWork->clockSumFactors.Reset();
   mClockMaster.Tick();
}

void ScatteringData::EnterOptimization(const bool allowApproximations, const bool enableRestraints)
{
   // The approximate and the full kernels give slightly different terms, so those cached with the
   // other kind must not be reused. Nothing is discarded when the mode stays the same.
   if (allowApproximations != mUseFastLessPreciseFunc)
   {
      mClockStructFactor.Reset();
      mClockGeomStructFact.Reset();
   }
   mUseFastLessPreciseFunc = allowApproximations;
   RefinableObj::EnterOptimization(allowApproximations, enableRestraints);
}

void ScatteringData::LeaveOptimization()
{
   // Results left from the approximate kernels are dropped, so the next computation outside the
   // optimization uses the full ones.
   if (mUseFastLessPreciseFunc)
   {
      mClockStructFactor.Reset();
      mClockGeomStructFact.Reset();
   }
   mUseFastLessPreciseFunc = false;
   RefinableObj::LeaveOptimization();
}

//######################################################################
// Output
//######################################################################
void ScatteringData::PrintStructureFactors(std::ostream& os) const
{
   // Brings the structure factors and, through them, the angles up to date before the columns are
   // read.
   GetStructureFactorsSquared();
   os << " Number of reflections:" << mNbRefl << std::endl;
   os << "       H        K        L     F(hkl)^2     Re(F)         Im(F)"
      << "        Theta       1/2d" << std::endl;
   // Converted in a copy, because mTheta must stay in radians for its other users.
   RealVector thetaDeg(mTheta);
   thetaDeg *= REAL(57.29577951308232);
   // The case of time of flight, where theta is empty. A column of zeros keeps the table complete.
   if (thetaDeg.numElements() != mNbRefl)
   {
      thetaDeg.Resize(mNbRefl);
      for (int i = 0; i < mNbRefl; ++i) thetaDeg(i) = 0;
   }
   os << HklColumns(
      {&mH, &mK, &mL, &mFhklCalcSq, &mFhklCalcReal, &mFhklCalcImag, &thetaDeg, &mSinThetaLambda});
}

void ScatteringData::PrintStructureFactorsDetail(std::ostream& os) const
{
   GetStructureFactorsSquared();
   os << " Number of reflections:" << mNbRefl << std::endl;
   os << "       H        K        L       1/2d        Theta       F(hkl)^2"
      << "     Re(F)         Im(F)       ";
   RealVector thetaDeg(mTheta);
   thetaDeg *= REAL(57.29577951308232);
   if (thetaDeg.numElements() != mNbRefl)
   {
      thetaDeg.Resize(mNbRefl);
      for (int i = 0; i < mNbRefl; ++i) thetaDeg(i) = 0;
   }
   std::vector<RealVector> parts;
   // The imaginary map has the same keys as the real one, because UpdatePowerSlots adds and erases
   // entries in both together. That is what makes the at() below succeed.
   for (const auto& e : mvRealGeomSF)
   {
      const ScatteringPower* p = e.first;
      os << PaddedString("Re(F)_" + p->GetName(), 14) << PaddedString("Im(F)_" + p->GetName(), 14);
      std::cout << p->GetName() << ":" << p->GetForwardScatteringFactor(RADIATION_XRAY)
                << std::endl;
      // Copies again: the cached geometric terms have to stay free of scattering factors, which
      // are applied at summation.
      RealVector re(e.second), im(mvImagGeomSF.at(p));
      const auto f = mvScatteringFactor.find(p);
      const auto t = mvTemperatureFactor.find(p);
      // For an anisotropic power the Debye-Waller factor is already inside the terms, operation by
      // operation. Multiplying by the temperature factor again would count it twice.
      const bool folded = mpGeomWork->aniso.count(p) > 0;
      for (int i = 0; i < re.numElements(); ++i)
      {
         REAL m = 1;
         if (f != mvScatteringFactor.end() && i < f->second.numElements()) m *= f->second(i);
         if (!folded && t != mvTemperatureFactor.end() && i < t->second.numElements())
            m *= t->second(i);
         re(i) *= m;
         if (i < im.numElements()) im(i) *= m;
      }
      parts.push_back(re);
      parts.push_back(im);
   }
   os << std::endl;
   std::vector<const RealVector*> cols = {
      &mH, &mK, &mL, &mSinThetaLambda, &thetaDeg, &mFhklCalcSq, &mFhklCalcReal, &mFhklCalcImag};
   // Addresses are taken once parts is complete, since an earlier push_back could have moved its
   // elements.
   for (const RealVector& v : parts) cols.push_back(&v);
   os << HklColumns(cols);
}

//######################################################################
// Structure factors
//######################################################################
const RealVector& ScatteringData::GetStructureFactorsSquared() const
{
   ComputeStructureFactors();
   // The squares have their own clock, so repeated calls without a change in F return the stored
   // vector.
   if (mClockStructFactor < mClockStructFactorSq) return mFhklCalcSq;
   const int n = mNbReflUsed;
   if (mFhklCalcSq.numElements() != mNbRefl) mFhklCalcSq.Resize(mNbRefl);
   const REAL* re = mFhklCalcReal.data();
   const REAL* im = mFhklCalcImag.data();
   REAL* sq = mFhklCalcSq.data();
   for (int i = 0; i < n; ++i) sq[i] = re[i] * re[i] + im[i] * im[i];
   mClockStructFactorSq.Tick();
   return mFhklCalcSq;
}

// Brings F(hkl) up to date in stages, each of which returns early when its own inputs are
// unchanged. The geometric terms per scattering power come first, then the factors that multiply
// them, and last the sum over powers.
void ScatteringData::ComputeStructureFactors() const
{
   // Must precede the clock test: a changed limit shows up only here, where it may tick a child of
   // the master clock.
   const int n = GetUsedReflectionCount();
   if (mClockMaster < mClockStructFactor) return;
   CalcSinThetaLambda();
   // Comes before the Luzzati and variance steps, which go through the slot table it builds.
   ComputeGeometricStructureFactors();
   ComputeScatteringFactors();
   CalcResonantScattering();
   ComputeTemperatureFactors();
   ComputeGlobalTemperatureFactor();
   ComputeLuzzatiFactors();
   ComputeStructureFactorVariance();
   // A newer master clock does not mean that a factor changed. If none of the stages above
   // produced anything newer than the last sum, the stored F is still right.
   if (mClockGeomStructFact < mClockStructFactor && mClockScattFactor < mClockStructFactor &&
       mClockScattFactorResonant < mClockStructFactor && mClockThermicFact < mClockStructFactor &&
       mClockGlobalTemperatureFact < mClockStructFactor &&
       mClockLuzzatiFactor < mClockStructFactor && mClockNbReflUsed < mClockStructFactor)
      return;
   mFhklCalcReal.Resize(mNbRefl);
   mFhklCalcImag.Resize(mNbRefl);
   REAL* re = mFhklCalcReal.data();
   REAL* im = mFhklCalcImag.data();
   // Reflections beyond the used count are given F = 0 rather than values left from an earlier,
   // larger count.
   for (int i = n; i < mNbRefl; ++i) re[i] = im[i] = 0;
   GeomWork& g = *mpGeomWork;
   UpdateSumFactors();
   g.sumSlots.clear();
   for (const GeomWork::PowerSlot& ps : g.slots)
   {
      // A power without an entry in the scattering factor map, or with too few values, contributes
      // nothing.
      if (ps.f == nullptr || ps.f->numElements() < n) continue; // no factors for this power
      SumSlot s;
      s.gr = ps.gr->data();
      s.gi = ps.gi->data();
      if (mIgnoreImagScattFact)
      {
         // Without f'' the real factors can be multiplied beforehand, so the sum does one
         // multiplication by fm instead of two. If there is no multiplier, the scattering factor
         // is used directly.
         s.f = ps.fm != nullptr ? ps.fm : ps.f->data();
         s.fs = nullptr;
         s.m = nullptr;
         if (g.zeroImag) s.gi = nullptr; // 0 times a finite factor adds nothing
      }
      else
      {
         // With f'' the multiplier stays separate, because it has to act on both the scattering
         // factor and fs.
         s.f = ps.f->data();
         s.fs = &ps.fs;
         s.m = ps.m;
      }
      g.sumSlots.push_back(s);
   }
   ComputeGlobalTemperatureFactor();
   SumArgs a;
   a.re = re;
   a.im = im;
   a.slots = g.sumSlots.data();
   a.nSlots = static_cast<int>(g.sumSlots.size());
   // A null pointer tells the summation that there is no global factor to apply.
   a.g = mGlobalTemperatureFactor.numElements() >= n ? mGlobalTemperatureFactor.data() : nullptr;
   a.n = n;
   SumTerms(a);
   mClockStructFactor.Tick();
}

// Looks up the factors of each slot and combines them into the multipliers used by the sum. The
// slots keep pointers into the factor maps, and those maps are cleared when recomputed, so the
// lookup has to be repeated whenever one of their clocks is newer.
void ScatteringData::UpdateSumFactors() const
{
   GeomWork& g = *mpGeomWork;
   const RefinableObjClock& c = g.clockSumFactors;
   const int n = mNbReflUsed;
   // UpdatePowerSlots resets this clock after a rebuild, since fresh slots have null factor
   // pointers.
   if (g.clockSlots < c && mClockScattFactor < c && mClockScattFactorResonant < c &&
       mClockThermicFact < c && mClockLuzzatiFactor < c && mClockNbReflUsed < c && g.sumN == n)
      return;
   g.sumN = n;
   for (GeomWork::PowerSlot& ps : g.slots)
   {
      const ScatteringPower* p = ps.power;
      const auto fIt = mvScatteringFactor.find(p);
      ps.f = fIt != mvScatteringFactor.end() ? &fIt->second : nullptr;
      const auto tIt = mvTemperatureFactor.find(p);
      ps.t = tIt != mvTemperatureFactor.end() ? &tIt->second : nullptr;
      const auto dIt = mvLuzzatiFactor.find(p);
      ps.d = dIt != mvLuzzatiFactor.end() ? &dIt->second : nullptr;
      const auto fsIt = mvFsecond.find(p);
      // Zero when the map has no entry, as when there is no usable wavelength for resonant
      // scattering.
      ps.fs = fsIt != mvFsecond.end() ? fsIt->second : REAL(0);
      // Temperature and Luzzati factors folded into one multiplier per reflection; the
      // temperature factor alone is used in place, and no multiplier is applied when there
      // is none (a factor 1 changes nothing). Without f'' the scattering factor is folded in.
      ps.m = nullptr;
      ps.fm = nullptr;
      if (ps.f == nullptr || ps.f->numElements() < n) continue;
      const REAL* f = ps.f->data();
      const REAL* tv =
         (!ps.folded && ps.t != nullptr && ps.t->numElements() >= n) ? ps.t->data() : nullptr;
      // An empty vector stands for a power without Luzzati factor, so it is treated like a missing
      // one.
      const REAL* dv = ps.d != nullptr && ps.d->numElements() > 0 ? ps.d->data() : nullptr;
      ps.m = tv;
      if (dv != nullptr)
      {
         // The product needs its own storage, as the temperature factor in the map must not be
         // altered. With t = 0.8 and d = 0.5 the multiplier is 0.4, and a scattering factor of 10
         // gives fm = 4.
         ps.mv.resize(n);
         if (tv != nullptr)
            for (int i = 0; i < n; ++i) ps.mv[i] = tv[i];
         else
            for (int i = 0; i < n; ++i) ps.mv[i] = 1;
         for (int i = 0; i < n; ++i) ps.mv[i] *= dv[i];
         ps.m = ps.mv.data();
      }
      if (ps.m != nullptr)
      {
         ps.fmv.resize(n);
         for (int i = 0; i < n; ++i) ps.fmv[i] = f[i] * ps.m[i];
         ps.fm = ps.fmv.data();
      }
   }
   g.clockSumFactors.Tick();
}

// Computes the factors that depend on the reflection and the space group but not on the atoms: the
// sum over lattice translations, and the phase that restores an inversion centre away from the
// origin. This lets the kernels loop over the remaining operations alone.
void ScatteringData::UpdateReflectionSymmetryFactors() const
{
   GeomWork& g = *mpGeomWork;
   const SpaceGroup& spg = mpCrystal->GetSpaceGroup();
   const int n = mNbReflUsed;
   if (g.clockSymFactors > mClockHKL && g.clockSymFactors > mClockNbReflUsed &&
       g.clockSymFactors > spg.GetClock() && int(g.lattice.size()) == n)
      return;
   const cctbx::sgtbx::space_group& sg = spg.GetSymmetryObject();
   const int nT = static_cast<int>(sg.n_ltr());
   g.hasLattice = nT > 1;
   g.hasPsi = spg.IsCentrosymmetric() && !spg.IsInversionCentreAtOrigin();
   g.lattice.assign(n, 1.f);
   // Left empty when there is no phase to apply; hasPsi must be tested before they are read.
   g.cosPsi.assign(g.hasPsi ? n : 0, 1.f);
   g.sinPsi.assign(g.hasPsi ? n : 0, 0.f);
   for (int i = 0; i < n; ++i)
   {
      const long h = mIntH(i), k = mIntK(i), l = mIntL(i);
      if (g.hasLattice)
      {
         // Starts at 1 for the null translation, so the loop begins at 1. Cosines are enough,
         // because lattice translations come in opposite pairs and their sines cancel. With a
         // translation (1/2, 1/2, 1/2), (1, 0, 0) gives 1 - 1 = 0 and (1, 1, 0) gives 1 + 1 = 2.
         double sum = 1;
         for (int t = 1; t < nT; ++t)
         {
            const cctbx::sgtbx::tr_vec& tv = sg.ltr(t);
            double c, s;
            CosSinRational(h * tv[0] + k * tv[1] + l * tv[2], tv.den(), c, s);
            sum += c;
         }
         g.lattice[i] = float(sum);
      }
      if (g.hasPsi)
      {
         // psi = 2 pi h.v / 2
         const cctbx::sgtbx::tr_vec v = sg.inv_t();
         double c, s;
         // Doubling the denominator gives the half of v without leaving integers. For v = (1/2,
         // 1/2, 1/2) and (1, 0, 0), psi is a quarter turn: cos 0, sin 1.
         CosSinRational(h * v[0] + k * v[1] + l * v[2], 2L * v.den(), c, s);
         g.cosPsi[i] = float(c);
         g.sinPsi[i] = float(s);
      }
   }
   g.clockSymFactors.Tick();
}

// Tabulates the Debye-Waller factor of each anisotropic power for each operation and used
// reflection. One factor per reflection would not do, since the symmetry copies of an atom have
// differently oriented ellipsoids.
void ScatteringData::UpdateAnisotropicFactors() const
{
   GeomWork& g = *mpGeomWork;
   const SpaceGroup& spg = mpCrystal->GetSpaceGroup();
   if (g.clockAniso > mClockHKL && g.clockAniso > mClockNbReflUsed &&
       g.clockAniso > spg.GetClock() && g.clockAniso > mpCrystal->GetClockScatteringPower() &&
       g.clockAniso > g.clockIndices)
      return;
   // Frees the blocks to which the slots and dw point. The clock ticked at the end makes
   // UpdatePowerSlots rebuild both before the kernels read them.
   g.aniso.clear();
   const cctbx::sgtbx::space_group& sg = spg.GetSymmetryObject();
   const int nSym = static_cast<int>(sg.n_smx());
   const int nPad = g.nBlocks * kBlock;
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int ip = 0; ip < reg.GetCount(); ++ip)
   {
      const ScatteringPower& p = reg.GetObj(ip);
      // Isotropic powers get no block, and the absence of an entry in the map is what marks them
      // as not folded.
      if (p.IsIsotropic() || p.GetBetas().numElements() < 6) continue;
      const RealVector& be = p.GetBetas();
      // The betas are stored in the order 11, 22, 33, 12, 13, 23.
      const double b11 = be(0), b22 = be(1), b33 = be(2), b12 = be(3), b13 = be(4), b23 = be(5);
      std::vector<float>& v = g.aniso[&p];
      v.assign(size_t(nSym) * nPad, 0.f);
      for (int s = 0; s < nSym; ++s)
      {
         const cctbx::sgtbx::rot_mx& r = sg.smx(s).r();
         const double rd = r.den();
         double R[9];
         for (int j = 0; j < 9; ++j) R[j] = r[j] / rd;
         float* out = v.data() + size_t(s) * nPad;
         for (int i = 0; i < g.nUsed; ++i)
         {
            const double h = g.h[i], k = g.k[i], l = g.l[i];
            // The row vector h R: rotating the indices is equivalent to rotating the tensor. The
            // translation of the operation plays no part.
            const double hh = h * R[0] + k * R[3] + l * R[6];
            const double kk = h * R[1] + k * R[4] + l * R[7];
            const double ll = h * R[2] + k * R[5] + l * R[8];
            // The cross terms count twice because the tensor is symmetric. With b11 = 0.01 and the
            // others zero, (2, 0, 0) under the identity gives exp(-0.04) = 0.961.
            out[i] = float(std::exp(-(b11 * hh * hh + b22 * kk * kk + b33 * ll * ll +
                                      2 * b12 * hh * kk + 2 * b13 * hh * ll + 2 * b23 * kk * ll)));
         }
      }
   }
   g.clockAniso.Tick();
}

// Computes, per scattering power, the sum over its atoms and their symmetry copies, without
// scattering factors. It refreshes the tables, then the positions of moved components, runs the
// kernels, and finally applies the lattice and inversion factors to the results.
void ScatteringData::ComputeGeometricStructureFactors() const
{
   CheckCrystal("ComputeGeometricStructureFactors()");
   const ScatteringComponentList& comp = mpCrystal->GetComponentList();
   const SpaceGroup& spg = mpCrystal->GetSpaceGroup();
   if (mpCrystal->GetClockComponentList() < mClockGeomStructFact &&
       mClockHKL < mClockGeomStructFact && mClockNbReflUsed < mClockGeomStructFact &&
       mpCrystal->GetClockScatteringPower() < mClockGeomStructFact &&
       spg.GetClock() < mClockGeomStructFact)
      return;
   GeomWork& g = *mpGeomWork;
   const int n = mNbReflUsed;

   // Padded integer indices of the used reflections.
   if (!(g.clockIndices > mClockHKL && g.clockIndices > mClockNbReflUsed) || g.nUsed != n)
   {
      g.nUsed = n;
      // Rounded up to whole blocks. If kBlock were 8, 20 reflections would take 3 blocks, 24
      // entries with 4 of padding.
      g.nBlocks = (n + kBlock - 1) / kBlock;
      const int nPad = g.nBlocks * kBlock;
      g.h.assign(nPad, 0);
      g.k.assign(nPad, 0);
      g.l.assign(nPad, 0);
      for (int i = 0; i < n; ++i)
      {
         g.h[i] = mIntH(i);
         g.k[i] = mIntK(i);
         g.l[i] = mIntL(i);
      }
      g.clockIndices.Tick();
   }
   // These two follow the indices because the anisotropic factors read them, and precede
   // UpdatePowerSlots because the slots depend on both.
   UpdateReflectionSymmetryFactors();
   UpdateAnisotropicFactors();

   // Operations in double, with the shift that puts the inversion centre at the origin.
   const cctbx::sgtbx::space_group& sg = spg.GetSymmetryObject();
   const int nSym = static_cast<int>(sg.n_smx());
   const bool centro = spg.IsCentrosymmetric();
   if (!(g.clockOps > spg.GetClock()) || int(g.ops.size()) != 12 * nSym)
   {
      g.ops.assign(size_t(12) * nSym, 0.);
      double sx = 0, sy = 0, sz = 0;
      if (centro && !spg.IsInversionCentreAtOrigin())
      {
         const cctbx::sgtbx::tr_vec v = sg.inv_t();
         // With an inversion x -> -x + v the centre lies at v/2. Shifting the positions by -v/2
         // puts it at the origin, where sines cancel and the kernel needs cosines only. For v =
         // (1/2, 0, 0) the shift is -0.25, and the phase psi makes up for it after the kernels.
         sx = -0.5 * v[0] / v.den();
         sy = -0.5 * v[1] / v.den();
         sz = -0.5 * v[2] / v.den();
      }
      g.opsR.assign(size_t(9) * nSym, 0);
      g.opsT.assign(size_t(3) * nSym, 0u);
      g.intOps = true;
      for (int s = 0; s < nSym; ++s)
      {
         const cctbx::sgtbx::rt_mx& op = sg.smx(s);
         const double rd = op.r().den(), td = op.t().den();
         double* o = g.ops.data() + 12 * s;
         for (int j = 0; j < 9; ++j) o[j] = op.r()[j] / rd;
         o[9] = op.t()[0] / td + sx;
         o[10] = op.t()[1] / td + sy;
         o[11] = op.t()[2] / td + sz;
         for (int j = 0; j < 9; ++j)
         {
            // Fixed-point positions are known modulo one turn. An integer multiple of them is
            // still right modulo one turn, but a fractional multiple is not, so a single
            // fractional element rules out the integer path.
            if (op.r()[j] % op.r().den() != 0) g.intOps = false;
            g.opsR[size_t(j) * nSym + s] = int32_t(op.r()[j] / op.r().den());
         }
         // Taken from the shifted translation, so that both paths place the copies alike.
         for (int j = 0; j < 3; ++j) g.opsT[size_t(j) * nSym + s] = ToTurnFixed(o[9 + j]);
      }
      g.opsRowR.assign(size_t(9) * nSym, 0);
      g.opsRowT.assign(size_t(3) * nSym, 0u);
      for (int s = 0; s < nSym; ++s)
      {
         for (int j = 0; j < 9; ++j) g.opsRowR[9 * s + j] = g.opsR[size_t(j) * nSym + s];
         for (int j = 0; j < 3; ++j) g.opsRowT[3 * s + j] = g.opsT[size_t(j) * nSym + s];
      }
      g.clockOps.Tick();
   }

   // Must run before the positions are updated: a rebuild resizes their arrays and marks all
   // components as not computed.
   UpdatePowerSlots();

   // Positions of each power (only those of moved components are computed again), then the
   // terms of all powers block by block, straight into their cached arrays.
   const bool fast = mUseFastLessPreciseFunc;
   const int nComp = comp.GetComponentCount();
   // The components are then read as one contiguous array. An empty list has no first element to
   // point to.
   const ScatteringComponent* cp = nComp > 0 ? &comp(0) : nullptr;
   float* last = g.compLast.data();
   const int* pos = g.compPos.data();
   for (int ic = 0; ic < nComp; ++ic)
   {
      const int q0 = pos[ic];
      if (q0 < 0) continue; // no power
      const ScatteringComponent& sc = cp[ic];
      float w = float(sc.occupancy * sc.dynamicalOccupancyCorrection);
      // The operations of a centrosymmetric group are listed without their inverted partners. An
      // atom and its inverse add up to twice the cosine, so an occupancy of 0.5 gets the weight 1.
      if (centro) w *= 2;
      float* lc = last + 4 * ic;
      // One test of the bits of all four values (no branch per value, a NaN equals itself):
      // most components did not move.
      uint32_t now[4], was[4];
      std::memcpy(now, &sc.x, 4);
      std::memcpy(now + 1, &sc.y, 4);
      std::memcpy(now + 2, &sc.z, 4);
      std::memcpy(now + 3, &w, 4);
      std::memcpy(was, lc, 16);
      if (((now[0] ^ was[0]) | (now[1] ^ was[1]) | (now[2] ^ was[2]) | (now[3] ^ was[3])) == 0)
         continue;
      // Recorded before the positions are written, including for coordinates that are not finite,
      // so the same input is not processed again next time.
      lc[0] = sc.x;
      lc[1] = sc.y;
      lc[2] = sc.z;
      lc[3] = w;
      const double x = sc.x, y = sc.y, z = sc.z;
      if (g.intOps)
      {
         // Integer rotations: the copies in fixed point, modulo one turn by wrap-around
         // (within a unit of 2^-32 turn of the products in double). A coordinate that is
         // not finite puts every copy at the origin, as the double form does.
         uint32_t* gx = g.x.data() + q0;
         uint32_t* gy = g.y.data() + q0;
         uint32_t* gz = g.z.data() + q0;
         float* gw = g.w.data() + q0;
         if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
         {
            for (int s = 0; s < nSym; ++s)
            {
               gx[s] = gy[s] = gz[s] = 0;
               gw[s] = w;
            }
            continue;
         }
         // One turn is 2^32 units: x = 0.25 becomes 2^30, and a rotation element of -1 turns it
         // into 2^32 - 2^30, which is 0.75.
         const uint32_t fx = ToTurnFixed(x), fy = ToTurnFixed(y), fz = ToTurnFixed(z);
         if (nSym >= 8)
         {
            IntegerCopies(g.opsR.data(), g.opsT.data(), nSym, fx, fy, fz, gx, gy, gz);
         }
         else
         {
            // A few operations: in place (a call costs more than it saves).
            const int32_t* R = g.opsRowR.data();
            const uint32_t* T = g.opsRowT.data();
            for (int s = 0; s < nSym; ++s, R += 9, T += 3)
            {
               // Casting a negative element to unsigned is intended: arithmetic modulo 2^32 gives
               // the same result as the signed product reduced into one turn.
               gx[s] = uint32_t(R[0]) * fx + uint32_t(R[1]) * fy + uint32_t(R[2]) * fz + T[0];
               gy[s] = uint32_t(R[3]) * fx + uint32_t(R[4]) * fy + uint32_t(R[5]) * fz + T[1];
               gz[s] = uint32_t(R[6]) * fx + uint32_t(R[7]) * fy + uint32_t(R[8]) * fz + T[2];
            }
         }
         for (int s = 0; s < nSym; ++s) gw[s] = w;
         continue;
      }
      for (int s = 0; s < nSym; ++s)
      {
         // With fractional rotation elements the products are formed in double, and only the final
         // coordinate is reduced to fixed point.
         const double* o = g.ops.data() + 12 * s;
         const int q = q0 + s;
         g.x[q] = ToTurnFixed(o[0] * x + o[1] * y + o[2] * z + o[9]);
         g.y[q] = ToTurnFixed(o[3] * x + o[4] * y + o[5] * z + o[10]);
         g.z[q] = ToTurnFixed(o[6] * x + o[7] * y + o[8] * z + o[11]);
         g.w[q] = w;
      }
   }
   KernelArgs a;
   a.h = g.h.data();
   a.k = g.k.data();
   a.l = g.l.data();
   a.nBlocks = g.nBlocks;
   a.x = g.x.data();
   a.y = g.y.data();
   a.z = g.z.data();
   a.w = g.w.data();
   a.dw = g.dw.data();
   // The actual count, not the padded one: the cached arrays have no room for the padding.
   a.nOut = n;
   g.kernelIso.clear();
   g.kernelAniso.clear();
   for (const GeomWork::PowerSlot& ps : g.slots)
   {
      // One position per component and symmetry operation.
      const int end = ps.posBegin + (ps.compEnd - ps.compBegin) * nSym;
      (ps.aniso != nullptr ? g.kernelAniso : g.kernelIso)
         .push_back(KernelSlot{ps.posBegin, end, ps.gr->data(), ps.gi->data()});
   }
   if (n > 0)
   {
      // Isotropic powers in one pass, anisotropic ones (Debye-Waller factor per term) in another.
      for (int an = 0; an < 2; ++an)
      {
         const std::vector<KernelSlot>& ks = an ? g.kernelAniso : g.kernelIso;
         if (ks.empty()) continue;
         a.slots = ks.data();
         a.nSlots = static_cast<int>(ks.size());
         // The kernel is picked for the symmetry, the presence of Debye-Waller factors and the
         // precision mode.
         GetGeomKernel(centro, an == 1, fast)(a);
      }
   }
   for (const GeomWork::PowerSlot& ps : g.slots)
   {
      REAL* gr = ps.gr->data();
      REAL* gi = ps.gi->data();
      if (g.hasLattice)
      {
         // Applied here, just after the kernels wrote the terms. Doing it on terms already cached
         // would count the factor twice. The imaginary part of a centrosymmetric group needs none,
         // being zero or derived from the real part below.
         const float* L = g.lattice.data();
         for (int i = 0; i < n; ++i) gr[i] *= L[i];
         if (!centro)
            for (int i = 0; i < n; ++i) gi[i] *= L[i];
      }
      if (g.hasPsi)
      {
         const float* c = g.cosPsi.data();
         const float* s = g.sinPsi.data();
         for (int i = 0; i < n; ++i)
         {
            // Uses the real part before the next line overwrites it. With gr = 4 and psi a quarter
            // turn, gi becomes 4 and gr becomes 0.
            gi[i] = gr[i] * s[i];
            gr[i] = gr[i] * c[i];
         }
      }
   }
   mClockGeomStructFact.Tick();
}

// Rebuilds the table of scattering powers with their components, position ranges and pointers, or
// returns at once if nothing it depends on changed. Moving atoms does not rebuild it, which is
// what lets the caller update moved components alone.
void ScatteringData::UpdatePowerSlots() const
{
   GeomWork& g = *mpGeomWork;
   const ScatteringComponentList& comp = mpCrystal->GetComponentList();
   const SpaceGroup& spg = mpCrystal->GetSpaceGroup();
   const int nComp = comp.GetComponentCount();
   const RefinableObjClock& t = g.clockSlots;
   bool rebuild = !(mClockHKL < t && mClockNbReflUsed < t && spg.GetClock() < t &&
                    mpCrystal->GetClockScatteringPower() < t && g.clockAniso < t &&
                    g.clockIndices < t && g.clockSymFactors < t) ||
                  int(g.compPower.size()) != nComp;
   const ScatteringComponent* cp = nComp > 0 ? &comp(0) : nullptr;
   for (int c = 0; !rebuild && c < nComp; ++c)
      if (cp[c].power != g.compPower[c]) rebuild = true;
   if (!rebuild) return;

   g.compPower.resize(nComp);
   for (int c = 0; c < nComp; ++c) g.compPower[c] = cp[c].power;
   const auto used = [&g](const ScatteringPower* p)
   { return std::find(g.compPower.begin(), g.compPower.end(), p) != g.compPower.end(); };
   std::vector<const ScatteringPower*> powers;
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int i = 0; i < reg.GetCount(); ++i)
   {
      const ScatteringPower* p = &reg.GetObj(i);
      // A power with ghost atoms is kept even if no component uses it, because the variance
      // computation looks for ghosts in the slots.
      if (p->GetMaximumLikelihoodNbGhostAtoms() > 0 || used(p)) powers.push_back(p);
   }
   for (const ScatteringPower* p : g.compPower)
      if (p != nullptr && std::find(powers.begin(), powers.end(), p) == powers.end())
         powers.push_back(p);
#ifdef DELMORA_SF_ADDRESS_ORDER
   std::sort(powers.begin(), powers.end(), std::less<const ScatteringPower*>());
#endif
   for (auto it = mvRealGeomSF.begin(); it != mvRealGeomSF.end();)
   {
      if (std::find(powers.begin(), powers.end(), it->first) == powers.end())
      {
         // Erased from both maps, which must have the same keys. Erasing leaves the other entries
         // where they are.
         mvImagGeomSF.erase(it->first);
         it = mvRealGeomSF.erase(it);
      }
      else
      {
         ++it;
      }
   }

   const cctbx::sgtbx::space_group& sg = spg.GetSymmetryObject();
   const int nSym = static_cast<int>(sg.n_smx());
   const bool zeroImag = spg.IsCentrosymmetric() && !g.hasPsi;
   g.zeroImag = zeroImag;
   const int nPad = g.nBlocks * kBlock;
   const int N = mNbRefl;
   const int n = mNbReflUsed;
   g.slots.clear();
   g.compIndex.clear();
   int nPos = 0;
   for (const ScatteringPower* p : powers)
   {
      GeomWork::PowerSlot s;
      s.power = p;
      // Creates the entry if needed. The address stays valid because later insertions do not move
      // the elements of the map.
      s.gr = &mvRealGeomSF[p];
      s.gi = &mvImagGeomSF[p];
      if (s.gr->numElements() != N)
      {
         s.gr->Resize(N);
         s.gi->Resize(N);
         // New arrays are cleared over the full list, so the reflections beyond the used count
         // hold defined values.
         for (int i = 0; i < N; ++i) (*s.gr)(i) = (*s.gi)(i) = 0;
      }
      // Cleared once at the rebuild. While this case lasts, the lattice and phase steps leave the
      // imaginary part alone and the sum without f'' skips it.
      if (zeroImag)
         for (int i = 0; i < n; ++i) (*s.gi)(i) = 0;
      const auto an = g.aniso.find(p);
      s.folded = an != g.aniso.end();
      s.aniso = s.folded ? an->second.data() : nullptr;
      s.compBegin = static_cast<int>(g.compIndex.size());
      for (int c = 0; c < nComp; ++c)
         if (g.compPower[c] == p) g.compIndex.push_back(c);
      s.compEnd = static_cast<int>(g.compIndex.size());
      // Ranges follow one another without gaps. With 4 operations, a power with 2 components takes
      // positions 0 to 7 and the next one starts at 8.
      s.posBegin = nPos;
      nPos += (s.compEnd - s.compBegin) * nSym;
      // Filled by UpdateSumFactors, which the reset at the end of this method forces to run.
      s.f = s.t = s.d = nullptr;
      s.fs = 0;
      s.m = s.fm = nullptr;
      g.slots.push_back(s);
   }
   g.x.assign(nPos, 0);
   g.y.assign(nPos, 0);
   g.z.assign(nPos, 0);
   g.w.assign(nPos, 0.f);
   g.dw.assign(nPos, nullptr);
   // A NaN that no arithmetic produces, so that every component is computed the first time.
   float never;
   const uint32_t ones = 0xFFFFFFFFu;
   std::memcpy(&never, &ones, 4);
   g.compLast.assign(size_t(4) * nComp, never);
   // Components without a power keep -1 and are skipped when the positions are computed.
   g.compPos.assign(nComp, -1);
   for (const GeomWork::PowerSlot& s : g.slots)
      for (int j = s.compBegin; j < s.compEnd; ++j)
         g.compPos[g.compIndex[j]] = s.posBegin + (j - s.compBegin) * nSym;
   for (const GeomWork::PowerSlot& s : g.slots)
   {
      if (s.aniso == nullptr) continue;
      const int m = s.compEnd - s.compBegin;
      for (int j = 0; j < m; ++j)
         for (int k = 0; k < nSym; ++k)
            g.dw[s.posBegin + j * nSym + k] = s.aniso + size_t(k) * nPad;
   }
   g.clockSlots.Tick();
   g.clockSumFactors.Reset();
}

// Stores f' and f'' as one value per power. They are kept apart because f' is added to the real
// scattering factor, while f'' enters at summation.
void ScatteringData::CalcResonantScattering() const
{
   CheckCrystal("CalcResonantScattering()");
   const Radiation& rad = GetRadiation();
   if (mpCrystal->GetClockScatteringPower() < mClockScattFactorResonant &&
       rad.GetMasterClock() < mClockScattFactorResonant)
      return;
   mvFprime.clear();
   mvFsecond.clear();
   const RealVector& lambda = rad.GetWavelength();
   if (lambda.numElements() < 1 || lambda(0) == 0)
   {
      // Without this tick the method would start again at each call, and the summation would see
      // no date for the result.
      mClockScattFactorResonant.Tick(); // the empty maps are the result
      return;
   }
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int i = 0; i < reg.GetCount(); ++i)
   {
      const ScatteringPower& p = reg.GetObj(i);
      const RealVector fp = p.GetFPrime(*this, -1);
      const RealVector fs = p.GetFDoublePrime(*this, -1);
      // A single value is taken, the first, and a power that returns nothing gets 0.
      mvFprime[&p] = fp.numElements() > 0 ? fp(0) : REAL(0);
      mvFsecond[&p] = fs.numElements() > 0 ? fs(0) : REAL(0);
   }
   mClockScattFactorResonant.Tick();
}

void ScatteringData::ComputeScatteringFactors() const
{
   CheckCrystal("ComputeScatteringFactors()");
   const Radiation& rad = GetRadiation();
   if (NewerThanFactorInputs(mClockScattFactor, rad, mClockHKL, *mpCrystal)) return;
   // f' must be current before it is added below. The call returns at once if it already is.
   CalcResonantScattering();
   mvScatteringFactor.clear();
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int i = 0; i < reg.GetCount(); ++i)
   {
      const ScatteringPower& p = reg.GetObj(i);
      RealVector f = p.GetScatteringFactor(*this, -1);
      const auto it = mvFprime.find(&p);
      // Without an entry, as when no wavelength is available, the scattering factor is used as it
      // is.
      if (it != mvFprime.end()) f += it->second;
      mvScatteringFactor[&p] = f;
   }
   mClockScattFactor.Tick();
}

void ScatteringData::ComputeTemperatureFactors() const
{
   CheckCrystal("ComputeTemperatureFactors()");
   const Radiation& rad = GetRadiation();
   if (NewerThanFactorInputs(mClockThermicFact, rad, mClockHKL, *mpCrystal)) return;
   mvTemperatureFactor.clear();
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int i = 0; i < reg.GetCount(); ++i)
   {
      const ScatteringPower& p = reg.GetObj(i);
      // Filled for anisotropic powers too, although UpdateSumFactors leaves it out for them.
      mvTemperatureFactor[&p] = p.GetTemperatureFactor(*this, -1);
   }
   mClockThermicFact.Tick();
}

void ScatteringData::ComputeGlobalTemperatureFactor() const
{
   const int n = GetUsedReflectionCount();
   if (mClockMaster < mClockGlobalTemperatureFact) return;
   if (mClockGlobalBiso < mClockGlobalTemperatureFact &&
       mClockTheta < mClockGlobalTemperatureFact && mClockHKL < mClockGlobalTemperatureFact &&
       mClockNbReflUsed < mClockGlobalTemperatureFact)
      return;
   mGlobalTemperatureFactor.Resize(mNbRefl);
   CalcSinThetaLambda();
   const REAL* s = mSinThetaLambda.data();
   // exp(-B s^2) with s = sin(theta)/lambda: B = 1 and s = 0.5 give exp(-0.25) = 0.779. Values are
   // set for the used reflections, which are the ones the summation reads.
   for (int i = 0; i < n; ++i) mGlobalTemperatureFactor(i) = std::exp(-s[i] * s[i] * mGlobalBiso);
   mClockGlobalTemperatureFact.Tick();
}

// Computes the damping due to the position error of each power. The slot table must be up to date,
// as it decides whether any power in use has such an error.
void ScatteringData::ComputeLuzzatiFactors() const
{
   GeomWork& g = *mpGeomWork;
   bool any = false;
   for (const GeomWork::PowerSlot& ps : g.slots)
      if (ps.power->GetMaximumLikelihoodPositionError() != 0) any = true;
   if (!any)
   {
      if (!mvLuzzatiFactor.empty())
      {
         // The entries may still be referenced from the slots. Ticking the clock after clearing
         // makes UpdateSumFactors look them up again and find none.
         mvLuzzatiFactor.clear();
         mClockLuzzatiFactor.Tick();
      }
      g.anyLuzzati = false;
      return;
   }
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   // The maximum likelihood parameters of a power have a clock of their own, so they are checked
   // separately.
   bool mlNewer = false;
   for (int i = 0; i < reg.GetCount(); ++i)
      if (mClockLuzzatiFactor < reg.GetObj(i).GetMaximumLikelihoodParClock()) mlNewer = true;
   // The factors depend on the set of powers, not on their positions.
   if (mClockTheta < mClockLuzzatiFactor && g.clockSlots < mClockLuzzatiFactor &&
       mClockNbReflUsed < mClockLuzzatiFactor && !mlNewer)
      return;
   g.anyLuzzati = false;
   const int n = mNbReflUsed;
   const REAL* s = mSinThetaLambda.data();
   for (int i = 0; i < reg.GetCount(); ++i)
   {
      const ScatteringPower& p = reg.GetObj(i);
      const REAL sig = p.GetMaximumLikelihoodPositionError();
      if (sig == 0)
      {
         // An empty vector, unlike a vector of ones, lets the summation and the variance skip the
         // factor.
         mvLuzzatiFactor[&p].Resize(0);
         continue;
      }
      RealVector& d = mvLuzzatiFactor[&p];
      d.Resize(mNbRefl);
      if (mNbRefl > 0) g.anyLuzzati = true;
      // The constant is -8 pi^2. For an error of 0.1 and s = 0.5 the exponent is -78.96 * 0.01 *
      // 0.25 = -0.197, a factor of 0.821.
      const REAL a = REAL(-78.95683520871486) * sig * sig;
      for (int j = 0; j < n; ++j) d(j) = std::exp(a * s[j] * s[j]);
   }
   mClockLuzzatiFactor.Tick();
}

// Variance of F caused by position errors and ghost atoms. An empty vector means that there is
// none, so users have to test the length before reading it.
void ScatteringData::ComputeStructureFactorVariance() const
{
   if (mClockLuzzatiFactor < mClockFhklCalcVariance &&
       mClockStructFactor < mClockFhklCalcVariance &&
       mpCrystal->GetClockScatteringPower() < mClockFhklCalcVariance &&
       mClockGeomStructFact < mClockFhklCalcVariance &&
       mClockScattFactor < mClockFhklCalcVariance && mClockNbReflUsed < mClockFhklCalcVariance)
      return;
   bool ghosts = false;
   for (const GeomWork::PowerSlot& ps : mpGeomWork->slots)
      if (ps.power->GetMaximumLikelihoodNbGhostAtoms() != 0) ghosts = true;
   const bool luzzati = mpGeomWork->anyLuzzati;
   if (!luzzati && !ghosts)
   {
      mFhklCalcVariance.Resize(0);
      mClockFhklCalcVariance.Tick();
      return;
   }
   const SpaceGroup& spg = mpCrystal->GetSpaceGroup();
   // Total number of symmetry operations of the cell: rotations times lattice translations,
   // doubled below for an inversion centre.
   REAL M = REAL(spg.GetSymmetryCount() * spg.GetTranslationCount());
   if (spg.IsCentrosymmetric()) M *= 2;
   const ScatteringComponentList& comp = mpCrystal->GetComponentList();
   const int n = mNbReflUsed;
   mFhklCalcVariance.Resize(mNbRefl);
   for (int i = 0; i < mNbRefl; ++i) mFhklCalcVariance(i) = 0;
   bool contributed = false;
   // The factors are read for the used reflections in the loop below, so their vector must match
   // the current list.
   UpdateExpectedIntensityFactor();
   const ObjRegistry<ScatteringPower>& reg = mpCrystal->GetScatteringPowerRegistry();
   for (int ip = 0; ip < reg.GetCount(); ++ip)
   {
      const ScatteringPower* p = &reg.GetObj(ip);
      REAL nP = 0;
      for (int c = 0; c < comp.GetComponentCount(); ++c)
         if (comp(c).power == p) nP += comp(c).occupancy * comp(c).dynamicalOccupancyCorrection;
      // Atoms of this power in the whole cell. An occupancy of 0.5 with 8 operations counts as 4
      // atoms.
      nP *= M;
      const REAL gP = M * p->GetMaximumLikelihoodNbGhostAtoms();
      const auto dIt = mvLuzzatiFactor.find(p);
      const bool hasD = dIt != mvLuzzatiFactor.end() && dIt->second.numElements() > 0;
      // Neither an error nor ghosts: the power adds nothing, and contributed stays as it is.
      if (!hasD && gP == 0) continue;
      const auto fIt = mvScatteringFactor.find(p);
      if (fIt == mvScatteringFactor.end()) continue;
      const RealVector& f = fIt->second;
      contributed = true;
      for (int i = 0; i < n; ++i)
      {
         const REAL eps = REAL(mExpectedIntensityFactor(i));
         const REAL f2 = f(i) * f(i);
         if (hasD)
         {
            const REAL D = dIt->second(i);
            // A position error moves the share 1 - D^2 of the scattering into the variance, while
            // ghost atoms, having no position, count in full. With D = 0.8, nP = 4, gP = 0, eps =
            // 1 and f = 10 the term is 0.36 * 4 * 100 = 144.
            mFhklCalcVariance(i) += ((1 - D * D) * nP + gP) * eps * f2;
         }
         else
         {
            mFhklCalcVariance(i) += eps * f2 * gP;
         }
      }
   }
   // Returns to the empty form, so a vector of zeros is not mistaken for a computed variance.
   if (!contributed) mFhklCalcVariance.Resize(0);
   mClockFhklCalcVariance.Tick();
}

} // namespace Delmora
