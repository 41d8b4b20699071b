// Scatterer base class: position, occupancy, colour.
#include "Delmora/crystal/Scatterer.h"

#include <iostream>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

//######################################################################
// Scatterer
//######################################################################
Scatterer::Scatterer() : mXYZ(3), mOccupancy(1), mColourName("White"), mpCryst(nullptr)
{
   mXYZ(0) = mXYZ(1) = mXYZ(2) = 0;
   mColourRGB[0] = mColourRGB[1] = mColourRGB[2] = 1;
   // A virtual call made during construction runs Scatterer's own version, so an override in a
   // derived class has no effect here.
   InitRGBColour();
   gScattererRegistry.Register(*this);
   mClockMaster.AddChild(mClockScatterer);
}

// RefinableObj is a virtual base, built by the most derived class, so the name is copied by hand
// and no parameters or clocks are taken over here. The copy keeps the crystal pointer, though
// nothing here inserts it into that crystal.
Scatterer::Scatterer(const Scatterer& old)
   : RefinableObj(), mXYZ(old.mXYZ), mOccupancy(old.mOccupancy), mColourName(old.mColourName),
     mpCryst(old.mpCryst)
{
   mName = old.mName;
   mColourRGB[0] = mColourRGB[1] = mColourRGB[2] = 1;
   InitRGBColour();
   gScattererRegistry.Register(*this);
   mClockMaster.AddChild(mClockScatterer);
}

Scatterer::~Scatterer()
{
   // Pairs with the Register call in both constructors, so the global registry does not keep a
   // destroyed object.
   gScattererRegistry.Unregister(*this);
}

const std::string& Scatterer::GetClassName() const
{
   static const std::string className = "Scatterer";
   return className;
}

void Scatterer::SetX(const REAL x)
{
   // The parameter is found by the address of the coordinate, so mXYZ must keep its storage once
   // parameters exist. Without a matching parameter the call silently changes nothing; SetY and
   // SetZ work alike.
   RefinablePar* p = GetPar(&mXYZ(0));
   if (p != nullptr) p->SetValue(x);
}

void Scatterer::SetY(const REAL y)
{
   RefinablePar* p = GetPar(&mXYZ(1));
   if (p != nullptr) p->SetValue(y);
}

void Scatterer::SetZ(const REAL z)
{
   RefinablePar* p = GetPar(&mXYZ(2));
   if (p != nullptr) p->SetValue(z);
}

void Scatterer::SetOccupancy(const REAL occupancy)
{
   // No parameter lookup is made here, so a fixed occupancy parameter does not block the change.
   mClockScatterer.Tick();
   mOccupancy = occupancy;
}

const std::string& Scatterer::GetColourName() const
{
   return mColourName;
}

const float* Scatterer::GetColourRGB() const
{
   return mColourRGB;
}

void Scatterer::InitRGBColour()
{
   if (!LookUpColour(mColourName, mColourRGB))
   {
      // An unknown name stays in mColourName; just the RGB values fall back to white.
      std::cout << "Could not find colour:" << mColourName << " for scaterrer " << GetName()
                << std::endl;
      mColourRGB[0] = mColourRGB[1] = mColourRGB[2] = 1;
   }
}

void Scatterer::SetColour(const std::string& colourName)
{
   mColourName = colourName;
   InitRGBColour();
}

WXCrystObjBasic* Scatterer::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("Scatterer", parent, *this);
   return mpWXCrystObj;
}

const Crystal& Scatterer::GetCrystal() const
{
   if (mpCryst == nullptr)
      throw DelmoraException("Scatterer::GetCrystal(): " + GetName() + " is not in a crystal");
   return *mpCryst;
}

Crystal& Scatterer::GetCrystal()
{
   if (mpCryst == nullptr)
      throw DelmoraException("Scatterer::GetCrystal(): " + GetName() + " is not in a crystal");
   return *mpCryst;
}

} // namespace Delmora
