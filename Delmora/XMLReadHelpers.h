// Loop over the body of an element, shared by the element readers.
#ifndef DELMORA_XMLREADHELPERS_H
#define DELMORA_XMLREADHELPERS_H

#include <istream>
#include <string>

#include "Delmora/XMLFile.h"
#include "Delmora/XMLTag.h"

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

} // namespace Delmora

#endif
