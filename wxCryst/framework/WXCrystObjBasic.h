// Base of every window that shows a model object or one of its values (WXCrystObjBasic), the
// child lists of object windows (WXChildWindowSet) and the titled window of one object
// (WXCrystObj).
//
// Refresh protocol: SyncFromModel copies model values into cached copies held by the
// windows (any thread, under the window's mutex when lockMutex is true); RefreshControls
// writes the cached copies into the controls (GUI thread only). A refresh asked for from
// another thread reaches the GUI thread as a queued ID_REFRESH_REQUEST.
//
// Destruction: a window destroyed because its model object goes (through the library's
// window hooks) first forgets the model (DetachModel) and is destroyed after the current
// event; the pending field is dropped then. A window destroyed by the toolkit while its
// model lives commits its pending field in its most derived destructor.
#ifndef WXCRYST_WXCRYSTOBJBASIC_H
#define WXCRYST_WXCRYSTOBJBASIC_H

#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/event.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/WXIds.h"

namespace Delmora
{

class WXChildWindowSet;
class WXFieldName;

class WXCrystObjBasic : public wxWindow
{
public:
   explicit WXCrystObjBasic(wxWindow* parent);
   ~WXCrystObjBasic() override;

   /// Copy the model values shown into the cached copies; set the needs-refresh flag when one
   /// changed; with refreshControls, in the GUI thread, continue with RefreshControls.
   virtual void SyncFromModel(bool refreshControls, bool lockMutex) = 0;
   /// Write the cached copies into the controls when needed. GUI thread only.
   virtual void RefreshControls(bool lockMutex) = 0;
   /// Recompute sizes after child (may be null) changed, up to the scrolled page.
   virtual void RelayoutFromChild(wxWindow* child);
   /// The step of a relayout in this window: the children's minimums from their fitting
   /// sizes, this window's size hints from its sizer, its layout.
   virtual void FitToChildren(const std::vector<wxWindow*>& children);
   /// The last step, in the window without owner: the parent (a scrolled page) takes its
   /// size and recomputes its scroll area.
   virtual void FitParentToThis();
   /// Add child to this window's sizer (proportion 0, no flags, no border).
   virtual void AddChildWindow(wxWindow* child, bool relayout);
   /// The model object is going away: forget every pointer into it (no model access after).
   virtual void DetachModel();

   /// The WXCrystObjBasic parent, or null.
   WXCrystObjBasic* GetOwner() const { return mpOwner; }
   /// Guards the cached copies and the needs-refresh flag (recursive).
   wxMutex& GetMutex() { return mMutex; }
   bool NeedsRefresh() const { return mNeedUpdateUI; }
   /// Leaves every WXChildWindowSet that holds this window.
   void LeaveChildSets();
   /// True once DetachModel ran (the window waits for its deferred destruction).
   bool IsDetached() const { return mDetached; }

protected:
   WXCrystObjBasic* mpOwner;
   bool mNeedUpdateUI;
   bool mDetached;
   wxMutex mMutex;

private:
   friend class WXChildWindowSet;
   std::set<WXChildWindowSet*> mvpChildSets;
};

/// Locks a window's mutex when asked to (the lockMutex argument of the refresh protocol).
class WXConditionalLock
{
public:
   WXConditionalLock(wxMutex& mutex, const bool lock) : mpMutex(lock ? &mutex : nullptr)
   {
      if (mpMutex != nullptr) mpMutex->Lock();
   }
   ~WXConditionalLock()
   {
      if (mpMutex != nullptr) mpMutex->Unlock();
   }
   WXConditionalLock(const WXConditionalLock&) = delete;
   WXConditionalLock& operator=(const WXConditionalLock&) = delete;

private:
   wxMutex* mpMutex;
};

/// A set of windows, recorded on both sides; destroying the set leaves its members alive.
class WXChildWindowSet
{
public:
   WXChildWindowSet() = default;
   WXChildWindowSet(const WXChildWindowSet&) = delete;
   WXChildWindowSet& operator=(const WXChildWindowSet&) = delete;
   ~WXChildWindowSet();
   void Add(WXCrystObjBasic* win);
   void Remove(WXCrystObjBasic* win);
   bool Contains(const WXCrystObjBasic* win) const;
   size_t size() const { return mvpWindows.size(); }
   void SyncFromModel(bool refreshControls, bool lockMutex);
   void RefreshControls(bool lockMutex);
   void Enable(bool enable);
   void DetachModel();
   const std::set<WXCrystObjBasic*>& GetWindows() const { return mvpWindows; }

private:
   std::set<WXCrystObjBasic*> mvpWindows;
};

/// The titled window of one object: a "-" button, then a column with the title and children.
class WXCrystObj : public WXCrystObjBasic
{
public:
   WXCrystObj(wxWindow* parent, bool showTitle = true);
   ~WXCrystObj() override;

   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void FitToChildren(const std::vector<wxWindow*>& children) override;
   void FitParentToThis() override;
   void AddChildWindow(wxWindow* child, bool relayout) override;
   void DetachModel() override;
   bool Enable(bool enable = true) override;
   /// A name or title field's text was committed; true when the id was handled.
   virtual bool OnFieldChanged(int fieldId) = 0;
   /// Handler of the posted ID_ENABLE_REQUEST and ID_DISABLE_REQUEST.
   virtual void OnEnableRequest(wxUpdateUIEvent& event);

   WXFieldName* GetTitle() const { return mpWXTitle; }
   WXChildWindowSet& GetChildren() { return mList; }
   wxBoxSizer* GetInnerSizer() const { return mpSizer; }
   bool IsExpanded() const { return mIsExpanded; }

protected:
   /// Makes this window apply the posted enable requests that reach it (registry windows).
   void BindEnableRequests();
   /// The refresh of an object window: children synchronise (without refreshing), then the
   /// controls are refreshed in the GUI thread, or an ID_REFRESH_REQUEST is queued from any
   /// other thread (the window binds it to RefreshControls(true)).
   void SyncChildrenThenRefresh(bool refreshControls, bool lockMutex);
   /// Shows an object's name in the title (under this window's mutex when lockMutex).
   void ShowNameInTitle(const std::string& name, bool lockMutex);
   /// A member's window (made by its window hook, or null) added below the others and to the
   /// children; returned.
   WXCrystObjBasic* AddMemberWindow(WXCrystObjBasic* win);

   wxBoxSizer* mpTopSizer;
   wxBoxSizer* mpSizer;
   WXFieldName* mpWXTitle;
   bool mIsExpanded;
   WXChildWindowSet mList;
   wxButton* mpCollapseButton;
};

/// The relayout of many changed windows at once: as RelayoutFromChild for each, but every
/// window of their owner chains is laid out once, innermost first.
void RelayoutWindows(const std::vector<WXCrystObjBasic*>& changed);
/// The size a window needs for its content: its sizer's minimum (or its best size when it has
/// none), whatever size it was given last. A window's minimum in its parent's sizer is set from
/// this, never from its current size, which a layout in progress may have cut short.
wxSize FittingSize(wxWindow* win);
/// The window is destroyed after the current event has been handled; it is hidden and taken
/// out of its sizer now. Safe when its parent goes first.
void ScheduleWindowDestroy(wxWindow* win);
/// Forgets the pending field (without committing it) when it lies inside win.
void DropPendingInputWithin(wxWindow* win);

} // namespace Delmora

#endif
