// Molecule: atoms, restraints, orientation, moves and scattering components.
#include "Delmora/molecule/Molecule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLTag.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/MonteCarloObj.h"

namespace Delmora
{

#ifdef __SSE2__
namespace
{
// Quaternion::Rotate on four vectors at once (the same operations in each lane).
struct Rotation4
{
   explicit Rotation4(const Quaternion& q)
      : q0(_mm_set1_ps(q.Q0())), q1(_mm_set1_ps(q.Q1())), q2(_mm_set1_ps(q.Q2())),
        q3(_mm_set1_ps(q.Q3()))
   {
   }
   // Turns four points in place as q v q*, first p = q v and then p times the conjugate. The
   // quaternion must have unit length, or the points are also scaled by its squared norm. For 90
   // degrees about z, q0 = q3 = 0.7071, and (1, 0, 0) becomes (0, 1, 0).
   void Rotate(__m128& x, __m128& y, __m128& z) const
   {
      // The exclusive or with -0.0f flips the sign bit of each lane, which negates the sum.
      const __m128 p0 = _mm_xor_ps(
         _mm_add_ps(_mm_add_ps(_mm_mul_ps(q1, x), _mm_mul_ps(q2, y)), _mm_mul_ps(q3, z)),
         _mm_set1_ps(-0.0f));
      const __m128 p1 =
         _mm_sub_ps(_mm_add_ps(_mm_mul_ps(q0, x), _mm_mul_ps(q2, z)), _mm_mul_ps(q3, y));
      const __m128 p2 =
         _mm_add_ps(_mm_sub_ps(_mm_mul_ps(q0, y), _mm_mul_ps(q1, z)), _mm_mul_ps(q3, x));
      const __m128 p3 =
         _mm_sub_ps(_mm_add_ps(_mm_mul_ps(q0, z), _mm_mul_ps(q1, y)), _mm_mul_ps(q2, x));
      // p0 to p3 are complete before x is overwritten, since each of them but p0 and p1 would
      // otherwise mix old and new coordinates in the same way as those two. The order of the
      // additions matters as well, because float sums round differently when regrouped.
      x = _mm_add_ps(
         _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(q0, p1), _mm_mul_ps(q1, p0)), _mm_mul_ps(q3, p2)),
         _mm_mul_ps(q2, p3));
      y = _mm_sub_ps(
         _mm_add_ps(_mm_sub_ps(_mm_mul_ps(q3, p1), _mm_mul_ps(q2, p0)), _mm_mul_ps(q0, p2)),
         _mm_mul_ps(q1, p3));
      z = _mm_add_ps(
         _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(q0, p3), _mm_mul_ps(q3, p0)), _mm_mul_ps(q2, p1)),
         _mm_mul_ps(q1, p2));
   }
   __m128 q0, q1, q2, q3;
};
} // namespace
#endif

//----------------------------------------------------------------------------------------
// Construction

Molecule::Molecule(Crystal& crystal, const std::string& name)
   : RefinableObj(), Scatterer(), mRotationAmplitude(REAL(2 * M_PI / 100)), mScratchParamSet(-1),
     mOptimizingConformation(false), mCentreAtom(nullptr), mCachedCost(0), mOptimizationDepth(0),
     mNextAtomRank(0), mNextRestraintRank(0), mpParX(nullptr), mpParY(nullptr), mpParZ(nullptr),
     mpParOcc(nullptr)
{
   SetName(name);
   SetCrystal(crystal);
   Build(name);
}

Molecule::Molecule(const Molecule& old)
   : RefinableObj(), Scatterer(), mRotationAmplitude(REAL(2 * M_PI / 100)), mScratchParamSet(-1),
     mOptimizingConformation(false), mCentreAtom(nullptr), mCachedCost(0), mOptimizationDepth(0),
     mNextAtomRank(0), mNextRestraintRank(0), mpParX(nullptr), mpParY(nullptr), mpParZ(nullptr),
     mpParOcc(nullptr)
{
   if (!old.HasCrystal())
      throw DelmoraException("Molecule::Molecule(): cannot copy Molecule:" + old.GetName() +
                             ", it belongs to no crystal");
   SetCrystal(const_cast<Crystal&>(old.GetCrystal()));
   Build("");
   // The copy is made by writing the original as XML and reading it back, so it gets its own atoms
   // and restraints instead of sharing pointers. Whatever XMLOutput leaves out is not carried
   // over. The opening tag has to be read first, since XMLInput receives it separately from the
   // stream.
   std::stringstream text;
   old.XMLOutput(text, 0);
   const XMLTag tag(text);
   XMLInput(text, tag);
}

// Registers the molecule's own eight parameters in a fixed order: three positions, the occupancy,
// then the four quaternion components. Each one points at the member it controls and ticks the
// scatterer clock when it changes.
void Molecule::Build(const std::string& prefix)
{
   const RefinableParType* const translation[3] = {gCategoryTranslationX, gCategoryTranslationY,
                                                   gCategoryTranslationZ};
   const char* const xyz[3] = {"_x", "_y", "_z"};
   for (int i = 0; i < 3; ++i)
   {
      RefinablePar p(prefix + xyz[i], &mXYZ(i), 0, 1, translation[i], REFPAR_DERIV_STEP_ABSOLUTE,
                     false, false, true, true, 1, 1);
      p.AssignClock(mClockScatterer);
      AddPar(p);
   }
   {
      RefinablePar p(prefix + "_Occ", &mOccupancy, 0, 1, gCategoryOccupancy,
                     REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1, 1);
      p.AssignClock(mClockScatterer);
      AddPar(p);
   }
   REAL* const q[4] = {&mOrientation.Q0(), &mOrientation.Q1(), &mOrientation.Q2(),
                       &mOrientation.Q3()};
   for (int i = 0; i < 4; ++i)
   {
      RefinablePar p(prefix + "Q" + std::to_string(i), q[i], 0, 1, gCategoryOrientation,
                     REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, false, 1, 1);
      p.AssignClock(mClockScatterer);
      p.SetGlobalOptimStep(REAL(0.04));
      AddPar(p);
   }
   // These indices rely on the order of the AddPar calls above. RandomMove and IsPositionFixed use
   // the four pointers directly, so a parameter inserted before them would make both work on the
   // wrong values.
   mpParX = &GetPar(int32_t(0));
   mpParY = &GetPar(int32_t(1));
   mpParZ = &GetPar(int32_t(2));
   mpParOcc = &GetPar(int32_t(3));
   mScratchParamSet = CreateParamSet("saved parameters for local minimization");
   InitOptions();
   // A tick of one of these clocks also reaches mClockScatterer, which the caches compare with
   // their own clocks. mCostClock is left out on purpose of that scheme: as a child it would make
   // its parent newer than itself, and the cached cost would look stale at once.
   RefinableObjClock* const children[9] = {
      &mAtomListClock,   &mBondListClock, &mBondAngleListClock, &mDihedralListClock, &mRingClock,
      &mRigidGroupClock, &mPositionClock, &mAtomContentClock,   &mOrientationClock};
   for (RefinableObjClock* c : children) mClockScatterer.AddChild(*c);
   // The rotation centre places the atoms: a new choice changes the components.
   mClockScatterer.AddChild(mCentreOption.GetClock());
}

void Molecule::InitOptions()
{
   static const std::string flexTitle = "Flexibility Model";
   static const std::string flexChoices[3] = {"Automatic from Restraints, relaxed - RECOMMENDED",
                                              "Rigid Body", "Automatic from Restraints, strict"};
   static const std::string autoTitle = "Auto Optimize Starting Conformation";
   static const std::string orientTitle = "Optimize Orientation";
   static const std::string yesNo[2] = {"Yes", "No"};
   static const std::string centreTitle = "Rotation Center";
   static const std::string centreChoices[2] = {"Geometrical center (recommended)",
                                                "User-chosen Atom"};
   // The position of each choice is used as a number elsewhere: 1 means a rigid body here, 0
   // switches on the automatic conformation step and the orientation moves, and 1 selects the
   // user's centre atom. Reordering the texts would change the behaviour.
   mFlexibilityOption.Init(3, &flexTitle, flexChoices);
   AddOption(&mFlexibilityOption);
   mAutoConformationOption.Init(2, &autoTitle, yesNo);
   AddOption(&mAutoConformationOption);
   mOrientationOption.Init(2, &orientTitle, yesNo);
   AddOption(&mOrientationOption);
   mCentreOption.Init(2, &centreTitle, centreChoices);
   AddOption(&mCentreOption);
}

Molecule::~Molecule()
{
   for (MolAtom* a : mAtoms) delete a;
   for (MolBond* b : mBonds) delete b;
   for (MolBondAngle* b : mBondAngles) delete b;
   for (MolDihedralAngle* d : mDihedralAngles) delete d;
   for (RigidGroup* g : mRigidGroups) delete g;
   // The bonds, angles and dihedral angles in this list were freed through their own lists above,
   // so the pointers are dropped here and not deleted a second time.
   mvpRestraint.clear();
}

Molecule* Molecule::Clone() const
{
   return new Molecule(*this);
}

const std::string& Molecule::GetClassName() const
{
   static const std::string className = "Molecule";
   return className;
}

void Molecule::Print() const
{
   XMLOutput(std::cout, 0);
}

WXCrystObjBasic* Molecule::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("Molecule", parent, *this);
   return mpWXCrystObj;
}

//----------------------------------------------------------------------------------------
// Lookups

std::vector<MolAtom*>::iterator Molecule::FindAtom(const std::string& name)
{
   // The search runs backwards, so if two atoms had the same name the one added last would be
   // found. No match gives end().
   for (std::vector<MolAtom*>::iterator pos = mAtoms.end(); pos != mAtoms.begin();)
   {
      --pos;
      if ((*pos)->GetName() == name) return pos;
   }
   return mAtoms.end();
}

std::vector<MolAtom*>::const_iterator Molecule::FindAtom(const std::string& name) const
{
   for (std::vector<MolAtom*>::const_iterator pos = mAtoms.end(); pos != mAtoms.begin();)
   {
      --pos;
      if ((*pos)->GetName() == name) return pos;
   }
   return mAtoms.end();
}

// The atom passed as except is skipped, so an atom can be checked against the others without
// matching its own name.
bool Molecule::HasAtomNamed(const std::string& name, const MolAtom* except) const
{
   for (const MolAtom* a : mAtoms)
      if (a != except && a->GetName() == name) return true;
   return false;
}

int Molecule::GetAtomIndex(const MolAtom& atom) const
{
   for (size_t i = 0; i < mAtoms.size(); ++i)
      if (mAtoms[i] == &atom) return static_cast<int>(i);
   return -1;
}

long Molecule::GetRestraintCount() const
{
   return static_cast<long>(mBonds.size() + mBondAngles.size() + mDihedralAngles.size());
}

void Molecule::SetOrientation(const Quaternion& q)
{
   mOrientation = q;
   mOrientationClock.Tick();
}

// The atom is not owned. It is used as the rotation centre when the centre option is 1; with null,
// UpdateComponentList falls back to the mean of the atoms.
void Molecule::SetCenterAtom(const MolAtom* atom)
{
   mCentreAtom = atom;
   mPositionClock.Tick();
}

void Molecule::RenameAtomParameters(MolAtom& atom, const std::string& oldName)
{
   const REAL* values[3] = {atom.GetXPtr(), atom.GetYPtr(), atom.GetZPtr()};
   const char* const suffix[3] = {"_x", "_y", "_z"};
   for (int i = 0; i < 3; ++i)
   {
      // Parameters are found by the address of the coordinate they control, not by their old name,
      // so a name that was already out of step does no harm.
      const long index = FindPar(values[i]);
      if (index >= 0) GetPar(index).SetName(atom.GetName() + suffix[i]);
   }
   (void)oldName;
   RefreshWindow();
}

//----------------------------------------------------------------------------------------
// Editing

MolAtom* Molecule::AddAtom(const REAL x, const REAL y, const REAL z, const ScatteringPower* power,
                           const std::string& name, const bool refresh)
{
   // A name already in use is refused with a message and a null result, so callers have to test
   // the pointer before using it.
   if (HasAtomNamed(name))
   {
      std::cout << "Molecule::AddAtom(): an atom named \"" << name
                << "\" is already in Molecule:" << GetName() << ", no atom added" << std::endl;
      return nullptr;
   }
   MolAtom* atom = new MolAtom(x, y, z, power, name, *this);
   // The counter is not turned back when an atom is removed, so ranks stay distinct and follow the
   // order of creation.
   atom->SetRank(mNextAtomRank++);
   mAtoms.push_back(atom);
   mPositionClock.Tick();
   mAtomContentClock.Tick();
   // The component list must keep one entry per atom, because UpdateComponentList writes into it
   // by atom index without resizing it.
   ++mComponents;
   const RefinableParType* const category[3] = {gCategoryOrthX, gCategoryOrthY, gCategoryOrthZ};
   REAL* const values[3] = {atom->GetXPtr(), atom->GetYPtr(), atom->GetZPtr()};
   const char* const suffix[3] = {"_x", "_y", "_z"};
   for (int i = 0; i < 3; ++i)
   {
      RefinablePar p(name + suffix[i], values[i], 0, 1, category[i], REFPAR_DERIV_STEP_ABSOLUTE,
                     false, false, true, false, 1, 1);
      p.SetGlobalOptimStep(REAL(0.05));
      // Atom coordinates tick the position clock, so a change made through the parameter makes
      // both the components and the restraint cost out of date.
      p.AssignClock(mPositionClock);
      AddPar(p);
   }
   mClockScatterer.Tick();
   if (refresh) RefreshWindow();
   return atom;
}

// Everything that refers to the atom is taken apart before the atom is freed: the modes, its three
// parameters, its restraints and its places in rigid groups. The result points to the atom that
// followed it, which lets a caller remove atoms while looping.
std::vector<MolAtom*>::iterator Molecule::RemoveAtom(MolAtom& atom)
{
   std::vector<MolAtom*>::iterator pos = std::find(mAtoms.begin(), mAtoms.end(), &atom);
   if (pos == mAtoms.end())
      throw DelmoraException("Molecule::RemoveAtom():" + atom.GetName() +
                             " is not in this Molecule:" + GetName());
   // The flip groups and stretch modes can refer to this atom and to restraints deleted below, so
   // they go first. EnterOptimization builds them again.
   ClearFlexibilityModel();
   const REAL* values[3] = {atom.GetXPtr(), atom.GetYPtr(), atom.GetZPtr()};
   for (const REAL* v : values)
   {
      const long index = FindPar(v);
      if (index < 0) continue;
      RefinablePar* p = &GetPar(index);
      // RemovePar takes the parameter off the list and the delete frees it. Both must happen while
      // the atom still exists, since the parameter points into it.
      RemovePar(p);
      delete p;
   }
   for (std::vector<MolBond*>::iterator b = mBonds.begin(); b != mBonds.end();)
   {
      // Removing a bond erases it from the vector being walked, so the loop goes on from the
      // returned iterator and advances by itself only when nothing was removed. The two loops
      // below work the same way.
      if (&(*b)->GetAtom1() == &atom || &(*b)->GetAtom2() == &atom)
         b = RemoveBond(**b);
      else
         ++b;
   }
   for (std::vector<MolBondAngle*>::iterator b = mBondAngles.begin(); b != mBondAngles.end();)
   {
      const std::vector<MolAtom*>& l = (*b)->GetAtomList();
      if (std::find(l.begin(), l.end(), &atom) != l.end())
         b = RemoveBondAngle(**b);
      else
         ++b;
   }
   for (std::vector<MolDihedralAngle*>::iterator d = mDihedralAngles.begin();
        d != mDihedralAngles.end();)
   {
      const std::vector<MolAtom*>& l = (*d)->GetAtomList();
      if (std::find(l.begin(), l.end(), &atom) != l.end())
         d = RemoveDihedralAngle(**d);
      else
         ++d;
   }
   // No rigid group keeps a freed atom; a group left empty goes too.
   for (std::vector<RigidGroup*>::iterator g = mRigidGroups.begin(); g != mRigidGroups.end();)
   {
      if ((*g)->erase(&atom) > 0)
      {
         mRigidGroupClock.Tick();
         if ((*g)->empty())
         {
            delete *g;
            g = mRigidGroups.erase(g);
            continue;
         }
      }
      ++g;
   }
   mAtomListClock.Tick();
   mClockScatterer.Tick();
   if (mCentreAtom == &atom) mCentreAtom = nullptr;
   // The connectivity and the rings refer to the atom: they are rebuilt on next use.
   mNeighbours.clear();
   mRings.clear();
   pos = std::find(mAtoms.begin(), mAtoms.end(), &atom);
   delete *pos;
   pos = mAtoms.erase(pos);
   // The list is brought back to one entry per remaining atom. The contents are filled in at the
   // next UpdateComponentList, which the ticks above make necessary.
   mComponents.Clear();
   for (size_t i = 0; i < mAtoms.size(); ++i) ++mComponents;
   RefreshWindow();
   return pos;
}

// Removes a restraint from its list and from the cost, and deletes it; raises when it is not
// one of this molecule's.
template<class T>
typename std::vector<T*>::iterator
Molecule::RemoveRestraintFrom(std::vector<T*>& list, const T& restraint, const char* where,
                              RefinableObjClock& clock)
{
   // The search is by address, so an equal but separate restraint is not accepted. The reference
   // passed in usually names the very object deleted below and must not be used after that,
   // neither here nor by the caller.
   typename std::vector<T*>::iterator pos = std::find(list.begin(), list.end(), &restraint);
   if (pos == list.end())
      throw DelmoraException(where + restraint.GetName() + " is not in this Molecule:" + GetName());
   ClearFlexibilityModel();
   // The restraint leaves the cost list before it is freed, otherwise the next sum of costs would
   // read a deleted object.
   RemoveRestraint(*pos);
   clock.Tick();
   delete *pos;
   pos = list.erase(pos);
   RefreshWindow();
   return pos;
}

MolBond* Molecule::AddBond(MolAtom& atom1, MolAtom& atom2, const REAL length, const REAL delta,
                           const REAL bondOrder, const bool refresh)
{
   MolBond* bond = new MolBond(atom1, atom2, length, delta, bondOrder, *this);
   // One counter serves bonds, bond angles and dihedral angles, so the ranks give the order of
   // creation across the three lists.
   bond->SetRank(mNextRestraintRank++);
   mBonds.push_back(bond);
   // The molecule owns the bond through mBonds; this second registration is what makes it count in
   // the cost. The two other kinds of restraint are added in the same way.
   AddRestraint(bond);
   mBondListClock.Tick();
   if (refresh) RefreshWindow();
   return bond;
}

std::vector<MolBond*>::iterator Molecule::RemoveBond(const MolBond& bond)
{
   return RemoveRestraintFrom(mBonds, bond, "Molecule::RemoveBond():", mBondListClock);
}

MolBondAngle* Molecule::AddBondAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3,
                                     const REAL angle, const REAL delta, const bool refresh)
{
   MolBondAngle* a = new MolBondAngle(atom1, atom2, atom3, angle, delta, *this);
   a->SetRank(mNextRestraintRank++);
   mBondAngles.push_back(a);
   AddRestraint(a);
   mBondAngleListClock.Tick();
   if (refresh) RefreshWindow();
   return a;
}

std::vector<MolBondAngle*>::iterator Molecule::RemoveBondAngle(const MolBondAngle& angle)
{
   return RemoveRestraintFrom(mBondAngles, angle,
                              "Molecule::RemoveBondAngle():", mBondAngleListClock);
}

// The second atom is the apex and has to match exactly, while the outer two may be swapped: a-b-c
// and c-b-a are the same angle. No match gives end().
std::vector<MolBondAngle*>::const_iterator
Molecule::LookupBondAngle(const MolAtom& a, const MolAtom& b, const MolAtom& c) const
{
   for (std::vector<MolBondAngle*>::const_iterator pos = mBondAngles.begin();
        pos != mBondAngles.end(); ++pos)
   {
      const MolBondAngle& x = **pos;
      if (&x.GetAtom2() != &b) continue;
      if ((&x.GetAtom1() == &a && &x.GetAtom3() == &c) ||
          (&x.GetAtom1() == &c && &x.GetAtom3() == &a))
         return pos;
   }
   return mBondAngles.end();
}

std::vector<MolBondAngle*>::iterator Molecule::LookupBondAngle(const MolAtom& a, const MolAtom& b,
                                                               const MolAtom& c)
{
   const std::vector<MolBondAngle*>::const_iterator pos =
      static_cast<const Molecule&>(*this).LookupBondAngle(a, b, c);
   // The const search gives a const iterator, so its offset from the beginning is used to make a
   // mutable one.
   return mBondAngles.begin() + (pos - mBondAngles.cbegin());
}

MolDihedralAngle* Molecule::AddDihedralAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3,
                                             MolAtom& atom4, const REAL angle, const REAL delta,
                                             const bool refresh)
{
   MolDihedralAngle* d = new MolDihedralAngle(atom1, atom2, atom3, atom4, angle, delta, *this);
   d->SetRank(mNextRestraintRank++);
   mDihedralAngles.push_back(d);
   AddRestraint(d);
   mDihedralListClock.Tick();
   if (refresh) RefreshWindow();
   return d;
}

std::vector<MolDihedralAngle*>::iterator
Molecule::RemoveDihedralAngle(const MolDihedralAngle& angle)
{
   return RemoveRestraintFrom(mDihedralAngles, angle,
                              "Molecule::RemoveDihedralAngle():", mDihedralListClock);
}

std::vector<MolDihedralAngle*>::const_iterator Molecule::LookupDihedralAngle(const MolAtom& a,
                                                                             const MolAtom& b,
                                                                             const MolAtom& c,
                                                                             const MolAtom& d) const
{
   for (std::vector<MolDihedralAngle*>::const_iterator pos = mDihedralAngles.begin();
        pos != mDihedralAngles.end(); ++pos)
   {
      const MolDihedralAngle& x = **pos;
      // A dihedral angle has the same value when its four atoms are read backwards, so a-b-c-d
      // also matches d-c-b-a. Other orders of the same atoms are different angles and do not
      // match.
      if (&x.GetAtom1() == &a && &x.GetAtom2() == &b && &x.GetAtom3() == &c && &x.GetAtom4() == &d)
         return pos;
      if (&x.GetAtom1() == &d && &x.GetAtom2() == &c && &x.GetAtom3() == &b && &x.GetAtom4() == &a)
         return pos;
   }
   return mDihedralAngles.end();
}

std::vector<MolDihedralAngle*>::iterator Molecule::LookupDihedralAngle(const MolAtom& a,
                                                                       const MolAtom& b,
                                                                       const MolAtom& c,
                                                                       const MolAtom& d)
{
   const std::vector<MolDihedralAngle*>::const_iterator pos =
      static_cast<const Molecule&>(*this).LookupDihedralAngle(a, b, c, d);
   return mDihedralAngles.begin() + (pos - mDihedralAngles.cbegin());
}

void Molecule::AddRigidGroup(const RigidGroup& group)
{
   // The molecule stores its own copy of the group. RemoveRigidGroup compares addresses, so it
   // needs the pointer to this stored copy and not the group the caller passed in.
   mRigidGroups.push_back(new RigidGroup(group));
   mRigidGroupClock.Tick();
   RefreshWindow();
}

std::vector<RigidGroup*>::iterator Molecule::RemoveRigidGroup(const RigidGroup* group)
{
   std::vector<RigidGroup*>::iterator pos =
      std::find(mRigidGroups.begin(), mRigidGroups.end(), group);
   // Unlike the removal of a restraint, an unknown group is not an error: end() is returned and
   // nothing changes.
   if (pos == mRigidGroups.end()) return pos;
   delete *pos;
   pos = mRigidGroups.erase(pos);
   mRigidGroupClock.Tick();
   RefreshWindow();
   return pos;
}

//----------------------------------------------------------------------------------------
// Scattering components

int Molecule::GetComponentCount() const
{
   return static_cast<int>(mAtoms.size());
}

const ScatteringComponentList& Molecule::GetComponentList() const
{
   UpdateComponentList();
   return mComponents;
}

std::string Molecule::GetComponentLabel(const int i) const
{
   return mAtoms[i]->GetName();
}

// Places each atom at M R (a - c) + p, where c is the rotation centre, R the orientation, M the
// Cartesian to fractional matrix and p the molecule's position. With no rotation, M = 0.1 on the
// diagonal, c = 1, a = 2 and p = 0.5 along x, the result is 0.1 x 1 + 0.5 = 0.6.
void Molecule::UpdateComponentList() const
{
   // An empty molecule has no mean position and no last component, both of which are needed below.
   if (mAtoms.empty()) return;
   // Fractional positions depend on the lattice too (the matrices are brought up to date here).
   const RealMatrix& m = GetCrystal().GetCartToFractMatrix();
   // The list is kept when its clock is strictly newer than everything it depends on. The metric
   // clock is among them because a change of the cell moves the fractional positions even when no
   // atom has moved.
   if (mClockComponentList > mPositionClock && mClockComponentList > mOrientationClock &&
       mClockComponentList > mAtomContentClock && mClockComponentList > mClockScatterer &&
       mClockComponentList > GetCrystal().GetClockMetricMatrix())
      return;
   const size_t n = mAtoms.size();
   REAL cx = 0, cy = 0, cz = 0;
   if (mCentreOption.GetChoice() == 1 && mCentreAtom != nullptr)
   {
      cx = mCentreAtom->GetX();
      cy = mCentreAtom->GetY();
      cz = mCentreAtom->GetZ();
   }
   else
   {
      // The geometrical centre is the plain mean of the coordinates; occupancy and atom type do
      // not weigh in.
      for (const MolAtom* a : mAtoms)
      {
         cx += a->GetX();
         cy += a->GetY();
         cz += a->GetZ();
      }
      cx /= REAL(n);
      cy /= REAL(n);
      cz /= REAL(n);
   }
   const REAL m00 = m(0, 0), m01 = m(0, 1), m02 = m(0, 2);
   const REAL m10 = m(1, 0), m11 = m(1, 1), m12 = m(1, 2);
   const REAL m20 = m(2, 0), m21 = m(2, 1), m22 = m(2, 2);
   const REAL px = mXYZ(0), py = mXYZ(1), pz = mXYZ(2);
   // One checked access for the list (one component per atom), then its contiguous storage.
   ScatteringComponent* const components = &mComponents(static_cast<int>(n) - 1) - (n - 1);
   size_t i0 = 0;
#ifdef __SSE2__
   // Four atoms at a time, each lane with the operations (and roundings) of the loop below.
   const Rotation4 rotation(mOrientation);
   for (; i0 + 4 <= n; i0 += 4)
   {
      const MolAtom *a0 = mAtoms[i0], *a1 = mAtoms[i0 + 1], *a2 = mAtoms[i0 + 2],
                    *a3 = mAtoms[i0 + 3];
      __m128 rx = _mm_sub_ps(_mm_setr_ps(a0->GetX(), a1->GetX(), a2->GetX(), a3->GetX()),
                             _mm_set1_ps(cx));
      __m128 ry = _mm_sub_ps(_mm_setr_ps(a0->GetY(), a1->GetY(), a2->GetY(), a3->GetY()),
                             _mm_set1_ps(cy));
      __m128 rz = _mm_sub_ps(_mm_setr_ps(a0->GetZ(), a1->GetZ(), a2->GetZ(), a3->GetZ()),
                             _mm_set1_ps(cz));
      rotation.Rotate(rx, ry, rz);
      auto row = [&](const REAL r0, const REAL r1, const REAL r2, const REAL t)
      {
         return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(r0), rx),
                                                 _mm_mul_ps(_mm_set1_ps(r1), ry)),
                                      _mm_mul_ps(_mm_set1_ps(r2), rz)),
                           _mm_set1_ps(t));
      };
      // The aligned store instruction requires 16-byte alignment.
      alignas(16) REAL fx[4], fy[4], fz[4];
      _mm_store_ps(fx, row(m00, m01, m02, px));
      _mm_store_ps(fy, row(m10, m11, m12, py));
      _mm_store_ps(fz, row(m20, m21, m22, pz));
      for (int j = 0; j < 4; ++j)
      {
         const MolAtom& a = *mAtoms[i0 + j];
         ScatteringComponent& c = components[i0 + j];
         c.x = fx[j];
         c.y = fy[j];
         c.z = fz[j];
         c.occupancy = a.GetOccupancy() * mOccupancy;
         c.power = a.GetScatteringPower();
      }
   }
#endif
   for (size_t i = i0; i < n; ++i)
   {
      const MolAtom& a = *mAtoms[i];
      ScatteringComponent& c = components[i];
      REAL x = a.GetX() - cx, y = a.GetY() - cy, z = a.GetZ() - cz;
      mOrientation.Rotate(x, y, z);
      c.x = m00 * x + m01 * y + m02 * z + px;
      c.y = m10 * x + m11 * y + m12 * z + py;
      c.z = m20 * x + m21 * y + m22 * z + pz;
      // The occupancy of the atom is multiplied by that of the whole molecule: 0.5 and 0.8 give
      // 0.4.
      c.occupancy = a.GetOccupancy() * mOccupancy;
      c.power = a.GetScatteringPower();
   }
   // Ticked last, so that the list counts as newer than the inputs it was built from.
   mClockComponentList.Tick();
}

//----------------------------------------------------------------------------------------
// Optimisation

void Molecule::EnterOptimization(const bool allowApproximations, const bool enableRestraints)
{
   // Calls may nest. The first one prepares the molecule, and inner ones just raise the depth,
   // which LeaveOptimization lowers again.
   if (mOptimizationDepth++ > 0) return;
   if (!mOptimizingConformation)
   {
      if (mAutoConformationOption.GetChoice() == 0)
      {
         const long n = GetRestraintCount();
         // The conformation is optimised first when the cost exceeds 500 per restraint, and the
         // run may stop at 1 per restraint. With 20 restraints it starts above 10000 and aims at
         // 20. An empty cost list gives 0 > 0, so nothing is run.
         if (GetLogLikelihood() > 500 * REAL(n))
         {
            (*gMessageSink)("Optimizing initial conformation of Molecule:" + GetName());
            OptimizeConformation(REAL(n));
            (*gMessageSink)("");
         }
         // The option is switched to No, so the automatic step is not repeated at the next
         // optimisation. RandomizeParameters tests the same option.
         mAutoConformationOption.SetChoice(1);
      }
      // Neither a rigid body nor the separate conformation run uses flips or stretch modes, so the
      // model is not built for them.
      if (!mOptimizingConformation && mFlexibilityOption.GetChoice() != 1)
      {
         BuildFlipGroups();
         FindRings();
         BuildStretchModesBondLength();
         BuildStretchModesBondAngle();
         BuildStretchModesTorsion();
         TuneStretchModeAmplitudes();
         LinkRestraintsToStretchModes();
      }
   }
   RefinableObj::EnterOptimization(allowApproximations, enableRestraints);
}

void Molecule::ClearFlexibilityModel()
{
   // The new generation number tells UpdatePassRestraints that its selection is out of date, even
   // if a rebuilt model happens to have the same number of modes.
   ++mModelGeneration;
   mFreeModes.clear();
   mRestraintModes.clear();
   mBondLengthModes.clear();
   mBondAngleModes.clear();
   mTorsionModes.clear();
   mTwistModes.clear();
   mFlipGroups.clear();
   mFlipGroupClock.Reset();
}

void Molecule::LeaveOptimization()
{
   // A call without a matching EnterOptimization is ignored, which keeps the depth from going
   // below zero.
   if (mOptimizationDepth == 0) return;
   if (--mOptimizationDepth > 0) return;
   RefinableObj::LeaveOptimization();
}

Quaternion Molecule::RandomOrientation()
{
   // Uniform over rotations (Shoemake).
   const double u1 = RandomUnit(), u2 = RandomUnit(), u3 = RandomUnit();
   // Since a and b squared add up to 1, and each multiplies a sine and cosine pair, the quaternion
   // already has unit length up to rounding. MakeUnit removes what rounding leaves.
   const double a = std::sqrt(1 - u1), b = std::sqrt(u1);
   const double t2 = 2 * M_PI * u2, t3 = 2 * M_PI * u3;
   Quaternion q(REAL(b * std::cos(t3)), REAL(a * std::sin(t2)), REAL(a * std::cos(t2)),
                REAL(b * std::sin(t3)), true);
   q.MakeUnit();
   return q;
}

void Molecule::RandomAxis(REAL& vx, REAL& vy, REAL& vz)
{
   // Uniform direction: a point drawn in the cube, kept when inside the unit ball.
   for (int i = 0; i < 100; ++i)
   {
      vx = 2 * RandomUnit() - 1;
      vy = 2 * RandomUnit() - 1;
      vz = 2 * RandomUnit() - 1;
      const REAL n2 = vx * vx + vy * vy + vz * vz;
      // Points outside the ball are rejected because the corners of the cube would favour the
      // diagonals, and points very close to the centre because their direction is poorly defined.
      // About 52 % of the draws pass. The vector is not normalised here.
      if (n2 > REAL(1e-4) && n2 <= 1) return;
   }
   // Reached after 100 rejected draws, which is extremely unlikely. It guarantees a usable axis.
   vx = 0;
   vy = 0;
   vz = 1;
}

void Molecule::RandomizeParameters()
{
   // During OptimizeConformation this step is skipped, otherwise the run would start another one
   // inside itself.
   if (!mOptimizingConformation)
   {
      const long n = GetRestraintCount();
      if (GetLogLikelihood() > 500 * REAL(n) && mAutoConformationOption.GetChoice() == 0)
      {
         (*gMessageSink)("Optimizing initial conformation of Molecule:" + GetName());
         OptimizeConformation(REAL(n));
         (*gMessageSink)("");
      }
   }
   // A rigid body keeps its conformation, whatever modes an earlier run left.
   if (mFlexibilityOption.GetChoice() != 1)
      for (StretchModeTorsion& m : mTorsionModes) m.RandomStretch(REAL(2 * M_PI) * RandomUnit());
   RefinableObj::RandomizeParameters();
   if (mOrientationOption.GetChoice() == 0)
   {
      // A uniform random rotation combined with the current orientation is again uniform, so the
      // starting orientation leaves no trace. The length is restored afterwards, as Q0 to Q3 are
      // also plain parameters that can be changed one by one.
      mOrientation *= RandomOrientation();
      mOrientation.MakeUnit();
      mOrientationClock.Tick();
   }
}

// Makes one random trial move: either a flip on its own, or small changes of orientation,
// occupancy, position and conformation, as far as the type and the options allow. The caller may
// undo the move later, so the cached cost must match the coordinates left here.
void Molecule::RandomMove(const REAL amplitude, const RefinableParType* type)
{
   // The molecule moves once per trial. The flag is set at the end, and further calls do nothing
   // while it is set.
   if (mRandomMoveIsDone) return;
   // While the conformation is being optimised, the base class shifts the parameters
   // independently. That includes the quaternion components, hence the return to unit length.
   if (mOptimizingConformation)
   {
      RefinableObj::RandomMove(amplitude, type);
      mOrientation.MakeUnit();
      return;
   }
   const bool flexible = mFlexibilityOption.GetChoice() != 1;
   const bool conformation = gCategoryConformation->IsSameOrDescendantOf(type);
   // A conformation move without a gradient pass keeps the cached cost as the cost of the
   // configuration it starts from: bring the cache up to date first, since the optimiser may
   // have restored another configuration (another world, a rejected trial) since it was made.
   // Asked before the scatterer clock ticks, so that a cache still current costs nothing.
   if (flexible && conformation) GetLogLikelihood();
   mClockScatterer.Tick();
   // About one flexible conformation move in a hundred tries a flip, and then nothing else is
   // moved in this trial.
   if (flexible && conformation && !mFlipGroups.empty() && std::rand() % 100 == 0)
   {
      SaveParamSet(mScratchParamSet);
      const REAL c0 = GetLogLikelihood();
      std::list<MolFlipGroup>::const_iterator g = mFlipGroups.begin();
      std::advance(g, std::rand() % int(mFlipGroups.size()));
      ApplyFlip(*g);
      const REAL c1 = GetLogLikelihood();
      // A flip that raises the restraint cost by more than 100 is undone from the set saved above:
      // from 40 to 180 is undone, from 40 to 120 is kept.
      if (c1 - c0 > 100) RestoreParamSet(mScratchParamSet);
   }
   else
   {
      if (mOrientationOption.GetChoice() == 0)
      {
         REAL vx, vy, vz;
         RandomAxis(vx, vy, vz);
         const REAL u = 2 * RandomUnit() - 1;
         // The angle lies within plus or minus twice the rotation amplitude, scaled by the move
         // amplitude. With the constructor's value of 2 pi / 100, or 3.6 degrees, that is up to
         // 7.2 degrees at amplitude 1.
         mOrientation *=
            Quaternion::FromAxisAngle(u * 2 * mRotationAmplitude * amplitude, vx, vy, vz);
         mOrientation.MakeUnit();
         mOrientationClock.Tick();
      }
      // The molecule's only translation and occupancy parameters are its own four: shifting
      // them directly spares a walk over every atom coordinate on each trial.
      if (gCategoryOccupancy->IsSameOrDescendantOf(type)) ShiftFreeParameter(*mpParOcc, amplitude);
      if (gCategoryTranslation->IsSameOrDescendantOf(type))
         for (RefinablePar* p : {mpParX, mpParY, mpParZ}) ShiftFreeParameter(*p, amplitude);
      if (flexible && conformation) MoveConformation(amplitude);
   }
   // Recentring now and then keeps the coordinates near the origin; the components do not
   // change, since they are built relative to the rotation centre.
   if (!mAtoms.empty() && std::rand() % 100 == 0)
   {
      REAL cx = 0, cy = 0, cz = 0;
      // The mean is subtracted from each atom, so the offsets from the centre stay: atoms at 3 and
      // 5 have the mean 4 and the offsets -1 and 1, and keep these offsets once they stand at -1
      // and 1.
      for (const MolAtom* a : mAtoms)
      {
         cx += a->GetX();
         cy += a->GetY();
         cz += a->GetZ();
      }
      const REAL n = REAL(mAtoms.size());
      cx /= n;
      cy /= n;
      cz /= n;
      for (MolAtom* a : mAtoms)
      {
         *a->GetXPtr() -= cx;
         *a->GetYPtr() -= cy;
         *a->GetZPtr() -= cz;
      }
      // The shift rounds the coordinates: the restraints are costed again where they now are.
      mCachedCost = SumRestraintCosts();
      mCostClock.Tick();
   }
   mRandomMoveIsDone = true;
}

void Molecule::ShiftFreeParameter(RefinablePar& p, const REAL amplitude)
{
   // A fixed or unused parameter is left alone, and no random number is drawn for it.
   if (p.IsFixed() || !p.IsUsed()) return;
   const REAL u = RandomUnit();
   // The shift is uniform within plus or minus amplitude x step. With u = 0.75, amplitude 1 and
   // step 0.1 it is 0.5 x 0.1 = 0.05. The product is kept in long double and rounded once at the
   // end.
   const long double shift = static_cast<long double>(amplitude) *
                             (2.0L * static_cast<long double>(u) - 1.0L) *
                             static_cast<long double>(p.GetGlobalOptimStep());
   p.Shift(static_cast<REAL>(shift));
}

void Molecule::MoveConformation(const REAL amplitude)
{
   // The group moves below tick the position clocks once, at the end: nothing reads them
   // in between.
   mDeferPositionTicks = true;
   bool stretched = false;
   // Each free mode has an even chance of being stretched, independently of the others.
   for (StretchMode* m : mFreeModes)
      if (std::rand() % 2 == 0)
      {
         m->RandomStretch(amplitude);
         stretched = true;
      }
   // One call in three makes the restrained pass, and within it each mode is picked one time in
   // three, so a given mode moves in about one call out of nine.
   const bool pass = std::rand() % 3 == 0;
   if (pass)
   {
      // The modes read the costs and derivatives of the restraints they break, from before
      // the first stretch of the pass: only those are evaluated now.
      UpdatePassRestraints();
      MolBond::CalcLogLikelihoods(mPassBonds.data(), mPassBonds.size(), true);
      MolBondAngle::CalcLogLikelihoods(mPassBondAngles.data(), mPassBondAngles.size(), true);
      for (const MolDihedralAngle* b : mDihedralAngles) b->CalcLogLikelihood(true);
      const REAL a = amplitude < REAL(0.5) ? amplitude : REAL(0.5);
      for (StretchMode* m : mRestraintModes)
      {
         if (std::rand() % 3 != 0) continue;
         m->CalcDeriv(true);
         const REAL s = m->SumBrokenCosts();
         // The draw is pushed towards lower cost by 0.01 per unit of broken cost, against the sign
         // of the derivative. With a positive derivative and s = 50, a draw of 0.2 becomes -0.3.
         // From s = 200 upwards even a draw of 1 ends at -1, a full step downhill.
         REAL v = 2 * RandomUnit() - 1;
         if (m->mCostDerivative > 0)
            v = std::max(v - REAL(0.01) * s, REAL(-1));
         else
            v = std::min(v + REAL(0.01) * s, REAL(1));
         m->Stretch(m->mAmplitude * v * a);
         stretched = true;
      }
   }
   // Any stretch, free modes included (a free mode may still change a restraint of its own,
   // a dihedral angle about its axis, or one it was not built for), is costed afresh. Only
   // coordinates left bit for bit keep the cost the move started from, brought up to date
   // by RandomMove.
   if (stretched) mCachedCost = SumRestraintCosts();
   // The position ticks have to come before the cost clock's own tick. The other way round, the
   // cost just computed would look older than the coordinates and be summed again.
   FlushPositionTicks();
   mCostClock.Tick();
}

void Molecule::UpdatePassRestraints()
{
   const uint64_t tick =
      std::max(std::max(mAtomListClock.GetTick(), mBondListClock.GetTick()),
               std::max(mBondAngleListClock.GetTick(), mDihedralListClock.GetTick()));
   // The selection depends on the modes and on the restraint lists, so it is kept while the
   // generation, the newest list tick and the number of modes are unchanged. The stored pointers
   // would dangle if a removed bond did not change one of these.
   if (mPassGeneration == mModelGeneration && mPassListsTick == tick &&
       mPassModeCount == mRestraintModes.size())
      return;
   // Several modes can break the same restraint; the sets keep it from being evaluated more than
   // once.
   std::set<const MolBond*> bonds;
   std::set<const MolBondAngle*> angles;
   for (const StretchMode* m : mRestraintModes)
   {
      bonds.insert(m->mBrokenBonds.begin(), m->mBrokenBonds.end());
      angles.insert(m->mBrokenBondAngles.begin(), m->mBrokenBondAngles.end());
   }
   mPassBonds.clear();
   mPassBondAngles.clear();
   // The molecule's own lists are walked instead of the sets, so the order follows the lists and
   // not the memory addresses.
   for (MolBond* b : mBonds)
      if (bonds.count(b) > 0) mPassBonds.push_back(b);
   for (MolBondAngle* b : mBondAngles)
      if (angles.count(b) > 0) mPassBondAngles.push_back(b);
   mPassGeneration = mModelGeneration;
   mPassListsTick = tick;
   mPassModeCount = mRestraintModes.size();
}

REAL Molecule::GetLogLikelihood() const
{
   // The cached cost is returned when it is strictly newer than the lists, the positions and the
   // scatterer clock. A change of orientation reaches the scatterer clock too, so it leads to a
   // new sum although the restraints do not depend on it.
   if (mCostClock > mAtomListClock && mCostClock > mBondListClock &&
       mCostClock > mBondAngleListClock && mCostClock > mDihedralListClock &&
       mCostClock > mPositionClock && mCostClock > mClockScatterer)
      return mCachedCost;
   mCachedCost = SumRestraintCosts();
   mCostClock.Tick();
   return mCachedCost;
}

REAL Molecule::SumRestraintCosts() const
{
   const uint64_t tick =
      std::max(std::max(mAtomListClock.GetTick(), mBondListClock.GetTick()),
               std::max(mBondAngleListClock.GetTick(), mDihedralListClock.GetTick()));
   // The size is compared as well as the tick, so that a restraint which entered or left the cost
   // without a list clock being ticked is noticed.
   if (tick != mRestraintKindsTick || mRestraintKinds.size() != mvpRestraint.size())
   {
      // Which list each restraint of the cost belongs to, again after any change of the lists.
      const std::set<const Restraint*> bonds(mBonds.begin(), mBonds.end());
      const std::set<const Restraint*> angles(mBondAngles.begin(), mBondAngles.end());
      mRestraintKinds.clear();
      for (const Restraint* r : mvpRestraint)
         mRestraintKinds.push_back(bonds.count(r) > 0 ? 1 : angles.count(r) > 0 ? 2 : 0);
      mRestraintKindsTick = tick;
   }
   // Bonds and bond angles all at once, then the sum in the order of the restraint list.
   MolBond::CalcLogLikelihoods(mBonds.data(), mBonds.size(), false);
   MolBondAngle::CalcLogLikelihoods(mBondAngles.data(), mBondAngles.size(), false);
   REAL cost = 0;
   // The order of the restraint list is kept because a float sum depends on its order, and costs
   // are compared with each other.
   for (size_t i = 0; i < mvpRestraint.size(); ++i)
   {
      const Restraint* r = mvpRestraint[i];
      // Kind 1 is a bond and kind 2 a bond angle, whose costs were stored by the two batch calls
      // above. The rest, dihedral angles included, are computed through the virtual call. The
      // casts are unchecked, so the kinds must match the list entry by entry.
      switch (mRestraintKinds[i])
      {
      case 1: cost += static_cast<const MolBond*>(r)->GetCost(); break;
      case 2: cost += static_cast<const MolBondAngle*>(r)->GetCost(); break;
      default: cost += r->GetLogLikelihood();
      }
   }
   return cost;
}

void Molecule::OptimizeConformation(const REAL stopCost, const long nbTrials)
{
   MonteCarloObj optimizer;
   optimizer.AddRefinedObject(*this);
   optimizer.SetAlgorithmParallTempering(ANNEALING_EXPONENTIAL, 10000, 1, ANNEALING_EXPONENTIAL, 10,
                                         REAL(0.1));
   // With this flag set, EnterOptimization and RandomizeParameters do not start another
   // conformation run, and RandomMove shifts the parameters independently instead of using the
   // modes.
   mOptimizingConformation = true;
   try
   {
      long n = nbTrials;
      optimizer.Optimize(n, false, stopCost, -1);
   }
   catch (...)
   {
      // The flag is cleared on failure too, or later random moves would stay in the conformation
      // mode.
      mOptimizingConformation = false;
      throw;
   }
   mOptimizingConformation = false;
   mFlipGroupClock.Reset();
}

//----------------------------------------------------------------------------------------
// Restraint report and rigidification

void Molecule::PrintRestraintStatus() const
{
   // Angles are held in radians and converted for printing only: 1.5708 is shown as 90.
   const REAL toDegrees = REAL(180 / M_PI);
   for (const MolBond* b : mBonds)
      std::cout << "Bond " << b->GetName() << "IdealLength=" << b->GetLength0()
                << ", Length=" << b->GetLength() << ", log(likelihood)=" << b->GetLogLikelihood()
                << std::endl;
   for (const MolBondAngle* a : mBondAngles)
      std::cout << "Bond Angle " << a->GetName() << "IdealAngle=" << a->GetAngle0() * toDegrees
                << ", Angle=" << a->GetAngle() * toDegrees
                << ", log(likelihood)=" << a->GetLogLikelihood() << std::endl;
   for (const MolDihedralAngle* d : mDihedralAngles)
      std::cout << "Dihedral Angle " << d->GetName() << "IdealAngle=" << d->GetAngle0() * toDegrees
                << ", Angle=" << d->GetAngle() * toDegrees
                << ", log(likelihood)=" << d->GetLogLikelihood() << std::endl;
}

// Freezes the present shape by restraining the dihedral angles about each bond to the values they
// have now. A bond whose ends each have three other neighbours can get 3 x 3 = 9 of them.
void Molecule::RigidifyWithDihedralAngles()
{
   UpdateConnectivity();
   // This is 10 degrees in radians. At smaller angles the three atoms are nearly in line, and the
   // dihedral angle is poorly defined.
   const double minAngle = 0.17453292519943295;
   // The bond list does not change below (only dihedral angles are added).
   const std::vector<MolBond*> bonds = mBonds;
   for (MolBond* bond : bonds)
   {
      MolAtom& a1 = bond->GetAtom1();
      MolAtom& a2 = bond->GetAtom2();
      // The iterators stay valid during the loops because adding a dihedral angle does not touch
      // the connectivity table.
      const MolConnectivityTable::const_iterator n1s = mNeighbours.find(&a1);
      const MolConnectivityTable::const_iterator n2s = mNeighbours.find(&a2);
      if (n1s == mNeighbours.end() || n2s == mNeighbours.end()) continue;
      for (MolAtom* n1 : n1s->second)
      {
         if (n1 == &a2) continue;
         const double angle1 = ComputeBondAngle(*n1, a1, a2);
         if (angle1 < minAngle || angle1 > M_PI) continue;
         for (MolAtom* n2 : n2s->second)
         {
            // In a ring of three atoms both ends share the same neighbour, and a dihedral angle
            // needs four different atoms.
            if (n2 == &a1 || n2 == n1) continue;
            const double angle2 = ComputeBondAngle(a1, a2, *n2);
            if (angle2 < minAngle || angle2 > M_PI) continue;
            // An existing restraint on these atoms, in either direction, is kept with its own
            // target value.
            if (LookupDihedralAngle(*n1, a1, a2, *n2) != mDihedralAngles.end()) continue;
            AddDihedralAngle(*n1, a1, a2, *n2, ComputeDihedralAngle(*n1, a1, a2, *n2), REAL(0.05),
                             false);
         }
      }
   }
   RefreshWindow();
}

//----------------------------------------------------------------------------------------
// Atom-group moves

bool Molecule::IsPositionFixed() const
{
   // One fixed coordinate is enough to count as fixed, since a Cartesian shift generally changes
   // all three fractional coordinates.
   return mpParX->IsFixed() || mpParY->IsFixed() || mpParZ->IsFixed();
}

void Molecule::ShiftPositionByCartesian(REAL dx, REAL dy, REAL dz)
{
   // The shift is given in the molecule's own axes, so it is turned by the orientation before the
   // lattice matrix is applied. No clock is ticked here; the atom-set moves do that after calling
   // this.
   mOrientation.Rotate(dx, dy, dz);
   // While the group moves of one random move run, the lattice stays as it was.
   // Its matrix is copied once, at the first of them.
   if (!mDeferPositionTicks || !mDeferredMatrixValid)
   {
      const RealMatrix& m = GetCrystal().GetCartToFractMatrix();
      for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j) mDeferredMatrix[3 * i + j] = m(i, j);
      // Outside a deferred sequence the copy is not marked valid, so the next call reads the
      // lattice again.
      mDeferredMatrixValid = mDeferPositionTicks;
   }
   const REAL* m = mDeferredMatrix;
   mXYZ(0) += m[0] * dx + m[1] * dy + m[2] * dz;
   mXYZ(1) += m[3] * dx + m[4] * dy + m[5] * dz;
   mXYZ(2) += m[6] * dx + m[7] * dy + m[8] * dz;
}

namespace
{
// The atoms of a set as an array, in set order.
MolAtom* const* AsArray(const MolAtomSet& atoms)
{
   // One buffer per thread is reused, so the returned pointer is good until the next call on the
   // same thread. Two results must not be held together.
   static thread_local std::vector<MolAtom*> array;
   array.assign(atoms.begin(), atoms.end());
   return array.data();
}
} // namespace

void Molecule::RotateAtomSet(const MolAtom& centre, const bool keepPosition, const REAL vx,
                             const REAL vy, const REAL vz, const MolAtomSet& atoms,
                             const REAL angle)
{
   if (atoms.empty()) return;
   RotateAtomSet(centre, keepPosition, vx, vy, vz, AsArray(atoms), atoms.size(), angle);
}

void Molecule::RotateAtomSet(const MolAtom& centre, const bool keepPosition, const REAL vx,
                             const REAL vy, const REAL vz, MolAtom* const* atoms, const size_t n,
                             const REAL angle)
{
   // Without atoms or with a practically zero axis there is no rotation to make, and the clocks
   // are left untouched.
   if (n == 0 || std::fabs(vx) + std::fabs(vy) + std::fabs(vz) < REAL(1e-6)) return;
   const Quaternion q = Quaternion::FromAxisAngle(angle, vx, vy, vz);
   // The centre is copied before any atom moves, because the centre atom may itself belong to the
   // set.
   const REAL cx = centre.GetX(), cy = centre.GetY(), cz = centre.GetZ();
   const bool keep = keepPosition && !IsPositionFixed();
   REAL dx = 0, dy = 0, dz = 0;
   MolAtom* const* pos = atoms;
   MolAtom* const* const end = atoms + n;
#ifdef __SSE2__
   // Four atoms at a time (the loop below does the same in each lane); the displacements are
   // summed one by one, in set order.
   if (n >= 4)
   {
      const Rotation4 rotation(q);
      const __m128 vcx = _mm_set1_ps(cx), vcy = _mm_set1_ps(cy), vcz = _mm_set1_ps(cz);
      // Whole groups of four are handled here, and pos carries on into the plain loop: of 10
      // atoms, 8 are turned here and 2 below.
      for (size_t left = n; left >= 4; left -= 4)
      {
         MolAtom* a[4];
         for (int j = 0; j < 4; ++j) a[j] = *pos++;
         alignas(16) REAL x0[4], y0[4], z0[4], x1[4], y1[4], z1[4];
         for (int j = 0; j < 4; ++j)
         {
            x0[j] = a[j]->GetX();
            y0[j] = a[j]->GetY();
            z0[j] = a[j]->GetZ();
         }
         __m128 x = _mm_sub_ps(_mm_load_ps(x0), vcx), y = _mm_sub_ps(_mm_load_ps(y0), vcy),
                z = _mm_sub_ps(_mm_load_ps(z0), vcz);
         rotation.Rotate(x, y, z);
         _mm_store_ps(x1, _mm_add_ps(x, vcx));
         _mm_store_ps(y1, _mm_add_ps(y, vcy));
         _mm_store_ps(z1, _mm_add_ps(z, vcz));
         for (int j = 0; j < 4; ++j)
         {
            *a[j]->GetXPtr() = x1[j];
            *a[j]->GetYPtr() = y1[j];
            *a[j]->GetZPtr() = z1[j];
            dx += x1[j] - x0[j];
            dy += y1[j] - y0[j];
            dz += z1[j] - z0[j];
         }
      }
   }
#endif
   for (; pos != end; ++pos)
   {
      MolAtom* a = *pos;
      const REAL x0 = a->GetX(), y0 = a->GetY(), z0 = a->GetZ();
      REAL x = x0 - cx, y = y0 - cy, z = z0 - cz;
      q.Rotate(x, y, z);
      x += cx;
      y += cy;
      z += cz;
      *a->GetXPtr() = x;
      *a->GetYPtr() = y;
      *a->GetZPtr() = z;
      dx += x - x0;
      dy += y - y0;
      dz += z - z0;
   }
   if (keep && !mAtoms.empty())
   {
      // Moving part of the atoms shifts the geometrical centre by the summed displacement over the
      // number of atoms in the molecule, not in the set. Adding the same shift to the position
      // keeps the untouched atoms where they were in the crystal. A summed displacement of 5 among
      // 10 atoms gives 0.5.
      const REAL count = REAL(mAtoms.size());
      ShiftPositionByCartesian(dx / count, dy / count, dz / count);
   }
   TickPositionClocks();
}

void Molecule::TranslateAtomSet(const MolAtomSet& atoms, const REAL dx, const REAL dy,
                                const REAL dz)
{
   TranslateAtomSet(AsArray(atoms), atoms.size(), dx, dy, dz);
}

void Molecule::TranslateAtomSet(MolAtom* const* atoms, const size_t n, const REAL dx,
                                const REAL dy, const REAL dz)
{
   for (size_t i = 0; i < n; ++i)
   {
      MolAtom* a = atoms[i];
      *a->GetXPtr() += dx;
      *a->GetYPtr() += dy;
      *a->GetZPtr() += dz;
   }
   if (!IsPositionFixed() && !mAtoms.empty())
   {
      // Moving 3 atoms out of 12 by 1 moves the geometrical centre by 3 / 12 = 0.25, and the
      // position follows by that amount. An empty set gives f = 0.
      const REAL f = REAL(n) / REAL(mAtoms.size());
      ShiftPositionByCartesian(f * dx, f * dy, f * dz);
   }
   TickPositionClocks();
}

void Molecule::TickPositionClocks()
{
   if (mDeferPositionTicks)
   {
      mPositionTicksPending = true;
      return;
   }
   mPositionClock.Tick();
   // The position clock ticks the scatterer clock as its parent (and after itself).
   if (mPositionClock.GetParents().count(&mClockScatterer) == 0) mClockScatterer.Tick();
}

void Molecule::FlushPositionTicks()
{
   // Deferral must end before the call below, which would otherwise just mark the ticks as pending
   // again. The lattice copy is dropped as well, since the cell may change before the next move.
   mDeferPositionTicks = false;
   mDeferredMatrixValid = false;
   if (!mPositionTicksPending) return;
   mPositionTicksPending = false;
   TickPositionClocks();
}

//----------------------------------------------------------------------------------------
// Restraint-shaped draws

namespace
{
// Profile of a restraint: 1 within the tolerance, Lorentzian tails outside.
inline REAL Profile(const REAL x, const REAL sigma, const REAL delta)
{
   const REAL a = std::fabs(x);
   if (a <= delta) return 1;
   // With sigma = 1 and delta = 0.5, a deviation of 1.5 gives t = 1 and a profile of 0.5. Sigma
   // must not be zero; SampleRestraintDeviation handles tiny values before it comes here.
   const REAL t = (a - delta) / sigma;
   return REAL(1) / (1 + t * t);
}
// sigma * T(x) is the area of a tail from the tolerance edge to x.
inline REAL TailArea(const REAL x, const REAL sigma, const REAL delta)
{
   // The arctangent is the integral of the Lorentzian tail, and its inverse, the tangent, turns a
   // uniform draw back into a deviation. It is meant for bounds at or beyond the tolerance edge.
   return std::atan((std::fabs(x) - delta) / sigma);
}
} // namespace

// Draws a new deviation near x0 that follows the restraint profile. A window of half-width scale
// is set around x0, its less likely side is shortened, and a point is drawn under the profile
// inside it by inverting the area.
REAL SampleRestraintDeviation(const REAL x0, const REAL sigma, const REAL delta, const REAL scale)
{
   const REAL g = RandomUnit();
   // With practically no tails, the draw is uniform around x0 and clipped to the tolerance. This
   // also avoids dividing by a zero sigma. With x0 = 0, delta = 0.1, scale = 1 and g = 0.9, the
   // draw 0.8 becomes 0.1.
   if (sigma < REAL(1e-6))
   {
      const REAL v = x0 + (2 * g - 1) * scale;
      return std::max(-delta, std::min(delta, v));
   }
   REAL lo = x0 - scale, hi = x0 + scale;
   // Each side is judged by the profile halfway between x0 and its edge. With sigma = 1, delta =
   // 0, x0 = 1 and scale = 1, the values are 0.8 below and 0.31 above, so the upper edge first
   // moves from 2 to about 1.38. The new edge changes its own profile, hence the repeated steps.
   REAL pL = Profile((lo + x0) / 2, sigma, delta), pH = Profile((hi + x0) / 2, sigma, delta);
   // Each step depends only on the profile value the step before left: once a step leaves
   // it unchanged, the remaining steps repeat it.
   if (pL > pH)
      for (int i = 0; i < 5; ++i)
      {
         const REAL before = pH;
         // A profile of 1 divides exactly: the division is spared.
         hi = x0 + (pL == 1 ? scale * pH : scale * pH / pL);
         pH = Profile((hi + x0) / 2, sigma, delta);
         if (pH == before) break;
      }
   else
      for (int i = 0; i < 5; ++i)
      {
         const REAL before = pL;
         lo = x0 - (pH == 1 ? scale * pL : scale * pL / pH);
         pL = Profile((lo + x0) / 2, sigma, delta);
         if (pL == before) break;
      }
   if (hi <= -delta)
   {
      // The whole window lies in the lower tail. g runs evenly between the two arctangents, giving
      // lo at 0 and hi at 1.
      const REAL tl = TailArea(lo, sigma, delta), th = TailArea(hi, sigma, delta);
      return -delta - sigma * std::tan(tl + g * (th - tl));
   }
   if (lo >= delta)
   {
      const REAL tl = TailArea(lo, sigma, delta), th = TailArea(hi, sigma, delta);
      return delta + sigma * std::tan(tl + g * (th - tl));
   }
   if (lo <= -delta)
   {
      // The window starts in the lower tail and reaches the tolerance. Each part is weighted by
      // its area: sigma times the arctangent for a tail, and the plain width for the flat part,
      // where the profile is 1.
      const REAL tLo = TailArea(lo, sigma, delta), w1 = sigma * tLo;
      if (hi <= delta)
      {
         const REAL w2 = hi + delta;
         // g has been used to choose the part, so the position within it needs a fresh random
         // number.
         if (g < w1 / (w1 + w2)) return -delta - sigma * std::tan(tLo * RandomUnit());
         return (hi + delta) * RandomUnit() - delta;
      }
      const REAL tHi = TailArea(hi, sigma, delta);
      // The window covers both tails. With sigma = 1, delta = 1 and a window from -2 to 2, the
      // areas are 0.785, 2 and 0.785, so the flat part is chosen about 56 % of the time and each
      // tail 22 %.
      const REAL w2 = 2 * delta, w3 = sigma * tHi, w = w1 + w2 + w3;
      if (g < w1 / w) return -delta - sigma * std::tan(tLo * RandomUnit());
      if (g < (w1 + w2) / w) return delta * (2 * RandomUnit() - 1);
      return delta + sigma * std::tan(tHi * RandomUnit());
   }
   // -delta < lo < delta
   if (hi < delta) return lo + g * (hi - lo);
   // The window starts inside the tolerance and ends in the upper tail, so there are two parts:
   // the flat one from lo to delta and the tail from delta to hi.
   const REAL tHi = TailArea(hi, sigma, delta);
   const REAL w1 = delta - lo, w3 = sigma * tHi;
   if (g < w1 / (w1 + w3)) return lo + (delta - lo) * RandomUnit();
   return delta + sigma * std::tan(tHi * RandomUnit());
}

} // namespace Delmora
