// Crystal: text description, CIF and POV-Ray output.

#include <cctype>
#include <cmath>
#include <iostream>
#include <set>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"

namespace Delmora
{
namespace
{
// Decides whether a text could be misread as something other than one plain CIF token.
bool CifNeedsQuotes(const std::string& s)
{
   // Written bare, an empty value would vanish from its loop row and shift the later columns.
   if (s.empty()) return true;
   // The cast matters because std::isspace is undefined for negative char values, which non-ASCII
   // text can produce.
   for (const char ch : s)
      if (std::isspace(static_cast<unsigned char>(ch))) return true;
   const char first = s[0];
   if (first == '_' || first == '#' || first == '$' || first == '\'' || first == '"' ||
       first == '[' || first == ']' || first == ';')
      return true;
   // Bare "." and "?" mean inapplicable and unknown in CIF, so the literal texts have to be
   // quoted.
   if (s == "." || s == "?") return true;
   std::string low(s);
   for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
   // CIF keywords ignore case, hence the lowered copy. Matching is by prefix: "Data_1" is quoted,
   // while "data" is not.
   for (const char* reserved : {"data_", "save_", "loop_", "global_", "stop_"})
      if (low.compare(0, std::char_traits<char>::length(reserved), reserved) == 0) return true;
   return false;
}

// True when the quote character q appears followed by whitespace or at the end,
// which would close a value delimited by q.
bool ClosesQuote(const std::string& s, const char q)
{
   // A quote inside a word is harmless: "C1'a" may stand between single quotes, but "C1'" may not,
   // as its last character would end the value early.
   for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == q && (i + 1 == s.size() || std::isspace(static_cast<unsigned char>(s[i + 1]))))
         return true;
   return false;
}

/// A CIF value: the text itself when it is a plain token, otherwise quoted (or a
/// text field when neither quote can delimit it).
std::string CifValue(const std::string& s)
{
   if (!CifNeedsQuotes(s)) return s;
   // Quoted CIF values cannot span lines, so a line break of either kind goes straight to the text
   // field.
   const bool multiLine = s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
   if (!multiLine && !ClosesQuote(s, '\'')) return "'" + s + "'";
   if (!multiLine && !ClosesQuote(s, '"')) return "\"" + s + "\"";
   // The leading newline is needed because a semicolon opens a text field just when it is the
   // first character of a line.
   return "\n;" + s + "\n;\n";
}

/// The text followed by blanks up to the width; never cut.
std::string PadNoCut(const std::string& s, const size_t width)
{
   return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

/// Labels made unique: a repeated label gets "_2", "_3", ... (a suffix that no
/// other label uses); an empty one becomes "X".
std::vector<std::string> UniqueLabels(const std::vector<std::string>& labels)
{
   // Holds all original labels, so that a generated suffix cannot take a name that appears later
   // in the list. For "C", "C", "C_2" the second "C" skips "C_2" and becomes "C_3", and the third
   // label stays as it is.
   std::set<std::string> taken(labels.begin(), labels.end());
   std::set<std::string> used;
   std::vector<std::string> out;
   out.reserve(labels.size());
   for (const std::string& l0 : labels)
   {
      // Empty labels go through the same duplicate check after the replacement, so two of them
      // become "X" and "X_2".
      const std::string base = l0.empty() ? std::string("X") : l0;
      std::string l = base;
      if (used.count(l) != 0)
      {
         for (int k = 2;; ++k)
         {
            l = base + "_" + std::to_string(k);
            if (used.count(l) == 0 && taken.count(l) == 0) break;
         }
      }
      used.insert(l);
      out.push_back(l);
   }
   return out;
}
} // namespace

//---------------------------------------------------------------------------
// CIF

std::ostream& Crystal::WriteCif(std::ostream& os) const
{
   // 1. Block name
   std::string name = GetName().substr(0, 32);
   // Blanks are removed because a data block name ends at the first one. The position stays put
   // after an erase, since the next character has moved into it. The cut to 32 characters came
   // earlier, so the result can be shorter. Each removal also echoes the name to standard output.
   for (size_t pos = 0; pos < name.size();)
   {
      if (std::isspace(static_cast<unsigned char>(name[pos])))
      {
         name.erase(pos, 1);
         std::cout << name << std::endl;
      }
      else
         ++pos;
   }
   // Reached when the name was empty or its first 32 characters were all blanks.
   if (name.empty()) name = "crystal";
   os << "data_" << name << std::endl << std::endl;
   // 2.
   os << "_computing_structure_solution     'TARSEL'" << std::endl << std::endl;
   // 3. Atom types
   os << "loop_" << std::endl
      << "    _atom_type_symbol" << std::endl
      << "    _atom_type_description" << std::endl
      << "    _atom_type_scat_source" << std::endl;
   // The type symbol column holds the scattering power's name, not its chemical symbol. The atom
   // site loop writes the same name through the same quoting, which is what links a site to its
   // type.
   for (int32_t i = 0; i < mScatteringPowerRegistry.GetCount(); ++i)
   {
      const ScatteringPower& p = mScatteringPowerRegistry.GetObj(i);
      os << "    " << CifValue(p.GetName()) << " " << CifValue(p.GetSymbol()) << " "
         << "'International Tables for Crystallography (Vol. IV)'" << std::endl;
   }
   os << std::endl;
   // 4. Symmetry
   const SpaceGroup& spg = GetSpaceGroup();
   os << "_symmetry_space_group_name_H-M    '" << spg.GetHermannMauguinSymbol() << "'" << std::endl;
   os << "_symmetry_space_group_name_Hall   '" << spg.GetHallSymbol() << "'" << std::endl;
   os << std::endl;
   // 5. Cell
   const double rad2deg = 57.29577951308232;
   // Parameters 0 to 2 are lengths, written as they are; 3 to 5 are angles held in radians, so
   // they are converted to degrees.
   os << "_cell_length_a    " << RealField(GetLatticeParameter(0), 8, 5) << std::endl
      << "_cell_length_b    " << RealField(GetLatticeParameter(1), 8, 5) << std::endl
      << "_cell_length_c    " << RealField(GetLatticeParameter(2), 8, 5) << std::endl
      << "_cell_angle_alpha " << RealField(REAL(GetLatticeParameter(3) * rad2deg), 7, 3)
      << std::endl
      << "_cell_angle_beta  " << RealField(REAL(GetLatticeParameter(4) * rad2deg), 7, 3)
      << std::endl
      << "_cell_angle_gamma " << RealField(REAL(GetLatticeParameter(5) * rad2deg), 7, 3)
      << std::endl;
   os << std::endl;
   // 6. Atom sites
   const ScatteringComponentList& comps = GetComponentList();
   os << "loop_" << std::endl
      << "    _atom_site_type_symbol" << std::endl
      << "    _atom_site_label" << std::endl
      << "    _atom_site_fract_x" << std::endl
      << "    _atom_site_fract_y" << std::endl
      << "    _atom_site_fract_z" << std::endl
      << "    _atom_site_U_iso_or_equiv" << std::endl
      << "    _atom_site_occupancy" << std::endl
      << "    _atom_site_adp_type" << std::endl;
   // 7.
   const RealMatrix m = MinimalDistanceMatrix(-1);
   const int32_t nbComp = comps.GetComponentCount();
   std::vector<std::string> labels;
   labels.reserve(nbComp);
   const int32_t nbScatt = mScattererRegistry.GetCount();
   // Labels are collected scatterer by scatterer, in component order. That order must match the
   // crystal's component list, because labels[k] is later paired with comps(k).
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      const Scatterer& s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j) labels.push_back(s.GetComponentLabel(j));
   }
   labels = UniqueLabels(labels);
   // An atom overlaps an earlier atom of the same kind (not a dummy) closer than 0.5 A.
   std::vector<char> overlapping(nbComp, 0);
   // Looking back at earlier atoms alone keeps the first of a group and flags the rest. An earlier
   // atom counts even if it is flagged itself: with neighbours 0.4 A apart at 0, 0.4 and 0.8 on a
   // line, the third is flagged through the second.
   for (int32_t k = 0; k < nbComp; ++k)
   {
      const ScatteringPower* pk = comps(k).power;
      if (pk == nullptr) continue;
      for (int32_t r = 0; r < k; ++r)
      {
         const ScatteringPower* pr = comps(r).power;
         // Kinds are compared by key, not by pointer, so two distinct scattering powers with equal
         // keys count as the same kind.
         if (pr == nullptr || pr->GetOccupancyCorrectionKey() != pk->GetOccupancyCorrectionKey())
            continue;
         if (std::fabs(m(r, k)) < REAL(0.5))
         {
            overlapping[k] = 1;
            break;
         }
      }
   }
   // Writes one row of the atom site loop; the prefix decides whether it is data or a CIF comment.
   // It dereferences the scattering power unchecked, so callers must skip dummies. The value order
   // has to follow the column names written above.
   const auto siteLine = [&](const int32_t k, const char* prefix)
   {
      const ScatteringComponent& c = comps(k);
      // Uiso is Biso / (8 pi^2), split here into 1/8 and 1/pi^2: a Biso of 1 gives about 0.0127.
      const REAL uiso = REAL(c.power->GetBiso() * 0.125 * 0.10132118364233779);
      os << prefix << PadNoCut(CifValue(c.power->GetName()), 8) << " "
         << PadNoCut(CifValue(labels[k]), 10) << " " << RealField(c.x, 7, 4) << " "
         << RealField(c.y, 7, 4) << " " << RealField(c.z, 7, 4) << " " << RealField(uiso, 10, 4)
         << " " << RealField(c.occupancy, 6, 4) << " Uiso" << std::endl;
   };
   // 8. First pass
   for (int32_t k = 0; k < nbComp && k < static_cast<int32_t>(labels.size()); ++k)
      if (comps(k).power != nullptr && !overlapping[k]) siteLine(k, "    ");
   // 9. Second pass
   bool first = true;
   // Excluded atoms get their own pass so that their commented rows follow the complete loop
   // instead of being mixed into it. The bound on labels.size() keeps the index valid if
   // scatterers and component list disagree in length.
   for (int32_t k = 0; k < nbComp && k < static_cast<int32_t>(labels.size()); ++k)
   {
      if (comps(k).power == nullptr || !overlapping[k]) continue;
      // The heading is written once, and just when at least one atom was excluded.
      if (first)
      {
         os << std::endl
            << "# The following atoms have been excluded by Tarsel because they are" << std::endl
            << "# almost fully overlapping with another atom (d<0.5A)" << std::endl;
         first = false;
      }
      siteLine(k, "#    ");
   }
   // 10.
   os << std::endl;
   // 11.
   if (mUseOccupancyCorrection.GetChoice() == 1)
   {
      os << "#  Dynamical occupancy corrections found by Delmora++:" << std::endl
         << "#  values below 1. (100%) indicate a correction," << std::endl
         << "#  which means either that the atom is on a special position," << std::endl
         << "#  or that it is overlapping with another identical atom." << std::endl;
      // Unlike the passes above, this covers dummies and overlapping atoms too. Labels need no CIF
      // quoting because the lines are comments.
      for (int32_t k = 0; k < nbComp && k < static_cast<int32_t>(labels.size()); ++k)
         os << "#   " << PadNoCut(labels[k], 16) << " : "
            << RealField(comps(k).dynamicalOccupancyCorrection, 6, 4) << std::endl;
      os << "#" << std::endl;
   }
   return os;
}

//---------------------------------------------------------------------------
// Text description

void Crystal::PrintInfo(std::ostream& os) const
{
   UnitCell::PrintInfo(os);
   const ScatteringComponentList& comps = GetComponentList();
   ComputeBondValences();
   os << "List of scattering components (atoms): " << comps.GetComponentCount() << std::endl;
   // Index into the crystal's list, running on across scatterers: if the first has three
   // components, the second starts at 3. It advances together with j and must not be reset.
   int32_t k = 0;
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
   {
      const Scatterer& s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j, ++k)
      {
         const ScatteringComponent& c = comps(k);
         os << PaddedString(s.GetComponentLabel(j), 16) << " at : " << RealField(c.x, 7, 4)
            << RealField(c.y, 7, 4) << RealField(c.z, 7, 4)
            << ", Occup=" << RealField(c.occupancy, 6, 4) << " * "
            << RealField(c.dynamicalOccupancyCorrection, 6, 4) << " ,ScattPow:";
         if (c.power != nullptr)
            os << PaddedString(c.power->GetName(), 16)
               << ", Biso=" << RealField(c.power->GetBiso(), 10, 4);
         else
            os << PaddedString("DUMMY", 16);
         // Left unset until GetBondValence returns true, so it may be read just inside that
         // branch.
         REAL valence;
         if (GetBondValence(k, valence))
            os << ": Valence=" << valence
               << " (expected=" << (c.power != nullptr ? c.power->GetFormalCharge() : REAL(0))
               << ")";
         os << std::endl;
      }
   }
   os << std::endl
      << "Occupancy = occ * dyn, where:" << std::endl
      << "        - occ is the 'real' occupancy" << std::endl
      << "        - dyn is the dynamical occupancy correction, indicating  either" << std::endl
      << "          an atom on a special position, or several identical atoms " << std::endl
      << "          overlapping (dyn=0.5 -> atom on a symetry plane / 2fold axis.." << std::endl
      << "                               -> OR 2 atoms strictly overlapping)" << std::endl
      << std::endl;
   const SpaceGroup& spg = GetSpaceGroup();
   // Number of general positions in the cell; the inversion centre doubles the count. With 2
   // translations, 2 operations and a centre it is 8, so a fully occupied atom with a correction
   // of 0.5 adds 4 to the total.
   const REAL copies =
      REAL(spg.GetTranslationCount() * spg.GetSymmetryCount() * (spg.IsCentrosymmetric() ? 2 : 1));
   REAL total = 0;
   for (int32_t i = 0; i < comps.GetComponentCount(); ++i)
      total += comps(i).occupancy * comps(i).dynamicalOccupancyCorrection * copies;
   os << " Total number of components (atoms) in one unit cell : " << total << std::endl
      << std::endl;
}

//---------------------------------------------------------------------------
// POV-Ray

std::ostream& Crystal::WritePovScene(std::ostream& os, const PovSceneOptions& options) const
{
   // Shared by both macros, so atoms and bonds have the same surface look.
   const char* finish = "      finish {ambient 0.5 diffuse 0.4 phong 1 specular 0.2 "
                        "roughness 0.02 metallic reflection 0.0}";
   os << "/////////////////////// MACROS////////////////////" << std::endl;
   // POV-Ray reads a scene from top to bottom, so the macros come before the cell edges and
   // scatterers that use them. Spheres are drawn at a third of the radius passed in.
   os << "#macro DelmoraAtom(atomx,atomy,atomz,atomr,atomc)"
      << "   sphere" << std::endl
      << "   { <atomx,atomy,atomz>,atomr/3.0" << std::endl
      << finish << std::endl
      << "      pigment { colour atomc }" << std::endl
      << "      no_shadow" << std::endl
      << "   }" << std::endl
      << "#end" << std::endl
      << std::endl;
   os << "#macro DelmoraBond(x1,y1,z1,x2,y2,z2,bondradius,bondColour)" << std::endl
      << "   cylinder" << std::endl
      << "   {  <x1,y1,z1>," << std::endl
      << "      <x2,y2,z2>," << std::endl
      << "      bondradius" << std::endl
      << finish << std::endl
      << "      pigment { colour bondColour}" << std::endl
      << "      no_shadow" << std::endl
      << "   }" << std::endl
      << "#end" << std::endl
      << std::endl;
   os << "//////////// Crystal Unit Cell /////////////////" << std::endl;
   {
      // The box is emitted as POV-Ray comments, so it does not render; its far corner is (1,1,1)
      // converted to Cartesian.
      REAL x = 1, y = 1, z = 1;
      FractToCart(x, y, z);
      os << "   //box{ <0,0,0>, <" << x << "," << y << "," << z << ">" << std::endl;
   }
   os << "   //      pigment {colour rgbf<1,1,1,0.9>}" << std::endl
      << "   //      hollow" << std::endl
      << "   //}" << std::endl
      << std::endl;
   // Three edges leave the origin, three leave the opposite corner (1,1,1), and the last six join
   // the remaining corners.
   static const int edges[12][6] = {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1},
                                    {1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 0},
                                    {1, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 0},
                                    {0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1}};
   // Cell edges reuse the bond macro as thin white cylinders of radius 0.02.
   for (const auto& e : edges)
   {
      REAL x1 = REAL(e[0]), y1 = REAL(e[1]), z1 = REAL(e[2]);
      REAL x2 = REAL(e[3]), y2 = REAL(e[4]), z2 = REAL(e[5]);
      FractToCart(x1, y1, z1);
      FractToCart(x2, y2, z2);
      os << "    DelmoraBond(" << x1 << "," << y1 << "," << z1 << "," << x2 << "," << y2 << ","
         << z2 << ","
         << "0.02,rgb<1.0,1.0,1.0>)" << std::endl;
   }
   os << std::endl;
   os << "/////////////// GLOBAL DECLARATIONS FOR ATOMS & BONDS ///////" << std::endl;
   os << "// Atom colours" << std::endl;
   // One colour per scattering power, named after it. These declarations must precede the
   // scatterers, whose descriptions refer to them by name.
   for (int32_t i = 0; i < mScatteringPowerRegistry.GetCount(); ++i)
   {
      const ScatteringPower& p = mScatteringPowerRegistry.GetObj(i);
      const float* rgb = p.GetColourRGB();
      os << "   #declare colour_" << p.GetName() << "= rgb <" << rgb[0] << "," << rgb[1] << ","
         << rgb[2] << ">;" << std::endl;
   }
   os << "// Bond colours" << std::endl
      << "   #declare colour_freebond   = rgb <0.7,0.7,0.7>;" << std::endl
      << "   #declare colour_nonfreebond= rgb <0.3,0.3,0.3>;" << std::endl
      << std::endl;
   os << "/////////////// SCATTERERS ///////" << std::endl;
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
      mScattererRegistry.GetObj(i).WritePovScene(os, options);
   return os;
}

} // namespace Delmora
