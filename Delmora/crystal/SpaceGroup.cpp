// Space groups (through cctbx): symmetry operations and equivalent positions.
#include "Delmora/crystal/SpaceGroup.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include <cctbx/miller/sym_equiv.h>
#include <cctbx/sgtbx/brick.h>
#include <cctbx/sgtbx/rot_mx_info.h>
#include <cctbx/sgtbx/space_group.h>
#include <cctbx/sgtbx/space_group_type.h>
#include <cctbx/sgtbx/symbols.h>

namespace Delmora
{

namespace
{
// Nearest integer, halves away from zero.
int RoundIndex(const REAL v)
{
   // Rounding matters because a plain cast truncates: an index computed as 2.9999 would become 2
   // instead of 3.
   return static_cast<int>(std::lround(v));
}

// Axis (0, 1, 2) of the two-fold rotation or mirror of a monoclinic group, or -1.
int MonoclinicAxisFromRotations(const cctbx::sgtbx::space_group& sg)
{
   // Rotation type 2 is a two-fold axis and -2 a mirror, whose eigenvector is the mirror normal.
   // The vector names a cell axis only if exactly one component is non-zero: (0,1,0) gives 1,
   // while (1,0,1) is passed over. If no operation qualifies, the caller falls back to the Hall
   // symbol.
   for (std::size_t i = 0; i < sg.n_smx(); ++i)
   {
      const cctbx::sgtbx::rot_mx_info info(sg.smx(i).r());
      if (std::abs(info.type()) != 2) continue;
      const cctbx::sg_vec3& ev = info.ev();
      int axis = -1, nonZero = 0;
      for (int j = 0; j < 3; ++j)
         if (ev[j] != 0)
         {
            axis = j;
            ++nonZero;
         }
      if (nonZero == 1) return axis;
   }
   return -1;
}
} // namespace

//######################################################################
// AsymmetricBox
//######################################################################
AsymmetricBox::AsymmetricBox() : mXmin(0), mXmax(1), mYmin(0), mYmax(1), mZmin(0), mZmax(1) {}

// Reads the cctbx group through GetSymmetryObject(), so the SpaceGroup must already hold its new
// group. InitDerived() calls this after SetSymbol() has installed the pointer.
void AsymmetricBox::SetFromSpaceGroup(const SpaceGroup& group)
{
   const cctbx::sgtbx::brick b(group.GetSymmetryObject().type());
   std::cout << "->>Parallelepipedic Asymmetric Unit, from cctbx::sgtbx::brick:" << std::endl
             << b.as_string() << std::endl;
   REAL v[3][2];
   for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
      {
         const cctbx::sgtbx::rat r = b(i, j).value();
         // The brick limits are exact fractions. The division is done in floating point because an
         // integer division would turn 1/2 into 0.
         v[i][j] = REAL(double(r.numerator()) / double(r.denominator()));
      }
   mXmin = v[0][0];
   mXmax = v[0][1];
   mYmin = v[1][0];
   mYmax = v[1][1];
   mZmin = v[2][0];
   mZmax = v[2][1];
}

//######################################################################
// SpaceGroup
//######################################################################
SpaceGroup::SpaceGroup()
   : mSymbol("P1"), mpCCTbxSpaceGroup(nullptr), mHasInversionCenter(false),
     mIsInversionCenterAtOrigin(true), mUniqueAxisId(0), mNbSym(1), mNbTrans(1),
     mSpaceGroupNumber(1), mExtension(0)
{
   // The pointer is still null here, so the early return of SetSymbol() does not apply although
   // the symbol equals mSymbol. This call builds the cctbx group and all derived fields.
   SetSymbol(mSymbol);
}

// The cctbx group is cloned, not shared, because each SpaceGroup deletes its own in the
// destructor.
SpaceGroup::SpaceGroup(const SpaceGroup& old)
   : mSymbol(old.mSymbol),
     mpCCTbxSpaceGroup(old.mpCCTbxSpaceGroup == nullptr
                          ? nullptr
                          : new cctbx::sgtbx::space_group(*old.mpCCTbxSpaceGroup)),
     mHasInversionCenter(old.mHasInversionCenter),
     mIsInversionCenterAtOrigin(old.mIsInversionCenterAtOrigin),
     mAsymmetricUnit(old.mAsymmetricUnit), mUniqueAxisId(old.mUniqueAxisId), mNbSym(old.mNbSym),
     mNbTrans(old.mNbTrans), mSpaceGroupNumber(old.mSpaceGroupNumber), mExtension(old.mExtension),
     mvSym(old.mvSym), mvTrans(old.mvTrans), mHM(old.mHM), mHall(old.mHall),
     mSchoenflies(old.mSchoenflies)
{
   // With no group to clone, one is built from the symbol, and SetSymbol() ticks the clock itself.
   // Otherwise the tick is done here.
   if (mpCCTbxSpaceGroup == nullptr)
      SetSymbol(mSymbol);
   else
      mClock.Tick();
}

SpaceGroup& SpaceGroup::operator=(const SpaceGroup& old)
{
   if (this == &old) return *this;
   // The copy is made before the old group is deleted, so an exception from the allocation or the
   // copy leaves this object unchanged.
   cctbx::sgtbx::space_group* sg = new cctbx::sgtbx::space_group(old.GetSymmetryObject());
   delete mpCCTbxSpaceGroup;
   mpCCTbxSpaceGroup = sg;
   mSymbol = old.mSymbol;
   mHasInversionCenter = old.mHasInversionCenter;
   mIsInversionCenterAtOrigin = old.mIsInversionCenterAtOrigin;
   mAsymmetricUnit = old.mAsymmetricUnit;
   mUniqueAxisId = old.mUniqueAxisId;
   mNbSym = old.mNbSym;
   mNbTrans = old.mNbTrans;
   mSpaceGroupNumber = old.mSpaceGroupNumber;
   mExtension = old.mExtension;
   mvSym = old.mvSym;
   mvTrans = old.mvTrans;
   mHM = old.mHM;
   mHall = old.mHall;
   mSchoenflies = old.mSchoenflies;
   mClock.Tick();
   return *this;
}

SpaceGroup::~SpaceGroup()
{
   delete mpCCTbxSpaceGroup;
}

// Tries the symbol as a tabulated name first and as a Hall symbol second, then requires a numbered
// table setting in either case. On failure the present group is kept; only an object that has none
// yet is given "P 1".
void SpaceGroup::SetSymbol(const std::string& symbol)
{
   // mSymbol holds the normalised form written by InitDerived(), not the text passed in. After
   // "P1" it reads "P 1", so asking for "P1" again rebuilds the group, while "P 1" returns at
   // once.
   if (symbol == mSymbol && mpCCTbxSpaceGroup != nullptr) return;
   (*gMessageSink)("Initializing spacegroup: " + symbol);

   // The new group is built aside: the current one stays intact until it succeeded.
   std::unique_ptr<cctbx::sgtbx::space_group> sg;
   cctbx::sgtbx::space_group_symbols sgs;
   bool tabulated = false;
   try
   {
      sgs = cctbx::sgtbx::space_group_symbols(symbol, "");
      sg.reset(new cctbx::sgtbx::space_group(sgs));
      // A lookup may yield a group but no table number. Number 0 marks that case and sends it
      // through the matching step below.
      tabulated = sgs.number() != 0;
   }
   catch (const std::exception&)
   {
      std::cout << "Failed lookup symbol, try Hall symbol ?" << std::endl;
      try
      {
         // The string constructor of the cctbx group reads its argument as a Hall symbol.
         sg.reset(new cctbx::sgtbx::space_group(symbol));
      }
      catch (const std::exception&)
      {
         sg.reset();
      }
   }
   if (sg && !tabulated)
   {
      // A default-constructed symbol object leaves its number unset: read it only after a match.
      bool matched = false;
      try
      {
         // Finds the table entry with the same operations, which supplies the Hermann-Mauguin and
         // Schoenflies symbols, number and extension that InitDerived() needs.
         sgs = sg->match_tabulated_settings();
         matched = sgs.number() != 0;
      }
      catch (const std::exception&)
      {
      }
      if (!matched)
      {
         std::cout << "WARNING: Hall symbol matches no tabulated space-group setting:" << symbol
                   << std::endl;
         (*gMessageSink)("Could not interpret Spacegroup Symbol:" + symbol +
                         " (no tabulated setting matches this Hall symbol)");
         // Reached with a null pointer only while the object is being set up. The nested call
         // leaves a usable group, which the methods that dereference the pointer rely on.
         if (mpCCTbxSpaceGroup == nullptr) SetSymbol("P 1");
         return;
      }
   }
   if (!sg)
   {
      std::cout << "WARNING: Could not interpret Spacegroup name:" << symbol << std::endl;
      (*gMessageSink)("Could not interpret Spacegroup Symbol:" + symbol);
      if (mpCCTbxSpaceGroup == nullptr) SetSymbol("P 1");
      return;
   }

   delete mpCCTbxSpaceGroup;
   // Ownership passes from the unique_ptr to the raw member, which the destructor deletes.
   // InitDerived() must follow at once, since the derived fields still describe the old group, and
   // Print() reads them.
   mpCCTbxSpaceGroup = sg.release();
   InitDerived(sgs.hermann_mauguin(), sgs.hall(), sgs.schoenflies(), sgs.number(), sgs.extension());
   Print();
   // Ticked after the derived fields are complete, so whoever reacts to the clock finds a
   // consistent group.
   mClock.Tick();

   std::string suffix;
   switch (mExtension)
   {
      case '1':
         suffix = " (Using origin choice #1)";
         break;
      case '2':
         suffix = " (Using origin choice #2)";
         break;
      case 'R':
         suffix = " (Using Rhombohedral cell)";
         break;
      case 'H':
         suffix = " (Using Hexagonal cell)";
         break;
      default:
         break;
   }
   (*gMessageSink)("Initialized spacegroup: " + symbol + suffix);
}

void SpaceGroup::InitDerived(const std::string& hm, const std::string& hall,
                             const std::string& schoenflies, int32_t number, char extension)
{
   const cctbx::sgtbx::space_group& sg = *mpCCTbxSpaceGroup;
   // The inversion factor is 2 when the group has an inversion centre and 1 when it has not.
   mHasInversionCenter = sg.f_inv() == 2;
   mIsInversionCenterAtOrigin = true;
   if (mHasInversionCenter)
   {
      const cctbx::sgtbx::tr_vec t = sg.inv_t();
      // The inversion maps x to t - x, so the centre lies at t/2 and is at the origin only when t
      // is zero.
      mIsInversionCenterAtOrigin = t[0] == 0 && t[1] == 0 && t[2] == 0;
   }
   mAsymmetricUnit.SetFromSpaceGroup(*this);

   // Unique axis of monoclinic groups, from the direction of the two-fold axis (or the
   // mirror normal). The axis letters of the Hall symbol are only a fallback: c-unique
   // settings carry no "z" there.
   mUniqueAxisId = 0;
   // Numbers 3 to 15 are the monoclinic groups. For all others the axis id stays 0 and carries no
   // information.
   if (number >= 3 && number <= 15)
   {
      const int axis = MonoclinicAxisFromRotations(sg);
      if (axis >= 0)
         mUniqueAxisId = axis;
      else if (hall.find('x') != std::string::npos)
         mUniqueAxisId = 0;
      else if (hall.find('y') != std::string::npos)
         mUniqueAxisId = 1;
      else
         mUniqueAxisId = 2;
   }

   // These operations leave out the inversion and the centring translations, which are counted
   // apart. The full number is the product: Fm-3m has 24 operations, 4 translations and an
   // inversion, so 192.
   mNbSym = static_cast<int32_t>(sg.n_smx());
   mNbTrans = static_cast<int32_t>(sg.n_ltr());
   mSpaceGroupNumber = number;
   mExtension = extension;
   mHM = hm;
   mHall = hall;
   mSchoenflies = schoenflies;
   mSymbol = hm;
   // The extension is appended so that settings sharing one Hermann-Mauguin symbol stay distinct,
   // as with ":R" and ":H" for rhombohedral groups. A zero character means there is none.
   if (mExtension != 0) mSymbol += std::string(":") + mExtension;

   mvTrans.resize(mNbTrans);
   for (int32_t i = 0; i < mNbTrans; ++i)
   {
      const cctbx::sgtbx::tr_vec& t = sg.ltr(i);
      // cctbx stores translations as integers over a common denominator: 6 over 12 becomes 0.5.
      // Rotations and translations have different denominators, so each is divided by its own.
      const REAL den = REAL(t.den());
      for (int j = 0; j < 3; ++j) mvTrans[i].tr[j] = REAL(t[j]) / den;
   }
   mvSym.resize(mNbSym);
   for (int32_t i = 0; i < mNbSym; ++i)
   {
      const cctbx::sgtbx::rt_mx& op = sg.smx(i);
      const REAL rden = REAL(op.r().den()), tden = REAL(op.t().den());
      for (int j = 0; j < 9; ++j) mvSym[i].mx[j] = REAL(op.r().num()[j]) / rden;
      for (int j = 0; j < 3; ++j) mvSym[i].tr[j] = REAL(op.t()[j]) / tden;
   }
}

// Returns the translation t of the operation t - x, not the position of the centre, which is t/2.
// Without an inversion centre the result is zero, the same as for a centre at the origin.
void SpaceGroup::GetInversionTranslation(REAL& x, REAL& y, REAL& z) const
{
   x = y = z = 0;
   if (!mHasInversionCenter) return;
   const cctbx::sgtbx::tr_vec t = mpCCTbxSpaceGroup->inv_t();
   const REAL den = REAL(t.den());
   x = REAL(t[0]) / den;
   y = REAL(t[1]) / den;
   z = REAL(t[2]) / den;
}

// Rows run over the operations within each centring translation, and the inverted copies fill the
// second half in the same order. Without uniqueOnly the row count depends on the flags alone and
// coordinates may lie outside the cell.
RealMatrix SpaceGroup::GetEquivalentPositions(const REAL x0, const REAL y0, const REAL z0,
                                              const bool noInversion, const bool noCentring,
                                              const bool uniqueOnly) const
{
   const cctbx::sgtbx::space_group& sg = *mpCCTbxSpaceGroup;
   const int nbSym = mNbSym;
   // Translation 0 is the null vector, so a count of 1 leaves centring out.
   const int nbTrans = noCentring ? 1 : mNbTrans;
   const int nbInv = (noInversion || !mHasInversionCenter) ? 1 : 2;
   const int nbHalf = nbTrans * nbSym;
   const int nb = nbInv * nbHalf;
   RealMatrix coords(nb, 3);

   int row = 0;
   for (int t = 0; t < nbTrans; ++t)
   {
      const cctbx::sgtbx::tr_vec& ltr = sg.ltr(t);
      const REAL lden = REAL(ltr.den());
      const REAL lx = REAL(ltr[0]) / lden, ly = REAL(ltr[1]) / lden, lz = REAL(ltr[2]) / lden;
      for (int s = 0; s < nbSym; ++s, ++row)
      {
         const cctbx::sgtbx::rt_mx& op = sg.smx(s);
         const cctbx::sgtbx::rot_mx& r = op.r();
         const cctbx::sgtbx::tr_vec& tv = op.t();
         const REAL rden = REAL(r.den()), tden = REAL(tv.den());
         coords(row, 0) = (r[0] * x0 + r[1] * y0 + r[2] * z0) / rden + tv[0] / tden + lx;
         coords(row, 1) = (r[3] * x0 + r[4] * y0 + r[5] * z0) / rden + tv[1] / tden + ly;
         coords(row, 2) = (r[6] * x0 + r[7] * y0 + r[8] * z0) / rden + tv[2] / tden + lz;
      }
   }
   if (nbInv == 2)
   {
      REAL vx, vy, vz;
      GetInversionTranslation(vx, vy, vz);
      for (int i = 0; i < nbHalf; ++i)
      {
         // Inverts the rows already computed, so row nbHalf + i is the partner of row i.
         coords(nbHalf + i, 0) = vx - coords(i, 0);
         coords(nbHalf + i, 1) = vy - coords(i, 1);
         coords(nbHalf + i, 2) = vz - coords(i, 2);
      }
   }
   if (!uniqueOnly) return coords;

   for (int i = 0; i < nb; ++i)
      for (int j = 0; j < 3; ++j)
      {
         // Folds into the cell so that positions differing by whole cells compare equal: 1.25
         // becomes 0.25, and -0.25 stays negative after trunc and becomes 0.75.
         REAL v = coords(i, j) - std::trunc(coords(i, j));
         if (v < 0) v += 1;
         coords(i, j) = v;
      }
   std::vector<int> keep;
   keep.reserve(nb);
   for (int i = 0; i < nb; ++i)
   {
      bool duplicate = false;
      // Keeps the first of each set of coinciding rows, so the order is preserved. An atom at the
      // origin of P -1 gives two equal rows, and one is kept.
      for (int j = 0; j < i && !duplicate; ++j)
         duplicate = std::fabs(coords(i, 0) - coords(j, 0)) < 1e-5f &&
                     std::fabs(coords(i, 1) - coords(j, 1)) < 1e-5f &&
                     std::fabs(coords(i, 2) - coords(j, 2)) < 1e-5f;
      if (!duplicate) keep.push_back(i);
   }
   RealMatrix unique(static_cast<int32_t>(keep.size()), 3);
   for (std::size_t i = 0; i < keep.size(); ++i)
      for (int j = 0; j < 3; ++j) unique(static_cast<int32_t>(i), j) = coords(keep[i], j);
   return unique;
}

RealMatrix SpaceGroup::GetEquivalentReflections(const REAL h, const REAL k, const REAL l) const
{
   const cctbx::miller::index<> hkl(RoundIndex(h), RoundIndex(k), RoundIndex(l));
   const cctbx::miller::sym_equiv_indices sei(*mpCCTbxSpaceGroup, hkl);
   // The row count comes from the list because it depends on the reflection: indices on a symmetry
   // element have fewer distinct equivalents than general ones.
   const int nb = static_cast<int>(sei.indices().size());
   RealMatrix result(nb, 3);
   for (int i = 0; i < nb; ++i)
   {
      const cctbx::miller::index<> e = sei.indices()[i].h(); // negated for Friedel mates
      for (int j = 0; j < 3; ++j) result(i, j) = REAL(e[j]);
   }
   return result;
}

int32_t SpaceGroup::ReflectionEpsilon(const REAL h, const REAL k, const REAL l) const
{
   const cctbx::miller::index<> hkl(RoundIndex(h), RoundIndex(k), RoundIndex(l));
   // Epsilon counts how often the rotation parts map the index onto itself. It is 1 for a general
   // reflection and larger on symmetry elements.
   return static_cast<int32_t>(mpCCTbxSpaceGroup->epsilon(hkl));
}

void SpaceGroup::Print() const
{
   const cctbx::sgtbx::space_group& sg = *mpCCTbxSpaceGroup;
   std::cout << "SpaceGroup:" << std::endl
             << "  Schoenflies symbol = " << mSchoenflies << std::endl
             << "  Hermann-Maugin symbol = " << mHM << std::endl
             << "  Hall symbol = " << mHall << std::endl
             << "  SgNumber = " << mSpaceGroupNumber << std::endl
             << "  Number of Seitz Matrix = " << mNbSym << std::endl
             << "  Number of Translation Vectors = " << mNbTrans << std::endl
             << "  List of Seitz Matrices : " << std::endl;
   for (int32_t i = 0; i < mNbSym; ++i) std::cout << "    " << sg.smx(i).as_xyz() << std::endl;
   if (mHasInversionCenter)
   {
      REAL x, y, z;
      GetInversionTranslation(x, y, z);
      // Halved because the stored value is the translation of the inversion: 1/2 means a centre at
      // 1/4.
      std::cout << "  There is an inversion center at " << x / 2 << " " << y / 2 << " " << z / 2
                << std::endl;
   }
   // A primitive lattice has only the null translation, which is not worth listing.
   if (mNbTrans > 1)
   {
      std::cout << "  List of Translation vectors :" << std::endl;
      for (int32_t i = 0; i < mNbTrans; ++i)
         std::cout << "     " << mvTrans[i].tr[0] << "," << mvTrans[i].tr[1] << ","
                   << mvTrans[i].tr[2] << std::endl;
   }
   std::cout << "Extension (origin choice, rhomboedral/hexagonal):";
   if (mExtension != 0) std::cout << mExtension;
   std::cout << std::endl;
}

} // namespace Delmora
