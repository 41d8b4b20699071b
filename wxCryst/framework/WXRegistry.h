// The window of one object registry: the registry's name in blue above the windows of its
// members, which the registry adds and removes as objects register and leave.
#ifndef WXCRYST_WXREGISTRY_H
#define WXCRYST_WXREGISTRY_H

#include <wx/stattext.h>

#include "Delmora/core/ObjRegistry.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXCrystObjBasic.h"

namespace Delmora
{

/// What the window hooks need of every registry window, whatever its member type.
class WXRegistryBase : public WXCrystObj
{
public:
   explicit WXRegistryBase(wxWindow* parent);
   /// Links, shows and lays out one member's window (ignores null).
   void Add(WXCrystObjBasic* win);
   /// Unlinks and detaches one member's window now; it is destroyed after the current event,
   /// so a window removed by its own command outlives the command (ignores null).
   void Remove(WXCrystObjBasic* win);
   bool OnFieldChanged(int fieldId) override;
   wxStaticText* GetNameLabel() const { return mpNameLabel; }

protected:
   virtual void RenameRegistry(const std::string& name) = 0;
   wxStaticText* mpNameLabel;
};

template<class T>
class WXRegistry : public WXRegistryBase
{
public:
   WXRegistry(wxWindow* parent, ObjRegistry<T>* reg) : WXRegistryBase(parent), mpRegistry(reg)
   {
      mpNameLabel->SetLabel(ToWx(reg != nullptr ? reg->GetName() : std::string()));
      mpSizer->SetItemMinSize(mpNameLabel, mpNameLabel->GetBestSize());
      RelayoutFromChild(nullptr);
   }
   ~WXRegistry() override
   {
      if (mpRegistry != nullptr && mpRegistry->WXGet() == this) mpRegistry->DetachWindow();
   }
   void DetachModel() override
   {
      WXRegistryBase::DetachModel();
      if (mpRegistry != nullptr && mpRegistry->WXGet() == this) mpRegistry->DetachWindow();
      mpRegistry = nullptr;
   }
   ObjRegistry<T>* GetRegistry() const { return mpRegistry; }

protected:
   void RenameRegistry(const std::string& name) override
   {
      if (mpRegistry != nullptr) mpRegistry->SetName(name);
   }

private:
   ObjRegistry<T>* mpRegistry;
};

} // namespace Delmora

#endif
