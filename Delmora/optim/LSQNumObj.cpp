// Least-squares refinement.
#include "Delmora/optim/LSQNumObj.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include <newmat/newmat.h>
#include <newmat/newmatap.h>

namespace Delmora
{

namespace
{

const int kNbCycles = 10;
// This is both the first damping factor and the floor to which it returns after successful cycles.
const REAL kStartLambda = 0.01f;
const REAL kMaxLambda = 1e8f;
// A diagonal term of the damped normal matrix below this value means that the parameter does not
// change the calculated values.
const REAL kNoInfluence = 1e-20f;
// Eigenvalues at or below this fraction of the largest one are treated as zero when the matrix is
// inverted.
const double kEigenCut = 1e-5;

// Leaves the optimisation state of the fitted object however Refine() ends.
class LeaveOptimizationGuard
{
public:
   // The guard only leaves the optimisation state and never enters it, so it must be created right
   // after EnterOptimization() has succeeded.
   explicit LeaveOptimizationGuard(RefinableObj& obj) : mObj(obj) {}
   LeaveOptimizationGuard(const LeaveOptimizationGuard&) = delete;
   LeaveOptimizationGuard& operator=(const LeaveOptimizationGuard&) = delete;
   ~LeaveOptimizationGuard()
   {
      // The destructor may run while another exception is unwinding the stack, where a second one
      // leaving it would end the program.
      try
      {
         mObj.LeaveOptimization();
      }
      catch (...)
      {
      }
   }

private:
   RefinableObj& mObj;
};

// The loops over observations index every vector up to m without further checks, so each vector
// from the fitted object passes through here before it is used.
void CheckLength(const RealVector& v, long m, const char* what)
{
   if (v.numElements() != m)
   {
      std::ostringstream s;
      s << "LSQNumObj::Refine(): " << what << " has " << v.numElements()
        << " values, but there are " << m << " observed values !";
      throw DelmoraException(s.str());
   }
}

REAL WeightedChiSquare(const RealVector& obs, const RealVector& weight, const RealVector& calc)
{
   REAL chi2 = 0;
   const long m = obs.numElements();
   for (long k = 0; k < m; ++k)
   {
      const REAL d = obs(k) - calc(k);
      chi2 += weight(k) * d * d;
   }
   return chi2;
}

} // namespace

LSQNumObj::LSQNumObj(const std::string& name)
   : mRecursiveRefinedObjList(""), mRefParList(), mName(name), mR(0), mRw(0), mChiSq(0),
     mIndexValuesSetLast(-1), mpRefinedObj(nullptr), mLSQFunctionIndex(0)
{
   // The parameters in this list belong to the refined objects, which go on using them after the
   // list is cleared or destroyed.
   mRefParList.SetOwnsParameters(false);
}

LSQNumObj::~LSQNumObj() {}

void LSQNumObj::SetFittedObject(RefinableObj& obj, int functionIndex)
{
   // Only the address is kept, so the object must outlive its use here.
   mpRefinedObj = &obj;
   mLSQFunctionIndex = functionIndex;
   RegisterObjectTree(obj, mRecursiveRefinedObjList);
}

void LSQNumObj::CollectParameters()
{
   // Clearing first keeps repeated refinements from listing the same parameters several times.
   mRefParList.ClearPar();
   for (int32_t i = 0; i < mRecursiveRefinedObjList.GetCount(); ++i)
      mRefParList.AddPar(mRecursiveRefinedObjList.GetObj(i));
}

// Each cycle computes the derivatives once, then solves the damped normal equations with a growing
// damping factor until chi-square no longer rises noticeably. Sigmas, correlations, covariances
// and R factors are then rewritten from that accepted step. Parameters keep the values of the last
// accepted cycle when a later one diverges.
void LSQNumObj::Refine()
{
   if (mpRefinedObj == nullptr)
      throw DelmoraException("LSQNumObj::Refine(): no object to refine !");
   RefinableObj& obj = *mpRefinedObj;
   const unsigned int f = static_cast<unsigned int>(mLSQFunctionIndex);

   obj.EnterOptimization(false, false);
   LeaveOptimizationGuard leave(obj);
   try
   {
      mObs = obj.GetLSQObs(f);
      mWeight = obj.GetLSQWeight(f);
      const long m = mObs.numElements();
      CheckLength(mWeight, m, "the weight vector");

      CollectParameters();
      mRefParList.BuildFreeParameterList();
      long n = mRefParList.GetFreeParCount();
      if (n <= 0) throw DelmoraException("LSQNumObj::Refine(): no free parameter to refine !");
      if (m == 0) throw DelmoraException("LSQNumObj::Refine(): no observed value to fit !");

      REAL lambda = kStartLambda;
      {
         // This gives the reference chi-square that the first cycle has to match or improve.
         const RealVector& calc = obj.GetLSQCalc(f);
         CheckLength(calc, m, "the calculated vector");
         mChiSq = WeightedChiSquare(mObs, mWeight, calc);
      }
      mIndexValuesSetLast = mRefParList.CreateParamSet("LSQ Refinement-Last Cycle Values");

      RealVector calc0(m), calc(m);
      std::vector<std::vector<REAL>> deriv;
      std::vector<REAL> N, b;
      std::vector<double> C, shift;
      for (int cycle = 0; cycle < kNbCycles; ++cycle)
      {
         // Saved at the start of each cycle, so that every rejected step can be undone.
         mRefParList.SaveParamSet(mIndexValuesSetLast);
         // A copy is kept because the right-hand side b is rebuilt from it on each damping pass,
         // after the object has been computed at other parameter values.
         calc0 = obj.GetLSQCalc(f);
         CheckLength(calc0, m, "the calculated vector");

         deriv.assign(n, std::vector<REAL>(m));
         // Row i of deriv belongs to free parameter i. The values are copied out, so later calls
         // on the object cannot change them.
         for (long i = 0; i < n; ++i)
         {
            const RealVector& d = obj.GetLSQDeriv(f, mRefParList.GetFreePar(i));
            CheckLength(d, m, "a derivative vector");
            for (long k = 0; k < m; ++k) deriv[i][k] = d(k);
         }

         // A rejected pass returns the parameters to the start of the cycle, so the derivatives
         // stay valid and only the damping changes.
         for (;;)
         { // one pass per tried damping factor
            for (;;)
            { // normal equations, dropping the parameters without influence
               N.assign(n * n, 0);
               b.assign(n, 0);
               for (long i = 0; i < n; ++i)
               {
                  const std::vector<REAL>& di = deriv[i];
                  // Only the lower triangle is summed; the product is symmetric and is mirrored
                  // into the upper one.
                  for (long j = 0; j <= i; ++j)
                  {
                     const std::vector<REAL>& dj = deriv[j];
                     REAL sum = 0;
                     for (long k = 0; k < m; ++k) sum += mWeight(k) * di[k] * dj[k];
                     N[i * n + j] = sum;
                     N[j * n + i] = sum;
                  }
                  REAL sum = 0;
                  for (long k = 0; k < m; ++k) sum += mWeight(k) * di[k] * (mObs(k) - calc0(k));
                  b[i] = sum;
               }
               // Damping enlarges the diagonal only. A small lambda stays close to the
               // Gauss-Newton step, while a large one shortens the step and turns it towards the
               // gradient direction.
               for (long i = 0; i < n; ++i) N[i * n + i] *= (1 + lambda);

               long useless = -1;
               // The comparison is negated because NaN fails every comparison: a NaN term counts
               // as useless instead of reaching the square root below.
               for (long i = 0; i < n; ++i)
                  if (!(N[i * n + i] >= kNoInfluence))
                  { // also catches NaN
                     useless = i;
                     break;
                  }
               if (useless < 0) break;
               // One parameter is dropped at a time, then the matrix is built again. Nothing here
               // frees it afterwards, so it stays fixed in later cycles too.
               mRefParList.GetFreePar(useless).SetIsFixed(true);
               mRefParList.BuildFreeParameterList();
               n = mRefParList.GetFreeParCount();
               if (n < 2)
                  throw DelmoraException(
                     "LSQNumObj::Refine(): not enough (1) parameters after fixing one...");
               // Removing the matching row keeps deriv aligned with the shortened free parameter
               // list.
               deriv.erase(deriv.begin() + useless);
            }

            // Scaled, symmetric, pseudo-inverse of the damped normal matrix.
            std::vector<double> s(n);
            // Dividing row and column by the root of the diagonal gives every parameter a unit
            // diagonal, so the eigenvalue cut does not depend on parameter units. With diagonals 4
            // and 100, an off-diagonal 10 becomes 10 / (2 x 10) = 0.5.
            for (long i = 0; i < n; ++i) s[i] = 1.0 / std::sqrt(double(N[i * n + i]));
            NEWMAT::SymmetricMatrix A(static_cast<int>(n));
            for (long i = 0; i < n; ++i)
               for (long j = 0; j <= i; ++j)
                  A(static_cast<int>(i + 1), static_cast<int>(j + 1)) =
                     double(N[i * n + j]) * s[i] * s[j];
            NEWMAT::DiagonalMatrix L;
            NEWMAT::Matrix V;
            NEWMAT::EigenValues(A, L, V);
            const double lmax = L.MaximumAbsoluteValue();
            NEWMAT::DiagonalMatrix Linv(static_cast<int>(n));
            // Directions that the data hardly determine get an inverse of 0 instead of a huge one,
            // so strongly correlated parameters do not produce wild shifts.
            for (int i = 1; i <= n; ++i) Linv(i) = (L(i) > kEigenCut * lmax) ? 1.0 / L(i) : 0.0;
            const NEWMAT::Matrix Ainv = V * Linv * V.t();
            C.assign(n * n, 0);
            shift.assign(n, 0);
            // Applying the scale factors again on both sides brings the inverse back to the
            // original parameter units.
            for (long i = 0; i < n; ++i)
               for (long j = 0; j < n; ++j)
                  C[i * n + j] =
                     s[i] * Ainv(static_cast<int>(i + 1), static_cast<int>(j + 1)) * s[j];
            for (long i = 0; i < n; ++i)
               for (long j = 0; j < n; ++j) shift[i] += C[i * n + j] * double(b[j]);

            for (long i = 0; i < n; ++i) mRefParList.GetFreePar(i).Shift(REAL(shift[i]));

            calc = obj.GetLSQCalc(f);
            CheckLength(calc, m, "the calculated vector");
            const REAL newChiSq = WeightedChiSquare(mObs, mWeight, calc);
            // A rise of up to 0.01% is accepted, so rounding at the minimum does not look like
            // divergence. A NaN chi-square fails the test and is rejected.
            if (newChiSq <= 1.0001f * mChiSq)
            {
               mChiSq = newChiSq;
               break;
            }
            // The restore comes before the divergence test, so the exception leaves the parameters
            // at the start of this cycle. From 0.01, the seventeenth rejection in a row takes
            // lambda to about 1.7e8 and raises it.
            mRefParList.RestoreParamSet(mIndexValuesSetLast);
            lambda *= 4;
            if (lambda > kMaxLambda)
               throw DelmoraException("LSQNumObj::Refine():Levenberg-Marquardt diverging !");
         }
         // One rejection followed by success takes lambda from 0.01 to 0.04 and back to 0.01.
         lambda = std::max(REAL(lambda * 0.25f), kStartLambda);

         // Standard uncertainties; with no more observations than parameters there is no
         // degree of freedom left and every sigma is 0.
         for (long i = 0; i < n; ++i)
         {
            RefinablePar& par = mRefParList.GetFreePar(i);
            // Each variance is scaled by chi-square per degree of freedom: C(i,i) = 0.04,
            // chi-square 200 and m - n = 50 give sqrt(0.04 x 4) = 0.4.
            if (m > n)
               par.SetSigma(REAL(std::sqrt(C[i * n + i] * double(mChiSq) / double(m - n))));
            else
               par.SetSigma(0);
            if (par.HasClock() && par.GetClock() != nullptr) par.GetClock()->Tick();
         }

         mCorrelMatrix.Resize(static_cast<int32_t>(n), static_cast<int32_t>(n));
         for (long i = 0; i < n; ++i)
            for (long j = 0; j < n; ++j)
            {
               // A parameter whose variance was cut to 0 by the pseudo-inverse gets correlation 0
               // instead of a division by zero.
               const double cc = C[i * n + i] * C[j * n + j];
               mCorrelMatrix(static_cast<int32_t>(i), static_cast<int32_t>(j)) =
                  cc > 0 ? REAL(C[i * n + j] / std::sqrt(cc)) : REAL(0);
            }

         // Cleared in each cycle, so entries for parameters fixed since then do not linger and the
         // table stays empty when m <= n.
         mCovarianceTable.clear();
         if (m > n)
            for (long i = 0; i < n; ++i)
               for (long j = 0; j < n; ++j)
                  mCovarianceTable[std::make_pair(&mRefParList.GetFreePar(i),
                                                  &mRefParList.GetFreePar(j))] =
                     REAL(double(mChiSq) * C[i * n + j] / double(m - n));

         REAL sumDiff2 = 0, sumObs2 = 0, sumWObs2 = 0;
         for (long k = 0; k < m; ++k)
         {
            const REAL d = mObs(k) - calc(k);
            sumDiff2 += d * d;
            sumObs2 += mObs(k) * mObs(k);
            sumWObs2 += mWeight(k) * mObs(k) * mObs(k);
         }
         mR = std::sqrt(sumDiff2 / sumObs2);
         mRw = std::sqrt(mChiSq / sumWObs2);
      }
   }
   catch (const DelmoraException&)
   {
      // Errors raised above already carry their message and pass unchanged; the handlers below
      // turn integer codes and matrix library errors into the same exception type.
      throw;
   }
   catch (int code)
   {
      std::ostringstream s;
      s << "LSQNumObj::Refine(): numerical failure (code " << code
        << ") while computing the fitted object " << obj.GetName();
      throw DelmoraException(s.str());
   }
   catch (const RBD_COMMON::BaseException&)
   {
      const char* what = RBD_COMMON::BaseException::what();
      throw DelmoraException(std::string("LSQNumObj::Refine(): matrix error: ") +
                             (what != nullptr ? what : ""));
   }
}

} // namespace Delmora
