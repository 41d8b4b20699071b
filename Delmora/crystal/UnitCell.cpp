// Unit cell: lattice parameters and the fractional/orthonormal conversions.
#include "Delmora/crystal/UnitCell.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/core/NumericHelpers.h"

namespace Delmora
{

namespace
{
// Holds the six lattice parameters, forces them to fit the crystal system of the space group, and
// derives the matrices that convert between fractional and Cartesian coordinates. Reads go through
// GetLatticeParameter, which constrains a copy while the stored values are out of date;
// ApplyLatticeConstraints later writes the same result back. UpdateMatrices builds the matrices on
// demand from those constrained values, and the matrix getters, conversions and volume call it
// first. Staleness is decided by comparing clocks of the lattice, space group and constraint
// option, so a change to mCellDim must tick mClockLatticePar to be noticed.
const REAL kRightAngle = 1.5707964f;     // 90 degrees
const REAL kHexagonalGamma = 2.0943952f; // 120 degrees

// The static local gives the title a fixed address, which InitOptions passes as a pointer.
const std::string& ConstraintTitle()
{
   static const std::string s("Constrain Lattice to SpaceGroup Symmetry");
   return s;
}
// The order carries meaning: UsedFlags and ConstrainValues apply the constraints at index 0 and
// skip them at any other index.
const std::string* ConstraintChoices()
{
   static const std::string s[2] = {"Yes (Default)", "No (Allow Crystallographic Pseudo-Symmetry)"};
   return s;
}

// Crystal systems as the lattice constraints see them.
enum LatticeKind
{
   LATTICE_TRICLINIC,
   LATTICE_MONOCLINIC,
   LATTICE_ORTHORHOMBIC,
   LATTICE_TETRAGONAL,
   LATTICE_RHOMBOHEDRAL,
   LATTICE_HEXAGONAL,
   LATTICE_CUBIC
};

// The tests run in ascending order, so each upper bound relies on the earlier returns. The
// extension matters only above 142: number 148 with 'R' is rhombohedral, while with 'H' it falls
// through to hexagonal.
LatticeKind KindOf(const SpaceGroup& sg)
{
   const int32_t n = sg.GetNumber();
   if (n <= 2) return LATTICE_TRICLINIC;
   if (n <= 15) return LATTICE_MONOCLINIC;
   if (n <= 74) return LATTICE_ORTHORHOMBIC;
   if (n <= 142) return LATTICE_TETRAGONAL;
   if (sg.GetExtension() == 'R') return LATTICE_RHOMBOHEDRAL;
   if (n <= 194) return LATTICE_HEXAGONAL;
   return LATTICE_CUBIC;
}

// Angles come in as radians and are printed in degrees, so 1.5707964 reads as 90.
std::string LatticeText(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
                        const REAL gamma)
{
   std::ostringstream s;
   s << "a=" << a << " b=" << b << " c=" << c << " alpha=" << alpha * RAD2DEG
     << " beta=" << beta * RAD2DEG << " gamma=" << gamma * RAD2DEG;
   return s.str();
}
} // namespace

UnitCell::UnitCell()
   : RefinableObj(), mCellDim(6), mBMatrix(3, 3), mOrthMatrix(3, 3), mOrthMatrixInvert(3, 3)
{
   // The option must be set up before Init, because ConstrainValues and UsedFlags read its choice.
   InitOptions();
   Init(10, 11, 12, REAL(M_PI / 2 + .1), REAL(M_PI / 2 + .2), REAL(M_PI / 2 + .3), "P1", "");
   mClockMaster.AddChild(mClockLatticePar);
   mClockMaster.AddChild(mSpaceGroup.GetClock());
}

// The base is default-constructed, so the parameters are not copied: they are created here to
// point at this object's own mCellDim rather than at the old cell's.
UnitCell::UnitCell(const UnitCell& old)
   : RefinableObj(), mCellDim(old.mCellDim), mSpaceGroup(old.mSpaceGroup), mBMatrix(3, 3),
     mOrthMatrix(3, 3), mOrthMatrixInvert(3, 3)
{
   InitOptions();
   // No parameter exists yet, so this call creates them; the second call below only refreshes
   // their flags.
   InitParameters();
   mConstrainLatticeToSpaceGroup.SetChoice(old.mConstrainLatticeToSpaceGroup.GetChoice());
   InitParameters(); // used flags follow the copied choice
   UpdateMatrices();
   ApplyLatticeConstraints();
   mClockMaster.AddChild(mClockLatticePar);
   mClockMaster.AddChild(mSpaceGroup.GetClock());
}

UnitCell::~UnitCell() {}

const std::string& UnitCell::GetClassName() const
{
   static const std::string className("UnitCell");
   return className;
}

void UnitCell::InitOptions()
{
   mConstrainLatticeToSpaceGroup.Init(2, &ConstraintTitle(), ConstraintChoices());
   mConstrainLatticeToSpaceGroup.SetChoice(0);
   AddOption(&mConstrainLatticeToSpaceGroup);
}

// Computes the squared volume of a cell with unit edges, 1 for three right angles. Angles of 30,
// 30 and 90 degrees give 1 - 0.75 - 0.75 = -0.5 and are refused, as such edges cannot meet in
// space. Writing the length tests as !(a > 0) also refuses NaN.
bool UnitCell::IsRealCell(const REAL a, const REAL b, const REAL c, const REAL alpha,
                          const REAL beta, const REAL gamma)
{
   if (!(a > 0) || !(b > 0) || !(c > 0)) return false;
   const double ca = std::cos(double(alpha)), cb = std::cos(double(beta)),
                cg = std::cos(double(gamma));
   const double v2 = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
   return v2 > 0 && std::isfinite(v2);
}

// The text is started before the test and dropped when the value is acceptable. The index must lie
// in 0 to 5, as it is used unchecked on the name table.
std::string UnitCell::LatticeParameterFault(const int i, const REAL value)
{
   static const char* const names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   std::ostringstream s;
   s << names[i] << " = ";
   if (i < 3)
   {
      s << value;
      if (std::isfinite(value) && value >= kMinCellLength && value <= kMaxCellLength) return "";
      s << " is not a length from " << kMinCellLength << " to " << kMaxCellLength << " Angstrom";
   }
   else
   {
      s << value * RAD2DEG;
      // UpdateMatrices divides by the sines of the angles, so the sine has to be positive.
      if (std::isfinite(value) && value > 0 && value < REAL(M_PI) && std::sin(value) > 0) return "";
      s << " is not an angle strictly between 0 and 180 degrees";
   }
   return s.str();
}

// Stops at the first parameter at fault, in the order a to gamma, and looks at the angles together
// only when each is acceptable alone.
std::string UnitCell::CellFault(const REAL a, const REAL b, const REAL c, const REAL alpha,
                                const REAL beta, const REAL gamma)
{
   const REAL v[6] = {a, b, c, alpha, beta, gamma};
   for (int i = 0; i < 6; ++i)
   {
      const std::string fault = LatticeParameterFault(i, v[i]);
      if (!fault.empty()) return fault;
   }
   // Square of the volume of the cell of unit edges; below 1e-6 the matrices are singular
   // in single precision.
   const double ca = std::cos(double(alpha)), cb = std::cos(double(beta)),
                cg = std::cos(double(gamma));
   const double v2 = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
   // Stricter than IsRealCell, which accepts any positive value: 1e-6 here means a volume of one
   // thousandth of a*b*c.
   if (v2 > 1e-6) return "";
   std::ostringstream s;
   s << "the angles alpha = " << alpha * RAD2DEG << ", beta = " << beta * RAD2DEG
     << ", gamma = " << gamma * RAD2DEG << " degrees give no volume";
   return s.str();
}

// Reads the parameters without building matrices, so it can describe a lattice for which
// UpdateMatrices would throw.
std::string UnitCell::CellFault() const
{
   return CellFault(GetLatticeParameter(0), GetLatticeParameter(1), GetLatticeParameter(2),
                    GetLatticeParameter(3), GetLatticeParameter(4), GetLatticeParameter(5));
}

void UnitCell::Init(const REAL a, const REAL b, const REAL c, const REAL alpha, const REAL beta,
                    const REAL gamma, const std::string& spaceGroupSymbol, const std::string& name)
{
   // Kept so that the group can be put back if the lattice is refused.
   const std::string oldSymbol = mSpaceGroup.GetSymbol();
   // The group has to be set before ConstrainValues, which reads its crystal system. An unreadable
   // symbol leaves the previous group in place, and the lattice is then constrained by that one.
   mSpaceGroup.SetSymbol(spaceGroupSymbol);

   REAL v[6] = {a, b, c, alpha, beta, gamma};
   // The test applies to the constrained values, not the raw arguments: with a cubic group, a = 5
   // and b = c = 0 become 5, 5, 5 and are accepted.
   ConstrainValues(v);
   if (!IsRealCell(v[0], v[1], v[2], v[3], v[4], v[5]))
   {
      mSpaceGroup.SetSymbol(oldSymbol);
      throw DelmoraException(
         "UnitCell::Init(): the lattice parameters do not describe a real cell (" +
         LatticeText(a, b, c, alpha, beta, gamma) + "): lattice and space group left unchanged");
   }

   // The raw values are stored; ApplyLatticeConstraints replaces them below.
   mCellDim(0) = a;
   mCellDim(1) = b;
   mCellDim(2) = c;
   mCellDim(3) = alpha;
   mCellDim(4) = beta;
   mCellDim(5) = gamma;
   // Marks the new lattice as changed and resets both derived clocks before the calls below that
   // compare them.
   mClockLatticePar.Tick();
   mClockMetricMatrix.Reset();
   mClockLatticeParUpdate.Reset();

   // On a repeated Init the parameters already exist, and this call adapts their used flags to the
   // new group.
   InitParameters();
   UpdateMatrices();
   ApplyLatticeConstraints();
   SetName(name);
}

// Has to mirror ConstrainValues: a parameter is unused exactly when that method overwrites it,
// otherwise a refinement could vary a value that has no effect.
void UnitCell::UsedFlags(bool used[6]) const
{
   for (int i = 0; i < 6; ++i) used[i] = true;
   if (mConstrainLatticeToSpaceGroup.GetChoice() != 0) return;
   switch (KindOf(mSpaceGroup))
   {
      case LATTICE_TRICLINIC:
         break;
      case LATTICE_MONOCLINIC:
      {
         const int32_t axis = mSpaceGroup.GetUniqueAxis();
         // Only the angle belonging to the unique axis stays free: axis 1 (b) keeps beta and drops
         // alpha and gamma.
         used[3] = axis == 0;
         used[4] = axis == 1;
         used[5] = axis == 2;
         break;
      }
      case LATTICE_ORTHORHOMBIC:
         used[3] = used[4] = used[5] = false;
         break;
      case LATTICE_TETRAGONAL:
      case LATTICE_HEXAGONAL:
         used[1] = used[3] = used[4] = used[5] = false;
         break;
      case LATTICE_RHOMBOHEDRAL:
         used[1] = used[2] = used[4] = used[5] = false;
         break;
      case LATTICE_CUBIC:
         used[1] = used[2] = used[3] = used[4] = used[5] = false;
         break;
   }
}

// Works on the caller's six values and not on mCellDim, which lets Init test a candidate lattice
// before storing it. The edge a, and alpha for rhombohedral axes, are the masters copied to the
// others: a tetragonal 5, 7, 9 becomes 5, 5, 9.
void UnitCell::ConstrainValues(REAL* v) const
{
   if (mConstrainLatticeToSpaceGroup.GetChoice() != 0) return;
   switch (KindOf(mSpaceGroup))
   {
      case LATTICE_TRICLINIC:
         break;
      case LATTICE_MONOCLINIC:
         switch (mSpaceGroup.GetUniqueAxis())
         {
            case 0:
               v[4] = v[5] = kRightAngle;
               break;
            case 1:
               v[3] = v[5] = kRightAngle;
               break;
            case 2:
               v[3] = v[4] = kRightAngle;
               break;
            default:
               v[3] = v[4] = v[5] = kRightAngle;
               break;
         }
         break;
      case LATTICE_ORTHORHOMBIC:
         // The single-precision constant has a cosine of about -4.4e-8, so matrix terms that are
         // zero in theory may come out tiny instead.
         v[3] = v[4] = v[5] = kRightAngle;
         break;
      case LATTICE_TETRAGONAL:
         v[1] = v[0];
         v[3] = v[4] = v[5] = kRightAngle;
         break;
      case LATTICE_RHOMBOHEDRAL:
         v[1] = v[2] = v[0];
         v[4] = v[5] = v[3];
         break;
      case LATTICE_HEXAGONAL:
         v[1] = v[0];
         v[3] = v[4] = kRightAngle;
         v[5] = kHexagonalGamma;
         break;
      case LATTICE_CUBIC:
         v[1] = v[2] = v[0];
         v[3] = v[4] = v[5] = kRightAngle;
         break;
   }
}

// The first call creates the parameters; later calls keep them and change only which are used, so
// it must be repeated when the group or the option changes.
void UnitCell::InitParameters()
{
   bool used[6];
   UsedFlags(used);
   if (GetParCount() > 0)
   {
      for (int i = 0; i < 6; ++i)
      {
         // Parameters are found by the address of their value, so mCellDim must keep its storage
         // once they exist.
         RefinablePar* par = GetPar(&mCellDim(i));
         if (par == nullptr) continue;
         par->SetIsUsed(i == 0 ? true : used[i]);
         // Ticking makes the constraints and matrices count as out of date, though no value has
         // changed.
         if (par->HasClock() && par->GetClock() != nullptr) par->GetClock()->Tick();
      }
      return;
   }
   static const char* names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   for (int i = 0; i < 6; ++i)
   {
      const bool isLength = i < 3;
      // Ranges are 1 to 100 for edges and 0.5 to 3 radians, about 28.6 to 171.9 degrees, for
      // angles; 57.29578 is the number of degrees in a radian.
      RefinablePar tmp(names[i], &mCellDim(i), isLength ? 1.f : .5f, isLength ? 100.f : 3.f,
                       isLength ? gCategoryUnitCellLength : gCategoryUnitCellAngle,
                       REFPAR_DERIV_STEP_ABSOLUTE, true, true, used[i], false,
                       isLength ? 1.f : 57.29578f, 1.f);
      tmp.SetDerivStep(1e-4f);
      // All six share the clock that ConstraintsUpToDate and UpdateMatrices compare against.
      tmp.AssignClock(mClockLatticePar);
      AddPar(tmp);
   }
}

// The comparisons are strict, so equal clocks count as out of date and lead to a recomputation.
bool UnitCell::ConstraintsUpToDate() const
{
   // The constraints depend on the lattice, and on the space group and the option too.
   return mClockLatticeParUpdate > mClockLatticePar &&
          mClockLatticeParUpdate > mSpaceGroup.GetClock() &&
          mClockLatticeParUpdate > mConstrainLatticeToSpaceGroup.GetClock();
}

// With a tetragonal group and stored edges 5, 7, 9, index 1 gives 5 even while mCellDim(1) still
// holds 7. The const method leaves the stored values alone. The index is not checked.
REAL UnitCell::GetLatticeParameter(const int i) const
{
   if (ConstraintsUpToDate()) return mCellDim(i);
   for (int j = 0; j < 6; ++j) mScratch[j] = mCellDim(j);
   ConstrainValues(mScratch);
   return mScratch[i];
}

// Ticks only its own clock and not mClockLatticePar, so matrices already built from the same
// constrained values stay current.
void UnitCell::ApplyLatticeConstraints()
{
   if (ConstraintsUpToDate()) return;
   REAL v[6];
   for (int j = 0; j < 6; ++j) v[j] = mCellDim(j);
   ConstrainValues(v);
   for (int j = 0; j < 6; ++j) mCellDim(j) = v[j];
   mClockLatticeParUpdate.Tick();
}

void UnitCell::UpdateMatrices() const
{
   if (mClockMetricMatrix > mClockLatticePar && mClockMetricMatrix > mSpaceGroup.GetClock() &&
       mClockMetricMatrix > mConstrainLatticeToSpaceGroup.GetClock())
      return;
   const REAL a = GetLatticeParameter(0), b = GetLatticeParameter(1), c = GetLatticeParameter(2);
   const REAL alpha = GetLatticeParameter(3), beta = GetLatticeParameter(4),
              gamma = GetLatticeParameter(5);
   const REAL ca = std::cos(alpha), cb = std::cos(beta), cg = std::cos(gamma);
   const REAL sa = std::sin(alpha), sb = std::sin(beta), sg = std::sin(gamma);
   const REAL v2 = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
   // The volume term is tested in double by IsRealCell and again in single precision, where
   // rounding can bring a tiny positive value down to zero and break the divisions by v.
   if (!IsRealCell(a, b, c, alpha, beta, gamma) || !(v2 > 0))
      throw DelmoraException("UnitCell::UpdateMatrices(): the lattice parameters of " + GetName() +
                             " do not describe a real cell (" +
                             LatticeText(a, b, c, alpha, beta, gamma) + ")");
   const REAL v = std::sqrt(v2);

   // Reciprocal edge lengths without a factor of 2 pi: with right angles and a = 10, aa is 0.1.
   const REAL aa = sa / (a * v), bb = sb / (b * v), cc = sg / (c * v);
   // Rounding can push a cosine slightly past 1 or -1, for which acos would return NaN.
   auto acosClamped = [](REAL x) { return std::acos(x > 1 ? REAL(1) : (x < -1 ? REAL(-1) : x)); };
   const REAL alphaa = acosClamped((cb * cg - ca) / (sb * sg));
   const REAL betaa = acosClamped((ca * cg - cb) / (sa * sg));
   const REAL gammaa = acosClamped((ca * cb - cg) / (sa * sb));

   RealMatrix bm(3, 3), om(3, 3);
   bm(0, 0) = aa;
   bm(0, 1) = bb * std::cos(gammaa);
   bm(0, 2) = cc * std::cos(betaa);
   bm(1, 0) = 0;
   bm(1, 1) = bb * std::sin(gammaa);
   bm(1, 2) = -cc * std::sin(betaa) * ca;
   bm(2, 0) = 0;
   bm(2, 1) = 0;
   bm(2, 2) = 1 / c;

   // The columns are the cell edges in Cartesian axes. For a = b = 5 and gamma = 120 degrees, b
   // becomes (-2.5, 4.33, 0).
   om(0, 0) = a;
   om(0, 1) = b * cg;
   om(0, 2) = c * cb;
   om(1, 0) = 0;
   om(1, 1) = b * sg;
   om(1, 2) = -c * sb * std::cos(alphaa);
   om(2, 0) = 0;
   om(2, 1) = 0;
   // The height of the cell along c*, equal to c * v / sg.
   om(2, 2) = 1 / cc;

   // Both inverses are computed into locals and the members assigned only afterwards, so a
   // singular matrix leaves the previous four matrices and their clock as they were.
   RealMatrix omInv, bmInv;
   try
   {
      omInv = MatrixInverse(om);
      bmInv = MatrixInverse(bm);
   }
   catch (int)
   {
      throw DelmoraException("UnitCell::UpdateMatrices(): singular cell matrix for " +
                             LatticeText(a, b, c, alpha, beta, gamma));
   }
   mBMatrix = bm;
   mOrthMatrix = om;
   mOrthMatrixInvert = omInv;
   mBMatrixInvert = bmInv;
   // Ticked last, so that the matrices count as current only once all four are stored.
   mClockMetricMatrix.Tick();
}

// Like the other matrix getters, returns a reference to a member: its contents change when a later
// call recomputes the matrices, so copy it to keep a snapshot.
const RealMatrix& UnitCell::GetReciprocalMatrix() const
{
   UpdateMatrices();
   return mBMatrix;
}

const RealMatrix& UnitCell::GetReciprocalMatrixInverse() const
{
   UpdateMatrices();
   return mBMatrixInvert;
}

const RealMatrix& UnitCell::GetFractToCartMatrix() const
{
   UpdateMatrices();
   return mOrthMatrix;
}

const RealMatrix& UnitCell::GetCartToFractMatrix() const
{
   UpdateMatrices();
   return mOrthMatrixInvert;
}

void UnitCell::FractToCart(REAL& x, REAL& y, REAL& z) const
{
   UpdateMatrices();
   const RealMatrix& m = mOrthMatrix;
   // The inputs are copied first because x is overwritten before y and z are computed from it.
   const REAL x0 = x, y0 = y, z0 = z;
   x = m(0, 0) * x0 + m(0, 1) * y0 + m(0, 2) * z0;
   y = m(1, 0) * x0 + m(1, 1) * y0 + m(1, 2) * z0;
   z = m(2, 0) * x0 + m(2, 1) * y0 + m(2, 2) * z0;
}

void UnitCell::CartToFract(REAL& x, REAL& y, REAL& z) const
{
   UpdateMatrices();
   const RealMatrix& m = mOrthMatrixInvert;
   const REAL x0 = x, y0 = y, z0 = z;
   x = m(0, 0) * x0 + m(0, 1) * y0 + m(0, 2) * z0;
   y = m(1, 0) * x0 + m(1, 1) * y0 + m(1, 2) * z0;
   z = m(2, 0) * x0 + m(2, 1) * y0 + m(2, 2) * z0;
}

// The matrix is upper triangular, so its determinant is the product of the diagonal: a * (b * sg)
// * (c * v / sg) = a * b * c * v. A hexagonal cell with a = 5 and c = 10 gives 5 * 4.330 * 10,
// about 216.5.
REAL UnitCell::GetVolume() const
{
   UpdateMatrices();
   return mOrthMatrix(0, 0) * mOrthMatrix(1, 1) * mOrthMatrix(2, 2);
}

void UnitCell::PrintInfo(std::ostream& os) const
{
   // Called before any output, so a lattice that is not a real cell throws without leaving a
   // partial line in the stream.
   UpdateMatrices();
   os << "UnitCell : " << GetName() << "(" << mSpaceGroup.GetSymbol() << ")" << std::endl;
   os << "    Cell dimensions : ";
   for (int i = 0; i < 6; ++i)
   {
      // Edges are printed as they are, angles converted from radians to degrees.
      const double scale = i < 3 ? 1. : 57.29577951308232;
      if (i > 0) os << "  ";
      os << RealField(REAL(GetLatticeParameter(i) * scale), 8, 5);
   }
   os << std::endl;
}

} // namespace Delmora
