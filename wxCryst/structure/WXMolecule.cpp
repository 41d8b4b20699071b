/*
 * Shows one molecule as a menu, a centre atom field and an editable atom grid, with a separate
 * window of grids for bonds, bond angles, dihedral angles and rigid groups. SyncFromModel brings
 * model data towards the screen: it matches the row vectors to the model's lists and copies
 * changed values into the rows, and RefreshControls writes flagged rows into the cells. Cell edits
 * go the other way, changing the model first and then syncing. Row vectors and grids share one
 * index, so both must grow and shrink together, on the GUI thread. Model angles are in radians,
 * grid angles in degrees.
 */
#include "wxCryst/structure/WXMolecule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textdlg.h>

#include "Delmora/core/General.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/CommandErrors.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/MoleculeEditing.h"

namespace Delmora
{

// These specialisations give the text for one object in a choice list. They stand ahead of the
// commands because C++ requires an explicit specialisation to be declared before the first use
// that would instantiate the general template.
template<>
struct ChooseItemText<MolAtom>
{
   static std::string Get(const MolAtom& a) { return a.GetName(); }
};
template<>
struct ChooseItemText<MolBond>
{
   static std::string Get(const MolBond& b) { return b.GetName(); }
};
template<>
struct ChooseItemText<MolBondAngle>
{
   static std::string Get(const MolBondAngle& a)
   {
      return a.GetAtom1().GetName() + "-" + a.GetAtom2().GetName() + "-" + a.GetAtom3().GetName();
   }
};
template<>
struct ChooseItemText<MolDihedralAngle>
{
   static std::string Get(const MolDihedralAngle& a)
   {
      return a.GetAtom1().GetName() + "-" + a.GetAtom2().GetName() + "-" + a.GetAtom3().GetName() +
             "-" + a.GetAtom4().GetName();
   }
};
template<>
struct ChooseItemText<RigidGroup>
{
   static std::string Get(const RigidGroup& g) { return g.GetName(); }
};

namespace
{
const double kDegree = 57.29577951308232;
const long ID_MOLECULE_MENU_FILE = TakeWindowId();
const long ID_MOLECULE_MENU_FORMULA = TakeWindowId();

// Remembered between commands, as a user types the same kind of value again.
double gLastBondLength = 1.5;
// Held in degrees, as typed; AddRestraint converts to radians only when it calls the model.
double gLastBondAngle = 109.5;
double gLastDihedralAngle = 180;

std::string Num(double v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%f", v);
   return buf;
}

// Angles are shown to the precision they are stored with (120 degrees shows as 120.000000).
std::string Degrees(REAL radians)
{
   // The cast matters: with a float REAL, 120 degrees is held as about 2.09439516 radians, which
   // is 120.000003 when converted in double. Rounding back to float gives 120 exactly, because
   // neighbouring floats there are about 0.000008 apart.
   return Num(REAL(radians * kDegree));
}

std::string DoubleText(double v)
{
   std::ostringstream os;
   os << v;
   return os.str();
}

void Warn(wxWindow* parent, const std::string& message, const std::string& caption = "Whooops")
{
   wxMessageBox(ToWx(message), ToWx(caption), wxOK | wxICON_EXCLAMATION, parent);
}

REAL Distance(const MolAtom& a, const MolAtom& b)
{
   const REAL dx = a.GetX() - b.GetX(), dy = a.GetY() - b.GetY(), dz = a.GetZ() - b.GetZ();
   return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Row following: delete rows whose object left the vector, append rows for new objects.
template<class Row, class T, class Make>
bool Reconcile(std::vector<Row>& rows, const std::vector<T*>& objs, T* Row::*obj, wxGrid* grid,
               Make make)
{
   // One pass keeps the rows that still agree with the model in order; afterwards rows holds the
   // first rows.size() entries of objs. With rows A B C and objects A C D, A stays, B fails
   // against C and is erased, C then matches, and D is appended. A swap works too: rows A B
   // against objects B A erase A, keep B and append A again.
   size_t i = 0;
   for (auto it = rows.begin(); it != rows.end();)
   {
      if (i < objs.size() && objs[i] == (*it).*obj)
      {
         ++it;
         ++i;
         continue;
      }
      it = rows.erase(it);
      // i counts the rows kept so far, so it is also the grid row of the one just erased. The test
      // against the row count covers a grid that has fewer rows than the vector.
      if (grid != nullptr && int(i) < grid->GetNumberRows()) grid->DeleteRows(int(i), 1);
   }
   bool appended = false;
   for (size_t k = rows.size(); k < objs.size(); ++k)
   {
      if (grid != nullptr) grid->AppendRows(1);
      rows.push_back(make(objs[k]));
      appended = true;
   }
   return appended;
}

// Compares addresses and never reads through obj, so it can be asked about a row whose object has
// left the model. Callers name Row explicitly and let T be deduced; the body does not use Row.
template<class Row, class T>
bool RowMatches(const std::vector<T*>& objs, size_t i, T* obj)
{
   return i < objs.size() && objs[i] == obj;
}

void SetupColumns(wxGrid* grid, const std::vector<std::string>& labels,
                  const std::vector<int>& kinds)
{
   // kinds: 0 text, 1 number, 2 read-only number
   grid->CreateGrid(0, int(labels.size()));
   for (size_t c = 0; c < labels.size(); ++c)
   {
      // Each column gets an attribute of its own, because SetColAttr hands it over to the grid,
      // which releases it; it must not be deleted here.
      wxGridCellAttr* attr = new wxGridCellAttr();
      if (kinds[c] == 0)
      {
         attr->SetRenderer(new wxGridCellStringRenderer());
         attr->SetEditor(new wxGridCellTextEditor());
      }
      else
      {
         attr->SetRenderer(new wxGridCellFloatRenderer());
         attr->SetEditor(new wxGridCellFloatEditor());
         attr->SetReadOnly(kinds[c] == 2);
         // Room for a value as the float renderer writes it ("-180.000000", "-1000.000000"):
         // a narrower cell cuts off its leading digits.
         wxClientDC dc(grid);
         dc.SetFont(grid->GetDefaultCellFont());
         const int w = dc.GetTextExtent("-0000.000000").x;
         // Never narrows a column: if the sample text is 84 pixels wide the column becomes 96,
         // unless it was wider already.
         grid->SetColSize(int(c), std::max(grid->GetColSize(int(c)), w + 12));
      }
      grid->SetColAttr(int(c), attr);
      grid->SetColLabelValue(int(c), ToWx(labels[c]));
   }
}
} // namespace

//----------------------------------------------------------------------------------------
WXMolScrolledWindow::WXMolScrolledWindow(wxWindow* parent, WXMolecule* owner, int id)
   : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "panel"),
     mpWXMolecule(owner)
{
}

// Runs however the grid is destroyed, by its parent or by an explicit delete, and lets the owner
// drop its pointer and rows before either can be used again.
WXMolScrolledWindow::~WXMolScrolledWindow()
{
   if (mpWXMolecule != nullptr) mpWXMolecule->ForgetGridWindow(this);
}

//----------------------------------------------------------------------------------------
const WXMolecule::MenuIds& WXMolecule::Ids()
{
   static const MenuIds ids = []
   {
      MenuIds m;
      // Treats the struct as an array of int: exportFHZ must stay its first member and every
      // member must be an int. With n members of 4 bytes, sizeof divided by 4 gives n, so an id
      // added to the struct is filled without a change here.
      int* p = &m.exportFHZ;
      const int n = int(sizeof(MenuIds) / sizeof(int));
      for (int i = 0; i < n; ++i) p[i] = TakeWindowId();
      return m;
   }();
   return ids;
}

// The menus come first, then the centre atom field and the atom grid, and only then the first
// sync, which needs the grid in place to add rows to it. The restraint grids do not exist until
// OnMenuShowRestraintWindow makes them, so their pointers start null.
WXMolecule::WXMolecule(wxWindow* parent, Molecule* mol)
   : WXScatterer(parent, mol), mpMolecule(mol), mpAtomWin(nullptr), mpBondWin(nullptr),
     mpAngleWin(nullptr), mpDihedralAngleWin(nullptr), mpRigidGroupWin(nullptr),
     mpRestraintFrame(nullptr), mIsSelfUpdating(false), mpFieldCenterAtom(nullptr)
{
   const MenuIds& ids = Ids();
   mpMenuBar->AddMenu("File", ID_MOLECULE_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MOLECULE_MENU_FILE, ids.exportFHZ, "Export to Fenske-Hall Z-Matrix");
   mpMenuBar->AddMenuItem(ID_MOLECULE_MENU_FILE, ids.exportNamed,
                          "Export to Z-Matrix with atom names");
   mpMenuBar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_UNFIX_ALL, "Unfix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_RANDOMIZE, "Randomize Configuration");
   const long f = ID_MOLECULE_MENU_FORMULA;
   mpMenuBar->AddMenu("Formula", f);
   mpMenuBar->AddMenuItem(f, ids.optimizeConformation, "Optimize Starting Conformation");
   mpMenuBar->AddMenuItem(f, ids.deltaSigma,
                          "Set Restraints delta && sigma for all bonds && angles");
   mpMenuBar->AddMenuItem(f, ids.restraintStatus, "Print Detailed Restraint Values");
   mpMenuBar->AddMenuSeparator(f);
   mpMenuBar->AddMenuItem(f, ids.addAtom, "Add an Atom");
   mpMenuBar->AddMenuItem(f, ids.addBond, "Add Bond Restraint");
   mpMenuBar->AddMenuItem(f, ids.addBondAngle, "Add Bond Angle Restraint");
   mpMenuBar->AddMenuItem(f, ids.addDihedral, "Add Dihedral Angle Restraint");
   mpMenuBar->AddMenuItem(f, ids.addRigidGroup, "Add Rigid Group");
   mpMenuBar->AddMenuItem(f, ids.rigidify, "Rigidify with Dihedral Angles");
   mpMenuBar->AddMenuSeparator(f);
   mpMenuBar->AddMenuItem(f, ids.removeAtom, "Remove an Atom");
   mpMenuBar->AddMenuItem(f, ids.removeBond, "Remove a Bond Restraint");
   mpMenuBar->AddMenuItem(f, ids.removeBondAngle, "Remove a Bond Angle Restraint");
   mpMenuBar->AddMenuItem(f, ids.removeDihedral, "Remove a Dihedral Angle Restraint");
   mpMenuBar->AddMenuItem(f, ids.removeRigidGroup, "Remove Rigid Group");
   mpMenuBar->AddMenuSeparator(f);
   mpMenuBar->AddMenuItem(f, ids.showRestraints, "Show Restraint Window");
   mpMenuBar->AddMenuItem(f, ids.debugTest, "Debug Test");
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   mpFieldCenterAtom = new WXFieldChoice(this, ids.centerAtom, "Center Atom:", 240);
   mpFieldCenterAtom->SetValue("Click to choose an atom !");
   mpSizer->Add(mpFieldCenterAtom, 0, 0, 0);
   mList.Add(mpFieldCenterAtom);

   mpAtomWin = new WXMolScrolledWindow(this, this, ids.atomGrid);
   mpAtomWin->SetSize(800, 300);
   SetupColumns(mpAtomWin, {"Name", "Type", "X", "Y", "Z"}, {0, 0, 1, 1, 1});
   mpAtomWin->SetColSize(0, 120);
   mpAtomWin->SetMinSize(wxSize(800, 300));
   mpAtomWin->SetMaxSize(wxSize(-1, 300));
   mpSizer->Add(mpAtomWin, 0, 0, 0);

   Bind(wxEVT_MENU, &WXMolecule::OnMenuExportZMatrix, this, ids.exportFHZ);
   Bind(wxEVT_MENU, &WXMolecule::OnMenuExportZMatrix, this, ids.exportNamed);
   for (int id : {ids.addAtom, ids.addBond, ids.addBondAngle, ids.addDihedral, ids.addRigidGroup,
                  ids.removeAtom, ids.removeBond, ids.removeBondAngle, ids.removeDihedral,
                  ids.removeRigidGroup, ids.deltaSigma, ids.rigidify, ids.optimizeConformation,
                  ids.restraintStatus, ids.debugTest})
      Bind(wxEVT_MENU, &WXMolecule::OnMenuFormula, this, id);
   Bind(wxEVT_MENU, &WXMolecule::OnMenuShowRestraintWindow, this, ids.showRestraints);
   Bind(wxEVT_BUTTON, &WXMolecule::OnChooseCenterAtom, this, ids.centerAtom);
   Bind(wxEVT_GRID_CELL_CHANGED, &WXMolecule::OnAtomGridCellChange, this, ids.atomGrid);
   // The restraint grids are bound by id before they exist. They live in another frame, and the
   // lambda set in OnMenuShowRestraintWindow passes their events on to these handlers.
   Bind(wxEVT_GRID_CELL_CHANGED, &WXMolecule::OnBondGridCellChange, this, ids.bondGrid);
   Bind(wxEVT_GRID_CELL_CHANGED, &WXMolecule::OnBondAngleGridCellChange, this, ids.angleGrid);
   Bind(wxEVT_GRID_CELL_CHANGED, &WXMolecule::OnDihedralAngleGridCellChange, this,
        ids.dihedralGrid);
   Bind(wxEVT_GRID_CELL_CHANGED, &WXMolecule::OnRigidGroupGridCellChange, this, ids.rigidGrid);

   RelayoutFromChild(nullptr);
   SyncFromModel(true, true);
}

// Deletion order matters. Each grid's destructor calls ForgetGridWindow on this object, so the
// grids must go while its members are still alive; left to the base class, which destroys child
// windows later, the calls would reach members already destroyed.
WXMolecule::~WXMolecule()
{
   // The restraint grids forget themselves while this window still exists.
   if (mpRestraintFrame != nullptr) delete mpRestraintFrame;
   mpRestraintFrame = nullptr;
   if (mpAtomWin != nullptr) delete mpAtomWin;
   mvMolAtomRow.clear();
   if (mpMolecule != nullptr && mpMolecule->WXGet() == this) mpMolecule->WXNotifyDelete();
}

// Rows hold bare pointers to model objects, so all of them go when the model does. The grids
// themselves stay, and mpMolecule being null is what the handlers test to do nothing.
void WXMolecule::DetachModel()
{
   WXScatterer::DetachModel();
   mpMolecule = nullptr;
   mvMolAtomRow.clear();
   mvMolBondRow.clear();
   mvMolBondAngleRow.clear();
   mvMolDihedralAngleRow.clear();
   mvRigidGroupRow.clear();
}

// Clearing the rows along with the pointer keeps the two counts equal: a restraint window opened
// later starts with grids of no rows, and Reconcile would append none for rows that were left in
// the vector.
void WXMolecule::ForgetGridWindow(WXMolScrolledWindow* grid)
{
   if (grid == mpAtomWin)
   {
      mpAtomWin = nullptr;
      mvMolAtomRow.clear();
   }
   if (grid == mpBondWin)
   {
      mpBondWin = nullptr;
      mvMolBondRow.clear();
   }
   if (grid == mpAngleWin)
   {
      mpAngleWin = nullptr;
      mvMolBondAngleRow.clear();
   }
   if (grid == mpDihedralAngleWin)
   {
      mpDihedralAngleWin = nullptr;
      mvMolDihedralAngleRow.clear();
   }
   if (grid == mpRigidGroupWin)
   {
      mpRigidGroupWin = nullptr;
      mvRigidGroupRow.clear();
   }
}

// The four restraint grids sit in a separate frame, so disabling this window's own children is not
// enough for them; each is null while that frame is closed.
bool WXMolecule::Enable(bool enable)
{
   for (wxGrid* g :
        {static_cast<wxGrid*>(mpBondWin), static_cast<wxGrid*>(mpAngleWin),
         static_cast<wxGrid*>(mpDihedralAngleWin), static_cast<wxGrid*>(mpRigidGroupWin)})
      if (g != nullptr) g->Enable(enable);
   return WXScatterer::Enable(enable);
}

//----------------------------------------------------------------------------------------
// Row following

void WXMolecule::ReconcileRows()
{
   // Needs a non-null molecule and the GUI thread, which SyncFromModel checks. The atom rows are
   // followed even without a grid; the other lists are followed only while their grid exists.
   Molecule& m = *mpMolecule;
   const bool appended = Reconcile(mvMolAtomRow, m.GetAtomList(), &MolAtomRow::mpAtom, mpAtomWin,
                                   [](MolAtom* a) {
                                      return MolAtomRow{a, "", ""};
                                   });
   if (appended && mpAtomWin != nullptr) mpAtomWin->FitInside();
   if (mpBondWin != nullptr)
      Reconcile(mvMolBondRow, m.GetBondList(), &MolBondRow::mpBond, mpBondWin,
                [](MolBond* b) {
                   return MolBondRow{b, "", ""};
                });
   if (mpAngleWin != nullptr)
      Reconcile(mvMolBondAngleRow, m.GetBondAngleList(), &MolBondAngleRow::mpAngle, mpAngleWin,
                [](MolBondAngle* a) {
                   return MolBondAngleRow{a, "", "", ""};
                });
   if (mpDihedralAngleWin != nullptr)
      Reconcile(mvMolDihedralAngleRow, m.GetDihedralAngleList(), &MolDihedralAngleRow::mpDihedral,
                mpDihedralAngleWin,
                [](MolDihedralAngle* d) {
                   return MolDihedralAngleRow{d, "", "", "", ""};
                });
   if (mpRigidGroupWin != nullptr)
   {
      Reconcile(mvRigidGroupRow, m.GetRigidGroupList(), &RigidGroupRow::mpGroup, mpRigidGroupWin,
                [](RigidGroup* g) {
                   return RigidGroupRow{g, MolAtomSet()};
                });
      // Membership is compared here and not in UpdateRowCopies, so a worker's sync leaves these
      // copies alone. The size test comes first because std::equal reads as many elements from the
      // group as r.mAtoms has and would run past the end of a smaller one.
      for (RigidGroupRow& r : mvRigidGroupRow)
         if (!(r.mAtoms.size() == r.mpGroup->size() &&
               std::equal(r.mAtoms.begin(), r.mAtoms.end(), r.mpGroup->begin())))
         {
            r.mAtoms = *r.mpGroup;
            r.mNeedRefresh = true;
         }
   }
}

void WXMolecule::UpdateRowCopies()
{
   // Touches only the row structs, never a grid, which is why SyncFromModel lets a worker thread
   // run it. A row is flagged when some value differs from its copy.
   Molecule& m = *mpMolecule;
   // Rows are matched to the model by position and object; a row that no longer matches
   // (the model changed while rows could not follow) keeps its copies.
   for (size_t i = 0; i < mvMolAtomRow.size(); ++i)
   {
      MolAtomRow& r = mvMolAtomRow[i];
      // Must come before r.mpAtom is dereferenced: the object may no longer be in the list.
      if (!RowMatches<MolAtomRow>(m.GetAtomList(), i, r.mpAtom)) continue;
      const MolAtom& a = *r.mpAtom;
      const std::string power =
         a.GetScatteringPower() != nullptr ? a.GetScatteringPower()->GetName() : "Dummy";
      // Exact comparison is enough for the numbers, as each copy was taken from the same getter
      // and differs only if the model has changed.
      if (r.mName != a.GetName() || r.mPower != power || r.mX != a.GetX() || r.mY != a.GetY() ||
          r.mZ != a.GetZ())
      {
         r.mName = a.GetName();
         r.mPower = power;
         r.mX = a.GetX();
         r.mY = a.GetY();
         r.mZ = a.GetZ();
         r.mNeedRefresh = true;
      }
   }
   if (mpBondWin != nullptr)
      for (size_t i = 0; i < mvMolBondRow.size(); ++i)
      {
         MolBondRow& r = mvMolBondRow[i];
         if (!RowMatches<MolBondRow>(m.GetBondList(), i, r.mpBond)) continue;
         const MolBond& b = *r.mpBond;
         // The length is worked out here from the atoms' coordinates, so a move that changes it
         // flags the row even when no restraint value has changed.
         const REAL len = Distance(b.GetAtom1(), b.GetAtom2());
         if (r.mAtom1 != b.GetAtom1().GetName() || r.mAtom2 != b.GetAtom2().GetName() ||
             r.mLength != len || r.mLength0 != b.GetLength0() || r.mSigma != b.GetLengthSigma() ||
             r.mDelta != b.GetLengthDelta())
         {
            r.mAtom1 = b.GetAtom1().GetName();
            r.mAtom2 = b.GetAtom2().GetName();
            r.mLength = len;
            r.mLength0 = b.GetLength0();
            r.mSigma = b.GetLengthSigma();
            r.mDelta = b.GetLengthDelta();
            r.mNeedRefresh = true;
         }
      }
   if (mpAngleWin != nullptr)
      for (size_t i = 0; i < mvMolBondAngleRow.size(); ++i)
      {
         MolBondAngleRow& r = mvMolBondAngleRow[i];
         if (!RowMatches<MolBondAngleRow>(m.GetBondAngleList(), i, r.mpAngle)) continue;
         const MolBondAngle& a = *r.mpAngle;
         const REAL angle = a.GetAngle();
         if (r.mAtom1 != a.GetAtom1().GetName() || r.mAtom2 != a.GetAtom2().GetName() ||
             r.mAtom3 != a.GetAtom3().GetName() || r.mAngle != angle ||
             r.mAngle0 != a.GetAngle0() || r.mSigma != a.GetAngleSigma() ||
             r.mDelta != a.GetAngleDelta())
         {
            r.mAtom1 = a.GetAtom1().GetName();
            r.mAtom2 = a.GetAtom2().GetName();
            r.mAtom3 = a.GetAtom3().GetName();
            r.mAngle = angle;
            r.mAngle0 = a.GetAngle0();
            r.mSigma = a.GetAngleSigma();
            r.mDelta = a.GetAngleDelta();
            r.mNeedRefresh = true;
         }
      }
   if (mpDihedralAngleWin != nullptr)
      for (size_t i = 0; i < mvMolDihedralAngleRow.size(); ++i)
      {
         MolDihedralAngleRow& r = mvMolDihedralAngleRow[i];
         if (!RowMatches<MolDihedralAngleRow>(m.GetDihedralAngleList(), i, r.mpDihedral)) continue;
         const MolDihedralAngle& d = *r.mpDihedral;
         const REAL angle = d.GetAngle();
         if (r.mAtom1 != d.GetAtom1().GetName() || r.mAtom2 != d.GetAtom2().GetName() ||
             r.mAtom3 != d.GetAtom3().GetName() || r.mAtom4 != d.GetAtom4().GetName() ||
             r.mAngle != angle || r.mAngle0 != d.GetAngle0() || r.mSigma != d.GetAngleSigma() ||
             r.mDelta != d.GetAngleDelta())
         {
            r.mAtom1 = d.GetAtom1().GetName();
            r.mAtom2 = d.GetAtom2().GetName();
            r.mAtom3 = d.GetAtom3().GetName();
            r.mAtom4 = d.GetAtom4().GetName();
            r.mAngle = angle;
            r.mAngle0 = d.GetAngle0();
            r.mSigma = d.GetAngleSigma();
            r.mDelta = d.GetAngleDelta();
            r.mNeedRefresh = true;
         }
      }
}

// Rows first, values second, controls last: UpdateRowCopies skips rows that do not line up with
// the model, so additions and removals must be settled before it. Called from a worker, or during
// an optimisation, it keeps the existing rows and only renews their values. Does nothing once the
// model is detached.
void WXMolecule::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached || mpMolecule == nullptr) return;
   WXConditionalLock lock(mMutex, lockMutex);
   // Grid rows are added and removed by the GUI thread only; a worker copies values.
   if (!mpMolecule->IsBeingOptimized() && wxThread::IsMain()) ReconcileRows();
   UpdateRowCopies();
   // Passes false because the mutex, if it was asked for, is already held here.
   WXRefinableObj::SyncFromModel(refreshControls, false);
}

void WXMolecule::WriteRows()
{
   // SetCellValue here must not be taken for a user's edit: while mIsSelfUpdating is set, the
   // change handlers return at once. A row that the grid does not have is skipped.
   auto cell = [this](wxGrid* g, int row, int col, const std::string& s)
   {
      mIsSelfUpdating = true;
      if (row < g->GetNumberRows()) g->SetCellValue(row, col, ToWx(s));
      mIsSelfUpdating = false;
   };
   if (mpAtomWin != nullptr)
      for (size_t i = 0; i < mvMolAtomRow.size(); ++i)
      {
         const MolAtomRow& r = mvMolAtomRow[i];
         if (!r.mNeedRefresh) continue;
         const int k = int(i);
         cell(mpAtomWin, k, 0, r.mName);
         cell(mpAtomWin, k, 1, r.mPower);
         cell(mpAtomWin, k, 2, Num(r.mX));
         cell(mpAtomWin, k, 3, Num(r.mY));
         cell(mpAtomWin, k, 4, Num(r.mZ));
      }
   if (mpBondWin != nullptr)
      for (size_t i = 0; i < mvMolBondRow.size(); ++i)
      {
         const MolBondRow& r = mvMolBondRow[i];
         if (!r.mNeedRefresh) continue;
         const int k = int(i);
         cell(mpBondWin, k, 0, r.mAtom1);
         cell(mpBondWin, k, 1, r.mAtom2);
         cell(mpBondWin, k, 2, Num(r.mLength));
         cell(mpBondWin, k, 3, Num(r.mLength0));
         // Sigma comes before delta in the columns; the order must agree with the labels in
         // OnMenuShowRestraintWindow and with the column tests in OnBondGridCellChange.
         cell(mpBondWin, k, 4, Num(r.mSigma));
         cell(mpBondWin, k, 5, Num(r.mDelta));
      }
   if (mpAngleWin != nullptr)
      for (size_t i = 0; i < mvMolBondAngleRow.size(); ++i)
      {
         const MolBondAngleRow& r = mvMolBondAngleRow[i];
         if (!r.mNeedRefresh) continue;
         const int k = int(i);
         cell(mpAngleWin, k, 0, r.mAtom1);
         cell(mpAngleWin, k, 1, r.mAtom2);
         cell(mpAngleWin, k, 2, r.mAtom3);
         // All four numbers are angles in radians, tolerances included, so a sigma of 0.01 is
         // shown as 0.572958.
         cell(mpAngleWin, k, 3, Degrees(r.mAngle));
         cell(mpAngleWin, k, 4, Degrees(r.mAngle0));
         cell(mpAngleWin, k, 5, Degrees(r.mSigma));
         cell(mpAngleWin, k, 6, Degrees(r.mDelta));
      }
   if (mpDihedralAngleWin != nullptr)
      for (size_t i = 0; i < mvMolDihedralAngleRow.size(); ++i)
      {
         const MolDihedralAngleRow& r = mvMolDihedralAngleRow[i];
         if (!r.mNeedRefresh) continue;
         const int k = int(i);
         cell(mpDihedralAngleWin, k, 0, r.mAtom1);
         cell(mpDihedralAngleWin, k, 1, r.mAtom2);
         cell(mpDihedralAngleWin, k, 2, r.mAtom3);
         cell(mpDihedralAngleWin, k, 3, r.mAtom4);
         // Four name columns push the numbers to columns 4 to 7; OnDihedralAngleGridCellChange
         // counts on the same offsets.
         cell(mpDihedralAngleWin, k, 4, Degrees(r.mAngle));
         cell(mpDihedralAngleWin, k, 5, Degrees(r.mAngle0));
         cell(mpDihedralAngleWin, k, 6, Degrees(r.mSigma));
         cell(mpDihedralAngleWin, k, 7, Degrees(r.mDelta));
      }
   if (mpRigidGroupWin != nullptr)
      for (size_t i = 0; i < mvRigidGroupRow.size(); ++i)
      {
         const RigidGroupRow& r = mvRigidGroupRow[i];
         if (!r.mNeedRefresh) continue;
         // GetName belongs to RigidGroup, while the row keeps a plain MolAtomSet. A temporary
         // group is given the copied atoms through its base part, so the text comes from the row's
         // copy and not from the model's group.
         RigidGroup g;
         static_cast<MolAtomSet&>(g) = r.mAtoms;
         cell(mpRigidGroupWin, int(i), 0, g.GetName());
      }
}

void WXMolecule::RefreshControls(const bool lockMutex)
{
   if (mDetached || mpMolecule == nullptr) return;
   {
      // The inner block lets go of the mutex before the base class is called, since that call is
      // given lockMutex and may take it itself.
      WXConditionalLock lock(mMutex, lockMutex);
      WriteRows();
      const MolAtom* centre = mpMolecule->GetCenterAtom();
      mpFieldCenterAtom->SetValue(centre != nullptr ? centre->GetName() : std::string("No atom !"));
   }
   WXScatterer::RefreshControls(lockMutex);
}

//----------------------------------------------------------------------------------------
// Commands

void WXMolecule::OnMenuExportZMatrix(wxCommandEvent& event)
{
   if (mpMolecule == nullptr) return;
   const bool named = event.GetId() != Ids().exportFHZ;
   mpMolecule->BuildZMatrix();
   WXFileDialog dialog(this,
                       named ? "Choose a file to save the (named) Z-matrix to"
                             : "Choose a file to save the Z-matrix to",
                       "", "", named ? "*.zmat" : "*.fhz", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string path = FromWx(dialog.GetPath());
   std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
   // A stream that failed to open skips both the writing and the closing and falls through to the
   // warning. Closing before the last test matters, as it flushes the buffer and a full disk may
   // show up only then.
   if (out) WriteZMatrixExport(*mpMolecule, out, named);
   if (out) out.close();
   if (!out) Warn(this, "The Z-matrix could not be written to " + path, "Export failed");
}

// kind doubles as the number of atoms to ask for. The atoms are taken in the order chosen, and
// cancelling at any step before the final call leaves the molecule as it was.
void WXMolecule::AddRestraint(const int kind)
{
   // kind: 2 bond, 3 bond angle, 4 dihedral angle
   static const char* const prompts[4] = {"Choose the first Atom", "Choose the second Atom",
                                          "Choose the third Atom", "Choose the fourth Atom"};
   std::vector<MolAtom*> atoms;
   int index = 0;
   for (int i = 0; i < kind; ++i)
   {
      MolAtom* a = ChooseObjectDialog(mpMolecule->GetAtomList(), this, prompts[i], index);
      if (a == nullptr) return;
      atoms.push_back(a);
   }
   // Every pair is compared, not only neighbours, so A-B-A is refused for a bond angle although no
   // two atoms in a row are equal.
   for (size_t i = 0; i < atoms.size(); ++i)
      for (size_t j = i + 1; j < atoms.size(); ++j)
         if (atoms[i] == atoms[j])
         {
            Warn(this, kind == 2   ? "The two atoms must be different !"
                       : kind == 3 ? "The three atoms must be different !"
                                   : "The atoms must be different !");
            return;
         }
   std::string names;
   for (size_t i = 0; i < atoms.size(); ++i) names += (i ? "-" : "") + atoms[i]->GetName();
   // Points at the remembered value for this kind; it is written only after OK, so a cancelled
   // entry keeps the earlier default.
   double* remembered = kind == 2   ? &gLastBondLength
                        : kind == 3 ? &gLastBondAngle
                                    : &gLastDihedralAngle;
   const std::string message = kind == 2   ? "Enter bond distance (Angstroems) for "
                               : kind == 3 ? "Enter bond angle (degrees) for "
                                           : "Enter dihedral angle (degrees) for ";
   const std::string caption = kind == 2   ? "Bond distance"
                               : kind == 3 ? "Bond angle"
                                           : "Enter dihedral angle (degrees)";
   wxTextEntryDialog dialog(this, ToWx(message + names), ToWx(caption),
                            ToWx(DoubleText(*remembered)), wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   *remembered = ParseLeadingDouble(FromWx(dialog.GetValue()));
   // Lengths go to the model as typed, angles in radians: the default of 109.5 degrees becomes
   // about 1.911136.
   const REAL v = REAL(*remembered);
   if (kind == 2)
      mpMolecule->AddBond(*atoms[0], *atoms[1], v, 0.02f, 1);
   else if (kind == 3)
      mpMolecule->AddBondAngle(*atoms[0], *atoms[1], *atoms[2], REAL(v * M_PI / 180), 0.02f);
   else
      mpMolecule->AddDihedralAngle(*atoms[0], *atoms[1], *atoms[2], *atoms[3], REAL(v * M_PI / 180),
                                   0.02f);
}

// Each branch collects the user's choice into a separate vector first and then removes from the
// model, so the removals do not disturb the list being looped over. An empty choice removes
// nothing.
void WXMolecule::RemoveObjects(const int id)
{
   const MenuIds& ids = Ids();
   Molecule& m = *mpMolecule;
   if (id == ids.removeAtom)
   {
      std::vector<MolAtom*> chosen =
         ChooseObjectsDialog(m.GetAtomList(), this, "Choose the Atom(s) to be removed");
      for (MolAtom* a : chosen) m.RemoveAtom(*a);
   }
   else if (id == ids.removeBond)
   {
      std::vector<MolBond*> chosen =
         ChooseObjectsDialog(m.GetBondList(), this, "Choose the Bond(s) to be removed");
      if (chosen.empty()) return;
      const int answer =
         wxMessageBox("Remove Bond and Dihedral Angles involving the deleted Bond(s) (if any) ?",
                      "Delete related Restraints ?", wxYES_NO, this);
      // The answer only sets a flag: with No the chosen bonds are still passed on, with false for
      // their dependents.
      RemoveBondsAndDependents(m, chosen, answer == wxYES);
   }
   else if (id == ids.removeBondAngle)
   {
      for (MolBondAngle* a : ChooseObjectsDialog(m.GetBondAngleList(), this,
                                                 "Choose the Bond Angle(s) to be removed"))
         m.RemoveBondAngle(*a);
   }
   else if (id == ids.removeDihedral)
   {
      for (MolDihedralAngle* d : ChooseObjectsDialog(m.GetDihedralAngleList(), this,
                                                     "Choose the Dihedral Angle(s) to be removed"))
         m.RemoveDihedralAngle(*d);
   }
   else if (id == ids.removeRigidGroup)
   {
      CommitPendingInput();
      for (RigidGroup* g : ChooseObjectsDialog(m.GetRigidGroupList(), this,
                                               "Choose the Rigid Group(s) to be removed"))
         m.RemoveRigidGroup(g);
   }
}

// Runs one menu command inside RunReportingErrors. A return within the lambda ends the command
// alone, and with it the closing sync, so cancelled dialogs and commands that return early go
// without a refresh from here.
void WXMolecule::OnMenuFormula(wxCommandEvent& event)
{
   if (mpMolecule == nullptr) return;
   const MenuIds& ids = Ids();
   const int id = event.GetId();
   Molecule& m = *mpMolecule;
   RunReportingErrors(
      this,
      [&]
      {
         if (id == ids.addAtom)
         {
            CommitPendingInput();
            if (!m.HasCrystal()) return;
            int index = 0;
            ScatteringPower* power =
               ChooseRegistryObjectDialog(m.GetCrystal().GetScatteringPowerRegistry(), this,
                                          "Choose a new Scattering Power", index);
            if (power == nullptr) return;
            // The new atom is put at the origin with a name derived from its scattering power; the
            // user can set the coordinates in the grid afterwards.
            m.AddAtom(0, 0, 0, power, NextAtomName(m, power->GetName()));
         }
         else if (id == ids.addBond || id == ids.addBondAngle || id == ids.addDihedral)
         {
            CommitPendingInput();
            AddRestraint(id == ids.addBond ? 2 : id == ids.addBondAngle ? 3 : 4);
         }
         else if (id == ids.addRigidGroup)
         {
            CommitPendingInput();
            std::vector<MolAtom*> chosen =
               ChooseObjectsDialog(m.GetAtomList(), this, "Choose atoms in the rigid group");
            if (chosen.empty()) return;
            RigidGroup group;
            group.insert(chosen.begin(), chosen.end());
            m.AddRigidGroup(group);
         }
         else if (id == ids.removeAtom || id == ids.removeBond || id == ids.removeBondAngle ||
                  id == ids.removeDihedral || id == ids.removeRigidGroup)
            RemoveObjects(id);
         else if (id == ids.deltaSigma)
         {
            CommitPendingInput();
            const wxString degree = wxString::FromUTF8("\xC2\xB0");
            wxTextEntryDialog d1(
               this,
               "The 'delta' value is the allowed range \n(without penalty) around the expected "
               "value.\n\nIt is by default equal to 0.02, in Angstroems for bond lengths,\nand in "
               "radians for angles (0.02rad = 1.15" +
                  degree +
                  ")\n\nDO NOT TRY TO CHANGE THE DEFAULT VALUE\nUNLESS YOU REALLY KNOW WHAT YOU "
                  "ARE DOING\nTarsel has been optimized with the default values...",
               "Choose 'delta' value", "0.02", wxOK | wxCANCEL);
            // Nothing is applied until both dialogs have been confirmed; cancelling either one
            // leaves all restraints unchanged.
            if (d1.ShowModal() != wxID_OK) return;
            const REAL delta = REAL(ParseLeadingDouble(FromWx(d1.GetValue())));
            wxTextEntryDialog d2(
               this,
               "The 'sigma' value is used to compute \npenalty)around the expected value\n\nIt is "
               "by default equal to 0.01, in Angstroems for bond lengths,\nand in radians for "
               "angles (0.01rad = 0.57" +
                  degree +
                  ")\n\nDO NOT TRY TO CHANGE THE DEFAULT VALUE\nUNLESS YOU REALLY KNOW WHAT YOU "
                  "ARE DOING\nTarsel has been optimized with the default values...",
               "Choose 'sigma' value", "0.01", wxOK | wxCANCEL);
            if (d2.ShowModal() != wxID_OK) return;
            // The numbers go in unconverted and apply to lengths and angles alike, so 0.02 means
            // 0.02 Angstroem for a bond and 0.02 radian, about 1.15 degrees, for an angle.
            SetAllRestraintsDeltaSigma(m, delta, REAL(ParseLeadingDouble(FromWx(d2.GetValue()))));
         }
         else if (id == ids.rigidify)
         {
            const int answer = wxMessageBox(
               "This will add all possible dihedral angles,\nin practice making the Molecule "
               "rigid\n\nAre you sure you want to proceed ?",
               "Warning !", wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, this);
            if (answer != wxYES) return;
            m.RigidifyWithDihedralAngles();
         }
         else if (id == ids.optimizeConformation)
         {
            CommitPendingInput();
            m.OptimizeConformation(REAL(m.GetAtomCount()));
            if (m.HasCrystal()) m.GetCrystal().RefreshWindow();
            m.PrintRestraintStatus();
            return;
         }
         else if (id == ids.restraintStatus)
         {
            CommitPendingInput();
            m.PrintRestraintStatus();
            return;
         }
         else if (id == ids.debugTest)
         {
            m.FindRings();
            m.BuildStretchModesBondLength();
            m.BuildStretchModesBondAngle();
            m.BuildStretchModesTorsion();
            m.BuildStretchModesTwist();
            m.BuildFlipGroups();
            // As on entering an optimisation: the tuning's randomisations run no conformation
            // search of their own (one per randomisation made this take minutes).
            RefObjOpt& autoConformation = m.GetAutoOptimizeConformationOption();
            const int32_t autoChoice = autoConformation.GetChoice();
            autoConformation.SetChoice(1);
            m.TuneStretchModeAmplitudes();
            autoConformation.SetChoice(autoChoice);
            m.LinkRestraintsToStretchModes();
            return;
         }
         // mpMolecule is read again because DetachModel can clear it while a command or its dialog
         // is running.
         if (mpMolecule != nullptr) SyncFromModel(true, false);
      });
}

void WXMolecule::OnChooseCenterAtom(wxCommandEvent&)
{
   if (mpMolecule == nullptr) return;
   CommitPendingInput();
   int index = 0;
   MolAtom* a = ChooseObjectDialog(mpMolecule->GetAtomList(), this, "Choose a new Atom", index);
   if (a == nullptr) return;
   // Changing the centre is followed by a tick of the position clock, as for an edited coordinate,
   // and by the model's own window refresh rather than a direct SyncFromModel.
   mpMolecule->SetCenterAtom(a);
   mpMolecule->GetAtomPositionClock().Tick();
   mpMolecule->RefreshWindow();
}

//----------------------------------------------------------------------------------------
// Restraint window and grid edits

void WXMolecule::OnMenuShowRestraintWindow(wxCommandEvent&)
{
   // One restraint window at a time: mpBondWin is set while it is open and goes back to null
   // through ForgetGridWindow when its grids are destroyed.
   if (mpMolecule == nullptr || mpBondWin != nullptr) return;
   const MenuIds& ids = Ids();
   mpRestraintFrame = new wxFrame(this, -1, ToWx("Restraints for: " + mpMolecule->GetName()),
                                  wxDefaultPosition, wxSize(800, 300));
   wxNotebook* notebook = new wxNotebook(mpRestraintFrame, -1);
   // Describes one notebook page. grid is the address of the member that is to hold the new grid,
   // so the loop can fill four different members; kinds goes with labels column by column, in the
   // codes of SetupColumns.
   struct Page
   {
      WXMolScrolledWindow** grid;
      int id;
      const char* title;
      std::vector<std::string> labels;
      std::vector<int> kinds;
   };
   const Page pages[4] = {
      {&mpBondWin,
       ids.bondGrid,
       "Bond Lengths",
       {"Atom1", "Atom2", "Length", "Restraint", "Sigma", "Delta"},
       {0, 0, 2, 1, 1, 1}},
      {&mpAngleWin,
       ids.angleGrid,
       "Bond Angles",
       {"Atom1", "Atom2", "Atom3", "Angle", "Restraint", "Sigma", "Delta"},
       {0, 0, 0, 2, 1, 1, 1}},
      {&mpDihedralAngleWin,
       ids.dihedralGrid,
       "Dihedral Angles",
       {"Atom1", "Atom2", "Atom3", "Atom4", "Angle", "Restraint", "Sigma", "Delta"},
       {0, 0, 0, 0, 2, 1, 1, 1}},
      {&mpRigidGroupWin, ids.rigidGrid, "Rigid Groups", {"Atoms in Rigid Group"}, {0}}};
   for (const Page& p : pages)
   {
      WXMolScrolledWindow* grid = new WXMolScrolledWindow(notebook, this, p.id);
      *p.grid = grid;
      notebook->AddPage(grid, p.title, true);
      SetupColumns(grid, p.labels, p.kinds);
      if (p.grid == &mpRigidGroupWin)
      {
         // A single wide column, as one cell lists all the atoms of a group. Set after
         // SetupColumns, since a column must exist before it can be sized.
         grid->SetColSize(0, 600);
         grid->SetColMinimalWidth(0, 600);
      }
      else
         grid->SetColSize(0, 120);
      // The grids' events reach this window, not the frame's parent chain.
      grid->Bind(wxEVT_GRID_CELL_CHANGED, [this](wxGridEvent& e) { ProcessWindowEvent(e); });
   }
   notebook->SetSelection(0);
   // Closing the frame destroys the grids at once, so nothing refers to them afterwards.
   mpRestraintFrame->Bind(wxEVT_CLOSE_WINDOW,
                          [this, notebook](wxCloseEvent&)
                          {
                             // The member is cleared first so that the destructor cannot delete
                             // the frame a second time. notebook->Destroy() deletes the grids at
                             // once, and ForgetGridWindow then drops their pointers and rows; a
                             // frame's own Destroy() is deferred until pending events are done,
                             // which alone would leave the grids alive a while longer.
                             wxFrame* frame = mpRestraintFrame;
                             mpRestraintFrame = nullptr;
                             notebook->Destroy();
                             if (frame != nullptr) frame->Destroy();
                          });
   // Adds and fills the rows: the restraint lists are followed only from the moment their grids
   // exist, so they are empty until this call.
   SyncFromModel(true, false);
   mpRestraintFrame->Show();
   mpRestraintFrame->Layout();
}

namespace
{
std::string CellText(wxGrid* grid, const wxGridEvent& event)
{
   return FromWx(grid->GetCellValue(event.GetRow(), event.GetCol()));
}
} // namespace

// The typed text goes into the model and the grid is then written from the model, so what stays on
// screen is what the model accepted. Edits made by WriteRows itself are ignored.
void WXMolecule::OnAtomGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpMolecule == nullptr || mpAtomWin == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   if (row < 0 || row >= int(mvMolAtomRow.size())) return;
   MolAtom& atom = *mvMolAtomRow[size_t(row)].mpAtom;
   const std::string text = CellText(mpAtomWin, event);
   if (!text.empty())
   {
      if (col == 0)
         atom.SetName(text);
      else if (col == 1)
      {
         if (mpMolecule->HasCrystal())
         {
            try
            {
               ObjRegistry<ScatteringPower>& reg =
                  mpMolecule->GetCrystal().GetScatteringPowerRegistry();
               // If the lookup by name throws, SetScatteringPower is not reached and the atom
               // keeps its old power; the empty handler leaves it to the refresh below to restore
               // the cell.
               atom.SetScatteringPower(&reg.GetObj(reg.Find(text)));
            }
            catch (const DelmoraException&)
            {
            }
         }
      }
      else
      {
         const REAL v = REAL(ParseLeadingDouble(text));
         if (col == 2)
            atom.SetX(v);
         else if (col == 3)
            atom.SetY(v);
         else
            atom.SetZ(v);
         mpMolecule->GetAtomPositionClock().Tick();
      }
   }
   // A refused edit gets the model's value back.
   mvMolAtomRow[size_t(row)].mNeedRefresh = true;
   if (mpMolecule->HasCrystal()) mpMolecule->GetCrystal().RefreshWindow();
   SyncFromModel(true, false);
}

// Columns 0 and 1 name the atoms, 2 is the read-only present length, which neither branch takes,
// and 3 to 5 are restraint, sigma and delta.
void WXMolecule::OnBondGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpMolecule == nullptr || mpBondWin == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   if (row < 0 || row >= int(mvMolBondRow.size())) return;
   MolBond& bond = *mvMolBondRow[size_t(row)].mpBond;
   const std::string text = CellText(mpBondWin, event);
   if (col <= 1)
   {
      if (!ReplaceBondAtom(*mpMolecule, bond, col, text))
      {
         // A refused name is put back by hand: the bond has not changed, so the sync below finds
         // no difference between the row's copy and the model. The flag keeps this write from
         // coming back as another edit.
         mIsSelfUpdating = true;
         mpBondWin->SetCellValue(row, col,
                                 ToWx((col == 0 ? bond.GetAtom1() : bond.GetAtom2()).GetName()));
         mIsSelfUpdating = false;
      }
   }
   else if (col >= 3 && !text.empty())
   {
      const REAL v = REAL(ParseLeadingDouble(text));
      if (col == 3)
         bond.SetLength0(v);
      else if (col == 4)
         bond.SetLengthSigma(v);
      else
         bond.SetLengthDelta(v);
   }
   SyncFromModel(true, false);
}

// Same plan as for bonds, moved by one column: 0 to 2 name the atoms, 3 is the measured angle, and
// 4 to 6 are restraint, sigma and delta.
void WXMolecule::OnBondAngleGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpMolecule == nullptr || mpAngleWin == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   if (row < 0 || row >= int(mvMolBondAngleRow.size())) return;
   MolBondAngle& angle = *mvMolBondAngleRow[size_t(row)].mpAngle;
   const std::string text = CellText(mpAngleWin, event);
   if (col <= 2)
   {
      if (!ReplaceBondAngleAtom(*mpMolecule, angle, col, text))
      {
         const MolAtom& cur = col == 0   ? angle.GetAtom1()
                              : col == 1 ? angle.GetAtom2()
                                         : angle.GetAtom3();
         mIsSelfUpdating = true;
         mpAngleWin->SetCellValue(row, col, ToWx(cur.GetName()));
         mIsSelfUpdating = false;
      }
   }
   else if (col >= 4 && !text.empty())
   {
      // All three editable numbers are typed in degrees, tolerances included: 109.5 is stored as
      // about 1.911136 and a sigma of 1 as about 0.017453.
      const REAL v = REAL(ParseLeadingDouble(text) * M_PI / 180);
      if (col == 4)
         angle.SetAngle0(v);
      else if (col == 5)
         angle.SetAngleSigma(v);
      else
         angle.SetAngleDelta(v);
   }
   SyncFromModel(true, false);
}

// One more atom again: 0 to 3 name the atoms, 4 is the measured angle, and 5 to 7 are restraint,
// sigma and delta.
void WXMolecule::OnDihedralAngleGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpMolecule == nullptr || mpDihedralAngleWin == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   if (row < 0 || row >= int(mvMolDihedralAngleRow.size())) return;
   MolDihedralAngle& d = *mvMolDihedralAngleRow[size_t(row)].mpDihedral;
   const std::string text = CellText(mpDihedralAngleWin, event);
   if (col <= 3)
   {
      if (!ReplaceDihedralAngleAtom(*mpMolecule, d, col, text))
      {
         const MolAtom& cur = col == 0   ? d.GetAtom1()
                              : col == 1 ? d.GetAtom2()
                              : col == 2 ? d.GetAtom3()
                                         : d.GetAtom4();
         mIsSelfUpdating = true;
         mpDihedralAngleWin->SetCellValue(row, col, ToWx(cur.GetName()));
         mIsSelfUpdating = false;
      }
   }
   else if (col >= 5 && !text.empty())
   {
      // Converted to radians but not folded into a range here: 190 is passed on as about 3.316126,
      // not as -170 degrees.
      const REAL v = REAL(ParseLeadingDouble(text) * M_PI / 180);
      if (col == 5)
         d.SetAngle0(v);
      else if (col == 6)
         d.SetAngleSigma(v);
      else
         d.SetAngleDelta(v);
   }
   SyncFromModel(true, false);
}

// The single cell describes the whole group, so the full text is handed over and no column is
// looked at. std::cout is passed along as the output stream.
void WXMolecule::OnRigidGroupGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpMolecule == nullptr || mpRigidGroupWin == nullptr) return;
   const int row = event.GetRow();
   if (row < 0 || row >= int(mvRigidGroupRow.size())) return;
   SetRigidGroupFromText(*mpMolecule, *mvRigidGroupRow[size_t(row)].mpGroup,
                         CellText(mpRigidGroupWin, event), std::cout);
   SyncFromModel(true, false);
}

} // namespace Delmora
