// The window of a molecule: its menus (Z-matrix export, every editing command), the centre
// atom, the atom grid, and the restraint window with its four grids.
#ifndef WXCRYST_WXMOLECULE_H
#define WXCRYST_WXMOLECULE_H

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/grid.h>

#include "Delmora/molecule/MoleculeRestraints.h"
#include "wxCryst/structure/WXAtom.h"

namespace Delmora
{
// Forward declarations are enough here because Molecule and WXMolecule are used only through
// pointers below.
class Molecule;
class WXMolecule;

/// A grid of the molecule window; tells its owner when it goes.
class WXMolScrolledWindow : public wxGrid
{
public:
   WXMolScrolledWindow(wxWindow* parent, WXMolecule* owner, int id);
   ~WXMolScrolledWindow() override;

private:
   // A raw back pointer: it does not keep the owner alive, so it may be used only while that
   // window exists.
   WXMolecule* mpWXMolecule;
};

// Pairs a pointer to a model atom with text and numbers held by value, which stay readable without
// touching the model. The pointer has no default, unlike the numbers, so whoever creates a row
// must set it. A new row starts with mNeedRefresh true.
struct MolAtomRow
{
   MolAtom* mpAtom;
   std::string mName, mPower;
   REAL mX = 0, mY = 0, mZ = 0;
   bool mNeedRefresh = true;
};

struct MolBondRow
{
   MolBond* mpBond;
   std::string mAtom1, mAtom2;
   REAL mLength = 0, mLength0 = 0, mSigma = 0, mDelta = 0;
   bool mNeedRefresh = true;
};

struct MolBondAngleRow
{
   MolBondAngle* mpAngle;
   std::string mAtom1, mAtom2, mAtom3;
   REAL mAngle = 0, mAngle0 = 0, mSigma = 0, mDelta = 0;
   bool mNeedRefresh = true;
};

struct MolDihedralAngleRow
{
   MolDihedralAngle* mpDihedral;
   std::string mAtom1, mAtom2, mAtom3, mAtom4;
   REAL mAngle = 0, mAngle0 = 0, mSigma = 0, mDelta = 0;
   bool mNeedRefresh = true;
};

// Holds its own MolAtomSet by value rather than reading the one in the group each time.
struct RigidGroupRow
{
   RigidGroup* mpGroup;
   MolAtomSet mAtoms;
   bool mNeedRefresh = true;
};

class WXMolecule : public WXScatterer
{
public:
   WXMolecule(wxWindow* parent, Molecule* mol);
   ~WXMolecule() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   bool Enable(bool enable = true) override;
   void DetachModel() override;

   void OnMenuExportZMatrix(wxCommandEvent& event);
   void OnMenuFormula(wxCommandEvent& event);
   void OnMenuShowRestraintWindow(wxCommandEvent& event);
   void OnChooseCenterAtom(wxCommandEvent& event);
   void OnAtomGridCellChange(wxGridEvent& event);
   void OnBondGridCellChange(wxGridEvent& event);
   void OnBondAngleGridCellChange(wxGridEvent& event);
   void OnDihedralAngleGridCellChange(wxGridEvent& event);
   void OnRigidGroupGridCellChange(wxGridEvent& event);
   // The five grid members share one type, so the address passed in is what tells which of them is
   // meant.
   void ForgetGridWindow(WXMolScrolledWindow* grid);

   // These are plain ints filled at run time, not constants, so they can be compared with if but
   // cannot serve as case labels.
   struct MenuIds
   {
      int exportFHZ, exportNamed, addAtom, addBond, addBondAngle, addDihedral, addRigidGroup,
         removeAtom, removeBond, removeBondAngle, removeDihedral, removeRigidGroup, deltaSigma,
         rigidify, optimizeConformation, restraintStatus, debugTest, showRestraints, centerAtom,
         atomGrid, bondGrid, angleGrid, dihedralGrid, rigidGrid;
   };
   static const MenuIds& Ids();

   Molecule* GetMolecule() const { return mpMolecule; }
   wxGrid* GetAtomGrid() const { return mpAtomWin; }
   wxGrid* GetBondGrid() const { return mpBondWin; }
   wxGrid* GetBondAngleGrid() const { return mpAngleWin; }
   wxGrid* GetDihedralAngleGrid() const { return mpDihedralAngleWin; }
   wxGrid* GetRigidGroupGrid() const { return mpRigidGroupWin; }
   wxFrame* GetRestraintFrame() const { return mpRestraintFrame; }
   WXFieldChoice* GetCenterAtomField() const { return mpFieldCenterAtom; }

private:
   void ReconcileRows();
   void UpdateRowCopies();
   void WriteRows();
   void AddRestraint(int kind);
   void RemoveObjects(int id);

   Molecule* mpMolecule;
   WXMolScrolledWindow* mpAtomWin;
   WXMolScrolledWindow* mpBondWin;
   WXMolScrolledWindow* mpAngleWin;
   WXMolScrolledWindow* mpDihedralAngleWin;
   WXMolScrolledWindow* mpRigidGroupWin;
   wxFrame* mpRestraintFrame;
   // Adding or erasing rows can move the elements of these vectors, so a reference or pointer to a
   // row must not be kept across such a change.
   std::vector<MolAtomRow> mvMolAtomRow;
   std::vector<MolBondRow> mvMolBondRow;
   std::vector<MolBondAngleRow> mvMolBondAngleRow;
   std::vector<MolDihedralAngleRow> mvMolDihedralAngleRow;
   std::vector<RigidGroupRow> mvRigidGroupRow;
   // Like the raw pointers above, this has no initialiser here, so the constructor must set it
   // before a handler reads it.
   bool mIsSelfUpdating;
   WXFieldChoice* mpFieldCenterAtom;
};

} // namespace Delmora

#endif
