/*
 * Labelled entry and button windows that show one value each and pass edits back. Model values go
 * into a cached copy in SyncFromModel, which may run in any thread, and from there into the
 * control in RefreshControls, in the GUI thread; the window's mutex and mNeedUpdateUI join the two
 * halves. Typed text travels the other way: a text event marks the field pending, and a later
 * commit calls its CommitInput. Text entries also share one known frame width, and when a shown
 * entry reports a wider one, every registered field is fitted again.
 */
#include "wxCryst/framework/WXField.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include <wx/valtext.h>

#include "Delmora/core/General.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"

namespace Delmora
{

namespace
{
// The width that a shown (realized) entry adds around its text. GTK reports a narrower frame
// for entries that are not realized yet, so every field made before the first one showed is
// fitted again when it is known.
int gShownEntryFrame = 0;
// Never destroyed: a window may go after the static objects at exit.
std::set<WXField*>& TextFields()
{
   static std::set<WXField*>* fields = new std::set<WXField*>;
   return *fields;
}
} // namespace

//######################################################################
// WXField
//######################################################################
WXField::WXField(wxWindow* parent, const std::string& label, const int fieldId)
   : WXCrystObjBasic(parent), mpSizer(new wxBoxSizer(wxHORIZONTAL)),
     mpLabel(new wxStaticText(this, wxID_ANY, wxControl::EscapeMnemonics(ToWx(label)))),
     mId(fieldId), mIsSelfUpdating(false)
{
   SetSizer(mpSizer);
   mpSizer->Add(mpLabel, 0, wxALIGN_CENTER_VERTICAL, 0);
   // Mouse events on the label reach the field's own handlers.
   mpLabel->Bind(wxEVT_RIGHT_DOWN,
                 [this](wxMouseEvent& event)
                 {
                    // Mouse events do not propagate to the parent by themselves, so a copy is sent
                    // on, carrying this window's object and id so that handlers bound by id match.
                    wxMouseEvent copy(event);
                    copy.SetEventObject(this);
                    copy.SetId(GetId());
                    ProcessWindowEvent(copy);
                 });
}

// The derived part is already gone here, so its CommitInput can no longer be called. That is why
// the derived text fields call CommitIfPending in their own destructors, and why this one only
// makes sure that nothing keeps a pointer to the field.
WXField::~WXField()
{
   TextFields().erase(this);
   DropPendingInput(this);
}

void WXField::SetFieldSize(int, int) {}

bool WXField::SetForegroundColour(const wxColour& colour)
{
   mpLabel->SetForegroundColour(colour);
   return wxWindow::SetForegroundColour(colour);
}

void WXField::SetLabel(const std::string& label)
{
   mpLabel->SetLabelText(ToWx(label)); // names hold no mnemonic
   // The sizer item keeps the minimum it was given earlier, so it must be told the new label's
   // size before the relayout.
   mpSizer->SetItemMinSize(mpLabel, mpLabel->GetBestSize());
   RelayoutFromChild(nullptr);
}

void WXField::OnTextChanged(wxCommandEvent&)
{
   NoteFieldTextChanged(this, mIsSelfUpdating);
}

// The handlers sit on the field and get the control's events by propagation, which works because
// MakeFieldTextControl gives the control the same ID_FIELD_CONTROL. Enter commits whichever field
// is pending.
void WXField::BindTextEvents()
{
   Bind(
      wxEVT_TEXT_ENTER, [](wxCommandEvent&) { CommitPendingInput(); }, ID_FIELD_CONTROL);
   Bind(wxEVT_TEXT, &WXField::OnTextChanged, this, ID_FIELD_CONTROL);
}

void WXField::WriteControlText(const wxString& text)
{
   wxTextCtrl* ctrl = GetTextControl();
   if (ctrl == nullptr) return;
   // ChangeValue sends no text event of its own; the flag also covers one that arrives during the
   // write, so that OnTextChanged can tell it from typing.
   mIsSelfUpdating = true;
   ctrl->ChangeValue(text);
   mIsSelfUpdating = false;
   FitTextControl();
}

void WXField::FitTextControl()
{
   if (GrowTextControl()) RelayoutFromChild(nullptr);
}

// The new minimum has to be copied into the sizer item as well, or the next layout would use the
// old width. Returns false while a field is under construction, since its control pointer is still
// null then.
bool WXField::GrowTextControl()
{
   wxTextCtrl* ctrl = GetTextControl();
   if (ctrl == nullptr || !FitTextControlWidth(ctrl, mTextWidth)) return false;
   mpSizer->SetItemMinSize(ctrl, ctrl->GetMinSize());
   return true;
}

wxTextCtrl* WXField::MakeTextControl(const int width, const long style, const long filter)
{
   wxTextCtrl* ctrl = MakeFieldTextControl(this, width, style, filter);
   mTextWidth = width;
   // From here on NoteShownEntry can refit this field whenever a wider frame becomes known; the
   // destructor takes it out again.
   TextFields().insert(this);
   Bind(wxEVT_PAINT, &WXField::OnFirstPaint, this);
   return ctrl;
}

// Runs for the first paint only, as it unbinds itself. The fitting is put off with CallAfter so
// that no window is resized while it is being painted; a call still queued is discarded if the
// field is destroyed first. When NoteShownEntry returns true it has already refitted all fields,
// this one included.
void WXField::OnFirstPaint(wxPaintEvent& event)
{
   event.Skip();
   Unbind(wxEVT_PAINT, &WXField::OnFirstPaint, this);
   CallAfter(
      [this]()
      {
         if (!NoteShownEntry(GetTextControl())) FitTextControl();
      });
}

bool NoteShownEntry(wxTextCtrl* ctrl)
{
   if (ctrl == nullptr) return false;
   // The size for a text of width 0 is the frame alone. With 20 known, an entry reporting 34
   // raises the value and refits all fields; the next one reporting 34 returns false at once.
   const int frame = ctrl->GetSizeFromTextSize(0).GetWidth();
   if (frame <= gShownEntryFrame) return false;
   gShownEntryFrame = frame;
   std::vector<WXCrystObjBasic*> grown;
   // The fields are only collected here and laid out together afterwards, so that owners shared by
   // several of them are not laid out once per field.
   for (WXField* f : TextFields())
      if (f->GrowTextControl()) grown.push_back(f);
   RelayoutWindows(grown);
   return true;
}

// The control pointers are copied into the handlers, so the controls must live as long as win. The
// handler stays bound, and the shared flag makes it act once; it is held by pointer because a
// lambda's own captured copies are const.
void FitTextControlsWhenShown(wxWindow* win,
                              const std::vector<std::pair<wxTextCtrl*, int>>& controls,
                              const std::function<void()>& relayout)
{
   for (const auto& c : controls) FitTextControlWidth(c.first, c.second);
   if (controls.empty()) return;
   auto done = std::make_shared<bool>(false);
   win->Bind(wxEVT_PAINT,
             [win, controls, relayout, done](wxPaintEvent& event)
             {
                event.Skip();
                if (*done) return;
                *done = true;
                win->CallAfter(
                   [controls, relayout]()
                   {
                      NoteShownEntry(controls.front().first);
                      bool grew = false;
                      // These controls need not belong to a WXField, so NoteShownEntry may not
                      // have refitted them. The |= evaluates the call for each control, where ||
                      // would stop at the first that grew.
                      for (const auto& c : controls) grew |= FitTextControlWidth(c.first, c.second);
                      if (grew && relayout) relayout();
                   });
             });
}

bool FitTextControlWidth(wxTextCtrl* ctrl, const int textWidth)
{
   // Two pixels to spare: a focused entry draws a slightly wider frame.
   const int text = std::max(textWidth, ctrl->GetTextExtent(ctrl->GetValue()).GetWidth()) + 2;
   // The larger of the toolkit's answer and the known frame is used, because an unrealized entry
   // reports too little. For example, textWidth 80 with a shorter text gives 82, and with a known
   // frame of 34 at least 116. A second call then finds the minimum already at that width and
   // returns false, so repeated fitting causes no further relayouts.
   const int need = std::max(ctrl->GetSizeFromTextSize(text).GetWidth(), text + gShownEntryFrame);
   if (need <= ctrl->GetMinSize().GetWidth()) return false;
   const wxSize size(need, ctrl->GetSize().GetHeight());
   ctrl->SetMinSize(size);
   ctrl->SetSize(size);
   return true;
}

// The width asked for is that of the text: GTK3 entries add a wide frame and padding around
// it, which would otherwise cut short numbers such as "0.001".
wxTextCtrl* MakeFieldTextControl(wxWindow* parent, const int width, const long style,
                                 const long filter)
{
   wxTextCtrl* ctrl = new wxTextCtrl(parent, ID_FIELD_CONTROL, wxEmptyString, wxDefaultPosition,
                                     wxSize(width, -1), style, wxTextValidator(filter));
   // FitTextControlWidth compares against the minimum width, so a starting one is set first.
   ctrl->SetMinSize(wxSize(width, -1));
   FitTextControlWidth(ctrl, width);
   return ctrl;
}

// The sample has 11 characters, as many as "1234.500000". A longer number still shows in full,
// since WriteControlText grows the control.
int NumberTextWidth(wxWindow* win)
{
   return win->GetTextExtent("-000.000000").GetWidth();
}

//######################################################################
// WXFieldString
//######################################################################
WXFieldString::WXFieldString(wxWindow* parent, std::string* value, const int fieldId)
   : WXField(parent, "", fieldId), mpString(value), mValue(value != nullptr ? *value : ""),
     mpField(nullptr), mValueOld(mValue)
{
   mpField = MakeTextControl(80, wxTE_PROCESS_ENTER, wxFILTER_ASCII);
   mpField->ChangeValue(ToWx(mValue));
   mpSizer->Add(mpField, 0, wxALIGN_CENTER_VERTICAL, 0);
   BindTextEvents();
   mpSizer->SetSizeHints(this);
   Layout();
}

WXFieldString::~WXFieldString()
{
   // Must happen in this destructor, while CommitInput still resolves to this class and mpField
   // and mpString can be used.
   CommitIfPending(this);
}

void WXFieldString::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   {
      // The lock covers only the comparison and the copy. In another thread the work ends there,
      // and the flag stays set until RefreshControls runs in the GUI thread.
      WXConditionalLock lock(mMutex, lockMutex);
      if (mpString == nullptr) return;
      if (*mpString != mValue)
      {
         mValueOld = mValue;
         mValue = *mpString;
         mNeedUpdateUI = true;
      }
   }
   if (refreshControls && wxThread::IsMain()) RefreshControls(lockMutex);
}

void WXFieldString::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (!mNeedUpdateUI) return;
   WriteControlText(ToWx(mValue));
   mNeedUpdateUI = false;
}

// The cached copy takes the typed text too, so the next SyncFromModel finds no difference and
// leaves the control alone.
void WXFieldString::CommitInput()
{
   WXConditionalLock lock(mMutex, true);
   mValueOld = mValue;
   mValue = FromWx(mpField->GetValue());
   if (mpString != nullptr) *mpString = mValue;
}

void WXFieldString::RevertValue()
{
   WXConditionalLock lock(mMutex, true);
   mValue = mValueOld;
   mNeedUpdateUI = true;
}

void WXFieldString::SetFieldSize(const int width, const int height)
{
   mpField->SetSize(width, height);
   mpSizer->SetItemMinSize(mpField, mpField->GetSize());
   RelayoutFromChild(nullptr);
}

// With the pointer null, SyncFromModel returns early and CommitInput changes nothing but the
// cached copies.
void WXFieldString::DetachModel()
{
   WXField::DetachModel();
   mpString = nullptr;
}

//######################################################################
// WXFieldName
//######################################################################
WXFieldName::WXFieldName(wxWindow* parent, const std::string& label, WXCrystObj* owner,
                         const int fieldId, const int width, const bool editable)
   : WXField(parent, label, fieldId), mpWXObj(owner), mpField(nullptr)
{
   mpField = MakeTextControl(width, editable ? wxTE_PROCESS_ENTER : wxTE_READONLY, wxFILTER_ASCII);
   mpSizer->Add(mpField, 0, wxALIGN_CENTER_VERTICAL, 0);
   BindTextEvents();
   mpSizer->SetSizeHints(this);
   Layout();
   RelayoutFromChild(nullptr);
}

WXFieldName::~WXFieldName()
{
   CommitIfPending(this);
}

// There is no model pointer to read: the owner pushes the name in through SetValue.
void WXFieldName::SyncFromModel(bool, bool) {}

void WXFieldName::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (!mNeedUpdateUI) return;
   WriteControlText(ToWx(mValue));
   mNeedUpdateUI = false;
}

// The lock is released before the owner is called, so its code does not run under this field's
// mutex. After ClearOwner the text is kept in the cached copy only.
void WXFieldName::CommitInput()
{
   {
      WXConditionalLock lock(mMutex, true);
      mValueOld = mValue;
      mValue = FromWx(mpField->GetValue());
   }
   if (mpWXObj != nullptr) mpWXObj->OnFieldChanged(mId);
}

void WXFieldName::RevertValue()
{
   WXConditionalLock lock(mMutex, true);
   mValue = mValueOld;
   mNeedUpdateUI = true;
}

void WXFieldName::SetFieldSize(const int width, const int height)
{
   mpField->SetSize(width, height);
   mpSizer->SetItemMinSize(mpField, mpField->GetSize());
   RelayoutFromChild(nullptr);
}

// Touches the cached copy and the flag but not the control, which is what allows calls from other
// threads; the text appears at the next RefreshControls.
void WXFieldName::SetValue(const std::string& value)
{
   WXConditionalLock lock(mMutex, true);
   if (value != mValue)
   {
      mValue = value;
      mNeedUpdateUI = true;
   }
}

std::string WXFieldName::GetValue() const
{
   WXConditionalLock lock(const_cast<wxMutex&>(mMutex), true);
   return mValue;
}

//######################################################################
// WXFieldParBase, WXFieldPar<T>
//######################################################################
WXFieldParBase::WXFieldParBase(wxWindow* parent, const std::string& label, const int fieldId,
                               const int width)
   : WXField(parent, label, fieldId), mpField(nullptr)
{
   // At least the width of a number as the field writes it ("%f"), so that the last digits
   // are not cut off.
   mpField =
      MakeTextControl(std::max(width, NumberTextWidth(this)), wxTE_PROCESS_ENTER, wxFILTER_NUMERIC);
   mpSizer->Add(mpField, 0, wxALIGN_CENTER_VERTICAL, 0);
   BindTextEvents();
   mpSizer->SetSizeHints(this);
   Layout();
}

namespace
{
// A NaN differs even from another NaN, so a field holding one is marked for refresh at every
// SyncFromModel.
bool Differs(const REAL a, const REAL b)
{
   return a != b || std::isnan(a) || std::isnan(b);
}
bool Differs(const long a, const long b)
{
   return a != b;
}

wxString Format(const REAL v)
{
   // The largest float needs 47 characters with "%f": a sign, 39 digits, the point and 6 decimals.
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%f", double(v));
   return wxString::FromAscii(buf);
}
wxString Format(const long v)
{
   char buf[32];
   std::snprintf(buf, sizeof(buf), "%ld", v);
   return wxString::FromAscii(buf);
}

// The typed text divided by the display scale, within the range of the stored type.
void ParseInto(const std::string& text, const REAL scale, REAL& value)
{
   // With a scale of 100, typing "25" stores 0.25; a scale of 0 leaves the number undivided. The
   // limits are applied before the cast because converting a double outside the target's range is
   // undefined.
   double v = ParseLeadingDouble(text);
   if (scale != 0) v /= double(scale);
   if (v > FLT_MAX) v = FLT_MAX;
   if (v < -FLT_MAX) v = -FLT_MAX;
   value = REAL(v);
}
void ParseInto(const std::string& text, const long scale, long& value)
{
   const long v = ParseLeadingLong(text);
   // LONG_MIN / -1 would overflow, so that value is stored undivided. The division truncates: 7
   // with a scale of 2 stores 3.
   value = (scale != 0 && !(scale == -1 && v == LONG_MIN)) ? v / scale : v;
}
} // namespace

template<class T>
WXFieldPar<T>::WXFieldPar(wxWindow* parent, const std::string& label, const int fieldId, T* value,
                          const int width)
   : WXFieldParBase(parent, label, fieldId, width), mHumanScale(1), mpValue(value),
     mValue(value != nullptr ? *value : T(0)), mValueOld(mValue)
{
   SyncFromModel(false, false);
}

template<class T>
WXFieldPar<T>::~WXFieldPar()
{
   CommitIfPending(this);
}

template<class T>
void WXFieldPar<T>::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   {
      WXConditionalLock lock(mMutex, lockMutex);
      if (mpValue == nullptr) return;
      if (Differs(*mpValue, mValue))
      {
         mValueOld = mValue;
         mValue = *mpValue;
         mNeedUpdateUI = true;
      }
   }
   if (refreshControls && wxThread::IsMain()) RefreshControls(lockMutex);
}

template<class T>
void WXFieldPar<T>::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (!mNeedUpdateUI) return;
   // The cast back to T picks the matching Format overload. A stored 0.25 with a scale of 100 is
   // written as "25.000000".
   WriteControlText(Format(T(mValue * mHumanScale)));
   mNeedUpdateUI = false;
}

template<class T>
void WXFieldPar<T>::ParseInput()
{
   WXConditionalLock lock(mMutex, true);
   if (mpValue == nullptr) return;
   // The old value comes from the model, not from the cached copy, so RevertValue returns to what
   // this commit replaced. mValue is left as it was: the next SyncFromModel then sees a changed
   // model value and rewrites the text in the field's own format, so "1.5" becomes "1.500000".
   mValueOld = *mpValue;
   ParseInto(FromWx(mpField->GetValue()), mHumanScale, *mpValue);
}

template<class T>
void WXFieldPar<T>::RevertValue()
{
   {
      WXConditionalLock lock(mMutex, true);
      if (mpValue != nullptr) *mpValue = mValueOld;
      mValue = mValueOld;
      mNeedUpdateUI = true;
   }
   // From another thread only the values and the flag are set; the control follows when the GUI
   // thread refreshes.
   if (wxThread::IsMain()) RefreshControls(true);
}

template<class T>
void WXFieldPar<T>::DetachModel()
{
   WXFieldParBase::DetachModel();
   // SyncFromModel may be reading through mpValue in another thread, so the pointer is cleared
   // under the mutex.
   WXConditionalLock lock(mMutex, true);
   mpValue = nullptr;
}

// The member bodies are in this source file, so other sources can link only against the types
// instantiated here.
template class WXFieldPar<REAL>;
template class WXFieldPar<long>;

//######################################################################
// WXFieldChoice
//######################################################################
WXFieldChoice::WXFieldChoice(wxWindow* parent, const int fieldId, const std::string& label,
                             const int width)
   : WXField(parent, label, fieldId), mpButton(nullptr)
{
   mpButton = new wxButton(this, fieldId, wxControl::EscapeMnemonics(ToWx(label)),
                           wxDefaultPosition, wxSize(width, -1));
   mpSizer->Add(mpButton, 0, wxALIGN_CENTER_VERTICAL, 0);
   // Fixes the item's minimum at the size the button was created with, so layouts keep the
   // requested width.
   mpSizer->SetItemMinSize(mpButton, mpButton->GetSize());
   mpSizer->SetSizeHints(this);
   Layout();
}

void WXFieldChoice::SetValue(const std::string& value)
{
   mpButton->SetLabelText(ToWx(value)); // an object's name, "&" included
}

} // namespace Delmora
