// Damped least-squares (Levenberg-Marquardt) refinement of the free parameters of a
// refinable object against one of its least-squares functions.
#ifndef DELMORA_LSQNUMOBJ_H
#define DELMORA_LSQNUMOBJ_H

#include <map>
#include <string>
#include <utility>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

/// Fits the free parameters of an object (and of all its sub-objects) to the observed
/// values of one of its least-squares functions (GetLSQCalc/Obs/Weight/Deriv).
///
/// Each Refine() runs 10 damped Gauss-Newton cycles, writes a sigma into every refined
/// parameter and keeps R, Rw, chi-square, the correlation matrix and the covariance table
/// of the last completed cycle. Parameters without influence are fixed for good.
/// The fitted object always leaves the optimisation state when Refine() returns or raises.
class LSQNumObj
{
public:
   typedef std::map<std::pair<const RefinablePar*, const RefinablePar*>, REAL> CovarianceTable;

   explicit LSQNumObj(const std::string& name = "Unnamed LSQ object");
   LSQNumObj(const LSQNumObj&) = delete;
   LSQNumObj& operator=(const LSQNumObj&) = delete;
   ~LSQNumObj();

   /// Sets the fitted object and function, and registers the object with its sub-objects.
   void SetFittedObject(RefinableObj& obj, int functionIndex = 0);
   /// Rebuilds the parameter list from every object of the refined-object registry.
   void CollectParameters();
   /// Runs the refinement. Raises DelmoraException on divergence, when fewer than two
   /// parameters remain after fixing one without influence, when there is nothing to refine
   /// and when the least-squares vectors of the fitted object do not match in length.
   void Refine();

   const std::string& GetName() const { return mName; }
   REAL GetR() const { return mR; }
   REAL GetRw() const { return mRw; }
   REAL GetChiSquare() const { return mChiSq; }
   /// Signed correlations of the free parameters of the last completed cycle.
   const RealMatrix& GetCorrelationMatrix() const { return mCorrelMatrix; }
   /// chi-square x C(i,j) / (m - n) for every ordered pair; empty when m <= n.
   const CovarianceTable& GetCovarianceTable() const { return mCovarianceTable; }
   RefinableObj& GetParameterList() { return mRefParList; }
   const RefinableObj& GetParameterList() const { return mRefParList; }
   ObjRegistry<RefinableObj>& GetRefinedObjRegistry() { return mRecursiveRefinedObjList; }
   const ObjRegistry<RefinableObj>& GetRefinedObjRegistry() const
   {
      return mRecursiveRefinedObjList;
   }

private:
   ObjRegistry<RefinableObj> mRecursiveRefinedObjList;
   RefinableObj mRefParList;
   std::string mName;
   REAL mR;
   REAL mRw;
   REAL mChiSq;
   RealMatrix mCorrelMatrix;
   CovarianceTable mCovarianceTable;
   RealVector mObs;
   RealVector mWeight;
   long mIndexValuesSetLast;
   RefinableObj* mpRefinedObj;
   int mLSQFunctionIndex;
};

} // namespace Delmora

#endif
