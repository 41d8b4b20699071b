// Named, ordered lists of objects that are not owned, with a change clock and an
// optional window; and the process-wide registries of every object of a kind.
#ifndef DELMORA_OBJREGISTRY_H
#define DELMORA_OBJREGISTRY_H

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

class RefinableObj;
class RefObjOpt;
class Crystal;
class PowderPattern;
class PowderPatternComponent;
class DiffractionDataSingleCrystal;
class OptimizationObj;
class ReflectionProfile;
class Scatterer;
class ScatteringPower;
class ScatteringPowerAtom;
class TexturePhaseMarchDollase;
class ZAtom;

namespace registry_detail
{
template<class T, class = void>
struct HasGetName : std::false_type
{
};
template<class T>
struct HasGetName<T, std::void_t<decltype(std::declval<const T&>().GetName())>> : std::true_type
{
};
template<class T, class = void>
struct HasWXGet : std::false_type
{
};
template<class T>
struct HasWXGet<T, std::void_t<decltype(std::declval<T&>().WXGet())>> : std::true_type
{
};
template<class T, class = void>
struct HasGetWindow : std::false_type
{
};
template<class T>
struct HasGetWindow<T, std::void_t<decltype(std::declval<T&>().GetWindow())>> : std::true_type
{
};
template<class T, class = void>
struct HasWXCreate : std::false_type
{
};
template<class T>
struct HasWXCreate<
   T, std::void_t<decltype(std::declval<T&>().WXCreate(std::declval<WXCrystObjBasic*>()))>>
   : std::true_type
{
};
} // namespace registry_detail

/// How a registry sees its members. The default takes the name from GetName() (or
/// GetTitle(), for options), the class name from GetClassName(), the window from WXGet()
/// (or GetWindow()) and creates it with WXCreate(parent); a member type without these
/// simply has no window. Specialise for a member type that needs something else.
template<class T>
struct RegistryMemberTraits
{
   static std::string Name(const T& obj)
   {
      if constexpr (registry_detail::HasGetName<T>::value)
         return obj.GetName();
      else
         return obj.GetTitle();
   }
   static std::string ClassName(const T& obj) { return obj.GetClassName(); }
   static WXCrystObjBasic* Window(T& obj)
   {
      if constexpr (registry_detail::HasWXGet<T>::value)
         return (WXCrystObjBasic*)obj.WXGet();
      else if constexpr (registry_detail::HasGetWindow<T>::value)
         return (WXCrystObjBasic*)obj.GetWindow();
      else
         return nullptr;
   }
   static WXCrystObjBasic* CreateWindow(T& obj, WXCrystObjBasic* parent)
   {
      if constexpr (registry_detail::HasWXCreate<T>::value)
         return (WXCrystObjBasic*)obj.WXCreate(parent);
      else
         return nullptr;
   }
   /// Registries never delete members except in DeleteAll.
   static void Delete(T* obj) { delete obj; }
};

/// Key of the window factory (Delmora/WindowHooks.h) that builds the window of a
/// registry of T; null for registries that are never shown.
template<class T>
struct RegistryWindowKey
{
   static const char* Get() { return nullptr; }
};
#define DELMORA_REGISTRY_WINDOW_KEY(T)                                                             \
   template<>                                                                                      \
   struct RegistryWindowKey<T>                                                                     \
   {                                                                                               \
      static const char* Get() { return "ObjRegistry<" #T ">"; }                                   \
   };
DELMORA_REGISTRY_WINDOW_KEY(OptimizationObj)
DELMORA_REGISTRY_WINDOW_KEY(ScatteringPower)
DELMORA_REGISTRY_WINDOW_KEY(Scatterer)
DELMORA_REGISTRY_WINDOW_KEY(Crystal)
DELMORA_REGISTRY_WINDOW_KEY(DiffractionDataSingleCrystal)
DELMORA_REGISTRY_WINDOW_KEY(TexturePhaseMarchDollase)
DELMORA_REGISTRY_WINDOW_KEY(PowderPatternComponent)
DELMORA_REGISTRY_WINDOW_KEY(PowderPattern)
DELMORA_REGISTRY_WINDOW_KEY(ZAtom)
#undef DELMORA_REGISTRY_WINDOW_KEY

/// An ordered list of pointers to objects it does not own (index 0 is the oldest),
/// with a name, a clock that ticks on every change of membership and an optional window.
template<class T>
class ObjRegistry
{
public:
   typedef RegistryMemberTraits<T> Traits;

   ObjRegistry() : mpWXRegistry(nullptr) {}
   explicit ObjRegistry(const std::string& name) : mName(name), mpWXRegistry(nullptr) {}
   ObjRegistry(const ObjRegistry&) = delete;
   ObjRegistry& operator=(const ObjRegistry&) = delete;
   /// Deletes the registry window, if any; members are not touched.
   ~ObjRegistry()
   {
      if (mpWXRegistry != nullptr)
      {
         WXCrystObjBasic* win = mpWXRegistry;
         mpWXRegistry = nullptr;
         WindowDestroy(win);
      }
   }

   /// Appends obj unless it is already a member (then nothing changes, no tick).
   void Register(T& obj)
   {
      if (std::find(mList.begin(), mList.end(), &obj) != mList.end()) return;
      mList.push_back(&obj);
      mListClock.Tick();
      if (mpWXRegistry != nullptr)
         RegistryWindowAdd(mpWXRegistry, Traits::CreateWindow(obj, mpWXRegistry));
   }
   /// Removes obj (keeping the order of the others); a non-member is ignored (no tick).
   void Unregister(T& obj)
   {
      if (std::find(mList.begin(), mList.end(), &obj) == mList.end()) return;
      if (mpWXRegistry != nullptr) RegistryWindowRemove(mpWXRegistry, Traits::Window(obj));
      typename std::vector<T*>::iterator pos = std::find(mList.begin(), mList.end(), &obj);
      if (pos != mList.end()) mList.erase(pos);
      mListClock.Tick();
   }
   /// Removes every member without deleting any; always ticks.
   void UnregisterAll()
   {
      if (mpWXRegistry != nullptr)
      {
         const std::vector<T*> members(mList);
         for (T* p : members)
         {
            WXCrystObjBasic* win = Traits::Window(*p);
            if (win != nullptr) RegistryWindowRemove(mpWXRegistry, win);
         }
      }
      mList.clear();
      mListClock.Tick();
   }
   /// Deletes every member exactly once and empties the list; always ticks.
   /// A member that a destructor removed meanwhile (deleted or unregistered by another
   /// member) is not deleted again.
   void DeleteAll()
   {
      const std::vector<T*> members(mList);
      for (T* p : members)
      {
         if (std::find(mList.begin(), mList.end(), p) == mList.end()) continue;
         Traits::Delete(p);
         // Members whose destructor does not unregister them are dropped now, so that a
         // later object at the same address cannot be taken for them.
         typename std::vector<T*>::iterator pos = std::find(mList.begin(), mList.end(), p);
         if (pos != mList.end()) mList.erase(pos);
      }
      mList.clear();
      mListClock.Tick();
   }

   /// The member at index (0 <= index < GetCount()).
   T& GetObj(const int32_t index) { return *mList[index]; }
   const T& GetObj(const int32_t index) const { return *mList[index]; }
   int32_t GetCount() const { return int32_t(mList.size()); }

   /// Index of the newest member named name; raises DelmoraException when there is none.
   int32_t Find(const std::string& name) const
   {
      for (int32_t i = GetCount() - 1; i >= 0; --i)
         if (Traits::Name(*mList[i]) == name) return i;
      const std::string message = "ObjRegistry<T>::Find(" + name + "): Not found !!";
      std::cout << message << std::endl;
      Print();
      throw DelmoraException(message);
   }
   /// Index of the newest member with that name and class name; when there is none,
   /// prints why and the listing, then returns -1 if nothrow, else raises.
   int32_t Find(const std::string& name, const std::string& className,
                const bool nothrow = false) const
   {
      for (int32_t i = GetCount() - 1; i >= 0; --i)
         if (Traits::Name(*mList[i]) == name && Traits::ClassName(*mList[i]) == className) return i;
      const std::string message =
         "ObjRegistry<T>::Find(" + name + "," + className + "): Not found !!";
      std::cout << message << std::endl;
      Print();
      if (nothrow) return -1;
      throw DelmoraException(message);
   }
   /// Index of that very object, -1 when absent. Prints nothing.
   int32_t Find(const T& obj) const
   {
      for (int32_t i = GetCount() - 1; i >= 0; --i)
         if (mList[i] == &obj) return i;
      return -1;
   }

   /// "name :count object registered:" then "i(name)" per member, on standard output.
   void Print() const
   {
      std::cout << mName << " :" << GetCount() << " object registered:" << std::endl;
      for (int32_t i = 0; i < GetCount(); ++i)
         std::cout << i << "(" << Traits::Name(*mList[i]) << ")" << std::endl;
   }

   const std::string& GetName() const { return mName; }
   void SetName(const std::string& name) { mName = name; }
   const RefinableObjClock& GetListClock() const { return mListClock; }

   /// Creates the registry window (null when this kind of registry is never shown or no
   /// GUI factory exists) and the windows of the current members inside it.
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent)
   {
      const char* key = RegistryWindowKey<T>::Get();
      if (key == nullptr) return nullptr;
      WXCrystObjBasic* win = CreateObjWindow(key, parent, *this);
      if (win == nullptr) return nullptr;
      mpWXRegistry = win;
      const std::vector<T*> members(mList);
      for (T* p : members) RegistryWindowAdd(mpWXRegistry, Traits::CreateWindow(*p, mpWXRegistry));
      return mpWXRegistry;
   }
   WXCrystObjBasic* WXGet() const { return mpWXRegistry; }
   /// Forgets the window without deleting it (called by the window's destructor).
   void DetachWindow() { mpWXRegistry = nullptr; }

   typename std::vector<T*>::const_iterator begin() const { return mList.begin(); }
   typename std::vector<T*>::const_iterator end() const { return mList.end(); }

private:
   std::vector<T*> mList;
   std::string mName;
   RefinableObjClock mListClock;
   WXCrystObjBasic* mpWXRegistry;
};

/// Registers obj, then recursively its sub-objects (depth first, parent first);
/// an object reached twice is registered once.
void RegisterObjectTree(RefinableObj& obj, ObjRegistry<RefinableObj>& registry);

// The global registries, built before main() in this order and torn down in reverse.
extern ObjRegistry<Crystal> gCrystalRegistry;
extern ObjRegistry<DiffractionDataSingleCrystal> gDiffractionDataSingleCrystalRegistry;
extern ObjRegistry<OptimizationObj> gOptimizationObjRegistry;
extern ObjRegistry<PowderPatternComponent> gPowderPatternComponentRegistry;
extern ObjRegistry<PowderPattern> gPowderPatternRegistry;
extern ObjRegistry<RefinableObj> gRefinableObjRegistry;    // defined in RefinableObj.cpp
extern ObjRegistry<RefinableObj> gTopRefinableObjRegistry; // defined in RefinableObj.cpp
extern ObjRegistry<ReflectionProfile> gReflectionProfileRegistry;
extern ObjRegistry<Scatterer> gScattererRegistry;
extern ObjRegistry<ScatteringPower> gScatteringPowerRegistry;
extern ObjRegistry<ScatteringPowerAtom> gScatteringPowerAtomRegistry;

} // namespace Delmora

#endif
