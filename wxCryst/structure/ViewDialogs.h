// The box and position dialogs of the 3D view.
#ifndef WXCRYST_VIEWDIALOGS_H
#define WXCRYST_VIEWDIALOGS_H

#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace Delmora
{

/// Asks for a fractional box (minimum and maximum along a, b and c); stays open with a
/// message until the values are valid.
class UserSelectBoundingBox : public wxDialog
{
public:
   UserSelectBoundingBox(wxWindow* parent, const wxString& message, float xmin, float xmax,
                         float ymin, float ymax, float zmin, float zmax);
   /// xmin, xmax, ymin, ymax, zmin, zmax after OK.
   const float* GetBox() const { return mBox; }
   wxTextCtrl* GetField(int i) const { return mFields[i]; }
   void OnOk(wxCommandEvent& event);

private:
   wxTextCtrl* mFields[6];
   float mBox[6];
   wxDECLARE_EVENT_TABLE();
};

/// Asks for the fractional view centre.
class UserXYZBox : public wxDialog
{
public:
   UserXYZBox(wxWindow* parent, const wxString& message, float x, float y, float z);
   const float* GetPoint() const { return mPoint; }
   wxTextCtrl* GetField(int i) const { return mFields[i]; }
   void OnOk(wxCommandEvent& event);

private:
   wxTextCtrl* mFields[3];
   float mPoint[3];
   wxDECLARE_EVENT_TABLE();
};

} // namespace Delmora

#endif
