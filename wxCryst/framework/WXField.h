// Field windows: a label followed by a control, showing one value. Text fields take part in
// the pending-input rule (PendingInput.h): the field being edited is committed on Enter, when
// another field is edited, before commands and when its window goes.
#ifndef WXCRYST_WXFIELD_H
#define WXCRYST_WXFIELD_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "wxCryst/framework/WXCrystObjBasic.h"

namespace Delmora
{

/// The text control of a field: `width` is the width of its text, the entry's own frame is
/// added around it.
wxTextCtrl* MakeFieldTextControl(wxWindow* parent, int width, long style, long filter);
/// Grows the control's minimum width (never shrinks it) so that a text `textWidth` wide, and
/// the text it holds, fit inside the entry's frame; true when it grew.
bool FitTextControlWidth(wxTextCtrl* ctrl, int textWidth);
/// A shown entry tells the width of the frame that GTK draws around its text (entries that
/// are not realized yet report a narrower one); when it is wider than was known, every field
/// is fitted again. True then. GUI thread.
bool NoteShownEntry(wxTextCtrl* ctrl);
/// For windows that are not object windows (dialogs, the indexing window): each control is
/// fitted to its text width now, and again once the window has been painted, when the
/// entry's frame is known; relayout runs then if one grew.
void FitTextControlsWhenShown(wxWindow* win,
                              const std::vector<std::pair<wxTextCtrl*, int>>& controls,
                              const std::function<void()>& relayout);
/// The width of a number as the numeric fields write it ("-000.000000") in the window's font.
int NumberTextWidth(wxWindow* win);

class WXField : public WXCrystObjBasic, public PendingInputField
{
public:
   WXField(wxWindow* parent, const std::string& label, int fieldId);
   ~WXField() override;
   /// Restore the previous value (never called by the framework).
   virtual void RevertValue() = 0;
   virtual void SetFieldSize(int width, int height);
   /// Sets the label's text, then its own.
   bool SetForegroundColour(const wxColour& colour) override;
   void SetLabel(const std::string& label);
   int GetFieldId() const { return mId; }
   wxStaticText* GetLabelControl() const { return mpLabel; }
   /// Grows the text control to its text width and its text, then lays the rows out again.
   void FitTextControl();
   /// The same without the relayout; true when the control grew.
   bool GrowTextControl();

protected:
   /// The common text-update rule of the text fields.
   void OnTextChanged(wxCommandEvent& event);
   /// Binds Enter and text-update of the control (id ID_FIELD_CONTROL) to the pending rule.
   void BindTextEvents();
   /// The text control shown (null for fields without one).
   virtual wxTextCtrl* GetTextControl() const { return nullptr; }
   /// Writes text into the control without making the field pending; the control grows
   /// (never shrinks) to show all of it.
   void WriteControlText(const wxString& text);
   /// The field's text control (MakeFieldTextControl), made for a text `width` wide and
   /// fitted again once the toolkit has realized it.
   wxTextCtrl* MakeTextControl(int width, long style, long filter);
   void OnFirstPaint(wxPaintEvent& event);

   wxBoxSizer* mpSizer;
   wxStaticText* mpLabel;
   const int mId;
   bool mIsSelfUpdating;
   int mTextWidth = 0;
};

/// Edits a string member of a model object.
class WXFieldString : public WXField
{
public:
   WXFieldString(wxWindow* parent, std::string* value, int fieldId);
   ~WXFieldString() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void CommitInput() override;
   void RevertValue() override;
   void SetFieldSize(int width, int height) override;
   void DetachModel() override;
   std::string GetCachedValue() const { return mValue; }

protected:
   wxTextCtrl* GetTextControl() const override { return mpField; }

private:
   std::string* mpString;
   std::string mValue;
   wxTextCtrl* mpField;
   std::string mValueOld;
};

/// Shows a name that its owner supplies (SetValue) and reports commits to OnFieldChanged.
class WXFieldName : public WXField
{
public:
   WXFieldName(wxWindow* parent, const std::string& label, WXCrystObj* owner, int fieldId,
               int width, bool editable = true);
   ~WXFieldName() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void CommitInput() override;
   void RevertValue() override;
   void SetFieldSize(int width, int height) override;
   /// Any thread.
   void SetValue(const std::string& value);
   std::string GetValue() const;
   /// The owner goes: commits no longer reach it.
   void ClearOwner() { mpWXObj = nullptr; }
   wxTextCtrl* GetControl() const { return mpField; }

protected:
   wxTextCtrl* GetTextControl() const override { return mpField; }

private:
   WXCrystObj* mpWXObj;
   std::string mValue;
   wxTextCtrl* mpField;
   std::string mValueOld;
};

/// A numeric text field.
class WXFieldParBase : public WXField
{
public:
   WXFieldParBase(wxWindow* parent, const std::string& label, int fieldId, int width);
   /// Parse the control's text into the model.
   virtual void ParseInput() = 0;
   void CommitInput() override { ParseInput(); }
   wxTextCtrl* GetControl() const { return mpField; }

protected:
   wxTextCtrl* GetTextControl() const override { return mpField; }
   wxTextCtrl* mpField;
};

/// Edits a REAL or a long held by a model object or a window. Shown value = stored value x
/// display scale.
template<class T>
class WXFieldPar : public WXFieldParBase
{
public:
   WXFieldPar(wxWindow* parent, const std::string& label, int fieldId, T* value, int width = 50);
   ~WXFieldPar() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void ParseInput() override;
   void RevertValue() override;
   void DetachModel() override;
   T GetCachedValue() const { return mValue; }
   /// Public, set by the owner (e.g. 57.29578 to show radians in degrees).
   T mHumanScale;

private:
   T* mpValue;
   T mValue;
   T mValueOld;
};

/// A button showing the current choice; the owner handles the click (button id = field id).
class WXFieldChoice : public WXField
{
public:
   WXFieldChoice(wxWindow* parent, int fieldId, const std::string& label, int width);
   void SyncFromModel(bool, bool) override {}
   void RefreshControls(bool) override {}
   void RevertValue() override {}
   void CommitInput() override {}
   void SetFieldSize(int, int) override {}
   /// Sets the button's text (GUI thread).
   void SetValue(const std::string& value);
   wxButton* GetButton() const { return mpButton; }

private:
   wxButton* mpButton;
};

} // namespace Delmora

#endif
