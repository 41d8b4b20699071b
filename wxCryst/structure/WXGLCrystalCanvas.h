// The OpenGL view of a crystal: camera, keys, mouse, popup menu, labels, Fourier-map
// contour surfaces and POV-Ray export.
#ifndef WXCRYST_WXGLCRYSTALCANVAS_H
#define WXCRYST_WXGLCRYSTALCANVAS_H

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/menu.h>

#include "wxCryst/structure/CrystalGLDisplay.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/GLViewState.h"

namespace Delmora
{
class Crystal;

/// Run-time ids of the "&Update" command and of the redraw request.
extern const int ID_GL_MENU_UPDATE;
extern const int ID_GL_REDRAW_REQUEST;

/// Font list base of the view whose context was made current last (GLPrintLabel uses it).
extern unsigned gGLFontListBase;

/// One contour surface as drawn.
struct FourierMapContour
{
   unsigned list = 0;
   float red = 1, green = 0, blue = 0, alpha = 0.5f;
   bool wireframe = true;
   std::string name;
   void Draw() const;
};

class WXGLCrystalCanvas : public wxGLCanvas, public CrystalGLViewLink
{
public:
   WXGLCrystalCanvas(wxFrame* parent, CrystalGLDisplay& display);
   ~WXGLCrystalCanvas() override;

   bool MakeCurrent() override;
   void PostUpdateRequest(uint64_t seq) override;
   void PostRedrawRequest() override;
   void GetDisplayLimits(float limits[6]) const override;

   const Crystal& GetCrystal() const { return mDisplay.GetCrystal(); }
   CrystalGLDisplay& GetDisplay() { return mDisplay; }
   GLViewState& GetViewState() { return mView; }
   bool IsGLReady() const { return mGLReady; }
   wxMenu* GetPopupMenu() { return mpPopupMenu.get(); }
   /// Enables the popup items by the crystal's being-optimised flag (before it pops up).
   void UpdatePopupState();

   /// Takes the map and adds its first contour surface.
   void AddFourierMap(std::unique_ptr<FourierMap> map);
   /// Adds a contour surface of a loaded map.
   void AddContour(const FourierMap* map, float value, const float rgba[4], bool wireframe);
   size_t GetMapCount() const { return mMaps.size(); }
   size_t GetContourCount() const { return mContours.size(); }
   const FourierMapContour& GetContour(size_t i) const { return *mContours[i].contour; }
   float GetContourValue(size_t i) const { return mContours[i].value; }
   void SetContourValue(size_t i, float value);
   void SetContourColour(size_t i, float r, float g, float b);
   /// Re-triangulates every contour surface.
   void BuildContourLists();
   /// Deletes every map and contour surface.
   void UnloadFourierMaps();
   /// Triangles of the last compiled contour list.
   size_t GetLastTriangleCount() const { return mLastTriangleCount; }

   /// Writes the POV-Ray scene of the current view; false when the file cannot be written.
   bool ExportPovScene(const std::string& fileName) const;
   /// The status text (centre and map values).
   std::string GetStatusText() const;
   /// The colour buffer as last drawn (after a paint).
   wxImage ReadPixels();

   // Commands of the popup menu and events
   void OnPaint(wxPaintEvent& event);
   void OnSize(wxSizeEvent& event);
   void OnMouse(wxMouseEvent& event);
   void OnKeyDown(wxKeyEvent& event);
   void OnChar(wxKeyEvent& event);
   void OnUpdate(wxCommandEvent& event);
   void OnChangeLimits(wxCommandEvent& event);
   void OnShowCrystal(wxCommandEvent& event);
   void OnShowAtomLabels(wxCommandEvent& event);
   void OnShowCursor(wxCommandEvent& event);
   void OnSetViewCentre(wxCommandEvent& event);
   void OnExportPovScene(wxCommandEvent& event);
   void OnLoadFourierGRD(wxCommandEvent& event);
   void OnLoadFourierDSN6(wxCommandEvent& event);
   void OnChangeContourValue(wxCommandEvent& event);
   void OnAddContourValue(wxCommandEvent& event);
   void OnShowFourier(wxCommandEvent& event);
   void OnChangeFourierColour(wxCommandEvent& event);
   void OnToggleWireframe(wxCommandEvent& event);
   void OnUnloadFourierMaps(wxCommandEvent& event);
   void OnChangeFourierLimits(wxCommandEvent& event);

   /// Ids of the popup items (run-time ids).
   static int IdChangeLimits();
   static int IdFullCell();
   static int IdAsymmetricUnit();
   static int IdShowCrystal();
   static int IdShowLabels();
   static int IdShowCursor();
   static int IdSetViewCentre();
   static int IdPovray();
   static int IdLoadGRD();
   static int IdLoadDSN6();
   static int IdChangeContour();
   static int IdAddContour();
   static int IdShowFourier();
   static int IdFourierColour();
   static int IdWireframe();
   static int IdUnloadMaps();
   static int IdFourierLimits();

private:
   struct ContourEntry
   {
      const FourierMap* map;
      float value;
      std::unique_ptr<FourierMapContour> contour;
   };
   void InitGL();
   void Render();
   void ApplyProjection();
   void BuildGLFont();
   void BuildContourList(ContourEntry& entry);
   void LoadFourierMap(bool dsn6);
   void EnableMapItems(bool enable);
   int ChooseContour();
   int ChooseMap();
   void UnProject(float x, float y, float p[3]);

   wxFrame* mpParentFrame;
   CrystalGLDisplay& mDisplay;
   std::unique_ptr<wxGLContext> mpContext;
   bool mGLReady = false;
   GLViewState mView;
   float mLastMouseX = 0, mLastMouseY = 0;
   std::unique_ptr<wxMenu> mpPopupMenu;
   std::vector<std::unique_ptr<FourierMap>> mMaps;
   std::vector<ContourEntry> mContours;
   bool mFontReady = false;
   unsigned mFontListBase = 0;
   size_t mLastTriangleCount = 0;
};

/// A frame that shows a crystal's view (400 x 400, titled with the crystal's name, one status
/// field) and, when given one, owns the display of its lists.
class WXGLCrystalFrame : public wxFrame
{
public:
   WXGLCrystalFrame(wxWindow* parent, const Crystal& crystal, CrystalGLDisplay& display,
                    std::unique_ptr<CrystalGLDisplay> owned = nullptr);
   ~WXGLCrystalFrame() override;
   WXGLCrystalCanvas* GetCanvas() { return mpCanvas; }

private:
   std::unique_ptr<CrystalGLDisplay> mpOwnedDisplay;
   WXGLCrystalCanvas* mpCanvas;
};

/// Opens the 3D view of a crystal whose lists display owns (the crystal window's), shows it
/// and builds the lists. The frame belongs to the toolkit (closing it destroys the view).
WXGLCrystalCanvas* OpenCrystal3DView(CrystalGLDisplay& display, wxWindow* parent = nullptr);
/// Same, for a crystal without a window: the frame owns a display of its own.
WXGLCrystalCanvas* OpenCrystal3DView(const Crystal& crystal, wxWindow* parent = nullptr);

/// The maps named on the command line, shown with the first crystal of the registry:
/// prints the reading lines; false (after "Error reading Fourier file:" and the name, or a
/// message when no crystal was loaded) when one cannot be read.
bool OpenCommandLineFourierMaps(const std::vector<std::string>& grdNames,
                                const std::vector<std::string>& dsn6Names,
                                WXGLCrystalCanvas** canvas = nullptr);

} // namespace Delmora

#endif
