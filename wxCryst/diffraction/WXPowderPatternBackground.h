// The window of a powder pattern background: its interpolation points in an editable grid
// (position in degrees, or microseconds for time of flight, and intensity), with the import
// of points, the Bayesian fit and a new automatic set of points.
#ifndef WXCRYST_WXPOWDERPATTERNBACKGROUND_H
#define WXCRYST_WXPOWDERPATTERNBACKGROUND_H

#include <wx/grid.h>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class PowderPatternBackground;

extern const int ID_BACKGROUND_IMPORT;
extern const int ID_BACKGROUND_OPTIMIZE_BAYESIAN;
extern const int ID_BACKGROUND_AUTOMATIC;
extern const int ID_BACKGROUND_GRID;

class WXPowderPatternBackground : public WXRefinableObj
{
public:
   WXPowderPatternBackground(wxWindow* parent, PowderPatternBackground* background);
   ~WXPowderPatternBackground() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   void OnMenuImportBackground(wxCommandEvent& event);
   void OnMenuOptimizeBayesian(wxCommandEvent& event);
   void OnMenuAutomaticBackground(wxCommandEvent& event);
   void OnGridCellChange(wxGridEvent& event);
   wxGrid* GetGrid() const { return mpGrid; }

private:
   bool IsTimeOfFlight() const;

   PowderPatternBackground* mpBackground;
   wxGrid* mpGrid;
   RealVector mBackgroundInterpPointX;
   RealVector mBackgroundInterpPointIntensity;
   bool mGridStale;
   bool mIsSelfUpdating;
};

} // namespace Delmora

#endif
