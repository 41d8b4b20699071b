/*
 * Shows the entries of the toolkit's configuration store as editable controls and stores their
 * values again when the dialog closes. The constructor first collects the entries recursively,
 * then parses each group path into a group and a kind, which decides between a check box and a
 * text field. It keeps these parts beside the control in mvControls, from which OnClose rebuilds
 * the same key and picks the matching cast. Both ask for the store without creating one, so with
 * no store the dialog is empty and closing it writes nothing.
 */
#include "app/WXTarselPreferences.h"

#include <iostream>

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "app/GuiLogic.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"

using namespace Delmora;

// Walks depth first, using the store's own current path as its cursor, and appends to the list
// without clearing it.
void CollectConfigEntries(wxConfigBase& config, std::vector<ConfigEntryRef>& list)
{
   const wxString path = config.GetPath().empty() ? wxString("/") : config.GetPath();
   wxString name;
   long cookie = 0;
   for (bool more = config.GetFirstEntry(name, cookie); more;
        more = config.GetNextEntry(name, cookie))
      list.push_back(ConfigEntryRef{path, name});
   // Sub-group names are copied out before any descent, because the recursion changes the current
   // path that the enumeration works on.
   std::vector<wxString> groups;
   for (bool more = config.GetFirstGroup(name, cookie); more;
        more = config.GetNextGroup(name, cookie))
      groups.push_back(name);
   for (const wxString& group : groups)
   {
      // The root needs its own case to avoid a double slash: from "/" group "A" gives "/A", and
      // from "/A" group "B" gives "/A/B".
      config.SetPath(path == "/" ? "/" + group : path + "/" + group);
      CollectConfigEntries(config, list);
      // Steps back to the parent, so the caller gets the store at the group where it was on entry.
      config.SetPath("..");
   }
}

void CollectConfigEntries(std::vector<ConfigEntryRef>& list)
{
   wxConfigBase* config = wxConfigBase::Get(false);
   if (config != nullptr) CollectConfigEntries(*config, list);
}

WXTarselPreferences::WXTarselPreferences(wxWindow* parent)
   : wxDialog(parent, wxID_ANY, "TARSEL Preferences: ", wxDefaultPosition, wxSize(400, 300),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog")
{
   wxScrolledWindow* panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxHSCROLL | wxVSCROLL, "panel");
   panel->SetScrollRate(10, 10);
   wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
   panel->SetSizer(sizer);
   wxConfigBase* config = wxConfigBase::Get(false);
   std::vector<ConfigEntryRef> entries;
   if (config != nullptr) CollectConfigEntries(*config, entries);
   for (const ConfigEntryRef& entry : entries)
   {
      std::string group;
      int kind = -1;
      // An entry whose path does not parse gets no control, so closing the dialog leaves it
      // untouched.
      if (!Tarsel::ParsePreferencePath(FromWx(entry.path), group, kind)) continue;
      const std::string name = FromWx(entry.name);
      const wxString label = ToWx(group + ":" + name);
      const wxString key = ToWx(Tarsel::PreferenceKey(group, kind, name));
      wxWindow* control = nullptr;
      if (kind == 0)
      {
         wxCheckBox* box = new wxCheckBox(panel, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                                          0, wxDefaultValidator, "check");
         // Stays false when the entry cannot be read as a boolean, so the box then starts
         // unchecked.
         bool value = false;
         config->Read(key, &value);
         box->SetValue(value);
         sizer->Add(box, 0);
         control = box;
      }
      else
      {
         wxPanel* row = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTAB_TRAVERSAL, "panel");
         wxBoxSizer* rowSizer = new wxBoxSizer(wxHORIZONTAL);
         row->SetSizer(rowSizer);
         rowSizer->Add(new wxStaticText(row, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                        "staticText"),
                       0, wxALIGN_CENTER_VERTICAL);
         // Numbers are read as text too; only the validator tells kind 2 from kind 1 here.
         wxString value;
         config->Read(key, &value);
         wxTextCtrl* text = new wxTextCtrl(
            row, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, 0,
            kind == 2 ? wxTextValidator(wxFILTER_NUMERIC) : wxTextValidator(wxFILTER_NONE), "text");
         rowSizer->Add(text, 0, wxALIGN_CENTER_VERTICAL);
         row->Layout();
         rowSizer->Fit(row);
         sizer->Add(row, 0);
         control = text;
      }
      // The pointer does not own the control, which its parent window destroys. Kind must agree
      // with the control's real class, since OnClose casts on it unchecked.
      mvControls.push_back(PreferenceControl{group, kind, name, control});
   }
   panel->Layout();
   sizer->Fit(panel);
   Layout();
   Bind(wxEVT_CLOSE_WINDOW, &WXTarselPreferences::OnClose, this);
}

WXTarselPreferences::~WXTarselPreferences()
{
   std::cout << "WXTarselPreferences::~WXTarselPreferences()" << std::endl;
}

// Does not skip the event, so the default close handling does not run and the dialog is only ended
// or hidden, not destroyed.
void WXTarselPreferences::OnClose(wxCloseEvent&)
{
   std::cout << "WXTarselPreferences::OnClose()" << std::endl;
   wxConfigBase* config = wxConfigBase::Get(false);
   if (config != nullptr)
      for (const PreferenceControl& c : mvControls)
      {
         const wxString key = ToWx(Tarsel::PreferenceKey(c.group, c.kind, c.name));
         if (c.kind == 0)
            config->Write(key, static_cast<wxCheckBox*>(c.control)->GetValue());
         else if (c.kind == 1)
            config->Write(key, static_cast<wxTextCtrl*>(c.control)->GetValue());
         else
            config->Write(
               key, ParseLeadingLong(FromWx(static_cast<wxTextCtrl*>(c.control)->GetValue())));
      }
   // Works for a dialog on the stack as on the heap: the caller owns it.
   if (IsModal())
      EndModal(wxID_CLOSE);
   else
      Hide();
}
