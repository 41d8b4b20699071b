/*
 * Lets the user view and edit a Z-matrix scatterer, one row per atom plus menu commands for the
 * whole. An atom row shows just the internal coordinates its position in the registry calls for,
 * and the scatterer window gathers the orientation angles and the atom registry's window. Menu
 * handlers share one pattern: return if the model is gone, ask through dialogs, then change the
 * model, with the steps that may throw run inside RunReportingErrors. Commands that change the
 * atom list lay the window out again and then sync it. Angles are typed in degrees and converted
 * to radians before they reach the model.
 */
#include "wxCryst/structure/WXZScatterer.h"

#include <cmath>
#include <fstream>
#include <memory>

#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/ZScatterer.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/CommandErrors.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

// Gives the text by which a ZAtom is listed in the choice dialogs. The specialisation has to stand
// before the first call that would instantiate the general template for ZAtom.
template<>
struct ChooseItemText<ZAtom>
{
   static std::string Get(const ZAtom& a) { return a.GetName(); }
};

namespace
{
const long ID_ZSCATT_MENU_FILE = TakeWindowId();
const long ID_ZSCATT_MENU_ATOM = TakeWindowId();
const int ID_ZATOM_TYPE = TakeWindowId();
const int ID_ZATOM_NAME = TakeWindowId();

void Warn(wxWindow* parent, const std::string& message)
{
   wxMessageBox(ToWx(message), "Whooops", wxOK | wxICON_EXCLAMATION, parent);
}

// The parameter field of the value, renamed first so that its label reads `name`.
WXCrystObjBasic* RenamedParameterField(RefinableObj& obj, const REAL* value,
                                       const std::string& name, WXCrystObjBasic* parent)
{
   RefinablePar* par = obj.GetPar(value);
   if (par == nullptr) return nullptr;
   // This renames the model's own parameter, not merely a label, so the new name is seen wherever
   // that parameter is used.
   par->SetName(name);
   return TokenObjWindow(par->WXCreate(parent));
}
} // namespace

//----------------------------------------------------------------------------------------
WXZAtom::WXZAtom(wxWindow* parent, ZAtom* atom)
   : WXAtomRow<ZAtom>(parent, atom, nullptr, ID_ZATOM_NAME, ID_ZATOM_TYPE, 0)
{
   ZScatterer& z = atom->GetZScatterer();
   // The position in the registry decides which coordinates the row offers, so the atom must
   // already be registered when its window is built.
   const int index = z.GetZAtomRegistry().Find(*atom);
   // An index outside the atom list yields an empty name, so the label would read "Bond(w/)"
   // instead of reading past the list.
   auto refName = [&z](int i)
   { return i >= 0 && i < z.GetAtomCount() ? z.GetZAtom(i).GetName() : std::string(); };
   struct Field
   {
      bool shown;
      const REAL* value;
      std::string name;
   };
   // An atom needs one earlier atom for a bond, two for an angle and three for a dihedral. Index 0
   // therefore shows only the occupancy, and index 2 shows bond, angle and occupancy but no
   // dihedral. The reference names are read once, while the row is being built.
   const Field fields[4] = {
      {index >= 1, atom->BondLengthPtr(), "Bond(w/" + refName(atom->GetBondAtom()) + ")"},
      {index >= 2, atom->BondAnglePtr(), "Angle(w/" + refName(atom->GetAngleAtom()) + ")"},
      {index >= 3, atom->DihedralAnglePtr(),
       "DihedralAngle(w/" + refName(atom->GetDihedralAtom()) + ")"},
      {true, atom->OccupancyPtr(), "Occup."}};
   for (const Field& f : fields)
   {
      if (!f.shown) continue;
      WXCrystObjBasic* field = RenamedParameterField(z, f.value, f.name, this);
      if (field == nullptr) continue;
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   SetSizer(mpSizer);
   Bind(wxEVT_BUTTON, &WXZAtom::OnChooseScatteringPower, this, ID_ZATOM_TYPE);
   RelayoutFromChild(nullptr);
   mList.SyncFromModel(true, false);
   RefreshControls(true);
}

void WXZAtom::OnChooseScatteringPower(wxCommandEvent&)
{
   if (mpAtom == nullptr) return;
   CommitPendingInput();
   ZScatterer& z = mpAtom->GetZScatterer();
   if (!z.HasCrystal()) return;
   int index = 0;
   ScatteringPower* power = ChooseRegistryObjectDialog(
      z.GetCrystal().GetScatteringPowerRegistry(), this, "Choose a new Scattering Power", index);
   // No choice was made, so the atom keeps its present power.
   if (power == nullptr) return;
   // The scatterer's components and counts follow the atom's power.
   RunReportingErrors(this, [&] { mpAtom->SetScatteringPower(power); });
   // These steps stand outside the guarded call, so after a reported error the row is still read
   // again and shows the power the atom really has.
   z.GetClockScatterer().Tick();
   SyncFromModel(true, false);
   RefreshControls(true);
}

//----------------------------------------------------------------------------------------
const WXZScatterer::MenuIds& WXZScatterer::Ids()
{
   static const MenuIds ids = []
   {
      MenuIds m;
      // Walks the struct as a run of ints. This needs importFHZ to be the first member and every
      // member to be an int; a further int member then gets its id without a change here.
      int* p = &m.importFHZ;
      for (int i = 0; i < int(sizeof(MenuIds) / sizeof(int)); ++i) p[i] = TakeWindowId();
      return m;
   }();
   return ids;
}

// Builds the menus, then the orientation fields, then the atom registry window, and syncs last,
// when all of them are in place.
WXZScatterer::WXZScatterer(wxWindow* parent, ZScatterer* scatterer)
   : WXScatterer(parent, scatterer), mpZScatterer(scatterer), mpWXZAtomRegistry(nullptr)
{
   const MenuIds& ids = Ids();
   mpMenuBar->AddMenu("Import/Export", ID_ZSCATT_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_ZSCATT_MENU_FILE, ids.importFHZ, "Import Fenske-Hall Zmatrix");
   mpMenuBar->AddMenuItem(ID_ZSCATT_MENU_FILE, ids.exportFHZ, "Save as Fenske-Hall Zmatrix");
   mpMenuBar->AddMenuItem(ID_ZSCATT_MENU_FILE, ids.convert, "Convert to Molecule");
   mpMenuBar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   // These three entries use shared ids rather than ones from Ids(), and this constructor binds no
   // handler for them.
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_UNFIX_ALL, "Unfix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_RANDOMIZE, "Randomize Configuration");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ids.limitBonds,
                          "Set limits (relative) on all bondlengths");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ids.limitAngles,
                          "Set limits (relative) on all bond angles");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ids.limitDihedrals,
                          "Set limits (relative) on all dihedral angles");
   mpMenuBar->AddMenu("Atom", ID_ZSCATT_MENU_ATOM);
   mpMenuBar->AddMenuItem(ID_ZSCATT_MENU_ATOM, ids.addAtom, "Add an Atom");
   mpMenuBar->AddMenuItem(ID_ZSCATT_MENU_ATOM, ids.pivot, "Change Pivot Atom");
   // Has to follow the last AddMenuItem call, because it fixes the bar's present size as the
   // minimum the sizer must leave it.
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   wxBoxSizer* orientation = new wxBoxSizer(wxHORIZONTAL);
   for (const REAL* value : {scatterer->PhiPtr(), scatterer->ChiPtr(), scatterer->PsiPtr()})
   {
      RefinablePar* par = scatterer->GetPar(value);
      // A parameter that already has a window is passed over, so it does not get a second one
      // here.
      if (par == nullptr || par->WXGet() != nullptr) continue;
      WXCrystObjBasic* field = TokenObjWindow(par->WXCreate(this));
      if (field == nullptr) continue;
      orientation->Add(field, 0, wxALIGN_CENTER, 0);
      mList.Add(field);
   }
   mpSizer->Add(orientation, 0, 0, 0);

   mpWXZAtomRegistry =
      AddMemberWindow(TokenObjWindow(scatterer->GetZAtomRegistry().WXCreate(this)));

   Bind(wxEVT_MENU, &WXZScatterer::OnMenuImportZMatrix, this, ids.importFHZ);
   Bind(wxEVT_MENU, &WXZScatterer::OnMenuExportZMatrix, this, ids.exportFHZ);
   Bind(wxEVT_MENU, &WXZScatterer::OnMenuConvertToMolecule, this, ids.convert);
   // One handler serves the three limit commands and tells them apart by the event's id.
   for (int id : {ids.limitBonds, ids.limitAngles, ids.limitDihedrals})
      Bind(wxEVT_MENU, &WXZScatterer::OnMenuSetLimits, this, id);
   Bind(wxEVT_MENU, &WXZScatterer::OnMenuAddAtom, this, ids.addAtom);
   Bind(wxEVT_MENU, &WXZScatterer::OnMenuChangePivotAtom, this, ids.pivot);

   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
}

void WXZScatterer::DetachModel()
{
   WXScatterer::DetachModel();
   // Cleared after the base class has detached; the menu handlers take null as the sign to do
   // nothing.
   mpZScatterer = nullptr;
}

void WXZScatterer::OnMenuImportZMatrix(wxCommandEvent&)
{
   if (mpZScatterer == nullptr) return;
   WXFileDialog dialog(this, "Choose a file", "", "", "*.fhz", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string path = FromWx(dialog.GetPath());
   RunReportingErrors(
      this,
      [&]
      {
         std::ifstream in(path.c_str());
         // The dialog asks for an existing file, but opening can still fail, for instance for lack
         // of read permission.
         if (!in)
            throw DelmoraException(
               "WXZScatterer::OnMenuImportZMatrix() : Error opening file for input:" + path);
         mpZScatterer->ImportFenskeHallZMatrix(in, false, path);
         // The import can change the set of atom rows, so the layout is redone before the values
         // are synced.
         RelayoutFromChild(nullptr);
         SyncFromModel(true, false);
      });
}

void WXZScatterer::OnMenuExportZMatrix(wxCommandEvent&)
{
   if (mpZScatterer == nullptr) return;
   WXFileDialog dialog(this, "Choose a file", "", "", "*.fhz", wxFD_SAVE);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string path = FromWx(dialog.GetPath());
   RunReportingErrors(
      this,
      [&]
      {
         std::ofstream out(path.c_str());
         if (out) mpZScatterer->ExportFenskeHallZMatrix(out);
         // Closing flushes the buffer, so a late write failure such as a full disk shows in the
         // stream state. The single test below then covers opening, writing and closing; testing
         // before the close would miss the last of these.
         if (out) out.close();
         if (!out)
            throw DelmoraException(
               "WXZScatterer::OnMenuExportZMatrix() : Error opening file for output:" + path);
      });
}

void WXZScatterer::OnMenuConvertToMolecule(wxCommandEvent&)
{
   if (mpZScatterer == nullptr || !mpZScatterer->HasCrystal()) return;
   // Local copies are needed because detaching this window sets mpZScatterer to null during the
   // deletion below.
   ZScatterer* z = mpZScatterer;
   Crystal* crystal = &z->GetCrystal();
   RunReportingErrors(this,
                      [&]
                      {
                         // Conversion comes first: if it throws, the crystal still holds the
                         // original scatterer. The unique_ptr owns the molecule until release()
                         // hands it to the crystal, so an exception from the deletion does not
                         // leak it.
                         std::unique_ptr<Molecule> molecule = ConvertZScattererToMolecule(*z);
                         // The scatterer's removal detaches this window and destroys it after this command
                         // has returned (the window hooks defer it); nothing below uses the window.
                         crystal->DeleteScatterer(z);
                         crystal->InsertScatterer(molecule.release());
                      });
}

void WXZScatterer::OnMenuSetLimits(wxCommandEvent& event)
{
   if (mpZScatterer == nullptr) return;
   CommitPendingInput();
   const MenuIds& ids = Ids();
   const int id = event.GetId();
   const std::string lines =
      "\n The limits are taken symmetrically around current position:\n X0-l < X < X0+l ";
   std::string caption, message;
   const RefinableParType* type = nullptr;
   // Only the bond length branch turns this off, since lengths are used as typed and need no
   // conversion.
   bool angle = true;
   if (id == ids.limitBonds)
   {
      caption = "Set limits (relative) for bondlengths";
      message = "Enter maximum shift in Angstroems" + lines;
      type = gCategoryBondLength;
      angle = false;
   }
   else if (id == ids.limitAngles)
   {
      caption = "Set limits (relative) for bond angles";
      message = "Enter maximum shift in Degrees" + lines;
      type = gCategoryBondAngle;
   }
   else
   {
      // Needs no id test, as the constructor binds this handler to just three ids and the other
      // two are handled above.
      caption = "Set limits (relative) for dihedral angles";
      message = "Enter maximum shift in Degrees" + lines;
      type = gCategoryDihedralAngle;
   }
   wxTextEntryDialog dialog(this, ToWx(message), ToWx(caption), ".1", wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   double limit = ParseLeadingDouble(FromWx(dialog.GetValue()));
   // Written as a negation so that NaN is refused along with zero and negative numbers.
   if (!(limit > 0))
   {
      Warn(this, "Limit must be > 0 !");
      return;
   }
   // An entry of 10 degrees becomes about 0.1745 radians.
   if (angle) limit *= M_PI / 180;
   // The bounds are offsets from each parameter's current value: with a limit of 0.1, a bond of
   // 1.5 may range from 1.4 to 1.6.
   mpZScatterer->SetParLimitsAroundValue(type, REAL(-limit), REAL(limit));
}

void WXZScatterer::OnMenuChangePivotAtom(wxCommandEvent&)
{
   if (mpZScatterer == nullptr) return;
   CommitPendingInput();
   int index = 0;
   ZAtom* atom = ChooseRegistryObjectDialog(mpZScatterer->GetZAtomRegistry(), this,
                                            "Choose the new Pivot atom", index);
   if (atom == nullptr) return;
   // The dialog fills in index, and that is what the model needs; the returned pointer serves only
   // to detect that nothing was chosen.
   mpZScatterer->SetPivotAtom(index);
   mpZScatterer->GetClockScatterer().Tick();
}

void WXZScatterer::OnMenuAddAtom(wxCommandEvent&)
{
   // The crystal is required because its registry supplies the scattering powers to choose from.
   if (mpZScatterer == nullptr || !mpZScatterer->HasCrystal()) return;
   CommitPendingInput();
   ZScatterer& z = *mpZScatterer;
   int index = 0;
   ScatteringPower* power =
      ChooseRegistryObjectDialog(z.GetCrystal().GetScatteringPowerRegistry(), this,
                                 "Choose an atom type (ScatteringPower):", index);
   if (power == nullptr) return;
   const int n = z.GetAtomCount();
   // Zeros stand in for the questions that are not asked when the scatterer has fewer than three
   // atoms.
   int refs[3] = {0, 0, 0};
   double values[3] = {0, 0, 0};
   static const char* const atomPrompts[3] = {"Choose the bonded atom", "Angle Atom",
                                              "Dihedral angle Atom"};
   static const char* const valuePrompts[3] = {"Enter bond length (Angstroems)",
                                               "Enter bond angle (degrees)",
                                               "Enter dihedral angle (degrees)"};
   static const char* const captions[3] = {"Bond length", "Bond Angle", "Dihedral Angle"};
   static const char* const defaults[3] = {"1.5", "110", "0"};
   // Asks for as many references as there are atoms to refer to: none for the first atom, a bond
   // for the second, bond and angle for the third, and all three from the fourth on. Cancelling at
   // any point leaves the model unchanged, as nothing is added until after the loop.
   for (int k = 0; k < 3 && k < n; ++k)
   {
      if (ChooseRegistryObjectDialog(z.GetZAtomRegistry(), this, atomPrompts[k], refs[k]) ==
          nullptr)
         return;
      wxTextEntryDialog dialog(this, valuePrompts[k], captions[k], defaults[k], wxOK | wxCANCEL);
      if (dialog.ShowModal() != wxID_OK) return;
      values[k] = ParseLeadingDouble(FromWx(dialog.GetValue()));
   }
   // Compares only the references that were asked for, since the unused ones are all 0 and would
   // look like duplicates. With three atoms present, choosing 0, 1, 0 is refused because the bond
   // and dihedral atoms coincide.
   if ((n >= 2 && refs[0] == refs[1]) || (n >= 3 && (refs[0] == refs[2] || refs[1] == refs[2])))
   {
      Warn(this, "Bond, angle an dihedral atoms *must* be different");
      return;
   }
   // Numbered from the component count, not from n: a power named C with three components present
   // gives C4.
   const std::string name = power->GetName() + std::to_string(z.GetComponentCount() + 1);
   RunReportingErrors(this,
                      [&]
                      {
                         // The length goes in as typed, while the two angles are converted: the
                         // default of 110 degrees becomes about 1.92 radians. If AddAtom throws,
                         // the layout and sync after it are skipped.
                         z.AddAtom(name, power, refs[0], REAL(values[0]), refs[1],
                                   REAL(values[1] * M_PI / 180), refs[2],
                                   REAL(values[2] * M_PI / 180), 1);
                         RelayoutFromChild(nullptr);
                         SyncFromModel(true, false);
                      });
}

} // namespace Delmora
