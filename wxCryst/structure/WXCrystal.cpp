/*
 * Runs the editing window of one crystal: menus, cost and lattice fields, space group, registries,
 * three parameter grids and a 3D view. Data comes out of the crystal in two steps: SyncFromModel
 * caches costs and grid rows, then RefreshControls writes the caches into the controls. Edits go
 * the other way through field setters, grid handlers and menu commands, which change the crystal
 * and usually sync again. The grid caches and the list of powers behind them are shared under the
 * window mutex. Grids and view sit in frames of their own, which must be gone before the crystal
 * or this window is.
 */
#include "wxCryst/structure/WXCrystal.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textdlg.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/molecule/Molecule.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/CommandErrors.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXAtom.h"
#include "wxCryst/structure/WXGLCrystalCanvas.h"

#if __has_include("Delmora/molecule/Polyhedra.h")
#include "Delmora/molecule/Polyhedra.h"
// Without the header the macro stays undefined: the polyhedron entries remain in the menu but are
// disabled, and AddPolyhedron compiles to an empty body.
#define TARSEL_HAS_POLYHEDRA 1
#endif

namespace Delmora
{

namespace
{
// Taken at start-up rather than fixed at compile time, so code compares them with if and cannot
// use them as case labels.
const int ID_CRYSTAL_SPACEGROUP = TakeWindowId();
const int ID_CRYSTAL_MENU_SCATT = TakeWindowId();
const int ID_CRYSTAL_MENU_DISPLAY = TakeWindowId();
const int ID_GRID_SCATTPOW = TakeWindowId();
const int ID_GRID_ANTIBUMP = TakeWindowId();
const int ID_GRID_BONDVALENCE = TakeWindowId();

// NaN counts as different from any number and from itself. A field or grid row holding NaN is
// therefore rewritten on each sync, and a cache that starts as NaN is sure to be filled by the
// first one.
bool Differs(const REAL a, const REAL b)
{
   return a != b || std::isnan(a) || std::isnan(b);
}

/// A number shown and edited through two functions (costs and scale factors of the crystal).
class WXFieldAccessor : public WXFieldParBase
{
public:
   // Both functions are called long after construction, from syncs and from edits. What they
   // capture must outlive the field, or DetachModel has to drop them first.
   WXFieldAccessor(wxWindow* parent, const std::string& label, const int width,
                   std::function<REAL()> get, std::function<void(REAL)> set)
      : WXFieldParBase(parent, label, -1, width), mGet(std::move(get)), mSet(std::move(set))
   {
   }
   // Pending text has to be committed in this destructor: in the base destructor the ParseInput
   // override and mSet would no longer exist.
   ~WXFieldAccessor() override { CommitIfPending(this); }
   void SyncFromModel(const bool refreshControls, const bool lockMutex) override
   {
      {
         // The inner block releases the mutex before RefreshControls locks it again below; holding
         // it across that call with lockMutex set would lock the same wxMutex twice.
         WXConditionalLock lock(mMutex, lockMutex);
         if (!mGet) return;
         const REAL v = mGet();
         // The text is rewritten only when the number moved, so an unchanged value leaves the
         // control alone.
         if (Differs(v, mValue))
         {
            mValue = v;
            mNeedUpdateUI = true;
         }
      }
      // On a worker thread the new value is just cached and mNeedUpdateUI stays set; a later
      // RefreshControls on the GUI thread writes it.
      if (refreshControls && wxThread::IsMain()) RefreshControls(lockMutex);
   }
   void RefreshControls(const bool lockMutex) override
   {
      WXConditionalLock lock(mMutex, lockMutex);
      if (!mNeedUpdateUI) return;
      char buf[64];
      // Six decimals: 0.5 is shown as 0.500000, and 0.0000001 as 0.000000 although mValue keeps
      // the full number.
      std::snprintf(buf, sizeof(buf), "%f", double(mValue));
      WriteControlText(wxString::FromAscii(buf));
      mNeedUpdateUI = false;
   }
   void ParseInput() override
   {
      // mValue is left as it was, so the next sync sees the difference and rewrites the text.
      // Typing 2.5 over 1.000000 calls mSet(2.5) while mValue is still 1; the sync then reads 2.5
      // and shows 2.500000.
      if (mSet) mSet(REAL(ParseLeadingDouble(FromWx(mpField->GetValue()))));
   }
   void RevertValue() override {}
   void DetachModel() override
   {
      // Once both functions are empty, SyncFromModel returns early and ParseInput does nothing, so
      // a commit from the destructor can no longer reach a crystal that is gone.
      WXFieldParBase::DetachModel();
      WXConditionalLock lock(mMutex, true);
      mGet = nullptr;
      mSet = nullptr;
   }

private:
   std::function<REAL()> mGet;
   std::function<void(REAL)> mSet;
   // Starts as NaN so that the first sync writes the text even when the model's value is 0.
   REAL mValue = std::nanf("");
};

// A top-level frame goes now, even when it was already queued for deletion.
void DeleteFrameNow(wxFrame* frame)
{
   // A frame closed earlier may still wait in wxPendingDelete. It is taken off that list first,
   // otherwise the idle loop would delete it a second time. Null is accepted.
   if (frame == nullptr) return;
   wxPendingDelete.DeleteObject(frame);
   delete frame;
}

// One polyhedron command: its menu label, the prompts of the two power dialogs, and the corner
// count, which goes into the molecule's name and does not choose the shape.
struct PolyhedronItem
{
   const char* label;
   const char* centralPrompt;
   const char* cornerPrompt;
   int corners;
};

// The index ties three places together: this table, MenuIds::polyhedra and the cases of
// MakePolyhedron. Entry 1, for example, is the octahedron with 6 corners, offered under
// polyhedra[1] and built by case 1. Reordering one means reordering all three.
const PolyhedronItem kPolyhedra[8] = {
   {"Add Tetrahedron",
    "Central atom type (ScatteringPower):", "Corner atom type (ScatteringPower):", 4},
   {"Add Octahedron", "Central atom type (ScatteringPower):", "Corner atom type (ScatteringPower))",
    6},
   {"Add Triangle Plane", "Central atom type (ScatteringPower))",
    "Corner atom type (ScatteringPower))", 3},
   {"Add Square Plane", "Central atom type (ScatteringPower))",
    "Corner atom type (ScatteringPower))", 4},
   {"Add Cube", "Central atom type (ScatteringPower):", "Corner atom type (ScatteringPower))", 8},
   {"Add Antiprism Tetragonal",
    "Central atom type (ScatteringPower):", "Corner atom type (ScatteringPower))", 8},
   {"Add Prism Trigonal", "Central atom type (ScatteringPower))",
    "Corner atom type (ScatteringPower))", 6},
   {"Add Icosahedron",
    "Central atom type (ScatteringPower):", "Corner atom type (ScatteringPower):", 12},
};

#ifdef TARSEL_HAS_POLYHEDRA
// Takes ownership of the builder's raw pointer at once, so the molecule is freed if a later step
// throws before it is inserted.
std::unique_ptr<Molecule> Own(Molecule* m)
{
   return std::unique_ptr<Molecule>(m);
}

// The item is an index into kPolyhedra, and d is the bond length typed by the user.
std::unique_ptr<Molecule> MakePolyhedron(const int item, const ScatteringPower& central,
                                         const ScatteringPower& corner, Crystal& crystal,
                                         const std::string& name, const REAL d)
{
   switch (item)
   {
      case 0:
         return Own(MakeTetrahedron(central, corner, crystal, name, d));
      case 1:
         return Own(MakeOctahedron(central, corner, crystal, name, d));
      case 2:
         return Own(MakeTriangle(central, corner, crystal, name, d));
      case 3:
         return Own(MakeSquarePlane(central, corner, crystal, name, d));
      case 4:
         return Own(MakeCube(central, corner, crystal, name, d));
      case 5:
         return Own(MakeSquareAntiprism(central, corner, crystal, name, d));
      case 6:
         return Own(MakeTrigonalPrism(central, corner, crystal, name, d));
      // Takes index 7, the last entry of the table, and would also take any index outside 0 to 7.
      default:
         return Own(MakeIcosahedron(central, corner, crystal, name, d));
   }
}
#endif

// Both cases are listed because file name matching can be case-sensitive, depending on the
// platform.
const wxString kTextWildcard = "*.txt;*.TXT";
const wxString kCifWildcard = "*.cif;*.CIF";
const wxString kFHZWildcard = "*.fhz;*.FHZ";
const wxString kNamedZMatrixWildcard = "*.zmat;*.ZMAT";

void ReportWriteFailure(wxWindow* parent, const std::string& name)
{
   wxMessageBox(ToWx("Could not write the file:\n" + name), "Save failed",
                wxOK | wxICON_EXCLAMATION, parent);
}
} // namespace

const WXCrystal::MenuIds& WXCrystal::Ids()
{
   // Filled once, on the first call, and shared by all crystal windows. This causes no mix-up
   // because each window binds the ids to its own handlers.
   static const MenuIds ids = []
   {
      MenuIds m;
      // A new plain id in MenuIds must be added to this list too, or it is never given a value by
      // TakeWindowId.
      int* all[] = {&m.exportText,      &m.exportCif,      &m.relativeLimits, &m.showGrids,
                    &m.newAtomicPower,  &m.newSpherePower, &m.deletePower,    &m.addAtom,
                    &m.importAtomList,  &m.addMolecule,    &m.importFHZ,      &m.importNamedZMatrix,
                    &m.deleteScatterer, &m.copyScatterer,  &m.display3D};
      for (int* p : all) *p = TakeWindowId();
      for (int& p : m.polyhedra) p = TakeWindowId();
      return m;
   }();
   return ids;
}

//----------------------------------------------------------------------
// WXCrystalScrolledGridWindow
//----------------------------------------------------------------------
WXCrystalScrolledGridWindow::WXCrystalScrolledGridWindow(wxWindow* parent, WXCrystal* crystalWindow,
                                                         const int id)
   : wxGrid(parent, id), mpWXCrystal(crystalWindow)
{
}

// When the user closes the grid frame, the grid dies before the crystal window, which must then
// drop its pointer and cache. When the crystal window goes first, CloseOwnedFrames calls
// ForgetCrystalWindow beforehand so that this call is not made.
WXCrystalScrolledGridWindow::~WXCrystalScrolledGridWindow()
{
   if (mpWXCrystal != nullptr) mpWXCrystal->ForgetGridWindow(this);
}

//----------------------------------------------------------------------
// WXCrystal
//----------------------------------------------------------------------
WXCrystal::WXCrystal(wxWindow* parent, Crystal* crystal)
   : WXRefinableObj(parent, crystal), mpCrystal(crystal), mpFieldSpacegroup(nullptr),
     mpScattererRegistryWin(nullptr), mpScattPowRegistryWin(nullptr), mpLatticeRow(nullptr),
     mAntiBumpCost(0), mBondValenceCost(0), mpPowerGrid(nullptr), mpAntiBumpGrid(nullptr),
     mpBondValenceGrid(nullptr), mIsWritingGrids(false),
     mpGLDisplay(std::make_unique<CrystalGLDisplay>(*crystal))
{
   mpWXTitle->SetForegroundColour(wxColour(255, 0, 0));
   mpWXTitle->GetControl()->SetForegroundColour(wxColour(255, 0, 0));
   mpWXTitle->SetFieldSize(400, -1);

   const MenuIds& ids = Ids();
   mpMenuBar->AddMenu("File", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ids.exportText, "Save as text");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ids.exportCif, "Save as CIF");
   mpMenuBar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_UNFIX_ALL, "Unfix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_RANDOMIZE, "Randomize Configuration");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ids.relativeLimits,
                          "Set Relative Limits On All XYZ Parameters");
   mpMenuBar->AddMenu("Scatterers", ID_CRYSTAL_MENU_SCATT);
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.showGrids,
                          "Show Scattering Powers Parameters Window");
   mpMenuBar->AddMenuSeparator(ID_CRYSTAL_MENU_SCATT);
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.newAtomicPower, "Add Atomic Scattering Power");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.newSpherePower, "Add Sphere Scattering Power");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.deletePower, "Remove Scattering Power");
   mpMenuBar->AddMenuSeparator(ID_CRYSTAL_MENU_SCATT);
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.addAtom, "Add Atom");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.importAtomList, "Import a List of Atoms");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.addMolecule, "Add Molecule");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.importFHZ,
                          "Import Molecule from Fenske-Hall Z-Matrix");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.importNamedZMatrix,
                          "Import Molecule from a named Z-Matrix");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.deleteScatterer, "Remove Scatterer");
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.copyScatterer, "Duplicate Scatterer");
   mpMenuBar->AddMenuSeparator(ID_CRYSTAL_MENU_SCATT);
   for (int i = 0; i < 8; ++i)
   {
      mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_SCATT, ids.polyhedra[i], kPolyhedra[i].label);
#ifndef TARSEL_HAS_POLYHEDRA
      // The polyhedron builders are not in this build.
      mpMenuBar->GetMenu(ID_CRYSTAL_MENU_SCATT)->Enable(ids.polyhedra[i], false);
#endif
   }
   mpMenuBar->AddMenu("Display", ID_CRYSTAL_MENU_DISPLAY);
   mpMenuBar->AddMenuItem(ID_CRYSTAL_MENU_DISPLAY, ids.display3D, "3D Display");
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   // Costs and their scales
   Crystal* c = crystal;
   wxBoxSizer* antiBumpRow = new wxBoxSizer(wxHORIZONTAL);
   wxBoxSizer* bondValenceRow = new wxBoxSizer(wxHORIZONTAL);
   // The two cost fields read members that SyncFromModel fills, so drawing them does not compute a
   // cost again, and their empty setters ignore typed text because a cost is a result. The two
   // scale fields read and write the crystal directly through the captured pointer.
   WXFieldAccessor* fields[4] = {
      new WXFieldAccessor(
         this, "AntiBump", 100, [this] { return mAntiBumpCost; }, [](REAL) {}),
      new WXFieldAccessor(
         this, "Scale", 50, [c] { return c->GetAntiBumpScale(); },
         [c](REAL v) { c->SetAntiBumpScale(v); }),
      new WXFieldAccessor(
         this, "Bond Valence Cost", 100, [this] { return mBondValenceCost; }, [](REAL) {}),
      new WXFieldAccessor(
         this, "Scale", 50, [c] { return c->GetBondValenceCostScale(); },
         [c](REAL v) { c->SetBondValenceCostScale(v); })};
   // Fields 0 and 1 go to the anti-bump row, 2 and 3 to the bond valence row. Adding them to mList
   // is what includes them in the window's syncs.
   for (int i = 0; i < 4; ++i)
   {
      (i < 2 ? antiBumpRow : bondValenceRow)->Add(fields[i], 0, 0, 0);
      mList.Add(fields[i]);
   }
   mpSizer->Add(antiBumpRow, 0, 0, 0);
   mpSizer->Add(bondValenceRow, 0, 0, 0);

   // The row must exist before AddLatticeFields, which fills it now and again after a change of
   // space group.
   mpLatticeRow = new wxBoxSizer(wxHORIZONTAL);
   mpSizer->Add(mpLatticeRow, 0, 0, 0);
   AddLatticeFields();

   // The field keeps this window as its owner; DetachModel cuts that link with ClearOwner.
   mpFieldSpacegroup = new WXFieldName(this, "SpaceGroup:", this, ID_CRYSTAL_SPACEGROUP, 100);
   mpSizer->Add(mpFieldSpacegroup, 0, 0, 0);
   mList.Add(mpFieldSpacegroup);

   mpScattPowRegistryWin =
      AddMemberWindow(TokenObjWindow(crystal->GetScatteringPowerRegistry().WXCreate(this)));
   mpScattererRegistryWin =
      AddMemberWindow(TokenObjWindow(crystal->GetScattererRegistry().WXCreate(this)));

   Bind(wxEVT_MENU, &WXCrystal::OnMenuExportText, this, ids.exportText);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuExportCif, this, ids.exportCif);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuRelativeXyzLimits, this, ids.relativeLimits);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuShowPowerGrids, this, ids.showGrids);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuNewAtomicPower, this, ids.newAtomicPower);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuNewSpherePower, this, ids.newSpherePower);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuDeletePower, this, ids.deletePower);
   // These entries, and the polyhedra on the next line, share one handler that tells them apart by
   // the event's id.
   for (const int id : {ids.addAtom, ids.importAtomList, ids.addMolecule})
      Bind(wxEVT_MENU, &WXCrystal::OnMenuAddScatterer, this, id);
   for (const int id : ids.polyhedra) Bind(wxEVT_MENU, &WXCrystal::OnMenuAddScatterer, this, id);
   for (const int id : {ids.importFHZ, ids.importNamedZMatrix})
      Bind(wxEVT_MENU, &WXCrystal::OnMenuImportFenskeHallZMatrix, this, id);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuDeleteScatterer, this, ids.deleteScatterer);
   Bind(wxEVT_MENU, &WXCrystal::OnMenuCopyScatterer, this, ids.copyScatterer);
   Bind(wxEVT_MENU, &WXCrystal::OnMenu3DDisplay, this, ids.display3D);

   RelayoutFromChild(nullptr);
   // Comes after all the fields are created, because RefreshControls uses mpFieldSpacegroup
   // without a null check.
   SyncFromModel(true, false);

   // Get(false) returns the existing configuration or null and does not create one.
   if (wxConfigBase* config = wxConfigBase::Get(false))
   {
      // A missing entry is written as false, so the option exists in the configuration from the
      // first run on. When it is true, the menu command is queued instead of called: the view then
      // opens from the event loop, after construction has finished. wxQueueEvent takes ownership
      // of the event.
      const wxString key = "Crystal/BOOL/Automatically open crystal 3D view";
      bool open = false;
      if (!config->HasEntry(key))
         config->Write(key, false);
      else if (config->Read(key, &open) && open)
         wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, ids.display3D));
   }
}

// The frames go first, while mpGLDisplay and the mutex still exist. The crystal is told only if it
// still refers to this window, so the registration of another window is not cleared.
WXCrystal::~WXCrystal()
{
   CloseOwnedFrames();
   if (mpCrystal != nullptr && mpCrystal->WXGet() == this) mpCrystal->WXNotifyDelete();
}

// Runs from DetachModel and again from the destructor, so a second call must find nothing left to
// do.
void WXCrystal::CloseOwnedFrames()
{
   // The grids and the view use this window and its display: they go first.
   for (WXCrystalScrolledGridWindow* grid : {mpPowerGrid, mpAntiBumpGrid, mpBondValenceGrid})
      if (grid != nullptr) grid->ForgetCrystalWindow();
   // Cleared before the frame is deleted. The grids have already been told to forget this window,
   // so their destructors do not call back into ForgetGridWindow.
   mpPowerGrid = mpAntiBumpGrid = mpBondValenceGrid = nullptr;
   // Deleting the frame also deletes its children: the notebook and the three grids.
   DeleteFrameNow(mpGridFrame.get());
   // The canvas is a child of its frame, so the frame is what has to be deleted. If the parent is
   // not a wxFrame the cast gives null and nothing happens.
   if (WXGLCrystalCanvas* view = mp3DView.get())
      DeleteFrameNow(dynamic_cast<wxFrame*>(view->GetParent()));
   mpGLDisplay->GetHandshake().Close();
}

void WXCrystal::DetachModel()
{
   // The crystal goes: so do the windows that draw or edit it.
   {
      // The list holds plain pointers to powers owned by the crystal, which would dangle once it
      // is gone. The lock covers this step alone and is released before the frames are torn down.
      WXConditionalLock lock(mMutex, true);
      mvpAtomicPowers.clear();
   }
   CloseOwnedFrames();
   if (mpFieldSpacegroup != nullptr) mpFieldSpacegroup->ClearOwner();
   WXRefinableObj::DetachModel();
   // From here on the menu and grid handlers, the syncs and OnFieldChanged return at their null
   // checks.
   mpCrystal = nullptr;
}

// Can be repeated after the crystal was initialised again: parameters that already have a field
// are skipped, so no field appears twice.
void WXCrystal::AddLatticeFields()
{
   for (const char* name : {"a", "b", "c", "alpha", "beta", "gamma"})
      AddParameterField(*this, mpCrystal->GetPar(std::string(name)), *mpLatticeRow, wxALIGN_CENTER);
}

void WXCrystal::Relayout()
{
   RelayoutFromChild(nullptr);
}

WXGLCrystalCanvas* WXCrystal::Get3DView() const
{
   return mp3DView.get();
}

wxFrame* WXCrystal::GetGridFrame() const
{
   return mpGridFrame.get();
}

std::vector<ScatteringPower*> WXCrystal::GetGridPowers() const
{
   // Returns a copy made under the lock, because a sync may replace the list meanwhile. The powers
   // themselves still belong to the crystal, so the pointers are good only as long as it keeps
   // them.
   WXConditionalLock lock(const_cast<wxMutex&>(mMutex), true);
   return mvpAtomicPowers;
}

//----------------------------------------------------------------------
// Refresh
//----------------------------------------------------------------------
void WXCrystal::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached || mpCrystal == nullptr) return;
   // Read before the base class syncs the child fields, since the cost fields take their numbers
   // from these two members. In the other order they would show the costs of the previous sync.
   mAntiBumpCost = mpCrystal->AntiBumpCost();
   mBondValenceCost = mpCrystal->BondValenceCost();
   // No window mutex is held while a worker waits for the GUI thread.
   if (mpGLDisplay->HasView()) RebuildGLLists();
   {
      // The grid caches stay as they are during an optimization, while costs and 3D lists are
      // still updated. The block ends the lock before the base class receives lockMutex and may
      // lock for itself.
      WXConditionalLock lock(mMutex, lockMutex);
      if (!mpCrystal->IsBeingOptimized()) RebuildGridCaches();
   }
   WXRefinableObj::SyncFromModel(refreshControls, lockMutex);
}

void WXCrystal::RefreshControls(const bool lockMutex)
{
   if (mDetached || mpCrystal == nullptr) return;
   // While an optimization runs, the space group text and the title of the 3D frame are left
   // alone.
   if (!mpCrystal->IsBeingOptimized())
   {
      WXConditionalLock lock(mMutex, lockMutex);
      mpFieldSpacegroup->SetValue(mpCrystal->GetSpaceGroup().GetSymbol());
      if (WXGLCrystalCanvas* view = mp3DView.get())
         if (wxWindow* frame = view->GetParent()) frame->SetLabel(ToWx(mpCrystal->GetName()));
   }
   {
      // Runs during an optimization too, but then writes just the rows still flagged from an
      // earlier sync. As above, the lock ends before the base class call.
      WXConditionalLock lock(mMutex, lockMutex);
      WriteGrids();
   }
   WXRefinableObj::RefreshControls(lockMutex);
}

bool WXCrystal::OnFieldChanged(const int fieldId)
{
   // The base class has first claim on the event. What remains for this method is the space group;
   // for other ids it returns false so the caller knows the change was not handled.
   if (WXRefinableObj::OnFieldChanged(fieldId)) return true;
   if (fieldId != ID_CRYSTAL_SPACEGROUP || mpCrystal == nullptr) return false;
   RunReportingErrors(this,
                      [this]
                      {
                         // The crystal is set up again with its own six cell parameters and name,
                         // so the symbol from the field is the one thing that changes.
                         Crystal& c = *mpCrystal;
                         c.Init(c.GetLatticeParameter(0), c.GetLatticeParameter(1),
                                c.GetLatticeParameter(2), c.GetLatticeParameter(3),
                                c.GetLatticeParameter(4), c.GetLatticeParameter(5),
                                mpFieldSpacegroup->GetValue(), c.GetName());
                      });
   // This also runs after an error was reported, so that the window goes back to what the crystal
   // really holds instead of the symbol typed. Fields are added first, then filled, then laid out.
   AddLatticeFields();
   SyncFromModel(true, false);
   Relayout();
   return true;
}

bool WXCrystal::Enable(const bool enable)
{
   // The grids sit in a separate frame, so they are switched here explicitly. Those that are not
   // open are null and skipped.
   for (WXCrystalScrolledGridWindow* grid : {mpPowerGrid, mpAntiBumpGrid, mpBondValenceGrid})
      if (grid != nullptr) grid->Enable(enable);
   return WXRefinableObj::Enable(enable);
}

ViewUpdateHandshake::Result WXCrystal::RebuildGLLists()
{
   return mpGLDisplay->RebuildGLLists(0);
}

//----------------------------------------------------------------------
// Parameter grids
//----------------------------------------------------------------------
namespace
{
// The name is compared as well as the seven values, because it is written as the row label. A row
// with a NaN value never equals its cached copy.
bool SameRow(const PowerGridRow& a, const PowerGridRow& b)
{
   if (a.name != b.name) return false;
   for (int i = 0; i < 7; ++i)
      if (Differs(a.values[i], b.values[i])) return false;
   return true;
}
bool SameRow(const PairGridRow& a, const PairGridRow& b)
{
   // The sizes are compared first, which keeps the loop inside both vectors and makes a row differ
   // when a power was added or removed.
   if (a.name != b.name || a.values.size() != b.values.size()) return false;
   for (size_t i = 0; i < a.values.size(); ++i)
      if (Differs(a.values[i], b.values[i])) return false;
   return true;
}

template<class Cache, class Row>
void UpdateCache(Cache& cache, std::vector<Row> rows)
{
   // resize gives the value true to new elements only, so a flag raised earlier and not yet
   // written survives. Going from 2 cached rows to 3 flags row 2 here, and the loop adds row 0 or
   // 1 if its content changed. Flags are raised here and cleared in WriteGrids, so several syncs
   // can pass before a refresh without losing a change.
   cache.needsRefresh.resize(rows.size(), true);
   for (size_t i = 0; i < rows.size(); ++i)
      if (i >= cache.rows.size() || !SameRow(cache.rows[i], rows[i])) cache.needsRefresh[i] = true;
   cache.rows = std::move(rows);
}

// Rows (and for pair grids columns) appended or deleted at the end to match n. GUI thread.
bool ShapeGrid(wxGrid& grid, const int n, const bool square)
{
   // Returns true if the shape changed, which tells the caller to write all rows again. With n =
   // 3, a square 5 by 5 grid loses rows 3 and 4 and then columns 3 and 4; a 2 by 2 grid gets one
   // row and one column.
   const int rows = grid.GetNumberRows();
   if (rows == n && (!square || grid.GetNumberCols() == n)) return false;
   if (rows < n) grid.AppendRows(n - rows);
   if (rows > n) grid.DeleteRows(n, rows - n);
   if (square)
   {
      const int cols = grid.GetNumberCols();
      if (cols < n) grid.AppendCols(n - cols);
      if (cols > n) grid.DeleteCols(n, cols - n);
   }
   grid.Fit();
   return true;
}

void SetupGrid(wxGrid& grid, const int cols)
{
   // The grid takes ownership of the renderer and the editor. Both use width 5 and 3 decimals. The
   // grid starts without rows; ShapeGrid adds them once the caches are filled.
   grid.SetDefaultRenderer(new wxGridCellFloatRenderer(5, 3));
   grid.SetDefaultEditor(new wxGridCellFloatEditor(5, 3));
   grid.SetRowLabelSize(150);
   grid.CreateGrid(0, cols);
}
} // namespace

// Touches no control, so a worker thread may run it. SyncFromModel calls it within its conditional
// lock.
void WXCrystal::RebuildGridCaches()
{
   if (mpPowerGrid == nullptr && mpAntiBumpGrid == nullptr && mpBondValenceGrid == nullptr) return;
   // The three caches are built from this one list, so row i of a grid, and column i of a pair
   // grid, stands for mvpAtomicPowers[i]. The edit handlers rely on that to find the power behind
   // a cell. With no grid open, the list is not updated.
   mvpAtomicPowers = AtomicScatteringPowers(*mpCrystal);
   if (mpPowerGrid != nullptr) UpdateCache(mPowerRows, PowerGridRows(mvpAtomicPowers));
   if (mpAntiBumpGrid != nullptr)
      UpdateCache(mAntiBumpRows, AntiBumpGridRows(*mpCrystal, mvpAtomicPowers));
   if (mpBondValenceGrid != nullptr)
      UpdateCache(mBondValenceRows, BondValenceGridRows(*mpCrystal, mvpAtomicPowers));
}

void WXCrystal::WriteGrids()
{
   // Controls may be touched on the GUI thread alone. Returning here leaves the flags set, so the
   // rows are written by the next refresh on that thread.
   if (!wxThread::IsMain()) return;
   // While this is set the cell-change handlers return at once, so values written here are not
   // taken for user edits.
   mIsWritingGrids = true;
   if (mpPowerGrid != nullptr)
   {
      // A reshaped grid has all its rows flagged and rewritten. Otherwise only flagged rows are
      // written, and text in the other cells stays untouched.
      const bool shaped = ShapeGrid(*mpPowerGrid, int(mPowerRows.rows.size()), false);
      if (shaped) mPowerRows.needsRefresh.assign(mPowerRows.rows.size(), true);
      bool written = shaped;
      for (size_t i = 0; i < mPowerRows.rows.size(); ++i)
      {
         if (!mPowerRows.needsRefresh[i]) continue;
         const PowerGridRow& r = mPowerRows.rows[i];
         mpPowerGrid->SetRowLabelValue(int(i), ToWx(r.name));
         for (int c = 0; c < 7; ++c)
            mpPowerGrid->SetCellValue(int(i), c, ToWx(GridCellText(r.values[c], false)));
         mPowerRows.needsRefresh[i] = false;
         written = true;
      }
      // Columns as wide as the values written (and their labels).
      if (written) mpPowerGrid->AutoSizeColumns(true);
   }
   const std::pair<WXCrystalScrolledGridWindow*, GridCache<PairGridRow>*> pairGrids[2] = {
      {mpAntiBumpGrid, &mAntiBumpRows}, {mpBondValenceGrid, &mBondValenceRows}};
   for (const auto& pg : pairGrids)
   {
      if (pg.first == nullptr) continue;
      GridCache<PairGridRow>& cache = *pg.second;
      const bool shaped = ShapeGrid(*pg.first, int(cache.rows.size()), true);
      if (shaped) cache.needsRefresh.assign(cache.rows.size(), true);
      bool written = shaped;
      for (size_t i = 0; i < cache.rows.size(); ++i)
      {
         if (!cache.needsRefresh[i]) continue;
         const PairGridRow& r = cache.rows[i];
         pg.first->SetRowLabelValue(int(i), ToWx(r.name));
         // In a pair grid the same name labels row i and column i. A renamed power flags its own
         // row, since SameRow compares names, and that updates both labels.
         pg.first->SetColLabelValue(int(i), ToWx(r.name));
         // The loop is limited by the grid's columns as well as by the row's values, so no cell
         // outside the grid is addressed.
         for (size_t j = 0; j < r.values.size() && int(j) < pg.first->GetNumberCols(); ++j)
            pg.first->SetCellValue(int(i), int(j), ToWx(GridCellText(r.values[j], true)));
         cache.needsRefresh[i] = false;
         written = true;
      }
      if (written) pg.first->AutoSizeColumns(true);
   }
   mIsWritingGrids = false;
}

void WXCrystal::OnMenuShowPowerGrids(wxCommandEvent&)
{
   // An existing power grid means that the frame is open, and no second one is made.
   // ForgetGridWindow clears the pointer when the grid is destroyed, which lets the command work
   // again.
   if (mpPowerGrid != nullptr || mpCrystal == nullptr) return;
   CommitPendingInput();
   wxFrame* frame =
      new wxFrame(this, wxID_ANY, ToWx("Scattering Powers parameters for: " + mpCrystal->GetName()),
                  wxDefaultPosition, wxSize(800, 300));
   mpGridFrame = frame;
   wxNotebook* notebook = new wxNotebook(frame, wxID_ANY);
   mpPowerGrid = new WXCrystalScrolledGridWindow(notebook, this, ID_GRID_SCATTPOW);
   notebook->AddPage(mpPowerGrid, "Scattering Powers", true);
   SetupGrid(*mpPowerGrid, 7);
   // The order must match PowerGridRow::values, which WriteGrids writes by index, and the column
   // number that ApplyPowerGridEdit receives.
   const char* labels[7] = {"Biso", "Charge", "Red", "Green", "Blue", "ML Error", "#ghost"};
   for (int i = 0; i < 7; ++i) mpPowerGrid->SetColLabelValue(i, labels[i]);
   mpPowerGrid->AutoSize();
   mpAntiBumpGrid = new WXCrystalScrolledGridWindow(notebook, this, ID_GRID_ANTIBUMP);
   notebook->AddPage(mpAntiBumpGrid, "AntiBump", true);
   // Pair grids begin with no columns: their width depends on the number of powers, and ShapeGrid
   // adds rows and columns together.
   SetupGrid(*mpAntiBumpGrid, 0);
   mpAntiBumpGrid->AutoSize();
   mpBondValenceGrid = new WXCrystalScrolledGridWindow(notebook, this, ID_GRID_BONDVALENCE);
   notebook->AddPage(mpBondValenceGrid, "BondValence", true);
   SetupGrid(*mpBondValenceGrid, 0);
   mpBondValenceGrid->AutoSize();
   // Each page was selected as it was added, so the first one is brought back to the front.
   notebook->SetSelection(0);
   // Bound on the grids themselves: their events need not cross the frame.
   mpPowerGrid->Bind(wxEVT_GRID_CELL_CHANGED, &WXCrystal::OnScatteringPowerGridCellChange, this);
   mpAntiBumpGrid->Bind(wxEVT_GRID_CELL_CHANGED, &WXCrystal::OnAntiBumpGridCellChange, this);
   mpBondValenceGrid->Bind(wxEVT_GRID_CELL_CHANGED, &WXCrystal::OnBondValenceGridCellChange, this);
   {
      WXConditionalLock lock(mMutex, true);
      // With empty caches the sync below finds no cached row to compare with and flags them all,
      // so the new grids are filled completely.
      mPowerRows = {};
      mAntiBumpRows = {};
      mBondValenceRows = {};
   }
   SyncFromModel(true, false);
   frame->Show();
   frame->Layout();
}

void WXCrystal::ForgetGridWindow(wxWindow* grid)
{
   // Called from a grid's destructor, so the pointer is compared and not used. The lock keeps a
   // sync on another thread from testing the grid pointers or rebuilding the caches in the middle
   // of this.
   WXConditionalLock lock(mMutex, true);
   if (grid == mpPowerGrid)
   {
      mpPowerGrid = nullptr;
      mPowerRows = {};
   }
   else if (grid == mpAntiBumpGrid)
   {
      mpAntiBumpGrid = nullptr;
      mAntiBumpRows = {};
   }
   else if (grid == mpBondValenceGrid)
   {
      mpBondValenceGrid = nullptr;
      mBondValenceRows = {};
   }
}

void WXCrystal::OnScatteringPowerGridCellChange(wxGridEvent& event)
{
   if (mIsWritingGrids || mpPowerGrid == nullptr || mpCrystal == nullptr) return;
   const int row = event.GetRow();
   // The list may have changed since the grid was last written, so the row is checked against the
   // list, not against the grid.
   if (row < 0 || row >= int(mvpAtomicPowers.size())) return;
   ApplyPowerGridEdit(*mvpAtomicPowers[row], event.GetCol(),
                      FromWx(mpPowerGrid->GetCellValue(row, event.GetCol())));
   // Called without refreshing the controls, so the cell keeps the text as typed. The changed row
   // is flagged in the cache and written in the usual format by a later refresh.
   SyncFromModel(false, false);
   // The typed text stays in its cell: its column takes its width.
   mpPowerGrid->AutoSizeColumn(event.GetCol(), true);
}

// Shared by both pair grids; antiBump selects which property of the pair is changed. Row and
// column are both indices into the same list of powers, so both are checked against its size.
void WXCrystal::OnPairGridCellChange(wxGridEvent& event, wxGrid* grid, const bool antiBump)
{
   if (mIsWritingGrids || grid == nullptr || mpCrystal == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   const int n = int(mvpAtomicPowers.size());
   if (row < 0 || row >= n || col < 0 || col >= n) return;
   const std::string text = FromWx(grid->GetCellValue(row, col));
   if (antiBump)
      ApplyAntiBumpGridEdit(*mpCrystal, *mvpAtomicPowers[row], *mvpAtomicPowers[col], text);
   else
      ApplyBondValenceGridEdit(*mpCrystal, *mvpAtomicPowers[row], *mvpAtomicPowers[col], text);
   // Unlike in the power grid, the controls are refreshed here, so other cells whose value follows
   // from the edit are rewritten too.
   SyncFromModel(true, false);
}

void WXCrystal::OnAntiBumpGridCellChange(wxGridEvent& event)
{
   OnPairGridCellChange(event, mpAntiBumpGrid, true);
}

void WXCrystal::OnBondValenceGridCellChange(wxGridEvent& event)
{
   OnPairGridCellChange(event, mpBondValenceGrid, false);
}

//----------------------------------------------------------------------
// Menu commands
//----------------------------------------------------------------------
void WXCrystal::ExportToFile(const wxString& wildcard,
                             const std::function<void(std::ostream&)>& write)
{
   if (mpCrystal == nullptr) return;
   // Text still being typed in a field is committed first, so the file holds what the user sees.
   CommitPendingInput();
   WXFileDialog dialog(this, "Choose a file", "", "", wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dialog.GetPath());
   RunReportingErrors(this,
                      [&]
                      {
                         std::ofstream out(name.c_str());
                         if (out)
                         {
                            write(out);
                            // close flushes the buffer, and a failure there sets the stream's
                            // error state. The single test after it therefore covers a file that
                            // did not open, a failed write and a disk that fills up at the last
                            // moment.
                            out.close();
                         }
                         if (!out) ReportWriteFailure(this, name);
                      });
}

void WXCrystal::OnMenuExportText(wxCommandEvent&)
{
   ExportToFile(kTextWildcard,
                [this](std::ostream& os)
                {
                   mpCrystal->PrintInfo(os);
                   mpCrystal->PrintMinDistances(os);
                });
}

void WXCrystal::OnMenuExportCif(wxCommandEvent&)
{
   ExportToFile(kCifWildcard, [this](std::ostream& os) { mpCrystal->WriteCif(os); });
}

void WXCrystal::OnMenuRelativeXyzLimits(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   wxTextEntryDialog dialog(this, "Relative limits", "Enter relative limits for x,y,z (Angstroems)",
                            "0.5", wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   SetRelativeXYZLimits(*mpCrystal, REAL(ParseLeadingDouble(FromWx(dialog.GetValue()))));
}

void WXCrystal::OnMenuNewAtomicPower(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   auto power = std::make_unique<ScatteringPowerAtom>("Change me", "H", REAL(1.0));
   // The crystal takes the object over, which is why the smart pointer releases it. The name and
   // element are placeholders for the user to edit.
   mpCrystal->InsertScatteringPower(power.release());
   Relayout();
   SyncFromModel(true, false);
}

void WXCrystal::OnMenuNewSpherePower(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   auto power = std::make_unique<ScatteringPowerSphere>();
   mpCrystal->InsertScatteringPower(power.release());
   Relayout();
   SyncFromModel(true, false);
}

void WXCrystal::OnMenuDeletePower(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   int index = 0;
   ScatteringPower* power = ChooseRegistryObjectDialog(
      mpCrystal->GetScatteringPowerRegistry(), this, "Choose Scattering Power to remove:", index);
   if (power == nullptr) return;
   // Atoms refer to their power by pointer, so removing one still in use would leave them pointing
   // at a deleted object. The check must come before the deletion.
   if (ScatteringPowerInUse(*mpCrystal, *power))
   {
      wxMessageBox("This Scattering Power is still used !", "Whooops", wxOK | wxICON_EXCLAMATION,
                   this);
      return;
   }
   mpCrystal->DeleteScatteringPower(power);
   Relayout();
   SyncFromModel(true, false);
}

void WXCrystal::OnMenuAddScatterer(wxCommandEvent& event)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   const MenuIds& ids = Ids();
   const int id = event.GetId();
   // All the choices run inside this wrapper, so an exception from a file or a builder is reported
   // to the user. A return in the lambda ends the command without reaching the layout step at its
   // end.
   RunReportingErrors(
      this,
      [&]
      {
         ObjRegistry<ScatteringPower>& powers = mpCrystal->GetScatteringPowerRegistry();
         if (id == ids.addAtom)
         {
            int index = 0;
            ScatteringPower* power = ChooseRegistryObjectDialog(
               powers, this, "Choose an atom type (ScatteringPower):", index);
            if (power == nullptr) return;
            // Starts at the origin with occupancy 1. The crystal takes ownership of the atom,
            // while the chosen power stays the crystal's own and is merely referred to.
            mpCrystal->InsertScatterer(new Atom(0, 0, 0, "Change Me!", power, 1));
         }
         else if (id == ids.addMolecule)
         {
            auto molecule = std::make_unique<Molecule>(*mpCrystal, "Molecule");
            mpCrystal->InsertScatterer(molecule.release());
         }
         else if (id == ids.importAtomList)
         {
            WXFileDialog dialog(this, "Choose a file with a list of atoms: Element x y z occup", "",
                                "", "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
            if (dialog.ShowModal() != wxID_OK) return;
            const std::string path = FromWx(dialog.GetPath());
            std::ifstream in(path.c_str());
            if (!in)
               throw DelmoraException(
                  "WXCrystal::OnMenuAddScatterer() : Error opening file for input:" + path);
            ImportAtomList(*mpCrystal, in, std::cout);
            Relayout();
            SyncFromModel(true, false);
            return;
         }
         else
         {
            // The ids are run-time values, so the item is found by comparison and its index passed
            // on. AddPolyhedron does its own layout, hence the return before the shared one below,
            // which serves the atom and molecule entries.
            for (int i = 0; i < 8; ++i)
               if (id == ids.polyhedra[i]) AddPolyhedron(i);
            return;
         }
         Relayout();
      });
}

void WXCrystal::AddPolyhedron(const int item)
{
#ifdef TARSEL_HAS_POLYHEDRA
   // The crystal is changed only after all three dialogs were accepted; cancelling one of them
   // leaves it as it was.
   ObjRegistry<ScatteringPower>& powers = mpCrystal->GetScatteringPowerRegistry();
   int index = 0;
   ScatteringPower* central =
      ChooseRegistryObjectDialog(powers, this, kPolyhedra[item].centralPrompt, index);
   if (central == nullptr) return;
   ScatteringPower* corner =
      ChooseRegistryObjectDialog(powers, this, kPolyhedra[item].cornerPrompt, index);
   if (corner == nullptr) return;
   wxTextEntryDialog dialog(this, "Bond length", "Enter bond length (Angstroems)", "1",
                            wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   const REAL d = REAL(ParseLeadingDouble(FromWx(dialog.GetValue())));
   // Owned here until the insertion, so the molecule is freed if printing its status throws. For
   // item 1 the name is made with 6 corners and the shape comes from MakeOctahedron.
   std::unique_ptr<Molecule> molecule =
      MakePolyhedron(item, *central, *corner, *mpCrystal,
                     PolyhedronName(*central, *corner, kPolyhedra[item].corners), d);
   molecule->PrintRestraintStatus();
   mpCrystal->InsertScatterer(molecule.release());
   Relayout();
#else
   (void)item;
#endif
}

void WXCrystal::OnMenuImportFenskeHallZMatrix(wxCommandEvent& event)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   // Two menu entries share this handler; the flag selects the file filter and the way the file is
   // read.
   const bool named = event.GetId() == Ids().importNamedZMatrix;
   WXFileDialog dialog(this, "Choose a file with a Fenske-Hall Z-matrix", "", "",
                       named ? kNamedZMatrixWildcard : kFHZWildcard,
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string path = FromWx(dialog.GetPath());
   RunReportingErrors(
      this,
      [&]
      {
         // Opened inside the wrapper so that the exception below ends as a message and does not
         // escape from the event handler. The molecule is inserted after it has been read
         // completely, so a file that fails to parse adds no scatterer.
         std::ifstream in(path.c_str());
         if (!in)
            throw DelmoraException(
               "WXCrystal::OnMenuImportFenskeHallZMatrix() : Error opening file for input:" + path);
         std::unique_ptr<Molecule> molecule = ReadZMatrixMolecule(*mpCrystal, in, named, path);
         mpCrystal->InsertScatterer(molecule.release());
         Relayout();
         SyncFromModel(true, false);
      });
}

void WXCrystal::OnMenuDeleteScatterer(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   int index = 0;
   Scatterer* scatterer = ChooseRegistryObjectDialog(mpCrystal->GetScattererRegistry(), this,
                                                     "Select the Scatterer to remove:", index);
   if (scatterer == nullptr) return;
   // The pointer must not be used after this call. Layout and sync follow so that the window no
   // longer shows the removed scatterer.
   mpCrystal->DeleteScatterer(scatterer);
   Relayout();
   SyncFromModel(true, false);
}

void WXCrystal::OnMenuCopyScatterer(wxCommandEvent&)
{
   if (mpCrystal == nullptr) return;
   CommitPendingInput();
   int index = 0;
   Scatterer* scatterer = ChooseRegistryObjectDialog(mpCrystal->GetScattererRegistry(), this,
                                                     "Select the Scatterer to duplicate:", index);
   if (scatterer == nullptr) return;
   // An error is reported inside this call, and the layout and sync below run in either case.
   RunReportingErrors(this, [&] { DuplicateScatterer(*mpCrystal, *scatterer); });
   Relayout();
   SyncFromModel(true, false);
}

void WXCrystal::OnMenu3DDisplay(wxCommandEvent&)
{
   // One view per window: while it exists the command does nothing.
   if (mp3DView.get() != nullptr || mpCrystal == nullptr) return;
   // The view draws from mpGLDisplay, which this window owns, so CloseOwnedFrames has to remove it
   // before the display goes. SyncFromModel rebuilds the drawing lists only while a view is
   // present.
   mp3DView = OpenCrystal3DView(*mpGLDisplay, this);
}

} // namespace Delmora
