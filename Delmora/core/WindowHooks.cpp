// The window hook table, its null-safe callers and the factories of object windows.
#include "Delmora/core/WindowHooks.h"

#include <map>

namespace Delmora
{

WindowHooks gWindowHooks;

namespace
{
// Function-local so that factories may be registered from any static initialiser.
std::map<std::string, ObjWindowFactory>& Factories()
{
   static std::map<std::string, ObjWindowFactory> factories;
   return factories;
}
} // namespace

void RegisterObjWindowFactory(const std::string& className, ObjWindowFactory factory)
{
   if (factory == nullptr) Factories().erase(className);
   else Factories()[className] = factory;
}

void ClearObjWindowFactories() { Factories().clear(); }

bool HasObjWindowFactory(const std::string& className)
{
   return Factories().count(className) != 0;
}

WXCrystObjBasic* CreateObjWindow(const std::string& className, WXCrystObjBasic* parent, void* obj)
{
   std::map<std::string, ObjWindowFactory>::const_iterator pos = Factories().find(className);
   if (pos == Factories().end()) return nullptr;
   return (pos->second)(parent, obj);
}

bool IsGuiThread()
{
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
   if (win != nullptr && gWindowHooks.postEnableRequest != nullptr) gWindowHooks.postEnableRequest(win, enable);
}

void WindowDestroy(WXCrystObjBasic* win)
{
   if (win != nullptr && gWindowHooks.destroy != nullptr) gWindowHooks.destroy(win);
}

void WindowPostOptimizationRefresh(WXCrystObjBasic* win)
{
   if (win != nullptr && gWindowHooks.postOptimizationRefresh != nullptr) gWindowHooks.postOptimizationRefresh(win);
}

void WindowAddRefinedObject(WXCrystObjBasic* optimWin, RefinableObj& obj)
{
   if (optimWin != nullptr && gWindowHooks.addRefinedObject != nullptr) gWindowHooks.addRefinedObject(optimWin, obj);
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
   if (graph != nullptr && gWindowHooks.refreshTrackerGraph != nullptr) gWindowHooks.refreshTrackerGraph(graph);
}

} // namespace Delmora
