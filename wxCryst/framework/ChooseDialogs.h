// Modal dialogs that let the user pick one object of a registry or a list, or several objects
// of a list. All are titled "Choose", 300 x 300 pixels.
#ifndef WXCRYST_CHOOSEDIALOGS_H
#define WXCRYST_CHOOSEDIALOGS_H

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/choicdlg.h>

#include "Delmora/core/ObjRegistry.h"
#include "wxCryst/framework/StringConv.h"

namespace Delmora
{

/// Item text of an object in the choose dialogs: "ClassName:name" unless specialised.
template<class T>
struct ChooseItemText
{
   static std::string Get(const T& obj)
   {
      return std::string(obj.GetClassName()) + ":" + obj.GetName();
   }
};

/// The position chosen in a single-choice dialog over items, or -1 (cancelled, or OK with
/// nothing selected or nothing to select).
int ChooseOneItem(wxWindow* parent, const std::string& message, const wxArrayString& items);
/// The positions chosen in a multiple-choice dialog, in increasing order (empty on cancel).
std::vector<int> ChooseItems(wxWindow* parent, const std::string& message,
                             const wxArrayString& items);

template<class T>
T* ChooseRegistryObjectDialog(ObjRegistry<T>& registry, wxWindow* parent,
                              const std::string& message, int& index)
{
   wxArrayString items;
   for (int32_t i = 0; i < registry.GetCount(); ++i)
      items.Add(ToWx(ChooseItemText<T>::Get(registry.GetObj(i))));
   const int chosen = ChooseOneItem(parent, message, items);
   if (chosen < 0 || chosen >= registry.GetCount()) return nullptr;
   index = chosen;
   return &registry.GetObj(chosen);
}

template<class T>
T* ChooseObjectDialog(const std::vector<T*>& list, wxWindow* parent, const std::string& message,
                      int& index)
{
   wxArrayString items;
   for (T* p : list) items.Add(ToWx(ChooseItemText<T>::Get(*p)));
   const int chosen = ChooseOneItem(parent, message, items);
   if (chosen < 0 || chosen >= int(list.size())) return nullptr;
   index = chosen;
   return list[chosen];
}

template<class T>
std::vector<T*> ChooseObjectsDialog(const std::vector<T*>& list, wxWindow* parent,
                                    const std::string& message)
{
   wxArrayString items;
   for (T* p : list) items.Add(ToWx(ChooseItemText<T>::Get(*p)));
   std::vector<T*> chosen;
   for (const int i : ChooseItems(parent, message, items))
      if (i >= 0 && i < int(list.size())) chosen.push_back(list[i]);
   return chosen;
}

} // namespace Delmora

#endif
