// Scattering points: what the structure factors read of a crystal model.
#ifndef DELMORA_SCATTERINGCOMPONENTLIST_H
#define DELMORA_SCATTERINGCOMPONENTLIST_H

#include <vector>

#include "Delmora/core/General.h"

namespace Delmora
{

class ScatteringPower;

/// One scattering point: fractional position (not reduced into the cell), occupancy,
/// the power that scatters there (null for a dummy atom, never owned) and the
/// dynamical occupancy correction the crystal multiplies the occupancy by.
struct ScatteringComponent
{
   ScatteringComponent();
   /// One line on standard output: x y z occupancy correction power-address [power name].
   void Print() const;

   REAL x;
   REAL y;
   REAL z;
   REAL occupancy;
   const ScatteringPower* power;
   REAL dynamicalOccupancyCorrection;
};

/// Ordered, growable list of components; element access checks the index.
class ScatteringComponentList
{
public:
   ScatteringComponentList() = default;

   int GetComponentCount() const { return static_cast<int>(mComponents.size()); }
   /// Read access; raises DelmoraException when i is out of range.
   const ScatteringComponent& operator()(const int i) const;
   /// Write access; raises DelmoraException when i is out of range.
   ScatteringComponent& operator()(const int i);
   /// Appends copies of all components of another list, in order.
   void operator+=(const ScatteringComponentList& rhs);
   /// Appends one default component.
   void operator++();
   /// Removes all components (the storage is kept for the next rebuild).
   void Clear() { mComponents.clear(); }
   void Print() const;

private:
   std::vector<ScatteringComponent> mComponents;
};

} // namespace Delmora

#endif
