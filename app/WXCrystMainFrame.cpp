/*
 * Builds the main window and turns its menu commands into changes of the global registries, whose
 * windows fill the four notebook pages. Loading and saving go through LoadFile and SaveFile, which
 * share one last-save clock; closing and quitting compare the model with that clock to decide
 * whether to ask. Commands that delete objects keep a fixed order: commit typed input, ask, stop
 * running optimisations, delete. New objects are configured under a unique_ptr, then released to
 * the registries and shown on their page. User messages may come from any thread and are passed on
 * to the GUI thread.
 */
#include "app/WXCrystMainFrame.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/tooltip.h>

#include "Delmora/core/CIF.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "app/GuiLogic.h"
#include "app/GuiStart.h"
#include "app/WXTarselPreferences.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/ProgramIcon.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/Tooltips.h"
#include "wxCryst/framework/WXCrystObjBasic.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WXIds.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;

// The window's destructor sets this back to null, so code that can run during shutdown has to test
// it.
WXCrystMainFrame* gMainFrame = nullptr;

// The ids are produced by calls during static initialisation. They can be used in Bind at run
// time, but not as case labels, nor in static initialisers of other sources, which may run
// earlier.
const int ID_MENU_LOAD = TakeWindowId();
const int ID_MENU_CLOSE_ALL = TakeWindowId();
const int ID_MENU_SAVE = TakeWindowId();
const int ID_MENU_QUIT = TakeWindowId();
const int ID_MENU_ADD_CRYSTAL = TakeWindowId();
const int ID_MENU_ADD_POWDER_PATTERN = TakeWindowId();
const int ID_MENU_ADD_SINGLE_CRYSTAL_DATA = TakeWindowId();
const int ID_MENU_ADD_GLOBAL_OPTIM_OBJ = TakeWindowId();
const int ID_MENU_PREFERENCES = TakeWindowId();
const int ID_MENU_ABOUT = TakeWindowId();
const int ID_MENU_TOGGLE_TOOLTIPS = TakeWindowId();

// On a worker thread the function posts a call to itself and returns before the text is shown.
// Without an application object there is no queue to post to, and the message is dropped.
void PrintMessageToStatusBar(const std::string& message)
{
   if (!wxThread::IsMain())
   {
      // The text is captured by value because the caller's string may be gone when the GUI thread
      // runs the call.
      if (wxTheApp != nullptr)
         wxTheApp->CallAfter([message]() { PrintMessageToStatusBar(message); });
      return;
   }
   // Covers the time before the window exists and after its destructor has cleared the pointer.
   if (gMainFrame == nullptr || gMainFrame->GetStatusBar() == nullptr)
   {
      PrintMessageToStdout(message);
      return;
   }
   gMainFrame->SetStatusText(ToWx(message), 0);
}

namespace
{
// Get(false) does not create a configuration object when none is set; the default is then
// returned, as it is for a key that was never stored.
bool ReadBoolPreference(const char* key, const bool byDefault)
{
   wxConfigBase* config = wxConfigBase::Get(false);
   bool value = byDefault;
   if (config != nullptr) config->Read(key, &value, byDefault);
   return value;
}

// True for a directory as well as a file. Any failure of stat, such as an unreadable parent
// directory, counts as absent.
bool FileExists(const std::string& name)
{
   struct stat st;
   return stat(name.c_str(), &st) == 0;
}

// These strings are the storage keys themselves. Changing one loses the user's stored choice and
// brings back the default given at the place of reading.
const char* const kAskConfirmation = "Tarsel/BOOL/Ask confirmation before exiting Tarsel";
const char* const kCompressed = "Tarsel/BOOL/Use compressed file format (.xml.gz)";
const char* const kTooltips = "Tarsel/BOOL/Enable tooltips";
const char* const kDynamicalOccupancy = "Crystal/BOOL/Default-use Dynamical Occupancy Correction";
} // namespace

//######################################################################
// WXCrystScrolledWindow
//######################################################################
WXCrystScrolledWindow::WXCrystScrolledWindow(wxWindow* parent)
   : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                      "panel"),
     mpChild(nullptr), mpSizer(new wxBoxSizer(wxHORIZONTAL))
{
   // The window takes ownership of the sizer; mpSizer remains as a plain pointer for SetChild.
   SetSizer(mpSizer);
   // A scroll step of 10 pixels in both directions; with a step of zero the window would not
   // scroll.
   SetScrollRate(10, 10);
}

bool WXCrystScrolledWindow::ShouldScrollToChildOnFocus(wxWindow*)
{
   return false;
}

// The child must already have this page as its parent, since adding it to a sizer does not change
// the parent. A null child is recorded without touching the sizer. The method is meant for one
// call per page: an earlier child is not taken out of the sizer.
void WXCrystScrolledWindow::SetChild(wxWindow* child)
{
   mpChild = child;
   if (child != nullptr) mpSizer->Add(child, 0, 0, 0);
   Layout();
   // Sets the scrollable area from the sizer's size, so that the scrollbars cover a child larger
   // than the page.
   FitInside();
}

//######################################################################
// WXCrystMainFrame
//######################################################################
WXCrystMainFrame::WXCrystMainFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                                   const bool showAbout)
   : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"),
     mpNotebook(nullptr)
{
   // Menus belong to the menu bar once appended, and the bar to the frame, so nothing here is
   // deleted by hand. The text after a tab is the keyboard shortcut, and the last argument is the
   // help text shown in the status bar.
   wxMenu* file = new wxMenu;
   file->Append(ID_MENU_LOAD, "&Open .xml or .cif\tCtrl-O",
                "Open Tarsel (.xml, .xml.gz) or CIF file");
   file->Append(ID_MENU_CLOSE_ALL, "Close\tCtrl-W", "Close all");
   file->Append(ID_MENU_SAVE, "&Save\tCtrl-S", "Save Everything...");
   file->Append(ID_MENU_QUIT, "E&xit\tCtrl-Q", "Quit ");
   // No tear-off: GTK3 deprecated it and its extra entry breaks keyboard navigation.
   wxMenu* objects = new wxMenu;
   objects->Append(ID_MENU_ADD_CRYSTAL, "New Crystal", "Add a new Crystal structure");
   objects->Append(ID_MENU_ADD_POWDER_PATTERN, "New PowderPattern",
                   "Add a new PowderPattern Object");
   objects->Append(ID_MENU_ADD_SINGLE_CRYSTAL_DATA, "New Single Crystal Diffraction",
                   "Add a new Single Crystal Diffraction Object");
   objects->Append(ID_MENU_ADD_GLOBAL_OPTIM_OBJ, "New Monte-Carlo Object",
                   "Add a new Monte-Carlo Object");
   wxMenu* prefs = new wxMenu;
   prefs->Append(ID_MENU_PREFERENCES, "&Preferences...", "Tarsel Preferences...");
   wxMenu* help = new wxMenu;
   help->Append(ID_MENU_ABOUT, "&About...", "About Delmora...");
   help->Append(ID_MENU_TOGGLE_TOOLTIPS, "Toggle Tooltip", "Set Tooltips on/off");
   wxMenuBar* bar = new wxMenuBar;
   bar->Append(file, "&File");
   bar->Append(objects, "&Objects");
   bar->Append(prefs, "&Preferences");
   bar->Append(help, "&Help");
   SetMenuBar(bar);

   CreateStatusBar(1);
   SetStatusText("Welcome to TARSEL/Delmora++!");

   mpNotebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
   wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
   sizer->Add(mpNotebook, 1, wxEXPAND | wxALL, 2);
   SetSizer(sizer);

   // Pairs a page label with the call that creates its registry window. The lambdas capture
   // nothing, which is what lets them convert to a plain function pointer.
   struct PageDef
   {
      const char* label;
      WXCrystObjBasic* (*create)(wxWindow* page);
   };
   // The order fixes the page indices: 0 crystals, 1 powder, 2 single crystal, 3 optimisation. The
   // add commands select pages by these numbers, and the destructor visits 0 to 3.
   const PageDef pages[] = {
      {"Crystals", [](wxWindow* p) { return gCrystalRegistry.WXCreate(WindowToken(p)); }},
      {"Powder Diffraction",
       [](wxWindow* p) { return gPowderPatternRegistry.WXCreate(WindowToken(p)); }},
      {"Single Crystal Diffraction",
       [](wxWindow* p) { return gDiffractionDataSingleCrystalRegistry.WXCreate(WindowToken(p)); }},
      {"Global Optimization",
       [](wxWindow* p) { return gOptimizationObjRegistry.WXCreate(WindowToken(p)); }},
   };
   for (const PageDef& page : pages)
   {
      WXCrystScrolledWindow* scrolled = new WXCrystScrolledWindow(mpNotebook);
      // The registry window is created with the page as its parent, then handed to the same page
      // for layout and for the detaching done in the destructor.
      scrolled->SetChild(TokenWindow(page.create(scrolled)));
      mpNotebook->AddPage(scrolled, page.label, true);
   }

   Bind(wxEVT_MENU, &WXCrystMainFrame::OnLoad, this, ID_MENU_LOAD);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnCloseAll, this, ID_MENU_CLOSE_ALL);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnSave, this, ID_MENU_SAVE);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnQuit, this, ID_MENU_QUIT);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnAddCrystal, this, ID_MENU_ADD_CRYSTAL);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnAddPowderPattern, this, ID_MENU_ADD_POWDER_PATTERN);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnAddSingleCrystalData, this,
        ID_MENU_ADD_SINGLE_CRYSTAL_DATA);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnAddGlobalOptimObj, this, ID_MENU_ADD_GLOBAL_OPTIM_OBJ);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnPreferences, this, ID_MENU_PREFERENCES);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnAbout, this, ID_MENU_ABOUT);
   Bind(wxEVT_MENU, &WXCrystMainFrame::OnToggleTooltips, this, ID_MENU_TOGGLE_TOOLTIPS);
   Bind(wxEVT_CLOSE_WINDOW, &WXCrystMainFrame::OnClose, this);
   // An empty handler that does not call Skip() consumes the refresh request here, so it goes no
   // further up the handler chain.
   Bind(
      wxEVT_UPDATE_UI, [](wxUpdateUIEvent&) {}, ID_REFRESH_REQUEST);

   SetIcons(ProgramIcons());
   Show(true);
   Layout();
   // Every page was selected as it was added, so the last one is in front until this call.
   mpNotebook->SetSelection(0);
   if (showAbout)
   {
      // OnAbout ignores its event, so an empty one will do. The box is modal: the constructor does
      // not go on until the user closes it.
      wxCommandEvent event(wxEVT_MENU, 0);
      OnAbout(event);
   }
   wxToolTip::SetDelay(500);
   StripTooltips(); // the pages' windows, when tooltips are off
   // Last step, so that whatever the construction changed counts as saved and a fresh start does
   // not ask on exit.
   mClockLastSave.Tick();
}

// This body runs before the base class destroys the child windows, so the pages and their registry
// windows can still be reached.
WXCrystMainFrame::~WXCrystMainFrame()
{
   // No message may reach a status bar that is gone.
   if (gMessageSink == &PrintMessageToStatusBar) gMessageSink = &PrintMessageToStdout;
   // Clears the pointer only if it names this window, so destroying another frame leaves the
   // current one registered.
   if (gMainFrame == this) gMainFrame = nullptr;
   // The registry windows die with the pages: the registries forget them first.
   for (int i = 0; i < 4; ++i)
      if (WXCrystScrolledWindow* page = GetPage(i))
         if (WXCrystObjBasic* w = dynamic_cast<WXCrystObjBasic*>(page->GetChild()))
            w->DetachModel();
}

// Returns null for an index outside the notebook or before the notebook exists, so callers must
// test the result.
WXCrystScrolledWindow* WXCrystMainFrame::GetPage(const int i) const
{
   if (mpNotebook == nullptr || i < 0 || i >= int(mpNotebook->GetPageCount())) return nullptr;
   return dynamic_cast<WXCrystScrolledWindow*>(mpNotebook->GetPage(i));
}

bool WXCrystMainFrame::HasUnsavedChanges() const
{
   // The namespace is required: inside the class the member of the same name hides the free
   // function.
   return Tarsel::HasUnsavedChanges(mClockLastSave);
}

bool WXCrystMainFrame::LoadFile(const std::string& path)
{
   // Must be read before loading, because the new objects would themselves look like unsaved
   // changes. With a saved model, a load leaves nothing to ask about on exit; with pending edits
   // the clock stays put and the question still comes.
   const bool unsaved = HasUnsavedChanges();
   const bool loaded = ReadModelFile(path);
   // Objects loaded while nothing was unsaved count as saved.
   if (!unsaved) mClockLastSave.Tick();
   return loaded;
}

// Turns the exceptions of a load into a message box and a false result, so callers need no
// handler. A path of no known kind returns false without a box.
bool WXCrystMainFrame::ReadModelFile(const std::string& path)
{
   try
   {
      switch (Tarsel::OpenKindOf(path))
      {
         case Tarsel::OpenKind::Xml:
         case Tarsel::OpenKind::CompressedXml:
            // The loader reads ".gz" names through zlib and raises on damage (never loops).
            XMLLoadAllObjects(path);
            return true;
         case Tarsel::OpenKind::Cif:
         {
            std::ifstream is(path.c_str());
            // Thrown inside the try block, so a file that cannot be opened is reported in the same
            // box as one that cannot be parsed.
            if (!is)
               throw DelmoraException("WXCrystMainFrame::OnLoad(): cannot open file: " + path);
            CifFile cif(is, path);
            CrystalFromCif(cif);
            PowderPatternsFromCif(cif);
            return true;
         }
         case Tarsel::OpenKind::None:
            return false;
      }
   }
   catch (const DelmoraException& e)
   {
      wxMessageBox(ToWx(e.GetMessage()), "Error loading file", wxOK | wxICON_EXCLAMATION, this);
   }
   catch (const std::bad_alloc&)
   {
      // std::bad_alloc is also a std::exception, so this handler has to stay ahead of the general
      // one for its text to appear.
      wxMessageBox(ToWx("Not enough memory to load " + path +
                        " (the file holds more than any model needs, or is damaged)"),
                   "Error loading file", wxOK | wxICON_EXCLAMATION, this);
   }
   catch (const std::exception& e)
   {
      // Any other failure of a load (a dependency's own exception) is shown too: the program
      // and what it holds go on.
      wxMessageBox(ToWx("Could not load " + path + ": " + e.what()), "Error loading file",
                   wxOK | wxICON_EXCLAMATION, this);
   }
   return false;
}

void WXCrystMainFrame::OnLoad(wxCommandEvent&)
{
   WXFileDialog dialog(this, "Choose File :", "", "",
                       "TARSEL files (*.xml,*.xml.gz) or CIF (*.cif)|*.xml;*.xml.gz;*.cif",
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dialog.ShowModal() != wxID_OK) return;
   // The result is not used: LoadFile has already told the user about an error.
   LoadFile(FromWx(dialog.GetPath()));
}

// The unnamed flag has no effect here; XMLSaveAllObjects receives nothing but the name, which must
// already be complete. A false result and a DelmoraException are treated alike.
bool WXCrystMainFrame::SaveFile(const std::string& completed, bool)
{
   bool ok = false;
   try
   {
      ok = XMLSaveAllObjects(completed);
   }
   catch (const DelmoraException&)
   {
      ok = false;
   }
   // The clock moves only after a successful write, so a failed save leaves the changes unsaved
   // and quitting still asks.
   if (ok)
      mClockLastSave.Tick();
   else
      wxMessageBox(ToWx("Saving failed: the file could not be written:\n" + completed),
                   "Save failed", wxOK | wxICON_EXCLAMATION, this);
   return ok;
}

void WXCrystMainFrame::OnSave(wxCommandEvent&)
{
   // A value typed in a field may not have reached the model yet; without this the file would hold
   // the old one.
   CommitPendingInput();
   const bool compressed = ReadBoolPreference(kCompressed, true);
   WXFileDialog dialog(this, "Choose File to save all objects:", "", "",
                       compressed ? "TARSEL compressed files (*.xml.gz)|*.xml.gz" : "*.xml",
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string chosen = FromWx(dialog.GetPath());
   const std::string completed = Tarsel::CompleteSaveName(chosen, compressed);
   std::cout << chosen << " -> " << completed << std::endl;
   // The dialog asked about the typed name only.
   if (completed != chosen && FileExists(completed))
   {
      // No is the default button, so pressing Enter does not replace the file.
      wxMessageDialog ask(this, ToWx("The file " + completed + " already exists.\nOverwrite it ?"),
                          "Overwrite ?", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
      if (ask.ShowModal() != wxID_YES) return;
   }
   SaveFile(completed, compressed);
}

// Polls about every 10 ms for up to 30 s. Events are handled during the wait, so other handlers
// may run inside this call, and callers should not rely on state they read before it.
bool WXCrystMainFrame::StopOptimizations()
{
   if (!Tarsel::AnyOptimizationRunning()) return true;
   Tarsel::RequestStopOfAllOptimizations();
   // steady_clock is used because a change of the system time would stretch or cut the limit.
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (Tarsel::AnyOptimizationRunning() && std::chrono::steady_clock::now() < end)
   {
      // Repeated on each pass, so that it also reaches an optimisation started by an event handled
      // during the wait.
      Tarsel::RequestStopOfAllOptimizations();
      // The worker may wait for the GUI thread (display lists, posted events).
      if (wxTheApp != nullptr) wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   // The loop ends either on success or on the time limit; this second test tells them apart.
   if (!Tarsel::AnyOptimizationRunning()) return true;
   wxMessageBox("An optimization is still running and did not stop.\n"
                "Nothing was closed: stop it first, then try again.",
                "Optimization running", wxOK | wxICON_EXCLAMATION, this);
   return false;
}

// Expects that no optimisation is running: both callers go through StopOptimizations first and
// give up when it fails.
void WXCrystMainFrame::DeleteAllObjects()
{
   // A typed value reaches the model before its object goes; none is written afterwards.
   CommitPendingInput();
   Tarsel::DeleteAllObjects(std::cout);
}

void WXCrystMainFrame::OnCloseAll(wxCommandEvent&)
{
   // Comes before the test for unsaved changes, so that a value still being typed counts as one.
   CommitPendingInput();
   if (ReadBoolPreference(kAskConfirmation, true) && HasUnsavedChanges())
   {
      wxMessageDialog ask(this,
                          "Some objects have not been saved\nDo you really want to close all ?",
                          "Really Close ?", wxYES_NO | wxICON_QUESTION);
      if (ask.ShowModal() != wxID_YES) return;
   }
   // If an optimisation does not stop, nothing has been deleted yet and the model remains as it
   // was.
   if (!StopOptimizations()) return;
   DeleteAllObjects();
}

// Each early return leaves the window and the objects in place. For example, with confirmation on
// and unsaved changes, answering No returns before any optimisation is told to stop.
bool WXCrystMainFrame::SafeQuit()
{
   CommitPendingInput();
   const bool ask = ReadBoolPreference(kAskConfirmation, true);
   if (ask && HasUnsavedChanges())
   {
      wxMessageDialog dialog(this, "Some objects have not been saved\nDo you really want to Exit ?",
                             "Really Exit ?", wxYES_NO | wxICON_QUESTION);
      if (dialog.ShowModal() != wxID_YES) return false;
   }
   if (!StopOptimizations()) return false;
   if (ask) DeleteAllObjects();
   // For a frame, Destroy() puts off the deletion until pending events are handled, so the calling
   // handler can still return through this object.
   Destroy();
   return true;
}

void WXCrystMainFrame::OnQuit(wxCommandEvent&)
{
   SafeQuit();
}

void WXCrystMainFrame::OnClose(wxCloseEvent& event)
{
   // On success the window is already being destroyed, so the event must be neither vetoed nor
   // followed by a second Destroy().
   if (SafeQuit()) return;
   if (!event.CanVeto())
   {
      // The session is ending: stop what runs, keep nothing on screen.
      Tarsel::RequestStopOfAllOptimizations();
      Destroy();
      return;
   }
   // Tells the sender that the window stays open; without it the close would be taken as accepted.
   event.Veto();
}

void WXCrystMainFrame::OnAddCrystal(wxCommandEvent&)
{
   // The unique_ptr deletes the crystal if a later step of the set-up throws; ownership is given
   // up when the set-up is complete.
   std::unique_ptr<Crystal> crystal(new Crystal);
   crystal->SetName(Tarsel::NumberedName("Crystal #", gCrystalRegistry.GetCount()));
   wxConfigBase* config = wxConfigBase::Get(false);
   if (config != nullptr)
   {
      // With no stored preference, true is written and the new crystal keeps the setting it was
      // constructed with. A stored one is applied to the crystal, as choice 1 for true and 0 for
      // false.
      if (!config->HasEntry(kDynamicalOccupancy))
         config->Write(kDynamicalOccupancy, true);
      else
      {
         bool use = true;
         config->Read(kDynamicalOccupancy, &use);
         // The option is found by its title; if none matches, the crystal is left unchanged.
         for (int32_t i = 0; i < crystal->GetOptionCount(); ++i)
            if (crystal->GetOption(i).GetTitle() == "Use Dynamical Occupancy Correction")
               crystal->GetOption(i).SetChoice(use ? 1 : 0);
      }
   }
   Crystal* c = crystal.release(); // the registries hold it from now on; Close deletes it
   c->RefreshWindow();
   mpNotebook->SetSelection(0);
}

void WXCrystMainFrame::OnAddPowderPattern(wxCommandEvent&)
{
   std::unique_ptr<PowderPattern> pattern(new PowderPattern);
   pattern->SetName(Tarsel::NumberedName("Powder Pattern #", gPowderPatternRegistry.GetCount()));
   // By Bragg's law a limit of 0.4 corresponds to a smallest plane spacing of 1 / (2 x 0.4) =
   // 1.25, in the unit of the wavelength.
   pattern->SetMaxSinThetaOverLambda(0.4f);
   PowderPattern* p = pattern.release();
   p->RefreshWindow();
   mpNotebook->SetSelection(1);
}

void WXCrystMainFrame::OnAddSingleCrystalData(wxCommandEvent&)
{
   // Puts typed values, such as a crystal's new name, into the model before the crystal is chosen
   // and its name is copied below.
   CommitPendingInput();
   Crystal* crystal = nullptr;
   // A single crystal is taken without asking. With none or several the dialog decides, and a null
   // result ends the command before any data object is made.
   if (gCrystalRegistry.GetCount() == 1)
      crystal = &gCrystalRegistry.GetObj(0);
   else
   {
      int index = -1;
      crystal =
         ChooseRegistryObjectDialog(gCrystalRegistry, this, "Choose a Crystal Structure:", index);
      if (crystal == nullptr) return;
   }
   std::unique_ptr<DiffractionDataSingleCrystal> data(new DiffractionDataSingleCrystal(*crystal));
   data->SetName("Diffraction data for " + crystal->GetName());
   data->SetMaxSinThetaOverLambda(0.4f);
   DiffractionDataSingleCrystal* d = data.release();
   d->RefreshWindow();
   mpNotebook->SetSelection(2);
}

void WXCrystMainFrame::OnAddGlobalOptimObj(wxCommandEvent&)
{
   // The name is a constructor argument here, so the count is taken before the new object exists.
   const long count = gOptimizationObjRegistry.GetCount();
   std::unique_ptr<MonteCarloObj> obj(
      new MonteCarloObj(Tarsel::NumberedName("OptimizationObj #", count)));
   MonteCarloObj* o = obj.release();
   o->RefreshWindow();
   mpNotebook->SetSelection(3);
}

void WXCrystMainFrame::OnPreferences(wxCommandEvent&)
{
   WXTarselPreferences dialog(this);
   // Nothing is read back from the dialog: the commands here read their preferences when they run,
   // so a stored change applies from the next command on.
   dialog.ShowModal();
}

void WXCrystMainFrame::OnAbout(wxCommandEvent&)
{
   const std::string text =
      std::string(Tarsel::kDisplayName) + ": crystal structures from diffraction data\n" +
      "Version " + Tarsel::gVersionString + " \n\n" + "Written by the Tarsel developers.\n" +
      "Free software: see the licence file that comes with the program.";
   wxMessageBox(ToWx(text), "About Tarsel", wxOK | wxICON_INFORMATION, this);
}

void WXCrystMainFrame::OnToggleTooltips(wxCommandEvent&)
{
   // The present state is the stored preference, taken as on when absent, so a first toggle
   // switches tooltips off.
   const bool enable = !ReadBoolPreference(kTooltips, true);
   EnableTooltips(enable);
   if (wxConfigBase* config = wxConfigBase::Get(false)) config->Write(kTooltips, enable);
}
