// The window shown for an optimisation object until its own window class exists: its name
// (editable) and one choice per option.
#ifndef WXCRYST_WXGENERICOPTIMIZATIONOBJ_H
#define WXCRYST_WXGENERICOPTIMIZATIONOBJ_H

#include "wxCryst/framework/WXCrystObjBasic.h"

namespace Delmora
{

class MonteCarloObj;
class OptimizationObj;

class WXGenericOptimizationObj : public WXCrystObj
{
public:
   WXGenericOptimizationObj(wxWindow* parent, OptimizationObj* obj, MonteCarloObj* monteCarlo);
   ~WXGenericOptimizationObj() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   bool OnFieldChanged(int fieldId) override;
   void DetachModel() override;

private:
   OptimizationObj* mpOptimizationObj;
};

} // namespace Delmora

#endif
