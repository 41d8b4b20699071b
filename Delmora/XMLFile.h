// Whole-file save and load of the model, and the helpers shared by the element readers
// and writers of the model classes.
#ifndef DELMORA_XMLFILE_H
#define DELMORA_XMLFILE_H

#include <iosfwd>
#include <string>

#include "Delmora/General.h"
#include "Delmora/ObjRegistry.h"
#include "Delmora/XMLTag.h"

namespace Delmora
{

class RefinablePar;
class RefObjOpt;
class RefinableObj;

/// Writes the root "Delmora" element (with its UTC "Date"), every top-level object of the
/// global registries at indentation level 1 (crystals, single-crystal data sets, powder
/// patterns, optimisation objects, each group in registry order), and the closing root tag
/// (no final line end). Exceptions of the objects' writers pass through.
void XMLSaveAllObjects(std::ostream& os);

/// Saves the whole model to fileName, gzip-compressed when the name ends with ".gz".
/// The file is written under a temporary name in the same folder and renamed over
/// fileName only when the write succeeded, so a failed save leaves any previous file
/// intact. Returns false, after printing why on standard output, when the file could not
/// be written; exceptions of the objects' writers pass through (the temporary file is
/// removed first).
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

//----------------------------------------------------------------------------------------
// Helpers of the element readers and writers. `where` describes the element being read,
// as in: Crystal "Cub"; it starts the messages of the exceptions raised.

/// Writes indent times two blanks.
void XMLWriteIndent(std::ostream& os, const int indent);

/// Reads the next tag of an element's body. Raises DelmoraException ("<where>: end of
/// input before the closing tag") when the input ends or the stream has failed (for
/// example on a value that is not a number).
XMLTag XMLReadBodyTag(std::istream& is, const std::string& where);

/// Skips the rest of the element whose opening tag was just read (an empty tag has none),
/// nested elements of the same name included.
void XMLSkipElement(std::istream& is, const XMLTag& tag, const std::string& where);

/// Prints a warning that the element is not known here, then skips it.
void XMLSkipUnknownElement(std::istream& is, const XMLTag& tag, const std::string& where);

/// Reads the number that is the text of the element just opened, then its closing tag.
/// Raises DelmoraException when the text is not a number.
REAL XMLReadElementValue(std::istream& is, const XMLTag& tag, const std::string& where);
/// As above for n numbers separated by white space.
void XMLReadElementValues(std::istream& is, const XMLTag& tag, REAL* values, const int n,
                          const std::string& where);

/// Reads a "Par" element into par. Its flags and limits are taken from the element, but
/// the value is stored as written: neither clamped to the limits nor brought into the
/// period (both guard random moves, not stored values), so values survive a round trip.
/// Raises DelmoraException when the value is not a number.
void XMLReadParUnclamped(RefinablePar& par, std::istream& is, const XMLTag& tag,
                         const std::string& where);

/// Reads an "Option" element into the option of obj whose title is the tag's "Name".
/// Raises DelmoraException when obj has no such option.
void XMLReadOption(RefinableObj& obj, const XMLTag& tag, const std::string& where,
                   const std::string& titleOverride = std::string());

/// Skips the characters that are not printable (blanks, line ends, control bytes) and
/// tells whether a list of numbers has ended: true at "<" or at the end of input.
bool XMLListEnds(std::istream& is);

/// The newest member of the registry with that name; raises DelmoraException
/// ("<where>: no <what> named "<name>"") when there is none.
template<class T>
T& XMLFindByName(ObjRegistry<T>& registry, const std::string& name, const std::string& what,
                 const std::string& where)
{
   for (int32_t i = registry.GetCount() - 1; i >= 0; --i)
      if (RegistryMemberTraits<T>::Name(registry.GetObj(i)) == name) return registry.GetObj(i);
   throw DelmoraException(where + ": no " + what + " named \"" + name + "\"");
}

/// Index of obj in the registry when another member has the same name (the name alone
/// would bind a reference to the newest of them on reading), else -1.
template<class T>
int32_t XMLIndexIfNameShared(const ObjRegistry<T>& registry, const T& obj)
{
   int32_t index = -1, sameName = 0;
   const std::string name = RegistryMemberTraits<T>::Name(obj);
   for (int32_t i = 0; i < registry.GetCount(); ++i)
   {
      if (&registry.GetObj(i) == &obj) index = i;
      if (RegistryMemberTraits<T>::Name(registry.GetObj(i)) == name) ++sameName;
   }
   return sameName > 1 ? index : -1;
}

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

/// Text of a message about an element: <where>: <message>. Printed through gMessageSink.
void XMLWarning(const std::string& where, const std::string& message);

} // namespace Delmora

#endif
