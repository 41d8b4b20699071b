// Downhill-simplex (Nelder-Mead) local minimiser over the free parameters of the refined
// objects.
#ifndef DELMORA_SIMPLEXOBJ_H
#define DELMORA_SIMPLEXOBJ_H

#include <iosfwd>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/optim/OptimizationObj.h"

namespace Delmora
{

/// Nelder-Mead minimiser of OptimizationObj::GetLogLikelihood. The vertices are saved
/// parameter sets of the flat parameter list; they are all discarded at the end.
/// Internal: not registered, no window, no XML.
class SimplexObj : public OptimizationObj
{
public:
   explicit SimplexObj(const std::string& name = "");
   ~SimplexObj() override;

   /// Minimises from the current configuration. nbCycles = K allows K + 1 cycles and is
   /// decremented once per completed cycle; the loop also ends when the simplex has shrunk
   /// below 0.1 step in every parameter. finalCost and maxTime are not used.
   /// With no free parameter, or a free parameter that cannot move (step 0 or min == max),
   /// nothing is changed and a message is sent to the user.
   void Optimize(long& nbCycles, const bool silent = false, const REAL finalCost = 0,
                 const REAL maxTime = -1) override;
   /// Repeated Optimize calls from where the previous run ended; a negative nbRun runs
   /// until a stop is requested. nbRun ends at -1.
   void MultiRunOptimize(long& nbRun, long& nbCycles, const bool silent = false,
                         const REAL finalCost = 0, const REAL maxTime = -1) override;

   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   WXCrystObjBasic* GetWindow() const override;
   void DeleteWindow() override;
   void DetachWindow() override;

private:
   /// Moves the worst vertex to centroid + f x (worst - centroid) and evaluates the cost;
   /// the point replaces the worst vertex when it is better.
   REAL Trial(const REAL f);
   /// Mean of the saved free values of every vertex except `exclude`.
   void Centroid(const long exclude, std::vector<REAL>& c) const;

   // State of one Optimize call.
   std::vector<long> mVertex;     ///< saved-set id of each vertex
   std::vector<REAL> mVertexCost; ///< cost of each vertex
   std::vector<long> mFreeIndex;  ///< index in the parameter list of each free parameter
   long mWorst;
};

} // namespace Delmora

#endif
