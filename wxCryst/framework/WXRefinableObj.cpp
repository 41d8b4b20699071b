/*
 * Connects refinable objects, their parameters and their options to rows of controls. Model values
 * travel in two steps: SyncFromModel copies them into the row and marks it, then RefreshControls
 * writes marked rows to the controls in the GUI thread. User input goes the other way, through
 * CommitInput or an event handler into the model, followed by a sync to show what was really
 * stored. Each row and its model item may go first: DetachModel clears the row's pointer, while a
 * destructor tells the item that its window is gone.
 */
#include "wxCryst/framework/WXRefinableObj.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/XMLTag.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

const int ID_REFPAR_FIELD = TakeWindowId();
const int ID_REFPAR_REFINED_BOX = TakeWindowId();
const int ID_REFPAR_LIMITED_BOX = TakeWindowId();
const int ID_REFPAR_CHANGE_LIMITS = TakeWindowId();

namespace
{
wxString FormatReal(const REAL v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%f", double(v));
   return wxString::FromAscii(buf);
}

// NaN counts as different even from itself, so a parameter holding NaN is marked for rewriting at
// every sync.
bool Differs(const REAL a, const REAL b)
{
   return a != b || std::isnan(a) || std::isnan(b);
}

// Marks the parameter's clock as changed; a parameter without a clock is left alone.
void Tick(RefinablePar& par)
{
   if (par.HasClock() && par.GetClock() != nullptr) par.GetClock()->Tick();
}
} // namespace

REAL ParameterValueFromInput(const RefinablePar& par, const REAL shownValue)
{
   // The shown number is the stored one times the scale: with a scale of 10, typing 25 means 2.5.
   // A zero scale is taken as no scaling, which avoids the division.
   const REAL scale = par.GetHumanScale();
   REAL v = scale != 0 ? shownValue / scale : shownValue;
   // Limits win over the period. With limits 0 to 2, the value 2.5 becomes 2.
   if (par.IsLimited())
   {
      if (v > par.GetMax()) v = par.GetMax();
      if (v < par.GetMin()) v = par.GetMin();
   }
   else if (par.IsPeriodic())
   {
      // The value moves by one period at most: with a period of 1, 1.25 becomes 0.25 and -0.25
      // becomes 0.75.
      if (v > par.GetPeriod()) v -= par.GetPeriod();
      if (v < 0) v += par.GetPeriod();
   }
   return v;
}

//######################################################################
// WXRefinableObj
//######################################################################
WXRefinableObj::WXRefinableObj(wxWindow* parent, RefinableObj* obj)
   : WXCrystObj(parent, true), mpMenuBar(nullptr), mpRefinableObj(obj)
{
   if (mpWXTitle != nullptr && obj != nullptr) mpWXTitle->SetLabel(obj->GetClassName());
   mpMenuBar = new WXCrystMenuBar(this);
   mpSizer->Add(mpMenuBar, 0, 0, 0);
   mList.Add(mpMenuBar);
   if (obj != nullptr)
      for (int32_t i = 0; i < obj->GetOptionCount(); ++i)
      {
         // Through the option's factory when it has no row yet, so that an option destroyed
         // before its object's window (a member of a derived class) takes its row along.
         RefObjOpt& option = obj->GetOption(i);
         WXCrystObjBasic* opt = nullptr;
         if (option.WXGet() == nullptr && HasObjWindowFactory("RefObjOpt"))
            opt = TokenObjWindow(option.WXCreate(this));
         // A row made here is not registered with the option, so its destructor finds WXGet()
         // different from itself and leaves the option's own window, if there is one, in place.
         if (opt == nullptr) opt = new WXFieldOption(this, &option);
         mpSizer->Add(opt, 0, 0, 0);
         mList.Add(opt);
      }
   // The menus and the parameter rows are not built here; they come from a separate call to
   // AddGenericContents.
   BindRefinableObjEvents();
   RelayoutFromChild(nullptr);
   SyncFromModel(true, true);
}

WXRefinableObj::~WXRefinableObj()
{
   // Here OnFieldChanged still renames the object: commit a pending title now.
   if (mpWXTitle != nullptr && mpRefinableObj != nullptr) CommitIfPending(mpWXTitle);
   // The object is told only if this is the window it knows, so destroying another window on the
   // same object does not cut its link.
   if (mpRefinableObj != nullptr && mpRefinableObj->WXGet() == this)
      mpRefinableObj->WXNotifyDelete();
}

void WXRefinableObj::BindRefinableObjEvents()
{
   Bind(wxEVT_MENU, &WXRefinableObj::OnMenuSaveXML, this, ID_MENU_SAVE_XML);
   Bind(wxEVT_MENU, &WXRefinableObj::OnMenuLoadXML, this, ID_MENU_LOAD_XML);
   Bind(wxEVT_MENU, &WXRefinableObj::OnMenuFixAll, this, ID_MENU_FIX_ALL);
   Bind(wxEVT_MENU, &WXRefinableObj::OnMenuUnfixAll, this, ID_MENU_UNFIX_ALL);
   Bind(wxEVT_MENU, &WXRefinableObj::OnMenuRandomizeConfiguration, this, ID_MENU_RANDOMIZE);
   Bind(wxEVT_UPDATE_UI, &WXRefinableObj::OnRefreshRequest, this, ID_REFRESH_REQUEST);
}

void WXRefinableObj::AddGenericContents()
{
   if (mpRefinableObj == nullptr) return;
   mpMenuBar->AddMenu("File", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_MENU_SAVE_XML, "Save as XML...");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_MENU_LOAD_XML, "Load from XML...");
   mpMenuBar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_UNFIX_ALL, "Unfix all");
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_RANDOMIZE, "Randomize Configuration");
   for (int32_t i = 0; i < mpRefinableObj->GetParCount(); ++i)
   {
      RefinablePar& par = mpRefinableObj->GetPar(i);
      // A parameter that already has a window, perhaps placed elsewhere by a more specific class,
      // does not get a second row.
      if (par.WXGet() != nullptr) continue;
      WXCrystObjBasic* field = par.WXCreate(this);
      if (field == nullptr) continue;
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   // Laid out once after all rows are in, and then synced so that the new controls show their
   // values.
   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
}

void WXRefinableObj::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   SyncChildrenThenRefresh(refreshControls, lockMutex);
}

void WXRefinableObj::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   // The title is not touched during an optimisation, but the child rows are refreshed in any
   // case.
   if (mpRefinableObj != nullptr && !mpRefinableObj->IsBeingOptimized())
      ShowNameInTitle(mpRefinableObj->GetName(), lockMutex);
   WXCrystObj::RefreshControls(lockMutex);
}

bool WXRefinableObj::OnFieldChanged(const int fieldId)
{
   if (fieldId == ID_TITLE_FIELD && mpWXTitle != nullptr && mpRefinableObj != nullptr)
   {
      mpRefinableObj->SetName(mpWXTitle->GetValue());
      return true;
   }
   return false;
}

void WXRefinableObj::DetachModel()
{
   // The base class detaches first, while the object pointer is still set. Once it is null, the
   // menu handlers and the destructor skip the object.
   WXCrystObj::DetachModel();
   if (mpRefinableObj != nullptr && mpRefinableObj->WXGet() == this)
      mpRefinableObj->WXNotifyDelete();
   mpRefinableObj = nullptr;
}

void WXRefinableObj::OnRefreshRequest(wxUpdateUIEvent&)
{
   RefreshControls(true);
}

void WXRefinableObj::OnMenuSaveXML(wxCommandEvent&)
{
   if (mpRefinableObj == nullptr) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.xml", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   std::ofstream out(name.c_str());
   if (out) mpRefinableObj->XMLOutput(out, 0);
   // Closing flushes the buffered text, so the stream is tested only afterwards: a full disk may
   // show up no earlier than here. A file that could not be opened reaches the same message.
   out.close();
   if (!out)
      wxMessageBox(ToWx("Could not write the file:\n" + name), "Save failed",
                   wxOK | wxICON_EXCLAMATION, this);
}

void WXRefinableObj::OnMenuLoadXML(wxCommandEvent&)
{
   if (mpRefinableObj == nullptr) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.xml", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   std::ifstream in(name.c_str());
   if (!in) return;
   try
   {
      XMLTag tag(in);
      // An exception can come after part of the object has been read. The sync below therefore
      // runs after a failure too, so that the window shows the state the object is really in.
      mpRefinableObj->XMLInput(in, tag);
   }
   catch (const DelmoraException& e)
   {
      wxMessageBox(ToWx(e.GetMessage()), "Load failed", wxOK | wxICON_EXCLAMATION, this);
   }
   SyncFromModel(true, false);
}

void WXRefinableObj::OnMenuFixAll(wxCommandEvent&)
{
   if (mpRefinableObj == nullptr) return;
   mpRefinableObj->FixAllPar();
   // The values have not changed, but each parameter row compares its check boxes with the model
   // during the sync and so picks up the new state.
   SyncFromModel(true, false);
}

void WXRefinableObj::OnMenuUnfixAll(wxCommandEvent&)
{
   if (mpRefinableObj == nullptr) return;
   mpRefinableObj->FreeAllPar();
   SyncFromModel(true, false);
}

void WXRefinableObj::OnMenuRandomizeConfiguration(wxCommandEvent&)
{
   if (mpRefinableObj == nullptr) return;
   mpRefinableObj->RandomizeParameters();
   SyncFromModel(true, false);
}

//######################################################################
// WXFieldRefPar
//######################################################################
WXFieldRefPar::WXFieldRefPar(wxWindow* parent, const std::string& label, RefinablePar* par)
   : WXField(parent, label, ID_REFPAR_FIELD), mValue(0), mpButtonFix(nullptr),
     mpButtonLimited(nullptr), mpField(nullptr), mpRefPar(par), mValueOld(0)
{
   // A check box has its text on its right, so the "R" ending the label stands before the refined
   // box, and the "L" of that box stands before the limited one. SetLabelText shows an ampersand
   // in the name as it is.
   mpLabel->SetLabelText(ToWx(label + "R"));
   mpButtonFix = new wxCheckBox(this, ID_REFPAR_REFINED_BOX, "L");
   mpSizer->Add(mpButtonFix, 0, wxALIGN_CENTER_VERTICAL, 0);
   mpButtonLimited = new wxCheckBox(this, ID_REFPAR_LIMITED_BOX, "");
   mpSizer->Add(mpButtonLimited, 0, wxALIGN_CENTER_VERTICAL, 0);
   mpField = MakeTextControl(NumberTextWidth(this), wxTE_PROCESS_ENTER, wxFILTER_NUMERIC);
   mpSizer->Add(mpField, 0, wxALIGN_CENTER_VERTICAL, 0);
   SetToolTip("right-click label to change limits");
   BindTextEvents();
   Bind(wxEVT_CHECKBOX, &WXFieldRefPar::OnToggleRefined, this, ID_REFPAR_REFINED_BOX);
   Bind(wxEVT_CHECKBOX, &WXFieldRefPar::OnToggleLimited, this, ID_REFPAR_LIMITED_BOX);
   Bind(wxEVT_RIGHT_DOWN, &WXFieldRefPar::OnPopupLimitsMenu, this);
   Bind(wxEVT_MENU, &WXFieldRefPar::OnChangeLimits, this, ID_REFPAR_CHANGE_LIMITS);
   mpSizer->SetSizeHints(this);
   RelayoutFromChild(nullptr);
}

WXFieldRefPar::~WXFieldRefPar()
{
   mpOwner = nullptr; // no relayout of a window being torn down
   // Typed text is stored while the parameter is still linked and this class's CommitInput can
   // still run; after WXNotifyDelete it would be too late.
   CommitIfPending(this);
   if (mpRefPar != nullptr && mpRefPar->WXGet() == this) mpRefPar->WXNotifyDelete();
}

void WXFieldRefPar::DetachModel()
{
   WXField::DetachModel();
   // The lock keeps a sync in another thread from using the parameter while the pointer is being
   // cleared.
   WXConditionalLock lock(mMutex, true);
   if (mpRefPar != nullptr && mpRefPar->WXGet() == this) mpRefPar->WXNotifyDelete();
   mpRefPar = nullptr;
}

void WXFieldRefPar::SyncFromModel(bool, const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (mpRefPar == nullptr) return;
   bool stale = false;
   // Controls may be read in the GUI thread only; elsewhere a change of value alone marks the row.
   // The first box shows "refined", the opposite of fixed, so equality there means that it is out
   // of date: a ticked box on a fixed parameter is wrong.
   if (wxThread::IsMain())
      stale = mpRefPar->IsUsed() != IsShown() || mpButtonFix->GetValue() == mpRefPar->IsFixed() ||
              mpButtonLimited->GetValue() != mpRefPar->IsLimited();
   const REAL v = mpRefPar->GetHumanValue();
   if (Differs(v, mValue) || stale)
   {
      mValueOld = mValue;
      mValue = v;
      mNeedUpdateUI = true;
   }
}

void WXFieldRefPar::RefreshControls(const bool lockMutex)
{
   bool visibilityChanged = false;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // An unmarked row is left alone, so a refresh without news does not overwrite text being
      // typed.
      if (!mNeedUpdateUI || mpRefPar == nullptr) return;
      const bool used = mpRefPar->IsUsed();
      visibilityChanged = used != IsShown();
      Show(used);
      WriteControlText(FormatReal(mValue));
      mpButtonFix->SetValue(!mpRefPar->IsFixed());
      mpButtonLimited->SetValue(mpRefPar->IsLimited());
      mNeedUpdateUI = false;
   }
   // Hiding or showing a row changes the size of its owner. The owner is asked for a new layout
   // after the block has released the row's lock.
   if (visibilityChanged && mpOwner != nullptr) mpOwner->RelayoutFromChild(nullptr);
}

void WXFieldRefPar::CommitInput()
{
   {
      WXConditionalLock lock(mMutex, true);
      if (mpRefPar == nullptr) return;
      mValueOld = mValue;
      double typed = ParseLeadingDouble(FromWx(mpField->GetValue()));
      // Converting a double beyond the range of float is undefined, and REAL may be a float, so
      // 1e50 is cut to FLT_MAX first.
      if (typed > FLT_MAX) typed = FLT_MAX;
      if (typed < -FLT_MAX) typed = -FLT_MAX;
      // The raw typed number is kept here on purpose: if the stored value is then clamped, the
      // sync below sees a difference and rewrites the text. With a scale of 10 and a maximum of 2,
      // typing 25 stores 2 and the field shows 20.
      mValue = REAL(typed);
      const REAL scale = mpRefPar->GetHumanScale();
      // Compared in stored units, so committing an unchanged number neither ticks the clock nor
      // writes the parameter.
      if (mpRefPar->GetValue() != (scale != 0 ? mValue / scale : mValue))
      {
         Tick(*mpRefPar);
         *mpRefPar->GetPointer() = ParameterValueFromInput(*mpRefPar, mValue);
      }
   }
   // Show what was stored (a clamped or wrapped value).
   SyncFromModel(true, true);
   // Both calls take the lock again, which the block above has released.
   RefreshControls(true);
}

void WXFieldRefPar::RevertValue()
{
   WXConditionalLock lock(mMutex, true);
   mValue = mValueOld;
   mNeedUpdateUI = true;
}

void WXFieldRefPar::OnToggleRefined(wxCommandEvent&)
{
   if (mpRefPar == nullptr) return;
   // A ticked box means refined, hence the negation.
   mpRefPar->SetIsFixed(!mpButtonFix->GetValue());
   mpRefPar->Print();
}

void WXFieldRefPar::OnToggleLimited(wxCommandEvent&)
{
   if (mpRefPar == nullptr) return;
   mpRefPar->SetIsLimited(mpButtonLimited->GetValue());
   Tick(*mpRefPar);
   mpRefPar->Print();
}

void WXFieldRefPar::OnPopupLimitsMenu(wxMouseEvent&)
{
   wxMenu menu;
   menu.Append(ID_REFPAR_CHANGE_LIMITS, "Change Limits", "");
   // PopupMenu returns only once the menu is closed, so a menu on the stack lives long enough.
   PopupMenu(&menu, 0, 0);
}

void WXFieldRefPar::OnChangeLimits(wxCommandEvent&)
{
   if (mpRefPar == nullptr) return;
   wxTextEntryDialog minDialog(this, "Enter the minimum value", "Minimum",
                               FormatReal(mpRefPar->GetHumanMin()), wxOK | wxCANCEL);
   // Both numbers are asked for before anything is stored, so cancelling either dialog leaves the
   // limits as they were.
   if (minDialog.ShowModal() != wxID_OK) return;
   const REAL min = REAL(ParseLeadingDouble(FromWx(minDialog.GetValue())));
   wxTextEntryDialog maxDialog(this, "Enter the maximum value", "Maximum",
                               FormatReal(mpRefPar->GetHumanMax()), wxOK | wxCANCEL);
   if (maxDialog.ShowModal() != wxID_OK) return;
   const REAL max = REAL(ParseLeadingDouble(FromWx(maxDialog.GetValue())));
   // Events are still handled while a dialog is open, and DetachModel may have cleared the pointer
   // since the first test.
   if (mpRefPar == nullptr) return;
   // Equal limits are refused as well: 5 and 5 would leave no interval.
   if (min >= max)
   {
      wxMessageBox("max <= min !!!", "Whooops", wxOK | wxICON_EXCLAMATION, this);
      return;
   }
   mpRefPar->SetHumanMin(min);
   Tick(*mpRefPar);
   mpRefPar->SetHumanMax(max);
   Tick(*mpRefPar);
   // Entering limits also switches them on; the sync below then finds the limited box out of date
   // and ticks it.
   mpRefPar->SetIsLimited(true);
   Tick(*mpRefPar);
   mpRefPar->Print();
   SyncFromModel(true, false);
   RefreshControls(false);
}

//######################################################################
// WXFieldOption
//######################################################################
WXFieldOption::WXFieldOption(wxWindow* parent, RefObjOpt* option)
   : WXField(parent, option != nullptr ? option->GetTitle() : std::string(), -1), mChoice(-1),
     mChoiceOld(-1), mpOption(option), mpList(nullptr)
{
   // Names are added in order, so an index in the list is the option's choice number. mChoice
   // starts at -1, which makes the first sync differ from any valid choice and fill the control.
   wxArrayString choices;
   if (option != nullptr)
      for (int32_t i = 0; i < option->GetChoiceCount(); ++i)
         choices.Add(ToWx(option->GetChoiceName(i)));
   mpList = new wxChoice(this, ID_FIELD_CONTROL, wxDefaultPosition, wxDefaultSize, choices);
   mpSizer->Add(mpList, 0, wxALIGN_CENTER_VERTICAL, 0);
   Bind(wxEVT_CHOICE, &WXFieldOption::OnChoice, this, ID_FIELD_CONTROL);
   mpSizer->SetSizeHints(this);
   RelayoutFromChild(nullptr);
}

WXFieldOption::~WXFieldOption()
{
   if (mpOption != nullptr && mpOption->WXGet() == this) mpOption->WXNotifyDelete();
}

void WXFieldOption::DetachModel()
{
   WXField::DetachModel();
   WXConditionalLock lock(mMutex, true);
   if (mpOption != nullptr && mpOption->WXGet() == this) mpOption->WXNotifyDelete();
   mpOption = nullptr;
}

void WXFieldOption::OnChoice(wxCommandEvent&)
{
   if (mpOption == nullptr) return;
   const int choice = mpList->GetSelection();
   // Choosing the current entry again does nothing, and a negative index means that nothing is
   // selected.
   if (choice == mChoice || choice < 0) return;
   mChoiceOld = mChoice;
   // Stored before the owner is synced below, so this row already agrees with the option and is
   // not marked again.
   mChoice = choice;
   mpOption->SetChoice(choice);
   // An option may change what the object shows (used parameters, other options).
   if (mpOwner != nullptr) mpOwner->SyncFromModel(true, false);
}

void WXFieldOption::SyncFromModel(bool, const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (mpOption == nullptr) return;
   if (mpOption->GetChoice() != mChoice)
   {
      mChoice = mpOption->GetChoice();
      mNeedUpdateUI = true;
   }
}

void WXFieldOption::RefreshControls(const bool lockMutex)
{
   WXConditionalLock lock(mMutex, lockMutex);
   if (!mNeedUpdateUI) return;
   // A choice outside the list leaves the selection as it is. SetSelection sends no wxEVT_CHOICE,
   // so a refresh does not come back through OnChoice.
   if (mChoice >= 0 && mChoice < int(mpList->GetCount())) mpList->SetSelection(mChoice);
   mNeedUpdateUI = false;
}

void WXFieldOption::RevertValue()
{
   WXConditionalLock lock(mMutex, true);
   mChoice = mChoiceOld;
   mNeedUpdateUI = true;
}

} // namespace Delmora
