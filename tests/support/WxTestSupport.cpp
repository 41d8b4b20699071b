/*
 * Starts and stops a private X server, drives the event loop and takes pictures of windows for the
 * window tests. PumpEvents is the common step: waiting, closing windows and capturing go through
 * it so that queued events and paints are handled first. Pictures are saved under ScreenshotDir(),
 * and the pixel counters work on the images returned.
 */
#include "support/WxTestSupport.h"

#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <thread>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/grid.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

extern char** environ;

namespace tarsel_test
{

// The server picks a free display number itself and writes it to the pipe; the result is that
// number after a colon, or "" on failure. pid stays 0 unless the process was spawned.
std::string StartPrivateXvfb(int& pid)
{
   pid = 0;
   int fds[2];
   if (pipe(fds) != 0) return "";
   const std::string fd = std::to_string(fds[1]);
   const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                         "1920x1200x24", "-nolisten",  "tcp",      nullptr};
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   // The child drops the read end but inherits the write end under the same number, which is the
   // one passed after -displayfd.
   posix_spawn_file_actions_addclose(&actions, fds[0]);
   // Neither output stream is inherited: an Xvfb left behind by a test that died would keep
   // the test runner's pipe open, and the runner would wait for it.
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   pid_t child = 0;
   const int rc =
      posix_spawnp(&child, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
   posix_spawn_file_actions_destroy(&actions);
   // With our copy of the write end closed, the read below ends if the server dies without
   // writing; otherwise it would block forever.
   close(fds[1]);
   if (rc != 0)
   {
      close(fds[0]);
      return "";
   }
   pid = child;
   char buf[32] = {0};
   ssize_t n = 0, got = 0;
   // The number may arrive in pieces, so reading goes on until the newline. The last byte of buf
   // stays zero to end the string: "99\n" becomes ":99".
   while (got < (ssize_t)sizeof(buf) - 1 &&
          (n = read(fds[0], buf + got, sizeof(buf) - 1 - got)) > 0)
   {
      got += n;
      if (std::strchr(buf, '\n') != nullptr) break;
   }
   close(fds[0]);
   if (got <= 0) return "";
   std::string number(buf);
   while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
   return ":" + number;
}

void StopPrivateXvfb(const int pid)
{
   if (pid <= 0) return;
   kill(pid, SIGTERM);
   // Waits for the exit so that no zombie process is left.
   waitpid(pid, nullptr, 0);
}

void PumpEvents(const int milliseconds)
{
   const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
   // The test comes last, so 0 milliseconds still gives one full round of event handling.
   do {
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
      // One last check, since the condition may have become true during the final sleep.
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
      // Destroy() can change the global list, so the loop walks a copy. Deletion of a top-level
      // window is deferred, hence the pumping, and the rounds are limited in case a window stays.
      const wxWindowList windows = wxTopLevelWindows;
      for (wxWindow* w : windows) w->Destroy();
      PumpEvents(0);
   }
}

void SendCommand(wxWindow* win, const wxEventType type, const int id)
{
   wxCommandEvent event(type, id);
   event.SetEventObject(win);
   // The handler runs before this returns, so a test can check its effect on the next line.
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

wxImage CaptureWindow(wxWindow* win, const wxPoint& place)
{
   wxWindow* top = wxGetTopLevelParent(win);
   if (top != nullptr)
   {
      if (place != wxDefaultPosition) top->Move(place);
      // The pixels are later copied from the screen, where a window lying on top would be pictured
      // instead.
      top->Raise();
   }
   win->Refresh();
   win->Update();
   PumpEvents(200);
   const wxRect rect = win->GetScreenRect();
   wxBitmap bitmap(rect.width, rect.height, 24);
   wxMemoryDC memory(bitmap);
   wxScreenDC screen;
   memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
   // The bitmap must be released from the DC before it is converted.
   memory.SelectObject(wxNullBitmap);
   return bitmap.ConvertToImage();
}

wxImage SaveScreenshot(wxWindow* win, const std::string& name, const wxPoint& place)
{
   const wxImage image = CaptureWindow(win, place);
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/" + name + ".png").c_str()),
                  wxBITMAP_TYPE_PNG);
   return image;
}

long CountPixels(const wxImage& image, const std::function<bool(int, int, int)>& predicate)
{
   long n = 0;
   const unsigned char* data = image.GetData();
   // Widened to long before multiplying; the data holds three bytes, red, green and blue, per
   // pixel.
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
   // Keeps the top 4 bits of a channel, so slight shading does not count as a new colour: (200,
   // 100, 50) becomes 12, 6, 3 and the key 3171. The result is at most 4096.
   for (long i = 0; i < count; ++i)
      colours.insert((data[3 * i] >> 4) << 8 | (data[3 * i + 1] >> 4) << 4 |
                     (data[3 * i + 2] >> 4));
   return long(colours.size());
}

void ChangeGridCell(wxGrid* grid, const int row, const int col, const std::string& text)
{
   grid->SetCellValue(row, col, wxString::FromUTF8(text.c_str()));
   // SetCellValue sends no change event, so the one a user's edit would cause is sent by hand,
   // after the new text is in place.
   wxGridEvent event(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, row, col);
   grid->ProcessWindowEvent(event);
}

wxImage RenderGridPicture(wxGrid* grid, const std::string& name)
{
   // The natural size: labels and every column and row (GetColPos is a display index, not a
   // pixel position; a smaller size would make Render scale the grid down).
   wxSize size(grid->GetRowLabelSize() + 4, grid->GetColLabelSize() + 4);
   for (int c = 0; c < grid->GetNumberCols(); ++c) size.x += grid->GetColSize(c);
   for (int r = 0; r < grid->GetNumberRows(); ++r) size.y += grid->GetRowSize(r);
   wxBitmap bitmap(size.x, size.y, 24);
   {
      // The inner block ends the DC's hold on the bitmap before the conversion below.
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      grid->Render(dc, wxPoint(0, 0), size);
   }
   wxImage image = bitmap.ConvertToImage();
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/" + name + ".png").c_str()),
                  wxBITMAP_TYPE_PNG);
   return image;
}

} // namespace tarsel_test
