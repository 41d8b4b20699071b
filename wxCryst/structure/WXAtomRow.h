// The row of one atom of a molecule or of a Z-matrix scatterer: its name, its scattering power
// and the fields of its own parameters (added by the row that derives from it).
#ifndef WXCRYST_WXATOMROW_H
#define WXCRYST_WXATOMROW_H

#include <string>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Delmora/crystal/ScatteringPower.h"
#include "wxCryst/framework/WXCrystObjBasic.h"
#include "wxCryst/framework/WXField.h"

namespace Delmora
{

template<class Atom>
class WXAtomRow : public WXCrystObjBasic
{
public:
   ~WXAtomRow() override
   {
      if (mpAtom != nullptr && mpAtom->WXGet() == this) mpAtom->WXNotifyDelete();
   }
   void SyncFromModel(const bool refreshControls, const bool lockMutex) override
   {
      if (mDetached || mpAtom == nullptr) return;
      WXConditionalLock lock(mMutex, lockMutex);
      mList.SyncFromModel(refreshControls, false);
   }
   void RefreshControls(const bool lockMutex) override
   {
      if (mDetached || mpAtom == nullptr) return;
      WXConditionalLock lock(mMutex, lockMutex);
      mList.RefreshControls(false);
      // A name typed into the field goes to the atom; then the field shows the atom's name.
      if (mName != mShownName && !mName.empty()) mpAtom->SetName(mName);
      mName = mShownName = mpAtom->GetName();
      mpFieldName->SyncFromModel(true, false);
      const ScatteringPower* power = mpAtom->GetScatteringPower();
      mpFieldType->SetValue(power != nullptr ? power->GetName() : std::string("Dummy"));
   }
   void DetachModel() override
   {
      WXCrystObjBasic::DetachModel();
      mList.DetachModel();
      mpAtom = nullptr;
   }
   WXFieldChoice* GetTypeField() const { return mpFieldType; }
   const WXChildWindowSet& GetChildren() const { return mList; }

protected:
   /// The name field (after the label, when given) and the power's choice field, placed with
   /// the sizer flags given.
   WXAtomRow(wxWindow* parent, Atom* atom, const char* label, const int nameId, const int typeId,
             const int flags)
      : WXCrystObjBasic(parent), mpAtom(atom), mpSizer(new wxBoxSizer(wxHORIZONTAL)),
        mName(atom->GetName()), mShownName(mName)
   {
      if (label != nullptr) mpSizer->Add(new wxStaticText(this, wxID_ANY, label), 0, 0, 0);
      mpFieldName = new WXFieldString(this, &mName, nameId);
      mpSizer->Add(mpFieldName, 0, flags, 0);
      mpFieldType = new WXFieldChoice(this, typeId, "Type:", 60);
      mpSizer->Add(mpFieldType, 0, flags, 0);
      mList.Add(mpFieldType);
   }

   Atom* mpAtom;
   wxBoxSizer* mpSizer;
   WXChildWindowSet mList;
   WXFieldString* mpFieldName = nullptr;
   WXFieldChoice* mpFieldType = nullptr;
   std::string mName, mShownName;
};

} // namespace Delmora

#endif
