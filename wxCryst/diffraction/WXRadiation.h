// The row of a radiation inside its data's window: type, spectrum, wavelength, polarisation
// rate and the two X-ray tube values.
#ifndef WXCRYST_WXRADIATION_H
#define WXCRYST_WXRADIATION_H

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class Radiation;
class WXFieldOption;

/// The field of a wavelength parameter: text that is not a positive number is refused with
/// a message, and the field shows the stored wavelength again.
class WXFieldWavelength : public WXFieldRefPar
{
public:
   WXFieldWavelength(wxWindow* parent, const std::string& label, RefinablePar* par);
   void CommitInput() override;
};

class WXRadiation : public WXCrystObjBasic
{
public:
   WXRadiation(wxWindow* parent, Radiation* radiation);
   ~WXRadiation() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   virtual void OnRefreshRequest(wxUpdateUIEvent& event);
   WXChildWindowSet& GetChildren() { return mList; }

private:
   Radiation* mpRadiation;
   WXFieldOption* mpFieldRadType;
   WXFieldOption* mpFieldSpectrum;
   wxBoxSizer* mpSizer;
   WXChildWindowSet mList;
};

} // namespace Delmora

#endif
