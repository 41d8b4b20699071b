// Reflection profiles: pseudo-Voigt and double-exponential pseudo-Voigt.
#include "Delmora/scattering/ReflectionProfile.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "Delmora/crystal/UnitCell.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{

// Computes peak shapes on a list of x values, and the width of a peak at a given fraction of its
// maximum. One profile is a pseudo-Voigt with separate half widths on the two sides, the other a
// pseudo-Voigt convolved with a rising and a decaying exponential. Both first turn their refinable
// parameters into widths and a mixing fraction, from the peak centre in one case and from the
// d-spacing of h, k, l in the other, and then fill the output in CalcProfileInto. The width search
// in the base class samples that same method. Values must be initialised before InitParameters,
// which registers their addresses.
const double kPi = 3.14159265358979323846;
const double kLn2 = 0.69314718055994530942;
const double kSqrtPi = 1.77245385090551602730;
const double kEulerGamma = 0.5772156649015329;
// (pi/180)^2 and (180/pi)^2: U, V, W are stored in rad^2 and shown in deg^2.
const REAL kDeg2Squared = REAL((kPi / 180.) * (kPi / 180.));
const REAL kRad2DegSquared = REAL((180. / kPi) * (180. / kPi));

// Index one past the last point that gets the low-side factor: every point up to and
// including the first one whose x exceeds the centre.
int32_t SplitIndex(const REAL* x, const int32_t n, const REAL center)
{
   // The scan stops at the first larger value, so x must be ascending. With x = 1, 2, 3, 4 and
   // centre 2.5 the value 3 at index 2 is the first one above, and 3 is returned: the points 1, 2
   // and 3 use the low-side factor. If no point exceeds the centre, n is returned and the
   // high-side loop does not run.
   for (int32_t i = 0; i < n; ++i)
      if (x[i] > center) return i + 1;
   return n;
}

bool IsSymmetric(const REAL asym)
{
   // Close to 1 the general formulas give (1+1)^2 = 4 on both sides, so switching to the symmetric
   // case causes no visible step.
   return std::fabs(asym - REAL(1)) < REAL(1e-5);
}

// Inverse squared half widths of both halves, as multipliers of (x - x0)^2 in the
// Lorentzian: 4/f^2 on both sides when symmetric, else (1+A)^2/(A^2 f^2) and (1+A)^2/f^2.
void HalfFactors(const REAL fwhm, const REAL asym, REAL& left, REAL& right)
{
   if (IsSymmetric(asym))
   {
      left = right = REAL(4) / (fwhm * fwhm);
   }
   else
   {
      // The half widths are A f/(1+A) on the low side and f/(1+A) on the high side, which add up
      // to f. For f = 1 and A = 2, a1 is 9, left is 2.25 and right is 9, giving half widths 2/3
      // and 1/3. Both fwhm and asym must be non-zero.
      const REAL a1 = (REAL(1) + asym) * (REAL(1) + asym);
      left = a1 / (asym * asym * fwhm * fwhm);
      right = a1 / (fwhm * fwhm);
   }
}

// Shared by the pseudo-Voigt and the two shape functions: wG x Gaussian + wL x Lorentzian.
void PseudoVoigtInto(const REAL* x, const int32_t n, const REAL fwhm, const REAL center,
                     const REAL asym, const REAL wG, const REAL wL, REAL* out)
{
   REAL left, right;
   HalfFactors(fwhm, asym, left, right);
   const REAL ln2 = REAL(kLn2);
   // These factors give the Gaussian and the Lorentzian unit area for full width f. Since the two
   // half widths add up to f, asymmetry does not change the area of the underlying curve. With the
   // ln2 in gl and gr, the Gaussian falls to one half at the same distance as the Lorentzian,
   // where r x left (or r x right) equals 1.
   const REAL normG = wG * (REAL(2) / fwhm) * REAL(std::sqrt(kLn2 / kPi));
   const REAL normL = wL * (REAL(2) / (REAL(kPi) * fwhm));
   const int32_t split = SplitIndex(x, n, center);
   const REAL gl = -ln2 * left, gr = -ln2 * right;
   for (int32_t i = 0; i < split; ++i)
   {
      const REAL d = x[i] - center, r = d * d;
      out[i] = normG * std::exp(r * gl) + normL / (REAL(1) + r * left);
   }
   for (int32_t i = split; i < n; ++i)
   {
      const REAL d = x[i] - center, r = d * d;
      out[i] = normG * std::exp(r * gr) + normL / (REAL(1) + r * right);
   }
}

// exp(u) erfc(y) without overflow in the far tail.
inline double ExpErfc(const double u, const double y)
{
   // For large y, erfc(y) is close to exp(-y^2)/(y sqrt(pi)), and joining the exponents first
   // avoids multiplying a huge number by a tiny one. With u = 800 and y = 29, exp(u) alone
   // overflows a double, but u - y^2 is just -41. Dropping the higher terms costs a relative error
   // of about 1/(2 y^2), at most 0.5 percent here.
   if (y <= 10) return Erfc(y) * std::exp(u);
   return std::exp(u - y * y) / (y * kSqrtPi);
}

} // namespace

//######################################################################
// Shape functions
//######################################################################
RealVector AsymmetricGaussian(const RealVector& x, const REAL fwhm, const REAL center,
                              const REAL asym)
{
   RealVector g(x.numElements());
   PseudoVoigtInto(x.data(), x.numElements(), fwhm, center, asym, 1, 0, g.data());
   return g;
}

RealVector AsymmetricLorentzian(const RealVector& x, const REAL fwhm, const REAL center,
                                const REAL asym)
{
   RealVector l(x.numElements());
   PseudoVoigtInto(x.data(), x.numElements(), fwhm, center, asym, 0, 1, l.data());
   return l;
}

// Negative arguments use the symmetry erfc(-x) = 2 - erfc(x). Up to 3.8 a power series for erf is
// subtracted from 1; beyond that the difference would lose too many digits, so an asymptotic
// series gives erfc directly.
double Erfc(const double x)
{
   if (x < 0) return 2 - Erfc(-x);
   if (x < 3.8)
   {
      const double x2 = 2 * x * x;
      double a = x, s = x;
      for (int n = 1; n <= 50; ++n)
      {
         a *= x2 / (2 * n + 1);
         s += a;
      }
      return 1 - (2 / kSqrtPi) * std::exp(-x * x) * s;
   }
   // NaN fails both comparisons above and so arrives here, where it is passed on.
   if (std::isnan(x)) return x;
   const double c = 2 * x * x;
   double p = 1, prod = 1;
   // The terms of this series shrink only while 2k - 1 is below 2 x^2. At the lower bound 3.8 that
   // limit is 28.88 and the last factor is 19, so ten terms are still on the shrinking side;
   // raising the count or lowering the bound needs this check again.
   for (int k = 1; k <= 10; ++k)
   {
      prod *= -(2 * k - 1) / c;
      p += prod;
   }
   return std::exp(-x * x) / (x * kSqrtPi) * p;
}

// Returns exp(z) E1(z), with E1 the exponential integral. The method depends on z: a power series
// near the origin and further out on the left side, a continued fraction at larger |z|, and 1/z
// beyond 500.
std::complex<double> ExpTimesE1(const std::complex<double> z)
{
   // Complex arithmetic is written out on doubles: the library's complex division guards
   // against infinities that cannot occur here and costs several times more.
   const double zr = z.real(), zi = z.imag();
   const double a = std::abs(z);
   // E1 has a logarithmic singularity at 0; a large finite real number replaces it and the
   // imaginary part stays 0.
   if (a == 0) return std::complex<double>(1e100, 0);
   // The continued fraction converges slowly near the negative real axis, which is why the series
   // is used out to |z| = 20 when the real part is negative.
   if (a < 10 || (zr < 0 && a < 20))
   {
      double sr = 1, si = 0, tr = 1, ti = 0;
      for (int k = 1;; ++k)
      {
         // t := -t k z / (k + 1)^2
         const double c = -double(k) / (double(k + 1) * double(k + 1));
         const double nr = c * (tr * zr - ti * zi), ni = c * (tr * zi + ti * zr);
         tr = nr;
         ti = ni;
         sr += tr;
         si += ti;
         // The magnitudes are squared, so 1e-30 means a last term of 1e-15 relative to the sum.
         // The term count is capped as well, so the loop ends even if the test fails, as it does
         // for NaN.
         if (tr * tr + ti * ti <= 1e-30 * (sr * sr + si * si) || k + 1 > 150) break;
      }
      // E1(z) = -gamma - ln z + z S, where the loop summed S = 1 - z/4 + z^2/18 - ...
      const std::complex<double> e1 =
         -kEulerGamma - std::log(z) + std::complex<double>(zr * sr - zi * si, zr * si + zi * sr);
      const double er = std::exp(zr);
      return std::complex<double>(er * std::cos(zi), er * std::sin(zi)) * e1;
   }
   // Leading term of the large-argument expansion; what is dropped is about 1/|z| of the result,
   // below 0.2 percent.
   if (a > 500) return 1. / z;
   // t := k / (1 + k / (z + t)) = k w / (w + k) with w = z + t, from k = 120 down to 1,
   // carried as t = n / d (no division in the loop; both rescaled now and then).
   double nr = 0, ni = 0, dr = 1, di = 0;
   // |w + k| < 1000 here, so 8 steps grow n and d by less than 1e24.
   for (int k = 120; k >= 1; --k)
   {
      const double kd = k;
      const double wr = zr * dr - zi * di + nr, wi = zr * di + zi * dr + ni; // w d
      nr = kd * wr;
      ni = kd * wi;
      dr = wr + kd * dr;
      di = wi + kd * di;
      if ((k & 7) == 0)
      {
         // Scaling n and d by the same number leaves t = n / d unchanged.
         const double sc = 1 / (std::fabs(dr) + std::fabs(di));
         nr *= sc;
         ni *= sc;
         dr *= sc;
         di *= sc;
      }
   }
   // 1 / (z + n / d) = d / (z d + n)
   const double wr = zr * dr - zi * di + nr, wi = zr * di + zi * dr + ni, n2 = wr * wr + wi * wi;
   double rr = (dr * wr + di * wi) / n2, ri = (di * wr - dr * wi) / n2;
   // On the negative real axis the fraction yields a real number, but E1 has a branch cut there.
   // Subtracting pi exp(z) gives the value for the upper side of the cut, matching what std::log
   // returns in the series branch for an imaginary part of +0.
   if (zr < 0 && zi == 0) ri -= kPi * std::exp(zr);
   return std::complex<double>(rr, ri);
}

//######################################################################
// ReflectionProfile
//######################################################################
ReflectionProfile::ReflectionProfile() : RefinableObj() {}

// Takes nothing from the source. The derived copy constructors copy the values and register their
// own members as parameters, so a copy does not refer to the original's storage.
ReflectionProfile::ReflectionProfile(const ReflectionProfile&) : RefinableObj() {}

ReflectionProfile::~ReflectionProfile() {}

bool ReflectionProfile::DependsOnHKL() const
{
   // Fits a profile whose shape follows from the centre alone, like the pseudo-Voigt, which
   // ignores h, k and l. A profile that uses the indices has to override this.
   return false;
}

// Fallback for a profile that implements CalcProfile. The two classes below do the reverse and
// have CalcProfile call CalcProfileInto, so a class written that way must override this method
// too, or the two would call each other without end.
void ReflectionProfile::CalcProfileInto(const REAL* x, const int32_t n, const REAL center,
                                        const REAL h, const REAL k, const REAL l, REAL* out) const
{
   RealVector xv(n);
   for (int32_t i = 0; i < n; ++i) xv(i) = x[i];
   const RealVector p = CalcProfile(xv, center, h, k, l);
   for (int32_t i = 0; i < n && i < p.numElements(); ++i) out[i] = p(i);
}

REAL ReflectionProfile::SearchProfileWidth(const REAL rho, const REAL center, const REAL fwhm,
                                           const REAL h, const REAL k, const REAL l) const
{
   // A width that is not a positive number gives a profile that is not one either.
   if (!(std::isfinite(fwhm) && fwhm > 0)) return 0;
   const int32_t nb = 100;
   REAL x[nb], p[nb];
   REAL q = 5;
   for (int doubling = 0;; ++doubling)
   {
      // The first window runs from -2.5 to +2.45 widths in steps of 0.05 width. The number of
      // points is fixed, so each doubling of q also doubles the step and the result gets coarser.
      for (int32_t i = 0; i < nb; ++i) x[i] = center + fwhm * q * REAL(0.01) * REAL(i - 50);
      CalcProfileInto(x, nb, center, h, k, l, p);
      REAL pmax = -std::numeric_limits<REAL>::infinity();
      for (int32_t i = 0; i < nb; ++i)
         if (p[i] > pmax) pmax = p[i];
      // NaN samples do not pass the comparison above, so a profile made up of NaN leaves pmax at
      // minus infinity and gives width 0.
      if (!(std::isfinite(pmax) && pmax > 0)) return 0;
      const REAL threshold = rho * pmax;
      // Both ends must lie below the threshold, otherwise the crossings are not inside the window.
      // This also ensures i1 is at least 1, which the index i1 - 1 below relies on.
      if (threshold > p[0] && threshold > p[nb - 1])
      {
         int32_t i1 = 0;
         while (i1 < nb && !(p[i1] >= threshold)) ++i1;
         if (i1 == nb) return 0; // threshold above the maximum (rho > 1)
         int32_t i2 = i1 + 1;
         while (i2 < nb - 1 && !(p[i2] <= threshold)) ++i2;
         // Measures between the samples just outside the two crossings, so the width is rounded
         // up. For a symmetric Lorentzian with fwhm 1 and rho 0.25 the crossings are at +-0.866;
         // i1 is 33 and i2 is 68, so the result is 0.9 + 0.9 = 1.8 against an exact 1.732.
         return x[i2] - x[i1 - 1];
      }
      // The profile is still above the threshold at an end of the largest window, so the length of
      // that window is returned.
      if (doubling == kMaxWidthDoublings) return x[nb - 1] - x[0];
      q *= 2;
   }
}

// Called from the derived destructors, while the members of the derived object still exist. The
// pointer is cleared before the window is destroyed, so code reached during the destruction finds
// no window attached.
void ReflectionProfile::DestroyWindow()
{
   if (mpWXCrystObj != nullptr)
   {
      WXCrystObjBasic* win = mpWXCrystObj;
      mpWXCrystObj = nullptr;
      WindowDestroy(win);
   }
}

//######################################################################
// ReflectionProfilePseudoVoigt
//######################################################################
ReflectionProfilePseudoVoigt::ReflectionProfilePseudoVoigt()
   : ReflectionProfile(), mU(0), mV(0), mW(REAL(3e-5)), mEta0(0), mEta1(0), mAsymA0(0), mAsymA1(0),
     mAsymB0(0), mAsymB1(0), mAsym0(1), mAsym1(0), mAsym2(0)
{
   InitParameters();
}

ReflectionProfilePseudoVoigt::ReflectionProfilePseudoVoigt(const ReflectionProfilePseudoVoigt& old)
   : ReflectionProfile(), mU(old.mU), mV(old.mV), mW(old.mW), mEta0(old.mEta0), mEta1(old.mEta1),
     mAsymA0(old.mAsymA0), mAsymA1(old.mAsymA1), mAsymB0(old.mAsymB0), mAsymB1(old.mAsymB1),
     mAsym0(old.mAsym0), mAsym1(old.mAsym1), mAsym2(old.mAsym2)
{
   InitParameters();
}

ReflectionProfilePseudoVoigt::~ReflectionProfilePseudoVoigt()
{
   DestroyWindow();
}

ReflectionProfilePseudoVoigt* ReflectionProfilePseudoVoigt::Clone() const
{
   return new ReflectionProfilePseudoVoigt(*this);
}

const std::string& ReflectionProfilePseudoVoigt::GetClassName() const
{
   static const std::string className = "ReflectionProfilePseudoVoigt";
   return className;
}

void ReflectionProfilePseudoVoigt::InitParameters()
{
   struct Def
   {
      const char* name;
      REAL* value;
      REAL min, max;
      const RefinableParType* type;
      REAL scale, step;
   };
   // The limits for U and V are plus and minus one square degree, written in rad^2; W starts at 0.
   // The scale converts to deg^2 for display: the default W of 3e-5 rad^2 appears as about 0.098,
   // a width of about 0.31 degrees.
   const REAL w2 = kDeg2Squared;
   const Def defs[] = {
      {"U", &mU, -w2, w2, gCategoryProfileWidth, kRad2DegSquared, REAL(1e-7)},
      {"V", &mV, -w2, w2, gCategoryProfileWidth, kRad2DegSquared, REAL(1e-7)},
      {"W", &mW, 0, w2, gCategoryProfileWidth, kRad2DegSquared, REAL(1e-7)},
      {"Eta0", &mEta0, 0, 1, gCategoryProfileType, 1, REAL(1e-4)},
      {"Eta1", &mEta1, -1, 1, gCategoryProfileType, 1, REAL(1e-4)},
      {"AsymA0", &mAsymA0, REAL(-0.05), REAL(0.05), gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"AsymA1", &mAsymA1, REAL(-0.05), REAL(0.05), gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"AsymB0", &mAsymB0, REAL(-0.01), REAL(0.01), gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"AsymB1", &mAsymB1, REAL(-0.01), REAL(0.01), gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"Asym0", &mAsym0, REAL(0.01), 10, gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"Asym1", &mAsym1, -1, 1, gCategoryProfileAsymmetry, 1, REAL(1e-4)},
      {"Asym2", &mAsym2, -1, 1, gCategoryProfileAsymmetry, 1, REAL(1e-4)},
   };
   for (const Def& d : defs)
   {
      RefinablePar p(d.name, d.value, d.min, d.max, d.type, REFPAR_DERIV_STEP_ABSOLUTE, true, true,
                     true, false, d.scale, 1);
      p.SetDerivStep(d.step);
      // Parameters tick the master clock directly, so a change to a profile parameter marks the
      // whole profile as changed.
      p.AssignClock(mClockMaster);
      AddPar(p);
   }
}

// The centre is an angle in radians, and its half enters the tangent. U, V and W can combine to a
// negative sum; the root is then NaN, and SearchProfileWidth returns 0 for it.
REAL ReflectionProfilePseudoVoigt::GetFWHM(const REAL center) const
{
   const REAL t = std::tan(center / 2);
   return std::sqrt(mU * t * t + mV * t + mW);
}

// The defaults 1, 0, 0 give a symmetric peak. The sine must not be 0, so a centre of exactly 0 has
// no defined asymmetry, even with Asym1 and Asym2 at 0.
REAL ReflectionProfilePseudoVoigt::GetAsymmetry(const REAL center) const
{
   const REAL s = std::sin(center);
   return mAsym0 + mAsym1 / s + mAsym2 / (s * s);
}

REAL ReflectionProfilePseudoVoigt::GetEta(const REAL center) const
{
   // Linear in the centre in radians and not clamped: Eta0 = 0.2 and Eta1 = 0.1 give 0.3 at 1 rad.
   return mEta0 + mEta1 * center;
}

RealVector ReflectionProfilePseudoVoigt::CalcProfile(const RealVector& x, const REAL center,
                                                     const REAL h, const REAL k, const REAL l) const
{
   RealVector p(x.numElements());
   CalcProfileInto(x.data(), x.numElements(), center, h, k, l, p.data());
   return p;
}

void ReflectionProfilePseudoVoigt::CalcProfileInto(const REAL* x, const int32_t n,
                                                   const REAL center, const REAL, const REAL,
                                                   const REAL, REAL* out) const
{
   // Width, asymmetry and mixing are taken once at the centre and used for the whole peak. The two
   // weights add up to 1, which keeps the total area at 1.
   const REAL eta = GetEta(center);
   PseudoVoigtInto(x, n, GetFWHM(center), center, GetAsymmetry(center), REAL(1) - eta, eta, out);
}

REAL ReflectionProfilePseudoVoigt::GetProfileWidth(const REAL relativeHeight, const REAL center,
                                                   const REAL h, const REAL k, const REAL l) const
{
   return SearchProfileWidth(relativeHeight, center, GetFWHM(center), h, k, l);
}

WXCrystObjBasic* ReflectionProfilePseudoVoigt::WXCreate(WXCrystObjBasic* parent)
{
   // The window is created once; later calls return the same one and ignore parent.
   if (mpWXCrystObj == nullptr)
      mpWXCrystObj = CreateObjWindow("ReflectionProfilePseudoVoigt", parent, *this);
   return mpWXCrystObj;
}

//######################################################################
// ReflectionProfileDoubleExponentialPseudoVoigt
//######################################################################
ReflectionProfileDoubleExponentialPseudoVoigt::ReflectionProfileDoubleExponentialPseudoVoigt(
   const UnitCell* cell)
   : ReflectionProfile(), mAlpha0(0), mAlpha1(REAL(0.0952)), mBeta0(REAL(0.0239)),
     mBeta1(REAL(0.0043)), mGaussianSigma0(0), mGaussianSigma1(7), mGaussianSigma2(0),
     mLorentzianGamma0(0), mLorentzianGamma1(0), mLorentzianGamma2(REAL(0.414)), mpCell(cell)
{
   InitParameters();
}

ReflectionProfileDoubleExponentialPseudoVoigt::ReflectionProfileDoubleExponentialPseudoVoigt(
   const UnitCell& cell)
   : ReflectionProfileDoubleExponentialPseudoVoigt(&cell)
{
}

// The copy points to the same unit cell as the original. The cell is not owned, so it must outlive
// both profiles.
ReflectionProfileDoubleExponentialPseudoVoigt::ReflectionProfileDoubleExponentialPseudoVoigt(
   const ReflectionProfileDoubleExponentialPseudoVoigt& old)
   : ReflectionProfile(), mAlpha0(old.mAlpha0), mAlpha1(old.mAlpha1), mBeta0(old.mBeta0),
     mBeta1(old.mBeta1), mGaussianSigma0(old.mGaussianSigma0), mGaussianSigma1(old.mGaussianSigma1),
     mGaussianSigma2(old.mGaussianSigma2), mLorentzianGamma0(old.mLorentzianGamma0),
     mLorentzianGamma1(old.mLorentzianGamma1), mLorentzianGamma2(old.mLorentzianGamma2),
     mpCell(old.mpCell)
{
   InitParameters();
}

ReflectionProfileDoubleExponentialPseudoVoigt::~ReflectionProfileDoubleExponentialPseudoVoigt()
{
   DestroyWindow();
}

ReflectionProfileDoubleExponentialPseudoVoigt*
ReflectionProfileDoubleExponentialPseudoVoigt::Clone() const
{
   return new ReflectionProfileDoubleExponentialPseudoVoigt(*this);
}

const std::string& ReflectionProfileDoubleExponentialPseudoVoigt::GetClassName() const
{
   static const std::string className = "ReflectionProfileDoubleExponentialPseudoVoigt";
   return className;
}

void ReflectionProfileDoubleExponentialPseudoVoigt::InitParameters()
{
   struct Def
   {
      const char* name;
      REAL* value;
      REAL max;
      const RefinableParType* type;
   };
   const Def defs[] = {
      {"Alpha0", &mAlpha0, 10, gCategoryProfile},
      {"Alpha1", &mAlpha1, 10, gCategoryProfile},
      {"Beta0", &mBeta0, 10, gCategoryProfile},
      {"Beta1", &mBeta1, 10, gCategoryProfile},
      {"GaussianSigma0", &mGaussianSigma0, 100, gCategoryProfileWidth},
      {"GaussianSigma1", &mGaussianSigma1, 100, gCategoryProfileWidth},
      {"GaussianSigma2", &mGaussianSigma2, 100, gCategoryProfileWidth},
      {"LorentzianGamma0", &mLorentzianGamma0, 100, gCategoryProfileWidth},
      {"LorentzianGamma1", &mLorentzianGamma1, 100, gCategoryProfileWidth},
      {"LorentzianGamma2", &mLorentzianGamma2, 100, gCategoryProfileWidth},
   };
   for (const Def& d : defs)
   {
      RefinablePar p(d.name, d.value, 0, d.max, d.type, REFPAR_DERIV_STEP_ABSOLUTE, false, true,
                     true, false, 1, 1);
      p.SetDerivStep(REAL(1e-4));
      p.AssignClock(mClockMaster);
      AddPar(p);
   }
}

// The length of the reciprocal matrix times (h, k, l) is 1/d. With 0.25 on the diagonal and zeros
// elsewhere, (2, 0, 0) has length 0.5 and d = 2. Without a cell the result is 0, for which the
// default parameters give H = 0 and GetProfileWidth returns 0.
double ReflectionProfileDoubleExponentialPseudoVoigt::GetDSpacing(const REAL h, const REAL k,
                                                                  const REAL l) const
{
   if (mpCell == nullptr) return 0;
   const RealMatrix& b = mpCell->GetReciprocalMatrix();
   const double hkl[3] = {h, k, l};
   double n2 = 0;
   for (int r = 0; r < 3; ++r)
   {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += double(b(r, c)) * hkl[c];
      n2 += v * v;
   }
   return 1 / std::sqrt(n2);
}

// Derives the peak shape from d. With the defaults at d = 1, alpha is 0.0952, beta 0.0282, sigma2
// 7 and gamma 0.414; the Gaussian width is then 6.23, H about 6.45 and eta about 0.086.
ReflectionProfileDoubleExponentialPseudoVoigt::Widths
ReflectionProfileDoubleExponentialPseudoVoigt::GetWidths(const double d) const
{
   Widths w;
   const double d2 = d * d;
   w.alpha = mAlpha0 + mAlpha1 / d;
   w.beta = mBeta0 + mBeta1 / (d2 * d2);
   w.sigma2 = mGaussianSigma0 + mGaussianSigma1 * d2 + mGaussianSigma2 * d2 * d2;
   w.gamma = mLorentzianGamma0 + mLorentzianGamma1 * d + mLorentzianGamma2 * d2;
   const double hg = std::sqrt(8 * kLn2 * w.sigma2), hl = w.gamma;
   const double hg2 = hg * hg, hl2 = hl * hl;
   // Thompson-Cox-Hastings approximation: a single width H stands for the Gaussian and Lorentzian
   // widths together, and eta follows from the Lorentzian share. With no Gaussian part q is 1 and
   // the three coefficients add up to 1, a pure Lorentzian.
   w.H = std::pow(hg2 * hg2 * hg + 2.69269 * hg2 * hg2 * hl + 2.42843 * hg2 * hg * hl2 +
                     4.47163 * hg2 * hl2 * hl + 0.07842 * hg * hl2 * hl2 + hl2 * hl2 * hl,
                  0.2);
   const double q = hl / w.H;
   w.eta = 1.36603 * q - 0.47719 * q * q + 0.11116 * q * q * q;
   // Variance of a Gaussian whose full width is H, not the original sigma2, so that both
   // components of the pseudo-Voigt have the same width.
   w.s2 = w.H * w.H / (8 * kLn2);
   return w;
}

RealVector ReflectionProfileDoubleExponentialPseudoVoigt::CalcProfile(const RealVector& x,
                                                                      const REAL center,
                                                                      const REAL h, const REAL k,
                                                                      const REAL l) const
{
   RealVector p(x.numElements());
   CalcProfileInto(x.data(), x.numElements(), center, h, k, l, p.data());
   return p;
}

void ReflectionProfileDoubleExponentialPseudoVoigt::CalcProfileInto(const REAL* x, const int32_t n,
                                                                    const REAL center, const REAL h,
                                                                    const REAL k, const REAL l,
                                                                    REAL* out) const
{
   const Widths w = GetWidths(GetDSpacing(h, k, l));
   const double alpha = w.alpha, beta = w.beta, s2 = w.s2, H = w.H;
   // Area factor of the two joined exponentials. Together with the weights 1 - eta and eta it
   // gives the convolved profile unit area.
   const double norm = alpha * beta / (2 * (alpha + beta));
   const double wG = (1 - w.eta) * norm;
   const double wL = w.eta * alpha * beta / (kPi * (alpha + beta));
   const double sq = std::sqrt(2 * s2);
   const double t0 = center;
   for (int32_t i = 0; i < n; ++i)
   {
      const double D = double(x[i]) - t0;
      // The exponents pair up with y and z below: u - y^2 and v - z^2 both reduce to -D^2 / (2
      // s2). This is why the tail branch of ExpErfc stays finite even where exp(u) or exp(v) alone
      // would overflow.
      const double u = alpha * (alpha * s2 + 2 * D) / 2;
      const double v = beta * (beta * s2 - 2 * D) / 2;
      const double y = (alpha * s2 + D) / sq;
      const double z = (beta * s2 - D) / sq;
      double value = wG * (ExpErfc(u, y) + ExpErfc(v, z));
      // With no Lorentzian part both terms below are finite and multiplied by 0.
      if (wL != 0)
      {
         // With alpha, beta and H positive, both arguments have a positive imaginary part and stay
         // off the branch cut of E1. The imaginary parts of the results are negative there, so
         // subtracting them adds intensity.
         const std::complex<double> p1(alpha * D, alpha * H / 2), p2(-beta * D, beta * H / 2);
         value -= wL * (ExpTimesE1(p1).imag() + ExpTimesE1(p2).imag());
      }
      out[i] = REAL(value);
   }
}

REAL ReflectionProfileDoubleExponentialPseudoVoigt::GetProfileWidth(const REAL relativeHeight,
                                                                    const REAL center, const REAL h,
                                                                    const REAL k,
                                                                    const REAL l) const
{
   const Widths w = GetWidths(GetDSpacing(h, k, l));
   // H leaves out the exponential tails, so it just sets the first window, and the doubling in the
   // search widens it. With the defaults at d = 1 the decay length 1/beta is about 35, against an
   // H of about 6.45.
   return SearchProfileWidth(relativeHeight, center, REAL(w.H), h, k, l);
}

WXCrystObjBasic* ReflectionProfileDoubleExponentialPseudoVoigt::WXCreate(WXCrystObjBasic* parent)
{
   if (mpWXCrystObj == nullptr)
      mpWXCrystObj =
         CreateObjWindow("ReflectionProfileDoubleExponentialPseudoVoigt", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
