#include "support/WxTestSupport.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace tarsel_test
{

void PumpEvents(const int milliseconds)
{
   const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
   do
   {
      for (int i = 0; i < 5; ++i)
      {
         wxTheApp->ProcessPendingEvents();
         wxYield();
      }
      if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
   } while (std::chrono::steady_clock::now() < end);
}

bool WaitFor(const std::function<bool()>& condition, const int milliseconds)
{
   const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
   while (!condition())
   {
      if (std::chrono::steady_clock::now() > end) return condition();
      PumpEvents(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return true;
}

void DestroyAllTopLevelWindows()
{
   for (int round = 0; round < 10 && !wxTopLevelWindows.empty(); ++round)
   {
      const wxWindowList windows = wxTopLevelWindows;
      for (wxWindow* w : windows) w->Destroy();
      PumpEvents(0);
   }
}

void SendCommand(wxWindow* win, const wxEventType type, const int id)
{
   wxCommandEvent event(type, id);
   event.SetEventObject(win);
   win->ProcessWindowEvent(event);
}

std::string ScreenshotDir()
{
#ifdef TARSEL_SCREENSHOT_DIR
   const std::string dir = TARSEL_SCREENSHOT_DIR;
#else
   const std::string dir = "screenshots";
#endif
   std::error_code ec;
   std::filesystem::create_directories(dir, ec);
   return dir;
}

wxImage CaptureWindow(wxWindow* win)
{
   wxWindow* top = wxGetTopLevelParent(win);
   if (top != nullptr) top->Raise();
   win->Refresh();
   win->Update();
   PumpEvents(200);
   const wxRect rect = win->GetScreenRect();
   wxBitmap bitmap(rect.width, rect.height, 24);
   wxMemoryDC memory(bitmap);
   wxScreenDC screen;
   memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
   memory.SelectObject(wxNullBitmap);
   return bitmap.ConvertToImage();
}

wxImage SaveScreenshot(wxWindow* win, const std::string& name)
{
   const wxImage image = CaptureWindow(win);
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/" + name + ".png").c_str()),
                  wxBITMAP_TYPE_PNG);
   return image;
}

long CountPixels(const wxImage& image, const std::function<bool(int, int, int)>& predicate)
{
   long n = 0;
   const unsigned char* data = image.GetData();
   const long count = long(image.GetWidth()) * image.GetHeight();
   for (long i = 0; i < count; ++i)
      if (predicate(data[3 * i], data[3 * i + 1], data[3 * i + 2])) ++n;
   return n;
}

long CountColours(const wxImage& image)
{
   std::set<int> colours;
   const unsigned char* data = image.GetData();
   const long count = long(image.GetWidth()) * image.GetHeight();
   for (long i = 0; i < count; ++i)
      colours.insert((data[3 * i] >> 4) << 8 | (data[3 * i + 1] >> 4) << 4 | (data[3 * i + 2] >> 4));
   return long(colours.size());
}

} // namespace tarsel_test
