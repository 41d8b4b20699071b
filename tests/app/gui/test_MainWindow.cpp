// The main window under a display: its pages, status-bar messages, new objects, open and save
// (plain and compressed) through the menus, Close all and Exit with their questions, the
// preferences dialog writing the configuration file, the tooltips switch, the program's icon,
// and closing while an optimisation runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "app/GuiLogic.h"
#include "app/GuiStart.h"
#include "app/WXCrystMainFrame.h"
#include "app/WXTarselPreferences.h"
#include "support/MonteCarloTestObjects.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxMainFrameTest.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/framework/OptimizationWorkers.h"
#include "wxCryst/framework/ProgramIcon.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/Tooltips.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WXRegistry.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using tarsel_test::PumpEvents;
using tarsel_test::SendCommand;

// Unchecks one box of the preferences dialog, sets one text, then closes it as its close box would.
template<>
class wxExpectModal<WXTarselPreferences> : public wxExpectModalBase<WXTarselPreferences>
{
public:
   // Takes the name of the box to uncheck, the name of the text entry to fill and its new text. A
   // name that matches no control changes nothing.
   wxExpectModal(const std::string& uncheck, const std::string& textEntry, const std::string& text)
      : mUncheck(uncheck), mTextEntry(textEntry), mText(text)
   {
   }

protected:
   // Runs in place of the dialog's modal loop when wxTEST_DIALOG meets this dialog; the value
   // returned becomes the result of ShowModal.
   int OnInvoked(WXTarselPreferences* dlg) const override
   {
      for (const PreferenceControl& c : dlg->GetControls())
      {
         // Kind 0 marks a check box and the other kinds a text control. The static casts rest on
         // that, so the kind has to be tested before the control is used.
         if (c.kind == 0 && c.name == mUncheck)
            static_cast<wxCheckBox*>(c.control)->SetValue(false);
         if (c.kind != 0 && c.name == mTextEntry)
            static_cast<wxTextCtrl*>(c.control)->SetValue(wxString::FromUTF8(mText.c_str()));
      }
      // The close event goes through the dialog's own handler, which writes the preferences back.
      // Returning from here without it would leave the configuration unchanged.
      wxCloseEvent close(wxEVT_CLOSE_WINDOW, dlg->GetId());
      close.SetEventObject(dlg);
      dlg->ProcessWindowEvent(close);
      return wxID_CLOSE;
   }

private:
   std::string mUncheck, mTextEntry, mText;
};

namespace
{
// Full paths in the configuration store. The dialog knows an entry by the last part of its path,
// as the preferences test shows.
const char* const kAsk = "Tarsel/BOOL/Ask confirmation before exiting Tarsel";
const char* const kCompressed = "Tarsel/BOOL/Use compressed file format (.xml.gz)";
const char* const kTooltips = "Tarsel/BOOL/Enable tooltips";

// Visits the window first and then its children, at any depth. The function passed in must not add
// or remove children, because their list is being walked.
void ForEachWindow(wxWindow* win, const std::function<void(wxWindow*)>& f)
{
   f(win);
   for (wxWindow* child : win->GetChildren()) ForEachWindow(child, f);
}

// The tooltip texts on the windows of every top-level window, and how many windows carry one.
std::multiset<std::string> TooltipTexts()
{
   // A multiset, because the same tip stands on many windows and the tests compare how often each
   // text occurs.
   std::multiset<std::string> texts;
   for (wxWindow* top : wxTopLevelWindows)
      ForEachWindow(top,
                    [&texts](wxWindow* w)
                    {
                       // A window without a tip returns a null pointer and is left out, so an
                       // empty result means that no window carries one.
                       if (w->GetToolTip() != nullptr) texts.insert(FromWx(w->GetToolTipText()));
                    });
   return texts;
}

// Tooltips back on for the next test of the process.
struct TooltipsOnAtEnd
{
   // The switch is shared by the whole process. Doing this in a destructor resets it even when a
   // failed ASSERT leaves the test early.
   ~TooltipsOnAtEnd() { EnableTooltips(true); }
};

struct MainWindowTest : tarsel_test::MainFrameTest
{
   MainWindowTest() : MainFrameTest("tarsel_gui_", wxSize(550, 400), true) {}
   static void SetPreference(const char* key, const bool value)
   {
      // Get(false) does not create a store on demand, so one must already exist. The value goes
      // straight to the store, without passing through the preferences dialog.
      wxConfigBase::Get(false)->Write(key, value);
   }
   // Pages are numbered as in the notebook: 0 crystals, 1 powder patterns, 2 single crystal data,
   // 3 optimisations.
   wxWindow* RegistryWindow(const int page) { return frame->GetPage(page)->GetChild(); }
   // Counts the child windows of the registry on a page. A page without a registry window also
   // gives 0, so 0 alone does not prove that an empty registry is shown.
   size_t MembersShown(const int page)
   {
      WXRegistryBase* reg = dynamic_cast<WXRegistryBase*>(RegistryWindow(page));
      return reg == nullptr ? 0 : reg->GetChildren().size();
   }
   void LoadExample()
   {
      tarsel_test::QuietOutput quiet;
      // A failed ASSERT here returns from this helper only; the calling test goes on.
      ASSERT_TRUE(frame->LoadFile(TARSEL_EXAMPLES "/pbso4.xml"));
   }
};
} // namespace

TEST_F(MainWindowTest, FourRegistryPagesAndStatusBarMessages)
{
   ASSERT_EQ(frame->GetNotebook()->GetPageCount(), 4u);
   const char* labels[] = {"Crystals", "Powder Diffraction", "Single Crystal Diffraction",
                           "Global Optimization"};
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_EQ(frame->GetNotebook()->GetPageText(i), labels[i]);
      EXPECT_NE(dynamic_cast<WXRegistryBase*>(RegistryWindow(i)), nullptr);
   }
   EXPECT_EQ(dynamic_cast<WXRegistryBase*>(RegistryWindow(0))->GetNameLabel()->GetLabel(),
             "List of all Crystals");
   EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Welcome to TARSEL/Delmora++!");
   (*gMessageSink)("from the model");
   EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "from the model");
   // Only the main thread may touch the windows, so a message from a worker has to be passed on as
   // an event. Right after the join the bar still shows the old text; the new one appears once
   // WaitFor has let events run.
   std::thread worker([]() { (*gMessageSink)("from a worker"); });
   worker.join();
   EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "from the model");
   EXPECT_TRUE(tarsel_test::WaitFor(
      [this]() { return frame->GetStatusBar()->GetStatusText(0) == "from a worker"; }));
}

TEST_F(MainWindowTest, LoadedModelShowsOnItsPagesAndCountsAsSavedWhenNothingWasUnsaved)
{
   LoadExample();
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
   EXPECT_EQ(MembersShown(0), 1u);
   // The expected number comes from the registry, so the check holds for whatever number of
   // patterns the example contains.
   EXPECT_EQ(MembersShown(1), size_t(gPowderPatternRegistry.GetCount()));
   EXPECT_GE(gOptimizationObjRegistry.GetCount(), 1);
   // The optimisation objects have no window class yet: the page lists what has one.
   frame->SetSize(680, 560);
   // The crystal page has to be in front for the screenshot, since the checks below look at the
   // colours of its contents.
   frame->GetNotebook()->SetSelection(0);
   const wxImage shot =
      tarsel_test::SaveScreenshot(frame, "main-window-pbso4", tarsel_test::kShotMainWindow);
   ASSERT_TRUE(shot.IsOk());
   // A window that was never painted would show only a few colours.
   EXPECT_GT(tarsel_test::CountColours(shot), 10);
   // The registry name is blue (0, 0, 255); antialiased text keeps a few pure-blue pixels.
   EXPECT_GT(tarsel_test::CountPixels(shot, [](int r, int g, int b)
                                      { return r < 60 && g < 60 && b > 200; }),
             20);
}

TEST_F(MainWindowTest, EditingAParameterFieldChangesTheModelAndMarksItUnsaved)
{
   LoadExample();
   // Loading into an empty program does not count as unsaved work. The check comes before the
   // edit, so that the edit alone explains the change of state below.
   EXPECT_FALSE(frame->HasUnsavedChanges());
   Crystal& crystal = gCrystalRegistry.GetObj(0);
   RefinablePar* a = crystal.GetPar("a");
   ASSERT_NE(a, nullptr);
   WXFieldRefPar* field = dynamic_cast<WXFieldRefPar*>(a->WXGet());
   ASSERT_NE(field, nullptr);
   // Setting the text only leaves the entry pending; the Enter event made up below is what passes
   // 8.5 to the parameter.
   field->GetControl()->SetValue("8.5");
   wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_FIELD_CONTROL);
   field->GetControl()->ProcessWindowEvent(enter);
   EXPECT_FLOAT_EQ(a->GetValue(), 8.5f);
   EXPECT_TRUE(frame->HasUnsavedChanges());
   *a->GetPointer() = 8.25f; // a is fixed: SetValue would not change it
   // Writing through the pointer does not go through the field, so the field shows the new value
   // only after this refresh. It is formatted with six decimals.
   crystal.RefreshWindow();
   EXPECT_EQ(field->GetControl()->GetValue(), "8.250000");
}

TEST_F(MainWindowTest, NewObjectsGetTheirNamesAndPages)
{
   tarsel_test::QuietOutput quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   ASSERT_EQ(gCrystalRegistry.GetCount(), 2);
   EXPECT_EQ(gCrystalRegistry.GetObj(0).GetName(), "Crystal #1");
   EXPECT_EQ(gCrystalRegistry.GetObj(1).GetName(), "Crystal #2");
   EXPECT_EQ(MembersShown(0), 2u);
   EXPECT_EQ(frame->GetNotebook()->GetSelection(), 0);

   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_POWDER_PATTERN);
   ASSERT_EQ(gPowderPatternRegistry.GetCount(), 1);
   EXPECT_EQ(gPowderPatternRegistry.GetObj(0).GetName(), "Powder Pattern #1");
   EXPECT_EQ(frame->GetNotebook()->GetSelection(), 1);

   // Entry 1 of the list is the second crystal, and its name goes into the name of the new object.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_SINGLE_CRYSTAL_DATA),
                 wxExpectModal<wxSingleChoiceDialog>(1));
   ASSERT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 1);
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetObj(0).GetName(),
             "Diffraction data for Crystal #2");
   EXPECT_EQ(frame->GetNotebook()->GetSelection(), 2);
   // The same dialog answered with Cancel must leave the registry at one object, even though an
   // entry is selected.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_SINGLE_CRYSTAL_DATA),
                 wxExpectModal<wxSingleChoiceDialog>(0, wxID_CANCEL));
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 1);

   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_GLOBAL_OPTIM_OBJ);
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_GLOBAL_OPTIM_OBJ);
   ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 2);
   // Optimisation objects are numbered from 0, while crystals and powder patterns start at 1.
   EXPECT_EQ(gOptimizationObjRegistry.GetObj(0).GetName(), "OptimizationObj #0");
   EXPECT_EQ(gOptimizationObjRegistry.GetObj(1).GetName(), "OptimizationObj #1");
   EXPECT_EQ(frame->GetNotebook()->GetSelection(), 3);
}

TEST_F(MainWindowTest, SingleCrystalDataWithoutCrystalAndOkCreatesNothing)
{
   // There is no crystal, so the list is empty and -1 stands for no selection. OK without a
   // selection must be handled like a cancel.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_SINGLE_CRYSTAL_DATA),
                 wxExpectModal<wxSingleChoiceDialog>(-1));
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 0);
}

TEST_F(MainWindowTest, NewCrystalPreferenceSetsDynamicalOccupancyCorrection)
{
   tarsel_test::QuietOutput quiet;
   const char* key = "Crystal/BOOL/Default-use Dynamical Occupancy Correction";
   // Finds the option by its title, not by its position. The -1 for a missing option equals
   // neither of the expected choices, so the test would fail and not pass by chance.
   auto correction = [](const Crystal& c)
   {
      for (int32_t i = 0; i < c.GetOptionCount(); ++i)
         if (c.GetOption(i).GetTitle() == "Use Dynamical Occupancy Correction")
            return c.GetOption(i).GetChoice();
      return -1;
   };
   // Option 0 is the lattice constraint. It is watched to make sure that the preference does not
   // land on the wrong option.
   auto lattice = [](const Crystal& c) { return c.GetOption(0).GetChoice(); };
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   EXPECT_TRUE(wxConfigBase::Get(false)->HasEntry(key)); // written with its default on first use
   // The first crystal served only to create the entry. The preference is changed before each of
   // the next two, which are therefore checked at index 1 with choice 0 and at index 2 with choice
   // 1.
   SetPreference(key, false);
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   EXPECT_EQ(correction(gCrystalRegistry.GetObj(1)), 0);
   EXPECT_EQ(lattice(gCrystalRegistry.GetObj(1)), 0); // the lattice constraint is left alone
   SetPreference(key, true);
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   EXPECT_EQ(correction(gCrystalRegistry.GetObj(2)), 1);
   EXPECT_EQ(lattice(gCrystalRegistry.GetObj(2)), 0);
}

TEST_F(MainWindowTest, SaveAndLoadFromTheMenusRoundTripPlainAndCompressed)
{
   LoadExample();
   // The new name tells the saved model from the example on disk, so finding it after the reload
   // proves that the saved file was read.
   gCrystalRegistry.GetObj(0).SetName("renamed PbSO4");
   const std::string dir = work.mDir;
   // The second round saves the model that the first round reloaded, so the plain file also
   // carries what went through the compressed one.
   for (const bool compressed : {true, false})
   {
      SetPreference(kCompressed, compressed);
      // The save dialog is given the bare stem. The preference decides which ending is added, and
      // the message captured below shows both names.
      const std::string stem = dir + (compressed ? "/zipped" : "/plain");
      const std::string file = stem + (compressed ? ".xml.gz" : ".xml");
      {
         tarsel_test::CoutCapture out;
         wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_SAVE),
                       wxExpectModal<wxFileDialog>(stem));
         EXPECT_NE(out.Text().find(stem + " -> " + file), std::string::npos) << out.Text();
      }
      ASSERT_TRUE(std::filesystem::exists(file));
      std::ifstream in(file, std::ios::binary);
      char magic[2] = {0, 0};
      in.read(magic, 2);
      // A gzip file starts with the bytes 1f 8b. The constants are cast to char because a signed
      // char holding 8b is negative and would not equal the int 0x8b.
      EXPECT_EQ(compressed, magic[0] == char(0x1f) && magic[1] == char(0x8b));
      EXPECT_FALSE(frame->HasUnsavedChanges());
      {
         tarsel_test::CoutCapture out;
         SendCommand(frame, wxEVT_MENU, ID_MENU_CLOSE_ALL); // saved: no question
         // No dialog expectation is set around this command, so a confirmation question here would
         // be an unexpected one.
         EXPECT_NE(out.Text().find("Removing all Crystal objects..."), std::string::npos);
      }
      EXPECT_EQ(gCrystalRegistry.GetCount(), 0);
      EXPECT_EQ(MembersShown(0), 0u);
      {
         tarsel_test::QuietOutput quiet;
         // Loading needs the complete file name, unlike saving.
         wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_LOAD),
                       wxExpectModal<wxFileDialog>(file));
      }
      ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
      EXPECT_EQ(gCrystalRegistry.GetObj(0).GetName(), "renamed PbSO4");
      EXPECT_EQ(MembersShown(0), 1u);
      EXPECT_FALSE(frame->HasUnsavedChanges());
   }
}

// File > Open of a file the library refuses shows the error and the program goes on with
// what it held (the a = 0 crystal of a powder pattern ended the program: cctbx's exception
// escaped the reflection generation).
TEST_F(MainWindowTest, OpenOfARefusedFileShowsTheErrorAndKeepsTheModel)
{
   LoadExample();
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   const int32_t patterns = gPowderPatternRegistry.GetCount();
   const std::string data = TARSEL_TEST_DATA;
   // Each case pairs a refused file with the part of the message that says where the fault lies,
   // for two XML files and one CIF file.
   const struct
   {
      std::string file;
      const char* message;
   } cases[] = {
      {data + "/xml/bad-cell-a0-powder.xml",
       "line 3: Crystal \"zero\": not a unit cell: a = 0 is not a length"},
      {data + "/xml/bad-coordinate-nan.xml",
       "line 14: Molecule \"ethane\": the value of the \"Par\" element \"x\" is not a finite "
       "number (nan)"},
      {data + "/cif/nan_coordinate.cif", "_atom_site_fract_x \"nan\" of atom site 2 (C1), line 16"},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.file);
      std::string message, caption;
      {
         tarsel_test::QuietOutput quiet;
         // The expectations are met in order: first the file dialog, then the error box, whose
         // text and caption are stored for the checks below.
         wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_LOAD),
                       wxExpectModal<wxFileDialog>(c.file), ExpectMessageBox(&message, &caption));
      }
      EXPECT_EQ(caption, "Error loading file");
      EXPECT_NE(message.find(c.file), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
      EXPECT_EQ(gPowderPatternRegistry.GetCount(), patterns);
      EXPECT_EQ(MembersShown(0), 1u);
      EXPECT_FALSE(frame->HasUnsavedChanges());
   }
   frame->SetSize(680, 560);
   frame->GetNotebook()->SetSelection(0);
   const wxImage shot = tarsel_test::SaveScreenshot(frame, "main-window-after-refused-open",
                                                    tarsel_test::kShotMainWindow);
   EXPECT_TRUE(shot.IsOk());
   // The program goes on: a sound file opens next.
   {
      tarsel_test::QuietOutput quiet;
      wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_LOAD),
                    wxExpectModal<wxFileDialog>(data + "/xml/ok-molecule.xml"));
   }
   // Opening a file adds to what is held and does not replace it: the example's crystal and the
   // new one make two.
   EXPECT_EQ(gCrystalRegistry.GetCount(), 2);
   EXPECT_EQ(MembersShown(0), 2u);
}

TEST_F(MainWindowTest, SaveAsksBeforeOverwritingTheCompletedNameAndReportsAFailedWrite)
{
   tarsel_test::QuietOutput quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   const std::string stem = work.mDir + "/run";
   {
      // This file has the completed name, while the dialog below returns only the stem, so the
      // program itself has to notice the clash. The block closes the stream, which puts the text
      // on disk before the command runs.
      std::ofstream old(stem + ".xml.gz");
      old << "keep me";
   }
   // The file dialog returns the stem, then the overwrite question is answered with No. The old
   // content must survive and the work must still count as unsaved.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_SAVE), wxExpectModal<wxFileDialog>(stem),
                 wxExpectModal<wxMessageDialog>(wxID_NO));
   std::ifstream kept(stem + ".xml.gz");
   std::string text;
   std::getline(kept, text);
   EXPECT_EQ(text, "keep me");
   EXPECT_TRUE(frame->HasUnsavedChanges());

   // The folder does not exist, so the write cannot succeed. A message must say so, and the model
   // must not be marked as saved.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_SAVE),
                 wxExpectModal<wxFileDialog>(work.mDir + "/no/such/folder/x"),
                 wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Save failed"));
   EXPECT_TRUE(frame->HasUnsavedChanges());
}

TEST_F(MainWindowTest, CloseAllAsksWithUnsavedWorkAndCommitsThePendingFieldFirst)
{
   tarsel_test::QuietOutput quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   // Answering No keeps the crystal, which the second half of the test goes on to use.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_CLOSE_ALL),
                 wxExpectModal<wxMessageDialog>(wxID_NO));
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   RefinablePar* a = gCrystalRegistry.GetObj(0).GetPar("a");
   WXFieldRefPar* field = dynamic_cast<WXFieldRefPar*>(a->WXGet());
   ASSERT_NE(field, nullptr);
   field->GetControl()->SetValue("12.5"); // typed, not confirmed
   EXPECT_EQ(gPendingInputField, field);
   // The pending field belongs to a window that goes away with the crystal. The entry has to be
   // committed before the deletion, or gPendingInputField would be left pointing at a destroyed
   // window.
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_CLOSE_ALL),
                 wxExpectModal<wxMessageDialog>(wxID_YES));
   EXPECT_EQ(gCrystalRegistry.GetCount(), 0);
   EXPECT_EQ(gPendingInputField, nullptr);
   // The page is counted only after waiting events have run, so that removals put off to the event
   // loop are done.
   PumpEvents();
   EXPECT_EQ(MembersShown(0), 0u);
}

TEST_F(MainWindowTest, ExitAsksAndWithoutConfirmationLeavesAtOnce)
{
   tarsel_test::CoutCapture quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   // SafeQuit returns false when the question is answered with No, and the program carries on with
   // its objects.
   wxTEST_DIALOG(EXPECT_FALSE(frame->SafeQuit()), wxExpectModal<wxMessageDialog>(wxID_NO));
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
   SetPreference(kAsk, false);
   EXPECT_TRUE(frame->SafeQuit());
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1); // nothing deleted without confirmation
   // The frame is destroyed from the event loop, not inside SafeQuit, so events have to run before
   // gMainFrame is checked.
   PumpEvents();
   EXPECT_EQ(gMainFrame, nullptr);
   // With the status bar gone, messages must go to standard output; a sink still aimed at the
   // window would use a destroyed object.
   EXPECT_EQ(gMessageSink, &PrintMessageToStdout);
}

TEST_F(MainWindowTest, PreferencesAreWrittenBackAndPersistInTheConfigurationFile)
{
   // Starts at 3, so the 12 read back below can only come from the dialog. The text typed there is
   // "12abc": the leading digits are taken and the rest is dropped.
   wxConfigBase::Get(false)->Write("PowderPattern/LONG/graph x scale", 3L);
   tarsel_test::CoutCapture out;
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_PREFERENCES),
                 wxExpectModal<WXTarselPreferences>("Ask confirmation before exiting Tarsel",
                                                    "graph x scale", "12abc"));
   EXPECT_NE(out.Text().find("WXTarselPreferences::OnClose()"), std::string::npos);
   EXPECT_NE(out.Text().find("WXTarselPreferences::~WXTarselPreferences()"), std::string::npos);
   // Read leaves the variable alone when the entry is missing, so it starts with the opposite of
   // the expected value. The same holds for scale, which starts at 0.
   bool ask = true;
   wxConfigBase::Get(false)->Read(kAsk, &ask);
   EXPECT_FALSE(ask);
   long scale = 0;
   wxConfigBase::Get(false)->Read("PowderPattern/LONG/graph x scale", &scale);
   EXPECT_EQ(scale, 12);
   // Set(nullptr) detaches the store and returns it, and deleting it flushes it to disk. Until
   // then the file may not hold the new values.
   delete wxConfigBase::Set(nullptr); // writes the file, as the program's exit does
   std::ifstream file(work.mDir + "/.Tarsel");
   const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
   // The configuration file escapes the spaces in entry names with backslashes, so the searched
   // texts contain them too.
   EXPECT_NE(text.find("Ask\\ confirmation\\ before\\ exiting\\ Tarsel=0"), std::string::npos)
      << text;
   EXPECT_NE(text.find("Enable\\ tooltips=1"), std::string::npos) << text;
   EXPECT_NE(text.find("graph\\ x\\ scale=12"), std::string::npos) << text;
   // A new store reads the file back.
   Tarsel::CreateConfigurationStore();
   ask = true;
   wxConfigBase::Get(false)->Read(kAsk, &ask);
   EXPECT_FALSE(ask);
}

// wxToolTip::Enable does nothing on GTK3: the toggle takes the tips off the windows themselves,
// also off windows made while tooltips are off, and puts the same texts back.
TEST_F(MainWindowTest, ToggleTooltipTakesTheTipsOffEveryWindowAndPutsThemBack)
{
   // Declared first, so that tooltips come back on however the test ends.
   TooltipsOnAtEnd restore;
   LoadExample();
   PumpEvents(50);
   const std::multiset<std::string> before = TooltipTexts();
   // The example must show a good number of tips at the start, or finding none after the toggle
   // would prove little.
   ASSERT_GT(before.size(), 20u);
   EXPECT_GT(before.count("right-click label to change limits"), 10u);
   SendCommand(frame, wxEVT_MENU, ID_MENU_TOGGLE_TOOLTIPS);
   EXPECT_FALSE(TooltipsEnabled());
   EXPECT_TRUE(TooltipTexts().empty());
   bool enabled = true;
   // The toggle also stores its state in the configuration, which is what a later start reads.
   wxConfigBase::Get(false)->Read(kTooltips, &enabled);
   EXPECT_FALSE(enabled);
   {
      tarsel_test::QuietOutput quiet;
      // This crystal's windows are made while tips are off. They must show none now, but have to
      // keep their texts for the second toggle.
      SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   }
   PumpEvents(50);
   EXPECT_TRUE(TooltipTexts().empty());
   SendCommand(frame, wxEVT_MENU, ID_MENU_TOGGLE_TOOLTIPS);
   EXPECT_TRUE(TooltipsEnabled());
   wxConfigBase::Get(false)->Read(kTooltips, &enabled);
   EXPECT_TRUE(enabled);
   const std::multiset<std::string> after = TooltipTexts();
   EXPECT_GT(after.size(), before.size()); // the new crystal's rows too
   // std::includes needs sorted ranges, which a multiset gives, and it respects repeats: a text
   // found 12 times before must be found at least 12 times after.
   EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
}

// The preference at 0, read at the next start-up: no window shows a tip until the toggle.
TEST_F(MainWindowTest, TooltipPreferenceOffAtStartUpLeavesNoTip)
{
   TooltipsOnAtEnd restore;
   // The order matters: the preference is written, the store is deleted to flush it, and a new
   // store reads it and switches tips off before any model window is built.
   SetPreference(kTooltips, false);
   delete wxConfigBase::Set(nullptr); // written, as at the program's exit
   Tarsel::CreateConfigurationStore();
   EXPECT_FALSE(TooltipsEnabled());
   LoadExample();
   PumpEvents(50);
   EXPECT_TRUE(TooltipTexts().empty());
   SendCommand(frame, wxEVT_MENU, ID_MENU_TOGGLE_TOOLTIPS);
   // The tips were never shown in this run, yet the toggle can put them up, so their texts must
   // have been kept when the windows were made.
   EXPECT_GT(TooltipTexts().count("right-click label to change limits"), 10u);
}

// The icon drawn by the program is on the main window and on every frame opened later.
TEST_F(MainWindowTest, ProgramIconOnTheMainWindowAndEveryFrame)
{
   EXPECT_TRUE(frame->GetIcon().IsOk());
   const wxIconBundle& icons = ProgramIcons();
   ASSERT_EQ(icons.GetIconCount(), 3u);
   // FALLBACK_NONE refuses a scaled or neighbouring size, so a matching width shows that the
   // bundle holds that exact size.
   for (const int size : {16, 32, 48})
      EXPECT_EQ(icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE).GetWidth(), size);
   // The checks below read single pixels of the 48-pixel drawing; a change of its layout means
   // choosing new positions.
   const wxImage image = DrawProgramIconImage(48);
   EXPECT_EQ(image.GetAlpha(0, 0), 0); // rounded corners
   EXPECT_EQ(image.GetAlpha(24, 4), 255);
   EXPECT_GT(image.GetRed(24, 24), 150); // the red atom at the centre
   EXPECT_LT(image.GetGreen(24, 24), 80);
   EXPECT_GT(image.GetBlue(6, 24), image.GetRed(6, 24) + 40); // the blue tile
   // Enlarged four times without smoothing, so that the pixels stay visible in the saved picture.
   image.Scale(192, 192, wxIMAGE_QUALITY_NEAREST)
      .SaveFile(ToWx(tarsel_test::ScreenshotDir() + "/program_icon.png"), wxBITMAP_TYPE_PNG);

   // Installed before further windows are opened, since the graph and the plain frame below must
   // get the icon by themselves.
   InstallProgramIcon();
   LoadExample();
   WXPowderPattern* powder =
      dynamic_cast<WXPowderPattern*>(TokenObjWindow(gPowderPatternRegistry.GetObj(0).WXGet()));
   ASSERT_NE(powder, nullptr);
   SendCommand(powder, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   ASSERT_NE(powder->GetGraph(), nullptr);
   // An ordinary frame with no icon code of its own; an icon found on it must come from the
   // installed hook.
   wxFrame* plain = new wxFrame(frame, wxID_ANY, "plain frame");
   plain->Show();
   PumpEvents(50);
   size_t frames = 0;
   for (wxWindow* w : wxTopLevelWindows)
      if (wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(w))
      {
         ++frames;
         EXPECT_TRUE(top->GetIcon().IsOk()) << FromWx(top->GetTitle());
      }
   // At least the main window, the graph and the plain frame; with fewer, the loop would have
   // missed one of the cases.
   EXPECT_GE(frames, 3u);
   plain->Destroy();
   // Undoes the installation above, so that later tests in the process start without it.
   UninstallProgramIcon();
}

TEST_F(MainWindowTest, CloseAllWhileAnOptimizationRunsStopsAndWaitsForItFirst)
{
   tarsel_test::QuietOutput quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_GLOBAL_OPTIM_OBJ);
   MonteCarloObj& opt = dynamic_cast<MonteCarloObj&>(gOptimizationObjRegistry.GetObj(0));
   Crystal& crystal = gCrystalRegistry.GetObj(0);
   // The cell edge is freed so that the optimisation has a parameter to move.
   crystal.GetPar("a")->SetIsFixed(false);
   opt.AddRefinedObject(crystal);
   // Written by the worker and read by the main thread, hence atomic.
   std::atomic<bool> started{false}, finished{false};
   std::thread worker(
      [&]()
      {
         // Lives until the end of the worker's function, so it is released only after finished has
         // been set. Whoever waits for the guard therefore also waits for the work after the loop.
         OptimizationWorkerGuard guard;
         // So many trials that the run will not end by itself in the time of the test; the stop
         // has to come from Close all.
         long trials = 100000000;
         started = true;
         opt.Optimize(trials, true);
         // The worker still touches the objects after its loop (its final save).
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         (void)crystal.GetName();
         finished = true;
      });
   // started is set just before Optimize is called, so IsOptimizing is needed too. Only then does
   // the command meet a run in progress.
   ASSERT_TRUE(tarsel_test::WaitFor([&]() { return started && opt.IsOptimizing(); }));
   // With the confirmation off, Close all asks nothing and goes straight to stopping the run.
   SetPreference(kAsk, false);
   SendCommand(frame, wxEVT_MENU, ID_MENU_CLOSE_ALL);
   // Checked before the join: it shows that Close all itself waited for the worker. After the join
   // it would be true in any case.
   EXPECT_TRUE(finished);
   EXPECT_EQ(gCrystalRegistry.GetCount(), 0);
   // The thread object must be joined before it is destroyed, or the program would be terminated.
   worker.join();
}
