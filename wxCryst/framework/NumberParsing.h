// Reading numbers typed by the user: the leading decimal number of a text (C locale, a point
// as decimal separator), 0 when the text does not begin with one. "inf", "nan" and
// hexadecimal forms are not numbers. No wx include: shared by every window and testable alone.
#ifndef WXCRYST_NUMBERPARSING_H
#define WXCRYST_NUMBERPARSING_H

#include <string>

namespace Delmora
{

/// Length of the longest leading decimal number of text (after leading blanks), 0 if none.
/// Accepted: [blanks][+|-]digits[.digits][(e|E)[+|-]digits], or [+|-].digits[...].
size_t LeadingDecimalLength(const std::string& text);
/// The leading decimal number of text, or 0.
double ParseLeadingDouble(const std::string& text);
/// The leading integer of text in base 10 ([blanks][+|-]digits), or 0; saturates at the
/// limits of long, as strtol does.
long ParseLeadingLong(const std::string& text);
/// True when the whole text (blanks around allowed) is one decimal number.
bool IsDecimalNumber(const std::string& text);

} // namespace Delmora

#endif
