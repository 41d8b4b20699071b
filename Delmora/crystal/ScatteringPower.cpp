// Atomic scattering powers: form factors, resonant terms, temperature factors.
#include "Delmora/crystal/ScatteringPower.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include <cctbx/eltbx/henke.h>
#include <cctbx/eltbx/icsd_radii.h>
#include <cctbx/eltbx/neutron.h>
#include <cctbx/eltbx/tiny_pse.h>
#include <cctbx/eltbx/xray_scattering.h>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

namespace
{
// eV x Angstrom: photon energy from the wavelength.
const double kEnergyWavelength = 12398.42446802426457;

// These codes match the integers that GetRadiationType() returns and GetForwardScatteringFactor()
// takes. The switches below compare against them, so renumbering one here would select the wrong
// branch.
enum
{
   kNeutron = 0,
   kXRay = 1,
   kElectron = 2
};

// Drawing colour of an element by atomic number.
const char* ColourOfAtomicNumber(const int z)
{
   // The names must exist in the colour table, because InitRGBColour() looks them up and falls
   // back to white with a message. An element without a case gets "White" directly.
   switch (z)
   {
      case 6:
         return "Gray50";
      case 7:
         return "DarkGreen";
      case 8:
         return "Red";
      case 16:
         return "Yellow";
      case 17:
         return "SeaGreen";
      case 24:
         return "Gray20";
      case 25:
         return "MediumWood";
      case 26:
         return "Orange";
      case 27:
         return "Pink";
      case 28:
         return "Green";
      case 29:
         return "Copper";
      case 30:
         return "Gray80";
      case 34:
         return "Flesh";
      case 47:
         return "Silver";
      case 53:
         return "OrangeRed";
      case 60:
         return "CornflowerBlue";
      case 68:
         return "SkyBlue";
      case 73:
         return "Blue";
      case 77:
         return "ForestGreen";
      case 79:
         return "Gold";
      case 80:
         return "VioletRed";
      default:
         return "White";
   }
}
} // namespace

//######################################################################
// ScatteringPower
//######################################################################
ScatteringPower::ScatteringPower()
   : mOccupancyCorrectionKey(0), mBiso(1), mIsIsotropic(true), mColourName("White"),
     mMaximumLikelihoodPositionError(0), mMaximumLikelihoodNbGhost(0), mFormalCharge(0)
{
   mColourRGB[0] = mColourRGB[1] = mColourRGB[2] = 1;
   // The general registry refers to this object, so the destructor has to take it out again.
   // ScatteringPowerAtom also enters a second registry of its own.
   gScatteringPowerRegistry.Register(*this);
   // Both clocks feed the master clock, so a user of mClockMaster sees either change. Keeping them
   // apart lets the maximum-likelihood values change without marking mClock.
   mClockMaster.AddChild(mClock);
   mClockMaster.AddChild(mMaximumLikelihoodClock);
}

// RefinableObj is a virtual base and this class is abstract, so the most derived class builds that
// base and the initialiser written here is not run. The two clocks are not copied: the new object
// starts with its own and registers under its own address.
ScatteringPower::ScatteringPower(const ScatteringPower& old)
   : RefinableObj(), mOccupancyCorrectionKey(old.mOccupancyCorrectionKey), mBiso(old.mBiso),
     mIsIsotropic(old.mIsIsotropic), mBeta(old.mBeta), mColourName(old.mColourName),
     mMaximumLikelihoodPositionError(old.mMaximumLikelihoodPositionError),
     mMaximumLikelihoodNbGhost(old.mMaximumLikelihoodNbGhost), mFormalCharge(old.mFormalCharge)
{
   for (int i = 0; i < 3; ++i) mColourRGB[i] = old.mColourRGB[i];
   gScatteringPowerRegistry.Register(*this);
   mClockMaster.AddChild(mClock);
   mClockMaster.AddChild(mMaximumLikelihoodClock);
}

ScatteringPower::~ScatteringPower()
{
   gScatteringPowerRegistry.Unregister(*this);
}

const std::string& ScatteringPower::GetClassName() const
{
   static const std::string className = "ScatteringPower";
   return className;
}

// Name, colour, formal charge and maximum-likelihood values of this object stay as they were. The
// tick is unconditional, so dependent results count as outdated even when rhs held equal values.
void ScatteringPower::CopyFrom(const ScatteringPower& rhs)
{
   mOccupancyCorrectionKey = rhs.mOccupancyCorrectionKey;
   mBiso = rhs.mBiso;
   mIsIsotropic = rhs.mIsIsotropic;
   mBeta = rhs.mBeta;
   mClock.Tick();
}

bool ScatteringPower::IsScatteringFactorAnisotropic() const
{
   return false;
}
bool ScatteringPower::IsTemperatureFactorAnisotropic() const
{
   return false;
}
bool ScatteringPower::IsResonantScatteringAnisotropic() const
{
   return false;
}

const std::string& ScatteringPower::GetSymbol() const
{
   return GetName();
}

void ScatteringPower::SetBiso(const REAL newB)
{
   // Ticks even for an unchanged value, unlike the two maximum-likelihood setters, which return
   // early.
   mClock.Tick();
   mBiso = newB;
}

REAL ScatteringPower::GetFormalCharge() const
{
   return mFormalCharge;
}
void ScatteringPower::SetFormalCharge(const REAL charge)
{
   mFormalCharge = charge;
}

void ScatteringPower::Init()
{
   // Only the name is reset. The RGB values keep their old contents until InitRGBColour() runs,
   // which ScatteringPowerAtom::Init() does as its last step.
   mColourName = "White";
   mMaximumLikelihoodPositionError = 0;
   mMaximumLikelihoodNbGhost = 0;
}

void ScatteringPower::InitRGBColour()
{
   if (!LookUpColour(mColourName, mColourRGB))
   {
      std::cout << "Could not find colour:" << mColourName << " for ScatteringPower " << GetName()
                << std::endl;
      mColourRGB[0] = mColourRGB[1] = mColourRGB[2] = 1;
   }
}

// Parameters are matched by address, not by name, so equal names in other powers cannot be
// confused. A group number is taken at the first match only: with firstGroup = 4 and two matches,
// both entries become 4 and firstGroup becomes 5. Without a match nothing changes.
void ScatteringPower::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                            int32_t& firstGroup) const
{
   int32_t group = -1;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
   {
      for (int32_t j = 0; j < GetParCount(); ++j)
      {
         if (&obj.GetPar(i) != &GetPar(j)) continue;
         if (group < 0) group = firstGroup++;
         groupIndex(i) = group;
         break;
      }
   }
}

// The length is not checked here. With fewer than six values,
// ScatteringPowerAtom::GetTemperatureFactor() goes on using Biso.
void ScatteringPower::SetBetas(const RealVector& betas)
{
   mClock.Tick();
   mBeta = betas;
   mIsIsotropic = false;
}

void ScatteringPower::SetMaximumLikelihoodPositionError(const REAL e)
{
   // Setting the same value again must not tick the clock, or results that depend on it would be
   // recomputed for nothing.
   if (e == mMaximumLikelihoodPositionError) return;
   mMaximumLikelihoodClock.Tick();
   mMaximumLikelihoodPositionError = e;
}

void ScatteringPower::SetMaximumLikelihoodNbGhostAtoms(const REAL n)
{
   if (n == mMaximumLikelihoodNbGhost) return;
   mMaximumLikelihoodClock.Tick();
   mMaximumLikelihoodNbGhost = n;
}

void ScatteringPower::SetColour(const std::string& colourName)
{
   // An unknown name is still stored; only the RGB values fall back to white.
   mColourName = colourName;
   InitRGBColour();
}

void ScatteringPower::SetColour(const float r, const float g, const float b)
{
   mColourRGB[0] = r;
   mColourRGB[1] = g;
   mColourRGB[2] = b;
}

//######################################################################
// ScatteringPowerAtom
//######################################################################
ScatteringPowerAtom::ScatteringPowerAtom()
   : mSymbol(""), mAtomicNumber(0), mNeutronScattLengthReal(0), mNeutronScattLengthImag(0),
     mRadius(1)
{
   gScatteringPowerAtomRegistry.Register(*this);
   // Within a constructor this virtual call runs this class's own version. No element is known
   // yet: mpGaussian stays null, and the X-ray factor is 1, until the three-argument Init() has
   // run.
   InitParameters();
}

ScatteringPowerAtom::ScatteringPowerAtom(const std::string& name, const std::string& symbol,
                                         const REAL bIso)
   : ScatteringPowerAtom()
{
   Init(name, symbol, bIso);
}

// Defined here and not in the header because unique_ptr needs the complete gaussian type to delete
// it, and the header only declares that type. The base destructor then leaves the general
// registry.
ScatteringPowerAtom::~ScatteringPowerAtom()
{
   gScatteringPowerAtomRegistry.Unregister(*this);
}

const std::string& ScatteringPowerAtom::GetClassName() const
{
   static const std::string className = "ScatteringPowerAtom";
   return className;
}

void ScatteringPowerAtom::Init(const std::string& name, const std::string& symbol, const REAL bIso)
{
   namespace eltbx = cctbx::eltbx;
   // The base reset comes first, since it sets the colour to white and clears the
   // maximum-likelihood values; the element colour is filled in at the end. The refinable
   // parameters were given the members' addresses, so new values need no new InitParameters()
   // call.
   ScatteringPower::Init();
   SetName(name);
   mSymbol = symbol;
   mBiso = bIso;
   mIsIsotropic = true;

   bool understood = true;
   mpGaussian.reset();
   try
   {
      // The false argument asks for a loose match of the label instead of an exact one. An
      // unmatched label throws, which leaves mpGaussian null and leads to the hydrogen fallback
      // below.
      eltbx::xray_scattering::wk1995 wk(mSymbol, false);
      mpGaussian.reset(new eltbx::xray_scattering::gaussian(wk.fetch()));
   }
   catch (const std::exception&)
   {
      understood = false;
   }

   if (understood)
   {
      mClock.Tick();
      // A missing neutron entry only gives a warning, since the element can still be used with
      // X-rays. The X-ray, periodic-table and radius lookups are the ones that decide whether the
      // symbol counts as understood.
      try
      {
         eltbx::neutron::neutron_news_1992_table neutron(mSymbol, false);
         mNeutronScattLengthReal = neutron.bound_coh_scatt_length_real();
         mNeutronScattLengthImag = neutron.bound_coh_scatt_length_imag();
      }
      catch (const std::exception&)
      {
         std::cout << "WARNING: could not interpret symbol for neutron coeefs:" << mSymbol
                   << std::endl;
      }
      try
      {
         eltbx::tiny_pse::table pse(mSymbol, false);
         mAtomicNumber = pse.atomic_number();
         eltbx::icsd_radii::table radius(mSymbol, false);
         mRadius = radius.radius();
      }
      catch (const std::exception&)
      {
         understood = false;
      }
   }

   if (!understood)
   {
      std::cout << "WARNING: could not interpret Symbol name !" << symbol << std::endl
                << "         Reverting to H !" << std::endl;
      (*gMessageSink)("Symbol not understood:" + symbol);
      // The nested call sets every element field again, including those a partly successful lookup
      // has already changed, and mSymbol becomes "H". The return keeps the steps below from
      // running a second time.
      Init(name, "H", bIso);
      return;
   }

   // The key is the atomic number, so ions and differently named powers of one element count as
   // the same kind: Fe2+ and Fe3+ both give 26.
   mOccupancyCorrectionKey = mAtomicNumber;
   mColourName = ColourOfAtomicNumber(mAtomicNumber);
   InitRGBColour();
}

RealVector ScatteringPowerAtom::XRayFactor(const RealVector& s, const int n) const
{
   RealVector f(n);
   if (!mpGaussian)
   {
      for (int i = 0; i < n; ++i) f(i) = 1;
      return f;
   }
   // at_stol() takes sin(theta)/lambda, the quantity held in s, so no conversion is needed.
   for (int i = 0; i < n; ++i) f(i) = static_cast<REAL>(mpGaussian->at_stol(s(i)));
   return f;
}

RealVector ScatteringPowerAtom::GetScatteringFactor(const ScatteringData& data, const int) const
{
   // Has to run before GetSinThetaOverLambda() is read, so that the values belong to the current
   // reflections.
   data.CalcSinThetaLambda();
   const RealVector& s = data.GetSinThetaOverLambda();
   const int n = s.numElements();
   switch (data.GetRadiation().GetRadiationType())
   {
      case kNeutron:
      {
         // Nuclei are point-like for neutrons, so the real scattering length applies at each s.
         // The imaginary part is returned by GetFDoublePrime().
         RealVector f(n);
         for (int i = 0; i < n; ++i) f(i) = mNeutronScattLengthReal;
         return f;
      }
      case kElectron:
      {
         RealVector f = XRayFactor(s, n);
         // Without a Gaussian sum f holds placeholder ones, and Z - f would have no meaning, so
         // they are returned unconverted.
         if (!mpGaussian) return f;
         // Mott-Bethe: (Z - fX(s)) / s^2. At s = 0 take the finite small-s limit sum(a_i b_i).
         double limit0 = 0;
         const auto a = mpGaussian->array_of_a();
         const auto b = mpGaussian->array_of_b();
         // For small s each term a*exp(-b*s^2) is close to a - a*b*s^2. When the sum at s = 0
         // equals Z, dividing the difference by s^2 leaves the sum of a*b: a single term with a =
         // 2 and b = 10 gives 20. The constant term of the Gaussian sum drops out.
         for (std::size_t k = 0; k < a.size(); ++k) limit0 += a[k] * b[k];
         for (int i = 0; i < n; ++i)
         {
            const double s2 = double(s(i)) * double(s(i));
            f(i) = s2 > 0 ? static_cast<REAL>((mAtomicNumber - double(f(i))) / s2)
                          : static_cast<REAL>(limit0);
         }
         return f;
      }
      default:
         return XRayFactor(s, n);
   }
}

REAL ScatteringPowerAtom::GetForwardScatteringFactor(const int radiationType) const
{
   switch (radiationType)
   {
      case kNeutron:
         return mNeutronScattLengthReal;
      case kElectron:
         return 0;
      default:
         // Same value as XRayFactor() gives at s = 0, including the 1 used when there is no
         // Gaussian sum.
         return mpGaussian ? static_cast<REAL>(mpGaussian->at_stol(0)) : REAL(1);
   }
}

RealVector ScatteringPowerAtom::GetTemperatureFactor(const ScatteringData& data, const int) const
{
   data.CalcSinThetaLambda();
   const RealVector& s = data.GetSinThetaOverLambda();
   const int n = s.numElements();
   RealVector t(n);
   // The size test guards the reads of mBeta(0) to mBeta(5) below. In the isotropic case B = 2 and
   // s = 0.5 give exp(-0.5), about 0.61.
   if (mIsIsotropic || mBeta.numElements() < 6)
   {
      for (int i = 0; i < n; ++i) t(i) = std::exp(-mBiso * s(i) * s(i));
      return t;
   }
   const RealVector& h = data.GetH();
   const RealVector& k = data.GetK();
   const RealVector& l = data.GetL();
   const REAL b11 = mBeta(0), b22 = mBeta(1), b33 = mBeta(2);
   const REAL b12 = mBeta(3), b13 = mBeta(4), b23 = mBeta(5);
   for (int i = 0; i < n; ++i)
   {
      // The betas act on the Miller indices directly, so neither s nor the cell enters here. The
      // cross terms carry a factor 2 because each off-diagonal element of the symmetric tensor
      // occurs twice.
      const REAL hh = h(i), kk = k(i), ll = l(i);
      t(i) = std::exp(-(b11 * hh * hh + b22 * kk * kk + b33 * ll * ll + 2 * b12 * hh * kk +
                        2 * b13 * hh * ll + 2 * b23 * kk * ll));
   }
   return t;
}

namespace
{
// Henke f' and f'' of a symbol at the first wavelength of the data (0 when unknown).
void HenkeFPrimeFDoublePrime(const std::string& symbol, const ScatteringData& data, REAL& fp,
                             REAL& fdp)
{
   // Zeroed first, so that the early return, a failed lookup and an invalid table value all leave
   // defined results.
   fp = 0;
   fdp = 0;
   const RealVector& lambda = data.GetRadiation().GetWavelength();
   // Written as a negated comparison so that a NaN wavelength is rejected along with zero and
   // negative ones.
   if (lambda.numElements() < 1 || !(lambda(0) > 0)) return;
   try
   {
      cctbx::eltbx::henke::table henke(symbol, false, true);
      // The table is indexed by photon energy in eV: a wavelength of 1.54 Angstrom gives about
      // 8051 eV. f' and f'' are checked separately because either may be undefined at that energy.
      const cctbx::eltbx::fp_fdp f = henke.at_ev(kEnergyWavelength / lambda(0));
      if (f.is_valid_fp()) fp = f.fp();
      if (f.is_valid_fdp()) fdp = f.fdp();
   }
   catch (const std::exception&)
   {
   }
}
} // namespace

// One value serves all reflections because f' depends on the wavelength and not on s. Radiation
// other than X-rays gives 0.
RealVector ScatteringPowerAtom::GetFPrime(const ScatteringData& data, const int) const
{
   RealVector r(1);
   r(0) = 0;
   if (data.GetRadiation().GetRadiationType() == kXRay)
   {
      REAL fp, fdp;
      HenkeFPrimeFDoublePrime(mSymbol, data, fp, fdp);
      r(0) = fp;
   }
   return r;
}

RealVector ScatteringPowerAtom::GetFDoublePrime(const ScatteringData& data, const int) const
{
   RealVector r(1);
   r(0) = 0;
   switch (data.GetRadiation().GetRadiationType())
   {
      case kNeutron:
         // For neutrons the imaginary scattering length takes the place of f'', so absorption
         // enters through the same path as for X-rays.
         r(0) = mNeutronScattLengthImag;
         break;
      case kXRay:
      {
         REAL fp, fdp;
         HenkeFPrimeFDoublePrime(mSymbol, data, fp, fdp);
         r(0) = fdp;
         break;
      }
      default:
         break;
   }
   return r;
}

const std::string& ScatteringPowerAtom::GetSymbol() const
{
   return mSymbol;
}

REAL ScatteringPowerAtom::GetRadius() const
{
   return mRadius;
}

void ScatteringPowerAtom::InitParameters()
{
   // Clearing first lets this be called again without adding each parameter twice.
   ClearPar();
   {
      RefinablePar p("Biso", &mBiso, 0.1, 5., gCategoryIsotropic, REFPAR_DERIV_STEP_ABSOLUTE, true,
                     true, true, false, 1.);
      p.SetDerivStep(1e-3);
      p.SetGlobalOptimStep(.5);
      // The parameter writes to mBiso through its address and bypasses SetBiso(), so it needs the
      // clock itself to report a change.
      p.AssignClock(mClock);
      AddPar(p);
   }
   {
      RefinablePar p("ML Error", &mMaximumLikelihoodPositionError, 0., 1., gCategoryScatteringPower,
                     REFPAR_DERIV_STEP_ABSOLUTE, false, true, true, false, 1.);
      p.SetDerivStep(1e-4);
      p.SetGlobalOptimStep(.001);
      // The two maximum-likelihood parameters use their own clock, as their setters do, so
      // refining them leaves mClock alone.
      p.AssignClock(mMaximumLikelihoodClock);
      AddPar(p);
   }
   {
      RefinablePar p("ML-Nb Ghost Atoms", &mMaximumLikelihoodNbGhost, 0., 10.,
                     gCategoryScatteringPower, REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false,
                     1.);
      p.SetDerivStep(1e-3);
      p.SetGlobalOptimStep(.05);
      p.AssignClock(mMaximumLikelihoodClock);
      AddPar(p);
   }
   {
      RefinablePar p("Formal Charge", &mFormalCharge, -10., 10., gCategoryScatteringPower,
                     REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1.);
      p.SetDerivStep(1e-3);
      p.SetGlobalOptimStep(.05);
      p.AssignClock(mClock);
      AddPar(p);
   }
}

void ScatteringPowerAtom::Print() const
{
   std::cout << "ScatteringPowerAtom (" << GetName() << "," << PaddedString(mSymbol, 4)
             << ") :" << RealField(mBiso, 10, 4) << std::endl;
}

WXCrystObjBasic* ScatteringPowerAtom::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("ScatteringPowerAtom", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
