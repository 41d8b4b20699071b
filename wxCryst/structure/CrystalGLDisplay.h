// The two display lists of a crystal (the model and its atom labels) and the rule by which
// they are rebuilt: in the GUI thread directly, from a worker through the update handshake.
#ifndef WXCRYST_CRYSTALGLDISPLAY_H
#define WXCRYST_CRYSTALGLDISPLAY_H

#include <atomic>
#include <cstdint>

#include "wxCryst/structure/ViewUpdateHandshake.h"

namespace Delmora
{
class Crystal;

/// What the display needs of the 3D view that shows it.
class CrystalGLViewLink
{
public:
   virtual ~CrystalGLViewLink();
   /// Makes the view's GL context current (GUI thread); false when it cannot yet.
   virtual bool MakeCurrent() = 0;
   /// Queues the update command carrying the request number (any thread; must not wait).
   virtual void PostUpdateRequest(uint64_t seq) = 0;
   /// Queues a redraw (any thread).
   virtual void PostRedrawRequest() = 0;
   /// The fractional display limits (GUI thread).
   virtual void GetDisplayLimits(float limits[6]) const = 0;
};

class CrystalGLDisplay
{
public:
   explicit CrystalGLDisplay(const Crystal& crystal);
   /// Releases a waiting worker; the lists died with the view's context.
   ~CrystalGLDisplay();
   CrystalGLDisplay(const CrystalGLDisplay&) = delete;
   CrystalGLDisplay& operator=(const CrystalGLDisplay&) = delete;

   const Crystal& GetCrystal() const { return mCrystal; }

   /// GUI thread: the view opened.
   void AttachView(CrystalGLViewLink* view);
   /// GUI thread, the view's context current: deletes the lists, forgets the view and
   /// releases a worker waiting for it.
   void DetachView(CrystalGLViewLink* view);
   bool HasView() const { return mView.load() != nullptr; }

   /// From the GUI thread: compiles the lists with the view's limits, marks request seq done
   /// and asks for a redraw; a GUI command (seq 0) does nothing while the crystal is being
   /// optimised. From any other thread: asks the GUI thread for the rebuild and waits.
   ViewUpdateHandshake::Result RebuildGLLists(uint64_t seq = 0);

   /// Calls the lists (GUI thread, in the view's paint).
   void CallCrystalList() const;
   void CallLabelList() const;
   unsigned GetCrystalList() const { return mCrystalList; }
   /// Times the lists were compiled.
   unsigned long GetCompileCount() const { return mCompileCount; }

   ViewUpdateHandshake& GetHandshake() { return mHandshake; }

private:
   void Compile(const float limits[6]);

   const Crystal& mCrystal;
   std::atomic<CrystalGLViewLink*> mView{nullptr};
   unsigned mCrystalList = 0;
   unsigned mLabelList = 0;
   std::atomic<unsigned long> mCompileCount{0};
   ViewUpdateHandshake mHandshake;
};

} // namespace Delmora

#endif
