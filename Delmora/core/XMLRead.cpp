// XML element primitives: body tags, skipping, values, options, list ends.
#include "Delmora/core/XMLRead.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/RefinableParType.h"

namespace Delmora
{

//----------------------------------------------------------------------------------------
// Helpers of the element readers and writers

void XMLWriteIndent(std::ostream& os, const int indent)
{
   // Two spaces per level: indent 3 writes six spaces, and zero or a negative indent writes none.
   for (int i = 0; i < indent; ++i) os << "  ";
}

void XMLWarning(const std::string& where, const std::string& message)
{
   (*gMessageSink)("Warning: " + where + ": " + message);
}

void XMLCheckFinite(const REAL value, const std::string& what, const std::string& where)
{
   // Rejects NaN as well as both infinities.
   if (!std::isfinite(value))
      throw DelmoraException(where + ": " + what + " is not a finite number (" + XMLNumber(value) +
                             ")");
}

void XMLCheckMagnitude(const REAL value, const REAL limit, const std::string& what,
                       const std::string& where)
{
   // Must come first: a NaN compares false with any limit and would pass the test below. A value
   // equal to the limit is accepted.
   XMLCheckFinite(value, what, where);
   if (std::fabs(value) > limit)
      throw DelmoraException(where + ": " + what + " = " + XMLNumber(value) + " is beyond " +
                             XMLNumber(limit) + " in magnitude");
}

XMLTag XMLReadBodyTag(std::istream& is, const std::string& where)
{
   while (true)
   {
      XMLTag tag(is);
      // A tag with a name is returned even if reading it left the stream at its end; the stream
      // state matters only when no name was found.
      if (!tag.GetName().empty()) return tag;
      if (!is)
      {
         // End of input is tested first, because a stream that ran out has usually failed as well
         // and would otherwise be reported as unreadable.
         if (is.eof()) throw DelmoraException(where + ": end of input before the closing tag");
         throw DelmoraException(
            where + ": unreadable input (a value that is not a number?) before the closing tag");
      }
   }
}

void XMLSkipElement(std::istream& is, const XMLTag& tag, const std::string& where)
{
   // Such a tag has no body, so nothing is read; going on would swallow the elements that follow.
   if (tag.IsEmptyTag() || tag.IsEndTag()) return;
   const std::string inner = where + ", element \"" + XMLExcerpt(tag.GetName()) + "\"";
   // Counts only open elements of the same name, as others cannot close this one. Skipping an A
   // that contains another A takes the depth from 1 to 2, back to 1 and then to 0. A nested empty
   // A leaves it unchanged.
   int depth = 1;
   while (depth > 0)
   {
      const XMLTag t = XMLReadBodyTag(is, inner);
      if (t.GetName() != tag.GetName() || t.IsEmptyTag()) continue;
      depth += t.IsEndTag() ? -1 : 1;
   }
}

void XMLSkipUnknownElement(std::istream& is, const XMLTag& tag, const std::string& where)
{
   XMLWarning(where, "skipping the unknown element \"" + XMLExcerpt(tag.GetName()) + "\"");
   XMLSkipElement(is, tag, where);
}

void XMLReadElementValues(std::istream& is, const XMLTag& tag, REAL* values, const int n,
                          const std::string& where, const double toFile)
{
   if (tag.IsEmptyTag())
      throw DelmoraException(where + ": element \"" + tag.GetName() + "\" holds no value");
   for (int i = 0; i < n; ++i)
   {
      REAL v;
      if (!XMLReadScaledNumber(is, toFile, v))
      {
         if (is.eof()) throw DelmoraException(where + ": end of input before the closing tag");
         throw DelmoraException(
            where + ": element \"" + tag.GetName() + "\" does not hold " +
            (n == 1 ? std::string("a number") : std::to_string(n) + " numbers"));
      }
      XMLCheckFinite(v,
                     "the value of the element \"" + tag.GetName() + "\"" +
                        (n == 1 ? std::string() : " (number " + std::to_string(i + 1) + ")"),
                     where);
      // Values are stored as they are read, so when the third of three numbers is bad, the first
      // two are already in the caller's array at the throw.
      values[i] = v;
   }
   XMLReadBodyTag(is, where); // the closing tag, dropped
}

REAL XMLReadElementValue(std::istream& is, const XMLTag& tag, const std::string& where)
{
   REAL v = 0;
   XMLReadElementValues(is, tag, &v, 1, where);
   return v;
}

namespace
{
std::string ParName(const XMLTag& tag, const RefinablePar& par)
{
   std::string key = par.GetName();
   tag.GetAttribute("Name", key);
   return key;
}
} // namespace

void XMLReadParUnclamped(RefinablePar& par, std::istream& is, const XMLTag& tag,
                         const std::string& where)
{
   // The parameter's present flags and period are the defaults, kept when the tag lacks the
   // matching attribute.
   bool limited = par.IsLimited(), periodic = par.IsPeriodic();
   REAL period = par.GetPeriod();
   // The copy carries every attribute except Limited and Periodic, so that XMLInput cannot switch
   // clamping or wrapping on before the value is read.
   XMLTag copy(tag.GetName(), tag.IsEmptyTag());
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& name = tag.GetAttributeName(i);
      const std::string& text = tag.GetAttributeValue(i);
      if (name == "Min" || name == "Max")
      {
         // A limit is read as the parameter reads it: in the file's unit.
         std::istringstream limit(text);
         REAL v;
         // Only a limit that parses is checked here; either way its text goes on to XMLInput
         // through the copy.
         if (XMLReadScaledNumber(limit, 1., v))
            XMLCheckFinite(
               v, "the " + name + " of the \"Par\" element \"" + ParName(tag, par) + "\"", where);
      }
      if (name == "Limited" || name == "Periodic")
      {
         char* end = nullptr;
         const long b = std::strtol(text.c_str(), &end, 10);
         // Text without a leading number is ignored and the flag keeps its default: "0" gives
         // false, "1" gives true, "yes" changes nothing.
         if (end == text.c_str()) continue;
         if (name == "Limited")
            limited = b != 0;
         else
         {
            periodic = b != 0;
            // A Periodic attribute that holds a number sets the period to 1, whatever the
            // parameter had before.
            period = 1;
         }
         continue;
      }
      copy.AddAttribute(name, text);
   }
   std::string key = par.GetName();
   tag.GetAttribute("Name", key);
   if (tag.IsEmptyTag())
      throw DelmoraException(where + ": the \"Par\" element \"" + key + "\" holds no value");
   // The stored value is taken as it stands: neither clamped nor wrapped.
   par.SetIsLimited(false);
   par.SetIsPeriodic(false);
   par.XMLInput(is, copy);
   // The flags return only after the value is in, taken from the file where it gave them,
   // otherwise as they were before the call.
   par.SetIsLimited(limited);
   par.SetIsPeriodic(periodic, period);
   if (is.eof()) throw DelmoraException(where + ": end of input before the closing tag");
   if (!is)
      throw DelmoraException(where + ": the value of the \"Par\" element \"" + key +
                             "\" is not a number");
   const std::string what = "the value of the \"Par\" element \"" + key + "\"";
   // Parameters in the translation category or below it also get a bound on their size; the
   // others, and those without a type, need only be finite.
   if (par.GetType() != nullptr && par.GetType()->IsSameOrDescendantOf(gCategoryTranslation))
      XMLCheckMagnitude(par.GetValue(), kXMLMaxCoordinate, what, where);
   else
      XMLCheckFinite(par.GetValue(), what, where);
}

void XMLReadOption(RefinableObj& obj, const XMLTag& tag, const std::string& where,
                   const std::string& titleOverride)
{
   std::string title;
   // A given override wins and the tag's Name is then not looked at, so an element without one is
   // still accepted.
   if (!titleOverride.empty())
      title = titleOverride;
   else if (!tag.GetAttribute("Name", title))
      throw DelmoraException(where + ": an \"Option\" element has no \"Name\"");
   XMLFindByName(obj.GetOptionRegistry(), title, "option", where).XMLInput(tag);
}

bool XMLListEnds(std::istream& is)
{
   while (true)
   {
      // Peeking leaves the character in the stream, so the next reader still gets the whole tag or
      // number. A stream that has already failed also yields end of file here, so a true result
      // does not prove that a tag follows.
      const std::istream::int_type c = is.peek();
      if (c == std::istream::traits_type::eof()) return true;
      // Blanks and control characters are skipped. For "  12" the answer is false with the stream
      // standing at the 1. The cast to unsigned char is needed because isgraph is undefined for
      // negative values.
      if (std::isgraph(static_cast<unsigned char>(std::istream::traits_type::to_char_type(c))))
         return c == '<';
      is.get();
   }
}

} // namespace Delmora
