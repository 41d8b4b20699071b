// Failures of window commands reach the user as a message box; the program goes on.
#ifndef WXCRYST_COMMANDERRORS_H
#define WXCRYST_COMMANDERRORS_H

#include <functional>
#include <string>

#include <wx/window.h>

namespace Delmora
{

/// The message of the exception being handled (call inside a catch block): the library
/// exception's text, a standard exception's what(), or a generic text.
std::string CurrentExceptionMessage();
/// Shows the exception being handled in a message box (call inside a catch block).
void ReportCurrentException(wxWindow* parent);
/// Runs the command; an exception it raises is shown to the user and false returned.
bool RunReportingErrors(wxWindow* parent, const std::function<void()>& command);

} // namespace Delmora

#endif
