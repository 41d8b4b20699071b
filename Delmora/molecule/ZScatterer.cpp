// Z-matrix scatterers: atoms placed by bond lengths and angles, pivot and orientation.
#include "Delmora/molecule/ZScatterer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "Delmora/core/WindowHooks.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/GlobalScatteringPower.h"
#include "Delmora/optim/MonteCarloObj.h"

namespace Delmora
{

namespace
{
const REAL kTwoPi = REAL(6.2831855);
// Degrees per radian, passed as the scale of the angle parameters, whose stored values stay in
// radians.
const REAL kDegree = REAL(57.29578);

// Unused trailing numbers are ignored by the shorter formats. Four int values of up to 11
// characters with three dashes need 48 bytes with the terminator, so the buffer suffices for the
// names below.
std::string Format(const char* format, const int a, const int b = 0, const int c = 0,
                   const int d = 0)
{
   char buffer[64];
   std::snprintf(buffer, sizeof(buffer), format, a, b, c, d);
   return buffer;
}

std::string LengthName(const int n, const int b)
{
   // Atom 3 bonded to atom 1 gives "Length3-1". The numbers are 0-based indices, so the name goes
   // stale when a reference changes, and RenameAtomParameters makes it again.
   return "Length" + Format("%d-%d", n, b);
}
std::string AngleName(const int n, const int b, const int a)
{
   return "Angle" + Format("%d-%d-%d", n, b, a);
}
std::string DihedralName(const int n, const int b, const int a, const int d)
{
   return "Dihed" + Format("%d-%d-%d-%d", n, b, a, d);
}
std::string OccupancyName(const int n)
{
   return "Occupancy" + Format("%d", n);
}
} // namespace

//----------------------------------------------------------------------------------------
// ZAtom

ZAtom::ZAtom(ZScatterer& scatterer, const ScatteringPower* power, const int bondAtom,
             const REAL bondLength, const int angleAtom, const REAL bondAngle,
             const int dihedralAtom, const REAL dihedralAngle, const REAL occupancy,
             const std::string& name)
   : mpScatteringPower(power), mBondAtomIndex(bondAtom), mAngleAtomIndex(angleAtom),
     mDihedralAtomIndex(dihedralAtom), mBondDistance(bondLength), mValenceAngle(bondAngle),
     mTorsionAngle(dihedralAngle), mAtomOccupancy(occupancy), mAtomName(name),
     mpZScatterer(&scatterer), mpAtomWindow(nullptr)
{
}

ZAtom::~ZAtom()
{
   if (mpAtomWindow != nullptr)
   {
      // The member is cleared before the window is destroyed, so code that runs during the
      // destruction already finds no window here.
      WXCrystObjBasic* win = mpAtomWindow;
      mpAtomWindow = nullptr;
      WindowDestroy(win);
   }
}

const std::string& ZAtom::GetClassName() const
{
   static const std::string name = "ZAtom";
   return name;
}

void ZAtom::SetScatteringPower(const ScatteringPower* power)
{
   if (power == mpScatteringPower) return;
   mpScatteringPower = power;
   // A change to or from null turns a scattering atom into a dummy or back, which alters the
   // number of components and their mapping to atoms, so the scatterer redoes both.
   mpZScatterer->RebuildComponents();
}

WXCrystObjBasic* ZAtom::WXCreate(WXCrystObjBasic* parent)
{
   mpAtomWindow = CreateObjWindow("ZAtom", parent, *this);
   return mpAtomWindow;
}

//----------------------------------------------------------------------------------------
// ZScatterer: construction

ZScatterer::ZScatterer(const std::string& name, Crystal& crystal)
   : mAtomCount(0), mDummyAtomCount(0), mOrientPhi(0), mOrientChi(0), mOrientPsi(0),
     mAtomList("List of ZAtoms"), mPivotAtom(0), mOrientationMatrix(3, 3), mGlobalPowerMode(false),
     mpGlobalPower(nullptr), mpMoveMinimizer(nullptr)
{
   mName = name;
   mpCryst = &crystal;
   // With no atoms yet, this makes the position, overall occupancy and orientation parameters.
   // AddAtom appends those of each atom.
   InitParameters();
}

// Parameters point at the values of the object that owns them, so they cannot be taken over from
// the source. They are made anew on this object's values, the atoms are added again one by one,
// and the parameter attributes are carried over at the end.
ZScatterer::ZScatterer(const ZScatterer& old)
   : RefinableObj(), Scatterer(old), mAtomCount(0), mDummyAtomCount(0), mOrientPhi(old.mOrientPhi),
     mOrientChi(old.mOrientChi), mOrientPsi(old.mOrientPsi), mPivotAtom(old.mPivotAtom),
     mOrientationMatrix(old.mOrientationMatrix), mGlobalPowerMode(false), mpGlobalPower(nullptr),
     mpMoveMinimizer(nullptr)
{
   InitParameters();
   for (int i = 0; i < old.mAtomCount; ++i)
   {
      const ZAtom& a = old.GetZAtom(i);
      AddAtom(a.GetName(), a.GetScatteringPower(), a.GetBondAtom(), a.GetBondLength(),
              a.GetAngleAtom(), a.GetBondAngle(), a.GetDihedralAtom(), a.GetDihedralAngle(),
              a.GetOccupancy());
   }
   // This has to follow the atoms, since AddAtom throws in global mode, and precede the attribute
   // copy, since a switch of mode rebuilds the parameters with default attributes.
   SetUseGlobalScatteringPower(old.mGlobalPowerMode);
   // Attributes of the parameters present on both sides, matched by the value they hold.
   auto copy = [this, &old](const REAL* mine, const REAL* theirs)
   {
      // Each side is searched by the address of its own value, so names and order play no part.
      // Atom parameters are absent in global mode and are then skipped.
      const long i = FindPar(mine), j = old.FindPar(theirs);
      if (i >= 0 && j >= 0) GetPar(i).CopyAttributes(old.GetPar(j));
   };
   for (int k = 0; k < 3; ++k) copy(&mXYZ(k), &old.mXYZ(k));
   copy(&mOccupancy, &old.mOccupancy);
   copy(&mOrientPhi, &old.mOrientPhi);
   copy(&mOrientChi, &old.mOrientChi);
   copy(&mOrientPsi, &old.mOrientPsi);
   for (int i = 0; i < mAtomCount; ++i)
   {
      ZAtom& a = GetZAtom(i);
      const ZAtom& b = old.GetZAtom(i);
      copy(a.BondLengthPtr(), b.BondLengthPtr());
      copy(a.BondAnglePtr(), b.BondAnglePtr());
      copy(a.DihedralAnglePtr(), b.DihedralAnglePtr());
      copy(a.OccupancyPtr(), b.OccupancyPtr());
   }
}

ZScatterer::~ZScatterer()
{
   // The move minimizer refers back to this scatterer and goes first. The global power is taken
   // out of the crystal before it is deleted, so that the registry does not keep a dangling
   // pointer.
   delete mpMoveMinimizer;
   if (mpGlobalPower != nullptr)
   {
      RemoveGlobalPowerFromCrystal();
      delete mpGlobalPower;
   }
   // The pointers are copied out because the list is emptied before the atoms are deleted, so it
   // never holds a deleted atom.
   const std::vector<ZAtom*> atoms(mAtomList.begin(), mAtomList.end());
   mAtomList.UnregisterAll();
   for (ZAtom* a : atoms) delete a;
}

ZScatterer* ZScatterer::Clone() const
{
   return new ZScatterer(*this);
}

const std::string& ZScatterer::GetClassName() const
{
   static const std::string name = "ZScatterer";
   return name;
}

void ZScatterer::Print() const {}

WXCrystObjBasic* ZScatterer::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("ZScatterer", parent, *this);
   return mpWXCrystObj;
}

const ZAtom& ZScatterer::GetZAtom(const int i) const
{
   if (i < 0 || i >= mAtomList.GetCount())
      throw DelmoraException("ZScatterer::GetZAtom(): no atom " + std::to_string(i) + " in " +
                             GetName());
   return mAtomList.GetObj(i);
}

ZAtom& ZScatterer::GetZAtom(const int i)
{
   // Borrows the range check of the const version. The cast is valid because this object is not
   // const here.
   return const_cast<ZAtom&>(static_cast<const ZScatterer&>(*this).GetZAtom(i));
}

void ZScatterer::SetPivotAtom(const int i)
{
   if (i < 0 || i >= mAtomCount)
      throw DelmoraException("ZScatterer::SetPivotAtom(): no atom " + std::to_string(i) + " in " +
                             GetName());
   // The pivot is the atom that UpdateCoordinates puts at the scatterer's position. That position
   // is not adjusted here, so choosing another pivot shifts the whole group of atoms.
   mPivotAtom = i;
   mClockScatterer.Tick();
}

// The arguments come as chi, phi, psi, unlike the phi, chi, psi order used for the parameters. All
// three are REAL, so the compiler does not notice a swap.
void ZScatterer::SetOrientationDirect(const REAL chi, const REAL phi, const REAL psi)
{
   mClockScatterer.Tick();
   mOrientChi = chi;
   mClockScatterer.Tick();
   mOrientPhi = phi;
   mClockScatterer.Tick();
   mOrientPsi = psi;
}

//----------------------------------------------------------------------------------------
// Parameters

void ZScatterer::AddScattererPar(const std::string& name, REAL* value, const REAL min,
                                 const REAL max, const RefinableParType* type, const bool limited,
                                 const bool fixed, const bool used, const bool periodic,
                                 const REAL period, const REAL scale)
{
   // The constructor takes the scale before the period, while this method takes the period first.
   // Keep the exchange when changing either list.
   RefinablePar p(name, value, min, max, type, REFPAR_DERIV_STEP_ABSOLUTE, limited, fixed, used,
                  periodic, scale, period);
   // A change made through the parameter then ticks the scatterer's clock, which is what tells
   // UpdateCoordinates that its results are out of date.
   p.AssignClock(mClockScatterer);
   AddPar(p);
}

void ZScatterer::AddOrientationPars()
{
   AddScattererPar("Phi", &mOrientPhi, 0, kTwoPi, gCategoryOrientation, false, false, true, true,
                   kTwoPi, kDegree);
   AddScattererPar("Chi", &mOrientChi, 0, kTwoPi, gCategoryOrientation, false, false, true, true,
                   kTwoPi, kDegree);
   AddScattererPar("Psi", &mOrientPsi, 0, kTwoPi, gCategoryOrientation, false, false, true, true,
                   kTwoPi, kDegree);
}

void ZScatterer::InitParameters()
{
   // Starts from nothing, so fixed flags and limits set on earlier parameters are lost. Callers
   // that need them must copy them back, as the copy constructor does.
   ClearPar();
   const RefinableParType* translation[3] = {gCategoryTranslationX, gCategoryTranslationY,
                                             gCategoryTranslationZ};
   const char* names[3] = {"x", "y", "z"};
   // Positions are fractional, hence the period of one cell edge.
   for (int i = 0; i < 3; ++i)
      AddScattererPar(names[i], &mXYZ(i), 0, 1, translation[i], false, false, true, true, 1, 1);
   AddScattererPar("Occupancy", &mOccupancy, 0, 1, gCategoryOccupancy, true, true, true, false, 1,
                   1);
   // In global mode the scatterer acts as a single point, so it has neither orientation nor atom
   // parameters.
   if (mGlobalPowerMode) return;
   AddOrientationPars();
   for (int i = 0; i < mAtomCount; ++i)
   {
      ZAtom& a = GetZAtom(i);
      const int b = a.GetBondAtom(), an = a.GetAngleAtom(), d = a.GetDihedralAtom();
      const REAL length = a.GetBondLength();
      // The limits are 10 percent either side of the present length, 1.35 to 1.65 for 1.5, unlike
      // the fixed 1 to 5 of AddAtom. Atom 0 has no bond, atom 1 no angle and atom 2 no dihedral;
      // those parameters exist but are marked unused.
      AddScattererPar(LengthName(i, b), a.BondLengthPtr(), REAL(0.9 * double(length)),
                      REAL(1.1 * double(length)), gCategoryBondLength, true, false, i >= 1, false,
                      1, 1);
      AddScattererPar(AngleName(i, b, an), a.BondAnglePtr(), 0, kTwoPi, gCategoryBondAngle, false,
                      false, i >= 2, true, kTwoPi, kDegree);
      AddScattererPar(DihedralName(i, b, an, d), a.DihedralAnglePtr(), 0, kTwoPi,
                      gCategoryDihedralAngle, false, false, i >= 3, true, kTwoPi, kDegree);
      if (a.GetScatteringPower() != nullptr)
         AddScattererPar(OccupancyName(i), a.OccupancyPtr(), 0, 1, gCategoryOccupancy, true, true,
                         true, false, 1, 1);
   }
}

void ZScatterer::RenameAtomParameters(const int n)
{
   ZAtom& a = GetZAtom(n);
   const int b = a.GetBondAtom(), an = a.GetAngleAtom(), d = a.GetDihedralAtom();
   // Each parameter is found by the address of its value, since its old name may hold outdated
   // indices. One that does not exist, as in global mode, is skipped.
   const long il = FindPar(a.BondLengthPtr());
   if (il >= 0) GetPar(il).SetName(LengthName(n, b));
   const long ia = FindPar(a.BondAnglePtr());
   if (ia >= 0) GetPar(ia).SetName(AngleName(n, b, an));
   const long id = FindPar(a.DihedralAnglePtr());
   if (id >= 0) GetPar(id).SetName(DihedralName(n, b, an, d));
}

void ZScatterer::AddAtom(const std::string& name, const ScatteringPower* power, const int bondAtom,
                         const REAL bondLength, const int angleAtom, const REAL bondAngle,
                         const int dihedralAtom, const REAL dihedralAngle, const REAL occupancy)
{
   if (mGlobalPowerMode)
      throw DelmoraException("ZScatterer::AddAtom(() Cannot add an atom ! You are using the "
                             "Global ScatteringPower approximation !!");
   const int n = mAtomCount;
   // A reference is checked from the first atom that uses it: bond from 1, angle from 2, dihedral
   // from 3. Pointing backwards is what lets UpdateCoordinates place the atoms in one pass in list
   // order.
   auto check = [&](const int index, const int from, const char* what)
   {
      if (n >= from && (index < 0 || index >= n))
         throw DelmoraException("ZScatterer::AddAtom(): " + std::string(what) + " " +
                                std::to_string(index) + " of atom " + std::to_string(n) + " (" +
                                name + ") in " + GetName() + " is not an earlier atom");
   };
   check(bondAtom, 1, "bond atom");
   check(angleAtom, 2, "angle atom");
   check(dihedralAtom, 3, "dihedral atom");
   // The atom lives on the heap because the parameters made next point into it, so its address
   // must not change. The unique_ptr owns it until it is registered.
   std::unique_ptr<ZAtom> atom(new ZAtom(*this, power, bondAtom, bondLength, angleAtom, bondAngle,
                                         dihedralAtom, dihedralAngle, occupancy, name));
   AddScattererPar(LengthName(n, bondAtom), atom->BondLengthPtr(), 1, 5, gCategoryBondLength, true,
                   false, n >= 1, false, 1, 1);
   AddScattererPar(AngleName(n, bondAtom, angleAtom), atom->BondAnglePtr(), 0, kTwoPi,
                   gCategoryBondAngle, false, false, n >= 2, true, kTwoPi, kDegree);
   AddScattererPar(DihedralName(n, bondAtom, angleAtom, dihedralAtom), atom->DihedralAnglePtr(), 0,
                   kTwoPi, gCategoryDihedralAngle, false, false, n >= 3, true, kTwoPi, kDegree);
   AddScattererPar(OccupancyName(n), atom->OccupancyPtr(), 0, 1, gCategoryOccupancy, true, true,
                   true, false, 1, 1);
   mAtomList.Register(*atom.release());
   if (power != nullptr)
   {
      ++mComponents;
      // The new component's number is the count of scattering atoms before this one. For C, a
      // dummy, then O, the O has n = 2 with one dummy, so it becomes component 1, which maps to
      // atom 2.
      const int k = n - mDummyAtomCount;
      mComponents(k).power = power;
      mComponentAtomIndex.ResizeKeep(k + 1);
      mComponentAtomIndex(k) = n;
   }
   else
      ++mDummyAtomCount;
   ++mAtomCount;
   mClockScatterer.Tick();
}

// Recomputes the dummy count and the component-to-atom map from the atoms' present powers. In
// normal mode the component list is made again too, but its positions and occupancies are filled
// in later by UpdateComponentList.
void ZScatterer::RebuildComponents()
{
   std::vector<int> scattering;
   for (int i = 0; i < mAtomCount; ++i)
      if (GetZAtom(i).GetScatteringPower() != nullptr) scattering.push_back(i);
   const int n = int(scattering.size());
   mDummyAtomCount = mAtomCount - n;
   mComponentAtomIndex.Resize(n);
   for (int k = 0; k < n; ++k) mComponentAtomIndex(k) = scattering[size_t(k)];
   if (mGlobalPowerMode)
   {
      // The power averages a private copy, taken out of global mode: take a new one.
      if (mpGlobalPower != nullptr)
      {
         // The copy constructor repeats the mode of its source, so a copy made with the flag set
         // would build a global power of its own. The flag is lowered just for Init and is raised
         // again even when Init throws.
         mGlobalPowerMode = false;
         try
         {
            mpGlobalPower->Init(*this);
         }
         catch (...)
         {
            mGlobalPowerMode = true;
            throw;
         }
         mGlobalPowerMode = true;
         mpGlobalPower->GetClockScatteringPower().Tick();
      }
   }
   else
   {
      mComponents.Clear();
      for (int k = 0; k < n; ++k)
      {
         ++mComponents;
         mComponents(k).power = GetZAtom(scattering[size_t(k)]).GetScatteringPower();
      }
      // An atom that scatters has its occupancy parameter (a rebuild gives none to dummies).
      for (const int i : scattering)
      {
         ZAtom& a = GetZAtom(i);
         if (FindPar(a.OccupancyPtr()) < 0)
            AddScattererPar(OccupancyName(i), a.OccupancyPtr(), 0, 1, gCategoryOccupancy, true,
                            true, true, false, 1, 1);
      }
   }
   mClockScatterer.Tick();
}

// Parameters that should move together get one group number: the translations share one, the
// orientation angles share another, and each remaining parameter has its own. For x, y, z,
// Occupancy, Phi, Chi, Psi with firstGroup at 5, the groups are 5, 5, 5, 6, 7, 7, 7 and firstGroup
// ends at 8.
void ZScatterer::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                       int32_t& firstGroup) const
{
   int32_t translationGroup = -1, orientationGroup = -1;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
   {
      const RefinablePar& p = obj.GetPar(i);
      bool mine = false;
      // Ownership is decided by the address of the parameter object, so a parameter in obj that
      // merely has the same name is not counted.
      for (int32_t j = 0; j < GetParCount() && !mine; ++j) mine = &p == &GetPar(j);
      if (!mine) continue;
      if (p.GetType()->IsSameOrDescendantOf(gCategoryTranslation))
      {
         if (translationGroup < 0) translationGroup = firstGroup++;
         groupIndex(i) = translationGroup;
      }
      else if (p.GetType()->IsSameOrDescendantOf(gCategoryOrientation))
      {
         if (orientationGroup < 0) orientationGroup = firstGroup++;
         groupIndex(i) = orientationGroup;
      }
      else
         groupIndex(i) = firstGroup++;
   }
}

//----------------------------------------------------------------------------------------
// Components

int ZScatterer::GetComponentCount() const
{
   return mGlobalPowerMode ? 1 : mAtomCount - mDummyAtomCount;
}

std::string ZScatterer::GetComponentLabel(const int i) const
{
   if (mGlobalPowerMode) return GetName();
   if (i < 0 || i >= mComponentAtomIndex.numElements())
      throw DelmoraException("ZScatterer::GetComponentLabel(): no component " + std::to_string(i) +
                             " in " + GetName());
   // Components skip the dummies, so their numbers differ from atom indices and have to go through
   // the map.
   return GetZAtom(int(mComponentAtomIndex(i))).GetName();
}

const ScatteringComponentList& ZScatterer::GetComponentList() const
{
   UpdateComponentList();
   return mComponents;
}

void ZScatterer::UpdateComponentList() const
{
   // The coordinates come first, because the test below compares the list's clock with the one
   // that this call may tick.
   UpdateCoordinates();
   const bool latticeCurrent =
      mpCryst == nullptr || mpCryst->GetClockLatticePar() < mClockComponentList;
   if (mClockComponentList > mClockCartCoords && mClockComponentList > mClockScatterer &&
       latticeCurrent)
      return;
   if (mGlobalPowerMode)
   {
      if (mComponents.GetComponentCount() < 1) ++mComponents;
      ScatteringComponent& c = mComponents(0);
      // The position is already fractional and is used directly. Only the overall occupancy
      // applies here, without those of the atoms.
      c.x = mXYZ(0);
      c.y = mXYZ(1);
      c.z = mXYZ(2);
      c.occupancy = mOccupancy;
      c.power = mpGlobalPower;
      mClockComponentList.Tick();
      return;
   }
   if (mAtomCount - mDummyAtomCount > 0)
   {
      const Crystal& cryst = GetCrystal();
      for (int k = 0; k < mAtomCount - mDummyAtomCount; ++k)
      {
         const int i = int(mComponentAtomIndex(k));
         const ZAtom& a = GetZAtom(i);
         REAL x = mCartX(i), y = mCartY(i), z = mCartZ(i);
         // Converts in place from Cartesian to fractional, the form a component carries.
         cryst.CartToFract(x, y, z);
         ScatteringComponent& c = mComponents(k);
         c.x = x;
         c.y = y;
         c.z = z;
         c.power = a.GetScatteringPower();
         // The atom's occupancy is multiplied by the scatterer's: 0.5 in a scatterer at 0.8 gives
         // 0.4.
         c.occupancy = a.GetOccupancy() * mOccupancy;
      }
   }
   mClockComponentList.Tick();
}

//----------------------------------------------------------------------------------------
// Coordinates

const RealVector& ZScatterer::GetXCoord() const
{
   UpdateCoordinates();
   return mCartX;
}

const RealVector& ZScatterer::GetYCoord() const
{
   UpdateCoordinates();
   return mCartY;
}

const RealVector& ZScatterer::GetZCoord() const
{
   UpdateCoordinates();
   return mCartZ;
}

// Builds the atoms around atom 0 at the origin, turning the first three by the orientation matrix
// and placing the others from atoms already turned. The whole is then shifted so that the pivot
// lies at the scatterer's position. Problems do not throw: the first one is left in
// mCoordinateError, where RandomMove looks for it.
void ZScatterer::UpdateCoordinates() const
{
   if (mAtomCount == 0) return;
   // The lattice counts because the position is fractional and its Cartesian value changes with
   // the cell.
   const bool latticeCurrent =
      mpCryst == nullptr || mpCryst->GetClockLatticePar() < mClockCartCoords;
   if (mClockCartCoords > mClockScatterer && latticeCurrent) return;
   mCoordinateError.clear();

   // R = Rchi . (Rphi . Rpsi)
   {
      // Psi turns about x and acts first, then phi about z, then chi about y. Atom 1 starts on the
      // x axis, so psi is a turn about the first bond; TorsionMove relies on this.
      const REAL cph = std::cos(mOrientPhi), sph = std::sin(mOrientPhi);
      const REAL cch = std::cos(mOrientChi), sch = std::sin(mOrientChi);
      const REAL cps = std::cos(mOrientPsi), sps = std::sin(mOrientPsi);
      const REAL phi[3][3] = {{cph, -sph, 0}, {sph, cph, 0}, {0, 0, 1}};
      const REAL chi[3][3] = {{cch, 0, -sch}, {0, 1, 0}, {sch, 0, cch}};
      const REAL psi[3][3] = {{1, 0, 0}, {0, cps, -sps}, {0, sps, cps}};
      REAL t[3][3];
      for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j)
            t[i][j] = phi[i][0] * psi[0][j] + phi[i][1] * psi[1][j] + phi[i][2] * psi[2][j];
      for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j)
            mOrientationMatrix(i, j) =
               chi[i][0] * t[0][j] + chi[i][1] * t[1][j] + chi[i][2] * t[2][j];
   }
   const RealMatrix& R = mOrientationMatrix;

   mCartX.Resize(mAtomCount);
   mCartY.Resize(mAtomCount);
   mCartZ.Resize(mAtomCount);
   REAL* X = mCartX.data();
   REAL* Y = mCartY.data();
   REAL* Z = mCartZ.data();
   X[0] = Y[0] = Z[0] = 0;
   if (mAtomCount > 1)
   {
      X[1] = GetZAtom(1).GetBondLength();
      Y[1] = Z[1] = 0;
   }
   if (mAtomCount > 2)
   {
      const ZAtom& a = GetZAtom(2);
      const REAL l = a.GetBondLength(), th = a.GetBondAngle();
      // The angle is measured at the bonded atom, from the direction of the other one. With atom 1
      // at 1.5, a bond of 1 and an angle of 120 degrees, x is -0.5 when bonded to atom 0 and 2.0
      // when bonded to atom 1; y is 0.866 in both cases.
      X[2] = a.GetBondAtom() == 0 ? l * std::cos(th) : X[1] - l * std::cos(th);
      Y[2] = l * std::sin(th);
      Z[2] = 0;
   }
   // Atom 0 is at the origin, where a rotation has no effect. Atoms from 3 on are built from these
   // turned ones and must not be turned again.
   for (int i = 1; i < std::min(mAtomCount, 3); ++i)
   {
      const REAL x = X[i], y = Y[i], z = Z[i];
      X[i] = R(0, 0) * x + R(0, 1) * y + R(0, 2) * z;
      Y[i] = R(1, 0) * x + R(1, 1) * y + R(1, 2) * z;
      Z[i] = R(2, 0) * x + R(2, 1) * y + R(2, 2) * z;
   }
   for (int j = 3; j < mAtomCount; ++j)
   {
      const ZAtom& at = GetZAtom(j);
      int b = at.GetBondAtom(), a = at.GetAngleAtom(), d = at.GetDihedralAtom();
      if (b < 0 || b >= j || a < 0 || a >= j || d < 0 || d >= j)
      {
         // Only reachable through a hand-edited atom: placed from atom 0, reported.
         if (mCoordinateError.empty())
            mCoordinateError = "ZScatterer::UpdateCoordinates(): atom " + at.GetName() +
                               " refers to an atom that is not placed before it";
         b = a = d = 0;
      }
      const REAL L = at.GetBondLength(), theta = at.GetBondAngle(), phi = at.GetDihedralAngle();
      // v points from the bonded atom to the angle atom and is the axis about which the dihedral
      // turns.
      REAL vx = X[a] - X[b], vy = Y[a] - Y[b], vz = Z[a] - Z[b];
      REAL r = std::sqrt(vx * vx + vy * vy + vz * vz);
      // Written as a negation so that a NaN distance is caught too. The axis is then replaced by
      // unit x, which keeps the divisions below defined.
      if (!(r >= REAL(1e-5)))
      {
         if (mCoordinateError.empty())
            mCoordinateError = "ZScatterer::UpdateCoordinates(): two atoms (" +
                               GetZAtom(b).GetName() + " and " + GetZAtom(a).GetName() +
                               ") have the same coordinates (d<1e-5)";
         vx = 1;
         vy = vz = 0;
         r = 1;
      }
      const REAL ct = std::cos(theta);
      // Within about 0.08 degrees of 0 or 180 the atom lies on the line of the axis and the
      // dihedral has no effect. At 180 degrees f is -L/r, which puts it on the side away from the
      // angle atom.
      if (std::fabs(ct) >= REAL(0.999999))
      {
         const REAL f = L * ct / r;
         X[j] = X[b] + f * vx;
         Y[j] = Y[b] + f * vy;
         Z[j] = Z[b] + f * vz;
         continue;
      }
      REAL wx = X[d] - X[b], wy = Y[d] - Y[b], wz = Z[d] - Z[b];
      bool turned = false;
      // With the axis almost along z, rho below would be near zero and ca and sa meaningless.
      // Coordinates are exchanged as (x, y, z) to (z, y, -x), so that an axis (0, 0, 1.5) becomes
      // (1.5, 0, 0).
      if (std::sqrt(vx * vx + vy * vy) < REAL(0.1))
      {
         const REAL tvx = vx, twx = wx;
         vx = vz;
         vz = -tvx;
         wx = wz;
         wz = -twx;
         turned = true;
      }
      const REAL rho = std::sqrt(vx * vx + vy * vy);
      const REAL ca = vx / rho, sa = vy / rho, cz = vz / r;
      // Rounding can push cz * cz just above 1, and the square root would then be NaN.
      const REAL sz = std::sqrt(std::max(REAL(0), 1 - cz * cz));
      // h is the part of the bond along the axis; u and t are the parts along two directions
      // perpendicular to it and to each other.
      const REAL h = L * ct;
      REAL u = L * std::sin(theta) * std::cos(phi);
      REAL t = -L * std::sin(theta) * std::sin(phi);
      // e1 and e2 are the components of w, the vector to the dihedral atom, along those two
      // perpendicular directions. They give the direction from which the dihedral is counted.
      const REAL e1 = ca * wy - sa * wx;
      const REAL e2 = sz * wz - (sa * wy + ca * wx) * cz;
      const REAL q = std::sqrt(e1 * e1 + e2 * e2);
      // Turns (u, t) so that a dihedral of 0 points to the dihedral atom's side. With b at the
      // origin, a at (1.5, 0, 0), d at (1.5, 1, 0), a bond of 1 and an angle of 90 degrees,
      // dihedral 0 gives (0, 1, 0) and 180 gives (0, -1, 0). When d lies on the axis there is no
      // such side and the turn is left out.
      if (q > REAL(1e-5))
      {
         const REAL uu = (e1 / q) * u - (e2 / q) * t;
         const REAL tt = (e1 / q) * t + (e2 / q) * u;
         u = uu;
         t = tt;
      }
      const REAL t1 = sz * h - t * cz, t2 = cz * h + t * sz;
      const REAL t3 = sa * t1 + ca * u, t4 = ca * t1 - sa * u;
      if (turned)
      {
         // Undoes the exchange of axes: the computed z goes back to x with its sign changed, and
         // the computed x goes to z.
         X[j] = X[b] - t2;
         Y[j] = Y[b] + t3;
         Z[j] = Z[b] + t4;
      }
      else
      {
         X[j] = X[b] + t4;
         Y[j] = Y[b] + t3;
         Z[j] = Z[b] + t2;
      }
   }
   if (!mCoordinateError.empty()) std::cout << mCoordinateError << " in " << GetName() << std::endl;

   REAL cx = mXYZ(0), cy = mXYZ(1), cz = mXYZ(2);
   if (mpCryst != nullptr) mpCryst->FractToCart(cx, cy, cz);
   // An index outside the present atoms falls back to atom 0, for example a copied pivot while the
   // atoms are still being added.
   const int p = (mPivotAtom >= 0 && mPivotAtom < mAtomCount) ? mPivotAtom : 0;
   const REAL dx = cx - X[p], dy = cy - Y[p], dz = cz - Z[p];
   for (int i = 0; i < mAtomCount; ++i)
   {
      X[i] += dx;
      Y[i] += dy;
      Z[i] += dz;
   }
   mClockCartCoords.Tick();
}

//----------------------------------------------------------------------------------------
// Global mode

void ZScatterer::RemoveGlobalPowerFromCrystal()
{
   if (mpCryst == nullptr || mpGlobalPower == nullptr) return;
   // The power is looked up first, so nothing is removed when the crystal does not list it.
   if (mpCryst->GetScatteringPowerRegistry().Find(*mpGlobalPower) < 0) return;
   mpCryst->RemoveScatteringPower(mpGlobalPower);
}

void ZScatterer::SetUseGlobalScatteringPower(const bool use)
{
   if (use == mGlobalPowerMode) return;
   if (use)
   {
      // The power is built from this scatterer while the mode flag is still off, for the same
      // reason as in RebuildComponents. Should its constructor throw, nothing has changed yet.
      std::unique_ptr<GlobalScatteringPower> power(new GlobalScatteringPower(*this));
      mpGlobalPower = power.release();
      mGlobalPowerMode = true;
      // The structure factors ask the crystal's powers for their factors.
      if (mpCryst != nullptr) mpCryst->InsertScatteringPower(mpGlobalPower);
      mComponents.Clear();
      ++mComponents;
   }
   else
   {
      // The crystal has to give up the power before it is deleted.
      RemoveGlobalPowerFromCrystal();
      delete mpGlobalPower;
      mpGlobalPower = nullptr;
      mGlobalPowerMode = false;
      mComponents.Clear();
      // The atom map is not touched by global mode, so it still tells which atoms scatter and the
      // normal list can be restored from it.
      for (int k = 0; k < mAtomCount - mDummyAtomCount; ++k)
      {
         ++mComponents;
         mComponents(k).power = GetZAtom(int(mComponentAtomIndex(k))).GetScatteringPower();
      }
   }
   // The two modes have different parameter sets. The new parameters get their default attributes.
   InitParameters();
   mClockScatterer.Tick();
}

//----------------------------------------------------------------------------------------
// Moves

void ZScatterer::LeaveOptimization()
{
   delete mpMoveMinimizer;
   mpMoveMinimizer = nullptr;
   RefinableObj::LeaveOptimization();
}

void ZScatterer::RandomMove(const REAL mutationAmplitude, const RefinableParType* type)
{
   // The flag limits the scatterer to one move until it is cleared again.
   if (mRandomMoveIsDone) return;
   // A move that makes two atoms coincide is refused: the previous values come back.
   std::vector<REAL> before(static_cast<size_t>(GetParCount()));
   for (int32_t i = 0; i < GetParCount(); ++i) before[size_t(i)] = GetPar(i).GetValue();
   // About one move in fifty is a torsion move, for scatterers of ten atoms or more and when the
   // requested type covers conformation. Smaller ones draw no random number here.
   const bool torsion = mAtomCount >= 10 && RandomUnit() < REAL(0.02) &&
                        gCategoryConformation->IsSameOrDescendantOf(type);
   if (torsion)
      TorsionMove(mutationAmplitude);
   else
   {
      mRandomMoveIsDone = false;
      RefinableObj::RandomMove(mutationAmplitude, type);
   }
   UpdateCoordinates();
   if (!mCoordinateError.empty())
   {
      // Writing through the pointers ticks no clock, so the clock is ticked by hand. Otherwise
      // UpdateCoordinates would regard the refused positions as current.
      for (int32_t i = 0; i < GetParCount(); ++i) *GetPar(i).GetPointer() = before[size_t(i)];
      mClockScatterer.Tick();
      UpdateCoordinates();
   }
   mRandomMoveIsDone = true;
}

// Turns one dihedral and then lets a small optimisation of other parameters bring chosen atoms
// back near their old places. This changes the shape locally where a bare turn would swing
// everything built on that atom.
void ZScatterer::TorsionMove(const REAL mutationAmplitude)
{
   // Entry 2 stands for the Psi angle, which plays the part of a torsion about the first bond.
   // Dihedrals from atom 3 on join when they are not fixed; with none of them an ordinary random
   // move is made.
   std::vector<int> candidates(1, 2);
   for (int i = 3; i < mAtomCount; ++i)
   {
      const long p = FindPar(GetZAtom(i).DihedralAnglePtr());
      if (p >= 0 && !GetPar(p).IsFixed()) candidates.push_back(i);
   }
   if (candidates.size() < 2)
   {
      mRandomMoveIsDone = false;
      RefinableObj::RandomMove(mutationAmplitude, gCategoryRoot);
      return;
   }
   // The minimizer's parameters were taken from this scatterer in order, and release below uses
   // the same index on both sides. A different count means that they no longer match, so it is
   // built again.
   if (mpMoveMinimizer != nullptr && mpMoveMinimizer->GetParCount() != GetParCount())
   {
      delete mpMoveMinimizer;
      mpMoveMinimizer = nullptr;
   }
   if (mpMoveMinimizer == nullptr)
   {
      std::unique_ptr<ZMoveMinimizer> m(new ZMoveMinimizer(*this));
      for (int32_t i = 0; i < GetParCount(); ++i) m->AddPar(GetPar(i));
      mpMoveMinimizer = m.release();
   }
   ZMoveMinimizer& minimizer = *mpMoveMinimizer;
   const int n = int(candidates.size());
   // The scaled draw lies from 0 up to but not including n: with n = 4 the largest rand gives 3.
   // The test after it covers rounding.
   int pick = int(double(std::rand()) * n / (double(RAND_MAX) + 1));
   if (pick >= n) pick = n - 1;
   const int c = candidates[size_t(pick)];
   const long movedIndex = FindPar(c == 2 ? &mOrientPsi : GetZAtom(c).DihedralAnglePtr());
   if (movedIndex < 0) return;
   RefinablePar* moved = &GetPar(movedIndex);

   // Has to come before the shift, since these are the places to which the atoms are drawn back.
   minimizer.RecordReferencePositions();
   const int kind = std::rand() % 3;
   // Starts with everything fixed and then frees a few parameters. One that is fixed in the
   // scatterer stays fixed, because release looks at the scatterer's own flag.
   minimizer.FixAllPar();
   auto release = [&](const REAL* value)
   {
      const long i = FindPar(value);
      if (i >= 0 && !GetPar(i).IsFixed()) minimizer.GetPar(i).SetIsFixed(false);
   };
   auto releaseInternal = [&](const int k)
   {
      ZAtom& a = GetZAtom(k);
      release(a.BondLengthPtr());
      release(a.BondAnglePtr());
      release(a.DihedralAnglePtr());
   };
   auto releaseRigid = [&]()
   {
      release(&mOrientPhi);
      release(&mOrientChi);
      // When Psi is the angle being turned it stays fixed, or the minimizer could simply undo the
      // move. The branches below likewise never free the chosen dihedral.
      if (c != 2) release(&mOrientPsi);
      for (int k = 0; k < 3; ++k) release(&mXYZ(k));
   };
   RealVector weights(mAtomCount);
   const ZAtom& atomC = GetZAtom(c);
   REAL x0 = 0, y0 = 0, z0 = 0;
   if (kind == 0)
   {
      // First kind: the chosen atom may go anywhere while the others are held. The atoms it refers
      // to, and those that refer to it, may adjust their internal values to make this possible.
      for (int k = 0; k < mAtomCount; ++k) weights(k) = 1;
      weights(c) = 0;
      for (int k = 0; k < mAtomCount; ++k)
      {
         const ZAtom& a = GetZAtom(k);
         if (k == atomC.GetBondAtom() || k == atomC.GetAngleAtom() ||
             k == atomC.GetDihedralAtom() || a.GetBondAtom() == c || a.GetAngleAtom() == c ||
             a.GetDihedralAtom() == c)
            releaseInternal(k);
      }
      releaseRigid();
   }
   else if (kind == 1)
   {
      // Second kind: the chosen atom's bond atom g, what is bonded on from it, and the angle atom
      // h are held. The remaining atoms have no weight and may swing round instead.
      const int g = atomC.GetBondAtom(), h = atomC.GetAngleAtom();
      for (int k = 0; k < mAtomCount; ++k) weights(k) = 0;
      weights(g) = 1;
      // One pass in list order is enough, since an atom's bond atom comes before it: the weight
      // set on g reaches its neighbours, then theirs. The 0.1 only separates weight 0 from weight
      // 1.
      for (int k = 0; k < mAtomCount; ++k)
         if (weights(GetZAtom(k).GetBondAtom()) > REAL(0.1)) weights(k) = 1;
      weights(h) = 1;
      for (int k = 0; k < mAtomCount; ++k)
      {
         const ZAtom& a = GetZAtom(k);
         if (k != c && a.GetAngleAtom() == h && a.GetBondAtom() != g) releaseInternal(k);
      }
      releaseRigid();
      release(GetZAtom(c).BondLengthPtr());
      release(GetZAtom(c).BondAnglePtr());
   }
   else if (mPivotAtom >= c)
   {
      // Third kind: a plain turn with no minimisation. If the pivot may be moved by the turn,
      // holding it in place would displace atom 0 instead, so the place of atom 0 is noted for the
      // correction after the shift.
      UpdateCoordinates();
      x0 = mCartX(0);
      y0 = mCartY(0);
      z0 = mCartZ(0);
   }
   minimizer.Weights() = weights;

   REAL delta;
   // Four times in five the change is spread evenly within 16 steps times the amplitude, either
   // way. Otherwise it is a jump of 90, 120 or 180 degrees, which can cross to another
   // conformation at once.
   if (std::rand() % 5 != 0)
      delta = (RandomUnit() - REAL(0.5)) * 2 * moved->GetGlobalOptimStep() * mutationAmplitude * 16;
   else
   {
      static const REAL jumps[5] = {REAL(-2.0943952), REAL(-1.5707964), REAL(1.5707964),
                                    REAL(2.0943952), REAL(3.1415927)};
      delta = jumps[std::rand() % 5];
   }
   moved->Shift(delta);

   if (kind != 2)
   {
      const REAL cost = minimizer.GetLogLikelihood();
      // The cost is a mean squared displacement, and one of 0.05 or less is accepted as it is. The
      // effort grows with the disturbance: 100 trials for 0.3, 200 for 3 and 500 for 7.
      if (cost > REAL(0.05)) minimizer.Minimize(cost < 1 ? 100 : (cost < 5 ? 200 : 500));
   }
   else if (mPivotAtom >= c)
   {
      UpdateCoordinates();
      REAL dx = x0 - mCartX(0), dy = y0 - mCartY(0), dz = z0 - mCartZ(0);
      // The Cartesian shift that brings atom 0 back is made fractional, because the position
      // parameters are.
      GetCrystal().CartToFract(dx, dy, dz);
      const REAL shift[3] = {dx, dy, dz};
      for (int k = 0; k < 3; ++k)
      {
         const long p = FindPar(&mXYZ(k));
         if (p >= 0) GetPar(p).Shift(shift[k]);
      }
   }
}

//----------------------------------------------------------------------------------------
// ZMoveMinimizer

ZMoveMinimizer::ZMoveMinimizer(ZScatterer& target)
   : RefinableObj(true), mpTarget(&target), mOptimizer(new MonteCarloObj)
{
   mOptimizer->SetAlgorithmSimulatedAnnealing(ANNEALING_EXPONENTIAL, REAL(0.1), REAL(0.001),
                                              ANNEALING_EXPONENTIAL, 16, REAL(0.25));
   // The optimiser works on this very object, whose GetLogLikelihood is the cost to lower and
   // whose parameters TorsionMove supplies.
   mOptimizer->AddRefinedObject(*this);
}

ZMoveMinimizer::~ZMoveMinimizer()
{
   // The optimiser refers to this object, so it is destroyed while the object is still whole.
   mOptimizer.reset();
}

void ZMoveMinimizer::RecordReferencePositions()
{
   mpTarget->UpdateCoordinates();
   mRefX = mpTarget->mCartX;
   mRefY = mpTarget->mCartY;
   mRefZ = mpTarget->mCartZ;
   // After a change in the number of atoms the old weights no longer fit, and every atom counts
   // equally until others are set through Weights.
   if (mWeights.numElements() != mpTarget->GetAtomCount())
   {
      mWeights.Resize(mpTarget->GetAtomCount());
      for (int i = 0; i < mWeights.numElements(); ++i) mWeights(i) = 1;
   }
}

// The weighted mean of the squared distances from the recorded places. Displacements 0.6, 0 and 5
// with weights 1, 1 and 0 give 0.36 / 2 = 0.18. Dividing by the sum of the weights keeps the
// thresholds in TorsionMove independent of the number of atoms.
REAL ZMoveMinimizer::GetLogLikelihood() const
{
   mpTarget->UpdateCoordinates();
   const RealVector& X = mpTarget->mCartX;
   const RealVector& Y = mpTarget->mCartY;
   const RealVector& Z = mpTarget->mCartZ;
   // The three arrays are set at different moments, so the sum goes no further than the shortest.
   const int n = std::min(mWeights.numElements(), std::min(X.numElements(), mRefX.numElements()));
   REAL sum = 0, sumW = 0;
   for (int i = 0; i < n; ++i)
   {
      const REAL dx = X(i) - mRefX(i), dy = Y(i) - mRefY(i), dz = Z(i) - mRefZ(i);
      sum += mWeights(i) * (dx * dx + dy * dy + dz * dz);
      sumW += mWeights(i);
   }
   // With no weight at all there is nothing to hold in place, and the cost is zero instead of a
   // division by zero.
   return sumW > 0 ? sum / sumW : 0;
}

void ZMoveMinimizer::Minimize(long nbTrials)
{
   REAL largest = 0;
   for (int i = 0; i < mWeights.numElements(); ++i) largest = std::max(largest, mWeights(i));
   // Without a weight of at least 0.001 there is no atom to bring back, and the trials would be
   // spent on a cost that hardly depends on the parameters.
   if (largest < REAL(0.001)) return;
   mOptimizer->Optimize(nbTrials, true, 0, -1);
}

} // namespace Delmora
