// The window of a powder pattern: its radiation, instrument parameters, resolution limit and
// fit statistics, the imports and the simulation of a pattern, backgrounds and crystalline
// phases, radiation presets, the scale fits, excluded regions, and the graph window.
#ifndef WXCRYST_WXPOWDERPATTERN_H
#define WXCRYST_WXPOWDERPATTERN_H

#include <string>

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class PowderPattern;
class WXPowderPatternGraph;

extern const int ID_POWDER_MENU_COMPONENTS;
extern const int ID_POWDER_MENU_RADIATION;
extern const int ID_POWDER_MENU_PATTERN;
extern const int ID_POWDER_SAVE_TEXT;
extern const int ID_POWDER_SIMULATE;
extern const int ID_POWDER_ADD_BAYESIAN_BACKGROUND;
extern const int ID_POWDER_ADD_BACKGROUND;
extern const int ID_POWDER_ADD_CRYSTAL_PHASE;
extern const int ID_POWDER_SHOW_GRAPH;
extern const int ID_POWDER_FIT_SCALE_R;
extern const int ID_POWDER_FIT_SCALE_RW;
extern const int ID_POWDER_ADD_EXCLUDED_REGION;

/// The texts of the import items, in menu order, and the first of their consecutive ids.
extern const char* const kPowderImportItems[12];
extern const int ID_POWDER_IMPORT_FIRST;
/// The texts of the sixteen radiation items, in menu order, and the first of their ids.
extern const char* const kPowderRadiationItems[4]; // then kTubeMenuItems
extern const int ID_POWDER_RADIATION_FIRST;

class WXPowderPattern : public WXRefinableObj
{
public:
   WXPowderPattern(wxWindow* parent, PowderPattern* pattern);
   ~WXPowderPattern() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;

   void OnMenuSaveText(wxCommandEvent& event);
   void OnMenuSimulate(wxCommandEvent& event);
   void OnMenuImportPattern(wxCommandEvent& event);
   void OnMenuAddBackground(wxCommandEvent& event);
   void OnMenuAddBayesianBackground(wxCommandEvent& event);
   void OnMenuAddCrystalPhase(wxCommandEvent& event);
   void OnMenuSetRadiation(wxCommandEvent& event);
   void OnMenuShowGraph(wxCommandEvent& event);
   void OnMenuFitScaleForR(wxCommandEvent& event);
   void OnMenuFitScaleForRw(wxCommandEvent& event);
   void OnMenuAddExcludedRegion(wxCommandEvent& event);

   PowderPattern* GetPattern() const { return mpPattern; }
   WXPowderPatternGraph* GetGraph() const { return mpGraph; }
   /// The graph goes: forget it under this window's mutex.
   void NotifyGraphDeleted(WXPowderPatternGraph* graph);
   REAL GetChi2() const { return mChi2; }
   REAL GetGoF() const { return mGoF; }
   REAL GetRwp() const { return mRwp; }
   REAL GetRp() const { return mRp; }

private:
   /// True when the user wants another background (asked only when one exists).
   bool ConfirmNewBackground();

   PowderPattern* mpPattern;
   WXCrystObjBasic* mpWXComponent;
   WXPowderPatternGraph* mpGraph;
   REAL mChi2, mGoF, mRwp, mRp;
   REAL mMaxSinThetaOverLambda;
};

/// Interpolation points over the pattern's X range at the lowest observed intensity near each
/// (n below 2 becomes 2); then frees, fits linear then spline, and fixes the background.
class PowderPatternBackground;
void MakeAutomaticBackground(PowderPatternBackground& background, const PowderPattern& pattern,
                             long n);

} // namespace Delmora

#endif
