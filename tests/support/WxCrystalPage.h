// A crystal window's surroundings in window tests: a frame with a scrolled page as on the
// main window's "Crystals" page, a configuration store in memory, the window hooks, and a
// temporary folder; the crystal and the frame are destroyed at the end in that order.
#ifndef TARSEL_TESTS_WXCRYSTALPAGE_H
#define TARSEL_TESTS_WXCRYSTALPAGE_H

#include <memory>
#include <string>

#include <wx/config.h>
#include <wx/frame.h>
#include <wx/memconf.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "Delmora/crystal/Crystal.h"
#include "support/TestSupport.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXCrystal.h"

namespace tarsel_test
{

class CrystalPageTest : public TempDirTest
{
protected:
   CrystalPageTest(const char* dirPrefix, const wxSize& frameSize)
      : TempDirTest(dirPrefix), mFrameSize(frameSize)
   {
   }
   void SetUp() override
   {
      TempDirTest::SetUp();
      mOldConfig = wxConfigBase::Set(new wxMemoryConfig());
      Delmora::InstallWindowHooks();
      mFrame = new wxFrame(nullptr, wxID_ANY, "Crystals", wxPoint(0, 0), mFrameSize);
      mPage = new wxScrolledWindow(mFrame, wxID_ANY);
      mPage->SetSizer(new wxBoxSizer(wxVERTICAL));
      mPage->SetScrollRate(10, 10);
      mFrame->Show();
   }
   void TearDown() override
   {
      {
         QuietOutput quiet;
         mCrystal.reset();
         PumpEvents(20);
         if (mFrame != nullptr) mFrame->Destroy();
         PumpEvents(50);
      }
      Delmora::UninstallWindowHooks();
      delete wxConfigBase::Set(mOldConfig);
      TempDirTest::TearDown();
   }
   /// The crystal (kept by the fixture) and its window on the page.
   Delmora::WXCrystal* ShowCrystal(std::unique_ptr<Delmora::Crystal> crystal)
   {
      mCrystal = std::move(crystal);
      mWin = dynamic_cast<Delmora::WXCrystal*>(
         Delmora::TokenWindow(mCrystal->WXCreate(Delmora::WindowToken(mPage))));
      if (mWin != nullptr) mPage->GetSizer()->Add(mWin, 0, 0, 0);
      Relayout();
      return mWin;
   }
   void Relayout()
   {
      mPage->FitInside();
      mFrame->Layout();
      PumpEvents(20);
   }
   std::string Path(const std::string& name) const { return mDir + "/" + name; }

   wxSize mFrameSize;
   wxConfigBase* mOldConfig = nullptr;
   wxFrame* mFrame = nullptr;
   wxScrolledWindow* mPage = nullptr;
   std::unique_ptr<Delmora::Crystal> mCrystal;
   Delmora::WXCrystal* mWin = nullptr;
};

} // namespace tarsel_test

#endif
