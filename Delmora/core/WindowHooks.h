// The narrow seam between the model library and the windows.
//
// The library never includes a window toolkit. Model objects keep a
// WXCrystObjBasic* (null without GUI) and reach their windows only through the
// hooks below, which the GUI fills at start-up. With no GUI every hook is null
// and every helper does nothing (CreateObjWindow returns null).
#ifndef DELMORA_WINDOWHOOKS_H
#define DELMORA_WINDOWHOOKS_H

#include <string>
#include <typeinfo>

namespace Delmora
{

class WXCrystObjBasic; // defined by the GUI
class RefinableObj;

struct WindowHooks
{
   /// True on the GUI thread.
   bool (*isGuiThread)() = nullptr;
   /// Copy the model's values into the window (and its controls when refreshControls).
   void (*syncFromModel)(WXCrystObjBasic* win, bool refreshControls, bool lockMutex) = nullptr;
   /// Enable or disable the window and its children (GUI thread only).
   void (*enable)(WXCrystObjBasic* win, bool enable) = nullptr;
   /// Post an enable (true) or disable (false) request to the window (any thread).
   void (*postEnableRequest)(WXCrystObjBasic* win, bool enable) = nullptr;
   /// Destroy a window (its destructor detaches it from its model object).
   void (*destroy)(WXCrystObjBasic* win) = nullptr;
   /// Optimisation window: sync every field into its cache and post a refresh (no wait).
   void (*postOptimizationRefresh)(WXCrystObjBasic* win) = nullptr;
   /// Optimisation window: show one more refined object.
   void (*addRefinedObject)(WXCrystObjBasic* optimWin, RefinableObj& obj) = nullptr;
   /// Registry window: link, show and lay out one member's window.
   void (*registryAdd)(WXCrystObjBasic* registryWin, WXCrystObjBasic* child) = nullptr;
   /// Registry window: unlink, detach and destroy one member's window (ignores null).
   void (*registryRemove)(WXCrystObjBasic* registryWin, WXCrystObjBasic* child) = nullptr;
   /// Tracker graph: refresh the curves from its tracker set.
   void (*refreshTrackerGraph)(WXCrystObjBasic* graph) = nullptr;
};

extern WindowHooks gWindowHooks;

/// Window factory: builds the window of obj inside parent.
template<class T>
using ObjWindowFactory = WXCrystObjBasic* (*)(WXCrystObjBasic* parent, T& obj);

void UnregisterObjWindowFactory(const std::string& className);

namespace window_detail
{
typedef void (*AnyFunction)();
typedef WXCrystObjBasic* (*Caller)(AnyFunction factory, WXCrystObjBasic* parent, void* obj);
template<class T>
WXCrystObjBasic* Call(AnyFunction factory, WXCrystObjBasic* parent, void* obj)
{
   return reinterpret_cast<ObjWindowFactory<T>>(factory)(parent, *static_cast<T*>(obj));
}
void Register(const std::string& className, const std::type_info& type, Caller caller,
              AnyFunction factory);
WXCrystObjBasic* Create(const std::string& className, const std::type_info& type,
                        WXCrystObjBasic* parent, void* obj);
} // namespace window_detail

/// Registers (or replaces) the factory for a class name, e.g. "Crystal", "RefinableObj",
/// "RefObjOpt", or "ObjRegistry<Crystal>" for a registry window. The factory takes the object
/// as the type it is registered with; a null factory removes the entry.
template<class T>
void RegisterObjWindowFactory(const std::string& className, ObjWindowFactory<T> factory)
{
   if (factory == nullptr)
      UnregisterObjWindowFactory(className);
   else
      window_detail::Register(className, typeid(T), &window_detail::Call<T>,
                              reinterpret_cast<window_detail::AnyFunction>(factory));
}
/// Removes every factory.
void ClearObjWindowFactories();
bool HasObjWindowFactory(const std::string& className);
/// The new window of obj, or null when no factory is registered for className. Throws
/// std::logic_error when the factory was registered for another type than T.
template<class T>
WXCrystObjBasic* CreateObjWindow(const std::string& className, WXCrystObjBasic* parent, T& obj)
{
   return window_detail::Create(className, typeid(T), parent, static_cast<void*>(&obj));
}

// Null-safe helpers: each does nothing for a null window or a missing hook.
/// True on the GUI thread; also true when there is no GUI.
bool IsGuiThread();
void WindowSyncFromModel(WXCrystObjBasic* win, bool refreshControls, bool lockMutex);
void WindowEnable(WXCrystObjBasic* win, bool enable);
void WindowPostEnableRequest(WXCrystObjBasic* win, bool enable);
void WindowDestroy(WXCrystObjBasic* win);
void WindowPostOptimizationRefresh(WXCrystObjBasic* win);
void WindowAddRefinedObject(WXCrystObjBasic* optimWin, RefinableObj& obj);
void RegistryWindowAdd(WXCrystObjBasic* registryWin, WXCrystObjBasic* child);
void RegistryWindowRemove(WXCrystObjBasic* registryWin, WXCrystObjBasic* child);
void TrackerGraphRefresh(WXCrystObjBasic* graph);

} // namespace Delmora

#endif
