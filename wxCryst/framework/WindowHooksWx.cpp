/*
 * Connects the model library to the wx windows in both directions. When the library wants a window
 * for a model object, it finds a factory by class name; the factory turns the parent's token into
 * a wxWindow and builds the matching window. Later calls arrive through the functions stored in
 * gWindowHooks, which turn the window pointer they receive back into one that wx can use. The set
 * of plain-window addresses, guarded by gTokenMutex, decides how such a pointer is read.
 * InstallWindowHooks must run before the library can ask for windows, and UninstallWindowHooks
 * empties the tables again.
 */
#include "wxCryst/framework/WindowHooksWx.h"

#include <mutex>
#include <set>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/Tracker.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "wxCryst/diffraction/WXOptimizationObj.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "wxCryst/diffraction/WXCellExplorer.h"
#include "wxCryst/diffraction/WXDiffractionSingleCrystal.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/diffraction/WXPowderPatternBackground.h"
#include "wxCryst/diffraction/WXPowderPatternDiffraction.h"
#include "wxCryst/diffraction/WXProfiles.h"
#include "wxCryst/diffraction/WXRadiation.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WXRegistry.h"
#include "wxCryst/framework/WXTrackerGraph.h"
#include "wxCryst/structure/WXAtom.h"
#include "wxCryst/structure/WXCrystal.h"
#include "wxCryst/structure/WXMolecule.h"
#include "wxCryst/structure/WXMolRows.h"
#include "wxCryst/structure/WXZScatterer.h"
#include "wxCryst/structure/WXScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/ZScatterer.h"

namespace Delmora
{

namespace
{
//----------------------------------------------------------------------
// Tokens for plain wx windows
//----------------------------------------------------------------------
std::mutex gTokenMutex;
// Addresses of the plain wx windows handed out as tokens. A pointer that is not in here is taken
// for a real WXCrystObjBasic, so an entry must exist for as long as its window does.
std::set<const void*> gForeignTokens;

bool IsForeignToken(const void* p)
{
   std::lock_guard<std::mutex> lock(gTokenMutex);
   return gForeignTokens.count(p) != 0;
}

// Run from the destroy handler that WindowToken binds. Without it, a WXCrystObjBasic later
// allocated at the same address would be mistaken for a plain window.
void ForgetToken(const void* p)
{
   std::lock_guard<std::mutex> lock(gTokenMutex);
   gForeignTokens.erase(p);
}

//----------------------------------------------------------------------
// Factories
//----------------------------------------------------------------------
// The generic object window of T, with a row per parameter.
template<class T>
WXCrystObjBasic* MakeGenericWindow(WXCrystObjBasic* parent, T& obj)
{
   RefinableObj* refObj = &obj;
   WXRefinableObj* win = new WXRefinableObj(TokenWindow(parent), refObj);
   win->AddGenericContents();
   return win;
}

// The window class of a model class: T's window W shown in parent.
template<class T, class W>
WXCrystObjBasic* MakeWindow(WXCrystObjBasic* parent, T& obj)
{
   // The parent may be a plain window, hence TokenWindow rather than a cast. The new window is not
   // deleted here: a wx parent destroys its children.
   return new W(TokenWindow(parent), &obj);
}

WXCrystObjBasic* MakeTexturePhaseRow(WXCrystObjBasic* parent, TexturePhaseMarchDollase& phase)
{
   // This row needs a third argument taken from the phase, so the two-argument MakeWindow does not
   // fit. The phase's mpTextureMarchDollase must be set before the window is asked for.
   return new WXTexturePhaseMarchDollase(TokenWindow(parent), &phase, phase.mpTextureMarchDollase);
}

WXCrystObjBasic* MakeParameterField(WXCrystObjBasic* parent, RefinablePar& par)
{
   // The choice rests on the exact parameter name: "Wavelength" gets the special field, while
   // "wavelength" would get the ordinary row. Renaming the parameter in the model changes its
   // field here.
   if (par.GetName() == "Wavelength")
      return new WXFieldWavelength(TokenWindow(parent), par.GetName(), &par);
   return new WXFieldRefPar(TokenWindow(parent), par.GetName(), &par);
}

WXCrystObjBasic* MakeOptionField(WXCrystObjBasic* parent, RefObjOpt& option)
{
   return new WXFieldOption(TokenWindow(parent), &option);
}

template<class T>
WXCrystObjBasic* MakeRegistryWindow(WXCrystObjBasic* parent, ObjRegistry<T>& registry)
{
   return new WXRegistry<T>(TokenWindow(parent), &registry);
}

WXCrystObjBasic* MakeTrackerGraph(WXCrystObjBasic* parent, TrackerSet& trackers)
{
   // The graph leaves as a token, so whoever gets it back must use TokenWindow, as HookDestroy,
   // HookRefreshTrackerGraph and the graph's own destructor do.
   WXTrackerGraph* graph = new WXTrackerGraph(TokenWindow(parent), &trackers);
   return WindowToken(graph);
}

//----------------------------------------------------------------------
// Hooks
//----------------------------------------------------------------------
bool HookIsGuiThread()
{
   return wxThread::IsMain();
}

void HookSyncFromModel(WXCrystObjBasic* win, const bool refreshControls, const bool lockMutex)
{
   // TokenObjWindow gives null for a null pointer and for a plain window, which has no
   // SyncFromModel; both are skipped.
   if (WXCrystObjBasic* w = TokenObjWindow(win)) w->SyncFromModel(refreshControls, lockMutex);
}

void HookEnable(WXCrystObjBasic* win, const bool enable)
{
   // Enabling works on a wxWindow of either kind, so plain windows are included here.
   if (wxWindow* w = TokenWindow(win)) w->Enable(enable);
}

void HookPostEnableRequest(WXCrystObjBasic* win, const bool enable)
{
   wxWindow* w = TokenWindow(win);
   if (w == nullptr) return;
   // Only queues the change, so the window is enabled or disabled later, when its event loop
   // handles the event. That makes the request usable from a worker thread. wxQueueEvent takes
   // ownership of the event, so it must not be deleted or reused here.
   wxUpdateUIEvent* event = new wxUpdateUIEvent(enable ? ID_ENABLE_REQUEST : ID_DISABLE_REQUEST);
   event->SetEventObject(w);
   wxQueueEvent(w, event);
}

void HookDestroy(WXCrystObjBasic* win)
{
   // Called when the model object goes: never touch it again, destroy after this event.
   wxWindow* w = TokenWindow(win);
   // The graph lives on until its delayed destruction, so it must first forget the tracker set
   // that is going. DetachTrackerSet takes the graph's sync mutex and so waits for a running
   // synchronisation to finish.
   if (WXTrackerGraph* graph = dynamic_cast<WXTrackerGraph*>(w)) graph->DetachTrackerSet();
   ScheduleWindowDestroy(w);
}

void HookPostOptimizationRefresh(WXCrystObjBasic* win)
{
   // Same as HookSyncFromModel with both flags true: the controls are refreshed and the mutex is
   // locked.
   if (WXCrystObjBasic* w = TokenObjWindow(win)) w->SyncFromModel(true, true);
}

void HookAddRefinedObject(WXCrystObjBasic* optimWin, RefinableObj& obj)
{
   // A sideways cast: WXRefinedObjectList does not derive from wxWindow, so only dynamic_cast can
   // find it in the window's real class. Windows that do not implement it give null and are
   // skipped.
   if (WXRefinedObjectList* list = dynamic_cast<WXRefinedObjectList*>(TokenWindow(optimWin)))
      list->AddRefinedObject(obj);
}

void HookRegistryAdd(WXCrystObjBasic* registryWin, WXCrystObjBasic* child)
{
   // A null or plain child becomes null in TokenObjWindow, and WXRegistryBase::Add ignores null.
   if (WXRegistryBase* reg = dynamic_cast<WXRegistryBase*>(TokenWindow(registryWin)))
      reg->Add(TokenObjWindow(child));
}

void HookRegistryRemove(WXCrystObjBasic* registryWin, WXCrystObjBasic* child)
{
   if (WXRegistryBase* reg = dynamic_cast<WXRegistryBase*>(TokenWindow(registryWin)))
      reg->Remove(TokenObjWindow(child));
}

void HookRefreshTrackerGraph(WXCrystObjBasic* graph)
{
   // Only through the live graphs: the pointer may name a graph the user has just closed.
   RefreshTrackerGraphIfAlive(TokenWindow(graph));
}

// Every factory, by the class name the library asks for.
void RegisterFactories()
{
   // Each string must match the requested class name character for character. A registry has its
   // own key: "ZAtom" makes the row of one atom, "ObjRegistry<ZAtom>" the window that holds such
   // rows.
   RegisterObjWindowFactory("RefinableObj", &MakeGenericWindow<RefinableObj>);
   RegisterObjWindowFactory("Crystal", &MakeWindow<Crystal, WXCrystal>);
   RegisterObjWindowFactory("Atom", &MakeWindow<Atom, WXAtom>);
   RegisterObjWindowFactory("Scatterer", &MakeWindow<Scatterer, WXScatterer>);
   RegisterObjWindowFactory("Molecule", &MakeWindow<Molecule, WXMolecule>);
   RegisterObjWindowFactory("ZScatterer", &MakeWindow<ZScatterer, WXZScatterer>);
   RegisterObjWindowFactory("ZAtom", &MakeWindow<ZAtom, WXZAtom>);
   RegisterObjWindowFactory("MolAtom", &MakeWindow<MolAtom, WXMolAtom>);
   RegisterObjWindowFactory("MolBond", &MakeWindow<MolBond, WXMolBond>);
   RegisterObjWindowFactory("MolBondAngle", &MakeWindow<MolBondAngle, WXMolBondAngle>);
   RegisterObjWindowFactory("MolDihedralAngle", &MakeWindow<MolDihedralAngle, WXMolDihedralAngle>);
   RegisterObjWindowFactory("ObjRegistry<ZAtom>", &MakeRegistryWindow<ZAtom>);
   RegisterObjWindowFactory("ScatteringPowerAtom",
                            &MakeWindow<ScatteringPowerAtom, WXScatteringPowerAtom>);
   RegisterObjWindowFactory("ScatteringPowerSphere",
                            &MakeWindow<ScatteringPowerSphere, WXScatteringPowerSphere>);
   RegisterObjWindowFactory("PowderPattern", &MakeWindow<PowderPattern, WXPowderPattern>);
   RegisterObjWindowFactory("PowderPatternBackground",
                            &MakeWindow<PowderPatternBackground, WXPowderPatternBackground>);
   RegisterObjWindowFactory("PowderPatternDiffraction",
                            &MakeWindow<PowderPatternDiffraction, WXPowderPatternDiffraction>);
   RegisterObjWindowFactory("DiffractionDataSingleCrystal",
                            &MakeWindow<DiffractionDataSingleCrystal, WXDiffractionSingleCrystal>);
   // The indexing window has a factory slot of its own, which is why UninstallWindowHooks resets
   // it separately from the named factories.
   InstallIndexingWindowFactory();
   RegisterObjWindowFactory("Radiation", &MakeWindow<Radiation, WXRadiation>);
   RegisterObjWindowFactory("ReflectionProfilePseudoVoigt",
                            &MakeWindow<ReflectionProfilePseudoVoigt, WXProfilePseudoVoigt>);
   RegisterObjWindowFactory("ReflectionProfileDoubleExponentialPseudoVoigt",
                            &MakeWindow<ReflectionProfileDoubleExponentialPseudoVoigt,
                                        WXProfileDoubleExponentialPseudoVoigt>);
   RegisterObjWindowFactory("TexturePhaseMarchDollase", &MakeTexturePhaseRow);
   RegisterObjWindowFactory("ObjRegistry<TexturePhaseMarchDollase>",
                            &MakeRegistryWindow<TexturePhaseMarchDollase>);
   RegisterObjWindowFactory("RefinablePar", &MakeParameterField);
   RegisterObjWindowFactory("RefObjOpt", &MakeOptionField);
   RegisterObjWindowFactory("ObjRegistry<Crystal>", &MakeRegistryWindow<Crystal>);
   RegisterObjWindowFactory("ObjRegistry<PowderPattern>", &MakeRegistryWindow<PowderPattern>);
   RegisterObjWindowFactory("ObjRegistry<DiffractionDataSingleCrystal>",
                            &MakeRegistryWindow<DiffractionDataSingleCrystal>);
   RegisterObjWindowFactory("ObjRegistry<OptimizationObj>", &MakeRegistryWindow<OptimizationObj>);
   RegisterObjWindowFactory("ObjRegistry<Scatterer>", &MakeRegistryWindow<Scatterer>);
   RegisterObjWindowFactory("ObjRegistry<ScatteringPower>", &MakeRegistryWindow<ScatteringPower>);
   RegisterObjWindowFactory("ObjRegistry<PowderPatternComponent>",
                            &MakeRegistryWindow<PowderPatternComponent>);
   RegisterObjWindowFactory("TrackerSet", &MakeTrackerGraph);
   RegisterOptimizationWindowFactory();
}
} // namespace

WXCrystObjBasic* WindowToken(wxWindow* win)
{
   if (win == nullptr) return nullptr;
   // These windows are their own token and never enter the set.
   if (WXCrystObjBasic* basic = dynamic_cast<WXCrystObjBasic*>(win)) return basic;
   const void* key = win;
   {
      std::lock_guard<std::mutex> lock(gTokenMutex);
      // A window seen before returns here, ahead of the Bind below, so asking twice for the same
      // token still leaves one destroy handler.
      if (gForeignTokens.count(key) != 0) return reinterpret_cast<WXCrystObjBasic*>(win);
      gForeignTokens.insert(key);
   }
   win->Bind(wxEVT_DESTROY,
             [win, key](wxWindowDestroyEvent& event)
             {
                // Destroy events travel up to parent windows, so win also hears of its children's
                // end. Without this test, closing one button in a frame would drop the frame's
                // token.
                if (event.GetEventObject() == win) ForgetToken(key);
                // Lets the other destroy handlers, including those of wx, see the event too.
                event.Skip();
             });
   return reinterpret_cast<WXCrystObjBasic*>(win);
}

wxWindow* TokenWindow(WXCrystObjBasic* token)
{
   if (token == nullptr) return nullptr;
   // Must come before the static_cast. The token of a plain window is the wxWindow address itself,
   // and treating it as a WXCrystObjBasic could shift the pointer to a wrong address.
   if (IsForeignToken(token)) return reinterpret_cast<wxWindow*>(token);
   return static_cast<wxWindow*>(token);
}

WXCrystObjBasic* TokenObjWindow(WXCrystObjBasic* token)
{
   if (token == nullptr || IsForeignToken(token)) return nullptr;
   return token;
}

void InstallWindowHooks()
{
   gWindowHooks.isGuiThread = &HookIsGuiThread;
   gWindowHooks.syncFromModel = &HookSyncFromModel;
   gWindowHooks.enable = &HookEnable;
   gWindowHooks.postEnableRequest = &HookPostEnableRequest;
   gWindowHooks.destroy = &HookDestroy;
   gWindowHooks.postOptimizationRefresh = &HookPostOptimizationRefresh;
   gWindowHooks.addRefinedObject = &HookAddRefinedObject;
   gWindowHooks.registryAdd = &HookRegistryAdd;
   gWindowHooks.registryRemove = &HookRegistryRemove;
   gWindowHooks.refreshTrackerGraph = &HookRefreshTrackerGraph;
   RegisterFactories();
}

void UninstallWindowHooks()
{
   // A default-constructed table replaces the installed functions. The token set is left alone, so
   // tokens of windows still open can be read back afterwards.
   gWindowHooks = WindowHooks();
   ClearObjWindowFactories();
   SetIndexingWindowFactory(IndexingWindowFactory());
}

} // namespace Delmora
