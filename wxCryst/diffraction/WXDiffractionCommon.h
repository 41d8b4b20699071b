// Small pieces shared by the powder windows: the refusal box, number dialogs that refuse text
// that is not a number, preference keys written with their default when absent, and a numeric
// field over a value that the model keeps behind a getter and a setter.
#ifndef WXCRYST_WXDIFFRACTIONCOMMON_H
#define WXCRYST_WXDIFFRACTIONCOMMON_H

#include <functional>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "wxCryst/framework/WXField.h"

namespace Delmora
{

class RefinablePar;
class RefObjOpt;

/// The row of a parameter, made by the parameter's own factory (null when it has one already
/// or there is none).
WXCrystObjBasic* MakeParameterRow(wxWindow* parent, RefinablePar* par);
/// The row of an option, made by the option's own factory when it has none yet.
WXCrystObjBasic* MakeOptionRow(wxWindow* parent, RefObjOpt& option);

/// Colours the text of a title field (label and control).
void ColourTitle(WXFieldName* title, const wxColour& colour);

/// A modal message box with an OK button and the exclamation icon.
void ShowExclamation(wxWindow* parent, const std::string& message, const std::string& title);

/// A text-entry dialog (OK and Cancel) whose answer must be a number: false on Cancel, and
/// false after a message box when the text is not a number.
bool AskNumber(wxWindow* parent, const std::string& message, const std::string& caption,
               const std::string& defaultText, double& value);
/// The same for a base-10 integer (its leading integer is taken).
bool AskInteger(wxWindow* parent, const std::string& message, const std::string& caption,
                const std::string& defaultText, long& value);

/// The preference, written with its default when absent (no store: the default).
bool ReadPreferenceBool(const std::string& key, bool defaultValue);
long ReadPreferenceLong(const std::string& key, long defaultValue);

/// The values of a model vector.
std::vector<double> ToDoubleVector(const RealVector& v);

namespace detail
{
struct FieldValueHolder
{
   REAL mHeldValue = 0;
};
} // namespace detail

/// A numeric field over a model value reached through a getter and a setter.
class WXFieldAccessor : private detail::FieldValueHolder, public WXFieldPar<REAL>
{
public:
   WXFieldAccessor(wxWindow* parent, const std::string& label, int fieldId,
                   std::function<REAL()> getter, std::function<void(REAL)> setter, int width = 50);
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void ParseInput() override;
   void DetachModel() override;

private:
   std::function<REAL()> mGetter;
   std::function<void(REAL)> mSetter;
};

} // namespace Delmora

#endif
