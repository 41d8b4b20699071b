// Value trackers: named histories of values read from objects during an optimisation.
#ifndef DELMORA_TRACKER_H
#define DELMORA_TRACKER_H

#include <atomic>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

class TrackerSet;

/// A named history of one value, keyed by trial number.
class Tracker
{
public:
   explicit Tracker(const std::string& name);
   virtual ~Tracker();
   /// Current value of the tracked quantity.
   virtual REAL ReadValue() = 0;

   const std::string& GetName() const { return mName; }
   const std::map<long, REAL>& GetValues() const { return mValues; }
   /// Records the current value at `trial` (overwrites an existing entry).
   void AppendValue(long trial) { mValues[trial] = ReadValue(); }
   void Clear() { mValues.clear(); }

private:
   std::map<long, REAL> mValues;
   std::string mName;
};

/// Tracker reading a value through a member function of an object.
template<class T>
class TrackerObject : public Tracker
{
public:
   typedef REAL (T::*ConstReader)() const;
   typedef REAL (T::*Reader)();
   TrackerObject(const std::string& name, const T& obj, ConstReader f)
      : Tracker(name), mpObj(&obj), mConstReader(f), mReader(nullptr)
   {
   }
   TrackerObject(const std::string& name, const T& obj, Reader f)
      : Tracker(name), mpObj(&obj), mConstReader(nullptr), mReader(f)
   {
   }
   REAL ReadValue() override
   {
      if (mConstReader) return (mpObj->*mConstReader)();
      return (const_cast<T*>(mpObj)->*mReader)();
   }
   const T* GetObject() const { return mpObj; }

private:
   const T* mpObj;
   ConstReader mConstReader;
   Reader mReader;
};

/// The trackers of one optimisation object. Owns its trackers (kept in creation order).
class TrackerSet
{
public:
   TrackerSet();
   ~TrackerSet();
   TrackerSet(const TrackerSet&) = delete;
   TrackerSet& operator=(const TrackerSet&) = delete;

   /// Takes ownership of the tracker.
   void AddTracker(Tracker* t);
   /// Records every tracker's current value at `trial`.
   void AppendValues(long trial);
   void DeleteAllTrackers();
   void ClearValues();
   /// Writes the histories as a text table ("#Trial " header, one row per trial).
   void WriteDataFile(std::ostream& out) const;
   /// Creates the graph window if it does not exist yet (window factory "TrackerSet", which
   /// receives this set); returns it, null without GUI.
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   /// Any thread: the optimisation reads it from its own thread, and refreshes the graph only
   /// through the GUI's table of live graphs.
   WXCrystObjBasic* GetWindow() const { return mpWindow.load(); }
   /// Forgets the graph window (called by the window's destructor).
   void DetachWindow() { mpWindow.store(nullptr); }

   const std::vector<Tracker*>& GetTrackers() const { return mTrackers; }
   long GetNbTracker() const { return (long)mTrackers.size(); }
   const RefinableObjClock& GetClockTrackerList() const { return mClockTrackerList; }
   const RefinableObjClock& GetClockValues() const { return mClockValues; }
   /// Held while the list, the histories or their clocks change (the optimisation appends from
   /// its own thread): a reader in another thread holds it while it reads them.
   std::mutex& GetMutex() const { return mMutex; }

private:
   void RefreshGraph();
   std::vector<Tracker*> mTrackers;
   RefinableObjClock mClockTrackerList;
   RefinableObjClock mClockValues;
   /// Set and cleared on the GUI thread, read by the optimisation's thread too.
   std::atomic<WXCrystObjBasic*> mpWindow;
   mutable std::mutex mMutex;
};

class RefinableObj;

/// Adds the class-specific trackers of a refined object (e.g. a crystal's anti-bump and
/// bond-valence costs) to the set of an optimisation object.
typedef void (*RefinedObjTrackerMaker)(const RefinableObj& obj, TrackerSet& trackers);
/// Registers (or replaces, or with null removes) the maker for refined objects whose
/// GetClassName() is className.
void RegisterRefinedObjTrackerMaker(const std::string& className, RefinedObjTrackerMaker maker);
/// The maker for that class name, or null.
RefinedObjTrackerMaker GetRefinedObjTrackerMaker(const std::string& className);

} // namespace Delmora

#endif
