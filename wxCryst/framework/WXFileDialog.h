// The file dialog of the windows. It is the toolkit's, except that a path given with SetPath
// is returned by GetPath even when the native chooser has not been shown (as when a test
// answers the dialog with wxExpectModal<wxFileDialog>).
#ifndef WXCRYST_WXFILEDIALOG_H
#define WXCRYST_WXFILEDIALOG_H

#include <wx/filedlg.h>

namespace Delmora
{

class WXFileDialog : public wxFileDialog
{
public:
   WXFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                const wxString& defaultFile, const wxString& wildcard, long style)
      : wxFileDialog(parent, message, defaultDir, defaultFile, wildcard, style)
   {
   }
   void SetPath(const wxString& path) override
   {
      mPreset = path;
      wxFileDialog::SetPath(path);
   }
   wxString GetPath() const override
   {
      const wxString path = wxFileDialog::GetPath();
      return path.empty() ? mPreset : path;
   }

private:
   wxString mPreset;
};

} // namespace Delmora

#endif
