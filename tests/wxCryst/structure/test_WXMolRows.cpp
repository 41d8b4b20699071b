// The one-line windows of a molecule's atom, bond, bond angle and dihedral angle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXMolRows.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Each test gets a frame and a four-atom molecule with one bond, one bond angle and one dihedral
// angle. Row() then opens the window of one of these objects, and the test drives it by events and
// compares it with the model.
class MolRowsTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      InstallWindowHooks();
      mFrame = new wxFrame(nullptr, wxID_ANY, "Rows", wxPoint(0, 0), wxSize(600, 450));
      mFrame->SetSizer(new wxBoxSizer(wxVERTICAL));
      mFrame->Show();
      QuietOutput quiet;
      mCrystal = std::make_unique<Crystal>(10, 10, 10, "P1");
      mCrystal->InsertScatteringPower(new ScatteringPowerAtom("C", "C", 1.0));
      mMol = new Molecule(*mCrystal, "mol");
      // The crystal owns the molecule from here on, so mMol and the pointers taken from it die
      // with mCrystal.
      mCrystal->InsertScatterer(mMol);
      const ScatteringPower* c = &mCrystal->GetScatteringPowerRegistry().GetObj(0);
      // The atoms lie at (0,0,0), (1.5,1,0), (3,0,1) and (4.5,1,1), so no three are in line and
      // both angles are defined. The fourth has no scattering power and is the dummy.
      for (int i = 0; i < 4; ++i)
         mMol->AddAtom(REAL(1.5 * i), REAL(i % 2), REAL(i / 2), i == 3 ? nullptr : c,
                       "C" + std::to_string(i + 1));
      auto& a = mMol->GetAtomList();
      mBond = mMol->AddBond(*a[0], *a[1], 1.5f, 0.02f, 1);
      mAngle = mMol->AddBondAngle(*a[0], *a[1], *a[2], 2.0f, 0.02f);
      mDihedral = mMol->AddDihedralAngle(*a[0], *a[1], *a[2], *a[3], 1.0f, 0.02f);
   }
   // The model goes first, while the frame still exists, so the rows have to cope with losing
   // their objects. The frame follows, and each step has its events handled before the next.
   void TearDown() override
   {
      {
         QuietOutput quiet;
         mCrystal.reset();
         PumpEvents(20);
         mFrame->Destroy();
         PumpEvents(50);
      }
      UninstallWindowHooks();
   }
   // W must be the window class that the object creates for itself; any other gives a null cast
   // and a failure. Layout and the pump give the row its real size before it is used.
   template<class W, class T>
   W* Row(T* obj)
   {
      W* w = dynamic_cast<W*>(TokenWindow(obj->WXCreate(WindowToken(mFrame))));
      EXPECT_NE(w, nullptr);
      mFrame->GetSizer()->Add(w, 0, 0, 0);
      mFrame->Layout();
      PumpEvents(20);
      return w;
   }
   wxFrame* mFrame = nullptr;
   std::unique_ptr<Crystal> mCrystal;
   Molecule* mMol = nullptr;
   MolBond* mBond = nullptr;
   MolBondAngle* mAngle = nullptr;
   MolDihedralAngle* mDihedral = nullptr;
};
} // namespace

TEST_F(MolRowsTest, AtomRowShowsDummyThenTheChosenPower)
{
   WXMolAtom* row = Row<WXMolAtom>(&mMol->GetAtom(3));
   EXPECT_EQ(row->GetTypeField()->GetButton()->GetLabel(), "Dummy");
   // Entry 0 of the choice is the crystal's only power, "C". The event carries the button's id, by
   // which the row knows what was pressed.
   wxTEST_DIALOG(SendCommand(row, wxEVT_BUTTON, row->GetTypeField()->GetButton()->GetId()),
                 wxExpectModal<wxSingleChoiceDialog>(0));
   EXPECT_EQ(row->GetTypeField()->GetButton()->GetLabel(), "C");
   EXPECT_NE(mMol->GetAtom(3).GetScatteringPower(), nullptr);
}

TEST_F(MolRowsTest, BondRowRefusesTheOtherAtomAndTogglesFreeTorsion)
{
   WXMolBond* row = Row<WXMolBond>(mBond);
   EXPECT_EQ(row->GetAtomField(0)->GetButton()->GetLabel(), "C1");
   std::string message;
   // Entry 1 is C2, already the bond's second atom, so a message box follows the choice. The
   // expectations are listed in the order the dialogs open.
   wxTEST_DIALOG(SendCommand(row, wxEVT_BUTTON, row->GetAtomField(0)->GetButton()->GetId()),
                 wxExpectModal<wxSingleChoiceDialog>(1), ExpectMessageBox(&message, nullptr));
   EXPECT_EQ(message, "The two atoms must be different !");
   EXPECT_EQ(&mBond->GetAtom1(), &mMol->GetAtom(0));
   // A copy, not a reference: it must keep the old time while the model's clock moves on.
   const RefinableObjClock before = mMol->GetBondListClock();
   wxTEST_DIALOG(SendCommand(row, wxEVT_BUTTON, row->GetAtomField(1)->GetButton()->GetId()),
                 wxExpectModal<wxSingleChoiceDialog>(2));
   EXPECT_EQ(&mBond->GetAtom2(), &mMol->GetAtom(2));
   EXPECT_EQ(row->GetAtomField(1)->GetButton()->GetLabel(), "C3");
   EXPECT_GT(mMol->GetBondListClock(), before);
   // The free-torsion box: two toggles tick twice and leave the flag as it was.
   const bool flag = mBond->IsFreeTorsion();
   for (int i = 0; i < 2; ++i)
   {
      // Taken anew in each pass, so each of the two toggles must tick by itself.
      const RefinableObjClock c = mMol->GetBondListClock();
      // SetValue changes the box without sending an event, so the event is sent separately.
      row->GetFreeTorsionBox()->SetValue(!row->GetFreeTorsionBox()->GetValue());
      SendCommand(row, wxEVT_CHECKBOX, row->GetFreeTorsionBox()->GetId());
      EXPECT_GT(mMol->GetBondListClock(), c);
   }
   EXPECT_EQ(mBond->IsFreeTorsion(), flag);
   const RefinableObjClock c = mMol->GetBondListClock();
   // The box was not changed before this event, so the row must see that the flag already has this
   // value and leave the clock alone.
   SendCommand(row, wxEVT_CHECKBOX, row->GetFreeTorsionBox()->GetId()); // same value
   EXPECT_FALSE(mMol->GetBondListClock() > c);
}

TEST_F(MolRowsTest, AngleRowsInDegreesAndRefusals)
{
   WXMolBondAngle* angle = Row<WXMolBondAngle>(mAngle);
   WXMolDihedralAngle* dihedral = Row<WXMolDihedralAngle>(mDihedral);
   EXPECT_EQ(dihedral->GetAtomField(3)->GetButton()->GetLabel(), "C4");
   std::string message;
   // The middle atom is C2, and entry 0 is C1, already the first atom of the angle. The dihedral's
   // last atom is refused below in the same way, by choosing C3.
   wxTEST_DIALOG(SendCommand(angle, wxEVT_BUTTON, angle->GetAtomField(1)->GetButton()->GetId()),
                 wxExpectModal<wxSingleChoiceDialog>(0), ExpectMessageBox(&message, nullptr));
   EXPECT_EQ(message, "The three atoms must be different !");
   wxTEST_DIALOG(
      SendCommand(dihedral, wxEVT_BUTTON, dihedral->GetAtomField(3)->GetButton()->GetId()),
      wxExpectModal<wxSingleChoiceDialog>(2), ExpectMessageBox(&message, nullptr));
   EXPECT_EQ(message, "The four atoms must be different !");
   // A restraint typed in degrees is stored in radians; the current angle is not a model value.
   std::vector<WXFieldPar<REAL>*> fields; // "Angle=", ",Restraint=", ",delta=", ",sigma="
   // Children are listed in the order they were created, and the indices below rely on it.
   for (wxWindow* c : angle->GetChildren())
      if (WXFieldPar<REAL>* f = dynamic_cast<WXFieldPar<REAL>*>(c)) fields.push_back(f);
   ASSERT_EQ(fields.size(), 4u);
   WXFieldPar<REAL>* current = fields[0];
   WXFieldPar<REAL>* restraint = fields[1];
   // Text counts as pending input of the focused field, so the focus comes first; the commit then
   // passes the text to the model.
   restraint->GetControl()->SetFocus();
   restraint->GetControl()->SetValue("120");
   CommitPendingInput();
   angle->SyncFromModel(true, true);
   // 120 degrees divided by 57.29578 degrees per radian is 2.0944.
   EXPECT_NEAR(mAngle->GetAngle0(), 120 / 57.29578, 1e-5);
   const REAL x = mMol->GetAtom(0).GetX();
   current->GetControl()->SetFocus();
   current->GetControl()->SetValue("45");
   CommitPendingInput();
   angle->SyncFromModel(true, true);
   // Typing 45 as the current angle must not move an atom.
   EXPECT_EQ(mMol->GetAtom(0).GetX(), x);
   // After the sync the field shows the angle computed from the positions again, in place of the
   // typed 45.
   EXPECT_NEAR(current->GetCachedValue(), mAngle->GetAngle(), 1e-5);
}
