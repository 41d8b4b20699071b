// Whole-file save and load of the model, and the crystal references of the element
// readers and writers (the element primitives are in core/XMLRead.h).
#ifndef DELMORA_XMLFILE_H
#define DELMORA_XMLFILE_H

#include <iosfwd>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

class Crystal;
class ScatteringPower;

/// Writes the root "Delmora" element (with its UTC "Date"), every top-level object of the
/// global registries at indentation level 1 (crystals, single-crystal data sets, powder
/// patterns, optimisation objects, each group in registry order), and the closing root tag
/// (no final line end). Exceptions of the objects' writers pass through.
void XMLSaveAllObjects(std::ostream& os);

/// Deletes every top-level object of the global registries (heap objects, as the loader and the
/// CIF import create them): optimisation objects, then powder patterns (and components of no
/// pattern) and single-crystal data, then crystals, each group newest first.
void DeleteAllObjects();

/// Saves the whole model to fileName, gzip-compressed when the name ends with ".gz".
/// The file is written under a temporary name ("<file>.tmp<pid>_<n>") in the same folder,
/// synced to disk and renamed over fileName only when the write succeeded (the folder is
/// synced after the rename), so a failed or killed save leaves any previous file intact.
/// A symbolic link is written through (its target is replaced, the link stays); the file
/// replaced keeps its permissions. Once a save succeeds, temporary files of that file left
/// by saves whose process is gone are removed. Returns false, after printing why on
/// standard output, when the file could not be written; exceptions of the objects'
/// writers pass through (no file is created then).
bool XMLSaveAllObjects(const std::string& fileName);

/// Reads a model written by XMLSaveAllObjects and creates the objects it holds (they are
/// reached through the global registries). Tags before the root "Delmora" tag are ignored;
/// elements after its closing tag are read too; unknown elements are skipped with a warning.
/// Raises DelmoraException, naming the element and the reason, when the input holds no root
/// tag (empty or not a model file), ends before the root's closing tag or inside an element,
/// or holds an element that cannot be read. The objects read before the faulty element stay;
/// the object whose element failed is deleted.
void XMLLoadAllObjects(std::istream& is);

/// As above, from a file; a name ending with ".gz" is read as gzip-compressed. Raises
/// DelmoraException naming the file (and the line, for errors in its contents) when it
/// cannot be opened, is not compressed or is damaged (".gz"), or cannot be read.
void XMLLoadAllObjects(const std::string& fileName);

/// Name of the attribute that, next to "Crystal", tells which of several crystals of the
/// same name an object is bound to: the crystal's index among the crystals of the file.
extern const char* const kXMLCrystalIndexAttribute;

/// Adds "Crystal" (the crystal's name) to tag, and the crystal's index attribute when
/// another crystal of the global registry has the same name.
void XMLAddCrystalReference(XMLTag& tag, const Crystal& crystal);

/// The crystal an element refers to by its "Crystal" attribute (and the index attribute,
/// when the loader is reading a whole file and that index names a crystal of the file with
/// the same name); otherwise the newest crystal of that name. Raises DelmoraException when
/// there is none.
Crystal& XMLFindCrystal(const XMLTag& tag, const std::string& name, const std::string& where);

/// Adds `attribute` (the power's name) to tag, and attribute + "Index" (its index in the
/// crystal's list) when another power of the list has the same name.
void XMLAddPowerReference(XMLTag& tag, const std::string& attribute,
                          const ObjRegistry<ScatteringPower>& reg, const ScatteringPower* p);

/// The power a reference names: by its index when one is given and it names a power of that
/// name (powers are read in the order they are written), else the last power of that name.
/// Raises DelmoraException when there is none.
const ScatteringPower& XMLFindPowerReference(ObjRegistry<ScatteringPower>& reg,
                                             const std::string& name, const std::string& indexText,
                                             const std::string& where);

} // namespace Delmora

#endif
