// What the indexing window does without the toolkit: the search settings given to a cell
// explorer, the lines of its result list, the repeated differential-evolution runs, the
// closing line with the elapsed time, and writing a found cell into a crystal.
#ifndef WXCRYST_CELLEXPLORERLOGIC_H
#define WXCRYST_CELLEXPLORERLOGIC_H

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/indexing/Indexing.h"

namespace Delmora
{

class Crystal;
class RefinableObj;

/// The settings of one search, as typed in the window (angles in degrees).
struct CellSearchSettings
{
   double lengthMin = 3, lengthMax = 15;
   double angleMaxDegrees = 120;
   double volumeMin = 10, volumeMax = 1500;
   long nbSpurious = 0;
   double stopScore = 50;
   long stopDepth = 6;
   double reportScore = 10;
   long reportDepth = 3;
   double dError = 0;
};

/// Stores the settings in the explorer: angles from pi/2 to the maximum, the squared 1/d error.
void ApplyCellSearchSettings(CellExplorer& explorer, const CellSearchSettings& settings);

/// One line of the result list; firstVolume is the volume of the first solution listed.
std::string FormatCellSolution(REAL score, const std::vector<REAL>& directCell, REAL firstVolume);
/// The lines of every solution, in the explorer's order.
std::vector<std::string>
FormatCellSolutions(const std::list<std::pair<ReciprocalCell, REAL>>& solutions);

/// Runs run() until bestScore() exceeds threshold after a run, at most maxRuns times; returns
/// the number of runs.
int RepeatSearchUntilScore(const std::function<void()>& run, const std::function<REAL()>& bestScore,
                           int maxRuns = 20, REAL threshold = 50);

/// Wall time of a search, on a steady clock.
class SearchStopwatch
{
public:
   SearchStopwatch() : mStart(std::chrono::steady_clock::now()) {}
   double Seconds() const
   {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
   }

private:
   std::chrono::steady_clock::time_point mStart;
};

/// "Finished indexing, bestscore=<score>, elapsed time=<seconds>".
std::string IndexingFinishedLine(REAL bestScore, double seconds);

/// The solution at that position, or null when the position is outside the list.
const std::pair<ReciprocalCell, REAL>*
SolutionAt(const std::list<std::pair<ReciprocalCell, REAL>>& solutions, long position);

/// The refusal text when the cell cannot be applied now (the crystal, or the pattern when
/// given, is being optimised); empty when it can.
std::string CellApplyRefusal(const Crystal& crystal, const RefinableObj* pattern);
/// Sets a, b, c (angstrom) and alpha, beta, gamma (radians) of the crystal from a direct cell
/// (a, b, c, alpha, beta, gamma, V), fixed parameters included, within their limits.
void ApplyCellToCrystal(Crystal& crystal, const std::vector<REAL>& directCell);

} // namespace Delmora

#endif
