/*
 * Hands cell search settings to an explorer, turns the solutions into text lines, and writes a
 * chosen cell into a crystal. Angles are in degrees in the settings and the printed lines but in
 * radians in the cell vectors. A line's index equals its solution's position in the list, which is
 * what SolutionAt takes. CellApplyRefusal only reports: ApplyCellToCrystal does not consult it, so
 * the caller has to ask first.
 */
#include "wxCryst/diffraction/CellExplorerLogic.h"

#include <cstdio>
#include <sstream>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/Crystal.h"

namespace Delmora
{

namespace
{
const double kPi = 3.14159265358979323846;
const double kRad2Deg = 57.29577951308232;
} // namespace

void ApplyCellSearchSettings(CellExplorer& explorer, const CellSearchSettings& settings)
{
   explorer.SetLengthMinMax(REAL(settings.lengthMin), REAL(settings.lengthMax));
   explorer.SetAngleMinMax(REAL(kPi / 2), REAL(settings.angleMaxDegrees * kPi / 180));
   explorer.SetVolumeMinMax(REAL(settings.volumeMin), REAL(settings.volumeMax));
   // A negative count becomes 0; cast directly, -1 would turn into the largest unsigned value.
   explorer.SetNbSpurious(settings.nbSpurious > 0 ? (unsigned int)settings.nbSpurious : 0u);
   explorer.SetD2Error(REAL(settings.dError * settings.dError));
}

std::string FormatCellSolution(const REAL score, const std::vector<REAL>& cell,
                               const REAL firstVolume)
{
   if (cell.size() < 7) return std::string();
   // The factor lifts the ratio slightly: with a first volume of 500, a cell of 625 gives
   // 1.2500125 and prints 1.3, where an exact 1.25 could print 1.2. A first volume of 0 prints
   // 0.0.
   const double ratio = firstVolume != 0 ? cell[6] / (0.99999 * firstVolume) : 0;
   char line[256];
   std::snprintf(line, sizeof(line),
                 "Score=%6.1f V=%6.1f(%3.1f*) %7.3f %7.3f %7.2f %6.3f %6.3f %6.3f", double(score),
                 double(cell[6]), ratio, double(cell[0]), double(cell[1]), double(cell[2]),
                 cell[3] * kRad2Deg, cell[4] * kRad2Deg, cell[5] * kRad2Deg);
   return line;
}

std::vector<std::string>
FormatCellSolutions(const std::list<std::pair<ReciprocalCell, REAL>>& solutions)
{
   std::vector<std::string> lines;
   REAL firstVolume = 0;
   for (const auto& s : solutions)
   {
      const std::vector<REAL> cell = s.first.ToDirectCell();
      // Only the first solution can set the reference volume; if its cell is short, the later
      // ratios print 0.0. A short cell still adds an empty line, which keeps indexes and positions
      // aligned.
      if (lines.empty() && cell.size() >= 7) firstVolume = cell[6];
      lines.push_back(FormatCellSolution(s.second, cell, firstVolume));
   }
   return lines;
}

int RepeatSearchUntilScore(const std::function<void()>& run, const std::function<REAL()>& bestScore,
                           const int maxRuns, const REAL threshold)
{
   int runs = 0;
   while (runs < maxRuns)
   {
      run();
      ++runs;
      // A score equal to the threshold runs again. With maxRuns at 0 or below nothing runs and 0
      // is returned.
      if (bestScore() > threshold) break;
   }
   return runs;
}

std::string IndexingFinishedLine(const REAL bestScore, const double seconds)
{
   std::ostringstream s;
   s << "Finished indexing, bestscore=" << bestScore << ", elapsed time=" << seconds;
   return s.str();
}

const std::pair<ReciprocalCell, REAL>*
SolutionAt(const std::list<std::pair<ReciprocalCell, REAL>>& solutions, const long position)
{
   if (position < 0 || position >= long(solutions.size())) return nullptr;
   auto it = solutions.begin();
   std::advance(it, position);
   return &*it;
}

std::string CellApplyRefusal(const Crystal& crystal, const RefinableObj* pattern)
{
   if (crystal.IsBeingOptimized())
      return "The crystal " + crystal.GetName() +
             " is being optimised: its cell cannot be changed now.";
   if (pattern != nullptr && pattern->IsBeingOptimized())
      return "The powder pattern " + pattern->GetName() +
             " is being optimised: the cell cannot be applied now.";
   return std::string();
}

void ApplyCellToCrystal(Crystal& crystal, const std::vector<REAL>& cell)
{
   static const char* const names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   if (cell.size() < 6) return;
   for (int i = 0; i < 6; ++i)
   {
      RefinablePar* par = crystal.GetPar(std::string(names[i]));
      if (par == nullptr) continue;
      // The flag is lifted for the write and put back, so a fixed parameter takes the new value
      // and stays fixed.
      const bool fixed = par->IsFixed();
      par->SetIsFixed(false);
      par->SetValue(cell[size_t(i)]);
      par->SetIsFixed(fixed);
   }
}

} // namespace Delmora
