// The preferences dialog: one control per entry of the configuration store, written back
// when the dialog is closed (there is no OK or Cancel).
#ifndef TARSEL_WXTARSELPREFERENCES_H
#define TARSEL_WXTARSELPREFERENCES_H

#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/dialog.h>

class wxCheckBox;
class wxTextCtrl;

struct ConfigEntryRef
{
   wxString path; ///< group path, beginning with "/"
   wxString name; ///< entry name
};

struct PreferenceControl
{
   std::string group;
   int kind; ///< 0 BOOL, 1 STRING, 2 LONG
   std::string name;
   wxWindow* control; ///< wxCheckBox (BOOL) or wxTextCtrl
};

/// Appends every entry of the store, from its current group down, a group's own entries
/// before those of its sub-groups.
void CollectConfigEntries(wxConfigBase& config, std::vector<ConfigEntryRef>& list);
/// The same over the toolkit's current configuration object.
void CollectConfigEntries(std::vector<ConfigEntryRef>& list);

class WXTarselPreferences : public wxDialog
{
public:
   explicit WXTarselPreferences(wxWindow* parent);
   ~WXTarselPreferences() override;
   /// Writes every control back into the store, then ends the dialog.
   void OnClose(wxCloseEvent& event);
   const std::vector<PreferenceControl>& GetControls() const { return mvControls; }

private:
   std::vector<PreferenceControl> mvControls;
};

#endif
