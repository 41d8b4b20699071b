// Element primitives shared by the XML readers and writers of the model classes.
#ifndef DELMORA_XMLREAD_H
#define DELMORA_XMLREAD_H

#include <iosfwd>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

class RefinablePar;
class RefObjOpt;
class RefinableObj;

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

/// Largest magnitude of a coordinate or length read from a model file (fractional or in
/// Angstrom): far beyond any model, and small enough that the positions, distances and costs
/// computed from it stay finite in single precision.
constexpr REAL kXMLMaxCoordinate = 1e6f;

/// Raises DelmoraException ("<where>: <what> is not a finite number (nan)") unless value
/// is finite.
void XMLCheckFinite(REAL value, const std::string& what, const std::string& where);
/// As above, and also when |value| is beyond limit.
void XMLCheckMagnitude(REAL value, REAL limit, const std::string& what, const std::string& where);

/// Prints a warning that the element is not known here, then skips it.
void XMLSkipUnknownElement(std::istream& is, const XMLTag& tag, const std::string& where);

/// Reads the number that is the text of the element just opened, then its closing tag.
/// Raises DelmoraException when the text is not a finite number.
REAL XMLReadElementValue(std::istream& is, const XMLTag& tag, const std::string& where);
/// As above for n numbers separated by white space, written in the file's unit toFile
/// (see XMLScaledNumber).
void XMLReadElementValues(std::istream& is, const XMLTag& tag, REAL* values, const int n,
                          const std::string& where, double toFile = 1);

/// Reads a "Par" element into par. Its flags and limits are taken from the element, but
/// the value is stored as written: neither clamped to the limits nor brought into the
/// period (both guard random moves, not stored values), so values survive a round trip.
/// Raises DelmoraException when the value or a limit is not a finite number, or when a
/// coordinate is beyond kXMLMaxCoordinate.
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

/// Text of a message about an element: <where>: <message>. Printed through gMessageSink.
void XMLWarning(const std::string& where, const std::string& message);

} // namespace Delmora

#endif
