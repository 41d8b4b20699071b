// Lists of scattering components.
#include "Delmora/crystal/ScatteringComponentList.h"

#include <iostream>

#include "Delmora/crystal/ScatteringPower.h"

namespace Delmora
{

// Starts as a dummy: no scattering power and zero occupancy, until the owner fills it in.
ScatteringComponent::ScatteringComponent()
   : x(0), y(0), z(0), occupancy(0), power(nullptr), dynamicalOccupancyCorrection(0)
{
}

void ScatteringComponent::Print() const
{
   // The address shows which components share one scattering power; a dummy prints a null pointer
   // and no name.
   std::cout << x << " " << y << " " << z << " " << occupancy << " " << dynamicalOccupancyCorrection
             << " " << static_cast<const void*>(power);
   if (power != nullptr) std::cout << " " << power->GetName();
   std::cout << std::endl;
}

const ScatteringComponent& ScatteringComponentList::operator()(const int i) const
{
   // An index equal to the count is rejected too. The whole list is printed before the exception,
   // to show what it held.
   if (i >= GetComponentCount())
   {
      Print();
      throw DelmoraException("ScatteringComponentList::operator()(i)::i>mNbComponent!!");
   }
   if (i < 0) throw DelmoraException("ScatteringComponentList::operator()&(i)::i<0!!");
   return mComponents[i];
}

ScatteringComponent& ScatteringComponentList::operator()(const int i)
{
   if (i >= GetComponentCount())
   {
      Print();
      throw DelmoraException("ScatteringComponentList::operator()&(i)::i>mNbComponent!!");
   }
   if (i < 0) throw DelmoraException("ScatteringComponentList::operator()&(i):: i<0!!");
   return mComponents[i];
}

void ScatteringComponentList::operator+=(const ScatteringComponentList& rhs)
{
   // std::vector::insert must not be given a range from the vector itself, so self-appending has
   // its own path: a, b becomes a, b, a, b.
   if (&rhs == this)
   {
      // Appending a list to itself: copy the original range by index, the vector may move.
      const std::size_t n = mComponents.size();
      mComponents.reserve(2 * n);
      for (std::size_t i = 0; i < n; ++i) mComponents.push_back(mComponents[i]);
      return;
   }
   mComponents.insert(mComponents.end(), rhs.mComponents.begin(), rhs.mComponents.end());
}

void ScatteringComponentList::operator++()
{
   // Growth may move the storage, so references to components taken earlier must not be used
   // afterwards.
   mComponents.emplace_back();
}

void ScatteringComponentList::Print() const
{
   std::cout << "Number of Scattering components:" << GetComponentCount() << std::endl;
   // Reads mComponents directly because operator() itself calls Print on a bad index.
   for (int i = 0; i < GetComponentCount(); ++i)
   {
      std::cout << i << ":";
      mComponents[i].Print();
   }
}

} // namespace Delmora
