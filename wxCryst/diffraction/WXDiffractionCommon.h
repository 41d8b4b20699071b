// Small pieces shared by the diffraction data windows: the refusal box, number dialogs that
// refuse text that is not a number, preference keys written with their default when absent, a
// numeric field over a value that the model keeps behind a getter and a setter, the tube items
// of the radiation menus, the statistics row and the link to a graph frame.
#ifndef WXCRYST_WXDIFFRACTIONCOMMON_H
#define WXCRYST_WXDIFFRACTIONCOMMON_H

#include <functional>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "wxCryst/framework/WXField.h"

class wxSizer;

namespace Delmora
{

class Radiation;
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

/// The twelve X-ray tube items that end both radiation menus (items 4 to 15).
extern const char* const kTubeMenuItems[12];
/// Item i (0-15) of a radiation menu whose first four items are given.
const char* RadiationMenuItem(const char* const firstItems[4], int i);
/// Sets the wavelength of the tube of radiation menu item i; false when i is no tube item.
bool SetTubeWavelength(Radiation& radiation, int item);
/// Asks for a wavelength in Angstroems: false on Cancel, and false after a message box when
/// the answer is not a positive number.
bool AskWavelength(wxWindow* parent, const std::string& message, const std::string& caption,
                   double& lambda);

/// A read-only field of the statistics row, over a value the window copies from its model.
struct StatisticsField
{
   const char* label;
   REAL* value;
   int width;
   const char* tooltip; // or null
};
/// The statistics fields in one row, added to the sizer and to the window's children.
void AddStatisticsRow(wxWindow* parent, wxSizer* sizer, WXChildWindowSet& children,
                      const std::vector<StatisticsField>& fields);

/// A data window's graph frame: the worker reads the window's pointer to it while
/// synchronising, so the pointer changes under the window's mutex. Releasing it clears the
/// pointer (and the model's, when given) under the mutex, then tells the graph, outside the
/// lock, that its owner is gone; the graph is returned.
template<class Graph, class Model>
Graph* ReleaseGraph(wxMutex& mutex, Graph*& graph, Model** model)
{
   Graph* g = nullptr;
   {
      wxMutexLocker lock(mutex);
      g = graph;
      graph = nullptr;
      if (model != nullptr) *model = nullptr;
   }
   if (g != nullptr) g->DetachOwner();
   return g;
}
/// The graph told its owner that it is being deleted.
template<class Graph>
void ForgetGraph(wxMutex& mutex, Graph*& graph, const Graph* deleted)
{
   wxMutexLocker lock(mutex);
   if (graph == deleted) graph = nullptr;
}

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
