// A screenshot read through the window's own client DC. A second screen capture in one
// process may return the pixels of the first one; this one reads the window itself.
#ifndef TARSEL_TESTS_WXCLIENTSHOT_H
#define TARSEL_TESTS_WXCLIENTSHOT_H

#include <string>

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/window.h>

#include "support/WxTestSupport.h"

namespace tarsel_test
{

/// The window's client area as painted now, saved as ScreenshotDir()/name.png.
inline wxImage SaveClientShot(wxWindow* win, const std::string& name)
{
   win->Refresh();
   win->Update();
   PumpEvents(200);
   const wxSize size = win->GetClientSize();
   wxBitmap bitmap(size.x, size.y, 24);
   {
      wxMemoryDC memory(bitmap);
      wxClientDC client(win);
      memory.Blit(0, 0, size.x, size.y, &client, 0, 0);
   }
   const wxImage image = bitmap.ConvertToImage();
   image.SaveFile(wxString::FromUTF8((ScreenshotDir() + "/" + name + ".png").c_str()),
                  wxBITMAP_TYPE_PNG);
   return image;
}

/// Width in pixels of the dark (text) pixels inside a text field's rectangle r of image, its
/// frame left out: a value cut off by the field shows fewer than its text extent.
inline int DrawnTextWidth(const wxImage& image, const wxRect& r)
{
   int first = -1, last = -1;
   for (int x = r.x + 3; x < r.GetRight() - 2; ++x)
      for (int y = r.y + 4; y < r.GetBottom() - 3; ++y)
         if (image.GetRed(x, y) < 110 && image.GetGreen(x, y) < 110 && image.GetBlue(x, y) < 110)
         {
            if (first < 0) first = x;
            last = x;
            break;
         }
   return first < 0 ? 0 : last - first + 1;
}

} // namespace tarsel_test

#endif
