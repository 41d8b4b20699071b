// Helpers of the window tests (run by WxTestMain.cpp): pumping events, waiting for a
// condition, screenshots into build/screenshots and pixel-class counts.
#ifndef TARSEL_TESTS_WXTESTSUPPORT_H
#define TARSEL_TESTS_WXTESTSUPPORT_H

#include <functional>
#include <string>

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/window.h>

class wxGrid;

namespace tarsel_test
{

/// Starts an Xvfb of its own ("-displayfd": a free display number) and returns ":N", or ""
/// when it cannot; pid receives its process id (stop it with StopPrivateXvfb).
std::string StartPrivateXvfb(int& pid);
void StopPrivateXvfb(int pid);

/// Handles every pending event (queued, CallAfter, posted from threads) and idle work.
void PumpEvents(int milliseconds = 0);
/// Pumps events until condition holds or the time is up; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);
/// Destroys every top-level window (and pumps until they are gone).
void DestroyAllTopLevelWindows();
/// Sends a command event of that type and id to the window, as a click or a menu would.
void SendCommand(wxWindow* win, wxEventType type, int id);

/// The folder of the screenshots (build/screenshots), created when absent.
std::string ScreenshotDir();
/// Screen places of the screenshots: the test display is shared by tests running at once,
/// whose windows open in the top-left corner (up to 600 x 450); each screenshot moves its
/// top-level window to a place of its own, right of that corner, before capturing it.
const wxPoint kShotMainWindow(620, 0); // up to 680 x 560
const wxPoint kShotGraph(1320, 0);     // up to 440 x 330
const wxPoint kShotTrackerGraph(1320, 340);
const wxPoint kShotObjectWindow(620, 580); // up to 680 x 500
/// The window as it is on screen (its top-level moved to place, raised, painted).
wxImage CaptureWindow(wxWindow* win, const wxPoint& place = wxDefaultPosition);
/// Captures the window into ScreenshotDir()/name.png and returns the image.
/// (Without a place the window stays where it is.)
wxImage SaveScreenshot(wxWindow* win, const std::string& name,
                       const wxPoint& place = wxDefaultPosition);
/// Sets a grid cell's text and sends the cell-changed event, as an edit by the user would.
void ChangeGridCell(wxGrid* grid, int row, int col, const std::string& text);
/// The grid drawn by itself into ScreenshotDir()/name.png (frames that overlap on a display
/// without a window manager do not show reliably on the screen); the picture is returned.
wxImage RenderGridPicture(wxGrid* grid, const std::string& name);
/// Number of pixels for which predicate(r, g, b) holds.
long CountPixels(const wxImage& image, const std::function<bool(int, int, int)>& predicate);
/// Number of distinct colours (coarse: 4 bits per channel).
long CountColours(const wxImage& image);

} // namespace tarsel_test

#endif
