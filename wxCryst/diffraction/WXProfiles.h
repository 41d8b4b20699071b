// The windows of a crystalline phase's reflection profile (pseudo-Voigt, double-exponential
// pseudo-Voigt) and of its March-Dollase texture with one row per texture phase.
#ifndef WXCRYST_WXPROFILES_H
#define WXCRYST_WXPROFILES_H

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class RefinableObj;
class ReflectionProfilePseudoVoigt;
class ReflectionProfileDoubleExponentialPseudoVoigt;
class TextureMarchDollase;
class TexturePhaseMarchDollase;

extern const int ID_TEXTURE_ADD_PHASE;

/// Rows of parameter fields of a profile, found by name.
class WXProfileBase : public WXCrystObj
{
public:
   // The title is shown in blue if the base class made a title control. Rows are left to the
   // derived constructor.
   WXProfileBase(wxWindow* parent, RefinableObj* profile, const char* title);
   ~WXProfileBase() override;
   bool OnFieldChanged(int) override { return false; }
   void DetachModel() override;
   // Null once DetachModel has run.
   RefinableObj* GetProfileObject() const { return mpProfile; }

protected:
   // A tooltip that is not null is set on every field of the row.
   void AddRow(const std::vector<const char*>& names, const char* tooltip);
   void FinishRows();

private:
   // Observed, not owned: the window does not delete it.
   RefinableObj* mpProfile;
};

// Three rows: the widths U, V and W, the mixing parameters, and the asymmetry parameters.
class WXProfilePseudoVoigt : public WXProfileBase
{
public:
   WXProfilePseudoVoigt(wxWindow* parent, ReflectionProfilePseudoVoigt* profile);
};

// Three rows without tooltips: the Alpha and Beta, the Gaussian and the Lorentzian parameters.
class WXProfileDoubleExponentialPseudoVoigt : public WXProfileBase
{
public:
   WXProfileDoubleExponentialPseudoVoigt(wxWindow* parent,
                                         ReflectionProfileDoubleExponentialPseudoVoigt* profile);
};

// Adds a Phases menu and the phase registry's window to the window of a refinable object.
class WXTextureMarchDollase : public WXRefinableObj
{
public:
   WXTextureMarchDollase(wxWindow* parent, TextureMarchDollase* texture);
   void OnMenuAddPhase(wxCommandEvent& event);
   TextureMarchDollase* GetTexture() const { return mpTexture; }
   void DetachModel() override;

private:
   TextureMarchDollase* mpTexture;
};

class WXTexturePhaseMarchDollase : public WXCrystObjBasic
{
public:
   // The texture must be the one holding the parameters of phase, since the fields are looked up
   // there.
   WXTexturePhaseMarchDollase(wxWindow* parent, TexturePhaseMarchDollase* phase,
                              TextureMarchDollase* texture);
   ~WXTexturePhaseMarchDollase() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   WXChildWindowSet& GetChildren() { return mList; }

private:
   wxBoxSizer* mpSizer;
   WXChildWindowSet mList;
   // Null after DetachModel, which keeps the destructor from notifying the phase again.
   TexturePhaseMarchDollase* mpPhase;
};

} // namespace Delmora

#endif
