// Shapes of one powder reflection: the pseudo-Voigt of angle-dispersive patterns and the
// double-exponential pseudo-Voigt of neutron time of flight.
#ifndef DELMORA_REFLECTIONPROFILE_H
#define DELMORA_REFLECTIONPROFILE_H

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

class UnitCell;
class XMLTag;
class WXCrystObjBasic;

/// The profile of one reflection: values at given X around the reflection, normalised to
/// unit area, and the full width at a fraction of the maximum. X, centre and widths are in
/// the pattern's units (radians of 2-theta, or microseconds of time of flight).
class ReflectionProfile : public RefinableObj
{
public:
   /// Registered in the global RefinableObj registry.
   ReflectionProfile();
   /// A fresh object (new parameters and clocks): nothing of `old` is copied here.
   ReflectionProfile(const ReflectionProfile& old);
   ReflectionProfile& operator=(const ReflectionProfile&) = delete;
   ~ReflectionProfile() override;

   void XMLOutput(std::ostream& os, int indent = 0) const override = 0;
   void XMLInput(std::istream& is, const XMLTag& tag) override = 0;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override = 0;

   /// A new copy with the same values (its parameters have default attributes).
   virtual ReflectionProfile* Clone() const = 0;
   /// Profile at every x for a reflection at `center`; same length as x.
   virtual RealVector CalcProfile(const RealVector& x, const REAL center, const REAL h,
                                  const REAL k, const REAL l) const = 0;
   /// Full width of the profile at `relativeHeight` times its maximum. A profile that is not
   /// a number (or has no positive width) gives 0; one whose tails never fall below the
   /// threshold gives the whole span sampled by the last (bounded) search.
   virtual REAL GetProfileWidth(const REAL relativeHeight, const REAL center, const REAL h,
                                const REAL k, const REAL l) const = 0;
   /// Whether the profile depends on h, k, l beyond the reflection's position.
   virtual bool DependsOnHKL() const;

   /// Same as CalcProfile, written into out[0..n-1] without allocating (x and out may not
   /// overlap). The base calls CalcProfile and copies.
   virtual void CalcProfileInto(const REAL* x, const int32_t n, const REAL center, const REAL h,
                                const REAL k, const REAL l, REAL* out) const;

protected:
   /// The sampling search of GetProfileWidth for a profile of nominal full width `fwhm`:
   /// 100 points x0 + fwhm q 0.01 (i - 50), q = 5 doubled (at most kMaxWidthDoublings times)
   /// until both ends lie below rho times the sampled maximum.
   REAL SearchProfileWidth(const REAL rho, const REAL center, const REAL fwhm, const REAL h,
                           const REAL k, const REAL l) const;
   /// Deletes the window, if any (called by the destructors of the concrete profiles).
   void DestroyWindow();

public:
   /// Bound on the doublings of the span in the width search (q never exceeds 5 x 2^30).
   static const int kMaxWidthDoublings = 30;
};

/// Caglioti width f = sqrt(U tan^2(theta) + V tan(theta) + W), Lorentzian fraction
/// eta = Eta0 + Eta1 x 2theta and split halves of asymmetry
/// A = Asym0 + Asym1 / sin(2theta) + Asym2 / sin^2(2theta). U, V, W in radians squared.
class ReflectionProfilePseudoVoigt : public ReflectionProfile
{
public:
   ReflectionProfilePseudoVoigt();
   /// Same values, fresh parameters (all fixed), not the name.
   ReflectionProfilePseudoVoigt(const ReflectionProfilePseudoVoigt& old);
   ~ReflectionProfilePseudoVoigt() override;
   ReflectionProfilePseudoVoigt* Clone() const override;
   const std::string& GetClassName() const override;

   RealVector CalcProfile(const RealVector& x, const REAL center, const REAL h, const REAL k,
                          const REAL l) const override;
   void CalcProfileInto(const REAL* x, const int32_t n, const REAL center, const REAL h,
                        const REAL k, const REAL l, REAL* out) const override;
   REAL GetProfileWidth(const REAL relativeHeight, const REAL center, const REAL h, const REAL k,
                        const REAL l) const override;

   /// Writes the "ReflectionProfilePseudoVoigt" element with the eight saved parameters.
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   /// Reads the element whose opening tag is `tag`. Throws DelmoraException on an "Option"
   /// tag (there are no options) or when the input ends before the end tag.
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   /// Full width at half maximum at 2theta = center (radians); not a number when
   /// U tan^2 + V tan + W < 0.
   REAL GetFWHM(const REAL center) const;
   /// Asymmetry A at 2theta = center.
   REAL GetAsymmetry(const REAL center) const;
   /// Lorentzian fraction at 2theta = center (not clamped).
   REAL GetEta(const REAL center) const;

protected:
   void InitParameters();

private:
   REAL mU, mV, mW;
   REAL mEta0, mEta1;
   REAL mAsymA0, mAsymA1, mAsymB0, mAsymB1; // listed and shown, not used nor saved
   REAL mAsym0, mAsym1, mAsym2;
};

/// Back-to-back exponentials (rise alpha, decay beta) convolved with a pseudo-Voigt whose
/// widths grow with d; X in microseconds of time of flight. d comes from the unit cell's
/// reciprocal matrix (d = 0 without a cell, which makes the profile not a number).
class ReflectionProfileDoubleExponentialPseudoVoigt : public ReflectionProfile
{
public:
   /// The cell is not owned and may be null.
   explicit ReflectionProfileDoubleExponentialPseudoVoigt(const UnitCell* cell = nullptr);
   explicit ReflectionProfileDoubleExponentialPseudoVoigt(const UnitCell& cell);
   /// Same values and cell, fresh parameters (all fixed), not the name.
   ReflectionProfileDoubleExponentialPseudoVoigt(
      const ReflectionProfileDoubleExponentialPseudoVoigt& old);
   ~ReflectionProfileDoubleExponentialPseudoVoigt() override;
   ReflectionProfileDoubleExponentialPseudoVoigt* Clone() const override;
   const std::string& GetClassName() const override;

   RealVector CalcProfile(const RealVector& x, const REAL center, const REAL h, const REAL k,
                          const REAL l) const override;
   void CalcProfileInto(const REAL* x, const int32_t n, const REAL center, const REAL h,
                        const REAL k, const REAL l, REAL* out) const override;
   REAL GetProfileWidth(const REAL relativeHeight, const REAL center, const REAL h, const REAL k,
                        const REAL l) const override;

   void SetUnitCell(const UnitCell* cell) { mpCell = cell; }
   void SetUnitCell(const UnitCell& cell) { mpCell = &cell; }
   const UnitCell* GetUnitCell() const { return mpCell; }

   /// Writes the "ReflectionProfileDoubleExponentialPseudoVoigt" element (ten parameters).
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   /// Reads the element whose opening tag is `tag`. Throws DelmoraException on an "Option"
   /// tag (there are no options) or when the input ends before the end tag.
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   /// The widths of a reflection of spacing d (Angstrom).
   struct Widths
   {
      double alpha, beta; ///< rise and decay constants (1/microsecond)
      double sigma2;      ///< Gaussian variance
      double gamma;       ///< Lorentzian full width
      double H;           ///< combined full width (Thompson-Cox-Hastings)
      double eta;         ///< Lorentzian fraction of the combined pseudo-Voigt
      double s2;          ///< H^2 / (8 ln 2)
   };
   Widths GetWidths(const double d) const;
   /// d-spacing of (h, k, l) from the cell, 0 without a cell.
   double GetDSpacing(const REAL h, const REAL k, const REAL l) const;

protected:
   void InitParameters();

private:
   REAL mAlpha0, mAlpha1, mBeta0, mBeta1;
   REAL mGaussianSigma0, mGaussianSigma1, mGaussianSigma2;
   REAL mLorentzianGamma0, mLorentzianGamma1, mLorentzianGamma2;
   const UnitCell* mpCell;
};

/// Unit-area Gaussian of full width at half maximum `fwhm` at `center`, with split halves
/// of asymmetry A (A > 1: the low-X half is the wider one).
RealVector AsymmetricGaussian(const RealVector& x, const REAL fwhm, const REAL center,
                              const REAL asym);
/// Unit-area Lorentzian of full width at half maximum `fwhm`, with split halves.
RealVector AsymmetricLorentzian(const RealVector& x, const REAL fwhm, const REAL center,
                                const REAL asym);

/// Complementary error function (series below 3.8, asymptotic above).
double Erfc(const double x);
/// exp(z) E1(z), E1 the exponential integral (series, continued fraction, 1/z far out).
std::complex<double> ExpTimesE1(const std::complex<double> z);

} // namespace Delmora

#endif
