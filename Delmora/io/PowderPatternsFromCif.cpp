// Powder patterns from CIF data blocks (kept apart from the crystals so that code using
// only the crystals does not need the powder pattern).
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/powder/PowderPattern.h"

namespace Delmora
{

std::vector<PowderPattern*> PowderPatternsFromCif(const CifFile& cif)
{
   std::vector<PowderPattern*> made;
   for (const auto& b : cif.mBlocksByName)
   {
      if (b.second.mPowderIntensity.size() <= 10) continue;
      // The pattern is filled from this block alone, not from the last block of the file.
      CifFile one;
      one.mBlocksByName.insert(b);
      PowderPattern* pattern = new PowderPattern;
      made.push_back(pattern);
      pattern->ImportCIF(one);
   }
   return made;
}

} // namespace Delmora
