/*
 * Shows a single-crystal data set, edits it through menus and fields, and plots its intensities.
 * SyncFromModel copies statistics and curves from the model into members under mMutex, and
 * RefreshControls carries those copies to the controls and the graph, so the drawing step needs no
 * fresh calculation. Each menu or button handler first commits pending input and then gives up if
 * the model has been detached. The graph lives in a separate frame and points back to this window;
 * whichever of the two goes first clears the other's pointer.
 */
#include "wxCryst/diffraction/WXDiffractionSingleCrystal.h"

#include <fstream>
#include <iostream>

#include <wx/choicdlg.h>
#include <wx/frame.h>
#include <wx/textdlg.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WXIds.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

// Ids are taken at start-up instead of being fixed numbers; the Bind calls and the menu items must
// use the same constants.
const int ID_SC_MENU_RADIATION = TakeWindowId();
const int ID_SC_MENU_DATA = TakeWindowId();
const int ID_SC_EXPORT_TABLE = TakeWindowId();
const int ID_SC_EXPORT_FCALC = TakeWindowId();
const int ID_SC_GENERATE = TakeWindowId();
const int ID_SC_IMPORT_IOBS = TakeWindowId();
const int ID_SC_IMPORT_IOBS_SIGMA = TakeWindowId();
const int ID_SC_IMPORT_GROUPED = TakeWindowId();
const int ID_SC_SHOW_GRAPH = TakeWindowId();
const int ID_SC_CHOOSE_CRYSTAL = TakeWindowId();
// Reserves a block of 16 so that a menu item's index can be recovered as its id minus this first
// id.
const int ID_SC_RADIATION_FIRST = TakeWindowIds(16);

// The order is tied to cases 0 to 3 in OnMenuSelectRadiation; the tube items follow from index 4.
const char* const kSingleCrystalRadiationItems[4] = {"Neutron", "X-Ray", "Electron",
                                                     "Monochromatic Wavelength"};

WXDiffractionSingleCrystalGraph::WXDiffractionSingleCrystalGraph(wxWindow* parent,
                                                                 WXDiffractionSingleCrystal* owner)
   : WXMultiGraph(parent), mpOwner(owner)
{
}

// The owner is null once the window has released this graph, and then there is nobody left to
// tell.
WXDiffractionSingleCrystalGraph::~WXDiffractionSingleCrystalGraph()
{
   if (mpOwner != nullptr) mpOwner->NotifyGraphDeleted(this);
}

// Builds the menus, then the rows from top to bottom, then binds the handlers, and fills the
// fields last. The row widgets go both into the sizer, for layout, and into mList, the window's
// set of children.
WXDiffractionSingleCrystal::WXDiffractionSingleCrystal(wxWindow* parent,
                                                       DiffractionDataSingleCrystal* data)
   : WXRefinableObj(parent, data), mpFieldCrystal(nullptr), mpData(data), mChi2(0), mGoF(0),
     mRwp(0), mRp(0), mpGraph(nullptr), mGraphIdObs(0), mGraphIdCalc(0)
{
   if (mpWXTitle != nullptr)
   {
      mpWXTitle->SetForegroundColour(wxColour(255, 0, 0));
      mpWXTitle->SetFieldSize(400, -1);
   }
   mpMenuBar->AddMenu("File", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_EXPORT_TABLE, "Save HKL Iobs Icalc (text)");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_EXPORT_FCALC, "Save HKL Fcalc (text)");
   mpMenuBar->AddMenuSeparator(ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_GENERATE, "Simulation mode (generate HKL list)");
   mpMenuBar->AddMenuSeparator(ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_IMPORT_IOBS, "Import HKL Iobs");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_IMPORT_IOBS_SIGMA, "Import HKL Iobs Sigma");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_SC_IMPORT_GROUPED,
                          "Import Reflections with group intensity");
   mpMenuBar->AddMenu("Radiation", ID_SC_MENU_RADIATION);
   for (int i = 0; i < 16; ++i)
   {
      mpMenuBar->AddMenuItem(ID_SC_MENU_RADIATION, ID_SC_RADIATION_FIRST + i,
                             RadiationMenuItem(kSingleCrystalRadiationItems, i));
      // Separators after items 2 and 3 set the free wavelength entry apart from the radiation
      // types above it and the tubes below it.
      if (i == 2 || i == 3) mpMenuBar->AddMenuSeparator(ID_SC_MENU_RADIATION);
      Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuSelectRadiation, this,
           ID_SC_RADIATION_FIRST + i);
   }
   mpMenuBar->AddMenu("Data", ID_SC_MENU_DATA);
   mpMenuBar->AddMenuItem(ID_SC_MENU_DATA, ID_SC_SHOW_GRAPH, "Show Graph");
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   // The radiation may yield no window, in which case the row is left out.
   if (WXCrystObjBasic* radiation = TokenObjWindow(data->GetRadiation().WXCreate(this)))
   {
      mpSizer->Add(radiation, 0, 0, 0);
      mList.Add(radiation);
   }
   mpFieldCrystal = new WXFieldChoice(this, ID_SC_CHOOSE_CRYSTAL, "Crystal:", 300);
   mpSizer->Add(mpFieldCrystal, 0, 0, 0);
   mList.Add(mpFieldCrystal);
   // The limit is reachable only through model calls, hence the accessor field. Both lambdas test
   // mpData when they run, because DetachModel sets it to null while the field still exists.
   WXFieldAccessor* maxStol = new WXFieldAccessor(
      this, "Max Sin(theta)/lambda:", -1,
      [this]() { return mpData != nullptr ? mpData->GetMaxSinThetaOverLambda() : REAL(0); },
      [this](REAL v)
      {
         if (mpData != nullptr) mpData->SetMaxSinThetaOverLambda(v);
      },
      50);
   mpSizer->Add(maxStol, 0, 0, 0);
   mList.Add(maxStol);
   // The row points straight at these four members, which SyncFromModel overwrites.
   AddStatisticsRow(this, mpSizer, mList,
                    {{"Chi^2", &mChi2, 100, nullptr},
                     {"GoF", &mGoF, 70, nullptr},
                     {"Rwp", &mRwp, 70, nullptr},
                     {"Rp", &mRp, 70, nullptr}});

   Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuExportReflectionTable, this,
        ID_SC_EXPORT_TABLE);
   Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuExportStructureFactors, this,
        ID_SC_EXPORT_FCALC);
   Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuGenerateReflections, this, ID_SC_GENERATE);
   // One handler serves the three imports and tells them apart by the event id.
   for (const int id : {ID_SC_IMPORT_IOBS, ID_SC_IMPORT_IOBS_SIGMA, ID_SC_IMPORT_GROUPED})
      Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuImportReflections, this, id);
   Bind(wxEVT_MENU, &WXDiffractionSingleCrystal::OnMenuShowGraph, this, ID_SC_SHOW_GRAPH);
   Bind(wxEVT_BUTTON, &WXDiffractionSingleCrystal::OnChooseCrystal, this, ID_SC_CHOOSE_CRYSTAL);

   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
}

// The graph's frame is a child of this window and can outlast this destructor body. Clearing the
// graph's owner here keeps its destructor from calling back into a half-destroyed window. The cast
// gives the template its Model type; as the pointer is null, mpData is left alone.
WXDiffractionSingleCrystal::~WXDiffractionSingleCrystal()
{
   ReleaseGraph(mMutex, mpGraph, static_cast<DiffractionDataSingleCrystal**>(nullptr));
}

// The pointer is cleared only if it still names this graph, so a late message from an older graph
// cannot drop a newer one.
void WXDiffractionSingleCrystal::NotifyGraphDeleted(WXDiffractionSingleCrystalGraph* graph)
{
   ForgetGraph(mMutex, mpGraph, graph);
}

// ReleaseGraph clears mpGraph and mpData under a single lock, so a synchronisation in another
// thread sees both or neither. mpData is cleared even when no graph is open. The frame is
// destroyed after the graph has lost its owner, so its destructor does not call back.
void WXDiffractionSingleCrystal::DetachModel()
{
   if (WXDiffractionSingleCrystalGraph* graph = ReleaseGraph(mMutex, mpGraph, &mpData))
      if (wxWindow* frame = graph->GetParent()) frame->Destroy();
   WXRefinableObj::DetachModel();
}

// May run in the main thread or in a worker. The copies are made in an inner scope, so the mutex
// is free again before the base class is called with the same lockMutex flag.
void WXDiffractionSingleCrystal::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // Pending input sits in GUI controls, which only the main thread may touch.
      if (wxThread::IsMain()) CommitPendingInput();
      if (mpData != nullptr)
      {
         mChi2 = mpData->GetChi2();
         const long nbObs = mpData->HasObservedData() ? long(mpData->GetIobs().numElements()) : 0;
         // Chi^2 per observed intensity, with no correction for the number of refined parameters:
         // a Chi^2 of 150 over 100 intensities gives 1.5. Without observed data it is 0, which
         // avoids a division by zero.
         mGoF = nbObs > 0 ? mChi2 / REAL(nbObs) : 0;
         mRwp = mpData->GetRw();
         mRp = mpData->GetR();
         // The calculated intensities are requested here only while a graph is open to show them.
         if (mpGraph != nullptr)
         {
            mpData->ComputeCalcIntensities();
            mpData->CalcSinThetaLambda();
            const RealVector& calc = mpData->GetIcalc();
            const RealVector& stol = mpData->GetSinThetaOverLambda();
            const RealVector& obs = mpData->GetIobs();
            // The calculated list sets the number of points. A negative count is treated as 0.
            const size_t n = size_t(std::max(0, int(calc.numElements())));
            mX.assign(n, 0);
            mCalc.assign(n, 0);
            mObs.clear();
            // Simulated data have no observed intensities: the "Iobs" curve stays empty.
            const bool hasObs = mpData->HasObservedData() && size_t(obs.numElements()) >= n;
            for (size_t i = 0; i < n; ++i)
            {
               // The abscissa is 2 sin(theta)/lambda, which equals 1/d: a stored 0.25 is plotted
               // at 0.5. Reflections beyond the end of the stored list are put at 0.
               mX[i] = i < size_t(stol.numElements()) ? 2 * stol(int32_t(i)) : 0;
               mCalc[i] = calc(int32_t(i));
               if (hasObs) mObs.push_back(obs(int32_t(i)));
            }
         }
      }
   }
   WXRefinableObj::SyncFromModel(refreshControls, lockMutex);
}

// Works from the members filled by SyncFromModel, under the same mutex, so the curves match one
// synchronisation.
void WXDiffractionSingleCrystal::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // The model is asked for its crystal only after HasCrystal; with none, the field keeps its
      // text.
      if (mpData != nullptr && mpData->HasCrystal())
         mpFieldCrystal->SetValue(mpData->GetCrystal().GetName());
      if (mpGraph != nullptr)
      {
         // The observed curve needs as many abscissas as ordinates. With 120 calculated points and
         // no observed ones, mX has 120 entries, mObs has 0, and xObs is empty too.
         const std::vector<double> xObs(mX.begin(),
                                        mX.begin() + long(std::min(mX.size(), mObs.size())));
         mpGraph->SetCurveData(mGraphIdObs, xObs, mObs);
         mpGraph->SetCurveData(mGraphIdCalc, mX, mCalc);
         mpGraph->RefreshGraph();
      }
   }
   WXRefinableObj::RefreshControls(lockMutex);
}

// Pending input is committed before the file is written, so that a value just typed counts in the
// export.
void WXDiffractionSingleCrystal::OnMenuExportReflectionTable(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.txt", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   try
   {
      mpData->WriteReflectionTable(name);
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Save failed");
   }
}

// Has two ways to fail: an exception from the model, reported with its own message, and a stream
// error, reported with the file name.
void WXDiffractionSingleCrystal::OnMenuExportStructureFactors(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   WXFileDialog dlg(this, "Choose a file", "", "", "*.txt", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   std::ofstream out(name.c_str());
   try
   {
      // A file that could not be opened is skipped here; its failed state is picked up after the
      // close.
      if (out) mpData->PrintStructureFactorsDetail(out);
   }
   catch (const DelmoraException& e)
   {
      out.close();
      ShowExclamation(this, e.GetMessage(), "Save failed");
      return;
   }
   out.close();
   // Tested after the close, because closing flushes the buffer and a full disk may show up only
   // then.
   const bool failed = !out;
   if (mpData->HasCrystal()) mpData->GetCrystal().GetComponentList().Print();
   if (failed) ShowExclamation(this, "Could not write the file:\n" + name, "Save failed");
}

// Cancelling either dialog leaves the reflection list untouched, since the model is called only
// after both answers.
void WXDiffractionSingleCrystal::OnMenuGenerateReflections(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   wxTextEntryDialog thetaDlg(this, "Theta Max", "Enter maximum Theta (degrees)", "50",
                              wxOK | wxCANCEL);
   if (thetaDlg.ShowModal() != wxID_OK) return;
   const double thetaMax = ParseLeadingDouble(FromWx(thetaDlg.GetValue()));
   wxArrayString choices;
   choices.Add("all reflections (keep Friedel&Bijvoet mates)");
   choices.Add("only unique reflections");
   wxSingleChoiceDialog dlg(this, "Choose method", "Choose method for Reflection generation",
                            choices);
   if (dlg.ShowModal() != wxID_OK) return;
   // Depends on the order of the choices above: index 1 is "only unique reflections".
   const bool unique = dlg.GetSelection() == 1;
   try
   {
      // The factor is pi/180, as the model is given radians: 50 degrees become about 0.8727. The
      // angle is theta, not 2 theta.
      mpData->GenHKLFullSpace(REAL(thetaMax * 0.017453292519943295), unique);
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Simulation mode");
   }
}

void WXDiffractionSingleCrystal::OnMenuImportReflections(wxCommandEvent& event)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   const int id = event.GetId();
   const bool grouped = id == ID_SC_IMPORT_GROUPED;
   WXFileDialog dlg(this, grouped ? "Choose data file" : "Choose file to import from", "", "",
                    "*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   long count = 0;
   // Only the two plain formats are given a reflection count; the grouped import is called with
   // the file name alone.
   if (!grouped)
   {
      wxTextEntryDialog countDlg(this, "Number of reflections",
                                 "Enter The number of reflections to import", "50",
                                 wxOK | wxCANCEL);
      if (countDlg.ShowModal() != wxID_OK) return;
      count = ParseLeadingLong(FromWx(countDlg.GetValue()));
   }
   try
   {
      if (grouped)
         mpData->ImportGroupedHklIobs(name);
      else if (id == ID_SC_IMPORT_IOBS)
         mpData->ImportHklIobs(name, int(count));
      else
         mpData->ImportHklIobsSigma(name, int(count));
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Import failed");
      // A failed import leaves without the window refresh below.
      return;
   }
   mpData->RefreshWindow();
}

// Items 0 to 2 change the radiation type, item 3 asks for a wavelength, and the rest go to the
// tube table. A cancelled or refused wavelength returns before the final synchronisation.
void WXDiffractionSingleCrystal::OnMenuSelectRadiation(wxCommandEvent& event)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   Radiation& radiation = mpData->GetRadiation();
   const int item = event.GetId() - ID_SC_RADIATION_FIRST;
   switch (item)
   {
      case 0:
         mpData->SetRadiationType(0);
         break;
      case 1:
         mpData->SetRadiationType(1);
         break;
      case 2:
         mpData->SetRadiationType(2);
         break;
      case 3:
      {
         double lambda = 0;
         if (!AskWavelength(this, "new Wavelength)", "Enter new Wavelength (Angstroems)", lambda))
            return;
         radiation.SetWavelength(REAL(lambda));
         break;
      }
      default:
         // Takes items 4 to 15; any other number is turned down by SetTubeWavelength and changes
         // nothing.
         if (!SetTubeWavelength(radiation, item)) return;
   }
   SyncFromModel(true, true);
}

// Allows one graph at a time: a second request does nothing until the first graph has gone and
// NotifyGraphDeleted has cleared mpGraph. A data set without reflections opens no frame.
void WXDiffractionSingleCrystal::OnMenuShowGraph(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpData == nullptr || mpGraph != nullptr || mpData->GetReflectionCount() == 0) return;
   wxFrame* frame = new wxFrame(this, -1, ToWx(mpData->GetName()), wxDefaultPosition,
                                wxSize(500, 300), wxDEFAULT_FRAME_STYLE, "frame");
   WXDiffractionSingleCrystalGraph* graph = new WXDiffractionSingleCrystalGraph(frame, this);
   {
      // The pointer and both curve ids are set under one lock, so a concurrent RefreshControls
      // cannot find the graph while its ids are still unset.
      wxMutexLocker lock(mMutex);
      mpGraph = graph;
      mGraphIdObs = graph->AddCurve("Iobs");
      mGraphIdCalc = graph->AddCurve("Icalc");
   }
   wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
   sizer->Add(graph, 1, wxEXPAND);
   frame->SetSizer(sizer);
   frame->Show(true);
   // Must follow the assignment of mpGraph, because SyncFromModel fills the curve data only when a
   // graph is present. Scaling comes after it, since the axes need those data.
   SyncFromModel(true, true);
   graph->AutoScale(true, true, true);
   graph->RefreshGraph();
}

// A null result means that no crystal was picked, and the data set keeps its present one.
void WXDiffractionSingleCrystal::OnChooseCrystal(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpData == nullptr) return;
   int index = -1;
   Crystal* crystal =
      ChooseRegistryObjectDialog(gCrystalRegistry, this, "Choose a Crystal Structure:", index);
   if (crystal == nullptr) return;
   mpData->SetCrystal(*crystal);
   SyncFromModel(true, true);
}

} // namespace Delmora
