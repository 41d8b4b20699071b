// One tag of the model files, the files' number format and character escaping.
#ifndef DELMORA_XMLTAG_H
#define DELMORA_XMLTAG_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace Delmora
{

/// One tag: a name, end-tag and empty-tag flags and an ordered list of attributes
/// (a name may repeat).
///
/// Written as "</name>" for an end tag, otherwise "<name a=\"v\" ...>" or ".../>" for
/// an empty tag, with no indentation and no line end. Attribute values are escaped on
/// write (& < > " ') and unescaped on read.
///
/// Reading skips everything up to the next "<"; inside a tag only the blank separates.
/// At end of input (or on a failed stream) the tag comes back empty (no name, no
/// attributes, flags clear) and the stream keeps its end/failed state.
class XMLTag
{
public:
   XMLTag();
   /// Reads the next tag of the stream.
   explicit XMLTag(std::istream& is);
   /// A start tag, or an empty tag when isEmptyTag.
   explicit XMLTag(const std::string& name, bool isEmptyTag = false);

   const std::string& GetName() const { return mName; }
   void SetName(const std::string& name) { mName = name; }
   bool IsEndTag() const { return mIsEndTag; }
   void SetIsEndTag(bool endTag) { mIsEndTag = endTag; }
   bool IsEmptyTag() const { return mIsEmptyTag; }
   void SetIsEmptyTag(bool emptyTag) { mIsEmptyTag = emptyTag; }

   int GetAttributeCount() const { return int(mAttributes.size()); }
   /// 0 <= i < GetAttributeCount().
   const std::string& GetAttributeName(int i) const { return mAttributes[i].first; }
   const std::string& GetAttributeValue(int i) const { return mAttributes[i].second; }
   /// Appends an attribute (the value is stored unescaped).
   void AddAttribute(const std::string& name, const std::string& value);
   /// Value of the first attribute of that name; false (value untouched) when absent.
   bool GetAttribute(const std::string& name, std::string& value) const;

   std::ostream& XMLOutput(std::ostream& os) const;
   std::istream& XMLInput(std::istream& is);

private:
   std::string mName;
   bool mIsEndTag;
   bool mIsEmptyTag;
   std::vector<std::pair<std::string, std::string>> mAttributes;
};

inline std::ostream& operator<<(std::ostream& os, const XMLTag& tag)
{
   return tag.XMLOutput(os);
}

/// Replaces & < > " ' by their entities.
std::string XMLEscape(const std::string& text);
/// Inverse of XMLEscape; also decodes &#N; and &#xN;. Unknown or broken entities stay as they are.
std::string XMLUnescape(const std::string& text);

/// A short printable form of a text read from a file, for messages: at most maxLength
/// characters, bytes outside printable ASCII shown as "\xNN", "..." when cut.
std::string XMLExcerpt(const std::string& text, std::size_t maxLength = 40);

/// A number as the files write it: the shortest text that reads back to the same value
/// (in single precision for a float, in double precision for a double), "." as decimal
/// point ("nan", "inf", "-inf" for non-finite values).
std::string XMLNumber(float value);
std::string XMLNumber(double value);
/// A value written in the file's unit, value x toFile (a display scale, degrees for
/// radians): the shortest text t such that XMLFromFileUnit(t read as a double, toFile) is
/// value again. Simple values in the file's unit keep their short form.
std::string XMLScaledNumber(float value, double toFile);
/// The value in memory of a number read in the file's unit (the inverse of XMLScaledNumber).
inline float XMLFromFileUnit(const double fileValue, const double toFile)
{
   return float(fileValue / toFile);
}
/// Reads one number written by XMLNumber (leading white space skipped; also "nan", "inf",
/// "-inf"). On failure the stream is failed and value is untouched; a number of more than
/// kXMLMaxNumberLength characters is a failure, and so is a finite number too large for a
/// float (read as a float).
std::istream& XMLReadNumber(std::istream& is, double& value);
std::istream& XMLReadNumber(std::istream& is, float& value);
/// Reads a number written by XMLScaledNumber into its value in memory; fails as above.
std::istream& XMLReadScaledNumber(std::istream& is, double toFile, float& value);
/// Longest number text read.
constexpr int kXMLMaxNumberLength = 400;
/// Longest tag name, attribute name or attribute value read (far beyond any model's).
constexpr std::size_t kXMLMaxTagText = std::size_t(1) << 20;

} // namespace Delmora

#endif
