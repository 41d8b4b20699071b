/*
 * Shows a powder pattern with its radiation, peak corrections, fit statistics and components, and
 * turns menu commands into changes of mpPattern. A typical command commits pending input, tests
 * mpPattern, changes the model and calls SyncFromModel, which recomputes the statistics and, if a
 * graph is open, gives it new data. The graph sits in a frame of its own and is reached through
 * mpGraph, where null means that none is open. mMutex guards that link and the values shown. Once
 * DetachModel has cleared mpPattern, the commands return without acting.
 */
#include "wxCryst/diffraction/WXPowderPattern.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/msgdlg.h>

#include "Delmora/core/CIF.h"
#include "Delmora/core/General.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "wxCryst/diffraction/PowderGraphView.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXPowderPatternDiffraction.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

const int ID_POWDER_MENU_COMPONENTS = TakeWindowId();
const int ID_POWDER_MENU_RADIATION = TakeWindowId();
const int ID_POWDER_MENU_PATTERN = TakeWindowId();
const int ID_POWDER_SAVE_TEXT = TakeWindowId();
const int ID_POWDER_SIMULATE = TakeWindowId();
const int ID_POWDER_ADD_BAYESIAN_BACKGROUND = TakeWindowId();
const int ID_POWDER_ADD_BACKGROUND = TakeWindowId();
const int ID_POWDER_ADD_CRYSTAL_PHASE = TakeWindowId();
const int ID_POWDER_SHOW_GRAPH = TakeWindowId();
const int ID_POWDER_FIT_SCALE_R = TakeWindowId();
const int ID_POWDER_FIT_SCALE_RW = TakeWindowId();
const int ID_POWDER_ADD_EXCLUDED_REGION = TakeWindowId();
// Handlers find the chosen item by subtracting the first id, so each block must be as long as its
// menu: 12 imports, matching both kPowderImportItems and kImporters, and 16 radiation items. The
// first import id plus 4, for instance, is "Import Fullprof Pattern".
const int ID_POWDER_IMPORT_FIRST = TakeWindowIds(12);
const int ID_POWDER_RADIATION_FIRST = TakeWindowIds(16);

const char* const kPowderImportItems[12] = {"Import CIF Powder Data",
                                            "Import GSAS Data(CONS-ESD,CONS6STD,RALF-ALT)",
                                            "Import 2Theta-Obs-Sigma Pattern",
                                            "Import 2Theta-Obs Pattern",
                                            "Import Fullprof Pattern",
                                            "Import FullProf format #4",
                                            "Import Xdd Pattern",
                                            "Import Sietronics CPI Pattern",
                                            "Import Neutron ILL(D1A-D1B) Pattern (D1A5)",
                                            "Import PSI(DMC) Pattern",
                                            "Import Neutron Multi-Detector Format (LLB G42)",
                                            "Import Neutron TOF ISIS X Y Sigma"};

// Only the first four of the sixteen radiation entries have their text here; RadiationMenuItem
// supplies the others.
const char* const kPowderRadiationItems[4] = {"Neutron", "Neutron Time Of Flight", "X-Rays",
                                              "Monochromatic Wavelength"};

namespace
{
// Fits importers that need nothing but a file name. The CIF import takes a parsed CifFile instead,
// so its entry is null and OnMenuImportPattern treats it apart.
typedef void (PowderPattern::*ImportFunction)(const std::string&);
// In the order of kPowderImportItems; the CIF import (first) has none.
const ImportFunction kImporters[12] = {nullptr,
                                       &PowderPattern::ImportPowderPatternGSAS,
                                       &PowderPattern::ImportPowderPattern2ThetaObsSigma,
                                       &PowderPattern::ImportPowderPattern2ThetaObs,
                                       &PowderPattern::ImportPowderPatternFullprof,
                                       &PowderPattern::ImportPowderPatternFullprof4,
                                       &PowderPattern::ImportPowderPatternXdd,
                                       &PowderPattern::ImportPowderPatternSietronicsCPI,
                                       &PowderPattern::ImportPowderPatternILL_D1AD2B,
                                       &PowderPattern::ImportPowderPatternPSI_DMC,
                                       &PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
                                       &PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma};
const double kPi = 3.14159265358979323846;
const char* const kAutoGraphKey = "PowderPattern/BOOL/Automatically open powder pattern graph";

RealVector ToReal(const std::vector<double>& v)
{
   RealVector out(int32_t(v.size()));
   for (size_t i = 0; i < v.size(); ++i) out(int32_t(i)) = REAL(v[i]);
   return out;
}

WXCrystObjBasic* AddParameterRow(wxWindow* parent, wxBoxSizer* row, WXChildWindowSet& list,
                                 RefinablePar* par, const char* tooltip)
{
   // A parameter without a field adds nothing to the row or the list, and the null is passed back
   // to the caller.
   WXCrystObjBasic* field = MakeParameterRow(parent, par);
   if (field == nullptr) return nullptr;
   field->SetToolTip(ToWx(tooltip));
   row->Add(field, 0, 0, 0);
   list.Add(field);
   return field;
}

void PostMenuCommand(wxEvtHandler* target, const int id)
{
   // The command is queued, not run: its handler starts after the current one has returned.
   // AddPendingEvent keeps a copy, so the local event may go out of scope.
   wxCommandEvent event(wxEVT_MENU, id);
   target->AddPendingEvent(event);
}
} // namespace

void MakeAutomaticBackground(PowderPatternBackground& background, const PowderPattern& pattern,
                             const long n)
{
   // Chooses the interpolation points from the observed pattern, then fits the background in two
   // passes. The lambda lets the point search turn an x position into an index of the pattern.
   std::vector<double> positions, intensities;
   AutomaticBackgroundPoints(
      ToDoubleVector(pattern.GetPowderPatternX()), ToDoubleVector(pattern.GetPowderPatternObs()), n,
      [&pattern](double x) { return double(pattern.XToPointIndex(REAL(x))); }, positions,
      intensities);
   // With fewer than two points there is nothing to interpolate between, so the background stays
   // as it was.
   if (positions.size() < 2) return;
   background.SetInterpPoints(ToReal(positions), ToReal(intensities));
   // The parameters are free only for the fit. The second pass, with the other interpolation
   // model, starts from what the first one found, so the order of the two choices matters. At the
   // end the parameters are fixed again.
   background.FreeAllPar();
   background.GetInterpolationModelOption().SetChoice(0);
   background.OptimizeBayesian();
   background.GetInterpolationModelOption().SetChoice(1);
   background.OptimizeBayesian();
   background.FixAllPar();
}

WXPowderPattern::WXPowderPattern(wxWindow* parent, PowderPattern* pattern)
   : WXRefinableObj(parent, pattern), mpPattern(pattern), mpWXComponent(nullptr), mpGraph(nullptr),
     mChi2(0), mGoF(0), mRwp(0), mRp(0), mMaxSinThetaOverLambda(0)
{
   if (mpWXTitle != nullptr)
   {
      ColourTitle(mpWXTitle, wxColour(255, 0, 0));
      mpWXTitle->SetFieldSize(400, -1);
   }
   mpMenuBar->AddMenu("Data", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_POWDER_SAVE_TEXT, "Save pattern (text)");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_POWDER_SIMULATE, "Simulation mode (no obs. pattern)");
   mpMenuBar->AddMenuSeparator(ID_MENU_FILE);
   for (int i = 0; i < 12; ++i)
   {
      mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_POWDER_IMPORT_FIRST + i, kPowderImportItems[i]);
      // The separators follow items 1, 7 and 10 and make four groups: 0 to 1, 2 to 7, 8 to 10, and
      // 11 alone. A new import format would shift these numbers.
      if (i == 1 || i == 7 || i == 10) mpMenuBar->AddMenuSeparator(ID_MENU_FILE);
      Bind(wxEVT_MENU, &WXPowderPattern::OnMenuImportPattern, this, ID_POWDER_IMPORT_FIRST + i);
   }
   mpMenuBar->AddMenu("Parameters", ID_MENU_PARAMETERS);
   mpMenuBar->AddMenuItem(ID_MENU_PARAMETERS, ID_MENU_FIX_ALL, "Fix all");
   mpMenuBar->AddMenu("Components", ID_POWDER_MENU_COMPONENTS);
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_COMPONENTS, ID_POWDER_ADD_BAYESIAN_BACKGROUND,
                          "Add Bayesian Background (automatic)");
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_COMPONENTS, ID_POWDER_ADD_BACKGROUND,
                          "Add user-supplied Background ");
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_COMPONENTS, ID_POWDER_ADD_CRYSTAL_PHASE,
                          "Add Crystalline Phase");
   mpMenuBar->AddMenu("Radiation", ID_POWDER_MENU_RADIATION);
   for (int i = 0; i < 16; ++i)
   {
      mpMenuBar->AddMenuItem(ID_POWDER_MENU_RADIATION, ID_POWDER_RADIATION_FIRST + i,
                             RadiationMenuItem(kPowderRadiationItems, i));
      Bind(wxEVT_MENU, &WXPowderPattern::OnMenuSetRadiation, this, ID_POWDER_RADIATION_FIRST + i);
   }
   mpMenuBar->AddMenu("Pattern", ID_POWDER_MENU_PATTERN);
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_PATTERN, ID_POWDER_SHOW_GRAPH, "Show Graph");
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_PATTERN, ID_POWDER_FIT_SCALE_R, "Fit Scale for R");
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_PATTERN, ID_POWDER_FIT_SCALE_RW, "Fit Scale for Rw");
   mpMenuBar->AddMenuItem(ID_POWDER_MENU_PATTERN, ID_POWDER_ADD_EXCLUDED_REGION,
                          "Add excluded region");
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   // pattern must not be null, as it is dereferenced from here on. The handlers test mpPattern all
   // the same, because DetachModel can clear it later.
   if (WXCrystObjBasic* radiation = TokenObjWindow(pattern->GetRadiation().WXCreate(this)))
   {
      mpSizer->Add(radiation, 0, 0, 0);
      mList.Add(radiation);
   }
   wxBoxSizer* corrections = new wxBoxSizer(wxHORIZONTAL);
   // Each correction is looked up by its name in the model, so these strings must match the
   // parameter names there exactly.
   AddParameterRow(this, corrections, mList, pattern->GetPar(std::string("Zero")),
                   "Zero shift of peaks\n2Theta = 2Theta_Bragg + Zero\n");
   AddParameterRow(
      this, corrections, mList, pattern->GetPar(std::string("2ThetaDispl")),
      "Peak shift due to sample displacement:\n2Theta = 2Theta_Bragg + Displacement/cos(Theta)");
   AddParameterRow(
      this, corrections, mList, pattern->GetPar(std::string("2ThetaTransp")),
      "Zero shift of the peak 2theta positions\n2Theta = 2Theta_Bragg + Transparency*sin(Theta)");
   mpSizer->Add(corrections, 0, 0, 0);
   wxBoxSizer* tof = new wxBoxSizer(wxHORIZONTAL);
   for (const char* name : {"DIFC", "DIFA"})
      AddParameterRow(
         this, tof, mList, pattern->GetPar(std::string(name)),
         "Peak position (time, in microseconds):\nt = DIFA * d_hkl + DIFC * d_hkl^2 + ZERO");
   mpSizer->Add(tof, 0, 0, 0);
   // This value is no refinable parameter with a row of its own, so the field reads and writes it
   // through two lambdas. Both test mpPattern, which may have been cleared while the field still
   // exists.
   WXFieldAccessor* maxStol = new WXFieldAccessor(
      this, "Max Sin(theta)/lambda:", -1,
      [this]() { return mpPattern != nullptr ? mpPattern->GetMaxSinThetaOverLambda() : REAL(0); },
      [this](REAL v)
      {
         if (mpPattern != nullptr) mpPattern->SetMaxSinThetaOverLambda(v);
      },
      50);
   maxStol->SetToolTip(
      "Maximum sin(theta)/lambda=1/2d\nFor global optimization, the default value of 0.25 (2A resolution) "
      "should be sufficient.\nUse larger values if necessary (0.4(1.25A), 0.5(1A))but keep in mind that "
      "the number of reflections (andtherefore the computing time) varies as [sin(theta/lambda)]^3...");
   mpSizer->Add(maxStol, 0, 0, 0);
   mList.Add(maxStol);
   // The fields show these four members by address, so SyncFromModel has to fill them before it
   // passes on to the base class, which updates the fields.
   AddStatisticsRow(
      this, mpSizer, mList,
      {{"Chi^2", &mChi2, 100, "Chi^2=SUM[(Obs_i-Calc_i)^2/Sigma_i^2]"},
       {"GoF", &mGoF, 70, "GoF=Chi^2/NbPoints"},
       {"Rwp", &mRwp, 70,
        "Full profile R-factor (weighted)\nWill use integrated profiles if option is set."},
       {"Rp", &mRp, 70,
        "Full profile R-factor (unweighted)\nWill use integrated profiles if option is set."}});
   mpWXComponent =
      AddMemberWindow(TokenObjWindow(pattern->GetPowderPatternComponentRegistry().WXCreate(this)));

   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuSaveText, this, ID_POWDER_SAVE_TEXT);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuSimulate, this, ID_POWDER_SIMULATE);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuAddBayesianBackground, this,
        ID_POWDER_ADD_BAYESIAN_BACKGROUND);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuAddBackground, this, ID_POWDER_ADD_BACKGROUND);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuAddCrystalPhase, this, ID_POWDER_ADD_CRYSTAL_PHASE);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuShowGraph, this, ID_POWDER_SHOW_GRAPH);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuFitScaleForR, this, ID_POWDER_FIT_SCALE_R);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuFitScaleForRw, this, ID_POWDER_FIT_SCALE_RW);
   Bind(wxEVT_MENU, &WXPowderPattern::OnMenuAddExcludedRegion, this, ID_POWDER_ADD_EXCLUDED_REGION);

   // Layout and the first sync come last, when all children have been added. The sync takes no
   // lock, and the graph is only asked for by a queued command, so that it opens after the
   // constructor has finished.
   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
   if (ReadPreferenceBool(kAutoGraphKey, false)) PostMenuCommand(this, ID_POWDER_SHOW_GRAPH);
}

WXPowderPattern::~WXPowderPattern()
{
   // Only the link is cut: the graph's frame is a child of this window and is destroyed with it.
   ReleaseGraph(mMutex, mpGraph, static_cast<PowderPattern**>(nullptr));
}

void WXPowderPattern::NotifyGraphDeleted(WXPowderPatternGraph* graph)
{
   // With the link gone, OnMenuShowGraph can open a new graph; it refuses as long as mpGraph is
   // set.
   ForgetGraph(mMutex, mpGraph, graph);
}

void WXPowderPattern::DetachModel()
{
   // The graph and the pattern pointer are given up in one call. This window may live on after it,
   // so the frame is destroyed explicitly, and the graph goes with it as its child.
   if (WXPowderPatternGraph* graph = ReleaseGraph(mMutex, mpGraph, &mpPattern))
      if (wxWindow* frame = graph->GetParent()) frame->Destroy();
   WXRefinableObj::DetachModel();
}

void WXPowderPattern::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   // The pending field first, outside the mutex: committing it may synchronise this window.
   if (wxThread::IsMain()) CommitPendingInput();
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // Without points the calculation is skipped and the statistics keep their last values.
      if (mpPattern != nullptr && mpPattern->GetNbPoint() > 0)
      {
         mpPattern->Prepare();
         mChi2 = mpPattern->ChiSquare();
         const uint32_t used = mpPattern->GetNbPointUsed();
         // A chi^2 of 1500 over 1000 used points gives 1.5. If every point is excluded, used is 0
         // and the result is set to 0 to avoid the division.
         mGoF = used > 0 ? mChi2 / REAL(used) : 0;
         mRwp = mpPattern->WeightedR();
         mRp = mpPattern->UnweightedR();
         // The full pattern is calculated only for an open graph; the statistics above do without
         // this step.
         if (mpGraph != nullptr)
         {
            mpPattern->CalcPattern();
            const RealVector& variance = mpPattern->GetPowderPatternCalcVariance();
            RealVector sigma(variance.numElements());
            for (int32_t i = 0; i < variance.numElements(); ++i)
               sigma(i) = variance(i) > 0 ? std::sqrt(variance(i)) : REAL(0);
            mpGraph->SetPatternData(
               mpPattern->GetPowderPatternX(), mpPattern->GetPowderPatternObs(),
               mpPattern->GetPowderPatternCalc(), sigma, mpPattern->CumulativeChiSquare());
         }
      }
   }
   // Called once the lock above is released, since the base receives the same lockMutex and may
   // lock again.
   WXRefinableObj::SyncFromModel(refreshControls, lockMutex);
}

void WXPowderPattern::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // The frame took its title from the pattern when it was opened, so a later change of name is
      // carried over here.
      if (mpGraph != nullptr && mpPattern != nullptr && mpGraph->GetParent() != nullptr)
         mpGraph->GetParent()->SetLabel(ToWx(mpPattern->GetName()));
   }
   WXRefinableObj::RefreshControls(lockMutex);
}

void WXPowderPattern::OnMenuSaveText(wxCommandEvent&)
{
   if (mpPattern == nullptr) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.txt", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   std::ofstream out(name.c_str());
   // The stream is tested again after close, which flushes it. A file that could not be opened, a
   // failed write and a failed flush therefore all end in the same message.
   if (out) mpPattern->PrintColumns(out);
   out.close();
   if (!out) ShowExclamation(this, "Could not write the file:\n" + name, "Save failed");
}

void WXPowderPattern::OnMenuSimulate(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPattern == nullptr) return;
   double min = 0, max = 0;
   long n = 0;
   if (!AskNumber(this, "Enter minimum 2Theta (degrees)", "2Theta Min", "5", min)) return;
   // The minimum is raised without notice, so 0 or a negative entry becomes 1 degree. The
   // comparison of maximum and minimum below uses the raised value.
   if (min < 1) min = 1;
   if (!AskNumber(this, "Enter maximum 2Theta (degrees)", "2Theta Max", "100", max)) return;
   if (!AskInteger(this, "Enter the number of points", "Number of points", "1000", n)) return;
   // At least two points are needed because the step is divided by n - 1. Writing !(max > min)
   // refuses equal limits and also NaN.
   if (n < 2 || !(max > min))
   {
      ShowExclamation(
         this, "A simulated pattern needs at least 2 points and a maximum above the minimum.",
         "Simulation mode");
      return;
   }
   // n points span n - 1 steps: 5 to 100 degrees with 1000 points gives 95 / 999, about 0.0951
   // degrees. The model gets both numbers in radians.
   mpPattern->SetPowderPatternGrid(uint32_t(n), REAL(min * kPi / 180),
                                   REAL((max - min) / double(n - 1) * kPi / 180));
   RealVector obs{int32_t(n)};
   // A pattern without components has nothing to calculate, so its observed values stay at 1.
   for (int32_t i = 0; i < int32_t(n); ++i) obs(i) = 1;
   if (mpPattern->GetPowderPatternComponentRegistry().GetCount() > 0)
   {
      mpPattern->Prepare();
      const RealVector& calc = mpPattern->GetPowderPatternCalc();
      // The second bound covers a calculated pattern shorter than the grid; the points beyond it
      // keep the value 1.
      for (int32_t i = 0; i < int32_t(n) && i < calc.numElements(); ++i)
      {
         const REAL c = calc(i) > 0 ? calc(i) : REAL(0);
         // Adds uniform noise as wide as the square root of the intensity on either side. With
         // RandomUnit between 0 and 1, an intensity of 100 gives values from 90 to 110. Negative
         // intensities were set to 0 above, which keeps the root defined.
         obs(i) = c + std::sqrt(c) * (2 * RandomUnit() - 1);
      }
   }
   mpPattern->SetPowderPatternObs(obs);
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuImportPattern(wxCommandEvent& event)
{
   if (mpPattern == nullptr) return;
   const int item = event.GetId() - ID_POWDER_IMPORT_FIRST;
   if (item < 0 || item >= 12) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string path = FromWx(dlg.GetPath());
   try
   {
      if (kImporters[item] != nullptr)
         (mpPattern->*kImporters[item])(path);
      else
      {
         std::ifstream in(path.c_str());
         // Thrown inside the try block, so a file that cannot be opened is reported by the same
         // message box as one that cannot be read as a pattern.
         if (!in)
            throw DelmoraException(
               "WXPowderPattern::OnMenuImportPattern(): Error opening file for input:" + path);
         CifFile cif(in, path);
         mpPattern->ImportCIF(cif);
         SyncFromModel(true, false);
      }
   }
   catch (const DelmoraException& e)
   {
      // Returning here keeps a failed import from opening the graph below.
      ShowExclamation(this, e.GetMessage(), "Import failed");
      return;
   }
   // A graph that is already open is kept, because OnMenuShowGraph then returns at once.
   if (ReadPreferenceBool(kAutoGraphKey, false)) PostMenuCommand(this, ID_POWDER_SHOW_GRAPH);
}

bool WXPowderPattern::ConfirmNewBackground()
{
   // Asks at the first background found, so the question comes once however many there are, and
   // "No" is the default button. mpPattern must not be null: both callers test it to the left of
   // the ||, so this is not reached without a pattern.
   for (int32_t i = 0; i < mpPattern->GetPowderPatternComponentRegistry().GetCount(); ++i)
      if (mpPattern->GetPowderPatternComponent(i).GetClassName() == "PowderPatternBackground")
      {
         wxMessageDialog dlg(
            this, "You already have one background !\n Are you sure you want to add one ?",
            "Warning : Duplicate Background !", wxYES_NO | wxNO_DEFAULT | wxICON_ERROR);
         return dlg.ShowModal() == wxID_YES;
      }
   return true;
}

void WXPowderPattern::OnMenuAddBackground(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPattern == nullptr || !ConfirmNewBackground()) return;
   std::unique_ptr<PowderPatternBackground> background(new PowderPatternBackground);
   // The release gives up ownership before the call, so this method must not delete the background
   // afterwards.
   mpPattern->AddComponent(*background.release());
   if (mpGraph != nullptr) mpPattern->Prepare();
}

void WXPowderPattern::OnMenuAddBayesianBackground(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPattern == nullptr || !ConfirmNewBackground()) return;
   long n = 0;
   if (!AskInteger(this, "Number of Interpolation Points",
                   "Automatic Bayesian (David-Sivia) Background", "20", n))
      return;
   // The automatic points are derived from the observed pattern, so this is checked before a
   // component is added. A refusal leaves the pattern unchanged.
   if (mpPattern->GetNbPoint() < 2)
   {
      ShowExclamation(this,
                      "The pattern has no observed points: import or simulate a pattern first.",
                      "Automatic background");
      return;
   }
   // Smaller entries, such as 0 or -5, are raised to 2, the fewest points MakeAutomaticBackground
   // goes on with.
   if (n < 2) n = 2;
   std::unique_ptr<PowderPatternBackground> owned(new PowderPatternBackground);
   // The plain pointer is kept because release empties owned, while the background is still needed
   // for the fit.
   PowderPatternBackground* background = owned.get();
   mpPattern->AddComponent(*owned.release());
   if (mpGraph != nullptr) mpPattern->Prepare();
   try
   {
      MakeAutomaticBackground(*background, *mpPattern, n);
   }
   catch (const DelmoraException& e)
   {
      // The background is already part of the pattern here and stays in it after a failed fit, so
      // the sync below runs in both cases.
      ShowExclamation(this, e.GetMessage(), "Automatic background");
   }
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuAddCrystalPhase(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPattern == nullptr) return;
   std::unique_ptr<PowderPatternDiffraction> phase(new PowderPatternDiffraction);
   int index = -1;
   Crystal* crystal =
      ChooseRegistryObjectDialog(gCrystalRegistry, this, "Choose a Crystal Structure:", index);
   // On cancel the phase was not yet added, and its unique_ptr deletes it.
   if (crystal == nullptr) return;
   // The crystal is set before the phase joins the pattern, so the pattern does not receive a
   // phase without a structure.
   phase->SetCrystal(*crystal);
   PowderPatternDiffraction* p = phase.get();
   mpPattern->AddComponent(*phase.release());
   // 2 is the spectrum that the menu item "Neutron Time Of Flight" sets. Such a phase gets the
   // double-exponential profile through a command queued to its own window, so without a window
   // nothing is posted.
   if (p->GetRadiation().GetSpectrum() == 2)
      if (wxWindow* win = TokenWindow(p->WXGet()))
         PostMenuCommand(win, ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL);
   if (mpGraph != nullptr) mpPattern->Prepare();
   SyncFromModel(false, false);
}

void WXPowderPattern::OnMenuSetRadiation(wxCommandEvent& event)
{
   CommitPendingInput();
   if (mpPattern == nullptr) return;
   Radiation& radiation = mpPattern->GetRadiation();
   // Offsets allow constant case labels, which the run-time ids themselves could not be.
   const int item = event.GetId() - ID_POWDER_RADIATION_FIRST;
   switch (item)
   {
      case 0:
         radiation.GetRadiationTypeOption().SetChoice(0);
         radiation.SetLinearPolarRate(0);
         break;
      case 1:
         radiation.GetRadiationTypeOption().SetChoice(0);
         radiation.SetLinearPolarRate(0);
         radiation.SetSpectrum(2);
         break;
      case 2:
         radiation.GetRadiationTypeOption().SetChoice(1);
         break;
      case 3:
      {
         double lambda = 0;
         // Returning on cancel leaves the radiation as it was and skips the sync.
         if (!AskWavelength(this, "Enter new Wavelength (Angstroems)", "new Wavelength)", lambda))
            return;
         radiation.SetWavelength(REAL(lambda));
         break;
      }
      default:
         // Items 4 to 15 arrive here. A false result means that no wavelength was set, so there is
         // nothing to show.
         if (!SetTubeWavelength(radiation, item)) return;
   }
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuShowGraph(wxCommandEvent&)
{
   // One graph at a time, and none for an empty pattern. This also makes the queued requests from
   // the constructor and the import harmless when a graph is already there.
   if (mpPattern == nullptr || mpGraph != nullptr || mpPattern->GetNbPoint() == 0) return;
   CommitPendingInput();
   mpPattern->Prepare();
   wxFrame* frame = new wxFrame(this, -1, ToWx(mpPattern->GetName()), wxDefaultPosition,
                                wxSize(500, 300), wxDEFAULT_FRAME_STYLE, "frame");
   frame->CreateStatusBar(2, wxSTB_DEFAULT_STYLE, -1, "status_line");
   {
      // The lock is held just while the link is set, because SyncFromModel reads mpGraph under the
      // same mutex.
      wxMutexLocker lock(mMutex);
      mpGraph = new WXPowderPatternGraph(frame, this);
   }
   wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
   sizer->Add(mpGraph, 1, wxEXPAND);
   frame->SetSizer(sizer);
   frame->Show(true);
   // The new graph is still empty; this sync finds mpGraph set and gives it its first data.
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuFitScaleForR(wxCommandEvent&)
{
   // The scale fits act only while a graph is open; otherwise the command does nothing, without a
   // message. The Rw version below differs only in calling the weighted fit.
   if (mpGraph == nullptr || mpPattern == nullptr) return;
   CommitPendingInput();
   mpPattern->FitScaleFactors();
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuFitScaleForRw(wxCommandEvent&)
{
   if (mpGraph == nullptr || mpPattern == nullptr) return;
   CommitPendingInput();
   mpPattern->FitScaleFactorsWeighted();
   SyncFromModel(true, false);
}

void WXPowderPattern::OnMenuAddExcludedRegion(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPattern == nullptr) return;
   const bool tof = mpPattern->IsTimeOfFlight();
   const std::string unit = tof ? "(microseconds):" : "(degrees):";
   double min = 0, max = 0;
   if (!AskNumber(this, "Enter Min 2theta to exclude " + unit, "Min", "0", min)) return;
   if (!AskNumber(this, "Enter Max 2theta to exclude " + unit, "Max", "5", max)) return;
   // A reversed range is dropped without a message, while equal limits pass.
   if (min > max) return;
   // Angles are entered in degrees and stored in radians, so 5 becomes about 0.0873. Times of
   // flight are passed on in microseconds, as entered.
   if (!tof)
   {
      min *= kPi / 180;
      max *= kPi / 180;
   }
   mpPattern->AddExcludedRegion(REAL(min), REAL(max));
}

} // namespace Delmora
