// Peak search on synthetic patterns (angle and time of flight) and on the measured PbSO4
// pattern, and indexing of the PbSO4 peaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/indexing/Indexing.h"
#include "Delmora/powder/PeakSearch.h"

using namespace Delmora;

namespace
{

const double kPi = 3.14159265358979323846;

// Deterministic standard normal draws (own generator).
struct Normal
{
   unsigned long long s = 88172645463325252ULL;
   double Uniform()
   {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return (double(s >> 11) + 0.5) / double(1ULL << 53);
   }
   double operator()()
   {
      return std::sqrt(-2 * std::log(Uniform())) * std::cos(2 * kPi * Uniform());
   }
};

// NaCl (Fm-3m, a = 5.64), Cu Ka1 1.5406: 2-theta (degrees) and |F|^2 x multiplicity x Lp
// scaled to 10000, from cctbx:
//   cs = crystal.symmetry((5.64,)*3 + (90,)*3, 'Fm-3m'); Na (0,0,0), Cl (1/2,1/2,1/2), B = 1
//   f = xs.structure_factors(d_min=lam/(2 sin 50 deg)).f_calc()
//   I = |f|^2 m (1 + cos^2 2t)/(sin^2 t cos t)
const double kNaCl[][2] = {
   {27.36720, 824.77},  {31.70431, 10000.00}, {45.44906, 6178.10}, {53.86982, 178.42},
   {56.47404, 1870.50}, {66.22874, 771.01},   {73.07229, 78.84},   {75.29408, 1931.21},
   {83.99418, 1345.52}, {90.41780, 80.09},
};
const double kLambda = 1.5406;

// Gaussian peaks of FWHM 0.08 degree on a background of 100, 2-theta 10-100 in steps of
// 0.02 degree, with Poisson-like noise (normal with the square root of the counts).
void MakeNaClPattern(RealVector& x, RealVector& obs)
{
   const int n = 4501;
   x.Resize(n);
   obs.Resize(n);
   Normal g;
   const double sig = 0.08 / (2 * std::sqrt(2 * std::log(2.0)));
   for (int i = 0; i < n; ++i)
   {
      const double tt = 10 + 0.02 * i;
      double y = 100;
      for (const auto& r : kNaCl)
         y += r[1] * std::exp(-0.5 * (tt - r[0]) * (tt - r[0]) / (sig * sig));
      x(i) = REAL(tt * kPi / 180);
      obs(i) = REAL(std::max(0.0, y + std::sqrt(y) * g()));
   }
}

REAL AngleStol(REAL x)
{
   return REAL(std::sin(x / 2) / kLambda);
}

TEST(FindPeaks, SyntheticNaClPattern)
{
   RealVector x, obs, curv;
   MakeNaClPattern(x, obs);
   const PeakList pl = FindPeaks(x, obs, AngleStol, 1.0f, false, &curv);
   // Sorted by 1/d.
   for (unsigned i = 1; i < pl.GetNbPeak(); ++i)
      EXPECT_LE(pl.mPeaks[i - 1].dobs, pl.mPeaks[i].dobs);
   std::vector<double> bragg;
   for (const auto& r : kNaCl) bragg.push_back(2 * std::sin(r[0] * kPi / 360) / kLambda);
   // Every reflection above 3 % of the strongest is found at its position.
   for (size_t j = 0; j < bragg.size(); ++j)
   {
      if (kNaCl[j][1] < 300) continue;
      double best = 1;
      for (const PeakList::Peak& p : pl.mPeaks) best = std::min(best, std::fabs(p.dobs - bragg[j]));
      EXPECT_LT(best, 5e-4) << "reflection at 2theta=" << kNaCl[j][0];
   }
   // No peak away from a Bragg position.
   for (const PeakList::Peak& p : pl.mPeaks)
   {
      double best = 1;
      for (double b : bragg) best = std::min(best, std::fabs(p.dobs - b));
      EXPECT_LT(best, 2e-3) << "peak at 1/d=" << p.dobs;
      EXPECT_GT(p.dobsSigma, 0);
      EXPECT_LT(p.dobsSigma, 2e-3);
   }
   // The curvature curve is normalised to the largest observed intensity at the sharpest point.
   ASSERT_EQ(curv.numElements(), obs.numElements());
   EXPECT_FLOAT_EQ(curv.Max(), obs.Max());
}

TEST(FindPeaks, DminLimitsTheSearchForAngleData)
{
   RealVector x, obs;
   MakeNaClPattern(x, obs);
   const PeakList pl = FindPeaks(x, obs, AngleStol, 1.5f);
   ASSERT_GT(pl.GetNbPeak(), 0u);
   for (const PeakList::Peak& p : pl.mPeaks) EXPECT_LE(p.dobs, 1 / 1.5 + 1e-3);
   EXPECT_GE(pl.GetNbPeak(), 4u); // 111, 200, 220, 222 (and perhaps 311)
}

// Time of flight: d = t / DIFC, points stored in increasing time, so d grows along the points.
TEST(FindPeaks, DminWorksForTimeOfFlight)
{
   const double difc = 5000;
   const double dpeaks[] = {0.8, 1.0, 1.3, 1.7, 2.2};
   for (int order = 0; order < 2; ++order)
   {
      const int n = 3000;
      RealVector x(n), obs(n);
      for (int i = 0; i < n; ++i)
      {
         const int j = order == 0 ? i : n - 1 - i;
         const double t = 3000 + 3.0 * j; // 0.6 to 2.4 angstrom
         double y = 50;
         for (double d : dpeaks)
         {
            const double s = 0.002 * d * difc;
            y += 1000 * std::exp(-0.5 * std::pow((t - d * difc) / s, 2));
         }
         x(i) = REAL(t);
         obs(i) = REAL(y);
      }
      auto stol = [difc](REAL t) { return REAL(difc / (2 * t)); };
      const PeakList pl = FindPeaks(x, obs, stol, 1.1f, true);
      ASSERT_EQ(pl.GetNbPeak(), 3u) << "order " << order;
      EXPECT_NEAR(1 / pl.mPeaks[0].dobs, 2.2, 2e-3);
      EXPECT_NEAR(1 / pl.mPeaks[1].dobs, 1.7, 2e-3);
      EXPECT_NEAR(1 / pl.mPeaks[2].dobs, 1.3, 2e-3);
   }
}

TEST(FindPeaks, TinyFlatAndNoiseFreePatterns)
{
   RealVector x(8), obs(8);
   for (int i = 0; i < 8; ++i)
   {
      x(i) = REAL(0.2 + 0.001 * i);
      obs(i) = REAL(i == 4 ? 100 : 1);
   }
   EXPECT_EQ(FindPeaks(x, obs, AngleStol, 0.5f).GetNbPeak(), 0u);
   RealVector xf(200), flat(200), curv;
   for (int i = 0; i < 200; ++i)
   {
      xf(i) = REAL(0.2 + 0.001 * i);
      flat(i) = 42;
   }
   EXPECT_EQ(FindPeaks(xf, flat, AngleStol, 0.5f, false, &curv).GetNbPeak(), 0u);
   for (int i = 0; i < 200; ++i) EXPECT_EQ(curv(i), 0);
   // A single noise-free Gaussian: one peak at its centre, although the noise level is 0.
   RealVector g(200);
   for (int i = 0; i < 200; ++i)
      g(i) = REAL(10 + 500 * std::exp(-0.5 * std::pow((i - 100.3) / 2.0, 2)));
   const PeakList pl = FindPeaks(xf, g, AngleStol, 0.5f);
   ASSERT_EQ(pl.GetNbPeak(), 1u);
   EXPECT_NEAR(pl.mPeaks[0].dobs, 2 * std::sin((0.2 + 0.1003) / 2) / kLambda, 5e-5);
   // Mismatched arrays.
   RealVector shortx(100);
   EXPECT_THROW(FindPeaks(shortx, g, AngleStol, 0.5f), DelmoraException);
}

//////////////////////////////////////////////////////////////////////// PbSO4

// GSAS "STD" layout: title line, "BANK 1 nchan nrec CONST start step 0 0 STD" (centidegrees),
// then records of 10 fields of 8 characters (a 2-character counter, blank for 1, and a
// 6-character count).
void ReadGsasStd(const std::string& path, RealVector& x, RealVector& obs)
{
   std::ifstream f(path);
   ASSERT_TRUE(f.good()) << path;
   std::string line;
   std::getline(f, line);
   std::getline(f, line);
   std::istringstream bank(line);
   std::string word, type;
   int ibank = 0, nchan = 0, nrec = 0;
   double start = 0, step = 0;
   bank >> word >> ibank >> nchan >> nrec >> type >> start >> step;
   ASSERT_EQ(word, "BANK");
   ASSERT_EQ(type, "CONST");
   x.Resize(nchan);
   obs.Resize(nchan);
   int i = 0;
   while (i < nchan && std::getline(f, line))
   {
      for (int fld = 0; fld < 10 && i < nchan; ++fld)
      {
         if (line.size() < size_t(8 * fld + 8)) break;
         obs(i) = REAL(std::stod(line.substr(8 * fld + 2, 6)));
         x(i) = REAL((start + i * step) / 100 * kPi / 180);
         ++i;
      }
   }
   ASSERT_EQ(i, nchan) << path;
}

const double kPbLambda = 1.5405;
REAL PbStol(REAL x)
{
   return REAL(std::sin(x / 2) / kPbLambda);
}

// Positions of Pnma reflections of PbSO4 (a=8.48, b=5.398, c=6.958), 1/d.
std::vector<double> PbSO4Lines(double dmin)
{
   std::vector<double> r;
   for (int h = 0; h < 20; ++h)
      for (int k = 0; k < 20; ++k)
         for (int l = 0; l < 20; ++l)
         {
            if (h + k + l == 0) continue;
            if (h == 0 && (k + l) % 2) continue; // 0kl: k + l = 2n
            if (l == 0 && h % 2) continue;       // hk0: h = 2n
            const double q =
               std::sqrt(h * h / (8.48 * 8.48) + k * k / (5.398 * 5.398) + l * l / (6.958 * 6.958));
            if (q < 1 / dmin) r.push_back(q);
         }
   return r;
}

class PbSO4Pattern : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ReadGsasStd(std::string(TARSEL_SHARED_DATA) + "/powder/pbso4/PBSO4.XRA", x, obs);
   }
   RealVector x, obs;
};

TEST_F(PbSO4Pattern, StrongestPeaksAreAtTheirObservedPositions)
{
   ASSERT_EQ(x.numElements(), 6001);
   const PeakList pl = FindPeaks(x, obs, PbStol, 1.2f);
   ASSERT_GE(pl.GetNbPeak(), 20u);
   std::vector<PeakList::Peak> peaks = pl.mPeaks;
   std::sort(peaks.begin(), peaks.end(),
             [](const PeakList::Peak& a, const PeakList::Peak& b) { return a.iobs > b.iobs; });
   const std::vector<double> lines = PbSO4Lines(1.1);
   const double step = 0.025 * kPi / 180;
   for (int i = 0; i < 12; ++i)
   {
      const PeakList::Peak& p = peaks[i];
      const double xp = 2 * std::asin(p.dobs * kPbLambda / 2);
      // The highest count within 0.1 degree.
      int imax = -1;
      for (int j = 0; j < x.numElements(); ++j)
         if (std::fabs(x(j) - xp) < 4 * step && (imax < 0 || obs(j) > obs(imax))) imax = j;
      EXPECT_NEAR(xp * 180 / kPi, x(imax) * 180 / kPi, 0.03) << "peak " << i;
      double best = 1;
      for (double q : lines) best = std::min(best, std::fabs(q - p.dobs));
      EXPECT_LT(best, 1e-3) << "peak " << i << " at 2theta=" << xp * 180 / kPi;
   }
}

TEST_F(PbSO4Pattern, CellIsFoundFromThePeaks)
{
   PeakList found = FindPeaks(x, obs, PbStol, 1.2f);
   // The first 20 lines, with the uncertainty the search uses for measured positions.
   PeakList pl;
   for (unsigned i = 0; i < 20 && i < found.GetNbPeak(); ++i)
      pl.AddPeak(found.mPeaks[i].dobs, 1e-3f, found.mPeaks[i].iobs);
   CellExplorer ex(pl, ORTHORHOMBIC);
   ex.SetLengthMinMax(4, 10);
   ex.SetVolumeMinMax(0, 600);
   ex.SetNbSpurious(1);
   ex.DicvolSearch(30, 6, 10, 6);
   ASSERT_FALSE(ex.GetSolutions().empty());
   std::vector<REAL> d = ex.GetSolutions().front().first.ToDirectCell();
   std::vector<double> abc = {d[0], d[1], d[2]}, want = {5.398, 6.958, 8.48};
   std::sort(abc.begin(), abc.end());
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(abc[i], want[i], 0.02) << i;
}

} // namespace
