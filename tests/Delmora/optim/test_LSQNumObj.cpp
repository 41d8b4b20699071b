// Damped least-squares refinement against numpy on a weighted polynomial fit, and its
// error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/core/RefinableObj.h"

using namespace Delmora;

namespace
{

// y = sum_k p_k x^k, with one least-squares function (index 0).
class PolyModel : public RefinableObj
{
public:
   PolyModel(const std::vector<double>& x, const std::vector<double>& y,
             const std::vector<double>& sigma, int nbPar, bool analyticDeriv = true)
      : mAnalyticDeriv(analyticDeriv), mP(nbPar, 0.f)
   {
      const int32_t m = static_cast<int32_t>(x.size());
      mX.Resize(m);
      mObs.Resize(m);
      mWeight.Resize(m);
      mCalc.Resize(m);
      mZero.Resize(m);
      for (int32_t k = 0; k < m; ++k)
      {
         mX(k) = REAL(x[k]);
         mObs(k) = REAL(y[k]);
         const REAL s = REAL(sigma[k]);
         mWeight(k) = REAL(1) / (s * s);
         mZero(k) = 0;
      }
      for (int i = 0; i < nbPar; ++i)
      {
         RefinablePar p("p" + std::to_string(i), &mP[i], -1e6f, 1e6f, gCategoryRoot,
                        REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, false, 1, 1);
         p.SetDerivStep(1e-3f);
         p.AssignClock(mClock);
         AddPar(p);
      }
   }
   const std::string& GetClassName() const override
   {
      static const std::string n("PolyModel");
      return n;
   }
   unsigned int GetLSQFunctionCount() const override { return 1; }
   const RealVector& GetLSQCalc(const unsigned int) const override
   {
      ++mNbCalc;
      if (mCalcHook) mCalcHook();
      for (int32_t k = 0; k < mX.numElements(); ++k)
      {
         REAL v = 0, xp = 1;
         for (size_t i = 0; i < mP.size(); ++i)
         {
            if (i < mInfluence.size() && !mInfluence[i]) continue;
            v += mP[i] * xp;
            xp *= mX(k);
         }
         mCalc(k) = v;
         if (mBroken && mClock.GetTick() != mCleanTick) mCalc(k) += 1000;
         if (mNbCalc == mBadCall) mCalc(k) += 1000;
      }
      return mCalc;
   }
   const RealVector& GetLSQObs(const unsigned int) const override { return mObs; }
   const RealVector& GetLSQWeight(const unsigned int) const override { return mWeight; }
   const RealVector& GetLSQDeriv(const unsigned int f, RefinablePar& par) override
   {
      if (!mAnalyticDeriv) return RefinableObj::GetLSQDeriv(f, par);
      const long idx = FindPar(par.GetPointer());
      const int32_t m = mX.numElements();
      mLSQDeriv.Resize(m);
      for (int32_t k = 0; k < m; ++k)
      {
         REAL xp = 1;
         for (long i = 0; i < idx; ++i) xp *= mX(k);
         const bool used = idx >= long(mInfluence.size()) || mInfluence[idx];
         mLSQDeriv(k) = used ? xp : 0;
      }
      return mLSQDeriv;
   }

   bool mAnalyticDeriv;
   std::vector<REAL> mP;
   std::vector<bool> mInfluence; // false: the parameter does not enter the model
   bool mBroken = false;         // when set, the fit is bad once any parameter has been shifted
   uint64_t mCleanTick = 0;
   int mBadCall = -1; // this evaluation (counted from 1) gives a bad fit
   mutable int mNbCalc = 0;
   std::function<void()> mCalcHook;
   RealVector mX, mObs, mWeight;
   mutable RealVector mCalc;
   RealVector mZero;
   RefinableObjClock mClock;
};

// The weighted quadratic fixture: 50 points, sigma growing along x, pseudo-noise.
struct Fixture
{
   std::vector<double> x, y, s;
   Fixture()
   {
      for (int i = 0; i < 50; ++i)
      {
         const double xi = -2.0 + 0.1 * i, si = 0.05 + 0.002 * i;
         x.push_back(xi);
         s.push_back(si);
         y.push_back(1.5 - 0.7 * xi + 0.3 * xi * xi + si * 1.3 * std::sin(12.9898 * i + 0.5));
      }
   }
};

/* Reference values (numpy 1.24):
import numpy as np
i = np.arange(50)
x = (-2.0 + 0.1*i).astype(np.float32); s = (0.05 + 0.002*i).astype(np.float32)
y = (1.5 - 0.7*(-2.0+0.1*i) + 0.3*(-2.0+0.1*i)**2
     + (0.05+0.002*i)*1.3*np.sin(12.9898*i + 0.5)).astype(np.float32)
w = (np.float32(1)/(s*s)).astype(np.float32)
X, Y, W = x.astype(float), y.astype(float), w.astype(float)
p, cov_u = np.polyfit(X, Y, 2, w=np.sqrt(W), cov='unscaled'); p = p[::-1]; cov_u = cov_u[::-1, ::-1]
res = Y - (p[0] + p[1]*X + p[2]*X**2); chi2 = np.sum(W*res**2); m, n = 50, 3
sig_polyfit = np.sqrt(np.diag(cov_u)*chi2/(m-n))
A = np.vstack([np.ones_like(X), X, X**2]).T; N = A.T @ (W[:,None]*A)
Cd = np.linalg.inv(N + 0.01*np.diag(np.diag(N)))      # last accepted cycle damps by 1.01
sig_d = np.sqrt(np.diag(Cd)*chi2/(m-n)); corr_d = Cd/np.sqrt(np.outer(np.diag(Cd), np.diag(Cd)))
cov_d = Cd*chi2/(m-n)
R = np.sqrt(np.sum(res**2)/np.sum(Y**2)); Rw = np.sqrt(chi2/np.sum(W*Y**2))
*/
const double kP[3] = {1.4825336656, -0.7055406383, 0.3135127389};
const double kChi2 = 38.96560107321517, kR = 0.0445351034620487, kRw = 0.028838775841397823;
const double kSigPolyfit[3] = {0.0174297574, 0.0083511352, 0.0063776602};
const double kSigDamped[3] = {0.0170999843, 0.0082931376, 0.0062623332};
const double kCorr[3][3] = {{1.0, 0.3036453367, -0.7390601141},
                            {0.3036453367, 1.0, -0.1300711675},
                            {-0.7390601141, -0.1300711675, 1.0}};
const double kCov[3][3] = {{2.9240946235e-04, 4.3060711060e-05, -7.9142843077e-05},
                           {4.3060711060e-05, 6.8776130911e-05, -6.7551668467e-06},
                           {-7.9142843077e-05, -6.7551668467e-06, 3.9216817160e-05}};

// DelmoraException saves the whole model to a file; not from the tests.
class LSQNumObjTest : public ::testing::Test
{
protected:
   void SetUp() override { gDelmoraExceptionSaveGuard = true; }
   void TearDown() override { gDelmoraExceptionSaveGuard = false; }
};

std::string RefineMessage(LSQNumObj& lsq)
{
   try
   {
      lsq.Refine();
   }
   catch (const DelmoraException& e)
   {
      return e.GetMessage();
   }
   return "";
}

} // namespace

TEST_F(LSQNumObjTest, WeightedQuadraticMatchesNumpy)
{
   for (const bool analytic : {true, false})
   {
      SCOPED_TRACE(analytic ? "analytic derivatives" : "central differences");
      Fixture fx;
      PolyModel model(fx.x, fx.y, fx.s, 3, analytic);
      LSQNumObj lsq;
      EXPECT_EQ(lsq.GetName(), "Unnamed LSQ object");
      lsq.SetFittedObject(model, 0);
      lsq.Refine();
      EXPECT_FALSE(model.IsBeingOptimized());
      for (int i = 0; i < 3; ++i)
      {
         EXPECT_NEAR(model.mP[i], kP[i], 2e-4 * std::fabs(kP[i]) + 2e-5) << i;
         const REAL sig = model.GetPar(int32_t(i)).GetSigma();
         EXPECT_NEAR(sig, kSigDamped[i], 1e-3 * kSigDamped[i]) << i;
         EXPECT_NEAR(sig, kSigPolyfit[i], 0.02 * kSigPolyfit[i]) << i;
      }
      EXPECT_NEAR(lsq.GetChiSquare(), kChi2, 1e-4 * kChi2);
      EXPECT_NEAR(lsq.GetR(), kR, 1e-4 * kR);
      EXPECT_NEAR(lsq.GetRw(), kRw, 1e-4 * kRw);

      const RealMatrix& corr = lsq.GetCorrelationMatrix();
      ASSERT_EQ(corr.rows(), 3);
      ASSERT_EQ(corr.cols(), 3);
      const LSQNumObj::CovarianceTable& cov = lsq.GetCovarianceTable();
      EXPECT_EQ(cov.size(), 9u);
      for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j)
         {
            EXPECT_NEAR(corr(i, j), kCorr[i][j], 1e-4) << i << "," << j; // signs kept
            const auto it =
               cov.find(std::make_pair(&model.GetPar(int32_t(i)), &model.GetPar(int32_t(j))));
            ASSERT_NE(it, cov.end());
            EXPECT_NEAR(it->second, kCov[i][j], 2e-3 * std::fabs(kCov[i][i])) << i << "," << j;
         }
   }
}

TEST_F(LSQNumObjTest, ExactLinearDataWithSubObjectParameter)
{
   // y = 2 - 3x; the slope lives in a sub-object, fitted through the object tree.
   class Slope : public RefinableObj
   {
   public:
      Slope()
      {
         AddPar(RefinablePar("slope", &mA, -100, 100, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                             false, false, true, false, 1, 1));
      }
      REAL mA = 0;
   };
   class Line : public RefinableObj
   {
   public:
      explicit Line(Slope& s) : mSlope(s)
      {
         AddPar(RefinablePar("offset", &mB, -100, 100, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                             false, false, true, false, 1, 1));
         AddSubObject(s);
         for (int k = 0; k < 7; ++k)
         {
            mX.push_back(REAL(k) - 2);
            mObs.ResizeKeep(k + 1);
            mObs(k) = 2 - 3 * mX[k];
         }
         mW.Resize(7);
         for (int k = 0; k < 7; ++k) mW(k) = 1;
      }
      const RealVector& GetLSQCalc(const unsigned int) const override
      {
         mCalc.Resize(7);
         for (int k = 0; k < 7; ++k) mCalc(k) = mB + mSlope.mA * mX[k];
         return mCalc;
      }
      const RealVector& GetLSQObs(const unsigned int) const override { return mObs; }
      const RealVector& GetLSQWeight(const unsigned int) const override { return mW; }
      Slope& mSlope;
      REAL mB = 0;
      std::vector<REAL> mX;
      RealVector mObs, mW;
      mutable RealVector mCalc;
   };
   Slope slope;
   Line line(slope);
   LSQNumObj lsq("line");
   lsq.SetFittedObject(line);
   lsq.Refine();
   EXPECT_NEAR(line.mB, 2, 1e-5);
   EXPECT_NEAR(slope.mA, -3, 1e-5);
   EXPECT_EQ(lsq.GetParameterList().GetParCount(), 2);
   EXPECT_NEAR(lsq.GetR(), 0, 1e-5);
   // A second call starts afresh and stays at the solution.
   lsq.Refine();
   EXPECT_NEAR(line.mB, 2, 1e-5);
   EXPECT_NEAR(slope.mA, -3, 1e-5);
   EXPECT_FALSE(line.IsBeingOptimized());
   EXPECT_FALSE(slope.IsBeingOptimized());
}

TEST_F(LSQNumObjTest, NoDegreeOfFreedomGivesZeroSigmas)
{
   // m == n, and m < n (the sigma divisor m - n would be 0 or negative).
   for (const int nbPoints : {3, 2})
   {
      SCOPED_TRACE(nbPoints);
      std::vector<double> x, y, s;
      for (int k = 0; k < nbPoints; ++k)
      {
         const double xk = 2 * k - (nbPoints - 1); // -2 0 2, or -1 1
         x.push_back(xk);
         y.push_back(1 + 2 * xk + 0.5 * xk * xk);
         s.push_back(0.1);
      }
      PolyModel model(x, y, s, 3);
      for (int i = 0; i < 3; ++i) model.GetPar(int32_t(i)).SetSigma(123);
      LSQNumObj lsq;
      lsq.SetFittedObject(model);
      lsq.Refine();
      for (int i = 0; i < 3; ++i)
      {
         EXPECT_EQ(model.GetPar(int32_t(i)).GetSigma(), 0) << i;
         EXPECT_TRUE(std::isfinite(model.mP[i])) << i;
      }
      EXPECT_TRUE(lsq.GetCovarianceTable().empty());
      EXPECT_NEAR(lsq.GetChiSquare(), 0, 1e-3);
   }
}

TEST_F(LSQNumObjTest, ParameterWithoutInfluenceIsFixedForGood)
{
   Fixture fx;
   PolyModel model(fx.x, fx.y, fx.s, 4); // p3 does not enter the model
   model.mInfluence = {true, true, true, false};
   model.mP[3] = 7;
   LSQNumObj lsq;
   lsq.SetFittedObject(model);
   lsq.Refine();
   EXPECT_TRUE(model.GetPar(int32_t(3)).IsFixed());
   EXPECT_EQ(model.mP[3], 7);
   for (int i = 0; i < 3; ++i)
   {
      EXPECT_FALSE(model.GetPar(int32_t(i)).IsFixed());
      EXPECT_NEAR(model.mP[i], kP[i], 2e-4 * std::fabs(kP[i]) + 2e-5) << i;
   }
   EXPECT_EQ(lsq.GetCorrelationMatrix().rows(), 3);
}

TEST_F(LSQNumObjTest, TooFewParametersLeftRaisesAndLeavesOptimization)
{
   Fixture fx;
   PolyModel model(fx.x, fx.y, fx.s, 2);
   model.mInfluence = {true, false};
   LSQNumObj lsq;
   lsq.SetFittedObject(model);
   EXPECT_EQ(RefineMessage(lsq),
             "LSQNumObj::Refine(): not enough (1) parameters after fixing one...");
   EXPECT_TRUE(model.GetPar(int32_t(1)).IsFixed());
   EXPECT_FALSE(model.IsBeingOptimized());
}

TEST_F(LSQNumObjTest, DivergenceRestoresStartAndLeavesOptimization)
{
   Fixture fx;
   PolyModel model(fx.x, fx.y, fx.s, 3);
   model.mP = {1, -1, 0.5f};
   model.mBroken = true; // every shift is rejected
   model.mCleanTick = model.mClock.GetTick();
   LSQNumObj lsq;
   lsq.SetFittedObject(model);
   model.mNbCalc = 0;
   EXPECT_EQ(RefineMessage(lsq), "LSQNumObj::Refine():Levenberg-Marquardt diverging !");
   EXPECT_EQ(model.mP[0], 1);
   EXPECT_EQ(model.mP[1], -1);
   EXPECT_EQ(model.mP[2], 0.5f);
   EXPECT_FALSE(model.IsBeingOptimized());
   // Initial chi-square, the cycle's calc, then lambda = 0.01 x 4^k for k = 0..16
   // (the next one, 1.7e8, is beyond 1e8).
   EXPECT_EQ(model.mNbCalc, 19);
}

TEST_F(LSQNumObjTest, RejectedShiftIsRetriedWithMoreDamping)
{
   // Evaluation 3 is the first trial of cycle 1: rejected, restored, retried once.
   Fixture fx;
   PolyModel model(fx.x, fx.y, fx.s, 3);
   model.mBadCall = 3;
   LSQNumObj lsq;
   lsq.SetFittedObject(model);
   lsq.Refine();
   // Initial chi-square, then per cycle the start calc and one trial, plus the retry.
   EXPECT_EQ(model.mNbCalc, 1 + 10 * 2 + 1);
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(model.mP[i], kP[i], 2e-4 * std::fabs(kP[i]) + 2e-5) << i;
   // The damping went back to 0.01 by the last cycle: same sigmas as without the retry.
   for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(model.GetPar(int32_t(i)).GetSigma(), kSigDamped[i], 1e-3 * kSigDamped[i]) << i;
}

TEST_F(LSQNumObjTest, IdenticalDerivativesStillSolve)
{
   // y = p0 + (p1 + p2) x: p1 and p2 have identical derivative vectors.
   class Twin : public PolyModel
   {
   public:
      using PolyModel::PolyModel;
      const RealVector& GetLSQCalc(const unsigned int) const override
      {
         for (int32_t k = 0; k < mX.numElements(); ++k) mCalc(k) = mP[0] + (mP[1] + mP[2]) * mX(k);
         return mCalc;
      }
      const RealVector& GetLSQDeriv(const unsigned int f, RefinablePar& par) override
      {
         mLSQDeriv.Resize(mX.numElements());
         const bool offset = FindPar(par.GetPointer()) == 0;
         for (int32_t k = 0; k < mX.numElements(); ++k) mLSQDeriv(k) = offset ? 1 : mX(k);
         return mLSQDeriv;
      }
   };
   std::vector<double> x, y, s;
   for (int k = 0; k < 10; ++k)
   {
      x.push_back(k);
      y.push_back(0.5 + 1.5 * k);
      s.push_back(1);
   }
   Twin model(x, y, s, 3);
   LSQNumObj lsq;
   lsq.SetFittedObject(model);
   lsq.Refine();
   for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(model.mP[i])) << i;
   EXPECT_NEAR(model.mP[0], 0.5, 1e-4);
   EXPECT_NEAR(model.mP[1] + model.mP[2], 1.5, 1e-4);
   EXPECT_NEAR(model.mP[1], model.mP[2], 1e-4); // the minimum-norm split
}

TEST_F(LSQNumObjTest, BadInputRaisesAndLeavesOptimization)
{
   struct Case
   {
      const char* what;
      std::function<void(PolyModel&)> setup;
      const char* message;
   };
   const std::vector<Case> cases = {
      {"all parameters fixed", [](PolyModel& m) { m.FixAllPar(); },
       "LSQNumObj::Refine(): no free parameter to refine !"},
      {"calc shorter than obs",
       [](PolyModel& m)
       {
          m.mCalc.Resize(3);
          m.mX.Resize(3);
       },
       "LSQNumObj::Refine(): the calculated vector has 3 values, but there are 50 observed values !"},
      {"weights shorter than obs", [](PolyModel& m) { m.mWeight.Resize(10); },
       "LSQNumObj::Refine(): the weight vector has 10 values, but there are 50 observed values !"},
      {"integer thrown by the model", [](PolyModel& m) { m.mCalcHook = [] { throw int(2); }; },
       "LSQNumObj::Refine(): numerical failure (code 2) while computing the fitted object poly"},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.what);
      Fixture fx;
      PolyModel model(fx.x, fx.y, fx.s, 3);
      model.SetName("poly");
      c.setup(model);
      LSQNumObj lsq;
      lsq.SetFittedObject(model);
      EXPECT_EQ(RefineMessage(lsq), c.message);
      EXPECT_FALSE(model.IsBeingOptimized());
   }
   LSQNumObj empty;
   EXPECT_EQ(RefineMessage(empty), "LSQNumObj::Refine(): no object to refine !");
}

TEST_F(LSQNumObjTest, FittedObjectTreeRegisteredOnce)
{
   Fixture fx;
   PolyModel sub(fx.x, fx.y, fx.s, 1); // outlives its parent
   PolyModel a(fx.x, fx.y, fx.s, 3);
   a.AddSubObject(sub);
   LSQNumObj lsq;
   lsq.SetFittedObject(a);
   lsq.SetFittedObject(a);
   EXPECT_EQ(lsq.GetRefinedObjRegistry().GetCount(), 2);
   lsq.CollectParameters();
   EXPECT_EQ(lsq.GetParameterList().GetParCount(), 4);
   // The list shares the objects' parameters.
   EXPECT_EQ(&lsq.GetParameterList().GetPar(int32_t(3)), &sub.GetPar(int32_t(0)));
}
