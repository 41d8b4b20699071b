// Strings cross between the library (std::string, UTF-8) and wx (wxString) explicitly as UTF-8.
#ifndef WXCRYST_STRINGCONV_H
#define WXCRYST_STRINGCONV_H

#include <string>

#include <wx/string.h>

namespace Delmora
{

/// UTF-8 bytes to a wx string; bytes that are not UTF-8 are taken as Latin-1 rather than lost.
inline wxString ToWx(const std::string& s)
{
   if (s.empty()) return wxString();
   const wxString w = wxString::FromUTF8(s.c_str(), s.size());
   if (!w.empty()) return w;
   return wxString(s.c_str(), wxConvISO8859_1, s.size());
}

/// A wx string as UTF-8 bytes.
inline std::string FromWx(const wxString& w)
{
   const wxScopedCharBuffer b = w.utf8_str();
   return std::string(b.data(), b.length());
}

} // namespace Delmora

#endif
