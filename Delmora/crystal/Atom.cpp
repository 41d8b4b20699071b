// Atom: one scattering component, its parameters and text output.
#include "Delmora/crystal/Atom.h"

#include <cmath>
#include <iostream>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/SpaceGroup.h"
#include "Delmora/crystal/UnitCell.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

namespace
{
// Fractional part in [0, 1).
inline REAL ReduceUnit(const REAL v)
{
   REAL r = std::fmod(v, REAL(1));
   // fmod keeps the sign of its argument: -0.25 stays -0.25 and is moved to 0.75.
   if (r < 0) r += 1;
   return r;
}
} // namespace

// Makes a dummy atom: with no scattering power, InitParameters builds x, y and z but no occupancy.
Atom::Atom() : mpScattPowAtom(nullptr)
{
   ++mScattCompList;
   mScattCompList(0).power = nullptr;
   InitParameters();
}

Atom::Atom(const REAL x, const REAL y, const REAL z, const std::string& name,
           const ScatteringPower* pow)
   : mpScattPowAtom(nullptr)
{
   // The component entry must exist before Init, which writes the power into mScattCompList(0).
   ++mScattCompList;
   Init(x, y, z, name, pow, 1);
}

Atom::Atom(const REAL x, const REAL y, const REAL z, const std::string& name,
           const ScatteringPower* pow, const REAL occupancy)
   : mpScattPowAtom(nullptr)
{
   ++mScattCompList;
   Init(x, y, z, name, pow, occupancy);
}

// The parameters are not taken over from old, because they point at its coordinates. CopyFrom
// builds new ones on this atom's own members and then copies only their attributes.
Atom::Atom(const Atom& old) : RefinableObj(), Scatterer(old), mpScattPowAtom(nullptr)
{
   ++mScattCompList;
   CopyFrom(old);
}

Atom::~Atom() {}

const std::string& Atom::GetClassName() const
{
   static const std::string className = "Atom";
   return className;
}

void Atom::CopyFrom(const Atom& old)
{
   // Emptying the list before adding an entry keeps it at one component, whatever the atom held
   // before.
   mScattCompList.Clear();
   ++mScattCompList;
   Init(old.mXYZ(0), old.mXYZ(1), old.mXYZ(2), old.mName, old.mpScattPowAtom, old.mOccupancy);
   // A dummy atom's Init builds no parameter: make sure the position stays refinable.
   if (GetParCount() == 0) InitParameters();
   // Init has already set mName to the old name, so the occupancy parameter is looked up under the
   // same name in both atoms.
   const std::string names[4] = {"x", "y", "z", mName + "occup"};
   for (const std::string& n : names)
   {
      // A dummy atom has no occupancy parameter, so a name missing on either side is passed over.
      if (FindPar(n) < 0 || old.FindPar(n) < 0) continue;
      GetPar(n)->CopyAttributes(*old.GetPar(n));
   }
}

Atom* Atom::Clone() const
{
   return new Atom(*this);
}

// The name and the power are set first because InitParameters uses both. Without a power the
// occupancy becomes 0, whatever was passed, and the function returns before it touches parameters
// or clock.
void Atom::Init(const REAL x, const REAL y, const REAL z, const std::string& name,
                const ScatteringPower* pow, const REAL occupancy)
{
   mName = name;
   mpScattPowAtom = pow;
   mScattCompList(0).power = pow;
   mXYZ(0) = x;
   mXYZ(1) = y;
   mXYZ(2) = z;
   if (pow == nullptr)
   {
      mOccupancy = 0;
      return;
   }
   // Registering as a client changes only the power's bookkeeping.
   const_cast<ScatteringPower*>(pow)->AddClient(*this);
   mOccupancy = occupancy;
   // A full set is x, y, z and occupancy. An atom that was a dummy has three or none, so it is
   // rebuilt once it gets a power; a full set is kept.
   if (GetParCount() < 4) InitParameters();
   mClockScatterer.Tick();
}

int Atom::GetComponentCount() const
{
   return 1;
}

// The component is refilled from the members on each call, so the returned reference shows later
// changes only after another call. The power is not refreshed here; Init sets it. The list's clock
// ticks each time, even if nothing moved.
const ScatteringComponentList& Atom::GetComponentList() const
{
   ScatteringComponent& c = mScattCompList(0);
   c.x = mXYZ(0);
   c.y = mXYZ(1);
   c.z = mXYZ(2);
   c.occupancy = mOccupancy;
   mClockComponentList.Tick();
   return mScattCompList;
}

std::string Atom::GetComponentLabel(const int) const
{
   return mName;
}

void Atom::Print() const
{
   std::cout << "Atom ("
             << PaddedString(mpScattPowAtom != nullptr ? mpScattPowAtom->GetSymbol() : "", 4)
             << ") :" << PaddedString(mName, 16) << " at : " << RealField(mXYZ(0), 10, 4)
             << RealField(mXYZ(1), 10, 4) << RealField(mXYZ(2), 10, 4);
   if (mpScattPowAtom != nullptr)
      std::cout << ", Biso=" << RealField(mpScattPowAtom->GetBiso(), 10, 4)
                << ", Popu=" << RealField(mOccupancy, 10, 4);
   else
      std::cout << " DUMMY! ";
   std::cout << std::endl;
}

RealMatrix Atom::DrawnPositions(const bool onlyIndependent, const REAL xMin, const REAL xMax,
                                const REAL yMin, const REAL yMax, const REAL zMin,
                                const REAL zMax) const
{
   // The limits are ignored in this case: the result is one row, the atom's own position brought
   // into the unit cell.
   if (onlyIndependent)
   {
      RealMatrix m(1, 3);
      m(0, 0) = ReduceUnit(mXYZ(0));
      m(0, 1) = ReduceUnit(mXYZ(1));
      m(0, 2) = ReduceUnit(mXYZ(2));
      return m;
   }
   const RealMatrix eq = GetCrystal().GetSpaceGroup().GetEquivalentPositions(
      mXYZ(0), mXYZ(1), mXYZ(2), false, false, true);
   std::vector<REAL> kept;
   for (int32_t i = 0; i < eq.rows(); ++i)
   {
      const REAL x = ReduceUnit(eq(i, 0)), y = ReduceUnit(eq(i, 1)), z = ReduceUnit(eq(i, 2));
      // Starting from a position in the unit cell, the shifts reach one cell to either side: x =
      // 0.25 is tried at -0.75, 0.25 and 1.25. Limits wider than that are not filled further.
      for (int tx = -1; tx <= 1; ++tx)
         for (int ty = -1; ty <= 1; ++ty)
            for (int tz = -1; tz <= 1; ++tz)
            {
               const REAL xx = x + tx, yy = y + ty, zz = z + tz;
               // The comparisons are strict, so a position exactly on a limit is left out.
               if (xMin < xx && xx < xMax && yMin < yy && yy < yMax && zMin < zz && zz < zMax)
               {
                  kept.push_back(xx);
                  kept.push_back(yy);
                  kept.push_back(zz);
               }
            }
   }
   // kept holds x, y and z in a row for each position, so the count is a third of its size.
   const int32_t n = static_cast<int32_t>(kept.size() / 3);
   RealMatrix m(n, 3);
   for (int32_t i = 0; i < n; ++i)
      for (int j = 0; j < 3; ++j) m(i, j) = kept[3 * i + j];
   return m;
}

std::ostream& Atom::WritePovScene(std::ostream& os, const PovSceneOptions& options) const
{
   // A dummy atom has neither radius nor colour and writes nothing.
   if (mpScattPowAtom == nullptr) return os;
   const Crystal& cryst = GetCrystal();
   const RealMatrix pos = DrawnPositions(false, options.xMin, options.xMax, options.yMin,
                                         options.yMax, options.zMin, options.zMax);
   os << "// Description of Atom :" << mName << std::endl;
   for (int32_t i = 0; i < pos.rows(); ++i)
   {
      REAL x = pos(i, 0), y = pos(i, 1), z = pos(i, 2);
      // Converts the three local copies in place, from fractional to Cartesian coordinates; pos
      // stays fractional.
      cryst.FractToCart(x, y, z);
      os << "   DelmoraAtom(" << x << "," << y << "," << z << "," << mpScattPowAtom->GetRadius()
         << ","
         << "colour_" + mpScattPowAtom->GetName() << ")" << std::endl;
   }
   return os;
}

// Rebuilds the parameters from nothing, so calling it again adds no duplicates. They hold the
// addresses of mXYZ and mOccupancy and must not outlive or leave this atom. Attributes set on the
// former parameters are lost.
void Atom::InitParameters()
{
   mClockScatterer.Tick();
   ClearPar();
   const RefinableParType* categories[3] = {gCategoryTranslationX, gCategoryTranslationY,
                                            gCategoryTranslationZ};
   const char* names[3] = {"x", "y", "z"};
   for (int i = 0; i < 3; ++i)
   {
      RefinablePar p(names[i], &mXYZ(i), 0., 1., categories[i], REFPAR_DERIV_STEP_ABSOLUTE, false,
                     false, true, true, 1., 1.);
      p.AssignClock(mClockScatterer);
      AddPar(p);
   }
   if (mpScattPowAtom != nullptr)
   {
      RefinablePar p(mName + "occup", &mOccupancy, 0.01, 1., gCategoryOccupancy,
                     REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1., 1.);
      p.SetGlobalOptimStep(.2);
      p.AssignClock(mClockScatterer);
      AddPar(p);
   }
}

void Atom::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                 int32_t& firstGroup) const
{
   // A negative value means that no translation group has been opened yet, so an atom without a
   // match in obj uses up no group number.
   int32_t translationGroup = -1;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
   {
      for (int32_t j = 0; j < GetParCount(); ++j)
      {
         // Parameters are matched by address, because names such as "x" recur in other atoms.
         // Entries of groupIndex for parameters of other objects are left alone.
         if (&obj.GetPar(i) != &GetPar(j)) continue;
         if (obj.GetPar(i).GetType()->IsSameOrDescendantOf(gCategoryTranslation))
         {
            // Translations share one group and any other parameter gets its own. With firstGroup
            // at 5, the order x, y, z, occupancy gives 5, 5, 5, 6 and leaves firstGroup at 7.
            if (translationGroup < 0) translationGroup = firstGroup++;
            groupIndex(i) = translationGroup;
         }
         else
         {
            groupIndex(i) = firstGroup++;
         }
         break;
      }
   }
}

WXCrystObjBasic* Atom::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("Atom", parent, *this);
   return mpWXCrystObj;
}

const ScatteringPower& Atom::GetScatteringPower() const
{
   // A reference cannot stand for a missing power, so a dummy atom raises an exception here.
   if (mpScattPowAtom == nullptr)
      throw DelmoraException("Atom::GetScatteringPower(): " + mName + " is a dummy atom");
   return *mpScattPowAtom;
}

} // namespace Delmora
