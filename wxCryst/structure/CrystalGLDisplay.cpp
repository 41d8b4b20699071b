/*
 * Compiles the crystal into two display lists, model and labels, and ties them to the attached
 * view, whose GL context must be current whenever they are made or deleted. A worker's rebuild
 * goes through the handshake to the view and comes back in the GUI thread with its request number;
 * there the lists are compiled and the request is marked done. The view pointer is atomic because
 * both threads load it.
 */
#include "wxCryst/structure/CrystalGLDisplay.h"

#include <GL/gl.h>

#include "Delmora/core/WindowHooks.h"
#include "Delmora/crystal/Crystal.h"
#include "wxCryst/framework/PendingInput.h"

namespace Delmora
{

CrystalGLViewLink::~CrystalGLViewLink() = default;

CrystalGLDisplay::CrystalGLDisplay(const Crystal& crystal) : mCrystal(crystal) {}

CrystalGLDisplay::~CrystalGLDisplay()
{
   mHandshake.Close();
}

void CrystalGLDisplay::AttachView(CrystalGLViewLink* view)
{
   mView = view;
   mHandshake.SetViewAlive(view != nullptr);
}

void CrystalGLDisplay::DetachView(CrystalGLViewLink* view)
{
   // A view that is no longer the attached one must not delete its successor's lists.
   if (mView.load() != view) return;
   // First release the worker: no request is posted to the view from now on.
   mHandshake.SetViewAlive(false);
   if (mCrystalList != 0) glDeleteLists(mCrystalList, 1);
   if (mLabelList != 0) glDeleteLists(mLabelList, 1);
   // Zero ids make the next Compile generate new lists.
   mCrystalList = mLabelList = 0;
   mView = nullptr;
}

ViewUpdateHandshake::Result CrystalGLDisplay::RebuildGLLists(uint64_t seq)
{
   if (!IsGuiThread())
      return mHandshake.RequestUpdate(
         [this](uint64_t s)
         {
            // Loaded when the request is posted, since the view may have detached meanwhile.
            if (CrystalGLViewLink* view = mView.load()) view->PostUpdateRequest(s);
         });
   CommitPendingInput();
   CrystalGLViewLink* view = mView.load();
   if (view == nullptr) return ViewUpdateHandshake::Result::NoView;
   // While the worker moves the crystal only its own requests rebuild the lists.
   if (seq == 0 && mCrystal.IsBeingOptimized()) return ViewUpdateHandshake::Result::Updated;
   if (view->MakeCurrent())
   {
      float limits[6];
      view->GetDisplayLimits(limits);
      Compile(limits);
   }
   // Marked done even when MakeCurrent failed and nothing was compiled; otherwise the worker would
   // go on waiting for this request.
   if (seq != 0) mHandshake.MarkDone(seq);
   view->PostRedrawRequest();
   return ViewUpdateHandshake::Result::Updated;
}

void CrystalGLDisplay::Compile(const float limits[6])
{
   if (mCrystalList == 0) mCrystalList = glGenLists(1);
   if (mLabelList == 0) mLabelList = glGenLists(1);
   for (int labels = 0; labels < 2; ++labels)
   {
      glNewList(labels ? mLabelList : mCrystalList, GL_COMPILE);
      glPushMatrix();
      mCrystal.BuildGLList(false, limits[0], limits[1], limits[2], limits[3], limits[4], limits[5],
                           labels != 0);
      glPopMatrix();
      glEndList();
   }
   ++mCompileCount;
}

void CrystalGLDisplay::CallCrystalList() const
{
   if (mCrystalList != 0) glCallList(mCrystalList);
}

void CrystalGLDisplay::CallLabelList() const
{
   if (mLabelList != 0) glCallList(mLabelList);
}

} // namespace Delmora
