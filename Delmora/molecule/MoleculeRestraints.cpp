// Atoms of a molecule, its restraints with their costs and derivatives, rigid groups.
#include "Delmora/molecule/MoleculeRestraints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <functional>
#include <iostream>

#include "Delmora/core/WindowHooks.h"
#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

namespace
{
const REAL kPi = REAL(3.1415927);
const REAL kTwoPi = REAL(6.2831855);

// An aggregate, so the braces in the operators below fill x, y and z in that order.
struct Vec3
{
   REAL x, y, z;
};
inline Vec3 operator-(const Vec3& a, const Vec3& b)
{
   return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator+(const Vec3& a, const Vec3& b)
{
   return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator*(const REAL s, const Vec3& a)
{
   return {s * a.x, s * a.y, s * a.z};
}
inline REAL Dot(const Vec3& a, const Vec3& b)
{
   return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
   return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 Pos(const MolAtom& a)
{
   return {a.GetX(), a.GetY(), a.GetZ()};
}
// Derivative arrays hold three values per atom, so the callers pass the array plus 3j for atom j.
inline void Store(REAL* d, const Vec3& v)
{
   d[0] = v.x;
   d[1] = v.y;
   d[2] = v.z;
}

// Arc cosine with the clamps of the restraints.
inline REAL ClampedAcos(const REAL k)
{
   // Rounding can bring a cosine slightly beyond 1 or -1, where acos would return NaN. A value of
   // 1.0000001 gives 0 here, and -1.0000001 gives kPi.
   if (k >= 1) return 0;
   if (k <= -1) return kPi;
   return std::acos(k);
}

// Coordinates of the atoms into xyz; true when the last evaluation saw the same ones (bit for
// bit).
template<int N>
inline bool SameAsLast(MolAtom* const* atoms, REAL* xyz, const REAL* last, const int state)
{
   // The coordinates are copied even when there is no earlier evaluation, because the caller goes
   // on to compute from xyz and not from the atoms.
   for (int i = 0; i < N; ++i)
   {
      xyz[3 * i] = atoms[i]->GetX();
      xyz[3 * i + 1] = atoms[i]->GetY();
      xyz[3 * i + 2] = atoms[i]->GetZ();
   }
   // Moving an atom does not notify its restraints; this comparison is how they find out. It works
   // on bits, so 0 and -0 count as different, which costs a recalculation but never returns an old
   // result.
   return state != kEvalNone && std::memcmp(xyz, last, sizeof(REAL) * 3 * N) == 0;
}

// Records the coordinates of an evaluation that made `done` valid.
template<int N>
inline void Remember(const REAL* xyz, const bool same, const int done, REAL* last, int& state)
{
   // For unchanged coordinates the state may only rise: a cost-only evaluation must not discard
   // derivatives that still hold. This relies on kEvalDerivatives being greater than kEvalCost.
   if (same)
      state = std::max(state, done);
   else
   {
      std::memcpy(last, xyz, sizeof(REAL) * 3 * N);
      // After a move the state is set and not raised, as derivatives stored for the former
      // coordinates no longer apply.
      state = done;
   }
}

inline Vec3 At(const REAL* xyz, const int i)
{
   return {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
}

// Corrects by one turn at most, so the result lies within half a turn only for an input within
// three half turns of 0. A difference of 6.15 becomes about -0.133.
inline REAL WrapAngle(REAL e)
{
   if (e < -kPi) e += kTwoPi;
   if (e > kPi) e -= kTwoPi;
   return e;
}

// Cost that is 0 within delta of x0 and grows as the square of the excess over sigma outside. With
// x0 = 1.50, delta = 0.02 and sigma = 0.01, x = 1.55 exceeds the band by 0.03, so r = 3, the cost
// is 9 and the derivative 600; x = 1.46 gives r = -2, a cost of 4 and a derivative of -400.
template<bool Wrap>
inline REAL FlatCost(const REAL x, const REAL x0, const REAL delta, const REAL sigma,
                     REAL* costDerivative)
{
   // A sigma this small switches the restraint off, and so avoids the division by zero below.
   if (sigma < REAL(1e-6))
   {
      if (costDerivative != nullptr) *costDerivative = 0;
      return 0;
   }
   // Each edge of the band is wrapped separately. With x = 3.1, x0 = -3.1 and delta = 0.05, the
   // upper edge gives 6.15, wrapped to -0.133, and the lower edge 6.25, wrapped to -0.033; x is
   // thus 0.033 below the band, not 6 above it.
   REAL e = x - (x0 + delta);
   if (Wrap) e = WrapAngle(e);
   if (!(e > 0))
   {
      e = x - (x0 - delta);
      if (Wrap) e = WrapAngle(e);
      if (!(e < 0))
      {
         if (costDerivative != nullptr) *costDerivative = 0;
         return 0;
      }
   }
   const REAL r = e / sigma;
   // Derivative of (e / sigma) squared with respect to x; it keeps the sign of e.
   if (costDerivative != nullptr) *costDerivative = r / sigma * 2;
   return r * r;
}

// Sum over the atoms found in the motion map of motion . derivative.
REAL MotionDot(const std::vector<MolAtom*>& atoms, const REAL* deriv, const MolAtomMotion& motion)
{
   REAL d = 0;
   for (size_t i = 0; i < atoms.size(); ++i)
   {
      const MolAtomMotion::const_iterator pos = motion.find(atoms[i]);
      // An atom missing from the map does not move and adds nothing.
      if (pos == motion.end()) continue;
      d += pos->second.x * deriv[3 * i] + pos->second.y * deriv[3 * i + 1] +
           pos->second.z * deriv[3 * i + 2];
   }
   return d;
}

// Destroys the window of an atom or restraint, forgotten first.
void DestroyWindow(WXCrystObjBasic*& window)
{
   if (window == nullptr) return;
   // The owner's pointer is cleared before the destruction, so code that runs during WindowDestroy
   // already finds it null.
   WXCrystObjBasic* win = window;
   window = nullptr;
   WindowDestroy(win);
}

std::string JoinNames(const std::vector<MolAtom*>& atoms)
{
   std::string s;
   for (size_t i = 0; i < atoms.size(); ++i)
   {
      if (i > 0) s += "-";
      s += atoms[i]->GetName();
   }
   return s;
}
} // namespace

//----------------------------------------------------------------------------------------
// MolAtomLess, RigidGroup

bool MolAtomLess::operator()(const MolAtom* a, const MolAtom* b) const
{
   // The rank gives an order that does not depend on memory addresses. It must not change while
   // the atom is in a container sorted by this functor, or lookups there would fail.
   if (a->GetRank() != b->GetRank()) return a->GetRank() < b->GetRank();
   // Atoms of equal rank, such as new ones which all start at 0, are told apart by address, so two
   // different atoms never count as the same key. std::less orders unrelated pointers, which the
   // plain operator does not guarantee.
   return std::less<const MolAtom*>()(a, b);
}

// Joins the names in the iteration order of the group; an empty group gives an empty string.
std::string RigidGroup::GetName() const
{
   std::string name;
   for (const_iterator pos = begin(); pos != end(); ++pos)
   {
      if (pos != begin()) name += ", ";
      name += (*pos)->GetName();
   }
   return name;
}

//----------------------------------------------------------------------------------------
// MolAtom

MolAtom::MolAtom(const REAL x, const REAL y, const REAL z, const ScatteringPower* power,
                 const std::string& name, Molecule& molecule)
   : mName(name), mX(x), mY(y), mZ(z), mOccupancy(1), mpScattPow(power), mpMol(&molecule),
     mIsInRing(false), mpWXCrystObj(nullptr), mRank(0)
{
}

MolAtom::~MolAtom()
{
   DestroyWindow(mpWXCrystObj);
}

// Names stay unique within the molecule: a name held by another atom is refused with a message,
// and the return value is false. Setting the present name again succeeds without any work.
bool MolAtom::SetName(const std::string& name)
{
   if (name == mName) return true;
   if (mpMol->HasAtomNamed(name, this))
   {
      std::cout << "MolAtom::SetName(): an atom named \"" << name
                << "\" is already in Molecule:" << mpMol->GetName()
                << ", the atom keeps the name \"" << mName << "\"" << std::endl;
      return false;
   }
   // The old name is saved because the molecule is told after the change, and by then the atom
   // only knows the new one.
   const std::string oldName = mName;
   mName = name;
   mpMol->RenameAtomParameters(*this, oldName);
   return true;
}

// The position clock ticks even when the value stays the same. Code that moves an atom must go
// through these setters, or whatever compares against that clock would miss the move.
void MolAtom::SetX(const REAL x)
{
   mX = x;
   mpMol->GetAtomPositionClock().Tick();
}

void MolAtom::SetY(const REAL y)
{
   mY = y;
   mpMol->GetAtomPositionClock().Tick();
}

void MolAtom::SetZ(const REAL z)
{
   mZ = z;
   mpMol->GetAtomPositionClock().Tick();
}

// Moves all three coordinates with a single tick, where the separate setters would make three.
void MolAtom::SetXYZ(const REAL x, const REAL y, const REAL z)
{
   mX = x;
   mY = y;
   mZ = z;
   mpMol->GetAtomPositionClock().Tick();
}

// Occupancy shares its clock with the scattering power and leaves the position clock alone, as no
// atom moves.
void MolAtom::SetOccupancy(const REAL occupancy)
{
   mOccupancy = occupancy;
   mpMol->GetAtomScattPowClock().Tick();
}

void MolAtom::SetScatteringPower(const ScatteringPower* power)
{
   mpScattPow = power;
   mpMol->GetAtomScattPowClock().Tick();
}

// The window is remembered here so that the destructor can destroy it.
WXCrystObjBasic* MolAtom::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("MolAtom", parent, *this);
   return mpWXCrystObj;
}

//----------------------------------------------------------------------------------------
// Geometry

REAL ComputeBondAngle(const MolAtom& atom1, const MolAtom& atom2, const MolAtom& atom3)
{
   const Vec3 a = Pos(atom1) - Pos(atom2), b = Pos(atom3) - Pos(atom2);
   // The small term prevents a division by zero. When two of the atoms coincide, the dot product
   // is 0, so k = 0 and the result is half of pi.
   const REAL k = Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b) + REAL(1e-6));
   return ClampedAcos(k);
}

REAL ComputeDihedralAngle(const MolAtom& atom1, const MolAtom& atom2, const MolAtom& atom3,
                          const MolAtom& atom4)
{
   // u is the central bond; p and q are the normals of the planes on either side of it, and the
   // dihedral is the angle between them.
   const Vec3 u = Pos(atom3) - Pos(atom2), w = Pos(atom1) - Pos(atom2), t = Pos(atom4) - Pos(atom3);
   const Vec3 p = Cross(w, u), q = Cross(t, u);
   const REAL k = Dot(p, q) / std::sqrt(Dot(p, p) * Dot(q, q) + REAL(1e-6));
   const REAL phi = ClampedAcos(k);
   // The arc cosine only gives 0 to pi, so the sign comes from the side on which the fourth atom
   // lies. For atoms at (1,0,0), (0,0,0), (0,0,1) and (0,1,1), p = (0,-1,0) and q = (1,0,0); their
   // product is 0 and q.w is 1, which gives plus half of pi.
   return Dot(q, w) < 0 ? -phi : phi;
}

// Turns the run-time flag into the template argument, so the comparison edges are wrapped only for
// periodic values such as dihedral angles.
REAL FlatBottomedCost(const REAL x, const REAL x0, const REAL delta, const REAL sigma,
                      const bool wrap, REAL* costDerivative)
{
   return wrap ? FlatCost<true>(x, x0, delta, sigma, costDerivative)
               : FlatCost<false>(x, x0, delta, sigma, costDerivative);
}

//----------------------------------------------------------------------------------------
// MolBond

MolBond::MolBond(MolAtom& atom1, MolAtom& atom2, const REAL length, const REAL delta,
                 const REAL bondOrder, Molecule& molecule)
   : Restraint(gCategoryRoot), mpAtom1(&atom1), mpAtom2(&atom2), mLength0(length), mDelta(delta),
     mSigma(REAL(0.01)), mBondOrder(bondOrder), mIsFreeTorsion(false), mpMol(&molecule), mCost(0),
     mCostDeriv(0), mpWXCrystObj(nullptr)
{
   for (REAL& d : mDerivLength) d = 0;
   for (REAL& c : mEvalXYZ) c = 0;
}

MolBond::~MolBond()
{
   DestroyWindow(mpWXCrystObj);
}

std::string MolBond::GetName() const
{
   return mpAtom1->GetName() + "-" + mpAtom2->GetName();
}

REAL MolBond::GetLength() const
{
   const Vec3 d = Pos(*mpAtom2) - Pos(*mpAtom1);
   return std::sqrt(Dot(d, d));
}

// Cost of the present length, with the result cached. The method is const but writes the cache, so
// one bond must not be evaluated by two threads at once. GetDerivative uses what the last call
// with derivatives stored.
REAL MolBond::CalcLogLikelihood(const bool withDerivatives) const
{
   REAL xyz[6];
   MolAtom* const atoms[2] = {mpAtom1, mpAtom2};
   const int need = withDerivatives ? kEvalDerivatives : kEvalCost;
   const bool same = SameAsLast<2>(atoms, xyz, mEvalXYZ, mEvalState);
   // The cache serves only if it holds enough: after a cost-only call, a request for derivatives
   // at the same coordinates calculates again.
   if (same && mEvalState >= need) return mCost;
   const Vec3 d = At(xyz, 1) - At(xyz, 0);
   const REAL length = std::sqrt(Dot(d, d));
   if (withDerivatives)
   {
      // The length changes along the unit vector of the bond, with opposite signs for the two
      // atoms. For atoms at x = 0 and x = 2 the derivatives are -1 and 1. The small term keeps g
      // finite for coinciding atoms, whose derivatives come out as 0 because d is 0.
      const REAL g = REAL(1) / (length + REAL(1e-10));
      Store(mDerivLength, (-g) * d);
      Store(mDerivLength + 3, g * d);
   }
   // Without derivatives mCostDeriv keeps its former value; the recorded state tells that it is
   // not current.
   mCost = FlatCost<false>(length, mLength0, mDelta, mSigma,
                           withDerivatives ? &mCostDeriv : nullptr);
   Remember<2>(xyz, same, need, mEvalXYZ, mEvalState);
   return mCost;
}

// Evaluates n bonds in one pass and leaves the costs in the bonds, where CalcLogLikelihood finds
// them while the atoms stay put. Nothing is skipped for unchanged coordinates.
void MolBond::CalcLogLikelihoods(MolBond* const* bonds, const size_t n, const bool withDerivatives)
{
   // Same operations as CalcLogLikelihood, laid out by coordinate so that the loop over the
   // restraints can run in vector registers (each lane rounds as the scalar code does).
   static thread_local std::vector<REAL> work;
   // One buffer per thread, kept between calls to save allocations. The section pointers are taken
   // after the resize, because growing the vector may move its storage.
   work.resize(4 * n);
   REAL* const dx = work.data();
   REAL* const dy = dx + n;
   REAL* const dz = dy + n;
   REAL* const length = dz + n;
   for (size_t i = 0; i < n; ++i)
   {
      const MolBond& b = *bonds[i];
      // The coordinates go straight into the cache of the bond, so the loop that stores the
      // results has only the state left to record.
      REAL* const e = b.mEvalXYZ;
      e[0] = b.mpAtom1->GetX();
      e[1] = b.mpAtom1->GetY();
      e[2] = b.mpAtom1->GetZ();
      e[3] = b.mpAtom2->GetX();
      e[4] = b.mpAtom2->GetY();
      e[5] = b.mpAtom2->GetZ();
      dx[i] = e[3] - e[0];
      dy[i] = e[4] - e[1];
      dz[i] = e[5] - e[2];
   }
   size_t i0 = 0;
#ifdef __SSE2__
   // Takes four bonds at a time and leaves the rest to the scalar loop: for n = 6, bonds 0 to 3 go
   // here and 4 and 5 below. The sections start at multiples of n, hence the unaligned loads.
   // These intrinsics work on float, so REAL must be float for this block to compile.
   for (; i0 + 4 <= n; i0 += 4)
   {
      const __m128 x = _mm_loadu_ps(dx + i0), y = _mm_loadu_ps(dy + i0), z = _mm_loadu_ps(dz + i0);
      _mm_storeu_ps(length + i0, _mm_sqrt_ps(_mm_add_ps(
                                    _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z))));
   }
#endif
   for (size_t i = i0; i < n; ++i)
      length[i] = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i] + dz[i] * dz[i]);
   const int state = withDerivatives ? kEvalDerivatives : kEvalCost;
   for (size_t i = 0; i < n; ++i)
   {
      const MolBond& b = *bonds[i];
      if (withDerivatives)
      {
         const REAL g = REAL(1) / (length[i] + REAL(1e-10));
         Store(b.mDerivLength, (-g) * Vec3{dx[i], dy[i], dz[i]});
         Store(b.mDerivLength + 3, g * Vec3{dx[i], dy[i], dz[i]});
      }
      b.mCost = FlatCost<false>(length[i], b.mLength0, b.mDelta, b.mSigma,
                                withDerivatives ? &b.mCostDeriv : nullptr);
      // Assigned and not raised as in Remember, since the former coordinates were overwritten
      // without a comparison and older derivatives may not match.
      b.mEvalState = state;
   }
}

// Change of the length, or of the cost, when the atoms move along the given vectors; atoms missing
// from the map stand still. It needs a prior evaluation with derivatives at the present
// coordinates, as it only combines stored values.
REAL MolBond::GetDerivative(const MolAtomMotion& motion, const bool ofCost) const
{
   REAL d = 0;
   const MolAtom* atoms[2] = {mpAtom1, mpAtom2};
   for (int i = 0; i < 2; ++i)
   {
      const MolAtomMotion::const_iterator pos = motion.find(atoms[i]);
      if (pos == motion.end()) continue;
      d += pos->second.x * mDerivLength[3 * i] + pos->second.y * mDerivLength[3 * i + 1] +
           pos->second.z * mDerivLength[3 * i + 2];
   }
   // Chain rule: the change of the length times the derivative of the cost by the length.
   return ofCost ? d * mCostDeriv : d;
}

// Common end of all the setters. The cache check compares only coordinates, so without the reset a
// new length or sigma would still return the old cost as long as the atoms stay put.
void MolBond::Changed()
{
   mEvalState = kEvalNone;
   mpMol->GetBondListClock().Tick();
}
void MolBond::SetAtom1(MolAtom& atom)
{
   mpAtom1 = &atom;
   Changed();
}
void MolBond::SetAtom2(MolAtom& atom)
{
   mpAtom2 = &atom;
   Changed();
}
void MolBond::SetLength0(const REAL length)
{
   mLength0 = length;
   Changed();
}
void MolBond::SetLengthDelta(const REAL delta)
{
   mDelta = delta;
   Changed();
}
void MolBond::SetLengthSigma(const REAL sigma)
{
   mSigma = sigma;
   Changed();
}
void MolBond::SetBondOrder(const REAL order)
{
   mBondOrder = order;
   Changed();
}
void MolBond::SetFreeTorsion(const bool isFree)
{
   mIsFreeTorsion = isFree;
   Changed();
}

WXCrystObjBasic* MolBond::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("MolBond", parent, *this);
   return mpWXCrystObj;
}

//----------------------------------------------------------------------------------------
// MolBondAngle

MolBondAngle::MolBondAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3, const REAL angle,
                           const REAL delta, Molecule& molecule)
   : Restraint(gCategoryRoot), mAngle0(angle), mDelta(delta), mSigma(REAL(0.01)), mpMol(&molecule),
     mCost(0), mCostDeriv(0), mpWXCrystObj(nullptr)
{
   // The order matters: the second atom is the apex of the angle, and the derivative array follows
   // the same order.
   mvpAtom.push_back(&atom1);
   mvpAtom.push_back(&atom2);
   mvpAtom.push_back(&atom3);
   for (REAL& d : mDerivAngle) d = 0;
   for (REAL& c : mEvalXYZ) c = 0;
}

MolBondAngle::~MolBondAngle()
{
   DestroyWindow(mpWXCrystObj);
}

std::string MolBondAngle::GetName() const
{
   return JoinNames(mvpAtom);
}

REAL MolBondAngle::GetAngle() const
{
   return ComputeBondAngle(*mvpAtom[0], *mvpAtom[1], *mvpAtom[2]);
}

// Works as for the bond, with the cosine k = G / H as the intermediate value. The arc cosine is
// left to CostOfCosine, which often avoids it.
REAL MolBondAngle::CalcLogLikelihood(const bool withDerivatives) const
{
   REAL xyz[9];
   const int need = withDerivatives ? kEvalDerivatives : kEvalCost;
   const bool same = SameAsLast<3>(mvpAtom.data(), xyz, mEvalXYZ, mEvalState);
   if (same && mEvalState >= need) return mCost;
   const Vec3 a = At(xyz, 0) - At(xyz, 1);
   const Vec3 b = At(xyz, 2) - At(xyz, 1);
   const REAL D = std::sqrt(Dot(a, a)), E = std::sqrt(Dot(b, b));
   const REAL G = Dot(a, b), H = D * E + REAL(1e-10);
   const REAL k = G / H;
   if (withDerivatives)
   {
      // Size of the slope of the arc cosine. Rounding can make 1 - k * k slightly negative, hence
      // the maximum; the small term keeps K finite for a straight or closed angle, where the slope
      // diverges.
      const REAL K = REAL(1) / (std::sqrt(std::max(REAL(0), 1 - k * k)) + REAL(1e-7));
      const REAL L = -K / H;
      const REAL M = G * K / (D * D * D * E + REAL(1e-10));
      const REAL P = G * K / (D * E * E * E + REAL(1e-10));
      // L comes from the change of the dot product, M and P from the change of the two lengths.
      // With a = (1,0,0) and b = (0,1,0), G is 0, K is 1 and L is -1, so d1 = (0,-1,0): moving the
      // first atom towards the third closes the angle.
      const Vec3 d1 = L * b + M * a;
      const Vec3 d3 = P * b + L * a;
      Store(mDerivAngle, d1);
      // Shifting all three atoms together leaves the angle unchanged, so the three derivatives add
      // up to 0 and the apex takes the remainder.
      Store(mDerivAngle + 3, REAL(-1) * (d1 + d3));
      Store(mDerivAngle + 6, d3);
   }
   mCost = CostOfCosine(k, withDerivatives);
   Remember<3>(xyz, same, need, mEvalXYZ, mEvalState);
   return mCost;
}

REAL MolBondAngle::CostOfCosine(const REAL k, const bool withDerivatives) const
{
   // The limits depend only on the angle and delta, so they are kept until Changed clears the
   // flag.
   if (!mBandValid)
   {
      // The cost is 0 while the angle lies within [angle0 - delta, angle0 + delta]: tested on
      // its cosine, with a margin far above the error of the arc cosine.
      const REAL hi = mAngle0 + mDelta, lo = mAngle0 - mDelta;
      const double margin = 1e-5;
      // Cosine falls as the angle grows, so the upper angle gives the lower limit. For angle0 =
      // 2.0 and delta = 0.1 the limits are about -0.5048 and -0.3233, and a cosine of -0.416 costs
      // 0 without an arc cosine. A band that reaches pi or 0 has no edge on that side; -2 and 2
      // lie beyond any cosine.
      mCosLow = hi < kPi ? REAL(std::cos(double(hi)) + margin) : REAL(-2);
      mCosHigh = lo > 0 ? REAL(std::cos(double(lo)) - margin) : REAL(2);
      mBandValid = true;
   }
   if (k > mCosLow && k < mCosHigh)
   {
      if (withDerivatives) mCostDeriv = 0;
      return 0;
   }
   // Also reached by cosines within the margin of an edge; the exact test there may still give 0.
   return FlatCost<false>(ClampedAcos(k), mAngle0, mDelta, mSigma,
                          withDerivatives ? &mCostDeriv : nullptr);
}

void MolBondAngle::CalcLogLikelihoods(MolBondAngle* const* angles, const size_t n,
                                      const bool withDerivatives)
{
   // As MolBond::CalcLogLikelihoods: the operations of Evaluate, by coordinate.
   static thread_local std::vector<REAL> work;
   // 17 sections of n values: six for the two arms, five for the lengths, dot product, denominator
   // and cosine, and six for the derivatives of the outer atoms.
   work.resize(17 * n);
   REAL* const ax = work.data();
   REAL* const ay = ax + n;
   REAL* const az = ay + n;
   REAL* const bx = az + n;
   REAL* const by = bx + n;
   REAL* const bz = by + n;
   REAL* const D = bz + n;
   REAL* const E = D + n;
   REAL* const G = E + n;
   REAL* const H = G + n;
   REAL* const k = H + n;
   REAL* const d1x = k + n;
   REAL* const d1y = d1x + n;
   REAL* const d1z = d1y + n;
   REAL* const d3x = d1z + n;
   REAL* const d3y = d3x + n;
   REAL* const d3z = d3y + n;
   for (size_t i = 0; i < n; ++i)
   {
      const MolBondAngle& r = *angles[i];
      REAL* const e = r.mEvalXYZ;
      for (int j = 0; j < 3; ++j)
      {
         e[3 * j] = r.mvpAtom[j]->GetX();
         e[3 * j + 1] = r.mvpAtom[j]->GetY();
         e[3 * j + 2] = r.mvpAtom[j]->GetZ();
      }
      ax[i] = e[0] - e[3];
      ay[i] = e[1] - e[4];
      az[i] = e[2] - e[5];
      bx[i] = e[6] - e[3];
      by[i] = e[7] - e[4];
      bz[i] = e[8] - e[5];
   }
   size_t i0 = 0;
#ifdef __SSE2__
   const __m128 tiny = _mm_set1_ps(REAL(1e-10));
   // Four angles at a time, with the remainder in the scalar loop. The additions and products are
   // grouped as in the scalar code; regrouping them could change the last bits, and so the cost of
   // an angle would depend on its place in the list.
   for (; i0 + 4 <= n; i0 += 4)
   {
      const __m128 x1 = _mm_loadu_ps(ax + i0), y1 = _mm_loadu_ps(ay + i0), z1 = _mm_loadu_ps(az + i0);
      const __m128 x2 = _mm_loadu_ps(bx + i0), y2 = _mm_loadu_ps(by + i0), z2 = _mm_loadu_ps(bz + i0);
      const __m128 d = _mm_sqrt_ps(
         _mm_add_ps(_mm_add_ps(_mm_mul_ps(x1, x1), _mm_mul_ps(y1, y1)), _mm_mul_ps(z1, z1)));
      const __m128 e = _mm_sqrt_ps(
         _mm_add_ps(_mm_add_ps(_mm_mul_ps(x2, x2), _mm_mul_ps(y2, y2)), _mm_mul_ps(z2, z2)));
      const __m128 g =
         _mm_add_ps(_mm_add_ps(_mm_mul_ps(x1, x2), _mm_mul_ps(y1, y2)), _mm_mul_ps(z1, z2));
      const __m128 h = _mm_add_ps(_mm_mul_ps(d, e), tiny);
      _mm_storeu_ps(D + i0, d);
      _mm_storeu_ps(E + i0, e);
      _mm_storeu_ps(G + i0, g);
      _mm_storeu_ps(H + i0, h);
      _mm_storeu_ps(k + i0, _mm_div_ps(g, h));
   }
#endif
   for (size_t i = i0; i < n; ++i)
   {
      D[i] = std::sqrt(ax[i] * ax[i] + ay[i] * ay[i] + az[i] * az[i]);
      E[i] = std::sqrt(bx[i] * bx[i] + by[i] * by[i] + bz[i] * bz[i]);
      G[i] = ax[i] * bx[i] + ay[i] * by[i] + az[i] * bz[i];
      H[i] = D[i] * E[i] + REAL(1e-10);
      k[i] = G[i] / H[i];
   }
   // The derivatives start again from the first angle. Without SSE2, i0 stays 0 and the scalar
   // loop handles all of them.
   i0 = 0;
#ifdef __SSE2__
   if (withDerivatives)
   {
      const __m128 one = _mm_set1_ps(1), zero = _mm_setzero_ps(), small = _mm_set1_ps(REAL(1e-7));
      for (; i0 + 4 <= n; i0 += 4)
      {
         const __m128 kk = _mm_loadu_ps(k + i0), d = _mm_loadu_ps(D + i0), e = _mm_loadu_ps(E + i0);
         const __m128 g = _mm_loadu_ps(G + i0), h = _mm_loadu_ps(H + i0);
         const __m128 c = _mm_sub_ps(one, _mm_mul_ps(kk, kk));
         const __m128 K = _mm_div_ps(one, _mm_add_ps(_mm_sqrt_ps(_mm_max_ps(c, zero)), small));
         // Flipping the sign bit negates K, as the minus does in the scalar line.
         const __m128 L = _mm_div_ps(_mm_xor_ps(K, _mm_set1_ps(-0.0f)), h);
         const __m128 gk = _mm_mul_ps(g, K);
         const __m128 M = _mm_div_ps(
            gk, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(d, d), d), e), tiny));
         const __m128 P = _mm_div_ps(
            gk, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(d, e), e), e), tiny));
         const __m128 x1 = _mm_loadu_ps(ax + i0), y1 = _mm_loadu_ps(ay + i0), z1 = _mm_loadu_ps(az + i0);
         const __m128 x2 = _mm_loadu_ps(bx + i0), y2 = _mm_loadu_ps(by + i0), z2 = _mm_loadu_ps(bz + i0);
         _mm_storeu_ps(d1x + i0, _mm_add_ps(_mm_mul_ps(L, x2), _mm_mul_ps(M, x1)));
         _mm_storeu_ps(d1y + i0, _mm_add_ps(_mm_mul_ps(L, y2), _mm_mul_ps(M, y1)));
         _mm_storeu_ps(d1z + i0, _mm_add_ps(_mm_mul_ps(L, z2), _mm_mul_ps(M, z1)));
         _mm_storeu_ps(d3x + i0, _mm_add_ps(_mm_mul_ps(P, x2), _mm_mul_ps(L, x1)));
         _mm_storeu_ps(d3y + i0, _mm_add_ps(_mm_mul_ps(P, y2), _mm_mul_ps(L, y1)));
         _mm_storeu_ps(d3z + i0, _mm_add_ps(_mm_mul_ps(P, z2), _mm_mul_ps(L, z1)));
      }
   }
#endif
   if (withDerivatives)
      for (size_t i = i0; i < n; ++i)
      {
         const REAL c = 1 - k[i] * k[i];
         // The conditional picks the same operand as _mm_max_ps(c, zero) does in the vector loop.
         const REAL K = REAL(1) / (std::sqrt(c > REAL(0) ? c : REAL(0)) + REAL(1e-7));
         const REAL L = -K / H[i];
         const REAL M = G[i] * K / (D[i] * D[i] * D[i] * E[i] + REAL(1e-10));
         const REAL P = G[i] * K / (D[i] * E[i] * E[i] * E[i] + REAL(1e-10));
         d1x[i] = L * bx[i] + M * ax[i];
         d1y[i] = L * by[i] + M * ay[i];
         d1z[i] = L * bz[i] + M * az[i];
         d3x[i] = P * bx[i] + L * ax[i];
         d3y[i] = P * by[i] + L * ay[i];
         d3z[i] = P * bz[i] + L * az[i];
      }
   const int state = withDerivatives ? kEvalDerivatives : kEvalCost;
   for (size_t i = 0; i < n; ++i)
   {
      const MolBondAngle& r = *angles[i];
      if (withDerivatives)
      {
         const Vec3 d1{d1x[i], d1y[i], d1z[i]}, d3{d3x[i], d3y[i], d3z[i]};
         Store(r.mDerivAngle, d1);
         Store(r.mDerivAngle + 3, REAL(-1) * (d1 + d3));
         Store(r.mDerivAngle + 6, d3);
      }
      // Done one by one, because each angle has its own band, and those inside it skip the arc
      // cosine.
      r.mCost = r.CostOfCosine(k[i], withDerivatives);
      r.mEvalState = state;
   }
}

// Needs a prior evaluation with derivatives at the present coordinates, as for the bond.
REAL MolBondAngle::GetDerivative(const MolAtomMotion& motion, const bool ofCost) const
{
   const REAL d = MotionDot(mvpAtom, mDerivAngle, motion);
   return ofCost ? d * mCostDeriv : d;
}

// Besides the cached cost, the cosine limits are dropped, since they derive from the angle and
// delta.
void MolBondAngle::Changed()
{
   mEvalState = kEvalNone;
   mBandValid = false;
   mpMol->GetBondAngleListClock().Tick();
}
void MolBondAngle::SetAtom1(MolAtom& atom)
{
   mvpAtom[0] = &atom;
   Changed();
}
void MolBondAngle::SetAtom2(MolAtom& atom)
{
   mvpAtom[1] = &atom;
   Changed();
}
void MolBondAngle::SetAtom3(MolAtom& atom)
{
   mvpAtom[2] = &atom;
   Changed();
}
void MolBondAngle::SetAngle0(const REAL angle)
{
   mAngle0 = angle;
   Changed();
}
void MolBondAngle::SetAngleDelta(const REAL delta)
{
   mDelta = delta;
   Changed();
}
void MolBondAngle::SetAngleSigma(const REAL sigma)
{
   mSigma = sigma;
   Changed();
}

WXCrystObjBasic* MolBondAngle::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("MolBondAngle", parent, *this);
   return mpWXCrystObj;
}

//----------------------------------------------------------------------------------------
// MolDihedralAngle

MolDihedralAngle::MolDihedralAngle(MolAtom& atom1, MolAtom& atom2, MolAtom& atom3, MolAtom& atom4,
                                   const REAL angle, const REAL delta, Molecule& molecule)
   : Restraint(gCategoryRoot), mAngle0(angle), mDelta(delta), mSigma(REAL(0.01)), mpMol(&molecule),
     mCost(0), mCostDeriv(0), mpWXCrystObj(nullptr)
{
   mvpAtom.push_back(&atom1);
   mvpAtom.push_back(&atom2);
   mvpAtom.push_back(&atom3);
   mvpAtom.push_back(&atom4);
   for (REAL& d : mDerivAngle) d = 0;
   for (REAL& c : mEvalXYZ) c = 0;
   // fmod leaves a value within one turn of 0, and one correction then brings it between -pi and
   // pi: 4.0 becomes about -2.283. WrapAngle corrects by a single turn, so it depends on a target
   // in this range.
   mAngle0 = std::fmod(mAngle0, kTwoPi);
   if (mAngle0 < -kPi) mAngle0 += kTwoPi;
   if (mAngle0 > kPi) mAngle0 -= kTwoPi;
}

MolDihedralAngle::~MolDihedralAngle()
{
   DestroyWindow(mpWXCrystObj);
}

std::string MolDihedralAngle::GetName() const
{
   return JoinNames(mvpAtom);
}

// Returns the dihedral on the turn nearest to the target, so that the two can be compared
// directly. With a target of 3.0, a computed -3.1 differs by -6.1 and is returned as about 3.183.
REAL MolDihedralAngle::GetAngle() const
{
   const REAL phi = ComputeDihedralAngle(*mvpAtom[0], *mvpAtom[1], *mvpAtom[2], *mvpAtom[3]);
   if (phi - mAngle0 > kPi) return phi - kTwoPi;
   if (phi - mAngle0 < -kPi) return phi + kTwoPi;
   return phi;
}

REAL MolDihedralAngle::CalcLogLikelihood(const bool withDerivatives) const
{
   REAL xyz[12];
   const int need = withDerivatives ? kEvalDerivatives : kEvalCost;
   const bool same = SameAsLast<4>(mvpAtom.data(), xyz, mEvalXYZ, mEvalState);
   if (same && mEvalState >= need) return mCost;
   const Vec3 a = At(xyz, 0) - At(xyz, 1);
   const Vec3 b = At(xyz, 2) - At(xyz, 1);
   const Vec3 c = At(xyz, 3) - At(xyz, 2);
   // Normals of the planes of atoms 1-2-3 and 2-3-4, both taken with the central bond b. Three
   // atoms in a line give a zero normal, and the small term below then makes k equal to 0.
   const Vec3 p = Cross(a, b), q = Cross(c, b);
   const REAL P1 = std::sqrt(Dot(p, p)), P2 = std::sqrt(Dot(q, q));
   const REAL O = Dot(p, q);
   const REAL k = O / (P2 * P1 + REAL(1e-10));
   const REAL s = Dot(q, a) < 0 ? REAL(-1) : REAL(1);
   const REAL phi = s * ClampedAcos(k);
   if (withDerivatives)
   {
      // S carries the sign of phi, because the slope of a negative angle is reversed. The maximum
      // and the small term serve as in the bond angle.
      const REAL S = s / (std::sqrt(std::max(REAL(0), 1 - k * k)) + REAL(1e-7));
      const REAL W = -S / (P2 * P1 + REAL(1e-10));
      // W comes from the change of the product of the normals, V and Z from the change of their
      // lengths.
      const REAL V = O * S / (P1 * P1 * P1 * P2 + REAL(1e-10));
      const REAL Z = O * S / (P1 * P2 * P2 * P2 + REAL(1e-10));
      const Vec3 bp = Cross(b, p), bq = Cross(b, q);
      const Vec3 amb = a - b;
      const Vec3 d1 = V * bp + W * bq;
      const Vec3 d4 = W * bp + Z * bq;
      // The second atom enters both planes, through a and b, so its derivative mixes terms of both
      // normals. The outer atoms touch one normal each and need only the cross products with b.
      const Vec3 d2 = W * (Cross(amb, q) + Cross(c, p)) + V * Cross(amb, p) + Z * Cross(c, q);
      // A common shift does not change the dihedral, so the third atom takes minus the sum of the
      // others. It must therefore be computed last.
      const Vec3 d3 = REAL(-1) * (d1 + d2 + d4);
      Store(mDerivAngle, d1);
      Store(mDerivAngle + 3, d2);
      Store(mDerivAngle + 6, d3);
      Store(mDerivAngle + 9, d4);
   }
   // The wrapping variant is needed because -pi and pi are the same dihedral.
   mCost = FlatCost<true>(phi, mAngle0, mDelta, mSigma, withDerivatives ? &mCostDeriv : nullptr);
   Remember<4>(xyz, same, need, mEvalXYZ, mEvalState);
   return mCost;
}

// Combines the derivatives stored by the last evaluation that asked for them, so that call has to
// come first, at the present coordinates.
REAL MolDihedralAngle::GetDerivative(const MolAtomMotion& motion, const bool ofCost) const
{
   const REAL d = MotionDot(mvpAtom, mDerivAngle, motion);
   return ofCost ? d * mCostDeriv : d;
}

// Forgets the cached cost, which the coordinate check alone would keep after a new atom, target,
// delta or sigma.
void MolDihedralAngle::Changed()
{
   mEvalState = kEvalNone;
   mpMol->GetDihedralAngleListClock().Tick();
}
void MolDihedralAngle::SetAtom1(MolAtom& atom)
{
   mvpAtom[0] = &atom;
   Changed();
}
void MolDihedralAngle::SetAtom2(MolAtom& atom)
{
   mvpAtom[1] = &atom;
   Changed();
}
void MolDihedralAngle::SetAtom3(MolAtom& atom)
{
   mvpAtom[2] = &atom;
   Changed();
}
void MolDihedralAngle::SetAtom4(MolAtom& atom)
{
   mvpAtom[3] = &atom;
   Changed();
}
void MolDihedralAngle::SetAngle0(const REAL angle)
{
   mAngle0 = angle;
   Changed();
}
void MolDihedralAngle::SetAngleDelta(const REAL delta)
{
   mDelta = delta;
   Changed();
}
void MolDihedralAngle::SetAngleSigma(const REAL sigma)
{
   mSigma = sigma;
   Changed();
}

WXCrystObjBasic* MolDihedralAngle::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("MolDihedralAngle", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
