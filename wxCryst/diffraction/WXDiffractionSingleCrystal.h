// The window of a single-crystal data set: its crystal, radiation and resolution limit, the
// fit statistics, reflection imports, the simulation of a reflection list, the text exports,
// wavelength presets, and a graph of observed and calculated intensities.
#ifndef WXCRYST_WXDIFFRACTIONSINGLECRYSTAL_H
#define WXCRYST_WXDIFFRACTIONSINGLECRYSTAL_H

#include <vector>

#include "wxCryst/framework/WXMultiGraph.h"
#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class DiffractionDataSingleCrystal;
class WXDiffractionSingleCrystal;
class WXFieldChoice;

extern const int ID_SC_MENU_RADIATION;
extern const int ID_SC_MENU_DATA;
extern const int ID_SC_EXPORT_TABLE;
extern const int ID_SC_EXPORT_FCALC;
extern const int ID_SC_GENERATE;
extern const int ID_SC_IMPORT_IOBS;
extern const int ID_SC_IMPORT_IOBS_SIGMA;
extern const int ID_SC_IMPORT_GROUPED;
extern const int ID_SC_SHOW_GRAPH;
extern const int ID_SC_CHOOSE_CRYSTAL;
/// The sixteen radiation items, in menu order, and the first of their consecutive ids.
extern const char* const kSingleCrystalRadiationItems[4]; // then kTubeMenuItems
extern const int ID_SC_RADIATION_FIRST;

/// The intensity graph of a data set; it tells its window when it goes.
class WXDiffractionSingleCrystalGraph : public WXMultiGraph
{
public:
   WXDiffractionSingleCrystalGraph(wxWindow* parent, WXDiffractionSingleCrystal* owner);
   ~WXDiffractionSingleCrystalGraph() override;
   /// The owning window goes (called under its mutex).
   void DetachOwner() { mpOwner = nullptr; }

private:
   WXDiffractionSingleCrystal* mpOwner;
};

class WXDiffractionSingleCrystal : public WXRefinableObj
{
public:
   WXDiffractionSingleCrystal(wxWindow* parent, DiffractionDataSingleCrystal* data);
   ~WXDiffractionSingleCrystal() override;
   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;

   void OnMenuExportReflectionTable(wxCommandEvent& event);
   void OnMenuExportStructureFactors(wxCommandEvent& event);
   void OnMenuGenerateReflections(wxCommandEvent& event);
   void OnMenuImportReflections(wxCommandEvent& event);
   void OnMenuSelectRadiation(wxCommandEvent& event);
   void OnMenuShowGraph(wxCommandEvent& event);
   void OnChooseCrystal(wxCommandEvent& event);

   /// The graph goes: forget it under this window's mutex.
   void NotifyGraphDeleted(WXDiffractionSingleCrystalGraph* graph);
   WXDiffractionSingleCrystalGraph* GetGraph() const { return mpGraph; }
   DiffractionDataSingleCrystal* GetData() const { return mpData; }
   WXFieldChoice* GetCrystalField() const { return mpFieldCrystal; }
   REAL GetChi2() const { return mChi2; }
   REAL GetGoF() const { return mGoF; }
   REAL GetRwp() const { return mRwp; }
   REAL GetRp() const { return mRp; }

private:
   WXFieldChoice* mpFieldCrystal;
   DiffractionDataSingleCrystal* mpData;
   REAL mChi2, mGoF, mRwp, mRp;
   WXDiffractionSingleCrystalGraph* mpGraph;
   unsigned long mGraphIdObs, mGraphIdCalc;
   std::vector<double> mObs, mCalc, mX;
};

} // namespace Delmora

#endif
