// The decisions of the main window and the preferences dialog that need no window toolkit:
// save-name completion, open dispatch, unsaved changes, deleting all objects, names of new
// objects, preference keys. Testable without a display.
#ifndef TARSEL_GUILOGIC_H
#define TARSEL_GUILOGIC_H

#include <ostream>
#include <string>

#include "Delmora/core/RefinableParType.h"

namespace Tarsel
{

/// The name a save writes: compressed names end in ".xml.gz" (".xml" gets ".gz", anything
/// else ".xml.gz"), plain names in ".xml".
std::string CompleteSaveName(const std::string& chosen, bool compressed);

enum class OpenKind
{
   Xml,           ///< last four characters ".xml"
   Cif,           ///< last four characters ".cif"
   CompressedXml, ///< longer than 6 characters, last six "xml.gz"
   None           ///< anything else: ignored
};
/// How the main window's Open reads a path (exact, case-sensitive suffix tests).
OpenKind OpenKindOf(const std::string& path);

/// True when some registered object changed after the last save (its master clock is newer).
bool HasUnsavedChanges(const Delmora::RefinableObjClock& lastSave);

/// Empties the four top-level registries, deleting their objects (and so their windows):
/// optimisation objects, single-crystal data, powder patterns, crystals, each announced by
/// its "Removing all ..." line on out.
void DeleteAllObjects(std::ostream& out);

/// True while an optimisation object runs or an optimisation worker is alive.
bool AnyOptimizationRunning();
/// Asks every running optimisation to stop.
void RequestStopOfAllOptimizations();

/// "Crystal #n" and the like: the prefix followed by the number.
std::string NumberedName(const std::string& prefix, long number);

/// Group and kind of a configuration entry found under path ("/Tarsel/BOOL"): the group is
/// the text between the first "/" and the next; the kind is 0 BOOL, 1 STRING, 2 LONG by a
/// search of the path from its second character ("BOOL", then "STRING", then "LONG", a later
/// match overriding). False when the path holds no type word.
bool ParsePreferencePath(const std::string& path, std::string& group, int& kind);
/// The key of an entry: "/" group "/BOOL/" (or "/STRING/", "/LONG/") name.
std::string PreferenceKey(const std::string& group, int kind, const std::string& name);

} // namespace Tarsel

#endif
