// Counts the running optimisation worker threads, so that closing the program or deleting
// objects waits for them. No wx include.
#ifndef WXCRYST_OPTIMIZATIONWORKERS_H
#define WXCRYST_OPTIMIZATIONWORKERS_H

namespace Delmora
{

/// Held by an optimisation worker for its whole life (its final save included).
class OptimizationWorkerGuard
{
public:
   OptimizationWorkerGuard();
   ~OptimizationWorkerGuard();
   OptimizationWorkerGuard(const OptimizationWorkerGuard&) = delete;
   OptimizationWorkerGuard& operator=(const OptimizationWorkerGuard&) = delete;
   /// Number of workers alive.
   static int Count();
};

} // namespace Delmora

#endif
