// The row of a radiation inside its data's window: type, spectrum, wavelength, polarisation
// rate and the two X-ray tube values.
#ifndef WXCRYST_WXRADIATION_H
#define WXCRYST_WXRADIATION_H

#include "wxCryst/framework/WXCrystObjBasic.h"

namespace Delmora
{

class Radiation;
class WXFieldOption;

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
