/*
 * Builds two modal dialogs for editing numbers in text fields. Each constructor fills a grid from
 * its start values and passes it to DialogLayout, which adds the message, buttons and sizes. On OK
 * the handler sends the field texts through the checks of ViewBoxCheck.h; a refusal is shown and
 * the dialog stays open, otherwise the values are kept and the modal loop ends.
 */
#include "wxCryst/structure/ViewDialogs.h"

#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/structure/ViewBoxCheck.h"

namespace Delmora
{
namespace
{
// The rows keep a 10-pixel margin to the window's border; the window is fitted to them again
// once it is shown, when GTK's entries know their full width.
wxBoxSizer* DialogLayout(wxDialog* dialog, const wxString& message, wxSizer* grid,
                         const std::vector<wxTextCtrl*>& fields)
{
   wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
   sizer->AddSpacer(10);
   sizer->Add(new wxStaticText(dialog, wxID_ANY, message), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT,
              10);
   sizer->AddSpacer(10);
   sizer->Add(grid, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT, 10);
   sizer->AddSpacer(20);
   wxFlexGridSizer* buttons = new wxFlexGridSizer(1, 2, 10, 10);
   buttons->Add(new wxButton(dialog, wxID_OK, "OK"), 0, wxALIGN_CENTER_VERTICAL);
   buttons->Add(new wxButton(dialog, wxID_CANCEL, "Cancel"), 0, wxALIGN_CENTER_VERTICAL);
   sizer->Add(buttons, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 10);
   // The dialog owns the sizer from here on, and with it the nested grids; the controls belong to
   // the dialog as their parent.
   dialog->SetSizer(sizer);
   // Each field gets room for as many characters as "%f" prints for a small negative number such
   // as -0.100000, measured in the field's own font.
   std::vector<std::pair<wxTextCtrl*, int>> widths;
   for (wxTextCtrl* field : fields)
      widths.emplace_back(field, field->GetTextExtent("-0.000000").GetWidth());
   // Captures the two pointers by value, since it can be called after this function has returned.
   // SetSizeHints also makes the fitted size the smallest one the user can choose.
   const auto fit = [dialog, sizer]()
   {
      sizer->SetSizeHints(dialog);
      sizer->Fit(dialog);
   };
   FitTextControlsWhenShown(dialog, widths, fit);
   fit();
   return sizer;
}

void Refuse(wxWindow* parent, const ViewBoxRefusal& refusal)
{
   wxMessageBox(ToWx(refusal.message), ToWx(refusal.caption), wxOK | wxICON_EXCLAMATION, parent);
}
} // namespace

// The OK entry takes the place of wxDialog's own handling, which would close the dialog without
// these checks. Cancel has no entry and keeps the standard behaviour.
wxBEGIN_EVENT_TABLE(UserSelectBoundingBox, wxDialog)
   EVT_BUTTON(wxID_OK, UserSelectBoundingBox::OnOk) wxEND_EVENT_TABLE()

      UserSelectBoundingBox::UserSelectBoundingBox(wxWindow* parent, const wxString& message,
                                                   float xmin, float xmax, float ymin, float ymax,
                                                   float zmin, float zmax)
   : wxDialog(parent, wxID_ANY, "Set bounding box", wxDefaultPosition, wxSize(250, 250)),
     mBox{xmin, xmax, ymin, ymax, zmin, zmax}
{
   wxFlexGridSizer* grid = new wxFlexGridSizer(4, 3, 10, 10);
   // The sizer fills row by row, so the empty text holds the corner above the axis names and the
   // order of the Add calls matters.
   grid->Add(new wxStaticText(this, wxID_ANY, ""), 0, wxALIGN_CENTER_VERTICAL);
   grid->Add(new wxStaticText(this, wxID_ANY, "minimum"), 0, wxALIGN_CENTER_VERTICAL);
   grid->Add(new wxStaticText(this, wxID_ANY, "maximum"), 0, wxALIGN_CENTER_VERTICAL);
   static const char* const rows[3] = {"a", "b", "c"};
   for (int axis = 0; axis < 3; ++axis)
   {
      grid->Add(new wxStaticText(this, wxID_ANY, rows[axis]), 0, wxALIGN_CENTER_VERTICAL);
      for (int m = 0; m < 2; ++m)
      {
         // Same order as mBox and the texts of CheckBoundingBox: axis 1 with m = 1 is index 3, the
         // maximum along b.
         mFields[2 * axis + m] =
            new wxTextCtrl(this, wxID_ANY, wxString::Format("%f", double(mBox[2 * axis + m])));
         grid->Add(mFields[2 * axis + m], 0, wxALIGN_CENTER_VERTICAL);
      }
   }
   DialogLayout(this, message, grid, std::vector<wxTextCtrl*>(mFields, mFields + 6));
}

void UserSelectBoundingBox::OnOk(wxCommandEvent&)
{
   std::string texts[6];
   for (int i = 0; i < 6; ++i) texts[i] = FromWx(mFields[i]->GetValue());
   ViewBoxRefusal refusal;
   if (!CheckBoundingBox(texts, mBox, refusal))
   {
      Refuse(this, refusal);
      // Without EndModal the dialog stays open, with the typed texts still there to correct.
      return;
   }
   EndModal(wxID_OK);
}

wxBEGIN_EVENT_TABLE(UserXYZBox, wxDialog) EVT_BUTTON(wxID_OK, UserXYZBox::OnOk) wxEND_EVENT_TABLE()

   UserXYZBox::UserXYZBox(wxWindow* parent, const wxString& message, float x, float y, float z)
   : wxDialog(parent, wxID_ANY, "Set position", wxDefaultPosition, wxSize(250, 250)), mPoint{x, y,
                                                                                             z}
{
   wxFlexGridSizer* grid = new wxFlexGridSizer(3, 2, 10, 10);
   static const char* const rows[3] = {"x", "y", "z"};
   for (int axis = 0; axis < 3; ++axis)
   {
      grid->Add(new wxStaticText(this, wxID_ANY, rows[axis]), 0, wxALIGN_CENTER_VERTICAL);
      // OnOk reads this text back, so a start value of 0.12345 accepted unchanged becomes 0.123.
      mFields[axis] =
         new wxTextCtrl(this, wxID_ANY, wxString::Format("%.3f", double(mPoint[axis])));
      grid->Add(mFields[axis], 0, wxALIGN_CENTER_VERTICAL);
   }
   DialogLayout(this, message, grid, std::vector<wxTextCtrl*>(mFields, mFields + 3));
}

void UserXYZBox::OnOk(wxCommandEvent&)
{
   std::string texts[3];
   for (int i = 0; i < 3; ++i) texts[i] = FromWx(mFields[i]->GetValue());
   // A local array, so mPoint keeps its earlier values until all three texts have passed.
   float p[3];
   ViewBoxRefusal refusal;
   if (!CheckViewPosition(texts, p, refusal))
   {
      Refuse(this, refusal);
      return;
   }
   std::copy(p, p + 3, mPoint);
   EndModal(wxID_OK);
}

} // namespace Delmora
