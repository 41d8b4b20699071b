/*
 * Keeps one process-wide atomic count, raised by each guard's constructor and lowered by its
 * destructor, whichever thread runs them.
 */
#include "wxCryst/framework/OptimizationWorkers.h"

#include <atomic>

namespace Delmora
{

namespace
{
std::atomic<int> gWorkerCount{0};
}

OptimizationWorkerGuard::OptimizationWorkerGuard()
{
   ++gWorkerCount;
}
OptimizationWorkerGuard::~OptimizationWorkerGuard()
{
   --gWorkerCount;
}
int OptimizationWorkerGuard::Count()
{
   return gWorkerCount;
}

} // namespace Delmora
