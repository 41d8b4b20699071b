// Helpers of the window tests (run by WxTestMain.cpp): pumping events, waiting for a
// condition, screenshots into build/screenshots and pixel-class counts.
#ifndef TARSEL_TESTS_WXTESTSUPPORT_H
#define TARSEL_TESTS_WXTESTSUPPORT_H

#include <functional>
#include <string>

#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

namespace tarsel_test
{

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
/// The window as it is on screen (raised, painted).
wxImage CaptureWindow(wxWindow* win);
/// Captures the window into ScreenshotDir()/name.png and returns the image.
wxImage SaveScreenshot(wxWindow* win, const std::string& name);
/// Number of pixels for which predicate(r, g, b) holds.
long CountPixels(const wxImage& image, const std::function<bool(int, int, int)>& predicate);
/// Number of distinct colours (coarse: 4 bits per channel).
long CountColours(const wxImage& image);

} // namespace tarsel_test

#endif
