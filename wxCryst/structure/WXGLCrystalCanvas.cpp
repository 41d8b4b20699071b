/*
 * Draws a crystal in an OpenGL window, with Fourier map contours, atom labels, a cursor and the
 * display limits on top, and opens the frames that hold such a window. Menu, key and mouse
 * handlers change the view state, or the maps and contours, and then ask for a repaint; the paint
 * handler sets up OpenGL on its first run and draws the whole scene from that state. The crystal
 * and label lists come from the shared display object, which can also post update requests to the
 * window as queued events. Contours point into maps that the canvas owns, so the two are dropped
 * together. OpenGL work depends on the context having been made current first.
 */
#include "wxCryst/structure/WXGLCrystalCanvas.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <wx/busyinfo.h>
#include <wx/choicdlg.h>
#include <wx/colordlg.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/thread.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXIds.h"
#include "wxCryst/structure/GLFontText.h"
#include "wxCryst/structure/MarchingCubes.h"
#include "wxCryst/structure/POVRayScene.h"
#include "wxCryst/structure/Trackball.h"
#include "wxCryst/structure/ViewBoxCheck.h"
#include "wxCryst/structure/ViewDialogs.h"

namespace Delmora
{

const int ID_GL_MENU_UPDATE = TakeWindowId();
const int ID_GL_REDRAW_REQUEST = TakeWindowId();
// Base number of the font lists belonging to the view whose context was made current last. It is
// global because the label function is a plain function pointer with no access to a canvas; 0
// means that no font is available and labels are skipped.
unsigned gGLFontListBase = 0;

namespace
{
// The popup items, in menu order after "&Update".
enum PopupItem
{
   // The values are offsets into one block of window ids, so kItemCount must stay last: it gives
   // the size of the block to reserve.
   kChangeLimits,
   kFullCell,
   kAsymmetricUnit,
   kShowCrystal,
   kShowLabels,
   kShowCursor,
   kSetViewCentre,
   kPovray,
   kLoadGRD,
   kLoadDSN6,
   kChangeContour,
   kAddContour,
   kShowFourier,
   kFourierColour,
   kWireframe,
   kUnloadMaps,
   kFourierLimits,
   kItemCount
};

int ItemId(int item)
{
   // The block is reserved on the first call and kept for the rest of the run, so an item has the
   // same id in each view. With kPovray at offset 7, its id is first + 7.
   static const int first = TakeWindowIds(kItemCount);
   return first + item;
}

// The items that need a loaded map. EnableMapItems() greys them out or enables them as a group.
const int kMapItems[] = {kChangeContour, kAddContour, kShowFourier,  kFourierColour,
                         kWireframe,     kUnloadMaps, kFourierLimits};

/// Labels drawn with the font lists of the view made current last; bytes outside the
/// font draw nothing. The raster colour is the current colour, unlit.
void PrintLabelWithFontLists(const std::string& text)
{
   if (gGLFontListBase == 0) return;
   const std::vector<unsigned> offsets = GLFontListOffsets(text);
   if (offsets.empty()) return;
   // The list base is part of the OpenGL state and this function may run amid other drawing, so it
   // is saved here and put back after the text is drawn.
   glPushAttrib(GL_LIST_BIT);
   glListBase(gGLFontListBase);
   glCallLists(GLsizei(offsets.size()), GL_UNSIGNED_INT, offsets.data());
   glPopAttrib();
}

wxString MapLoadWildcard(bool dsn6)
{
   return dsn6 ? "Fourier Map files (*.DN6)|*.DN6;*.dn6;*.dsn6;*.DSN6"
               : "Fourier Map files (*.grd)|*.grd;*.GRD";
}
} // namespace

int WXGLCrystalCanvas::IdChangeLimits()
{
   return ItemId(kChangeLimits);
}
int WXGLCrystalCanvas::IdFullCell()
{
   return ItemId(kFullCell);
}
int WXGLCrystalCanvas::IdAsymmetricUnit()
{
   return ItemId(kAsymmetricUnit);
}
int WXGLCrystalCanvas::IdShowCrystal()
{
   return ItemId(kShowCrystal);
}
int WXGLCrystalCanvas::IdShowLabels()
{
   return ItemId(kShowLabels);
}
int WXGLCrystalCanvas::IdShowCursor()
{
   return ItemId(kShowCursor);
}
int WXGLCrystalCanvas::IdSetViewCentre()
{
   return ItemId(kSetViewCentre);
}
int WXGLCrystalCanvas::IdPovray()
{
   return ItemId(kPovray);
}
int WXGLCrystalCanvas::IdLoadGRD()
{
   return ItemId(kLoadGRD);
}
int WXGLCrystalCanvas::IdLoadDSN6()
{
   return ItemId(kLoadDSN6);
}
int WXGLCrystalCanvas::IdChangeContour()
{
   return ItemId(kChangeContour);
}
int WXGLCrystalCanvas::IdAddContour()
{
   return ItemId(kAddContour);
}
int WXGLCrystalCanvas::IdShowFourier()
{
   return ItemId(kShowFourier);
}
int WXGLCrystalCanvas::IdFourierColour()
{
   return ItemId(kFourierColour);
}
int WXGLCrystalCanvas::IdWireframe()
{
   return ItemId(kWireframe);
}
int WXGLCrystalCanvas::IdUnloadMaps()
{
   return ItemId(kUnloadMaps);
}
int WXGLCrystalCanvas::IdFourierLimits()
{
   return ItemId(kFourierLimits);
}

// Sets the materials at each call instead of storing them in the list, so a change of colour or of
// wireframe style needs a repaint but no new triangles. Back faces get a third of the front colour
// and are opaque: a red of 0.9 becomes 0.3 seen from behind.
void FourierMapContour::Draw() const
{
   // The list number stays 0 when the contour was built while the context could not be made
   // current.
   if (list == 0) return;
   glPushMatrix();
   glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
   const GLfloat front[] = {red, green, blue, alpha};
   const GLfloat back[] = {red / 3, green / 3, blue / 3, 1};
   const GLfloat none[] = {0, 0, 0, 0};
   const GLfloat zero[] = {0};
   glMaterialfv(GL_FRONT, GL_AMBIENT, front);
   glMaterialfv(GL_FRONT, GL_DIFFUSE, front);
   glMaterialfv(GL_FRONT, GL_SPECULAR, front);
   glMaterialfv(GL_FRONT, GL_EMISSION, none);
   glMaterialfv(GL_FRONT, GL_SHININESS, zero);
   glMaterialfv(GL_BACK, GL_AMBIENT, back);
   glMaterialfv(GL_BACK, GL_DIFFUSE, back);
   glMaterialfv(GL_BACK, GL_SPECULAR, back);
   glMaterialfv(GL_BACK, GL_SHININESS, zero);
   glCallList(list);
   // The polygon mode is global state; without this reset the atoms drawn after a wireframe
   // contour would be drawn as lines too.
   glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
   glPopMatrix();
}

namespace
{
// Double buffering is relied on twice: OnPaint() swaps the buffers, and ReadPixels() reads the
// back one.
wxGLAttributes CanvasAttributes()
{
   wxGLAttributes attributes;
   attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
   return attributes;
}
} // namespace

WXGLCrystalCanvas::WXGLCrystalCanvas(wxFrame* parent, CrystalGLDisplay& display)
   : wxGLCanvas(parent, CanvasAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                wxWANTS_CHARS, "GLCanvas"),
     mpParentFrame(parent), mDisplay(display)
{
   // Tells the toolkit that the paint handler covers the whole window, so it does not clear the
   // background first, which would flicker.
   SetBackgroundStyle(wxBG_STYLE_PAINT);
   mpContext = std::make_unique<wxGLContext>(this);
   SetGLPrintLabelFunction(&PrintLabelWithFontLists);

   // The asymmetric unit is the starting choice; the stored preference read further down may
   // replace it with the full cell.
   mView.SetAsymmetricUnitLimits(GetCrystal());
   mpPopupMenu = std::make_unique<wxMenu>("Crystal");
   wxMenu* m = mpPopupMenu.get();
   m->Append(ID_GL_MENU_UPDATE, "&Update");
   m->AppendSeparator();
   m->Append(IdChangeLimits(), "Change display &Limits");
   m->Append(IdFullCell(), "Show Full Unit Cell +0.1");
   m->Append(IdAsymmetricUnit(), "Show Asymmetric Unit Cell +0.1");
   m->AppendSeparator();
   m->Append(IdShowCrystal(), "Hide Crystal");
   m->Append(IdShowLabels(), "Hide Atom Labels");
   m->Append(IdShowCursor(), "Show Cursor");
   m->Append(IdSetViewCentre(), "Set view cntr and cursor pos.");
   m->Append(IdPovray(), "Create POVRay file");
   m->AppendSeparator();
   m->Append(IdLoadGRD(), "Load GRD Fourier Map");
   m->Append(IdLoadDSN6(), "Load DSN6 Fourier Map");
   m->Append(IdChangeContour(), "Change Contour Value");
   m->Append(IdAddContour(), "Add Contour Value");
   m->Append(IdShowFourier(), "Hide Fourier Map");
   m->Append(IdFourierColour(), "Change Fourier Color");
   m->Append(IdWireframe(), "Toggle WireFrame/Filled");
   m->Append(IdUnloadMaps(), "Unload Fourier Map(s)");
   m->Append(IdFourierLimits(), "Change Fourier Limits");
   EnableMapItems(false);

   // Preferences (configuration store)
   if (wxConfigBase* config = wxConfigBase::Get(false))
   {
      // A preference that is not in the store yet is written with its default, so that it exists
      // there from then on.
      const wxString asymKey = "Crystal/BOOL/Default-display only asymmetric unit cell in 3D view";
      const wxString labelKey = "Crystal/BOOL/Default-display atom names in 3D view";
      bool asym = true;
      if (config->HasEntry(asymKey))
         config->Read(asymKey, &asym);
      else
         config->Write(asymKey, true);
      if (!asym) mView.SetFullCellLimits();
      if (config->HasEntry(labelKey))
         config->Read(labelKey, &mView.showLabels);
      else
         config->Write(labelKey, mView.showLabels);
      m->SetLabel(IdShowLabels(), mView.showLabels ? "Hide Atom Labels" : "Show Atom Labels");
   }

   Bind(wxEVT_PAINT, &WXGLCrystalCanvas::OnPaint, this);
   Bind(wxEVT_SIZE, &WXGLCrystalCanvas::OnSize, this);
   // The empty handler swallows the erase event; Render() clears the whole window itself.
   Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
   for (const wxEventTypeTag<wxMouseEvent>& t :
        {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN,
         wxEVT_RIGHT_UP, wxEVT_MOTION, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK,
         wxEVT_LEAVE_WINDOW, wxEVT_ENTER_WINDOW, wxEVT_MOUSEWHEEL})
      Bind(t, &WXGLCrystalCanvas::OnMouse, this);
   // Both key events are needed: keys that OnKeyDown() does not handle are skipped there and can
   // then arrive in OnChar() as characters.
   Bind(wxEVT_KEY_DOWN, &WXGLCrystalCanvas::OnKeyDown, this);
   Bind(wxEVT_CHAR, &WXGLCrystalCanvas::OnChar, this);
   Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnUpdate, this, ID_GL_MENU_UPDATE);
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeLimits, this, IdChangeLimits());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeLimits, this, IdFullCell());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeLimits, this, IdAsymmetricUnit());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnShowCrystal, this, IdShowCrystal());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnShowAtomLabels, this, IdShowLabels());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnShowCursor, this, IdShowCursor());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnSetViewCentre, this, IdSetViewCentre());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnExportPovScene, this, IdPovray());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnLoadFourierGRD, this, IdLoadGRD());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnLoadFourierDSN6, this, IdLoadDSN6());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeContourValue, this, IdChangeContour());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnAddContourValue, this, IdAddContour());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnShowFourier, this, IdShowFourier());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeFourierColour, this, IdFourierColour());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnToggleWireframe, this, IdWireframe());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnUnloadFourierMaps, this, IdUnloadMaps());
   Bind(wxEVT_MENU, &WXGLCrystalCanvas::OnChangeFourierLimits, this, IdFourierLimits());
   // An update-UI event with this id serves purely as a carrier for a repaint request, see
   // PostRedrawRequest().
   Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { Refresh(false); }, ID_GL_REDRAW_REQUEST);

   // Done last, so the display gets a view whose menu, limits and handlers are complete.
   mDisplay.AttachView(this);
}

// The context is made current before anything is released, because deleting display lists needs
// it. When the window is not on screen this fails and the explicit deletions are left out.
WXGLCrystalCanvas::~WXGLCrystalCanvas()
{
   const bool current = MakeCurrent();
   // Releases a worker waiting for this view before anything else goes.
   mDisplay.DetachView(this);
   mMaps.clear();
   if (current)
   {
      for (ContourEntry& e : mContours)
         if (e.contour->list != 0) glDeleteLists(e.contour->list, 1);
      if (mFontReady) glDeleteLists(mFontListBase, kGLFontCharCount);
   }
   // The lists behind this base are going away, so labels must stop using it. A view that is still
   // open puts its own base back the next time it makes its context current.
   if (gGLFontListBase == mFontListBase) gGLFontListBase = 0;
   mContours.clear();
}

// Gateway to the OpenGL calls of this class. It returns false while the window is not visible on
// screen, and callers then have to skip their drawing or list building. The first success also
// builds the font, and each success points the global label function at this view's font.
bool WXGLCrystalCanvas::MakeCurrent()
{
   if (!mpContext || !IsShownOnScreen()) return false;
   if (!SetCurrent(*mpContext)) return false;
   BuildGLFont();
   gGLFontListBase = mFontListBase;
   return true;
}

// Carries the request number in the event's extra long, from which OnUpdate() hands it back to the
// display. A click on the Update item arrives at the same handler with 0, the number used for
// direct rebuilds. wxQueueEvent takes ownership of the event and may be called from another
// thread.
void WXGLCrystalCanvas::PostUpdateRequest(uint64_t seq)
{
   wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, ID_GL_MENU_UPDATE);
   event->SetExtraLong(long(seq));
   wxQueueEvent(this, event);
}

// Queues the repaint instead of calling Refresh() here, so the window is touched later, when the
// event loop handles the event.
void WXGLCrystalCanvas::PostRedrawRequest()
{
   wxQueueEvent(this, new wxUpdateUIEvent(ID_GL_REDRAW_REQUEST));
}

void WXGLCrystalCanvas::GetDisplayLimits(float limits[6]) const
{
   std::copy(mView.displayLimits, mView.displayLimits + 6, limits);
}

// Compiles one display list per character, so that a string can be drawn with a single
// glCallLists. The list number is the base plus the character's distance from the first character
// of the font.
void WXGLCrystalCanvas::BuildGLFont()
{
   if (mFontReady) return;
   // Set before the outcome is known: if no lists can be reserved, the font is not tried again at
   // each MakeCurrent().
   mFontReady = true;
   mFontListBase = glGenLists(kGLFontCharCount);
   if (mFontListBase == 0) return;
   // Bold sans-serif glyphs of about 12 pixels, rasterised by the toolkit into bitmaps.
   wxFont font(wxFontInfo(wxSize(0, 12)).Family(wxFONTFAMILY_SWISS).Bold());
   // A small scratch bitmap, there because a memory DC needs one before it can measure text. The
   // height found with it is shared by the glyphs, while each glyph has its own width.
   wxBitmap probe(8, 8, 24);
   wxMemoryDC dc(probe);
   dc.SetFont(font);
   wxCoord cellW = 0, cellH = 0, descent = 0;
   dc.GetTextExtent("Mg", &cellW, &cellH, &descent);
   cellH = std::max<wxCoord>(cellH, 1);
   // Glyph rows are packed to whole bytes. With the default alignment of 4, OpenGL would expect
   // padding after each row and read the bits askew.
   glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   for (int c = kGLFontFirstChar; c <= kGLFontLastChar; ++c)
   {
      const wxString s(char(c), 1);
      wxCoord w = 0, h = 0;
      dc.GetTextExtent(s, &w, &h);
      w = std::max<wxCoord>(w, 1);
      wxBitmap bmp(w, cellH, 24);
      {
         wxMemoryDC glyph(bmp);
         glyph.SetBackground(*wxBLACK_BRUSH);
         glyph.Clear();
         glyph.SetFont(font);
         glyph.SetTextForeground(*wxWHITE);
         // Character 127 is a control code with no glyph. It still gets a list, a blank one, so
         // the numbering has no gap.
         if (c != 127) glyph.DrawText(s, 0, 0);
      }
      const wxImage image = bmp.ConvertToImage();
      // Rounds up to whole bytes: a glyph 9 pixels wide takes (9 + 7) / 8 = 2 bytes per row.
      const int rowBytes = (w + 7) / 8;
      std::vector<GLubyte> bits(size_t(rowBytes) * size_t(cellH), 0);
      // glBitmap wants the bottom row first and the leftmost pixel in the highest bit, so rows are
      // flipped. With a height of 14, image row 0 goes to row 13; pixel x = 10 sets bit 0x80 >> 2
      // = 0x20 in byte 1 of its row.
      for (int y = 0; y < cellH; ++y)
         for (int x = 0; x < w; ++x)
            if (image.GetRed(x, y) > 100 || image.GetGreen(x, y) > 100)
               bits[size_t(cellH - 1 - y) * size_t(rowBytes) + size_t(x / 8)] |=
                  GLubyte(0x80 >> (x % 8));
      glNewList(mFontListBase + unsigned(c - kGLFontFirstChar), GL_COMPILE);
      // The origin is raised by the descent, which puts the baseline on the raster position so
      // that tails hang below it. The raster position then moves right by w, ready for the next
      // character of the string.
      glBitmap(GLsizei(w), GLsizei(cellH), 0, GLfloat(descent), GLfloat(w), 0, bits.data());
      glEndList();
   }
}

// Runs once, from the first paint that has a current context, since these settings belong to the
// context and cannot be made in the constructor.
void WXGLCrystalCanvas::InitGL()
{
   glEnable(GL_DEPTH_TEST);
   glEnable(GL_LIGHTING);
   // Without two-sided lighting the darker back material that contours set would have no effect.
   glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
   const GLfloat ambient[] = {0.4f, 0.4f, 0.4f, 1}, diffuse[] = {0.6f, 0.6f, 0.6f, 1},
                 specular[] = {0.2f, 0.2f, 0.2f, 1}, position[] = {-10, 10, 10, 0};
   glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
   glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
   glLightfv(GL_LIGHT1, GL_SPECULAR, specular);
   // The last component of 0 makes this a direction, not a place. It is set before Render() loads
   // any view transformation, so the light stays fixed relative to the viewer while the crystal
   // turns.
   glLightfv(GL_LIGHT1, GL_POSITION, position);
   glEnable(GL_LIGHT1);
   glEnable(GL_NORMALIZE);
   glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
   glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
   TrackballRotation(mView.rotation, 0, 0, 0, 0);
   mView.SetSizeProjection();
   // The lists may not have been built before the view could make its context current.
   if (mDisplay.GetCrystalList() == 0) mDisplay.RebuildGLLists(0);
   PostRedrawRequest();
}

// Loads the perspective for the current window size and leaves the matrix mode at model-view,
// which the drawing code expects.
void WXGLCrystalCanvas::ApplyProjection()
{
   // The viewport is measured in physical pixels: a client width of 400 at a scale factor of 2
   // gives 800.
   const wxSize size = GetClientSize() * GetContentScaleFactor();
   // A collapsed window has no usable aspect ratio; going on would divide by zero.
   if (size.x < 1 || size.y < 1) return;
   glViewport(0, 0, size.x, size.y);
   glMatrixMode(GL_PROJECTION);
   glLoadIdentity();
   gluPerspective(mView.fieldOfView, double(size.x) / double(size.y), mView.nearPlane,
                  mView.farPlane);
   glMatrixMode(GL_MODELVIEW);
}

void WXGLCrystalCanvas::OnPaint(wxPaintEvent&)
{
   // Has to be created in the paint handler even when nothing is drawn, since it is what marks the
   // window area as repainted on some platforms.
   wxPaintDC dc(this);
   if (!MakeCurrent()) return;
   if (!mGLReady)
   {
      mGLReady = true;
      InitGL();
   }
   Render();
   SwapBuffers();
}

// Draws one complete frame into the back buffer without swapping, so that OnPaint() can show it
// and ReadPixels() can read it. The context must already be current and InitGL() must have run.
void WXGLCrystalCanvas::Render()
{
   ApplyProjection();
   const wxSize size = GetClientSize();
   float rot[16];
   QuaternionToMatrix(mView.rotation, rot);
   glClearColor(0, 0, 0, 1);
   glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
   glMatrixMode(GL_MODELVIEW);
   glLoadIdentity();
   // OpenGL applies these to a point in reverse order: first the shift, then the rotation about
   // the view centre, and last the move away from the eye by the view distance.
   glTranslatef(0, 0, -mView.viewDistance);
   glMultMatrixf(rot);
   glTranslatef(mView.viewShift[0], mView.viewShift[1], mView.viewShift[2]);

   // Overlay: the display limits, white and unlit, in window pixels.
   glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
   // The text must keep its plain colour and must not be hidden by, or hide, anything in depth.
   // The attribute push above brings both settings back after the overlay.
   glDisable(GL_LIGHTING);
   glDisable(GL_DEPTH_TEST);
   glMatrixMode(GL_PROJECTION);
   glPushMatrix();
   glLoadIdentity();
   gluOrtho2D(0, size.x, 0, size.y);
   glMatrixMode(GL_MODELVIEW);
   glPushMatrix();
   glLoadIdentity();
   // Has to come before glRasterPos, which takes over the current colour at the moment it is
   // called; a later change would not reach the text.
   glColor3f(1, 1, 1);
   const std::vector<std::string> lines = mView.OverlayLines();
   for (size_t i = 0; i < lines.size(); ++i)
   {
      // Lines run down from the top edge, 12 units apart: in a window 400 high the first baseline
      // is at 388 and the second at 376.
      glRasterPos2i(2, size.y - 12 * int(i + 1));
      GLPrintLabel(lines[i]);
   }
   glPopMatrix();
   glMatrixMode(GL_PROJECTION);
   glPopMatrix();
   glMatrixMode(GL_MODELVIEW);
   glPopAttrib();

   if (mView.showMaps)
   {
      glPushMatrix();
      const float* L = mView.displayLimits;
      // The middle of the display limits, turned from fractional to Cartesian coordinates in
      // place, is moved to the origin. Limits of -0.1 to 1.1 along an axis give 0.5 there. The
      // matrix push around this keeps the offset away from the crystal drawn next.
      REAL c[3] = {(L[0] + L[1]) / 2, (L[2] + L[3]) / 2, (L[4] + L[5]) / 2};
      GetCrystal().FractToCart(c[0], c[1], c[2]);
      glTranslatef(-c[0], -c[1], -c[2]);
      for (const ContourEntry& e : mContours) e.contour->Draw();
      glPopMatrix();
   }
   if (mView.showCrystal)
   {
      mDisplay.CallCrystalList();
      if (mView.showLabels)
      {
         glLoadIdentity();
         glColor3f(1, 1, 1);
         // The labels repeat the view transformation with a small offset: 0.3 to the left and 1
         // unit nearer to the eye. At a view distance of 10 they are placed at -9 instead of -10,
         // which helps to keep them in front of their atoms.
         glTranslatef(-0.3f, 0, 1 - mView.viewDistance);
         glMultMatrixf(rot);
         glTranslatef(mView.viewShift[0], mView.viewShift[1], mView.viewShift[2]);
         mDisplay.CallLabelList();
      }
   }
   if (mView.showCursor)
   {
      glLoadIdentity();
      // The view shift is left out on purpose of the position: the cross marks the centre that the
      // crystal turns about, so it rotates with the crystal but stays put when the crystal is
      // shifted.
      glTranslatef(0, 0, -mView.viewDistance);
      glMultMatrixf(rot);
      const GLfloat zero[] = {0, 0, 0, 0}, white[] = {1, 1, 1, 1}, shine[] = {0};
      glMaterialfv(GL_FRONT, GL_AMBIENT, zero);
      glMaterialfv(GL_FRONT, GL_DIFFUSE, zero);
      glMaterialfv(GL_FRONT, GL_SPECULAR, zero);
      // Lines have no normals for the lighting to work with, so the cross shines by its own
      // emission.
      glMaterialfv(GL_FRONT, GL_EMISSION, white);
      glMaterialfv(GL_FRONT, GL_SHININESS, shine);
      glBegin(GL_LINES);
      glVertex3f(-1, 0, 0);
      glVertex3f(1, 0, 0);
      glVertex3f(0, -1, 0);
      glVertex3f(0, 1, 0);
      glVertex3f(0, 0, -1);
      glVertex3f(0, 0, 1);
      glEnd();
      // Materials persist between draws; left on, the emission would make whatever is drawn later
      // without setting its own glow white.
      glMaterialfv(GL_FRONT, GL_EMISSION, zero);
   }
   if (mpParentFrame != nullptr && mpParentFrame->GetStatusBar() != nullptr)
      mpParentFrame->SetStatusText(ToWx(GetStatusText()), 0);
   glFlush();
}

std::string WXGLCrystalCanvas::GetStatusText() const
{
   std::vector<const FourierMap*> maps;
   for (const auto& m : mMaps) maps.push_back(m.get());
   return mView.StatusText(GetCrystal(), maps);
}

// Returns an invalid image when the view has not been painted yet, cannot be made current or has
// no area, so callers should test the result.
wxImage WXGLCrystalCanvas::ReadPixels()
{
   const wxSize size = GetClientSize() * GetContentScaleFactor();
   if (!mGLReady || !MakeCurrent() || size.x < 1 || size.y < 1) return wxImage();
   // Drawn again into the back buffer, which is read before any swap.
   Render();
   glFinish();
   std::vector<unsigned char> rgb(size_t(size.x) * size_t(size.y) * 3);
   // Rows are stored without padding. A row 3 pixels wide takes 9 bytes; with the default
   // alignment of 4 OpenGL would write 12 and run past the buffer.
   glPixelStorei(GL_PACK_ALIGNMENT, 1);
   glReadBuffer(GL_BACK);
   glReadPixels(0, 0, size.x, size.y, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
   wxImage image(size.x, size.y);
   // OpenGL delivers the bottom row first and wxImage wants the top row first. With a height of
   // 100, image row 0 is copied from row 99 of the buffer.
   for (int y = 0; y < size.y; ++y)
      std::copy(rgb.begin() + long(size_t(size.y - 1 - y) * size_t(size.x) * 3),
                rgb.begin() + long(size_t(size.y - y) * size_t(size.x) * 3),
                image.GetData() + size_t(y) * size_t(size.x) * 3);
   return image;
}

// When the context is not available just the repaint is requested; Render() loads the projection
// itself for each frame.
void WXGLCrystalCanvas::OnSize(wxSizeEvent&)
{
   if (MakeCurrent())
   {
      mView.SetSizeProjection();
      ApplyProjection();
   }
   Refresh(false);
}

// Maps digits, letters and keypad keys to view steps. Key-down events report letters in upper case
// whatever the Shift state, so one case label per letter is enough. Handled keys are not skipped,
// which keeps them from also coming through OnChar() and acting twice.
void WXGLCrystalCanvas::OnKeyDown(wxKeyEvent& event)
{
   ViewKey key;
   switch (event.GetKeyCode())
   {
      case '8':
      case 'R':
      case WXK_NUMPAD8:
         key = ViewKey::RotateUp;
         break;
      case '2':
      case 'C':
      case WXK_NUMPAD2:
         key = ViewKey::RotateDown;
         break;
      case '4':
      case 'D':
      case WXK_NUMPAD4:
         key = ViewKey::RotateLeft;
         break;
      case '6':
      case 'F':
      case WXK_NUMPAD6:
         key = ViewKey::RotateRight;
         break;
      case WXK_INSERT:
      case WXK_NUMPAD_INSERT:
         key = ViewKey::ShiftYUp;
         break;
      case WXK_DELETE:
      case WXK_NUMPAD_DELETE:
         key = ViewKey::ShiftYDown;
         break;
      case WXK_END:
      case WXK_NUMPAD_END:
         key = ViewKey::ShiftXUp;
         break;
      case WXK_HOME:
      case WXK_NUMPAD_HOME:
         key = ViewKey::ShiftXDown;
         break;
      case WXK_PAGEDOWN:
      case WXK_NUMPAD_PAGEDOWN:
         key = ViewKey::ShiftZUp;
         break;
      case WXK_PAGEUP:
      case WXK_NUMPAD_PAGEUP:
         key = ViewKey::ShiftZDown;
         break;
      case WXK_NUMPAD_ADD:
         key = ViewKey::ZoomIn;
         break;
      case WXK_NUMPAD_SUBTRACT:
         key = ViewKey::ZoomOut;
         break;
      default:
         // "+" and "-" of the main keyboard arrive as characters.
         event.Skip();
         return;
   }
   mView.ApplyKey(key);
   Refresh(false);
}

void WXGLCrystalCanvas::OnChar(wxKeyEvent& event)
{
   const int code = event.GetKeyCode();
   if (code == '+')
      mView.ApplyKey(ViewKey::ZoomIn);
   else if (code == '-')
      mView.ApplyKey(ViewKey::ZoomOut);
   else if (code == '8' || code == '2' || code == '4' || code == '6')
   {
      // A character event sent alone (no key-down before it).
      wxKeyEvent down(event);
      // The copy is passed straight to OnKeyDown(), so the digits keep a single mapping; that call
      // also asks for the repaint, hence the return.
      down.SetEventType(wxEVT_KEY_DOWN);
      OnKeyDown(down);
      return;
   }
   else
   {
      event.Skip();
      return;
   }
   Refresh(false);
}

// Turns a mouse position into a point of the model, lying in the plane through the view centre
// parallel to the screen. A mouse position has no depth, so the depth is borrowed from the
// projected centre. The result undoes the rotation and then the view shift.
void WXGLCrystalCanvas::UnProject(float x, float y, float p[3])
{
   MakeCurrent();
   glMatrixMode(GL_MODELVIEW);
   glPushMatrix();
   glLoadIdentity();
   glTranslatef(0, 0, -mView.viewDistance);
   GLdouble model[16], proj[16];
   GLint viewport[4];
   glGetDoublev(GL_MODELVIEW_MATRIX, model);
   glGetDoublev(GL_PROJECTION_MATRIX, proj);
   glGetIntegerv(GL_VIEWPORT, viewport);
   glPopMatrix();
   GLdouble wx, wy, wz, X, Y, Z;
   gluProject(0, 0, 0, model, proj, viewport, &wx, &wy, &wz);
   gluUnProject(x, y, wz, model, proj, viewport, &X, &Y, &Z);
   float m[16];
   QuaternionToMatrix(mView.rotation, m);
   // Mouse y grows downwards and OpenGL's y upwards. In a viewport 400 high, y = 100 is above the
   // middle for the mouse but unprojects as far below it; changing the sign of Y puts the point
   // back above.
   const float v[3] = {float(X), float(-Y), float(Z)};
   // Inverse (transpose) of the column-major rotation.
   for (int i = 0; i < 3; ++i)
      p[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] - mView.viewShift[i];
}

void WXGLCrystalCanvas::OnMouse(wxMouseEvent& event)
{
   // Returning here keeps a leave event from overwriting the last position, which the next drag
   // step is measured from.
   if (event.Leaving()) return;
   const float x = float(event.GetX()), y = float(event.GetY());
   if (event.Dragging())
   {
      const wxSize size = GetClientSize();
      const float w = float(size.x), h = float(size.y);
      if (event.LeftIsDown())
      {
         if (event.ShiftDown())
         {
            // Both points are computed before the shift is changed, so the shift inside each of
            // them cancels in the difference and the crystal follows the mouse. Updating between
            // the two calls would make it jump.
            float p0[3], p1[3];
            UnProject(mLastMouseX, mLastMouseY, p0);
            UnProject(x, y, p1);
            for (int d = 0; d < 3; ++d) mView.viewShift[d] += p1[d] - p0[d];
         }
         else
            mView.DragRotate(mLastMouseX, mLastMouseY, x, y, w, h);
         Refresh(false);
      }
      // DragZoom() reports whether there is anything to apply; the projection is reloaded just in
      // that case.
      if (event.MiddleIsDown() && mView.DragZoom(mLastMouseX, mLastMouseY, x, y, w, h))
      {
         MakeCurrent();
         ApplyProjection();
         Refresh(false);
      }
   }
   if (event.RightDown())
   {
      UpdatePopupState();
      PopupMenu(mpPopupMenu.get(), event.GetPosition());
   }
   // Recorded for moves without a button too, so the first step of a drag starts from where the
   // mouse was last seen.
   mLastMouseX = x;
   mLastMouseY = y;
}

// Called just before the menu opens, because an optimisation may have started or ended since the
// last time. These items are greyed out while one is running.
void WXGLCrystalCanvas::UpdatePopupState()
{
   const bool optimised = GetCrystal().IsBeingOptimized();
   for (const int id : {ID_GL_MENU_UPDATE, IdPovray(), IdLoadGRD(), IdLoadDSN6()})
      mpPopupMenu->Enable(id, !optimised);
}

void WXGLCrystalCanvas::OnUpdate(wxCommandEvent& event)
{
   mDisplay.RebuildGLLists(uint64_t(event.GetExtraLong()));
}

// Serves three menu items, told apart by their id: two preset limits and a dialog. Cancelling the
// dialog returns before anything has changed.
void WXGLCrystalCanvas::OnChangeLimits(wxCommandEvent& event)
{
   CommitPendingInput();
   if (event.GetId() == IdFullCell())
      mView.SetFullCellLimits();
   else if (event.GetId() == IdAsymmetricUnit())
      mView.SetAsymmetricUnitLimits(GetCrystal());
   else
   {
      const float* L = mView.displayLimits;
      UserSelectBoundingBox dialog(
         this, "Set bounding box for display of\natoms (fractional coordinates)", L[0], L[1], L[2],
         L[3], L[4], L[5]);
      if (dialog.ShowModal() != wxID_OK) return;
      std::copy(dialog.GetBox(), dialog.GetBox() + 6, mView.displayLimits);
      if (!mContours.empty())
      {
         wxBusyInfo busy("Processing Fourier Map...");
         BuildContourLists();
      }
   }
   // While the crystal is optimised the worker's next update uses the new limits.
   mDisplay.RebuildGLLists(0);
   PostRedrawRequest();
}

// The label names what the next click will do, so it has to change together with the flag. The
// labels and cursor items work the same way; in each case the lists are kept and a repaint is
// enough.
void WXGLCrystalCanvas::OnShowCrystal(wxCommandEvent&)
{
   mView.showCrystal = !mView.showCrystal;
   mpPopupMenu->SetLabel(IdShowCrystal(), mView.showCrystal ? "Hide Crystal" : "Show Crystal");
   PostRedrawRequest();
}

void WXGLCrystalCanvas::OnShowAtomLabels(wxCommandEvent&)
{
   mView.showLabels = !mView.showLabels;
   mpPopupMenu->SetLabel(IdShowLabels(),
                         mView.showLabels ? "Hide Atom Labels" : "Show Atom Labels");
   PostRedrawRequest();
}

void WXGLCrystalCanvas::OnShowCursor(wxCommandEvent&)
{
   mView.showCursor = !mView.showCursor;
   mpPopupMenu->SetLabel(IdShowCursor(), mView.showCursor ? "Hide Cursor" : "Show Cursor");
   PostRedrawRequest();
}

// The dialog opens with the current centre, so accepting it unchanged asks for the same point
// again.
void WXGLCrystalCanvas::OnSetViewCentre(wxCommandEvent&)
{
   float c[3];
   mView.FractionalCentre(GetCrystal(), c);
   UserXYZBox dialog(this, "Set fractional coordinates for view\ncenter and cursor position", c[0],
                     c[1], c[2]);
   if (dialog.ShowModal() != wxID_OK) return;
   mView.SetViewCentre(GetCrystal(), dialog.GetPoint());
   Refresh(false);
}

// Passes on the map, level, colour and line style of each contour, not its display list, so this
// step needs no current OpenGL context. The transparency is not passed.
bool WXGLCrystalCanvas::ExportPovScene(const std::string& fileName) const
{
   std::vector<PovContour> contours;
   for (const ContourEntry& e : mContours)
   {
      PovContour c;
      c.map = e.map;
      c.value = e.value;
      c.rgb[0] = e.contour->red;
      c.rgb[1] = e.contour->green;
      c.rgb[2] = e.contour->blue;
      c.wireframe = e.contour->wireframe;
      contours.push_back(c);
   }
   return WritePovSceneFile(fileName, GetCrystal(), mView.ToPov(), contours);
}

void WXGLCrystalCanvas::OnExportPovScene(wxCommandEvent&)
{
   CommitPendingInput();
   wxFileDialog dialog(this, "Choose filename", "", "", "*.pov", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dialog.GetPath());
   bool ok;
   {
      // The inner block closes the busy notice before an error message can appear.
      wxBusyInfo busy("Processing Fourier Map...");
      ok = ExportPovScene(name);
   }
   if (!ok)
      wxMessageBox(ToWx("Could not write the POV-Ray file: " + name), "File error",
                   wxOK | wxICON_EXCLAMATION, this);
}

void WXGLCrystalCanvas::LoadFourierMap(bool dsn6)
{
   wxFileDialog dialog(this, "Choose a file containing a Fourier Map", "", "",
                       MapLoadWildcard(dsn6), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dialog.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dialog.GetPath());
   // The map belongs to this function until it has been read. If reading fails it is simply
   // dropped, and the maps already loaded stay as they were.
   auto map = std::make_unique<FourierMap>(GetCrystal());
   if (!(dsn6 ? map->ReadDSN6(name) : map->ReadGRD(name)))
   {
      wxMessageBox(ToWx("Error reading Fourier file:" + name), "File error",
                   wxOK | wxICON_EXCLAMATION, this);
      return;
   }
   AddFourierMap(std::move(map));
}

void WXGLCrystalCanvas::OnLoadFourierGRD(wxCommandEvent&)
{
   LoadFourierMap(false);
}

void WXGLCrystalCanvas::OnLoadFourierDSN6(wxCommandEvent&)
{
   LoadFourierMap(true);
}

// Takes ownership of the map and shows one wireframe contour at the map's default level. The plain
// pointer is taken before the move and stays valid, since growing the vector moves the owning
// pointers and not the maps. The colour number is the contour count plus one, so the first contour
// asks for colour 1.
void WXGLCrystalCanvas::AddFourierMap(std::unique_ptr<FourierMap> map)
{
   const FourierMap* m = map.get();
   mMaps.push_back(std::move(map));
   float rgba[4];
   FourierContourColour(mContours.size() + 1, rgba);
   AddContour(m, m->GetDefaultContourValue(), rgba, true);
   EnableMapItems(true);
}

// The entry keeps the map pointer without owning it, so the map has to outlive the contour; the
// menu commands pass maps held in mMaps.
void WXGLCrystalCanvas::AddContour(const FourierMap* map, float value, const float rgba[4],
                                   bool wireframe)
{
   std::unique_ptr<wxBusyInfo> busy;
   // The notice is shown just for a visible window; the work below is done either way.
   if (IsShownOnScreen()) busy = std::make_unique<wxBusyInfo>("Processing Fourier Map...");
   ContourEntry e{map, value, std::make_unique<FourierMapContour>()};
   e.contour->red = rgba[0];
   e.contour->green = rgba[1];
   e.contour->blue = rgba[2];
   e.contour->alpha = rgba[3];
   e.contour->wireframe = wireframe;
   e.contour->name = map->GetName();
   mContours.push_back(std::move(e));
   BuildContourList(mContours.back());
   PostRedrawRequest();
}

// Computes the triangles for the entry's level within the contour box and compiles them into its
// display list. It must run again when the level or the box changes, but not for a colour or line
// style, which are applied at draw time.
void WXGLCrystalCanvas::BuildContourList(ContourEntry& e)
{
   std::cout << "Generating OpenGL Triangles for Fourier map:" << e.map->GetName()
             << ", contour=" << e.value << std::endl;
   const std::vector<ContourTriangle> triangles =
      e.map->ContourTriangles(e.value, mView.ContourBox());
   mLastTriangleCount = triangles.size();
   // Without a context the triangle count is still recorded, but the entry keeps the list it had,
   // or 0 if it is new.
   if (!MakeCurrent()) return;
   // An existing number is used again: compiling into it replaces the old triangles, so repeated
   // changes do not pile up lists.
   if (e.contour->list == 0) e.contour->list = glGenLists(1);
   const std::vector<float> vertices = ContourGLVertices(triangles, e.value);
   glNewList(e.contour->list, GL_COMPILE);
   glPushMatrix();
   glBegin(GL_TRIANGLES);
   // Each vertex takes six floats, the normal and then the position, so one triangle is 18 floats
   // and three passes. Writing the test as i + 6 <= size also copes with an empty array, where
   // size - 6 would wrap around.
   for (size_t i = 0; i + 6 <= vertices.size(); i += 6)
   {
      glNormal3fv(&vertices[i]);
      glVertex3fv(&vertices[i + 3]);
   }
   glEnd();
   glPopMatrix();
   glEndList();
}

void WXGLCrystalCanvas::BuildContourLists()
{
   for (ContourEntry& e : mContours) BuildContourList(e);
   PostRedrawRequest();
}

// The index is not checked and must be that of an existing contour. A new level means a new
// surface, so the list is rebuilt.
void WXGLCrystalCanvas::SetContourValue(size_t i, float value)
{
   mContours[i].value = value;
   BuildContourList(mContours[i]);
   PostRedrawRequest();
}

// No rebuild is needed, as Draw() reads the colour for each frame. The transparency is set to one
// half whatever it was before. The index must be valid.
void WXGLCrystalCanvas::SetContourColour(size_t i, float r, float g, float b)
{
   FourierMapContour& c = *mContours[i].contour;
   c.red = r;
   c.green = g;
   c.blue = b;
   c.alpha = 0.5f;
   PostRedrawRequest();
}

void WXGLCrystalCanvas::EnableMapItems(bool enable)
{
   for (const int item : kMapItems) mpPopupMenu->Enable(ItemId(item), enable);
}

// Returns 0 without asking when there is at most one contour, and that includes none at all, so
// callers check for an empty list first.
int WXGLCrystalCanvas::ChooseContour()
{
   if (mContours.size() < 2) return 0;
   wxArrayString choices;
   for (const ContourEntry& e : mContours)
      choices.Add(wxString::Format("%s:contour=%5.3f,rgb=(%5.3f,%5.3f,%5.3f)",
                                   ToWx(e.contour->name), double(e.value), double(e.contour->red),
                                   double(e.contour->green), double(e.contour->blue)));
   wxSingleChoiceDialog dialog(this, "Choose displayed map", "Choose displayed map", choices,
                               static_cast<void**>(nullptr), wxOK | wxCENTRE);
   dialog.ShowModal();
   // A dialog with nothing selected reports -1, which is turned into the first entry to keep the
   // index usable.
   return std::max(0, dialog.GetSelection());
}

// Works like ChooseContour(), but on the maps. The names are added in the order of mMaps, so the
// selection is an index into it.
int WXGLCrystalCanvas::ChooseMap()
{
   if (mMaps.size() < 2) return 0;
   wxArrayString choices;
   for (const auto& m : mMaps) choices.Add(ToWx(m->GetName()));
   wxSingleChoiceDialog dialog(this, "Choose map", "Choose map", choices,
                               static_cast<void**>(nullptr), wxOK | wxCENTRE);
   dialog.ShowModal();
   return std::max(0, dialog.GetSelection());
}

void WXGLCrystalCanvas::OnChangeContourValue(wxCommandEvent&)
{
   if (mContours.empty()) return;
   const int i = ChooseContour();
   wxTextEntryDialog dialog(this, "New contour value", "New contour value",
                            wxString::Format("%lf", double(mContours[size_t(i)].value)),
                            wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   float v = 0;
   // If no number can be read from the text, the level becomes 0 and the change still goes ahead.
   if (!ReadLeadingFloat(FromWx(dialog.GetValue()), v)) v = 0;
   wxBusyInfo busy("Processing Fourier Map...");
   SetContourValue(size_t(i), v);
}

void WXGLCrystalCanvas::OnAddContourValue(wxCommandEvent&)
{
   if (mMaps.empty()) return;
   const FourierMap& m = *mMaps[size_t(ChooseMap())];
   const double mean = m.GetMean(), sd = m.GetStandardDeviation(), mx = m.GetMax(), mn = m.GetMin();
   const double d = m.GetDefaultContourValue();
   // The suggested levels are computed from the map's own statistics: a mean of 0 and a sigma of
   // 0.5 give 1.000 for the first kind of map, and 1.000 and -1.000 for a difference map.
   const wxString message = wxString::Format(
      "Add a new contour value\nFor this map: min  =%6.3f\n              max  =%6.3f\n"
      "              mean =%6.3f\n              sigma=%6.3f\n\nRecommended values are mean + "
      "2sigma\ni.e. %6.3f for a Fobs or Fcalc map\nor %6.3f and %6.3f for a Fobs-Fcalc map\n",
      mn, mx, mean, sd, mean + 2 * sd, mean + 2 * sd, mean - 2 * sd);
   wxTextEntryDialog dialog(this, message, "Add contour value", wxString::Format("%lf", d),
                            wxOK | wxCANCEL);
   if (dialog.ShowModal() != wxID_OK) return;
   float v = 0;
   if (!ReadLeadingFloat(FromWx(dialog.GetValue()), v)) v = 0;
   wxColourData data;
   data.SetColour(wxColour(255, 0, 0));
   wxColourDialog colours(this, &data);
   // The contour is added after both dialogs are accepted; cancelling either one leaves the view
   // unchanged.
   if (colours.ShowModal() != wxID_OK) return;
   const wxColour c = colours.GetColourData().GetColour();
   // Colour bytes are scaled to the range 0 to 1, so 255 becomes 1.0. New contours are half
   // transparent.
   const float rgba[4] = {c.Red() / 255.0f, c.Green() / 255.0f, c.Blue() / 255.0f, 0.5f};
   AddContour(&m, v, rgba, true);
}

void WXGLCrystalCanvas::OnShowFourier(wxCommandEvent&)
{
   mView.showMaps = !mView.showMaps;
   mpPopupMenu->SetLabel(IdShowFourier(), mView.showMaps ? "Hide Fourier Map" : "Show Fourier Map");
   PostRedrawRequest();
}

void WXGLCrystalCanvas::OnChangeFourierColour(wxCommandEvent&)
{
   if (mContours.empty()) return;
   const size_t i = size_t(ChooseContour());
   const FourierMapContour& c = *mContours[i].contour;
   wxColourData data;
   // The reverse scaling, from 0 to 1 back to bytes, drops the fraction: 0.5 becomes 127.
   data.SetColour(wxColour(static_cast<unsigned char>(c.red * 255),
                           static_cast<unsigned char>(c.green * 255),
                           static_cast<unsigned char>(c.blue * 255)));
   wxColourDialog dialog(this, &data);
   if (dialog.ShowModal() != wxID_OK) return;
   const wxColour col = dialog.GetColourData().GetColour();
   SetContourColour(i, col.Red() / 255.0f, col.Green() / 255.0f, col.Blue() / 255.0f);
}

// Flips each contour on its own, so a mixture of filled and wireframe contours is swapped, not
// made uniform.
void WXGLCrystalCanvas::OnToggleWireframe(wxCommandEvent&)
{
   for (ContourEntry& e : mContours) e.contour->wireframe = !e.contour->wireframe;
   PostRedrawRequest();
}

// Frees the maps first, which leaves the contours with stale map pointers until they are cleared
// below; the loop in between must therefore touch nothing but the display lists. Those lists can
// be deleted just while the context is current.
void WXGLCrystalCanvas::UnloadFourierMaps()
{
   mMaps.clear();
   if (MakeCurrent())
      for (ContourEntry& e : mContours)
         if (e.contour->list != 0) glDeleteLists(e.contour->list, 1);
   mContours.clear();
   // The next map loaded is shown, as the item's label says.
   mView.showMaps = true;
   mpPopupMenu->SetLabel(IdShowFourier(), "Hide Fourier Map");
   mpPopupMenu->SetLabel(IdWireframe(), "Show Filled");
   EnableMapItems(false);
   PostRedrawRequest();
}

void WXGLCrystalCanvas::OnUnloadFourierMaps(wxCommandEvent&)
{
   wxMessageDialog dialog(this, "Are you sure you want to unload all Fourier Map Data?",
                          "Unload Fourier Map", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
   if (dialog.ShowModal() != wxID_YES) return;
   UnloadFourierMaps();
}

void WXGLCrystalCanvas::OnChangeFourierLimits(wxCommandEvent&)
{
   float box[6];
   std::copy(mView.mapLimits, mView.mapLimits + 6, box);
   // Equal x limits would open the dialog on an empty range, so the upper one is moved up by 1: 0
   // and 0 are offered as 0 to 1. The stored limits change when the dialog is accepted.
   if (box[0] == box[1]) box[1] = box[0] + 1;
   UserSelectBoundingBox dialog(
      this, "Set bounding box for display of\nFourier map (fractional coordinates)", box[0], box[1],
      box[2], box[3], box[4], box[5]);
   if (dialog.ShowModal() != wxID_OK) return;
   std::copy(dialog.GetBox(), dialog.GetBox() + 6, mView.mapLimits);
   wxBusyInfo busy("Processing Fourier Map...");
   BuildContourLists();
}

// The frame either borrows a display kept elsewhere, with no owned pointer, or takes over the one
// it shows. In the second case both arguments must refer to the same object. The canvas is a child
// window, so the frame deletes it.
WXGLCrystalFrame::WXGLCrystalFrame(wxWindow* parent, const Crystal& crystal,
                                   CrystalGLDisplay& display,
                                   std::unique_ptr<CrystalGLDisplay> owned)
   : wxFrame(parent, wxID_ANY, ToWx(crystal.GetName()), wxDefaultPosition, wxSize(400, 400)),
     mpOwnedDisplay(std::move(owned))
{
   CreateStatusBar(1);
   SetStatusText(ToWx(crystal.GetName()), 0);
   mpCanvas = new WXGLCrystalCanvas(this, display);
}

// Members are destroyed before the base class deletes the child windows. Left to that order, an
// owned display would be gone when the canvas's destructor calls DetachView() on it.
WXGLCrystalFrame::~WXGLCrystalFrame()
{
   // The canvas uses the display: it goes first.
   DestroyChildren();
}

// Shows the frame before asking for the lists, because the context cannot be made current in a
// hidden window. If it is still not on screen by then, InitGL() asks for missing lists at the
// first paint. The canvas returned belongs to the frame and goes when the frame is closed.
WXGLCrystalCanvas* OpenCrystal3DView(CrystalGLDisplay& display, wxWindow* parent)
{
   WXGLCrystalFrame* frame = new WXGLCrystalFrame(parent, display.GetCrystal(), display);
   frame->Show();
   display.RebuildGLLists(0);
   return frame->GetCanvas();
}

WXGLCrystalCanvas* OpenCrystal3DView(const Crystal& crystal, wxWindow* parent)
{
   auto display = std::make_unique<CrystalGLDisplay>(crystal);
   // The reference is taken before ownership moves to the frame. It stays good afterwards, since
   // the move hands over the pointer and leaves the object in place.
   CrystalGLDisplay& d = *display;
   WXGLCrystalFrame* frame = new WXGLCrystalFrame(parent, crystal, d, std::move(display));
   frame->Show();
   d.RebuildGLLists(0);
   return frame->GetCanvas();
}

// Shows the named maps in one new view of the first registered crystal. With no names there is
// nothing to do: it returns true, opens no window and leaves the caller's canvas pointer as it
// was.
bool OpenCommandLineFourierMaps(const std::vector<std::string>& grdNames,
                                const std::vector<std::string>& dsn6Names,
                                WXGLCrystalCanvas** canvas)
{
   if (grdNames.empty() && dsn6Names.empty()) return true;
   if (gCrystalRegistry.GetCount() == 0)
   {
      std::cout << "No crystal loaded: the Fourier maps need a crystal (load a model file first)"
                << std::endl;
      return false;
   }
   const Crystal& crystal = gCrystalRegistry.GetObj(0);
   std::vector<std::unique_ptr<FourierMap>> maps;
   // The files are read before the view is opened, so a failure here returns without leaving a
   // window behind.
   if (!ReadFourierMapFiles(crystal, grdNames, dsn6Names, maps)) return false;
   WXGLCrystalCanvas* view = OpenCrystal3DView(crystal);
   for (auto& m : maps) view->AddFourierMap(std::move(m));
   if (canvas != nullptr) *canvas = view;
   return true;
}

} // namespace Delmora
