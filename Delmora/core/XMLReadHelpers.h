// Helpers shared by the element readers: the loop over an element's body, numbers of
// attribute values and the hand-over of an element to a new object.
#ifndef DELMORA_XMLREADHELPERS_H
#define DELMORA_XMLREADHELPERS_H

#include <cmath>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

/// Reads the body of the element `element` tag by tag up to its closing tag, handing each
/// opening (or empty) tag to read(tag); end tags of other names are passed over. Raises as
/// XMLReadBodyTag does when the input ends first.
template<class F>
void XMLReadBody(std::istream& is, const std::string& element, const std::string& where, F&& read)
{
   while (true)
   {
      const XMLTag tag = XMLReadBodyTag(is, where);
      if (tag.IsEndTag())
      {
         if (tag.GetName() == element) return;
         continue;
      }
      read(tag);
   }
}

/// A number from an attribute value (the forms XMLNumber writes), read as the element
/// readers read numbers; false (value untouched) when the text does not start with one or
/// the number is not finite.
inline bool XMLParseNumber(const std::string& text, REAL& value)
{
   std::istringstream is(text);
   REAL v;
   if (!XMLReadNumber(is, v) || !std::isfinite(v)) return false;
   value = v;
   return true;
}

/// As above for a number written by XMLScaledNumber (in the file's unit, value x toFile).
inline bool XMLParseScaledNumber(const std::string& text, const double toFile, REAL& value)
{
   std::istringstream is(text);
   REAL v;
   if (!XMLReadScaledNumber(is, toFile, v) || !std::isfinite(v)) return false;
   value = v;
   return true;
}

/// Hands the element whose opening tag is `tag` to a new object (an empty tag gets an element
/// with no body) and returns it. The caller keeps ownership until it hands the object over, so
/// the object is deleted when its reader fails.
template<class T>
T& XMLReadNewObject(const std::unique_ptr<T>& obj, std::istream& is, const XMLTag& tag)
{
   if (tag.IsEmptyTag())
   {
      std::istringstream body("</" + tag.GetName() + ">");
      obj->XMLInput(body, tag);
   }
   else
      obj->XMLInput(is, tag);
   return *obj;
}

} // namespace Delmora

#endif
