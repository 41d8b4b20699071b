/*
 * Puts up modal dialogs, builds field rows and reads preferences for the diffraction data windows.
 * Number input runs in layers: AskText fetches the text, AskNumberText refuses text that is no
 * number, AskNumber and AskInteger parse it, and AskWavelength also demands a positive value. The
 * radiation menu helpers share one numbering, in which items 0 to 3 belong to the calling window
 * and 4 to 15 are tubes. WXFieldAccessor keeps a local copy of a model value, filled by the getter
 * on synchronisation and handed to the setter after input.
 */
#include "wxCryst/diffraction/WXDiffractionCommon.h"

#include <algorithm>

#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/scattering/Radiation.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/framework/StringConv.h"

namespace Delmora
{

// Runs parallel to kTubeNames: entry k here is the label of the tube named by entry k there, so
// both tables must change together.
const char* const kTubeMenuItems[12] = {
   "X-Ray Tube Ag Ka12", "X-Ray Tube Ag Ka1", "X-Ray Tube Mo Ka12", "X-Ray Tube Mo Ka1",
   "X-Ray Tube Cu Ka12", "X-Ray Tube Cu Ka1", "X-Ray Tube Fe Ka12", "X-Ray Tube Fe Ka1",
   "X-Ray Tube Co Ka12", "X-Ray Tube Co Ka1", "X-Ray Tube Cr Ka12", "X-Ray Tube Cr Ka1"};

namespace
{
// The names given to Radiation::SetWavelength, in the order of kTubeMenuItems.
const char* const kTubeNames[12] = {"Ag", "AgA1", "Mo", "MoA1", "Cu", "CuA1",
                                    "Fe", "FeA1", "Co", "CoA1", "Cr", "CrA1"};
} // namespace

// Item 8, for example, gives kTubeMenuItems[4], "X-Ray Tube Cu Ka12". An index outside 0 to 15
// gives an empty string, not null.
const char* RadiationMenuItem(const char* const firstItems[4], const int i)
{
   if (i < 0 || i >= 16) return "";
   return i < 4 ? firstItems[i] : kTubeMenuItems[i - 4];
}

// Uses the same offset of 4 as RadiationMenuItem: item 9 is labelled "X-Ray Tube Cu Ka1" and
// selects kTubeNames[5], "CuA1".
bool SetTubeWavelength(Radiation& radiation, const int item)
{
   if (item < 4 || item >= 16) return false;
   radiation.SetWavelength(std::string(kTubeNames[item - 4]));
   return true;
}

// A zero or negative answer has already been stored in lambda when it is refused, so callers may
// use lambda only after true.
bool AskWavelength(wxWindow* parent, const std::string& message, const std::string& caption,
                   double& lambda)
{
   if (!AskNumber(parent, message, caption, "1", lambda)) return false;
   if (lambda > 0) return true;
   ShowExclamation(parent, "The wavelength must be a positive number: nothing was changed.",
                   caption);
   return false;
}

// The fields keep the value pointers they are given, so the pointed-to numbers must live as long
// as the row.
void AddStatisticsRow(wxWindow* parent, wxSizer* sizer, WXChildWindowSet& children,
                      const std::vector<StatisticsField>& fields)
{
   wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
   for (const StatisticsField& s : fields)
   {
      WXFieldPar<REAL>* field = new WXFieldPar<REAL>(parent, s.label, -1, s.value, s.width);
      if (s.tooltip != nullptr) field->SetToolTip(s.tooltip);
      field->GetControl()->SetEditable(false); // overwritten at every synchronisation
      row->Add(field, 0, wxALIGN_CENTER, 0);
      children.Add(field);
   }
   sizer->Add(row, 0, 0, 0);
}

// Without a registered "RefinablePar" factory a plain WXFieldRefPar is built. Callers must be
// ready for null.
WXCrystObjBasic* MakeParameterRow(wxWindow* parent, RefinablePar* par)
{
   if (par == nullptr || par->WXGet() != nullptr) return nullptr;
   if (HasObjWindowFactory("RefinablePar"))
      return TokenObjWindow(par->WXCreate(WindowToken(parent)));
   return new WXFieldRefPar(parent, par->GetName(), par);
}

// Unlike MakeParameterRow, this falls back to a new WXFieldOption in all other cases: the option
// already has a window, no factory is registered, or the factory gave null.
WXCrystObjBasic* MakeOptionRow(wxWindow* parent, RefObjOpt& option)
{
   WXCrystObjBasic* row = nullptr;
   if (option.WXGet() == nullptr && HasObjWindowFactory("RefObjOpt"))
      row = TokenObjWindow(option.WXCreate(WindowToken(parent)));
   if (row == nullptr) row = new WXFieldOption(parent, &option);
   return row;
}

void ColourTitle(WXFieldName* title, const wxColour& colour)
{
   if (title == nullptr) return;
   title->SetForegroundColour(colour);
   if (title->GetControl() != nullptr) title->GetControl()->SetForegroundColour(colour);
}

void ShowExclamation(wxWindow* parent, const std::string& message, const std::string& title)
{
   wxMessageDialog dlg(parent, ToWx(message), ToWx(title), wxOK | wxICON_EXCLAMATION);
   dlg.ShowModal();
}

namespace
{
// On Cancel the text argument stays as it was.
bool AskText(wxWindow* parent, const std::string& message, const std::string& caption,
             const std::string& defaultText, std::string& text)
{
   wxTextEntryDialog dlg(parent, ToWx(message), ToWx(caption), ToWx(defaultText), wxOK | wxCANCEL);
   if (dlg.ShowModal() != wxID_OK) return false;
   text = FromWx(dlg.GetValue());
   return true;
}
} // namespace

namespace
{
// The text of a number dialog: false on Cancel, or after the refusal of text that is no number.
bool AskNumberText(wxWindow* parent, const std::string& message, const std::string& caption,
                   const std::string& defaultText, std::string& text)
{
   if (!AskText(parent, message, caption, defaultText, text)) return false;
   if (IsDecimalNumber(text)) return true;
   ShowExclamation(parent, "\"" + text + "\" is not a number: nothing was changed.",
                   "Not a number");
   return false;
}

// The default is written back only when the key is absent, so a stored value is not overwritten.
template<class T>
T ReadPreference(const std::string& key, const T defaultValue)
{
   // False keeps wxWidgets from creating a configuration object on demand; without an existing one
   // nothing is stored.
   wxConfigBase* config = wxConfigBase::Get(false);
   if (config == nullptr) return defaultValue;
   const wxString k = ToWx(key);
   if (!config->HasEntry(k))
   {
      config->Write(k, defaultValue);
      return defaultValue;
   }
   // Starts from the default so that a failed read still returns a usable value.
   T v = defaultValue;
   config->Read(k, &v);
   return v;
}
} // namespace

bool AskNumber(wxWindow* parent, const std::string& message, const std::string& caption,
               const std::string& defaultText, double& value)
{
   std::string text;
   if (!AskNumberText(parent, message, caption, defaultText, text)) return false;
   value = ParseLeadingDouble(text);
   return true;
}

// The text passes the same decimal-number test as in AskNumber before its leading integer is
// taken.
bool AskInteger(wxWindow* parent, const std::string& message, const std::string& caption,
                const std::string& defaultText, long& value)
{
   std::string text;
   if (!AskNumberText(parent, message, caption, defaultText, text)) return false;
   value = ParseLeadingLong(text);
   return true;
}

bool ReadPreferenceBool(const std::string& key, const bool defaultValue)
{
   return ReadPreference<bool>(key, defaultValue);
}

long ReadPreferenceLong(const std::string& key, const long defaultValue)
{
   return ReadPreference<long>(key, defaultValue);
}

// A negative element count is treated as 0 and gives an empty vector.
std::vector<double> ToDoubleVector(const RealVector& v)
{
   std::vector<double> out(size_t(std::max(0, int(v.numElements()))));
   for (size_t i = 0; i < out.size(); ++i) out[i] = v(int32_t(i));
   return out;
}

// The base class receives the address of mHeldValue, which therefore lives in FieldValueHolder,
// the first base: it is initialised before WXFieldPar. As an ordinary member it would be
// initialised only after that base.
WXFieldAccessor::WXFieldAccessor(wxWindow* parent, const std::string& label, const int fieldId,
                                 std::function<REAL()> getter, std::function<void(REAL)> setter,
                                 const int width)
   : WXFieldPar<REAL>(parent, label, fieldId, &mHeldValue, width), mGetter(std::move(getter)),
     mSetter(std::move(setter))
{
   SyncFromModel(false, false);
}

// Fetches the model value first, so that the base class works on a fresh mHeldValue. The inner
// scope ends the lock before the base call, which receives the same lockMutex flag.
void WXFieldAccessor::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   {
      WXConditionalLock lock(mMutex, lockMutex);
      if (mGetter) mHeldValue = mGetter();
   }
   WXFieldPar<REAL>::SyncFromModel(refreshControls, lockMutex);
}

// The base class parses the control into mHeldValue, and only then does the setter pass it on: a
// typed 0.5 becomes mHeldValue 0.5, then mSetter(0.5). The setter runs with mMutex held.
void WXFieldAccessor::ParseInput()
{
   WXFieldPar<REAL>::ParseInput();
   WXConditionalLock lock(mMutex, true);
   if (mSetter) mSetter(mHeldValue);
}

// With both functions emptied, later calls of SyncFromModel and ParseInput skip the model, and
// mHeldValue is no longer refreshed from it.
void WXFieldAccessor::DetachModel()
{
   WXFieldPar<REAL>::DetachModel();
   WXConditionalLock lock(mMutex, true);
   mGetter = nullptr;
   mSetter = nullptr;
}

} // namespace Delmora
