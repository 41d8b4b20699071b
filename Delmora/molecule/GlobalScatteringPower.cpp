// The orientation-averaged scattering power of a Z-matrix scatterer.
#include "Delmora/molecule/GlobalScatteringPower.h"

#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/ScatteringData.h"

namespace Delmora
{

// The pointer has to be null before Init runs, because Init deletes the copy it finds there before
// making a new one.
GlobalScatteringPower::GlobalScatteringPower(const ZScatterer& scatterer) : mpScattererCopy(nullptr)
{
   Init(scatterer);
}

GlobalScatteringPower::~GlobalScatteringPower()
{
   delete mpScattererCopy;
}

void GlobalScatteringPower::Init(const ZScatterer& scatterer)
{
   SetName(scatterer.GetName() + "_Global");
   delete mpScattererCopy;
   mpScattererCopy = nullptr;
   // The new copy is held by a local owner while its mode and name are set. If one of these steps
   // throws, the copy is freed and mpScattererCopy stays null, so a later delete does nothing.
   std::unique_ptr<ZScatterer> copy(new ZScatterer(scatterer));
   copy->SetUseGlobalScatteringPower(false);
   copy->SetName(scatterer.GetName() + "_GlobalCopy");
   mpScattererCopy = copy.release();
   // Init can run again on the same object, so the key starts from zero. It is summed per
   // component: two atoms that share one power add that power's key twice.
   mOccupancyCorrectionKey = 0;
   const ScatteringComponentList& comps = mpScattererCopy->GetComponentList();
   for (int i = 0; i < comps.GetComponentCount(); ++i)
      if (comps(i).power != nullptr)
         mOccupancyCorrectionKey += comps(i).power->GetOccupancyCorrectionKey();
}

// For each of the 9 x 9 x 9 = 729 orientations, the atoms are summed into one complex F per
// reflection, and its modulus is added to the result with a weight. The work therefore grows as
// 729 x atoms x reflections. The symmetry index is ignored, and the atom powers are asked with -1.
RealVector GlobalScatteringPower::GetScatteringFactor(const ScatteringData& data, const int) const
{
   const int nRefl = data.GetReflectionCount();
   RealVector result(nRefl);
   for (int i = 0; i < nRefl; ++i) result(i) = 0;
   ZScatterer& copy = *mpScattererCopy;
   // Without reflections or atoms the zeros set above are the answer. Returning here also keeps
   // the row pointers below from being taken into empty arrays.
   if (nRefl == 0 || copy.GetAtomCount() == 0) return result;

   // Per atom with a power: occupancy x temperature factor x (f + f' + i f''), as the powers
   // give them for these data. The atom occupancy only: the component of the global power
   // carries the scatterer's own occupancy.
   struct Factors
   {
      RealVector f, t;
      REAL fp = 0, fs = 0;
   };
   // Keyed by power, so that a power shared by many atoms is asked for its factors once and not
   // once per atom.
   std::map<const ScatteringPower*, Factors> factors;
   std::vector<int> atoms;
   for (int i = 0; i < copy.GetAtomCount(); ++i)
   {
      const ScatteringPower* p = copy.GetZAtom(i).GetScatteringPower();
      if (p == nullptr) continue;
      atoms.push_back(i);
      if (factors.count(p) != 0) continue;
      Factors& f = factors[p];
      f.f = p->GetScatteringFactor(data, -1);
      f.t = p->GetTemperatureFactor(data, -1);
      const RealVector fp = p->GetFPrime(data, -1), fs = p->GetFDoublePrime(data, -1);
      f.fp = fp.numElements() > 0 ? fp(0) : REAL(0);
      f.fs = fs.numElements() > 0 && !data.IsIgnoringImagScattFact() ? fs(0) : REAL(0);
   }
   const int nAtom = int(atoms.size());
   std::vector<double> re(size_t(nAtom) * nRefl), im(size_t(nAtom) * nRefl);
   for (int a = 0; a < nAtom; ++a)
   {
      const ZAtom& atom = copy.GetZAtom(atoms[size_t(a)]);
      const Factors& f = factors[atom.GetScatteringPower()];
      for (int r = 0; r < nRefl; ++r)
      {
         // A factor array shorter than the reflection list falls back to a neutral value: 0 for
         // the form factor and 1 for the temperature factor.
         const double fr = r < f.f.numElements() ? f.f(r) : 0;
         const double t = r < f.t.numElements() ? f.t(r) : 1;
         re[size_t(a) * nRefl + r] = atom.GetOccupancy() * t * (fr + f.fp);
         im[size_t(a) * nRefl + r] = atom.GetOccupancy() * t * f.fs;
      }
   }

   // P1 on the data's lattice.
   const Crystal& cryst = data.GetCrystal();
   cryst.UpdateMatrices();
   const RealMatrix& m = cryst.GetCartToFractMatrix();
   const RealVector &H = data.GetH(), &K = data.GetK(), &L = data.GetL();
   std::vector<double> fx(static_cast<size_t>(nAtom)), fy(static_cast<size_t>(nAtom)),
      fz(static_cast<size_t>(nAtom));
   std::vector<double> sumRe(static_cast<size_t>(nRefl)), sumIm(static_cast<size_t>(nRefl));
   const double twoPi = 2 * M_PI;
   const REAL step = REAL(0.39269908169872414);
   double weightSum = 0;
   for (int i = -4; i <= 4; ++i)
      for (int j = -4; j <= 4; ++j)
         for (int k = -4; k <= 4; ++k)
         {
            // This turns the private copy itself, although the method is const. The copy is left
            // at the last grid orientation, and two calls on one object must not overlap.
            copy.SetOrientationDirect(REAL(i) * step, REAL(j) * step, REAL(k) * step);
            copy.UpdateCoordinates();
            const RealVector &X = copy.mCartX, &Y = copy.mCartY, &Z = copy.mCartZ;
            for (int a = 0; a < nAtom; ++a)
            {
               const int n = atoms[size_t(a)];
               const double x = X(n), y = Y(n), z = Z(n);
               fx[size_t(a)] = m(0, 0) * x + m(0, 1) * y + m(0, 2) * z;
               fy[size_t(a)] = m(1, 0) * x + m(1, 1) * y + m(1, 2) * z;
               fz[size_t(a)] = m(2, 0) * x + m(2, 1) * y + m(2, 2) * z;
            }
            std::fill(sumRe.begin(), sumRe.end(), 0.);
            std::fill(sumIm.begin(), sumIm.end(), 0.);
            for (int a = 0; a < nAtom; ++a)
            {
               const double* ar = &re[size_t(a) * nRefl];
               const double* ai = &im[size_t(a) * nRefl];
               for (int r = 0; r < nRefl; ++r)
               {
                  const double phase =
                     twoPi * (H(r) * fx[size_t(a)] + K(r) * fy[size_t(a)] + L(r) * fz[size_t(a)]);
                  const double c = std::cos(phase), s = std::sin(phase);
                  // Real and imaginary parts of (ar + i ai)(c + i s), summed over the atoms.
                  sumRe[size_t(r)] += ar[r] * c - ai[r] * s;
                  sumIm[size_t(r)] += ar[r] * s + ai[r] * c;
               }
            }
            // The cosine is the weight of the middle angle, which runs from -pi/2 to pi/2 in steps
            // of pi/8. It is 1 at j = 0, about 0.707 at j = 2 and practically 0 at j = 4.
            const double w = std::cos(double(REAL(j) * step));
            for (int r = 0; r < nRefl; ++r)
               result(r) += REAL(w * std::sqrt(sumRe[size_t(r)] * sumRe[size_t(r)] +
                                               sumIm[size_t(r)] * sumIm[size_t(r)]));
            weightSum += w;
         }
   // The weights of one j sweep add up to about 5.03, and 81 pairs of i and k repeat it, so the
   // divisor is about 407.
   const REAL norm = REAL(1) / REAL(weightSum);
   for (int r = 0; r < nRefl; ++r) result(r) *= norm;
   return result;
}

REAL GlobalScatteringPower::GetForwardScatteringFactor(const int radiationType) const
{
   REAL sum = 0;
   const ScatteringComponentList& comps = mpScattererCopy->GetComponentList();
   for (int i = 0; i < comps.GetComponentCount(); ++i)
      if (comps(i).power != nullptr)
         sum += comps(i).power->GetForwardScatteringFactor(radiationType);
   return sum;
}

RealVector GlobalScatteringPower::GetTemperatureFactor(const ScatteringData& data, const int) const
{
   // The atoms' temperature factors are already inside GetScatteringFactor. Anything but 1 here
   // would apply them twice.
   RealVector t(data.GetReflectionCount());
   for (int i = 0; i < t.numElements(); ++i) t(i) = 1;
   return t;
}

RealVector GlobalScatteringPower::GetFPrime(const ScatteringData&, const int) const
{
   // Zero for the same reason: f' and f'' of the atoms are part of the averaged modulus.
   // GetFDoublePrime returns this value too.
   RealVector f(1);
   f(0) = 0;
   return f;
}

RealVector GlobalScatteringPower::GetFDoublePrime(const ScatteringData& data, const int i) const
{
   return GetFPrime(data, i);
}

REAL GlobalScatteringPower::GetRadius() const
{
   return 3.0;
}

void GlobalScatteringPower::InitParameters() {}

void GlobalScatteringPower::Print() const
{
   std::cout << "GlobalScatteringPower " << GetName() << std::endl;
}

void GlobalScatteringPower::XMLOutput(std::ostream&, int) const {}

} // namespace Delmora
