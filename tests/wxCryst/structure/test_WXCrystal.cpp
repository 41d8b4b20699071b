// The crystal window under a display: its rows, menus and commands (powers, atoms, atom lists,
// Z-matrices, polyhedra, remove, duplicate, limits, exports), the atom and power windows, the
// parameter grids, the space-group field, the 3D view with a worker, and screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/memconf.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxCrystalPage.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/framework/WXRegistry.h"
#include "wxCryst/structure/WXAtom.h"
#include "wxCryst/structure/WXCrystal.h"
#include "wxCryst/structure/WXGLCrystalCanvas.h"
#include "wxCryst/structure/WXScatteringPower.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Writes the text exactly as given, with no newline added, and replaces a file of that name. The
// stream closes on return, so the import command run next reads the complete file. The name is
// used as it stands; callers build it with Path().
void WriteFile(const std::string& name, const std::string& text)
{
   std::ofstream f(name.c_str());
   f << text;
}

// Types text into a field's control as the user would, then commits it.
void TypeAndCommit(wxTextCtrl* ctrl, const std::string& text)
{
   // The focus comes first so that the field is the one being edited when the input is committed.
   // SetValue alone changes the text shown; the tests look at the model only after the commit on
   // the last line.
   ctrl->SetFocus();
   ctrl->SetValue(wxString::FromUTF8(text.c_str()));
   CommitPendingInput();
}

// The grid, its columns sized to their text, drawn into a picture.
wxImage SaveGridPicture(wxGrid* grid, const std::string& name)
{
   // The false keeps the fitted widths from also becoming the columns' minimum widths, so later
   // resizing stays free.
   grid->AutoSizeColumns(false);
   return RenderGridPicture(grid, name);
}

// A crystal window shown in a frame, as on the main window's "Crystals" page.
class CrystalWindowTest : public CrystalPageTest
{
protected:
   CrystalWindowTest() : CrystalPageTest("tarsel_wxcrystal_", wxSize(900, 800)) {}
   // cubic10 with the given atomic powers (no atom) and its window.
   WXCrystal* Show(std::unique_ptr<Crystal> crystal)
   {
      // Ownership of the crystal passes on here. From this point the tests reach it through
      // mCrystal and its window through mWin, not through the argument. The check below is an
      // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
      WXCrystal* win = ShowCrystal(std::move(crystal));
      EXPECT_NE(win, nullptr);
      return win;
   }
   // Each string serves as both name and symbol of a power whose Biso is 1.0, and the order of the
   // list fixes the indices used later: with {"Ti", "O"}, Power(0) is Ti and Power(1) is O. An
   // empty list gives a crystal without powers.
   WXCrystal* ShowCubic10(std::initializer_list<const char*> powers = {})
   {
      QuietOutput quiet;
      auto c = std::make_unique<Crystal>(10, 10, 10, "P1");
      c->SetName("cubic10");
      for (const char* p : powers) c->InsertScatteringPower(new ScatteringPowerAtom(p, p, 1.0));
      return Show(std::move(c));
   }
   // Looks the power up by its present position at each call, so an index means another power once
   // one before it is removed. Keep a reference, as the tests do with p and s, when the same
   // object is needed over several steps.
   ScatteringPower& Power(int i) { return mCrystal->GetScatteringPowerRegistry().GetObj(i); }
   // Sends the menu event straight to the crystal window, without opening a menu. The tests check
   // the result on the very next line, so they count on the command being finished when this
   // returns.
   void Command(int id) { SendCommand(mWin, wxEVT_MENU, id); }
   const WXCrystal::MenuIds& Ids() const { return WXCrystal::Ids(); }
   // The crystal as XML text, taken from the model and not from the window. Tests search it for
   // single attributes, or compare two whole texts to show that nothing changed.
   std::string SaveXML()
   {
      std::ostringstream os;
      mCrystal->XMLOutput(os, 0);
      return os.str();
   }
};
} // namespace

// Checks a freshly built window from the outside in: title and space-group row, menus, the nested
// window of a power, and last the 3D view preference that construction leaves in the
// configuration.
TEST_F(CrystalWindowTest, RowsMenusAndRedTitle)
{
   ShowCubic10({"O"});
   EXPECT_EQ(mWin->GetTitle()->GetControl()->GetForegroundColour(), wxColour(255, 0, 0));
   EXPECT_EQ(mWin->GetTitle()->GetControl()->GetSize().GetWidth(), 400);
   EXPECT_EQ(mWin->GetSpaceGroupField()->GetValue(), "P 1");
   EXPECT_EQ(mWin->GetTitle()->GetLabelControl()->GetForegroundColour(), wxColour(255, 0, 0));
   WXCrystMenuBar* bar = mWin->GetMenuBar();
   ASSERT_NE(bar->GetMenu(ID_MENU_FILE), nullptr);
   EXPECT_NE(bar->GetMenu(ID_MENU_FILE)->FindItem(Ids().exportCif), nullptr);
   // Searching by label returns the item's id, or wxNOT_FOUND, so one comparison covers both the
   // wording of the label and the id behind it.
   EXPECT_EQ(
      bar->GetMenu(ID_MENU_PARAMETERS)->FindItem("Set Relative Limits On All XYZ Parameters"),
      Ids().relativeLimits);
   EXPECT_EQ(bar->GetMenu(ID_MENU_PARAMETERS)->FindItem("Fix all"), ID_MENU_FIX_ALL);
   // The power's window is in the crystal window, with its symbol field.
   WXScatteringPowerAtom* powerWin =
      dynamic_cast<WXScatteringPowerAtom*>(TokenWindow(Power(0).WXGet()));
   // TokenWindow gives a general window and the cast gives null for another class, so this also
   // checks that an atomic power got the atomic kind of window.
   ASSERT_NE(powerWin, nullptr);
   EXPECT_TRUE(mWin->IsDescendant(powerWin));
   EXPECT_EQ(powerWin->GetSymbolField()->GetValue(), "O");
   EXPECT_EQ(powerWin->GetTitle()->GetControl()->GetForegroundColour(), wxColour(0, 200, 0));
   // The preference is written at the first window, and no view opens.
   bool open = true;
   // Read returns true only if the key exists, which shows that the window wrote it. Because open
   // starts as true, the false found next must come from the stored value and not from the
   // variable's initial state.
   EXPECT_TRUE(wxConfigBase::Get()->Read("Crystal/BOOL/Automatically open crystal 3D view", &open));
   EXPECT_FALSE(open);
   // The view opens through later events, not inside the constructor, so a null pointer means
   // something only after events have had time to run.
   PumpEvents(50);
   EXPECT_EQ(mWin->Get3DView(), nullptr);
}

// Follows an atom list from the file to the console messages, the model, the XML, the atom windows
// and a CIF export, then tries a file that must be rejected. The crystal starts without powers, so
// the import has to create them.
TEST_F(CrystalWindowTest, AtomListImportThroughTheMenu)
{
   ShowCubic10();
   // Each line is symbol, x, y, z and occupancy. The number in an atom's name counts all atoms,
   // not those of one element: the lines O, O, Si give O1, O2 and Si3, not Si1. The two O lines
   // need a single power.
   WriteFile(Path("atoms.txt"), "O 0.1 0.2 0.3 1\nO 0.4 0.5 0.6 1\nSi 0 0 0 1");
   {
      CoutCapture out;
      // The macro runs the command and answers the dialogs it opens with the listed expectations,
      // in order. A dialog that is missing or of another kind fails the test, so the list is also
      // a check of the sequence.
      wxTEST_DIALOG(Command(Ids().importAtomList), wxExpectModal<wxFileDialog>(Path("atoms.txt")));
      EXPECT_NE(out.Text().find("Scattering power O not found, creating it..."), std::string::npos);
      EXPECT_NE(out.Text().find("Scattering power Si not found, creating it..."),
                std::string::npos);
      EXPECT_NE(out.Text().find("O1: 0.1, 0.2, 0.3"), std::string::npos);
      EXPECT_NE(out.Text().find("Si3: 0, 0, 0"), std::string::npos);
   }
   ASSERT_EQ(mCrystal->GetNbScatterer(), 3);
   const std::string xml = SaveXML();
   for (const char* s : {"Name=\"O1\"", "Name=\"O2\"", "Name=\"Si3\""})
      EXPECT_NE(xml.find(s), std::string::npos) << s;
   EXPECT_NE(xml.find("<ScatteringPowerAtom Name=\"O\""), std::string::npos) << xml.substr(0, 2000);
   EXPECT_NE(xml.find("<ScatteringPowerAtom Name=\"Si\""), std::string::npos);
   // Every atom has its window with the power's name on its button.
   WXAtom* si = dynamic_cast<WXAtom*>(TokenWindow(mCrystal->GetScatterer(2).WXGet()));
   // An ASSERT, since the pointer is used on the next line; a null here would crash the whole test
   // program instead of failing one test.
   ASSERT_NE(si, nullptr);
   EXPECT_EQ(si->GetPowerChoice()->GetButton()->GetLabel(), "Si");

   // "Save as CIF" lists the atoms.
   wxTEST_DIALOG(Command(Ids().exportCif), wxExpectModal<wxFileDialog>(Path("out.cif")));
   const std::string cif = ReadFile(Path("out.cif"));
   for (const char* s : {"O1", "O2", "Si3"}) EXPECT_NE(cif.find(s), std::string::npos) << s;

   // A file that begins with the header adds nothing.
   WriteFile(Path("header.txt"), "Element x y z occup\nO 0.1 0.2 0.3 1\n");
   {
      QuietOutput quiet;
      wxTEST_DIALOG(Command(Ids().importAtomList), wxExpectModal<wxFileDialog>(Path("header.txt")));
   }
   // Still the three atoms of the first import: the valid O line after the header is not taken
   // either.
   EXPECT_EQ(mCrystal->GetNbScatterer(), 3);
   SaveScreenshot(mFrame, "crystal_window_atoms");
}

// Runs imports and exports that must fail, each answered with a message box, and ends with an
// export that succeeds from the same window. message and caption are filled again by each box, so
// they have to be checked before the next command.
TEST_F(CrystalWindowTest, FileErrorsAreShownAndTheProgramGoesOn)
{
   ShowCubic10({"O"});
   std::string message, caption;
   {
      QuietOutput quiet;
      NoSave noSave;
      // Two dialogs in a fixed order: the file choice is accepted with a path that does not exist,
      // and the error box comes after it.
      wxTEST_DIALOG(Command(Ids().importAtomList), wxExpectModal<wxFileDialog>(Path("missing.txt")),
                    ExpectMessageBox(&message, &caption));
   }
   EXPECT_NE(message.find("WXCrystal::OnMenuAddScatterer() : Error opening file for input:"),
             std::string::npos);
   EXPECT_NE(message.find("missing.txt"), std::string::npos);
   // A malformed Z-matrix: the reader's error, nothing added.
   WriteFile(Path("bad.fhz"), "title\n2\nC 1\nC 1 notanumber\n");
   {
      QuietOutput quiet;
      NoSave noSave;
      // The file announces 2 atoms, the first line is readable and the second has a word where a
      // distance belongs. The reader therefore fails half way, after it has already accepted an
      // atom.
      wxTEST_DIALOG(Command(Ids().importFHZ), wxExpectModal<wxFileDialog>(Path("bad.fhz")),
                    ExpectMessageBox(&message, &caption));
   }
   EXPECT_NE(message.find("bad.fhz"), std::string::npos) << message;
   // Zero, not one: the atom read before the bad line must not stay behind as part of an
   // unfinished molecule.
   EXPECT_EQ(mCrystal->GetNbScatterer(), 0);
   // An export that cannot write its file says so.
   wxTEST_DIALOG(Command(Ids().exportCif), wxExpectModal<wxFileDialog>(Path("no/such/dir/x.cif")),
                 ExpectMessageBox(&message, &caption));
   EXPECT_EQ(caption, "Save failed");
   EXPECT_NE(message.find("x.cif"), std::string::npos);
   wxTEST_DIALOG(Command(Ids().exportText), wxExpectModal<wxFileDialog>(Path("no/such/dir/x.txt")),
                 ExpectMessageBox(&message, &caption));
   EXPECT_EQ(caption, "Save failed");
   // The text export writes the description and the distances.
   {
      QuietOutput quiet;
      wxTEST_DIALOG(Command(Ids().exportText), wxExpectModal<wxFileDialog>(Path("c.txt")));
   }
   EXPECT_NE(ReadFile(Path("c.txt")).find("cubic10"), std::string::npos);
}

// One long sequence on a single crystal, where each step relies on the state left by the one
// before. Dialog answers are positions in the list at that moment, so adding or removing a step
// shifts the later indices.
TEST_F(CrystalWindowTest, PowersAndAtomsAddedRemovedAndDuplicated)
{
   ShowCubic10({"Ti", "O"});
   {
      QuietOutput quiet;
      Command(Ids().newAtomicPower);
      Command(Ids().newSpherePower);
   }
   // Two powers from the start and two new ones. New ones go to the end, so the atomic one is
   // Power(2) and the sphere is Power(3).
   ASSERT_EQ(mCrystal->GetScatteringPowerRegistry().GetCount(), 4);
   EXPECT_EQ(Power(2).GetName(), "Change me");
   EXPECT_EQ(Power(2).GetSymbol(), "H");
   EXPECT_EQ(Power(3).GetClassName(), "ScatteringPowerSphere");
   EXPECT_NE(dynamic_cast<WXScatteringPowerSphere*>(TokenWindow(Power(3).WXGet())), nullptr);

   // "Add Atom" with Ti: "Change Me!" at the origin.
   wxArrayString items;
   // Answers with entry 0, which is Ti, and copies the offered entries into items so that the list
   // itself can be checked.
   wxTEST_DIALOG(Command(Ids().addAtom), wxExpectModal<wxSingleChoiceDialog>(0, wxID_OK, &items));
   ASSERT_EQ(mCrystal->GetNbScatterer(), 1);
   // Four entries, so the sphere power is offered as well as the three atomic ones. An entry reads
   // class name, colon, power name.
   EXPECT_EQ(items.size(), 4u);
   EXPECT_EQ(items[0], "ScatteringPowerAtom:Ti");
   Scatterer& atom = mCrystal->GetScatterer(0);
   EXPECT_EQ(atom.GetName(), "Change Me!");
   // Gives the atom a name of its own, so that the searches below can tell it from its duplicate.
   atom.SetName("Ti1");
   // Cancelled: nothing.
   wxTEST_DIALOG(Command(Ids().addAtom), wxExpectModal<wxSingleChoiceDialog>(0, wxID_CANCEL));
   EXPECT_EQ(mCrystal->GetNbScatterer(), 1);

   wxTEST_DIALOG(Command(Ids().copyScatterer), wxExpectModal<wxSingleChoiceDialog>(0));
   ASSERT_EQ(mCrystal->GetNbScatterer(), 2);
   const std::string xml = SaveXML();
   // The closing quote is part of both search texts. Without it, a search for Ti1 would also match
   // Ti1(copy), and the comparison of the two positions would prove nothing.
   const size_t copy = xml.find("Name=\"Ti1(copy)\""), original = xml.find("Name=\"Ti1\"");
   ASSERT_NE(copy, std::string::npos);
   ASSERT_NE(original, std::string::npos);
   EXPECT_LT(copy, original);
   // The renamed original shows its new name.
   WXAtom* first = dynamic_cast<WXAtom*>(TokenWindow(mCrystal->GetScatterer(0).WXGet()));
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->GetTitle()->GetValue(), "Ti1(copy)");

   // Ti is used: refused with a message, kept.
   std::string message, caption;
   // Entry 0 is Ti, which both scatterers use. The choice is accepted first and the refusal comes
   // in a second dialog, hence two expectations.
   wxTEST_DIALOG(Command(Ids().deletePower), wxExpectModal<wxSingleChoiceDialog>(0),
                 ExpectMessageBox(&message, &caption));
   EXPECT_EQ(message, "This Scattering Power is still used !");
   EXPECT_EQ(caption, "Whooops");
   EXPECT_EQ(mCrystal->GetScatteringPowerRegistry().GetCount(), 4);
   // O is not: removed, also from the XML.
   {
      QuietOutput quiet;
      wxTEST_DIALOG(Command(Ids().deletePower), wxExpectModal<wxSingleChoiceDialog>(1));
   }
   EXPECT_EQ(mCrystal->GetScatteringPowerRegistry().GetCount(), 3);
   EXPECT_EQ(SaveXML().find("<ScatteringPowerAtom Name=\"O\""), std::string::npos);

   // Removes entry 1, which is Ti1. The scatterer left at index 0 is the one called Ti1(copy), as
   // the next lines confirm.
   wxTEST_DIALOG(Command(Ids().deleteScatterer), wxExpectModal<wxSingleChoiceDialog>(1));
   ASSERT_EQ(mCrystal->GetNbScatterer(), 1);
   EXPECT_EQ(mCrystal->GetScatterer(0).GetName(), "Ti1(copy)");
   PumpEvents(20);

   Command(Ids().addMolecule);
   ASSERT_EQ(mCrystal->GetNbScatterer(), 2);
   EXPECT_EQ(mCrystal->GetScatterer(1).GetName(), "Molecule");
   EXPECT_EQ(mCrystal->GetScatterer(1).GetClassName(), "Molecule");
}

// Edits made in the small windows of an atom and of powers must reach the model and leave the
// other properties alone.
TEST_F(CrystalWindowTest, AtomAndPowerWindows)
{
   ShowCubic10({"Ti", "O"});
   // The occupancy 0.5 and the three different coordinates are chosen so that a value that was
   // reset or swapped by the change of power would show up below.
   mCrystal->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Ti1", &Power(0), 0.5f));
   PumpEvents(10);
   WXAtom* atomWin = dynamic_cast<WXAtom*>(TokenWindow(mCrystal->GetScatterer(0).WXGet()));
   ASSERT_NE(atomWin, nullptr);
   EXPECT_EQ(atomWin->GetTitle()->GetControl()->GetForegroundColour(), wxColour(0, 100, 0));
   wxTEST_DIALOG(SendCommand(atomWin, wxEVT_BUTTON, WXAtom::IdPowerChoice()),
                 wxExpectModal<wxSingleChoiceDialog>(1));
   const Atom& atom = dynamic_cast<const Atom&>(mCrystal->GetScatterer(0));
   // Compares addresses: the atom must point to the crystal's own O power, not to an equal copy of
   // it.
   EXPECT_EQ(atom.GetScatteringPowerPtr(), &Power(1));
   EXPECT_EQ(atom.GetName(), "Ti1");
   EXPECT_FLOAT_EQ(atom.GetY(), 0.2f);
   EXPECT_FLOAT_EQ(atom.GetOccupancy(), 0.5f);
   EXPECT_EQ(atomWin->GetPowerChoice()->GetButton()->GetLabel(), "O");
   // The new parameters have fields again: typing x moves the atom.
   PumpEvents(20);
   // The parameter is looked up only now, after the power was changed and events have run. A
   // pointer taken before the change could belong to a parameter that has since been replaced.
   RefinablePar* x = mCrystal->GetScatterer(0).GetPar("x");
   ASSERT_NE(x, nullptr);
   WXFieldRefPar* xField = dynamic_cast<WXFieldRefPar*>(TokenWindow(x->WXGet()));
   ASSERT_NE(xField, nullptr);
   EXPECT_TRUE(atomWin->IsDescendant(xField));
   TypeAndCommit(xField->GetControl(), "0.7");
   EXPECT_FLOAT_EQ(atom.GetX(), 0.7f);

   // "Symbol:" Fe on a power named "Change me" keeps the name and Biso.
   {
      QuietOutput quiet;
      Command(Ids().newAtomicPower);
   }
   ScatteringPower& p = Power(2);
   // Set before the symbol is typed, so that a Biso reset by the new symbol would be noticed.
   p.SetBiso(1.5f);
   WXScatteringPowerAtom* pw = dynamic_cast<WXScatteringPowerAtom*>(TokenWindow(p.WXGet()));
   ASSERT_NE(pw, nullptr);
   TypeAndCommit(pw->GetSymbolField()->GetControl(), "Fe");
   EXPECT_EQ(p.GetSymbol(), "Fe");
   EXPECT_EQ(p.GetName(), "Change me");
   EXPECT_FLOAT_EQ(p.GetBiso(), 1.5f);
   // 26 is the atomic number of iron, so the element data were looked up again and not just the
   // text of the symbol stored.
   EXPECT_EQ(dynamic_cast<ScatteringPowerAtom&>(p).GetAtomicNumber(), 26);

   // Sphere colour: no clamping; a cancelled dialog changes nothing.
   {
      QuietOutput quiet;
      Command(Ids().newSpherePower);
   }
   ScatteringPower& s = Power(3);
   WXScatteringPowerSphere* sw = dynamic_cast<WXScatteringPowerSphere*>(TokenWindow(s.WXGet()));
   ASSERT_NE(sw, nullptr);
   // One dialog per component, in the order red, green, blue. 1.5 lies above the usual maximum of
   // 1 and is kept as typed.
   wxTEST_DIALOG(SendCommand(sw, wxEVT_MENU, WXScatteringPowerSphere::IdSetColour()),
                 wxExpectModal<wxTextEntryDialog>("1.5"), wxExpectModal<wxTextEntryDialog>("0.25"),
                 wxExpectModal<wxTextEntryDialog>("0"));
   EXPECT_FLOAT_EQ(s.GetColourRGB()[0], 1.5f);
   EXPECT_FLOAT_EQ(s.GetColourRGB()[1], 0.25f);
   EXPECT_FLOAT_EQ(s.GetColourRGB()[2], 0.0f);
   wxTEST_DIALOG(SendCommand(sw, wxEVT_MENU, WXScatteringPowerSphere::IdSetColour()),
                 wxExpectModal<wxTextEntryDialog>("0.1"), wxExpectModal<wxTextEntryDialog>("0.2"),
                 wxExpectModal<wxTextEntryDialog>("0.3", wxID_CANCEL));
   // Red and green were accepted as 0.1 and 0.2 before the cancel, yet the old 1.5 and 0.25
   // remain: the colour is set as a whole after the last dialog, or not at all.
   EXPECT_FLOAT_EQ(s.GetColourRGB()[0], 1.5f);
   EXPECT_FLOAT_EQ(s.GetColourRGB()[1], 0.25f);
}

// The cell has three different edges, 10, 20 and 5, so a limit or a length applied to the wrong
// axis gives a wrong number. The crystal is then taken through a new space group, an edited edge
// and an imported molecule.
TEST_F(CrystalWindowTest, RelativeLimitsSpaceGroupAndZMatrix)
{
   {
      QuietOutput quiet;
      auto c = std::make_unique<Crystal>(10, 20, 5, "P1");
      c->SetName("ortho");
      auto* o = new ScatteringPowerAtom("O", "O", 1.0);
      c->InsertScatteringPower(o);
      c->InsertScatterer(new Atom(0.3f, 0.4f, 0.5f, "O1", o, 1));
      Show(std::move(c));
   }
   // The entry is a distance in the unit of the cell edges, and its sign is dropped. Dividing by
   // the edge gives the fractional half-width: 0.5/10 = 0.05 for x, 0.5/20 = 0.025 for y and 0.5/5
   // = 0.1 for z. Max minus Min is twice that: 0.1, 0.05 and 0.2.
   wxTEST_DIALOG(Command(Ids().relativeLimits), wxExpectModal<wxTextEntryDialog>("-0.5"));
   const Scatterer& o1 = mCrystal->GetScatterer(0);
   EXPECT_NEAR(o1.GetPar("x")->GetMax() - o1.GetPar("x")->GetMin(), 0.1, 1e-6);
   EXPECT_NEAR(o1.GetPar("y")->GetMax() - o1.GetPar("y")->GetMin(), 0.05, 1e-6);
   EXPECT_NEAR(o1.GetPar("z")->GetMax() - o1.GetPar("z")->GetMin(), 0.2, 1e-6);
   const std::string xml = SaveXML();
   // x is 0.3, so its limits are 0.3 - 0.05 = 0.25 and 0.3 + 0.05 = 0.35. The search text stops
   // after 0.35 without a closing quote, because the float may be written with more digits.
   EXPECT_NE(xml.find("Limited=\"1\" Min=\"0.25\" Max=\"0.35"), std::string::npos)
      << xml.substr(xml.find("O1"), 600);
   // Cancelled: the limits stay.
   wxTEST_DIALOG(Command(Ids().relativeLimits), wxExpectModal<wxTextEntryDialog>("3", wxID_CANCEL));
   // Had the cancelled 3 been used, the width would be 2 * 3/10 = 0.6.
   EXPECT_NEAR(o1.GetPar("x")->GetMax() - o1.GetPar("x")->GetMin(), 0.1, 1e-6);

   // A new space group keeps the cell and the name.
   {
      QuietOutput quiet;
      TypeAndCommit(mWin->GetSpaceGroupField()->GetControl(), "P 21 21 21");
   }
   EXPECT_EQ(mCrystal->GetSpaceGroup().GetSymbol(), "P 21 21 21");
   EXPECT_FLOAT_EQ(mCrystal->GetLatticeParameter(0), 10);
   EXPECT_FLOAT_EQ(mCrystal->GetLatticeParameter(1), 20);
   EXPECT_FLOAT_EQ(mCrystal->GetLatticeParameter(2), 5);
   // Indices 0 to 2 are the edges and index 4 is an angle in radians, so a right angle reads as
   // M_PI / 2.
   EXPECT_NEAR(mCrystal->GetLatticeParameter(4), M_PI / 2, 1e-6);
   EXPECT_EQ(mCrystal->GetName(), "ortho");
   EXPECT_EQ(mWin->GetSpaceGroupField()->GetValue(), "P 21 21 21");
   EXPECT_NE(SaveXML().find("P 21 21 21"), std::string::npos);
   // The lattice fields still edit the cell.
   WXFieldRefPar* aField =
      dynamic_cast<WXFieldRefPar*>(TokenWindow(mCrystal->GetPar("a")->WXGet()));
   // The field is fetched after the change of space group, so this also shows that the parameter a
   // still has a window of its own.
   ASSERT_NE(aField, nullptr);
   TypeAndCommit(aField->GetControl(), "11");
   EXPECT_FLOAT_EQ(mCrystal->GetLatticeParameter(0), 11);

   // A Fenske-Hall Z-matrix from the data becomes a molecule named after the file.
   const std::string fhz = std::string(TARSEL_SHARED_DATA) + "/zmatrix/aminoquinoline.fhz";
   {
      QuietOutput quiet;
      wxTEST_DIALOG(Command(Ids().importFHZ), wxExpectModal<wxFileDialog>(fhz));
   }
   ASSERT_EQ(mCrystal->GetNbScatterer(), 2);
   const Molecule* mol = dynamic_cast<const Molecule*>(&mCrystal->GetScatterer(1));
   ASSERT_NE(mol, nullptr);
   // The whole file name with its extension becomes the name; the folder is left out.
   EXPECT_EQ(mol->GetName(), "aminoquinoline.fhz");
   // Agrees with the formula of aminoquinoline, C9H8N2: 9 + 8 + 2 = 19 atoms, hydrogens included.
   EXPECT_EQ(mol->GetAtomList().size(), 19u);
   EXPECT_NE(TokenWindow(mol->WXGet()), nullptr);
   EXPECT_NE(SaveXML().find("<Molecule Name=\"aminoquinoline.fhz\""), std::string::npos);
}

#if __has_include("Delmora/molecule/Polyhedra.h")
// A central power named like a ligand ("Cl1", the first chlorine of the octahedron): the
// builder's error in a message box, the crystal as it was, the window still in use.
TEST_F(CrystalWindowTest, PolyhedronWithARefusedAtomIsReportedAndAddsNothing)
{
   {
      QuietOutput quiet;
      auto c = std::make_unique<Crystal>(10, 10, 10, "P1");
      c->SetName("cubic10");
      // The name and the symbol differ on purpose: the element is S, but the name is the one the
      // builder will want for its first ligand. Error messages and the clash itself go by the
      // name.
      ScatteringPowerAtom* sulfur = new ScatteringPowerAtom("Cl1", "S", 1.0);
      c->InsertScatteringPower(sulfur);
      c->InsertScatteringPower(new ScatteringPowerAtom("Cl", "Cl", 1.0));
      c->InsertScatterer(new Atom(0.1, 0.2, 0.3, "S1", sulfur, 1));
      Show(std::move(c));
   }
   // Taken before the command, to be compared as a whole afterwards. That also catches changes the
   // scatterer count misses, such as a stray power or an altered limit.
   const std::string before = SaveXML();
   std::string message, caption;
   {
      QuietOutput quiet;
      NoSave noSave;
      // Centre, ligand, bond length, then the error box: the clash is reported only after all
      // three answers are in. Entry 0 is the power named Cl1 and entry 1 is Cl.
      wxTEST_DIALOG(Command(Ids().polyhedra[1]), wxExpectModal<wxSingleChoiceDialog>(0),
                    wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxTextEntryDialog>("2.0"),
                    ExpectMessageBox(&message, &caption));
   }
   EXPECT_NE(message.find("MakeOctahedron(): cannot build Molecule:"), std::string::npos)
      << message;
   EXPECT_NE(message.find("\"Cl1\""), std::string::npos) << message;
   EXPECT_EQ(mCrystal->GetNbScatterer(), 1);
   EXPECT_EQ(SaveXML(), before);
   // The window goes on: a sound octahedron is added next.
   {
      QuietOutput quiet;
      // The same command with Cl as centre too. Its name differs from the numbered ligand names,
      // so nothing clashes.
      wxTEST_DIALOG(Command(Ids().polyhedra[1]), wxExpectModal<wxSingleChoiceDialog>(1),
                    wxExpectModal<wxSingleChoiceDialog>(1),
                    wxExpectModal<wxTextEntryDialog>("2.0"));
   }
   ASSERT_EQ(mCrystal->GetNbScatterer(), 2);
   // Six corners and the centre.
   EXPECT_EQ(dynamic_cast<const Molecule&>(mCrystal->GetScatterer(1)).GetAtomList().size(), 7u);
   SaveScreenshot(mFrame, "crystal_window_after_refused_polyhedron");
}
#endif

// Depends on the build: where the polyhedra header is found, the commands are run and checked;
// elsewhere the menu item must still exist but be disabled.
TEST_F(CrystalWindowTest, PolyhedraCommands)
{
   ShowCubic10({"Ti", "O"});
   wxMenu* menu = nullptr;
   const wxMenuItem* item =
      mWin->GetMenuBar()->GetMenu(ID_MENU_PARAMETERS)->FindItem(Ids().polyhedra[1], &menu);
   EXPECT_EQ(item, nullptr); // not in the "Parameters" menu
   wxMenuItem* octahedron = nullptr;
   // Goes through the menus of the bar because only the id is known, not the menu that holds it.
   // FindItem returns null where the id is absent, so octahedron stays null if no menu has it.
   for (auto& m : mWin->GetMenuBar()->mvpMenu)
      if (wxMenuItem* it = m.second.first->FindItem(Ids().polyhedra[1])) octahedron = it;
   ASSERT_NE(octahedron, nullptr);
   EXPECT_EQ(octahedron->GetItemLabelText(), "Add Octahedron");
#if __has_include("Delmora/molecule/Polyhedra.h")
   ASSERT_TRUE(octahedron->IsEnabled());
   wxArrayString items;
   {
      CoutCapture out;
      wxTEST_DIALOG(Command(Ids().polyhedra[1]), wxExpectModal<wxSingleChoiceDialog>(0),
                    wxExpectModal<wxSingleChoiceDialog>(1),
                    wxExpectModal<wxTextEntryDialog>("1.95"));
      EXPECT_FALSE(out.Text().empty()); // the restraint status
   }
   ASSERT_EQ(mCrystal->GetNbScatterer(), 1);
   const Molecule& mol = dynamic_cast<const Molecule&>(mCrystal->GetScatterer(0));
   // The name is made of the centre, the ligand and the number of corners.
   EXPECT_EQ(mol.GetName(), "TiO6");
   EXPECT_EQ(mol.GetAtomList().size(), 7u);
   ASSERT_EQ(mol.GetBondList().size(), 6u);
   for (const MolBond* b : mol.GetBondList()) EXPECT_FLOAT_EQ(b->GetLength0(), 1.95f);
   // Cancelling the bond length adds nothing.
   wxTEST_DIALOG(Command(Ids().polyhedra[0]), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(1),
                 wxExpectModal<wxTextEntryDialog>("1.6", wxID_CANCEL));
   EXPECT_EQ(mCrystal->GetNbScatterer(), 1);
   // Every shape: its name and its atoms, the ligands at the bond length asked.
   const int corners[8] = {4, 6, 3, 4, 8, 8, 6, 12};
   // corners[i] belongs to the command polyhedra[i], so the two orders must match. One octahedron
   // is already there: for i = 0 the count becomes 2 and the new molecule is at index 1, hence i +
   // 2 and i + 1 below.
   for (int i = 0; i < 8; ++i)
   {
      {
         QuietOutput quiet;
         wxTEST_DIALOG(Command(Ids().polyhedra[i]), wxExpectModal<wxSingleChoiceDialog>(0),
                       wxExpectModal<wxSingleChoiceDialog>(1),
                       wxExpectModal<wxTextEntryDialog>("2"));
      }
      ASSERT_EQ(mCrystal->GetNbScatterer(), i + 2);
      const Molecule& m = dynamic_cast<const Molecule&>(mCrystal->GetScatterer(i + 1));
      EXPECT_EQ(m.GetName(), "TiO" + std::to_string(corners[i]));
      // The corners plus the central atom: for i = 7, 12 + 1 = 13.
      EXPECT_EQ(m.GetAtomList().size(), size_t(corners[i] + 1)) << i;
      EXPECT_FLOAT_EQ(m.GetBondList()[0]->GetLength0(), 2.0f) << i;
   }
#else
   EXPECT_FALSE(octahedron->IsEnabled());
#endif
}

// The three grids are a second view of the crystal's powers. Edits in a cell must reach the model
// and the mirrored cell, and changes in the model must reach the rows, also after the frame is
// closed and opened again.
TEST_F(CrystalWindowTest, ParameterGrids)
{
   ShowCubic10({"O", "Si"});
   {
      QuietOutput quiet;
      // Present so that the row counts below can show that a sphere power gets no row: three
      // powers, but two rows.
      mCrystal->InsertScatteringPower(new ScatteringPowerSphere());
   }
   Command(Ids().showGrids);
   wxFrame* frame = mWin->GetGridFrame();
   ASSERT_NE(frame, nullptr);
   EXPECT_EQ(frame->GetTitle(), "Scattering Powers parameters for: cubic10");
   // The frame does not hand out its notebook, so it is found as the parent of one of its pages.
   wxNotebook* book = dynamic_cast<wxNotebook*>(mWin->GetPowerGrid()->GetParent());
   ASSERT_NE(book, nullptr);
   ASSERT_EQ(book->GetPageCount(), 3u);
   EXPECT_EQ(book->GetPageText(0), "Scattering Powers");
   EXPECT_EQ(book->GetPageText(1), "AntiBump");
   EXPECT_EQ(book->GetPageText(2), "BondValence");
   EXPECT_EQ(book->GetSelection(), 0);
   wxGrid* pg = mWin->GetPowerGrid();
   wxGrid* ab = mWin->GetAntiBumpGrid();
   wxGrid* bv = mWin->GetBondValenceGrid();
   EXPECT_EQ(pg->GetNumberRows(), 2);
   EXPECT_EQ(pg->GetNumberCols(), 7);
   EXPECT_EQ(ab->GetNumberRows(), 2);
   EXPECT_EQ(ab->GetNumberCols(), 2);
   EXPECT_EQ(bv->GetNumberRows(), 2);
   EXPECT_EQ(bv->GetNumberCols(), 2);
   EXPECT_EQ(pg->GetRowLabelValue(0), "O");
   EXPECT_EQ(pg->GetRowLabelValue(1), "Si");
   EXPECT_EQ(pg->GetColLabelValue(6), "#ghost");
   EXPECT_EQ(ab->GetColLabelValue(1), "Si");
   EXPECT_EQ(pg->GetCellValue(0, 0), "1.000000");
   // A pair without a distance is shown as an empty cell, not as zero.
   EXPECT_EQ(ab->GetCellValue(0, 1), "");

   // The pair O-Si has two cells, (0,1) and (1,0). Typing into one must fill both, and the text is
   // rewritten with six decimals.
   ChangeGridCell(ab, 0, 1, "2.5");
   EXPECT_EQ(ab->GetCellValue(0, 1), "2.500000");
   EXPECT_EQ(ab->GetCellValue(1, 0), "2.500000");
   EXPECT_NEAR(mCrystal->GetAntiBumpDistance(Power(0), Power(1)), 2.5, 1e-5);
   EXPECT_NE(SaveXML().find("AntiBumpDistance"), std::string::npos);
   // Zero removes the distance instead of storing it, and this time the entry is made in the other
   // cell of the pair. The model then answers with a negative number, which stands for no
   // distance.
   ChangeGridCell(ab, 1, 0, "0");
   EXPECT_EQ(ab->GetCellValue(0, 1), "");
   EXPECT_EQ(ab->GetCellValue(1, 0), "");
   EXPECT_LT(mCrystal->GetAntiBumpDistance(Power(0), Power(1)), 0);
   ChangeGridCell(ab, 1, 1, "2.8");
   // A distance on the diagonal, between a power and itself, also allows merging for that pair.
   EXPECT_TRUE(mCrystal->GetAntiBumpAllowMerge(Power(1), Power(1)));
   ChangeGridCell(bv, 1, 0, "1.624");
   EXPECT_EQ(bv->GetCellValue(0, 1), "1.624000");
   EXPECT_NEAR(mCrystal->GetBondValenceR0(Power(0), Power(1)), 1.624, 1e-5);
   // Column 0 is Biso and column 2 is the first colour component, as the checks against the model
   // show.
   ChangeGridCell(pg, 1, 2, "0.5");
   EXPECT_FLOAT_EQ(Power(1).GetColourRGB()[0], 0.5f);
   ChangeGridCell(pg, 0, 0, "2.25");
   EXPECT_FLOAT_EQ(Power(0).GetBiso(), 2.25f);
   ChangeGridCell(ab, 0, 1, "3.1");
   SaveGridPicture(ab, "crystal_parameter_grids_antibump");
   // The 3.1 was needed just for the picture. Clearing it, here with an empty text, leaves 2.8 for
   // Si-Si as the only distance, which the following steps track.
   ChangeGridCell(ab, 0, 1, "");

   // A new atomic power adds a row, and a row and a column to each pair grid.
   {
      QuietOutput quiet;
      Command(Ids().newAtomicPower);
   }
   EXPECT_EQ(pg->GetNumberRows(), 3);
   EXPECT_EQ(ab->GetNumberRows(), 3);
   EXPECT_EQ(ab->GetNumberCols(), 3);
   EXPECT_EQ(ab->GetColLabelValue(2), "Change me");
   // Adding a row and a column must not lose what the existing cells hold.
   EXPECT_EQ(ab->GetCellValue(1, 1), "2.800000");
   // Removing O (row 0) removes the last row and rewrites the others.
   {
      QuietOutput quiet;
      wxTEST_DIALOG(Command(Ids().deletePower), wxExpectModal<wxSingleChoiceDialog>(0));
   }
   ASSERT_EQ(pg->GetNumberRows(), 2);
   EXPECT_EQ(pg->GetRowLabelValue(0), "Si");
   EXPECT_EQ(pg->GetRowLabelValue(1), "Change me");
   EXPECT_EQ(ab->GetColLabelValue(0), "Si");
   // The Si-Si distance was in cell (1,1). With O gone Si moves from row 1 to row 0, and its value
   // has to move with it.
   EXPECT_EQ(ab->GetCellValue(0, 0), "2.800000");
   EXPECT_EQ(bv->GetNumberCols(), 2);

   // Opening again while open does nothing; after closing, a new opening rebuilds the rows.
   Command(Ids().showGrids);
   // The same pointer as before, so no second frame was made.
   EXPECT_EQ(mWin->GetGridFrame(), frame);
   frame->Close(true);
   // Closing a top-level window in wxWidgets only schedules its deletion. Events have to run
   // before the frame is gone and the pointers to it read null.
   PumpEvents(50);
   EXPECT_EQ(mWin->GetPowerGrid(), nullptr);
   EXPECT_EQ(mWin->GetGridFrame(), nullptr);
   Command(Ids().showGrids);
   ASSERT_NE(mWin->GetPowerGrid(), nullptr);
   EXPECT_EQ(mWin->GetPowerGrid()->GetNumberRows(), 2);

   // The value comes back from the crystal, as the grid that showed it before no longer exists.
   EXPECT_EQ(mWin->GetAntiBumpGrid()->GetCellValue(0, 0), "2.800000");
   // Disabling the crystal window disables the grids with it.
   mWin->Enable(false);
   EXPECT_FALSE(mWin->GetPowerGrid()->IsEnabled());
   mWin->Enable(true);
   EXPECT_TRUE(mWin->GetAntiBumpGrid()->IsEnabled());
}

TEST_F(CrystalWindowTest, ParameterGridsScreenshot)
{
   ShowCubic10({"O", "Si", "Ti"});
   // Colour and Biso are set before the grids open, so the grids must read them while they are
   // being filled, not through a later update.
   Power(0).SetColour(1.0f, 0.2f, 0.2f);
   Power(2).SetBiso(0.4f);
   Command(Ids().showGrids);
   ASSERT_NE(mWin->GetGridFrame(), nullptr);
   PumpEvents(100);
   const wxImage image = SaveGridPicture(mWin->GetPowerGrid(), "crystal_parameter_grids");
   // Background and text alone could account for two colours; a third suggests that the grid was
   // really drawn.
   EXPECT_GT(CountColours(image), 2);
   SaveScreenshot(mWin->GetGridFrame(), "crystal_parameter_grids_frame");
}

// Covers the life of the 3D view: no view, one view, a rebuild asked for by another thread,
// closing, reopening, and the crystal destroyed while view and grids are still open.
TEST_F(CrystalWindowTest, ThreeDViewWithAWorkerAndTheWindowGoingFirst)
{
   ShowCubic10({"Ti"});
   mCrystal->InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "Ti1", &Power(0), 1));
   // Without a view there is nobody to handle a request, so the call returns at once instead of
   // waiting.
   EXPECT_EQ(mWin->RebuildGLLists(), ViewUpdateHandshake::Result::NoView);
   Command(Ids().display3D);
   WXGLCrystalCanvas* view = mWin->Get3DView();
   ASSERT_NE(view, nullptr);
   // The view window exists before its OpenGL context can be used. The rebuild and the pixel check
   // below need the context, so the test waits for it, up to 10 seconds.
   ASSERT_TRUE(WaitFor([&] { return view->IsGLReady(); }, 10000));
   Command(Ids().display3D); // a view is open: nothing
   EXPECT_EQ(mWin->Get3DView(), view);
   PumpEvents(50);
   // The starting value for the check after the worker, where a higher count proves that the lists
   // were really compiled again.
   const unsigned long compiled = mWin->GetGLDisplay().GetCompileCount();
   // From a worker: returns once the GUI thread rebuilt the lists.
   std::atomic<int> result{-1};
   std::thread worker([&] { result = int(mWin->RebuildGLLists()); });
   // The worker is blocked until this thread handles its request, so this thread has to keep
   // handling events. Calling join first would leave both waiting for each other. The starting
   // value -1 marks that no result has arrived yet.
   ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }, 10000));
   worker.join();
   EXPECT_EQ(result.load(), int(ViewUpdateHandshake::Result::Updated));
   EXPECT_GT(mWin->GetGLDisplay().GetCompileCount(), compiled);
   // The frame's title follows the crystal's name.
   mCrystal->SetName("renamed");
   // The title is updated in this pass from the model to the window, not by SetName itself.
   mWin->SyncFromModel(true, false);
   EXPECT_EQ(view->GetParent()->GetLabel(), "renamed");
   // Refresh only marks the view for repainting. The events run next do the drawing, and the
   // pixels must be read after that.
   view->Refresh(false);
   PumpEvents(100);
   const wxImage image = view->ReadPixels();
   ASSERT_TRUE(image.IsOk());
   image.SaveFile(ScreenshotDir() + "/crystal_3d_view_from_window.png", wxBITMAP_TYPE_PNG);
   // The grey Ti atom at the centre of the cell.
   EXPECT_GT(CountPixels(image, [](int r, int g, int b) { return r > 60 && g > 60 && b > 60; }),
             200);
   // Closed: the next command opens a new one.
   view->GetParent()->Close(true);
   PumpEvents(50);
   EXPECT_EQ(mWin->Get3DView(), nullptr);
   Command(Ids().display3D);
   ASSERT_NE(mWin->Get3DView(), nullptr);
   // The crystal goes while its view and grids are open: they go with its window.
   Command(Ids().showGrids);
   {
      QuietOutput quiet;
      // Destroying the crystal takes its window along, so mWin must not be used after this line.
      mCrystal.reset();
      PumpEvents(50);
   }
   // Only the test's own frame is left in the wxWidgets list of top-level windows; the frames of
   // the view and of the grids are gone.
   EXPECT_EQ(wxTopLevelWindows.GetCount(), 1u);
}

TEST_F(CrystalWindowTest, PreferenceOpensTheViewAfterConstruction)
{
   // Must be written before the window is made, because that is when the preference takes effect.
   wxConfigBase::Get()->Write("Crystal/BOOL/Automatically open crystal 3D view", true);
   ShowCubic10({"Ti"});
   // The view appears some time after construction, as events are handled, so the test waits for
   // it instead of checking once.
   ASSERT_TRUE(WaitFor([&] { return mWin->Get3DView() != nullptr; }, 5000));
}
