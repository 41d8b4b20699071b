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

} // namespace tarsel_test

#endif
