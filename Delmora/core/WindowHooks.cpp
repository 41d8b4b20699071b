// The window hook table, its null-safe callers and the factories of object windows.
#include "Delmora/core/WindowHooks.h"

#include <map>
#include <stdexcept>

namespace Delmora
{

// Connects model code to windows through two tables: a struct of function pointers, and a map from
// class name to window factory. Factories of different object types share one map because each is
// stored as a generic function pointer, together with its type and a caller that casts it back.
// Creation looks up the name, compares the types and only then lets the caller run. The remaining
// helpers forward to one hook each, after checking the pointers involved.
WindowHooks gWindowHooks;

namespace
{
struct Factory
{
   // Points to the result of typeid, which lives until the program ends, so nothing has to be
   // copied or freed.
   const std::type_info* type;
   window_detail::Caller caller;
   window_detail::AnyFunction function;
};

// Function-local so that factories may be registered from any static initialiser.
std::map<std::string, Factory>& Factories()
{
   static std::map<std::string, Factory> factories;
   return factories;
}
} // namespace

void window_detail::Register(const std::string& className, const std::type_info& type,
                             Caller caller, AnyFunction factory)
{
   // Type, caller and function are replaced together, so a new registration under an old name
   // never leaves a mismatched trio.
   Factories()[className] = Factory{&type, caller, factory};
}

void UnregisterObjWindowFactory(const std::string& className)
{
   Factories().erase(className);
}

void ClearObjWindowFactories()
{
   Factories().clear();
}

bool HasObjWindowFactory(const std::string& className)
{
   return Factories().count(className) != 0;
}

WXCrystObjBasic* window_detail::Create(const std::string& className, const std::type_info& type,
                                       WXCrystObjBasic* parent, void* obj)
{
   std::map<std::string, Factory>::const_iterator pos = Factories().find(className);
   if (pos == Factories().end()) return nullptr;
   // The comparison is between type_info objects, not their addresses. The type is the static one
   // at the call: a factory registered for Crystal throws when CreateObjWindow gets a RefinableObj
   // reference, even if that object is a Crystal. Without this check the caller would cast obj to
   // the wrong type.
   if (*pos->second.type != type)
      throw std::logic_error("CreateObjWindow(): the window factory of \"" + className +
                             "\" takes another type of object");
   return (pos->second.caller)(pos->second.function, parent, obj);
}

bool IsGuiThread()
{
   // With no hook set, any thread counts as the GUI thread, so callers need no separate path for
   // running without windows.
   return gWindowHooks.isGuiThread == nullptr || gWindowHooks.isGuiThread();
}

void WindowSyncFromModel(WXCrystObjBasic* win, bool refreshControls, bool lockMutex)
{
   if (win != nullptr && gWindowHooks.syncFromModel != nullptr)
      gWindowHooks.syncFromModel(win, refreshControls, lockMutex);
}

void WindowEnable(WXCrystObjBasic* win, bool enable)
{
   if (win != nullptr && gWindowHooks.enable != nullptr) gWindowHooks.enable(win, enable);
}

void WindowPostEnableRequest(WXCrystObjBasic* win, bool enable)
{
   if (win != nullptr && gWindowHooks.postEnableRequest != nullptr)
      gWindowHooks.postEnableRequest(win, enable);
}

void WindowDestroy(WXCrystObjBasic* win)
{
   if (win != nullptr && gWindowHooks.destroy != nullptr) gWindowHooks.destroy(win);
}

void WindowPostOptimizationRefresh(WXCrystObjBasic* win)
{
   if (win != nullptr && gWindowHooks.postOptimizationRefresh != nullptr)
      gWindowHooks.postOptimizationRefresh(win);
}

void WindowAddRefinedObject(WXCrystObjBasic* optimWin, RefinableObj& obj)
{
   if (optimWin != nullptr && gWindowHooks.addRefinedObject != nullptr)
      gWindowHooks.addRefinedObject(optimWin, obj);
}

void RegistryWindowAdd(WXCrystObjBasic* registryWin, WXCrystObjBasic* child)
{
   if (registryWin != nullptr && child != nullptr && gWindowHooks.registryAdd != nullptr)
      gWindowHooks.registryAdd(registryWin, child);
}

void RegistryWindowRemove(WXCrystObjBasic* registryWin, WXCrystObjBasic* child)
{
   if (registryWin != nullptr && child != nullptr && gWindowHooks.registryRemove != nullptr)
      gWindowHooks.registryRemove(registryWin, child);
}

void TrackerGraphRefresh(WXCrystObjBasic* graph)
{
   if (graph != nullptr && gWindowHooks.refreshTrackerGraph != nullptr)
      gWindowHooks.refreshTrackerGraph(graph);
}

} // namespace Delmora
