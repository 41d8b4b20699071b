/*
 * Provides the base windows that mirror model objects, with their layout, grouping and
 * destruction. Size changes climb from a window through its owners to the outermost one, which
 * then adjusts its parent. Sync, refresh, enable and detach calls go the other way, through a
 * WXChildWindowSet. Windows and sets point to each other, so either may be destroyed first.
 */
#include "wxCryst/framework/WXCrystObjBasic.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/weakref.h>

#include "wxCryst/framework/WXField.h"

namespace Delmora
{

// Initialised with a constant, so it is ready before the initialisers of other files take their
// ids from it.
int gNextWindowId = 6099;

int TakeWindowId()
{
   return gNextWindowId++;
}

// Reserves a contiguous block: at 6101 with count 9 it returns 6101 and leaves 6110 as the next
// id.
int TakeWindowIds(const int count)
{
   const int first = gNextWindowId;
   gNextWindowId += count;
   return first;
}

const int ID_ENABLE_REQUEST = TakeWindowId();
const int ID_DISABLE_REQUEST = TakeWindowId();

wxSize FittingSize(wxWindow* win)
{
   if (win == nullptr) return wxDefaultSize;
   wxSizer* sizer = win->GetSizer();
   if (sizer == nullptr) return win->GetBestSize();
   // The sizer measures the client area only, so borders are added: a minimum of 200 x 50 in a
   // window 4 pixels larger than its client area each way gives 204 x 54.
   return sizer->GetMinSize() + (win->GetSize() - win->GetClientSize());
}

//######################################################################
// WXCrystObjBasic
//######################################################################
WXCrystObjBasic::WXCrystObjBasic(wxWindow* parent)
   : wxWindow(parent, wxID_ANY), mpOwner(dynamic_cast<WXCrystObjBasic*>(parent)),
     mNeedUpdateUI(true), mDetached(false), mMutex(wxMUTEX_RECURSIVE)
{
}

WXCrystObjBasic::~WXCrystObjBasic()
{
   if (GetContainingSizer() != nullptr) GetContainingSizer()->Detach(this);
   // The most derived destructor committed its own pending text; nothing virtual here.
   DropPendingInputWithin(this);
   // The sets hold plain pointers; leaving them keeps their loops away from a destroyed window.
   LeaveChildSets();
}

// Each level fits itself, then reports to its owner as the changed child. Freezing around the
// climb avoids painting the steps between.
void WXCrystObjBasic::RelayoutFromChild(wxWindow* child)
{
   Freeze();
   FitToChildren(child != nullptr ? std::vector<wxWindow*>{child} : std::vector<wxWindow*>());
   if (mpOwner != nullptr)
      mpOwner->RelayoutFromChild(this);
   else
      FitParentToThis();
   Thaw();
}

void WXCrystObjBasic::FitToChildren(const std::vector<wxWindow*>& children)
{
   wxSizer* sizer = GetSizer();
   if (sizer == nullptr)
   {
      Layout();
      return;
   }
   // The item minimums come first, because SetSizeHints computes the window's size from them.
   for (wxWindow* child : children) sizer->SetItemMinSize(child, FittingSize(child));
   sizer->SetSizeHints(this);
   Layout();
}

void WXCrystObjBasic::FitParentToThis()
{
   if (GetParent() == nullptr || GetParent()->GetSizer() == nullptr) return;
   GetParent()->FitInside();
   GetParent()->Layout();
}

// Does for many windows what RelayoutFromChild does for one, without fitting shared owners
// repeatedly. Null entries are skipped and duplicates merge.
void RelayoutWindows(const std::vector<WXCrystObjBasic*>& changed)
{
   // Innermost first, each window once with all of its changed children.
   std::map<std::pair<int, WXCrystObjBasic*>, std::vector<wxWindow*>, std::greater<>> pending;
   const auto depth = [](WXCrystObjBasic* w)
   {
      int d = 0;
      for (WXCrystObjBasic* o = w->GetOwner(); o != nullptr; o = o->GetOwner()) ++d;
      return d;
   };
   std::set<WXCrystObjBasic*> tops;
   for (WXCrystObjBasic* w : changed)
   {
      if (w == nullptr) continue;
      // Creates an entry even with no children listed, so the window itself is fitted.
      pending[{depth(w), w}];
      WXCrystObjBasic* top = w;
      while (top->GetOwner() != nullptr) top = top->GetOwner();
      tops.insert(top);
   }
   for (WXCrystObjBasic* top : tops) top->Freeze();
   // The greatest depth comes first. Two changed windows at depth 2 with the same owner are both
   // fitted before that owner, which is then fitted once with both as children.
   while (!pending.empty())
   {
      const auto first = pending.begin();
      WXCrystObjBasic* w = first->first.second;
      const int d = first->first.first;
      // Copied because erasing the entry destroys the list.
      const std::vector<wxWindow*> children = first->second;
      pending.erase(first);
      w->FitToChildren(children);
      if (w->GetOwner() != nullptr)
         pending[{d - 1, w->GetOwner()}].push_back(w);
      else
         w->FitParentToThis();
   }
   for (WXCrystObjBasic* top : tops) top->Thaw();
}

// Passing relayout as false lets a caller add several children and lay out once at the end.
void WXCrystObjBasic::AddChildWindow(wxWindow* child, const bool relayout)
{
   if (GetSizer() != nullptr) GetSizer()->Add(child, 0, 0, 0);
   if (relayout) RelayoutFromChild(child);
}

void WXCrystObjBasic::DetachModel()
{
   mDetached = true;
}

void WXCrystObjBasic::LeaveChildSets()
{
   // Iterates over a copy, since Remove erases from mvpChildSets.
   const std::set<WXChildWindowSet*> sets(mvpChildSets);
   for (WXChildWindowSet* s : sets) s->Remove(this);
}

//######################################################################
// WXChildWindowSet
//######################################################################
WXChildWindowSet::~WXChildWindowSet()
{
   for (WXCrystObjBasic* w : mvpWindows) w->mvpChildSets.erase(this);
}

// The link is recorded on both sides; adding a window twice changes nothing.
void WXChildWindowSet::Add(WXCrystObjBasic* win)
{
   if (win == nullptr) return;
   mvpWindows.insert(win);
   win->mvpChildSets.insert(this);
}

void WXChildWindowSet::Remove(WXCrystObjBasic* win)
{
   if (win == nullptr) return;
   mvpWindows.erase(win);
   win->mvpChildSets.erase(this);
}

bool WXChildWindowSet::Contains(const WXCrystObjBasic* win) const
{
   return mvpWindows.count(const_cast<WXCrystObjBasic*>(win)) != 0;
}

void WXChildWindowSet::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   // Runs over the live set, so a window's SyncFromModel must not add or remove members of this
   // set.
   for (WXCrystObjBasic* w : mvpWindows) w->SyncFromModel(refreshControls, lockMutex);
}

void WXChildWindowSet::RefreshControls(const bool lockMutex)
{
   for (WXCrystObjBasic* w : mvpWindows) w->RefreshControls(lockMutex);
}

void WXChildWindowSet::Enable(const bool enable)
{
   for (WXCrystObjBasic* w : mvpWindows) w->Enable(enable);
}

void WXChildWindowSet::DetachModel()
{
   // A copy, so that a window may leave the set while it detaches.
   const std::set<WXCrystObjBasic*> windows(mvpWindows);
   for (WXCrystObjBasic* w : windows) w->DetachModel();
}

//######################################################################
// WXCrystObj
//######################################################################
WXCrystObj::WXCrystObj(wxWindow* parent, const bool showTitle)
   : WXCrystObjBasic(parent), mpTopSizer(new wxBoxSizer(wxHORIZONTAL)),
     mpSizer(new wxBoxSizer(wxVERTICAL)), mpWXTitle(nullptr), mIsExpanded(true),
     mpCollapseButton(nullptr)
{
   // The outer sizer puts the collapse button to the left of mpSizer, the column that takes the
   // title and children.
   SetSizer(mpTopSizer);
   // GTK3 themes give buttons a minimum size: the button fits its text instead of 14x14.
   mpCollapseButton =
      new wxButton(this, ID_COLLAPSE_BUTTON, "-", wxDefaultPosition, wxSize(14, 14), wxBU_EXACTFIT);
   mpTopSizer->Add(mpCollapseButton, 0, 0, 0);
   mpTopSizer->Add(mpSizer, 0, 0, 0);
   // Consumes the click, which as a command event would otherwise travel on to the parent windows.
   Bind(
      wxEVT_BUTTON, [](wxCommandEvent&) {}, ID_COLLAPSE_BUTTON);
   if (showTitle)
   {
      mpWXTitle = new WXFieldName(this, "name:", this, ID_TITLE_FIELD, 100, true);
      mpSizer->Add(mpWXTitle, 0, 0, 0);
   }
   Layout();
}

WXCrystObj::~WXCrystObj()
{
   // A derived window committed its title already; here OnFieldChanged is pure.
   if (mpWXTitle != nullptr)
   {
      // The title is a child window and outlives this body, so it must neither stay pending nor
      // call back to its owner.
      DropPendingInput(mpWXTitle);
      mpWXTitle->ClearOwner();
   }
}

void WXCrystObj::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   mList.SyncFromModel(refreshControls, lockMutex);
}

void WXCrystObj::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (mpWXTitle != nullptr) mpWXTitle->RefreshControls(lockMutex);
   mList.RefreshControls(lockMutex);
}

void WXCrystObj::FitToChildren(const std::vector<wxWindow*>& children)
{
   // No hints from the inner sizer alone: they would lay the children out narrower than
   // they are, by the collapse button's width, for the rest of the relayout.
   for (wxWindow* child : children) mpSizer->SetItemMinSize(child, FittingSize(child));
   mpTopSizer->SetSizeHints(this);
   Layout();
}

void WXCrystObj::FitParentToThis()
{
   if (GetParent() == nullptr || GetParent()->GetSizer() == nullptr) return;
   // The parent's sizer keeps a minimum size per item, so the new size is recorded before the
   // parent is laid out.
   GetParent()->GetSizer()->SetItemMinSize(this, FittingSize(this));
   GetParent()->FitInside();
   GetParent()->Layout();
}

void WXCrystObj::AddChildWindow(wxWindow* child, const bool relayout)
{
   // GetSizer() is the outer sizer here; the base version would put the child beside the column
   // instead of in it.
   mpSizer->Add(child, 0, 0, 0);
   if (relayout) RelayoutFromChild(child);
}

void WXCrystObj::DetachModel()
{
   WXCrystObjBasic::DetachModel();
   mList.DetachModel();
}

bool WXCrystObj::Enable(const bool enable)
{
   mList.Enable(enable);
   return wxWindow::Enable(enable);
}

void WXCrystObj::OnEnableRequest(wxUpdateUIEvent& event)
{
   // The event id carries the wanted state, so one handler serves both requests.
   Enable(event.GetId() == ID_ENABLE_REQUEST);
}

// Usable from a worker thread: children sync without touching controls, and the refresh runs
// directly only on the main thread. Elsewhere it is queued as an event for this window. After
// DetachModel nothing happens.
void WXCrystObj::SyncChildrenThenRefresh(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   mList.SyncFromModel(false, lockMutex);
   if (!refreshControls) return;
   if (wxThread::IsMain())
      RefreshControls(lockMutex);
   else
      wxQueueEvent(this, new wxUpdateUIEvent(ID_REFRESH_REQUEST));
}

// Being in mList is what lets later sync, refresh, enable and detach calls reach win. No relayout
// is done here.
WXCrystObjBasic* WXCrystObj::AddMemberWindow(WXCrystObjBasic* win)
{
   if (win == nullptr) return nullptr;
   mpSizer->Add(win, 0, 0, 0);
   mList.Add(win);
   return win;
}

void WXCrystObj::ShowNameInTitle(const std::string& name, const bool lockMutex)
{
   if (mpWXTitle == nullptr) return;
   WXConditionalLock lock(mMutex, lockMutex);
   mpWXTitle->SetValue(name);
   mpWXTitle->RefreshControls(lockMutex);
   // A new name can change the title's width, so its minimum is measured again after the refresh.
   mpSizer->SetItemMinSize(mpWXTitle, FittingSize(mpWXTitle));
}

void WXCrystObj::BindEnableRequests()
{
   Bind(wxEVT_UPDATE_UI, &WXCrystObj::OnEnableRequest, this, ID_ENABLE_REQUEST);
   Bind(wxEVT_UPDATE_UI, &WXCrystObj::OnEnableRequest, this, ID_DISABLE_REQUEST);
}

//######################################################################
// Destruction helpers
//######################################################################
void DropPendingInputWithin(wxWindow* win)
{
   if (gPendingInputField == nullptr || win == nullptr) return;
   // Null when the pending field is not a window, and the loop then ends at once. Walking up from
   // the field visits only its ancestors, not everything below win.
   wxWindow* pending = dynamic_cast<wxWindow*>(gPendingInputField);
   for (wxWindow* w = pending; w != nullptr; w = w->GetParent())
      if (w == win)
      {
         gPendingInputField = nullptr;
         return;
      }
}

// Cuts the window off from input, model, sets and sizer now, but destroys it later, so that an
// event handler of the window itself can call this and still return.
void ScheduleWindowDestroy(wxWindow* win)
{
   if (win == nullptr) return;
   DropPendingInputWithin(win);
   if (WXCrystObjBasic* basic = dynamic_cast<WXCrystObjBasic*>(win))
   {
      basic->DetachModel();
      basic->LeaveChildSets();
   }
   if (win->GetContainingSizer() != nullptr) win->GetContainingSizer()->Detach(win);
   win->Hide();
   // With no application object nothing could run the deferred call.
   if (wxTheApp == nullptr)
   {
      win->Destroy();
      return;
   }
   // A parent may destroy the window before the call runs; the weak reference is then null.
   wxWeakRef<wxWindow> ref(win);
   wxTheApp->CallAfter(
      [ref]()
      {
         if (ref.get() != nullptr) ref.get()->Destroy();
      });
}

} // namespace Delmora
