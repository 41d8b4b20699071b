// The global optimisers: the optimisation object base and the Monte Carlo optimiser.
#ifndef DELMORA_GLOBALOPTIMOBJ_H
#define DELMORA_GLOBALOPTIMOBJ_H

#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/optim/MonteCarloObj.h"

#endif
