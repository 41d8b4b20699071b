/*
 * Gives the main window its decisions as free functions that keep no state between calls: what
 * they know comes from their arguments, the global object registries and the count of optimisation
 * workers. Names and paths are judged by plain, case-sensitive text tests. ParsePreferencePath and
 * PreferenceKey share one numbering of the kinds, so the two must change together.
 */
#include "app/GuiLogic.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "wxCryst/framework/OptimizationWorkers.h"

using namespace Delmora;

namespace Tarsel
{

namespace
{
bool EndsWith(const std::string& s, const std::string& suffix)
{
   // The length test must come first: with a shorter s the unsigned subtraction would wrap around
   // and compare would throw.
   return s.size() >= suffix.size() &&
          s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

std::string CompleteSaveName(const std::string& chosen, const bool compressed)
{
   if (compressed)
   {
      if (EndsWith(chosen, ".xml.gz")) return chosen;
      if (EndsWith(chosen, ".xml")) return chosen + ".gz";
      return chosen + ".xml.gz";
   }
   if (EndsWith(chosen, ".xml")) return chosen;
   return chosen + ".xml";
}

OpenKind OpenKindOf(const std::string& path)
{
   if (EndsWith(path, ".xml")) return OpenKind::Xml;
   if (EndsWith(path, ".cif")) return OpenKind::Cif;
   if (path.size() > 6 && EndsWith(path, "xml.gz")) return OpenKind::CompressedXml;
   return OpenKind::None;
}

bool HasUnsavedChanges(const RefinableObjClock& lastSave)
{
   // The test is strict: an object whose clock equals lastSave counts as saved.
   for (int32_t i = 0; i < gRefinableObjRegistry.GetCount(); ++i)
      if (gRefinableObjRegistry.GetObj(i).GetMasterClock() > lastSave) return true;
   return false;
}

void DeleteAllObjects(std::ostream& out)
{
   out << "Removing all Optimization objects..." << std::endl;
   // Users go before what they use: an optimisation refers to its crystals and patterns, and a
   // pattern's phase to its crystal, so the crystals go last.
   gOptimizationObjRegistry.DeleteAll();
   out << "Removing all DiffractionDataSingleCrystal objects..." << std::endl;
   gDiffractionDataSingleCrystalRegistry.DeleteAll();
   out << "Removing all PowderPattern objects..." << std::endl;
   gPowderPatternRegistry.DeleteAll();
   out << "Removing all Crystal objects..." << std::endl;
   gCrystalRegistry.DeleteAll();
}

bool AnyOptimizationRunning()
{
   // A live worker counts even when no object reports that it is optimising.
   if (OptimizationWorkerGuard::Count() > 0) return true;
   for (int32_t i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
      if (gOptimizationObjRegistry.GetObj(i).IsOptimizing()) return true;
   return false;
}

void RequestStopOfAllOptimizations()
{
   for (int32_t i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
      if (gOptimizationObjRegistry.GetObj(i).IsOptimizing())
         gOptimizationObjRegistry.GetObj(i).RequestStop();
}

std::string NumberedName(const std::string& prefix, const long number)
{
   return prefix + std::to_string(number);
}

bool ParsePreferencePath(const std::string& path, std::string& group, int& kind)
{
   const size_t first = path.find('/');
   if (first == std::string::npos) return false;
   const size_t next = path.find('/', first + 1);
   // For "/Tarsel/BOOL" first is 0 and next is 7, so the six characters from index 1 give
   // "Tarsel"; without a second slash the rest of the path is the group.
   group = path.substr(first + 1, next == std::string::npos ? std::string::npos : next - first - 1);
   kind = -1;
   const std::string rest = path.size() > 1 ? path.substr(1) : std::string();
   if (rest.find("BOOL") != std::string::npos) kind = 0;
   if (rest.find("STRING") != std::string::npos) kind = 1;
   if (rest.find("LONG") != std::string::npos) kind = 2;
   return kind >= 0;
}

std::string PreferenceKey(const std::string& group, const int kind, const std::string& name)
{
   static const char* const parts[] = {"/BOOL/", "/STRING/", "/LONG/"};
   // A kind outside 0 to 2 falls back to BOOL, which keeps the index inside the table.
   return "/" + group + parts[kind < 0 || kind > 2 ? 0 : kind] + name;
}

} // namespace Tarsel
