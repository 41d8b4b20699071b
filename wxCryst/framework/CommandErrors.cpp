/*
 * Turns whatever exception is in flight into text, prints it and shows it in a message box, so
 * that a failing command ends in a false return instead of an escaping exception.
 */
#include "wxCryst/framework/CommandErrors.h"

#include <exception>
#include <iostream>

#include <wx/msgdlg.h>

#include "Delmora/core/General.h"
#include "wxCryst/framework/StringConv.h"

namespace Delmora
{

std::string CurrentExceptionMessage()
{
   try
   {
      // Rethrows to sort the exception by type; with none being handled this would end the
      // program.
      throw;
   }
   catch (const DelmoraException& e)
   {
      return e.GetMessage();
   }
   catch (const std::exception& e)
   {
      return e.what();
   }
   catch (...)
   {
      return "Unknown error";
   }
}

void ReportCurrentException(wxWindow* parent)
{
   const std::string message = CurrentExceptionMessage();
   std::cout << "Error: " << message << std::endl;
   wxMessageBox(ToWx(message), "Error", wxOK | wxICON_EXCLAMATION, parent);
}

bool RunReportingErrors(wxWindow* parent, const std::function<void()>& command)
{
   try
   {
      command();
      return true;
   }
   catch (...)
   {
      ReportCurrentException(parent);
      return false;
   }
}

} // namespace Delmora
