/*
 * Carries out the crystal window's commands on the model without touching any wx control:
 * importing atoms and Z-matrices, duplicating scatterers, setting limits, and filling and applying
 * the scattering power grids. For the grids, AtomicScatteringPowers picks the powers, the row
 * builders turn that list into numbers, GridCellText turns a number into text, and the Apply
 * functions take the edited text back to the model. Row and column order follow the power list, so
 * one list should serve both display and editing.
 */
#include "wxCryst/structure/CrystalCommands.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

#include "Delmora/core/RefinableParType.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/ZScatterer.h"
#include "wxCryst/framework/NumberParsing.h"

namespace Delmora
{

std::vector<AtomListRecord> ReadAtomList(std::istream& is)
{
   std::vector<AtomListRecord> records;
   AtomListRecord r;
   while (is >> r.symbol)
   {
      // A record counts only when its four numbers were read; the first incomplete one ends the
      // list. "C 0.1 0.2 0.3 1.0 O 0.5 0.5" gives one record, the carbon.
      if (!(is >> r.x >> r.y >> r.z >> r.occupancy)) break;
      records.push_back(r);
   }
   return records;
}

int ImportAtomList(Crystal& crystal, std::istream& is, std::ostream& log)
{
   const std::vector<AtomListRecord> records = ReadAtomList(is);
   ObjRegistry<ScatteringPower>& powers = crystal.GetScatteringPowerRegistry();
   // Numbers the atoms across all symbols, starting at 1: a C followed by an O become C1 and O2.
   // After the loop it is one ahead, hence n - 1 as the count of atoms added.
   int n = 1;
   for (const AtomListRecord& r : records)
   {
      log << r.symbol << n << ": " << r.x << ", " << r.y << ", " << r.z << std::endl;
      int32_t index = powers.Find(r.symbol, "ScatteringPowerAtom", true);
      if (index < 0)
      {
         log << "Scattering power " << r.symbol << " not found, creating it..." << std::endl;
         auto power = std::make_unique<ScatteringPowerAtom>(r.symbol, r.symbol, REAL(1.0));
         crystal.InsertScatteringPower(power.release());
         // Looked up again because the index was negative before the insertion, and GetObj below
         // needs the new power's real position.
         index = powers.Find(r.symbol, "ScatteringPowerAtom", true);
      }
      // The power the class lookup found: never a sphere of the same name.
      const ScatteringPower* power = &powers.GetObj(index);
      auto atom =
         std::make_unique<Atom>(r.x, r.y, r.z, r.symbol + std::to_string(n), power, r.occupancy);
      ++n;
      crystal.InsertScatterer(atom.release());
   }
   return n - 1;
}

std::string FileNameWithoutDirectory(const std::string& path)
{
   // Accepts both slash styles and a drive colon: "dir/a.fhz" and "C:a.fhz" both give "a.fhz". A
   // path ending in a separator gives an empty name.
   const size_t pos = path.find_last_of("/\\:");
   return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::unique_ptr<Molecule> ReadZMatrixMolecule(Crystal& crystal, std::istream& is, const bool named,
                                              const std::string& path)
{
   // The ZScatterer is only a local stepping stone that dies on return; the caller owns the
   // molecule made from it.
   ZScatterer zscatt(FileNameWithoutDirectory(path), crystal);
   zscatt.ImportFenskeHallZMatrix(is, named, path);
   return ConvertZScattererToMolecule(zscatt);
}

Scatterer& DuplicateScatterer(Crystal& crystal, Scatterer& scatterer)
{
   std::unique_ptr<Scatterer> copy(scatterer.Clone());
   scatterer.SetName(scatterer.GetName() + "(copy)");
   // The reference is taken while copy still holds the object; after release() the pointer is null
   // and could not be dereferenced.
   Scatterer& result = *copy;
   crystal.InsertScatterer(copy.release());
   return result;
}

void SetRelativeXYZLimits(Crystal& crystal, REAL d)
{
   // The limits are fractional coordinates, so the distance is divided by each cell length: d = 1
   // with a = 10 allows 0.1 either way along x. The sign of d is dropped, since a negative one
   // would swap the lower and upper limits. The cell lengths must not be zero.
   d = std::fabs(d);
   const REAL a = crystal.GetLatticeParameter(0);
   const REAL b = crystal.GetLatticeParameter(1);
   const REAL c = crystal.GetLatticeParameter(2);
   crystal.SetParLimitsAroundValue(gCategoryTranslationX, -d / a, d / a);
   crystal.SetParLimitsAroundValue(gCategoryTranslationY, -d / b, d / b);
   crystal.SetParLimitsAroundValue(gCategoryTranslationZ, -d / c, d / c);
}

std::string PolyhedronName(const ScatteringPower& central, const ScatteringPower& corner,
                           const int corners)
{
   // For example "Ti", "O" and 6 corners give "TiO6".
   return central.GetName() + corner.GetName() + std::to_string(corners);
}

bool ScatteringPowerInUse(const Crystal& crystal, const ScatteringPower& power)
{
   const ScatteringComponentList& list = crystal.GetComponentList();
   for (int i = 0; i < list.GetComponentCount(); ++i)
      if (list(i).power == &power) return true;
   return false;
}

std::vector<ScatteringPower*> AtomicScatteringPowers(Crystal& crystal)
{
   std::vector<ScatteringPower*> result;
   ObjRegistry<ScatteringPower>& reg = crystal.GetScatteringPowerRegistry();
   // Spheres and other classes are left out by the exact class name. The pointers are borrowed
   // from the registry and must not be kept beyond the powers' lives.
   for (int32_t i = 0; i < reg.GetCount(); ++i)
      if (reg.GetObj(i).GetClassName() == "ScatteringPowerAtom") result.push_back(&reg.GetObj(i));
   return result;
}

std::vector<PowerGridRow> PowerGridRows(const std::vector<ScatteringPower*>& powers)
{
   std::vector<PowerGridRow> rows(powers.size());
   for (size_t i = 0; i < powers.size(); ++i)
   {
      const ScatteringPower& p = *powers[i];
      rows[i].name = p.GetName();
      const float* rgb = p.GetColourRGB();
      // The order is a contract with the column numbers in ApplyPowerGridEdit: 0 is Biso, 1 the
      // charge, 2 to 4 the colour, 5 and 6 the maximum likelihood values. Change both together.
      const REAL v[7] = {p.GetBiso(),
                         p.GetFormalCharge(),
                         rgb[0],
                         rgb[1],
                         rgb[2],
                         p.GetMaximumLikelihoodPositionError(),
                         p.GetMaximumLikelihoodNbGhostAtoms()};
      std::copy(v, v + 7, rows[i].values);
   }
   return rows;
}

namespace
{
template<class Value>
std::vector<PairGridRow> PairRows(const std::vector<ScatteringPower*>& powers, Value value)
{
   // The result is square, with row i and column j both indexing the same list: three powers give
   // three rows of three values.
   std::vector<PairGridRow> rows(powers.size());
   for (size_t i = 0; i < powers.size(); ++i)
   {
      rows[i].name = powers[i]->GetName();
      rows[i].values.resize(powers.size());
      for (size_t j = 0; j < powers.size(); ++j) rows[i].values[j] = value(*powers[i], *powers[j]);
   }
   return rows;
}

REAL CellValue(const std::string& text)
{
   return REAL(ParseLeadingDouble(text));
}
} // namespace

std::vector<PairGridRow> AntiBumpGridRows(const Crystal& crystal,
                                          const std::vector<ScatteringPower*>& powers)
{
   return PairRows(powers,
                   [&](const ScatteringPower& p1, const ScatteringPower& p2)
                   {
                      const REAL d = crystal.GetAntiBumpDistance(p1, p2);
                      // A negative distance means that the pair has no entry; zero is kept as a
                      // value.
                      return d < 0 ? kNoPairEntry : d;
                   });
}

std::vector<PairGridRow> BondValenceGridRows(const Crystal& crystal,
                                             const std::vector<ScatteringPower*>& powers)
{
   return PairRows(powers,
                   [&](const ScatteringPower& p1, const ScatteringPower& p2)
                   {
                      const REAL r0 = crystal.GetBondValenceR0(p1, p2);
                      return r0 < 0 ? kNoPairEntry : r0;
                   });
}

std::string GridCellText(const REAL value, const bool pairCell)
{
   // Written as a negated comparison so that NaN also gives an empty cell, along with values of
   // -998 or less. Other numbers get six decimals, as 2.5 becomes "2.500000".
   if (pairCell && !(value > -998)) return std::string();
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%f", double(value));
   return buf;
}

void ApplyPowerGridEdit(ScatteringPower& power, const int col, const std::string& text)
{
   // Clearing a cell here leaves the power unchanged.
   if (text.empty()) return;
   const REAL v = CellValue(text);
   const float* rgb = power.GetColourRGB();
   switch (col)
   {
      case 0:
         power.SetBiso(v);
         break;
      case 1:
         power.SetFormalCharge(v);
         break;
      case 2:
         // SetColour takes all three components, so the two not edited are passed back as they
         // were.
         power.SetColour(v, rgb[1], rgb[2]);
         break;
      case 3:
         power.SetColour(rgb[0], v, rgb[2]);
         break;
      case 4:
         power.SetColour(rgb[0], rgb[1], v);
         break;
      case 5:
         power.SetMaximumLikelihoodPositionError(v);
         break;
      case 6:
         power.SetMaximumLikelihoodNbGhostAtoms(v);
         break;
      default:
         break;
   }
}

void ApplyAntiBumpGridEdit(Crystal& crystal, const ScatteringPower& rowPower,
                           const ScatteringPower& colPower, const std::string& text)
{
   const REAL v = CellValue(text);
   // A small or negative number removes the pair's entry instead of storing it: 2.5 is set, 0
   // clears. The last argument is true only on the diagonal, where a power meets itself.
   if (v > REAL(0.01))
      crystal.SetAntiBumpDistance(colPower, rowPower, v, &colPower == &rowPower);
   else
      crystal.ClearAntiBumpDistance(colPower, rowPower);
}

void ApplyBondValenceGridEdit(Crystal& crystal, const ScatteringPower& rowPower,
                              const ScatteringPower& colPower, const std::string& text)
{
   const REAL v = CellValue(text);
   if (v > REAL(0.01))
      crystal.SetBondValenceR0(colPower, rowPower, v);
   else
      crystal.ClearBondValenceR0(colPower, rowPower);
}

} // namespace Delmora
