// Geometric intensity corrections and the March-Dollase texture.
#include "Delmora/scattering/ScatteringCorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include <cctbx/sgtbx/space_group.h>
#include <scitbx/vec3.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// corr(i) = f(x(i)) for the n reflections; with fewer values in x the rest is left as it was.
template<class F>
void FillCorr(RealVector& corr, const RealVector& x, const int n, const F& f)
{
   // Resizing comes first because the loop writes by index up to n, and the second loop condition
   // keeps reads of x within its own length.
   corr.Resize(n);
   for (int i = 0; i < n && i < x.numElements(); ++i) corr(i) = f(double(x(i)));
}

/// Value drawn within v +/- s from a Cauchy distribution of centre m and width g,
/// truncated to that interval (u uniform in [0, 1]).
double TruncatedCauchy(const double v, const double m, const double s, const double g,
                       const double u)
{
   // A step or width that is zero, negative or not a number means no move, which also keeps g out
   // of the division below when it is zero.
   if (!(s > 0) || !(g > 0)) return v;
   const double pi = 3.14159265358979323846;
   auto F = [&](const double y) { return std::atan((y - m) / g) / pi + 0.5; };
   // Inverse transform sampling: u picks a point between the cumulative values at the two ends,
   // and the tangent turns it back into a position. With v = m = 0, s = 1 and g = 8 the ends are
   // 0.5 -/+ 0.0396, so u = 0.5 returns 0 and u = 1 returns 8 tan(0.0396 pi) = 1.
   double p = F(v - s) + u * (F(v + s) - F(v - s)) - 0.5;
   // The tangent diverges at +/- 0.5. The clamp keeps the result finite, at most about 318 g away
   // from m.
   p = std::max(-0.499, std::min(0.499, p));
   return m + g * std::tan(pi * p);
}

} // namespace

//######################################################################
// ScatteringCorr
//######################################################################
ScatteringCorr::ScatteringCorr(const ScatteringData& data) : mpData(&data) {}

ScatteringCorr::~ScatteringCorr() {}

// Runs CalcCorr on every call, and the subclasses below use clocks to skip work that is still
// current. The result is a reference to the member, so a later recalculation changes the values a
// caller sees through it.
const RealVector& ScatteringCorr::GetCorr() const
{
   CalcCorr();
   return mCorr;
}

//######################################################################
// Lorentz, polarisation, slit aperture, time of flight
//######################################################################
LorentzCorr::LorentzCorr(const ScatteringData& data) : ScatteringCorr(data) {}
LorentzCorr::~LorentzCorr() {}

const std::string& LorentzCorr::GetName() const
{
   static const std::string name("LorentzCorr");
   return name;
}
const std::string& LorentzCorr::GetClassName() const
{
   return GetName();
}

// Lorentz factor 1 / sin(2 theta): theta = 15 degrees gives 2 and theta = 45 degrees gives 1.
void LorentzCorr::CalcCorr() const
{
   // Called before the clocks are compared, so that any update it makes to the angles is noticed
   // by the test that follows.
   mpData->CalcSinThetaLambda();
   if (mpData->GetClockTheta() < mClockCorrCalc) return;
   const RealVector& theta = mpData->GetTheta();
   FillCorr(mCorr, theta, mpData->GetReflectionCount(),
            [](const double t) { return REAL(1.0 / std::sin(2.0 * t)); });
   mClockCorrCalc.Tick();
}

PolarizationCorr::PolarizationCorr(const ScatteringData& data)
   : ScatteringCorr(data), mPolarAfactor(1)
{
}
PolarizationCorr::~PolarizationCorr() {}

const std::string& PolarizationCorr::GetName() const
{
   static const std::string name("PolarizationCorr");
   return name;
}
const std::string& PolarizationCorr::GetClassName() const
{
   return GetName();
}

// Since (1 + cos(4 theta)) / 2 equals cos^2(2 theta), the value is (1 + f cos^2(2 theta)) / (1 +
// f), which is 1 at theta = 0. For P = 0, f is 1 and theta = 45 degrees gives 1/2; for P = 1, f is
// 0 and the correction is 1 at all angles.
void PolarizationCorr::CalcCorr() const
{
   mpData->CalcSinThetaLambda();
   const REAL P = mpData->GetRadiation().GetLinearPolarRate();
   const REAL f = (1 - P) / (1 + P);
   // The theta clock says nothing about the polarisation rate, so the factor used last time is
   // compared too, with a relative tolerance of 1e-4.
   if (mpData->GetClockTheta() < mClockCorrCalc &&
       std::fabs(mPolarAfactor - f) < mPolarAfactor * REAL(1e-4))
      return;
   mPolarAfactor = f;
   const RealVector& theta = mpData->GetTheta();
   const double fd = f;
   FillCorr(mCorr, theta, mpData->GetReflectionCount(),
            [fd](const double t)
            { return REAL((1.0 + fd * (1.0 + std::cos(4.0 * t)) / 2.0) / (1.0 + fd)); });
   mClockCorrCalc.Tick();
}

PowderSlitApertureCorr::PowderSlitApertureCorr(const ScatteringData& data) : ScatteringCorr(data) {}
PowderSlitApertureCorr::~PowderSlitApertureCorr() {}

const std::string& PowderSlitApertureCorr::GetName() const
{
   static const std::string name("PowderSlitApertureCorr");
   return name;
}
const std::string& PowderSlitApertureCorr::GetClassName() const
{
   return GetName();
}

// Same caching as the Lorentz correction, with 1 / sin(theta) as the factor: theta = 30 degrees
// gives 2.
void PowderSlitApertureCorr::CalcCorr() const
{
   mpData->CalcSinThetaLambda();
   if (mpData->GetClockTheta() < mClockCorrCalc) return;
   const RealVector& theta = mpData->GetTheta();
   FillCorr(mCorr, theta, mpData->GetReflectionCount(),
            [](const double t) { return REAL(1.0 / std::sin(t)); });
   mClockCorrCalc.Tick();
}

TOFCorr::TOFCorr(const ScatteringData& data) : ScatteringCorr(data) {}
TOFCorr::~TOFCorr() {}

const std::string& TOFCorr::GetName() const
{
   static const std::string name("TOFCorr");
   return name;
}
const std::string& TOFCorr::GetClassName() const
{
   return GetName();
}

// The factor is d^4, with d = 1 / (2 s) taken from s = sin(theta)/lambda. For s = 0.25, d is 2 and
// the correction is 16.
void TOFCorr::CalcCorr() const
{
   mpData->CalcSinThetaLambda();
   if (mpData->GetClockTheta() < mClockCorrCalc) return;
   const RealVector& s = mpData->GetSinThetaOverLambda();
   FillCorr(mCorr, s, mpData->GetReflectionCount(),
            [](const double stol)
            {
               const double d = 1.0 / (2.0 * stol);
               return REAL(d * d * d * d);
            });
   mClockCorrCalc.Tick();
}

//######################################################################
// TexturePhaseMarchDollase
//######################################################################
TexturePhaseMarchDollase::TexturePhaseMarchDollase(const REAL fraction, const REAL march,
                                                   const REAL h, const REAL k, const REAL l,
                                                   TextureMarchDollase& texture)
   : mFraction(fraction), mMarchCoeff(march), mH(h), mK(k), mL(l), mNorm(1),
     mpTextureMarchDollase(&texture), mBiasFraction(fraction), mBiasMarchCoeff(march), mBiasH(h),
     mBiasK(k), mBiasL(l), mpWXCrystObj(nullptr)
{
}

// The phase destroys the window that WXCreate stored; the pointer is null when none was created.
TexturePhaseMarchDollase::~TexturePhaseMarchDollase()
{
   if (mpWXCrystObj != nullptr) WindowDestroy(mpWXCrystObj);
}

const std::string& TexturePhaseMarchDollase::GetName() const
{
   static const std::string name("TexturePhaseMarchDollase");
   return name;
}
const std::string& TexturePhaseMarchDollase::GetClassName() const
{
   return GetName();
}

// Sets the current values only. The bias values stay as they were until NotifyNewBestConfig copies
// them, and mNorm until EnterOptimization recomputes it.
void TexturePhaseMarchDollase::SetPar(const REAL fraction, const REAL march, const REAL h,
                                      const REAL k, const REAL l)
{
   mFraction = fraction;
   mMarchCoeff = march;
   mH = h;
   mK = k;
   mL = l;
}

WXCrystObjBasic* TexturePhaseMarchDollase::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("TexturePhaseMarchDollase", parent, *this);
   return mpWXCrystObj;
}

//######################################################################
// TextureMarchDollase
//######################################################################
TextureMarchDollase::TextureMarchDollase(const ScatteringData& data)
   : ScatteringCorr(data), RefinableObj()
{
   // Makes the texture parameters' clock a child of the object's master clock, so a parameter
   // change also counts as a change of this object.
   mClockMaster.AddChild(mClockTexturePar);
}

// The phases allocated by AddPhase are owned here. Their pointers are collected while the registry
// can still be indexed, and they are deleted only once it no longer refers to them.
TextureMarchDollase::~TextureMarchDollase()
{
   const int32_t n = mPhaseRegistry.GetCount();
   std::vector<TexturePhaseMarchDollase*> phases;
   for (int32_t i = 0; i < n; ++i) phases.push_back(&mPhaseRegistry.GetObj(i));
   mPhaseRegistry.UnregisterAll();
   for (TexturePhaseMarchDollase* p : phases) delete p;
}

const std::string& TextureMarchDollase::GetClassName() const
{
   static const std::string name("TextureMarchDollase");
   return name;
}
const std::string& TextureMarchDollase::GetName() const
{
   return GetClassName();
}

// Length of B (h, k, l) in Cartesian reciprocal space. If B were 0.2 times the identity, (1, 2, 2)
// would give 0.2 x 3 = 0.6.
REAL TextureMarchDollase::DirectionNorm(const REAL h, const REAL k, const REAL l) const
{
   if (!mpData->HasCrystal()) return 1;
   const RealMatrix& B = mpData->GetCrystal().GetReciprocalMatrix();
   const double x = B(0, 0) * h + B(0, 1) * k + B(0, 2) * l;
   const double y = B(1, 0) * h + B(1, 1) * k + B(1, 2) * l;
   const double z = B(2, 0) * h + B(2, 1) * k + B(2, 2) * l;
   const double n = std::sqrt(x * x + y * y + z * z);
   // A direction of almost no length counts as 1, because GetRestraintCost divides by this norm.
   return n < 1e-6 ? REAL(1) : REAL(n);
}

// The new phase has fraction 0, so it leaves the correction unchanged until that fraction is
// raised, and a March coefficient of 1, which means no preferred orientation. Its parameters point
// straight at the phase's fields, so the phase has to live as long as they are in use.
void TextureMarchDollase::AddPhase()
{
   TexturePhaseMarchDollase* phase = new TexturePhaseMarchDollase(0, 1, 1, 0, 0, *this);
   phase->mNorm = DirectionNorm(1, 0, 0);
   Print();
   char buf[32];
   // The suffix is the number of phases already registered, so the first phase gets "Fraction_0"
   // and the second "Fraction_1". This relies on registering the new phase only at the end.
   std::snprintf(buf, sizeof(buf), "%d", int(mPhaseRegistry.GetCount()));
   const std::string n(buf);
   struct Def
   {
      const char* name;
      REAL* value;
      REAL min, max;
      bool limited;
      REAL step;
   };
   // The fraction and the March coefficient are limited to their ranges. H, K and L carry a range
   // but are not limited by it, as their direction matters rather than their size.
   const Def defs[5] = {{"Fraction_", &phase->mFraction, 0, 1, true, REAL(0.05)},
                        {"MarchCoeff_", &phase->mMarchCoeff, REAL(0.1), 10, true, REAL(0.1)},
                        {"H_", &phase->mH, -10, 10, false, REAL(0.01)},
                        {"K_", &phase->mK, -10, 10, false, REAL(0.01)},
                        {"L_", &phase->mL, -10, 10, false, REAL(0.01)}};
   for (const Def& d : defs)
   {
      RefinablePar p(d.name + n, d.value, d.min, d.max, gCategoryIntensityCorrection,
                     REFPAR_DERIV_STEP_ABSOLUTE, d.limited, true, true, false, 1, 1);
      p.SetDerivStep(REAL(1e-7));
      p.SetGlobalOptimStep(d.step);
      // Ties the parameter to the clock that CalcCorr compares with its own, so a new value makes
      // the stored correction out of date.
      p.AssignClock(mClockTexturePar);
      AddPar(p);
      mClockTexturePar.Tick();
   }
   Print();
   mPhaseRegistry.Register(*phase);
}

// Rotates the direction by the symmetry operations and keeps the distinct results, one per row.
// Operations that differ only by a lattice centring share a rotation, hence the fixed first index
// 0. For (1, 0, 0) in a cubic group with full m-3m symmetry, 48 operations reduce to 6 rows. The
// identity guarantees at least one row, so CalcCorr can divide by the row count.
RealMatrix TextureMarchDollase::GetEquivalentDirections(const REAL h, const REAL k,
                                                        const REAL l) const
{
   const cctbx::sgtbx::space_group& sg = mpData->GetCrystal().GetSpaceGroup().GetSymmetryObject();
   const scitbx::vec3<double> v(h, k, l);
   std::vector<scitbx::vec3<double>> rows;
   // The tolerance grows with the indices: 1e-4 for (1, 0, 0), 6e-4 for (3, 2, 1).
   const double tol =
      1e-4 * std::max(1.0, std::fabs(double(h)) + std::fabs(double(k)) + std::fabs(double(l)));
   for (std::size_t iInv = 0; iInv < sg.f_inv(); ++iInv)
      for (std::size_t iSmx = 0; iSmx < sg.n_smx(); ++iSmx)
      {
         // Indices transform as a row vector multiplied from the left, unlike atomic coordinates.
         // Translations do not affect a direction, so only the rotation part is used.
         const scitbx::vec3<double> e = v * sg(0, iInv, iSmx).r();
         bool seen = false;
         for (const scitbx::vec3<double>& r : rows)
            if (std::fabs(r[0] - e[0]) < tol && std::fabs(r[1] - e[1]) < tol &&
                std::fabs(r[2] - e[2]) < tol)
            {
               seen = true;
               break;
            }
         if (!seen) rows.push_back(e);
      }
   RealMatrix m(int32_t(rows.size()), 3);
   for (std::size_t i = 0; i < rows.size(); ++i)
      for (int j = 0; j < 3; ++j) m(int32_t(i), j) = REAL(rows[i][j]);
   return m;
}

// The correction is an untextured part c plus, for each phase, the March-Dollase function averaged
// over its equivalent directions. Without phases it is 1 everywhere.
void TextureMarchDollase::CalcCorr() const
{
   const int nUsed = mpData->GetUsedReflectionCount();
   const int nRefl = mpData->GetReflectionCount();
   // The reflection positions (cell, list) matter too, not only the parameters.
   if (mClockCorrCalc > mClockTexturePar && mClockCorrCalc > mpData->GetClockNbReflUsed() &&
       mClockCorrCalc > mpData->GetClockTheta() && mCorr.numElements() == nRefl)
      return;
   const int32_t nPhase = mPhaseRegistry.GetCount();
   REAL c = 1, D = 1;
   if (nPhase > 0)
   {
      REAL S = 0;
      for (int32_t i = 0; i < nPhase; ++i) S += mPhaseRegistry.GetObj(i).mFraction;
      // Fractions below a total of 1 leave the remainder untextured: 0.3 and 0.2 give c = 0.5 and
      // D = 1. From 1 upwards nothing is left over and they are scaled down: 0.8 and 0.7 give c =
      // 0 and D = 1.5, so the phases weigh about 0.53 and 0.47.
      if (S < 1)
      {
         c = 1 - S;
         D = 1;
      }
      else
      {
         c = 0;
         D = S;
      }
   }
   mCorr.Resize(nRefl);
   // All reflections start from c. Those past the used count get no texture term below and keep
   // this value.
   for (int i = 0; i < nRefl; ++i) mCorr(i) = c;
   if (nPhase > 0 && nUsed > 0)
   {
      mpData->CalcSinThetaLambda();
      const RealVector& X = mpData->GetReflX();
      const RealVector& Y = mpData->GetReflY();
      const RealVector& Z = mpData->GetReflZ();
      const int n = std::min(nUsed, X.numElements());
      // Unit vectors are computed once here, since they are reused for every phase and every
      // equivalent direction.
      std::vector<double> ux(n), uy(n), uz(n);
      for (int j = 0; j < n; ++j)
      {
         const double x = X(j), y = Y(j), z = Z(j);
         const double len = std::sqrt(x * x + y * y + z * z);
         // A reflection of zero length keeps a zero vector instead of dividing by zero, so its
         // cosine is 0 for every direction.
         const double inv = len > 0 ? 1.0 / len : 0.0;
         ux[j] = x * inv;
         uy[j] = y * inv;
         uz[j] = z * inv;
      }
      const RealMatrix& B = mpData->GetCrystal().GetReciprocalMatrix();
      for (int32_t ip = 0; ip < nPhase; ++ip)
      {
         const TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(ip);
         const RealMatrix E = GetEquivalentDirections(ph.mH, ph.mK, ph.mL);
         const int G = E.rows();
         const double r = ph.mMarchCoeff;
         // Dividing by G makes the sum over equivalent directions an average, so a phase's weight
         // does not depend on its multiplicity.
         const double w = double(ph.mFraction) / (double(D) + 1e-6) / G;
         // With b, this writes r^2 cos^2 + sin^2 / r as a cos^2 + b, so only the cosine is needed
         // per reflection. For r = 0.5, a is about -1.75 and b about 2: along the axis W = 0.25
         // and W^-1.5 = 8, while at right angles W = 2 and W^-1.5 is about 0.35. For r = 1, W
         // stays at about 1 for all angles.
         const double a = r * r - 1.0 / (r + 1e-6);
         const double b = 1.0 / (r + 1e-6);
         for (int g = 0; g < G; ++g)
         {
            const double h = E(g, 0), k = E(g, 1), l = E(g, 2);
            double ex = B(0, 0) * h + B(0, 1) * k + B(0, 2) * l;
            double ey = B(1, 0) * h + B(1, 1) * k + B(1, 2) * l;
            double ez = B(2, 0) * h + B(2, 1) * k + B(2, 2) * l;
            const double norm = std::sqrt(ex * ex + ey * ey + ez * ez) + 1e-6;
            ex /= norm;
            ey /= norm;
            ez /= norm;
            for (int j = 0; j < n; ++j)
            {
               const double cosa = ux[j] * ex + uy[j] * ey + uz[j] * ez;
               double W = cosa * cosa * a + b;
               if (W < 0) W = 0;
               mCorr(j) += REAL(w * std::pow(W, -1.5));
            }
         }
      }
   }
   mClockCorrCalc.Tick();
}

// Prepares the phases before the base class runs, so that it already finds the final fixed flags.
void TextureMarchDollase::EnterOptimization(const bool allowApproximations,
                                            const bool enableRestraints)
{
   for (int32_t i = 0; i < mPhaseRegistry.GetCount(); ++i)
   {
      TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(i);
      RefinablePar* ph_ = GetPar(&ph.mH);
      RefinablePar* pk = GetPar(&ph.mK);
      RefinablePar* pl = GetPar(&ph.mL);
      // One free index frees all three, because RandomMove turns the direction as a whole and
      // writes H, K and L together.
      if (ph_ != nullptr && pk != nullptr && pl != nullptr &&
          (!ph_->IsFixed() || !pk->IsFixed() || !pl->IsFixed()))
      {
         ph_->SetIsFixed(false);
         pk->SetIsFixed(false);
         pl->SetIsFixed(false);
      }
      // This length is held during the optimisation: RandomMove rescales each new direction to it,
      // and GetRestraintCost divides by it.
      ph.mNorm = DirectionNorm(ph.mH, ph.mK, ph.mL);
   }
   RefinableObj::EnterOptimization(allowApproximations, enableRestraints);
}

// The best configuration becomes the centre of later random draws and the zero point of the
// restraint, so the cost is 0 just after this call.
void TextureMarchDollase::NotifyNewBestConfig()
{
   for (int32_t i = 0; i < mPhaseRegistry.GetCount(); ++i)
   {
      TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(i);
      ph.mBiasFraction = ph.mFraction;
      ph.mBiasMarchCoeff = ph.mMarchCoeff;
      ph.mBiasH = ph.mH;
      ph.mBiasK = ph.mK;
      ph.mBiasL = ph.mL;
   }
}

// Penalises drift from the bias values. A fraction moving from 0.30 to 0.34 costs (25 x 0.04)^2 =
// 1. The March coefficient is compared by its logarithm, so doubling and halving cost the same,
// about 57.
REAL TextureMarchDollase::GetRestraintCost() const
{
   double cost = 0;
   for (int32_t i = 0; i < mPhaseRegistry.GetCount(); ++i)
   {
      const TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(i);
      const double df = 25.0 * (ph.mBiasFraction - ph.mFraction);
      const double dm = 25.0 * std::log10(double(ph.mBiasMarchCoeff) / double(ph.mMarchCoeff));
      double dd = 0;
      if (mpData->HasCrystal())
      {
         const RealMatrix& B = mpData->GetCrystal().GetReciprocalMatrix();
         const double h = ph.mH - ph.mBiasH, k = ph.mK - ph.mBiasK, l = ph.mL - ph.mBiasL;
         const double x = B(0, 0) * h + B(0, 1) * k + B(0, 2) * l;
         const double y = B(1, 0) * h + B(1, 1) * k + B(1, 2) * l;
         const double z = B(2, 0) * h + B(2, 1) * k + B(2, 2) * l;
         // This term is already a squared distance in reciprocal space, so it is added to the cost
         // without being squared again.
         dd = 25.0 * (x * x + y * y + z * z) / ph.mNorm;
      }
      cost += df * df + dm * dm + dd;
   }
   return REAL(cost);
}

void TextureMarchDollase::RandomMove(const REAL mutationAmplitude, const RefinableParType* type)
{
   // At most one move is made until the flag is cleared; it is also set when the requested type
   // does not cover this category.
   if (mRandomMoveIsDone) return;
   if (!gCategoryIntensityCorrection->IsSameOrDescendantOf(type))
   {
      mRandomMoveIsDone = true;
      return;
   }
   const double amp = mutationAmplitude;
   for (int32_t i = 0; i < mPhaseRegistry.GetCount(); ++i)
   {
      TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(i);
      RefinablePar* pf = GetPar(&ph.mFraction);
      RefinablePar* pm = GetPar(&ph.mMarchCoeff);
      RefinablePar* ph_ = GetPar(&ph.mH);
      RefinablePar* pk = GetPar(&ph.mK);
      RefinablePar* pl = GetPar(&ph.mL);
      if (pf != nullptr && !pf->IsFixed())
      {
         const double s = pf->GetGlobalOptimStep() * amp;
         // With a step of 0.05 and amplitude 1 the new fraction lies within 0.05 of the current
         // one. The width of 8 steps makes the draw nearly uniform, with a slight pull towards the
         // bias value.
         const double v = TruncatedCauchy(ph.mFraction, ph.mBiasFraction, s, 8 * s, RandomUnit());
         pf->SetValue(REAL(v));
      }
      if (ph_ != nullptr && pk != nullptr && pl != nullptr &&
          (!ph_->IsFixed() || !pk->IsFixed() || !pl->IsFixed()) && mpData->HasCrystal())
      {
         // The step is relative to the direction's length, and the step of H serves all three
         // components.
         const double s = double(ph.mNorm) * ph_->GetGlobalOptimStep() * amp;
         const double g = 4 * s;
         const RealMatrix& B = mpData->GetCrystal().GetReciprocalMatrix();
         const RealMatrix& Binv = mpData->GetCrystal().GetReciprocalMatrixInverse();
         double v[3], m[3];
         for (int r = 0; r < 3; ++r)
         {
            // The move is made in Cartesian reciprocal space, where equal steps mean equal
            // distances whatever the cell shape. The bias direction is converted as well, to serve
            // as centre of the draws.
            v[r] = B(r, 0) * ph.mH + B(r, 1) * ph.mK + B(r, 2) * ph.mL;
            m[r] = B(r, 0) * ph.mBiasH + B(r, 1) * ph.mBiasK + B(r, 2) * ph.mBiasL;
         }
         double nv[3];
         for (int r = 0; r < 3; ++r) nv[r] = TruncatedCauchy(v[r], m[r], s, g, RandomUnit());
         const double len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
         if (len > 0)
         {
            // Restores the length to mNorm, so that only the orientation changes and the indices
            // cannot drift in size over many moves.
            for (int r = 0; r < 3; ++r) nv[r] *= double(ph.mNorm) / len;
            double hkl[3];
            for (int r = 0; r < 3; ++r)
               hkl[r] = Binv(r, 0) * nv[0] + Binv(r, 1) * nv[1] + Binv(r, 2) * nv[2];
            ph_->SetValue(REAL(hkl[0]));
            pk->SetValue(REAL(hkl[1]));
            pl->SetValue(REAL(hkl[2]));
         }
      }
      if (pm != nullptr && !pm->IsFixed())
      {
         // The draw is made on the logarithm, which keeps the coefficient positive and makes the
         // step a ratio: 0.1 at amplitude 1 multiplies it by something between about 0.905 and
         // 1.105.
         const double s = pm->GetGlobalOptimStep() * amp;
         const double v =
            TruncatedCauchy(std::log(double(ph.mMarchCoeff)), std::log(double(ph.mBiasMarchCoeff)),
                            s, 4 * s, RandomUnit());
         pm->SetValue(REAL(std::exp(v)));
      }
   }
   mRandomMoveIsDone = true;
}

WXCrystObjBasic* TextureMarchDollase::WXCreate(WXCrystObjBasic*)
{
   return mpWXCrystObj;
}

} // namespace Delmora
