// One-line windows of a molecule's atom, bond, bond angle and dihedral angle.
#ifndef WXCRYST_WXMOLROWS_H
#define WXCRYST_WXMOLROWS_H

#include <vector>

#include <wx/checkbox.h>

#include "Delmora/molecule/MoleculeRestraints.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WXCrystObjBasic.h"
#include "wxCryst/structure/WXAtomRow.h"

namespace Delmora
{

// Atom line built on the shared WXAtomRow; it adds only its own handler for choosing the
// scattering power.
class WXMolAtom : public WXAtomRow<MolAtom>
{
public:
   WXMolAtom(wxWindow* parent, MolAtom* atom);
   void OnChooseScatteringPower(wxCommandEvent& event);
};

/// The common line of a restraint: atom buttons, the current value and the restraint's
/// ideal value, delta and sigma (angles shown in degrees).
class WXMolRestraintRow : public WXCrystObjBasic
{
public:
   // The angle flag says whether the restraint is an angle, whose values are held in radians and
   // shown in degrees, or a length, which is shown as it is.
   WXMolRestraintRow(wxWindow* parent, const std::vector<std::string>& labels, bool angle,
                     const char* restraintLabel);
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   void OnChangeAtom(wxCommandEvent& event);
   // The index counts from 0 in atom order and is not checked, so it must be below the number of
   // atom fields: 0 or 1 for a bond, 0 to 3 for a dihedral angle.
   WXFieldChoice* GetAtomField(int i) const { return mvpFieldAtom[size_t(i)]; }

protected:
   /// Finishes the line: the numeric fields after the atom fields.
   void AddValueFields();
   // Must be tested before the hooks that follow are used: the derived rows dereference their
   // model pointer in GetMolecule without a check of their own, and that pointer can be null.
   virtual bool HasModel() const = 0;
   virtual std::vector<const MolAtom*> Atoms() const = 0;
   virtual Molecule& GetMolecule() = 0;
   virtual void SetAtom(int i, MolAtom& atom) = 0;
   virtual REAL CurrentValue() const = 0;
   // Order is ideal value, delta, sigma, the same as in SetValues and as declared for mShown and
   // mModel; the grids of WXMolecule put sigma before delta.
   virtual void GetValues(REAL& ideal, REAL& delta, REAL& sigma) const = 0;
   virtual void SetValues(REAL ideal, REAL delta, REAL sigma) = 0;
   virtual const char* RefusalMessage() const = 0;

   wxBoxSizer* mpSizer;
   WXChildWindowSet mList;
   std::vector<WXFieldChoice*> mvpFieldAtom;
   std::vector<int> mvAtomIds;
   bool mIsAngle;
   // Kept as a bare pointer, so the text must outlive the row; a string literal does.
   const char* mRestraintLabel;
   REAL mValue;
   // Shown copies of ideal value, delta, sigma, and the model values they were taken from.
   REAL mShown[3], mModel[3];
};

// Bond line: answers the base class's hooks from one MolBond and adds a check box for the free
// torsion.
class WXMolBond : public WXMolRestraintRow
{
public:
   WXMolBond(wxWindow* parent, MolBond* bond);
   ~WXMolBond() override;
   void DetachModel() override;
   void RefreshControls(bool lockMutex) override;
   void OnToggleFreeTorsion(wxCommandEvent& event);
   wxCheckBox* GetFreeTorsionBox() const { return mpFreeTorsion; }

protected:
   bool HasModel() const override { return mpBond != nullptr; }
   std::vector<const MolAtom*> Atoms() const override;
   Molecule& GetMolecule() override { return mpBond->GetMolecule(); }
   void SetAtom(int i, MolAtom& atom) override;
   REAL CurrentValue() const override;
   void GetValues(REAL& ideal, REAL& delta, REAL& sigma) const override;
   void SetValues(REAL ideal, REAL delta, REAL sigma) override;
   const char* RefusalMessage() const override { return "The two atoms must be different !"; }

private:
   // Null means that the row has no bond, which is what HasModel reports.
   MolBond* mpBond;
   wxCheckBox* mpFreeTorsion;
};

class WXMolBondAngle : public WXMolRestraintRow
{
public:
   WXMolBondAngle(wxWindow* parent, MolBondAngle* angle);
   ~WXMolBondAngle() override;
   void DetachModel() override;

protected:
   bool HasModel() const override { return mpAngle != nullptr; }
   std::vector<const MolAtom*> Atoms() const override;
   Molecule& GetMolecule() override { return mpAngle->GetMolecule(); }
   void SetAtom(int i, MolAtom& atom) override;
   // Radians, as held by the model; the angle flag of the base class is what calls for degrees on
   // screen.
   REAL CurrentValue() const override { return mpAngle->GetAngle(); }
   void GetValues(REAL& ideal, REAL& delta, REAL& sigma) const override;
   void SetValues(REAL ideal, REAL delta, REAL sigma) override;
   const char* RefusalMessage() const override { return "The three atoms must be different !"; }

private:
   MolBondAngle* mpAngle;
};

class WXMolDihedralAngle : public WXMolRestraintRow
{
public:
   WXMolDihedralAngle(wxWindow* parent, MolDihedralAngle* dihedral);
   ~WXMolDihedralAngle() override;
   void DetachModel() override;

protected:
   bool HasModel() const override { return mpDihedral != nullptr; }
   std::vector<const MolAtom*> Atoms() const override;
   Molecule& GetMolecule() override { return mpDihedral->GetMolecule(); }
   void SetAtom(int i, MolAtom& atom) override;
   REAL CurrentValue() const override { return mpDihedral->GetAngle(); }
   void GetValues(REAL& ideal, REAL& delta, REAL& sigma) const override;
   void SetValues(REAL ideal, REAL delta, REAL sigma) override;
   const char* RefusalMessage() const override { return "The four atoms must be different !"; }

private:
   MolDihedralAngle* mpDihedral;
};

} // namespace Delmora

#endif
