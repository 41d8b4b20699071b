// The main window: the File, Objects, Preferences and Help menus, a status bar for user
// messages, and four notebook pages showing the global registries.
#ifndef TARSEL_WXCRYSTMAINFRAME_H
#define TARSEL_WXCRYSTMAINFRAME_H

#include <string>

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "Delmora/core/RefinableParType.h"

class WXCrystMainFrame;

/// The main window, null until the GUI start-up creates it.
extern WXCrystMainFrame* gMainFrame;

/// The user-message hook of the GUI: field 0 of the main window's status bar. From another
/// thread the text is handed to the GUI thread; without main window it goes to standard output.
void PrintMessageToStatusBar(const std::string& message);

/// One notebook page: a scrolled window holding one registry window. It scrolls only when the
/// user scrolls it, not to show a window that takes the focus (a clicked button, or the control
/// that has it back after a command's dialog, would move away from the pointer).
class WXCrystScrolledWindow : public wxScrolledWindow
{
public:
   explicit WXCrystScrolledWindow(wxWindow* parent);
   void SetChild(wxWindow* child);
   wxWindow* GetChild() const { return mpChild; }

protected:
   bool ShouldScrollToChildOnFocus(wxWindow* child) override;

private:
   wxWindow* mpChild;
   wxBoxSizer* mpSizer;
};

extern const int ID_MENU_LOAD;
extern const int ID_MENU_CLOSE_ALL;
extern const int ID_MENU_SAVE;
extern const int ID_MENU_QUIT;
extern const int ID_MENU_ADD_CRYSTAL;
extern const int ID_MENU_ADD_POWDER_PATTERN;
extern const int ID_MENU_ADD_SINGLE_CRYSTAL_DATA;
extern const int ID_MENU_ADD_GLOBAL_OPTIM_OBJ;
extern const int ID_MENU_PREFERENCES;
extern const int ID_MENU_ABOUT;
extern const int ID_MENU_TOGGLE_TOOLTIPS;

class WXCrystMainFrame : public wxFrame
{
public:
   WXCrystMainFrame(const wxString& title, const wxPoint& pos, const wxSize& size, bool showAbout);
   ~WXCrystMainFrame() override;

   void OnLoad(wxCommandEvent& event);
   void OnCloseAll(wxCommandEvent& event);
   void OnSave(wxCommandEvent& event);
   void OnQuit(wxCommandEvent& event);
   void OnClose(wxCloseEvent& event);
   void OnAddCrystal(wxCommandEvent& event);
   void OnAddPowderPattern(wxCommandEvent& event);
   void OnAddSingleCrystalData(wxCommandEvent& event);
   void OnAddGlobalOptimObj(wxCommandEvent& event);
   void OnPreferences(wxCommandEvent& event);
   void OnAbout(wxCommandEvent& event);
   void OnToggleTooltips(wxCommandEvent& event);
   /// Exit: asks when confirmation is on, stops running optimisations, deletes the objects
   /// when confirmation is on, destroys the window. False when the user or a running
   /// optimisation kept the window open.
   bool SafeQuit();

   /// Loads a model or CIF file as Open does after its dialog (the last-save rule included);
   /// false, with a message, on error.
   bool LoadFile(const std::string& path);
   /// Saves everything as Save does into the completed name (no dialog); false on failure.
   bool SaveFile(const std::string& chosen, bool compressed);
   bool HasUnsavedChanges() const;
   wxNotebook* GetNotebook() const { return mpNotebook; }
   WXCrystScrolledWindow* GetPage(int i) const;

private:
   /// Stops running optimisations and waits for them (events handled meanwhile). False,
   /// after telling the user, when they did not end in time.
   bool StopOptimizations();
   void DeleteAllObjects();
   bool ReadModelFile(const std::string& path);

   Delmora::RefinableObjClock mClockLastSave;
   wxNotebook* mpNotebook;
};

#endif
