// The window of any RefinableObj (title with class and name, menu bar, one choice per option),
// the row of one refinable parameter (WXFieldRefPar) and the row of one option (WXFieldOption).
#ifndef WXCRYST_WXREFINABLEOBJ_H
#define WXCRYST_WXREFINABLEOBJ_H

#include <string>

#include <wx/checkbox.h>
#include <wx/choice.h>

#include "Delmora/core/General.h"
#include "wxCryst/framework/WXCrystMenuBar.h"
#include "wxCryst/framework/WXField.h"

namespace Delmora
{

class RefinableObj;
class RefinablePar;
class RefObjOpt;

extern const int ID_REFPAR_FIELD;
extern const int ID_REFPAR_REFINED_BOX;
extern const int ID_REFPAR_LIMITED_BOX;
extern const int ID_REFPAR_CHANGE_LIMITS;

class WXRefinableObj : public WXCrystObj
{
public:
   WXRefinableObj(wxWindow* parent, RefinableObj* obj);
   ~WXRefinableObj() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   bool OnFieldChanged(int fieldId) override;
   void DetachModel() override;
   virtual void OnRefreshRequest(wxUpdateUIEvent& event);

   void OnMenuSaveXML(wxCommandEvent& event);
   void OnMenuLoadXML(wxCommandEvent& event);
   void OnMenuFixAll(wxCommandEvent& event);
   void OnMenuUnfixAll(wxCommandEvent& event);
   void OnMenuRandomizeConfiguration(wxCommandEvent& event);

   /// The generic contents for objects without a window class of their own: a "File" menu
   /// (save and load the object as XML), a "Parameters" menu (fix all, unfix all, randomize)
   /// and one parameter row per parameter that has no field yet.
   void AddGenericContents();

   RefinableObj* GetObject() const { return mpRefinableObj; }
   WXCrystMenuBar* GetMenuBar() const { return mpMenuBar; }

protected:
   /// Binds the fixed commands (6001-6006) and the refresh request; derived windows that
   /// use Bind get them from this constructor.
   void BindRefinableObjEvents();

   WXCrystMenuBar* mpMenuBar;
   RefinableObj* mpRefinableObj;
};

class WXFieldRefPar : public WXField
{
public:
   WXFieldRefPar(wxWindow* parent, const std::string& label, RefinablePar* par);
   ~WXFieldRefPar() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void CommitInput() override;
   void RevertValue() override;
   void DetachModel() override;
   void OnToggleRefined(wxCommandEvent& event);
   void OnToggleLimited(wxCommandEvent& event);
   void OnPopupLimitsMenu(wxMouseEvent& event);
   void OnChangeLimits(wxCommandEvent& event);

   RefinablePar* GetParameter() const { return mpRefPar; }
   wxTextCtrl* GetControl() const { return mpField; }
   wxCheckBox* GetRefinedBox() const { return mpButtonFix; }
   wxCheckBox* GetLimitedBox() const { return mpButtonLimited; }
   REAL GetCachedValue() const { return mValue; }

protected:
   wxTextCtrl* GetTextControl() const override { return mpField; }

private:
   REAL mValue;
   wxCheckBox* mpButtonFix;
   wxCheckBox* mpButtonLimited;
   wxTextCtrl* mpField;
   RefinablePar* mpRefPar;
   REAL mValueOld;
};

class WXFieldOption : public WXField
{
public:
   WXFieldOption(wxWindow* parent, RefObjOpt* option);
   ~WXFieldOption() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void CommitInput() override {}
   void RevertValue() override;
   void DetachModel() override;
   void OnChoice(wxCommandEvent& event);

   RefObjOpt* GetOption() const { return mpOption; }
   wxChoice* GetControl() const { return mpList; }

private:
   int mChoice;
   int mChoiceOld;
   RefObjOpt* mpOption;
   wxChoice* mpList;
};

/// The value typed for a parameter (shown units) stored as SetValue would, except that a
/// fixed parameter takes it too: clamped when limited, else wrapped once when periodic.
REAL ParameterValueFromInput(const RefinablePar& par, REAL shownValue);

} // namespace Delmora

#endif
