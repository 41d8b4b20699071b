/*
 * Builds the rows that edit a molecule's atoms, bonds, bond angles and dihedral angles. The three
 * restraint rows share one base, which lays out the atom buttons and value fields and moves data
 * both ways; each derived row only maps positions and values onto its own model object through the
 * virtual Atoms, SetAtom, GetValues, SetValues and CurrentValue. Edits land first in a shown copy,
 * and SyncFromModel carries them to the model before reading it back. RefreshControls then updates
 * the widgets. Derived constructors must call AddValueFields themselves, because it reaches those
 * virtuals.
 */
#include "wxCryst/structure/WXMolRows.h"

#include <cmath>

#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

// Gives the text under which an atom is listed in a choice dialog. The specialisation has to stand
// before the first use that would instantiate the template for MolAtom.
template<>
struct ChooseItemText<MolAtom>
{
   static std::string Get(const MolAtom& a) { return a.GetName(); }
};

namespace
{
const int ID_MOLATOM_TYPE = TakeWindowId();
const int ID_MOLATOM_NAME = TakeWindowId();
const int ID_MOLBOND_FREE_TORSION = TakeWindowId();
// One id per atom position, four being enough for a dihedral angle. Rows share these ids, since
// each row binds the handler on itself.
const int ID_MOLROW_ATOMS = TakeWindowIds(4);
// Degrees per radian, used as the display scale of angle fields: 2.0944 in the model appears as
// about 120.
const REAL kShownDegree = REAL(57.29578);
} // namespace

//----------------------------------------------------------------------------------------
WXMolAtom::WXMolAtom(wxWindow* parent, MolAtom* atom)
   : WXAtomRow<MolAtom>(parent, atom, "Atom", ID_MOLATOM_NAME, ID_MOLATOM_TYPE, wxALIGN_CENTER)
{
   Molecule& mol = atom->GetMolecule();
   for (const REAL* value : {atom->GetXPtr(), atom->GetYPtr(), atom->GetZPtr()})
   {
      // The parameter is looked up by the address of the coordinate. A coordinate without a
      // parameter, or whose parameter already has a window, gets no field in this row.
      RefinablePar* par = mol.GetPar(value);
      if (par == nullptr || par->WXGet() != nullptr) continue;
      WXCrystObjBasic* field = TokenObjWindow(par->WXCreate(this));
      if (field == nullptr) continue;
      mpSizer->Add(field, 0, wxALIGN_CENTER, 0);
      mList.Add(field);
   }
   SetSizer(mpSizer);
   Bind(wxEVT_BUTTON, &WXMolAtom::OnChooseScatteringPower, this, ID_MOLATOM_TYPE);
   Layout();
   mList.SyncFromModel(true, false);
   RefreshControls(true);
}

void WXMolAtom::OnChooseScatteringPower(wxCommandEvent&)
{
   // The choice comes from the crystal's scattering powers, so a molecule outside a crystal has
   // nothing to offer.
   if (mpAtom == nullptr || !mpAtom->GetMolecule().HasCrystal()) return;
   CommitPendingInput();
   int index = 0;
   ScatteringPower* power =
      ChooseRegistryObjectDialog(mpAtom->GetMolecule().GetCrystal().GetScatteringPowerRegistry(),
                                 this, "Choose a new Scattering Power", index);
   // Cancelling the dialog leaves the atom's scattering power as it was.
   if (power == nullptr) return;
   mpAtom->SetScatteringPower(power);
   SyncFromModel(true, false);
   RefreshControls(true);
}

//----------------------------------------------------------------------------------------
WXMolRestraintRow::WXMolRestraintRow(wxWindow* parent, const std::vector<std::string>& labels,
                                     const bool angle, const char* restraintLabel)
   : WXCrystObjBasic(parent), mpSizer(new wxBoxSizer(wxHORIZONTAL)), mIsAngle(angle),
     mRestraintLabel(restraintLabel), mValue(0), mShown{0, 0, 0}, mModel{0, 0, 0}
{
   for (size_t i = 0; i < labels.size(); ++i)
   {
      // The id encodes the atom position; OnChangeAtom subtracts the base again to recover it.
      const int id = ID_MOLROW_ATOMS + int(i);
      mvpFieldAtom.push_back(new WXFieldChoice(this, id, labels[i], 60));
      mvAtomIds.push_back(id);
      Bind(wxEVT_BUTTON, &WXMolRestraintRow::OnChangeAtom, this, id);
   }
}

// Completes the row after the derived constructor has set its model pointer. The base constructor
// could not do this, as virtual calls made there would not reach the derived class.
void WXMolRestraintRow::AddValueFields()
{
   for (WXFieldChoice* f : mvpFieldAtom)
   {
      mpSizer->Add(f, 0, wxALIGN_CENTER, 0);
      mList.Add(f);
   }
   const REAL scale = mIsAngle ? kShownDegree : REAL(1);
   // Labels and values run in parallel: the current value comes first, then the ideal value, delta
   // and sigma.
   const char* labels[4] = {mIsAngle ? "Angle=" : "Length=", mRestraintLabel, ",delta=", ",sigma="};
   // The fields work on the row's own copies, not on the model, which is what lets SyncFromModel
   // detect an edit by comparison.
   REAL* values[4] = {&mValue, &mShown[0], &mShown[1], &mShown[2]};
   for (int i = 0; i < 4; ++i)
   {
      WXFieldPar<REAL>* f = new WXFieldPar<REAL>(this, labels[i], TakeWindowId(), values[i], 50);
      f->mHumanScale = scale;
      mpSizer->Add(f, 0, wxALIGN_CENTER, 0);
      mList.Add(f);
   }
   SetSizer(mpSizer);
   Layout();
   SyncFromModel(true, false);
   if (wxThread::IsMain()) RefreshControls(true);
}

void WXMolRestraintRow::DetachModel()
{
   WXCrystObjBasic::DetachModel();
   mList.DetachModel();
}

void WXMolRestraintRow::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached || !HasModel()) return;
   // Callers that already hold the mutex pass false; the nested list calls below do so for the
   // same reason.
   WXConditionalLock lock(mMutex, lockMutex);
   // A value typed into a restraint field goes to the model; the current value never does.
   if (mShown[0] != mModel[0] || mShown[1] != mModel[1] || mShown[2] != mModel[2])
      SetValues(mShown[0], mShown[1], mShown[2]);
   // Reading back after the write makes both copies equal, so the next call reacts only to newer
   // edits. With 1.5 in both and 1.4 typed, mShown[0] differs from mModel[0], all three values are
   // written, and both copies end up holding the model's value.
   GetValues(mModel[0], mModel[1], mModel[2]);
   for (int i = 0; i < 3; ++i) mShown[i] = mModel[i];
   mValue = CurrentValue();
   mList.SyncFromModel(refreshControls, false);
}

void WXMolRestraintRow::RefreshControls(const bool lockMutex)
{
   if (mDetached || !HasModel()) return;
   WXConditionalLock lock(mMutex, lockMutex);
   mList.RefreshControls(false);
   const std::vector<const MolAtom*> atoms = Atoms();
   for (size_t i = 0; i < atoms.size() && i < mvpFieldAtom.size(); ++i)
      mvpFieldAtom[i]->SetValue(atoms[i]->GetName());
}

void WXMolRestraintRow::OnChangeAtom(wxCommandEvent& event)
{
   if (!HasModel()) return;
   CommitPendingInput();
   // Turns the button id back into a position: base id + 2 gives 2, the third atom.
   const int which = event.GetId() - ID_MOLROW_ATOMS;
   if (which < 0 || which >= int(mvpFieldAtom.size())) return;
   int index = 0;
   MolAtom* atom =
      ChooseObjectDialog(GetMolecule().GetAtomList(), this, "Choose a new Atom", index);
   if (atom == nullptr) return;
   const std::vector<const MolAtom*> atoms = Atoms();
   // An atom may appear only once in a restraint. In a dihedral A-B-C-D, choosing C for position 0
   // matches position 2 and is refused before anything changes.
   for (size_t i = 0; i < atoms.size(); ++i)
      if (int(i) != which && atoms[i] == atom)
      {
         wxMessageBox(RefusalMessage(), "Whooops", wxOK | wxICON_EXCLAMATION, this);
         return;
      }
   // Choosing the atom already in place skips both the change and the clock tick.
   if (atoms[size_t(which)] != atom)
   {
      SetAtom(which, *atom);
      // Connectivity and stretch modes are rebuilt from the new atoms.
      GetMolecule().GetBondListClock().Tick();
   }
   SyncFromModel(true, false);
   RefreshControls(true);
}

//----------------------------------------------------------------------------------------
WXMolBond::WXMolBond(wxWindow* parent, MolBond* bond)
   : WXMolRestraintRow(parent, {"Bond:", "-"}, false, ",Restraint="), mpBond(bond),
     mpFreeTorsion(nullptr)
{
   // The check box must exist before AddValueFields, which ends in this class's RefreshControls
   // and sets it. Adding it first also puts it at the left of the row.
   mpFreeTorsion = new wxCheckBox(this, ID_MOLBOND_FREE_TORSION, "");
   mpSizer->Add(mpFreeTorsion, 0, wxALIGN_CENTER, 0);
   Bind(wxEVT_CHECKBOX, &WXMolBond::OnToggleFreeTorsion, this, ID_MOLBOND_FREE_TORSION);
   AddValueFields();
}

WXMolBond::~WXMolBond()
{
   // Notifies the bond only if it still refers to this row; after DetachModel the pointer is null
   // and the bond is not touched.
   if (mpBond != nullptr && mpBond->WXGet() == this) mpBond->WXNotifyDelete();
}

void WXMolBond::DetachModel()
{
   WXMolRestraintRow::DetachModel();
   mpBond = nullptr;
}

void WXMolBond::RefreshControls(const bool lockMutex)
{
   if (mDetached || mpBond == nullptr) return;
   // Setting a wxCheckBox from code sends no event, so this does not re-enter OnToggleFreeTorsion.
   mpFreeTorsion->SetValue(mpBond->IsFreeTorsion());
   WXMolRestraintRow::RefreshControls(lockMutex);
}

void WXMolBond::OnToggleFreeTorsion(wxCommandEvent&)
{
   if (mpBond == nullptr) return;
   const bool value = mpFreeTorsion->GetValue();
   // An unchanged flag must not tick the clock, which marks the bond list as modified.
   if (value == mpBond->IsFreeTorsion()) return;
   mpBond->SetFreeTorsion(value);
   mpBond->GetMolecule().GetBondListClock().Tick();
}

// The order here must match the positions taken by SetAtom and the order of the buttons, since
// OnChangeAtom uses one index for all three.
std::vector<const MolAtom*> WXMolBond::Atoms() const
{
   return {&mpBond->GetAtom1(), &mpBond->GetAtom2()};
}

void WXMolBond::SetAtom(const int i, MolAtom& atom)
{
   if (i == 0)
      mpBond->SetAtom1(atom);
   else
      mpBond->SetAtom2(atom);
}

// Distance between the two atoms from their present coordinates: (0,0,0) and (1,2,2) give 3.
// SyncFromModel recomputes it each time it runs to completion.
REAL WXMolBond::CurrentValue() const
{
   const MolAtom &a = mpBond->GetAtom1(), &b = mpBond->GetAtom2();
   const REAL dx = a.GetX() - b.GetX(), dy = a.GetY() - b.GetY(), dz = a.GetZ() - b.GetZ();
   return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void WXMolBond::GetValues(REAL& ideal, REAL& delta, REAL& sigma) const
{
   ideal = mpBond->GetLength0();
   delta = mpBond->GetLengthDelta();
   sigma = mpBond->GetLengthSigma();
}

void WXMolBond::SetValues(const REAL ideal, const REAL delta, const REAL sigma)
{
   mpBond->SetLength0(ideal);
   mpBond->SetLengthDelta(delta);
   mpBond->SetLengthSigma(sigma);
}

//----------------------------------------------------------------------------------------
WXMolBondAngle::WXMolBondAngle(wxWindow* parent, MolBondAngle* angle)
   : WXMolRestraintRow(parent, {"Bond Angle:", "-", "-"}, true, ",Restraint="), mpAngle(angle)
{
   AddValueFields();
}

WXMolBondAngle::~WXMolBondAngle()
{
   if (mpAngle != nullptr && mpAngle->WXGet() == this) mpAngle->WXNotifyDelete();
}

void WXMolBondAngle::DetachModel()
{
   WXMolRestraintRow::DetachModel();
   mpAngle = nullptr;
}

std::vector<const MolAtom*> WXMolBondAngle::Atoms() const
{
   return {&mpAngle->GetAtom1(), &mpAngle->GetAtom2(), &mpAngle->GetAtom3()};
}

// The last branch takes every index but 0 and 1; OnChangeAtom has already limited the index to the
// three buttons.
void WXMolBondAngle::SetAtom(const int i, MolAtom& atom)
{
   if (i == 0)
      mpAngle->SetAtom1(atom);
   else if (i == 1)
      mpAngle->SetAtom2(atom);
   else
      mpAngle->SetAtom3(atom);
}

void WXMolBondAngle::GetValues(REAL& ideal, REAL& delta, REAL& sigma) const
{
   ideal = mpAngle->GetAngle0();
   delta = mpAngle->GetAngleDelta();
   sigma = mpAngle->GetAngleSigma();
}

// Values pass through in the model's unit, because the degree scale is applied only by the fields.
void WXMolBondAngle::SetValues(const REAL ideal, const REAL delta, const REAL sigma)
{
   mpAngle->SetAngle0(ideal);
   mpAngle->SetAngleDelta(delta);
   mpAngle->SetAngleSigma(sigma);
}

//----------------------------------------------------------------------------------------
WXMolDihedralAngle::WXMolDihedralAngle(wxWindow* parent, MolDihedralAngle* dihedral)
   : WXMolRestraintRow(parent, {"Dihedral Angle:", "-", "-", "-"}, true, "Restraint:"),
     mpDihedral(dihedral)
{
   AddValueFields();
}

WXMolDihedralAngle::~WXMolDihedralAngle()
{
   if (mpDihedral != nullptr && mpDihedral->WXGet() == this) mpDihedral->WXNotifyDelete();
}

void WXMolDihedralAngle::DetachModel()
{
   WXMolRestraintRow::DetachModel();
   mpDihedral = nullptr;
}

// All four atoms, in the order in which SetAtom numbers them from 0 to 3.
std::vector<const MolAtom*> WXMolDihedralAngle::Atoms() const
{
   return {&mpDihedral->GetAtom1(), &mpDihedral->GetAtom2(), &mpDihedral->GetAtom3(),
           &mpDihedral->GetAtom4()};
}

void WXMolDihedralAngle::SetAtom(const int i, MolAtom& atom)
{
   if (i == 0)
      mpDihedral->SetAtom1(atom);
   else if (i == 1)
      mpDihedral->SetAtom2(atom);
   else if (i == 2)
      mpDihedral->SetAtom3(atom);
   else
      mpDihedral->SetAtom4(atom);
}

void WXMolDihedralAngle::GetValues(REAL& ideal, REAL& delta, REAL& sigma) const
{
   ideal = mpDihedral->GetAngle0();
   delta = mpDihedral->GetAngleDelta();
   sigma = mpDihedral->GetAngleSigma();
}

void WXMolDihedralAngle::SetValues(const REAL ideal, const REAL delta, const REAL sigma)
{
   mpDihedral->SetAngle0(ideal);
   mpDihedral->SetAngleDelta(delta);
   mpDihedral->SetAngleSigma(sigma);
}

} // namespace Delmora
