#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/WindowHooks.h"

using namespace Delmora;

namespace
{
// Members on the stack are counted as well, so a test that compares this map clears it first and
// compares before its local members go out of scope.
std::map<std::string, int> gDeleted; // destructor calls, by name

// A member that may unregister itself, delete or unregister another member when destroyed.
struct Item
{
   explicit Item(const std::string& name, const std::string& cls = "Item")
      : mName(name), mClass(cls)
   {
   }
   // The order matters to the tests: the call is counted first, then another member and this one
   // leave their registries, and the owned member is deleted last, running its own destructor in
   // turn. mpReg must be set whenever mpUnregisterOther is.
   virtual ~Item()
   {
      ++gDeleted[mName];
      if (mpUnregisterOther != nullptr) mpReg->Unregister(*mpUnregisterOther);
      if (mpSelfReg != nullptr) mpSelfReg->Unregister(*this);
      delete mpOwned;
   }
   const std::string& GetName() const { return mName; }
   const std::string& GetClassName() const { return mClass; }
   // Null until WXCreate has run.
   WXCrystObjBasic* WXGet() const { return mpWin; }
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);

   std::string mName, mClass;
   ObjRegistry<Item>* mpSelfReg = nullptr;
   ObjRegistry<Item>* mpReg = nullptr;
   Item* mpUnregisterOther = nullptr;
   Item* mpOwned = nullptr;
   WXCrystObjBasic* mpWin = nullptr;
};

// Like a Z-matrix atom: no virtual destructor, does not unregister, has no window.
struct Plain
{
   explicit Plain(const std::string& n) : mName(n) {}
   ~Plain() { ++gDeleted[mName]; }
   const std::string& GetName() const { return mName; }
   std::string mName;
};

uint64_t Tick(const RefinableObjClock& c)
{
   return c.GetTick();
}

// Names in registry order, so one comparison covers both membership and order.
std::vector<std::string> Names(const ObjRegistry<Item>& r)
{
   std::vector<std::string> names;
   for (int32_t i = 0; i < r.GetCount(); ++i) names.push_back(r.GetObj(i).GetName());
   return names;
}

// Fake windows: distinct addresses, never dereferenced.
int gWindowSlots[256];
int gNextSlot = 0;
WXCrystObjBasic* NewFakeWindow()
{
   // The slot index wraps, so handles are distinct for 256 windows in a row and are then reused.
   return reinterpret_cast<WXCrystObjBasic*>(&gWindowSlots[gNextSlot++ % 256]);
}

std::vector<std::string> gCalls;
std::map<WXCrystObjBasic*, std::string> gWindowName;
std::string Nm(WXCrystObjBasic* w)
{
   // Looks up with count first, because operator[] would insert an empty name for an unknown
   // handle. Null and unnamed windows show as "?" in the log.
   return gWindowName.count(w) ? gWindowName[w] : "?";
}
} // namespace

// Defined after the class because it needs the logs and the fake windows declared below it. The
// name is stored before the call is logged, so that later add and remove entries can show this
// window by its member's name.
WXCrystObjBasic* Item::WXCreate(WXCrystObjBasic* parent)
{
   mpWin = NewFakeWindow();
   gWindowName[mpWin] = mName;
   gCalls.push_back("create " + mName + " in " + Nm(parent));
   return mpWin;
}

namespace Delmora
{
// Gives registries of Item a window key; it has to equal the key under which SetUp registers the
// factory, or WXCreate would find none. The specialization must come before the first use of the
// key for Item.
template<>
struct RegistryWindowKey<Item>
{
   static const char* Get() { return "ObjRegistry<Item>"; }
};
}

namespace
{
// Replaces the window hooks and the registry window factory with versions that write to gCalls.
// Registries local to a test body are destroyed before TearDown, so their destroy calls still
// reach the logging hook.
class RegistryWindows : public ::testing::Test
{
protected:
   void SetUp() override
   {
      gCalls.clear();
      gWindowName.clear();
      gWindowHooks.registryAdd = [](WXCrystObjBasic* r, WXCrystObjBasic* c)
      { gCalls.push_back("add " + Nm(c) + " to " + Nm(r)); };
      gWindowHooks.registryRemove = [](WXCrystObjBasic* r, WXCrystObjBasic* c)
      { gCalls.push_back("remove " + Nm(c) + " from " + Nm(r)); };
      gWindowHooks.destroy = [](WXCrystObjBasic* w) { gCalls.push_back("destroy " + Nm(w)); };
      RegisterObjWindowFactory<ObjRegistry<Item>>(
         "ObjRegistry<Item>",
         [](WXCrystObjBasic* parent, ObjRegistry<Item>& reg)
         {
            WXCrystObjBasic* w = NewFakeWindow();
            gWindowName[w] = reg.GetName();
            gCalls.push_back("registry window " + gWindowName[w] + " in " + Nm(parent));
            return w;
         });
   }
   void TearDown() override
   {
      // The hooks are global: left in place, they would go on logging for registries in later
      // tests.
      gWindowHooks = WindowHooks();
      ClearObjWindowFactories();
   }
};

// Runs a test in a fresh working directory (a raising lookup saves a model file there).
class InTempDir : public tarsel_test::TempDirTest
{
protected:
   InTempDir() : TempDirTest("tarsel_registry_") {}
};
// The alias serves as the test suite name, since TEST_F names a suite after its fixture.
typedef InTempDir RegistryLookup;
} // namespace

TEST(GlobalRegistries, EmptyUnshownAndNamedAfterStartUp)
{
   struct Row
   {
      std::string name;
      int32_t count;
      WXCrystObjBasic* window;
   };
   // Each row pairs what a global registry reports now with the name expected of it. Count and
   // window are copied when the table is built, so no registry is touched in the loop.
   const std::vector<std::pair<Row, std::string>> rows = {
      {{gCrystalRegistry.GetName(), gCrystalRegistry.GetCount(), gCrystalRegistry.WXGet()},
       "List of all Crystals"},
      {{gDiffractionDataSingleCrystalRegistry.GetName(),
        gDiffractionDataSingleCrystalRegistry.GetCount(),
        gDiffractionDataSingleCrystalRegistry.WXGet()},
       "Global DiffractionDataSingleCrystal Registry"},
      {{gOptimizationObjRegistry.GetName(), gOptimizationObjRegistry.GetCount(),
        gOptimizationObjRegistry.WXGet()},
       "List of all Optimization objects"},
      {{gPowderPatternComponentRegistry.GetName(), gPowderPatternComponentRegistry.GetCount(),
        gPowderPatternComponentRegistry.WXGet()},
       "List of all PowderPattern Components"},
      {{gPowderPatternRegistry.GetName(), gPowderPatternRegistry.GetCount(),
        gPowderPatternRegistry.WXGet()},
       "List of all PowderPattern objects"},
      {{gRefinableObjRegistry.GetName(), gRefinableObjRegistry.GetCount(),
        gRefinableObjRegistry.WXGet()},
       "Global RefinableObj registry"},
      {{gTopRefinableObjRegistry.GetName(), gTopRefinableObjRegistry.GetCount(),
        gTopRefinableObjRegistry.WXGet()},
       "Global Top RefinableObj registry"},
      {{gReflectionProfileRegistry.GetName(), gReflectionProfileRegistry.GetCount(),
        gReflectionProfileRegistry.WXGet()},
       "List of all ReflectionProfile types"},
      {{gScattererRegistry.GetName(), gScattererRegistry.GetCount(), gScattererRegistry.WXGet()},
       "Global Scatterer Registry"},
      {{gScatteringPowerRegistry.GetName(), gScatteringPowerRegistry.GetCount(),
        gScatteringPowerRegistry.WXGet()},
       "Global ScatteringPower Registry"},
      {{gScatteringPowerAtomRegistry.GetName(), gScatteringPowerAtomRegistry.GetCount(),
        gScatteringPowerAtomRegistry.WXGet()},
       "Global ScatteringPowerAtom Registry"}};
   for (const auto& r : rows)
   {
      EXPECT_EQ(r.first.name, r.second);
      // Holds only while no live object sits in a global registry when this test runs.
      EXPECT_EQ(r.first.count, 0) << r.second;
      EXPECT_EQ(r.first.window, nullptr) << r.second;
   }
   // The four kinds shown on main-window pages, and the never-shown ones.
   EXPECT_STREQ(RegistryWindowKey<Crystal>::Get(), "ObjRegistry<Crystal>");
   EXPECT_STREQ(RegistryWindowKey<OptimizationObj>::Get(), "ObjRegistry<OptimizationObj>");
   // A null key marks a kind whose registry gets no window.
   EXPECT_EQ(RegistryWindowKey<RefinableObj>::Get(), nullptr);
   EXPECT_EQ(RegistryWindowKey<ReflectionProfile>::Get(), nullptr);
   EXPECT_EQ(RegistryWindowKey<ScatteringPowerAtom>::Get(), nullptr);
}

TEST(Registry, RegisterUnregisterAndClock)
{
   ObjRegistry<Item> r("reg");
   Item a("a"), b("b"), c("c");
   // The clock is read as a number before and after each step; the tests ask that it grows or
   // stays equal, not by how much.
   const uint64_t t0 = Tick(r.GetListClock());
   r.Register(a);
   const uint64_t t1 = Tick(r.GetListClock());
   EXPECT_GT(t1, t0);
   r.Register(a); // duplicate: no change, no tick
   EXPECT_EQ(r.GetCount(), 1);
   EXPECT_EQ(Tick(r.GetListClock()), t1);
   r.Register(b);
   r.Register(c);
   EXPECT_EQ(Names(r), (std::vector<std::string>{"a", "b", "c"}));

   const uint64_t t2 = Tick(r.GetListClock());
   Item stranger("s");
   r.Unregister(stranger); // not a member: no change, no tick
   EXPECT_EQ(Tick(r.GetListClock()), t2);
   r.Unregister(b); // keeps the order of the others
   EXPECT_EQ(Names(r), (std::vector<std::string>{"a", "c"}));
   EXPECT_GT(Tick(r.GetListClock()), t2);

   const uint64_t t3 = Tick(r.GetListClock());
   r.UnregisterAll();
   EXPECT_EQ(r.GetCount(), 0);
   EXPECT_GT(Tick(r.GetListClock()), t3);
   const uint64_t t4 = Tick(r.GetListClock());
   r.UnregisterAll(); // empty, still ticks
   EXPECT_GT(Tick(r.GetListClock()), t4);
   const uint64_t t5 = Tick(r.GetListClock());
   r.DeleteAll(); // empty, still ticks
   EXPECT_GT(Tick(r.GetListClock()), t5);

   r.SetName("renamed");
   EXPECT_EQ(r.GetName(), "renamed");
   // A registry built without a name has an empty one.
   EXPECT_EQ(ObjRegistry<Item>().GetName(), "");
}

TEST(Registry, FindNewestFirst)
{
   ObjRegistry<Item> r("reg");
   // Three members share the name "x" and two of them the class too, so a search from the front
   // would return 0 where the newest match is 3.
   Item a("x", "A"), b("y", "B"), c("x", "C"), d("x", "A");
   r.Register(a);
   r.Register(b);
   r.Register(c);
   r.Register(d);
   EXPECT_EQ(r.Find("x"), 3);
   EXPECT_EQ(r.Find("y"), 1);
   // Index 3 has the right name but class "A", so the search goes on to index 2.
   EXPECT_EQ(r.Find("x", "C"), 2);
   EXPECT_EQ(r.Find("x", "A"), 3);
   EXPECT_EQ(r.Find("y", "B", true), 1);
   // Lookup by object goes by identity: index 3 has the same name and class as a, yet a is found
   // at 0.
   EXPECT_EQ(r.Find(a), 0);
   EXPECT_EQ(r.Find(d), 3);
   // Shares its name with three members but was not registered, so a lookup by object must miss
   // it.
   Item e("x");
   testing::internal::CaptureStdout();
   EXPECT_EQ(r.Find(e), -1); // prints nothing
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   EXPECT_EQ(&r.GetObj(2), &c);
}

// The listing starts with the registry name and count, followed by one line per member with its
// index and its name in parentheses.
TEST(Registry, PrintListsMembers)
{
   ObjRegistry<Item> r("List of things");
   Item a("first"), b("second one");
   r.Register(a);
   r.Register(b);
   testing::internal::CaptureStdout();
   r.Print();
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "List of things :2 object registered:\n0(first)\n1(second one)\n");
}

TEST_F(RegistryLookup, FailedFindPrintsListingThenRaisesAndSaves)
{
   ObjRegistry<Item> r("reg");
   testing::internal::CaptureStdout();
   // Without this flag the test would pass silently if Find returned instead of raising, as the
   // check in the handler would not run.
   bool raised = false;
   try
   {
      r.Find("zz");
   }
   catch (const DelmoraException& e)
   {
      raised = true;
      EXPECT_EQ(e.GetMessage(), "ObjRegistry<T>::Find(zz): Not found !!");
   }
   // Capturing ends before the checks below, so that their failure reports reach the console.
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_TRUE(raised);
   // The whole output must match, in this order: the lookup message, the listing, then the
   // exception report and the save notice. A pattern is needed because the file name depends on
   // the time; parentheses and plus signs are escaped since they are special in it.
   EXPECT_TRUE(std::regex_match(
      out,
      std::regex("ObjRegistry<T>::Find\\(zz\\): Not found !!\n"
                 "reg :0 object registered:\n"
                 "Quendar \\+\\+ exception thrown!!\n"
                 "  Message: ObjRegistry<T>::Find\\(zz\\): Not found !!\n"
                 "Attempting to save Delmora\\+\\+ environment to file:Delmora[-_0-9]+\\.xml\n")))
      << out;
   const std::vector<std::string> files = Files();
   // Asserted, because files[0] is read next. The directory starts empty, so the single file comes
   // from this exception.
   ASSERT_EQ(files.size(), 1u);
   EXPECT_TRUE(std::regex_match(
      files[0], std::regex("Delmora\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.xml")));
}

TEST_F(RegistryLookup, FailedFindWithClassName)
{
   ObjRegistry<Item> r("reg");
   // Has the requested name but another class, which shows that both must match.
   Item a("zz", "A");
   r.Register(a);
   testing::internal::CaptureStdout();
   // With the third argument true a miss returns -1 instead of raising, but the message and the
   // listing are still printed.
   EXPECT_EQ(r.Find("zz", "Cls", true), -1);
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "ObjRegistry<T>::Find(zz,Cls): Not found !!\nreg :1 object registered:\n0(zz)\n");
   EXPECT_TRUE(Files().empty()); // no exception, no save

   testing::internal::CaptureStdout();
   EXPECT_THROW(r.Find("zz", "Cls"), DelmoraException);
   const std::string out = testing::internal::GetCapturedStdout();
   // rfind with position 0 tests whether the output starts with this text; what follows contains
   // the time-dependent file name.
   EXPECT_EQ(
      out.rfind(
         "ObjRegistry<T>::Find(zz,Cls): Not found !!\nreg :1 object registered:\n0(zz)\n"
         "Quendar ++ exception thrown!!\n  Message: ObjRegistry<T>::Find(zz,Cls): Not found !!\n",
         0),
      0u)
      << out;
}

// Each destructor removes its member from the registry while DeleteAll is still working through
// the members, so the list shrinks during the walk. A count of 1 for all four names shows that
// none was skipped or deleted twice.
TEST(RegistryDeleteAll, SelfUnregisteringMembersDeletedOnce)
{
   gDeleted.clear();
   ObjRegistry<Item> r("reg");
   for (const char* n : {"a", "b", "c", "d"})
   {
      Item* p = new Item(n);
      p->mpSelfReg = &r;
      r.Register(*p);
   }
   const uint64_t t = Tick(r.GetListClock());
   r.DeleteAll();
   EXPECT_EQ(r.GetCount(), 0);
   EXPECT_GT(Tick(r.GetListClock()), t);
   EXPECT_EQ(gDeleted, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
}

TEST(RegistryDeleteAll, MemberDeletingAnotherMember)
{
   // As a crystal deletes its scatterers while the registry of all objects is emptied:
   // the copy of the list still holds the owned member, which must not be deleted again.
   gDeleted.clear();
   ObjRegistry<Item> r("reg");
   Item* owner = new Item("owner");
   Item* owned = new Item("owned");
   Item* last = new Item("last");
   owner->mpSelfReg = owned->mpSelfReg = last->mpSelfReg = &r;
   // The owner is registered ahead of the member it owns and has to be deleted first. Were the
   // owned member deleted before it, the owner's destructor would delete the same object a second
   // time.
   owner->mpOwned = owned;
   r.Register(*owner);
   r.Register(*owned);
   r.Register(*last);
   r.DeleteAll();
   EXPECT_EQ(r.GetCount(), 0);
   // A map is ordered by name, so this checks how often each destructor ran, not in which order.
   EXPECT_EQ(gDeleted, (std::map<std::string, int>{{"last", 1}, {"owned", 1}, {"owner", 1}}));
}

TEST(RegistryDeleteAll, MembersThatDoNotUnregister)
{
   gDeleted.clear();
   ObjRegistry<Plain> r("List of ZAtoms");
   // The registry receives a reference to a heap object that nothing else keeps; DeleteAll is what
   // frees it.
   for (const char* n : {"C1", "C2", "O3"}) r.Register(*new Plain(n));
   // These members do not remove themselves, so DeleteAll has to empty the list on its own.
   r.DeleteAll();
   EXPECT_EQ(r.GetCount(), 0);
   EXPECT_EQ(gDeleted, (std::map<std::string, int>{{"C1", 1}, {"C2", 1}, {"O3", 1}}));
   EXPECT_EQ(r.WXCreate(nullptr), nullptr); // never shown without a window key
}

TEST(RegistryDeleteAll, MemberUnregisteringAnotherLeavesItAlive)
{
   gDeleted.clear();
   ObjRegistry<Item> r("reg");
   Item* first = new Item("first");
   // Lives on the stack, so DeleteAll must not delete it. The destructor of first takes it out of
   // the registry, which is why first is registered ahead of it and why the registry must look at
   // the current membership before each deletion.
   Item kept("kept");
   first->mpReg = &r;
   first->mpUnregisterOther = &kept;
   r.Register(*first);
   r.Register(kept);
   r.DeleteAll();
   EXPECT_EQ(r.GetCount(), 0);
   EXPECT_EQ(gDeleted, (std::map<std::string, int>{{"first", 1}}));
}

// The factory gets the object as the type it was registered with; a factory of another type
// is refused instead of being handed the wrong object.
TEST_F(RegistryWindows, FactoriesAreTypedByTheirObject)
{
   // Static, so that the lambda can write to it without a capture.
   static RefinableObj* seen = nullptr;
   RegisterObjWindowFactory<RefinableObj>("RefinableObj",
                                          [](WXCrystObjBasic*, RefinableObj& obj)
                                          {
                                             seen = &obj;
                                             return NewFakeWindow();
                                          });
   RefinableObj obj;
   EXPECT_NE(CreateObjWindow("RefinableObj", nullptr, obj), nullptr);
   EXPECT_EQ(seen, &obj);
   ObjRegistry<Item> registry("items");
   // The key exists but was registered for RefinableObj, so passing a registry under it raises
   // instead of converting the object.
   EXPECT_THROW(CreateObjWindow("RefinableObj", nullptr, registry), std::logic_error);
   EXPECT_TRUE(HasObjWindowFactory("RefinableObj"));
   UnregisterObjWindowFactory("RefinableObj");
   EXPECT_FALSE(HasObjWindowFactory("RefinableObj"));
   // A missing factory is not an error: the result is null, unlike the exception for a wrong type.
   EXPECT_EQ(CreateObjWindow("RefinableObj", nullptr, obj), nullptr);
}

TEST_F(RegistryWindows, MemberWindowsFollowMembership)
{
   ObjRegistry<Item> r("Crystals");
   Item a("a"), b("b"), c("c");
   // Registered before the registry has a window; its own window is created when the registry is
   // shown, after the registry window, as the log below confirms.
   r.Register(a);
   WXCrystObjBasic* parent = NewFakeWindow();
   gWindowName[parent] = "main";
   WXCrystObjBasic* win = r.WXCreate(parent);
   ASSERT_NE(win, nullptr);
   EXPECT_EQ(r.WXGet(), win);
   // From here on the registry is shown, so Register creates and adds the member's window at once,
   // and Unregister removes it.
   r.Register(b);
   r.Register(b); // duplicate: no second window
   r.Unregister(a);
   r.Register(c);
   r.UnregisterAll();
   EXPECT_EQ(gCalls, (std::vector<std::string>{
                        "registry window Crystals in main", "create a in Crystals",
                        "add a to Crystals", "create b in Crystals", "add b to Crystals",
                        "remove a from Crystals", "create c in Crystals", "add c to Crystals",
                        "remove b from Crystals", "remove c from Crystals"}));
   // Cleared so that the second part sees the calls of one registry alone; the inner block ends
   // its life before the log is compared. The parent is null, hence the "?".
   gCalls.clear();
   {
      ObjRegistry<Item> shown("Shown");
      shown.WXCreate(nullptr);
   }
   EXPECT_EQ(gCalls, (std::vector<std::string>{"registry window Shown in ?", "destroy Shown"}));
}

TEST_F(RegistryWindows, DetachedWindowIsNotTouchedAgain)
{
   gCalls.clear();
   {
      ObjRegistry<Item> r("Reg");
      r.WXCreate(nullptr);
      r.DetachWindow(); // the window was destroyed first
      EXPECT_EQ(r.WXGet(), nullptr);
      // Registered after the detachment, so no member window may be created, added or removed. The
      // log is compared after the block so that the registry's destructor is covered as well: it
      // must not destroy the detached window.
      Item a("a");
      r.Register(a);
      r.Unregister(a);
   }
   EXPECT_EQ(gCalls, (std::vector<std::string>{"registry window Reg in ?"}));
}

TEST_F(RegistryWindows, NoFactoryNoWindow)
{
   // Takes away the factory that SetUp registered. The registry then stays without a window, and
   // registering a member creates none either.
   ClearObjWindowFactories();
   ObjRegistry<Item> r("Reg");
   EXPECT_EQ(r.WXCreate(nullptr), nullptr);
   Item a("a");
   r.Register(a);
   EXPECT_TRUE(gCalls.empty());
}

TEST(RegisterObjectTree, DepthFirstParentFirstEachOnce)
{
   RefinableObj a, b, c, d, e;
   a.SetName("a");
   b.SetName("b");
   c.SetName("c");
   d.SetName("d");
   e.SetName("e");
   a.AddSubObject(b);
   a.AddSubObject(c);
   b.AddSubObject(d);
   c.AddSubObject(d); // shared
   c.AddSubObject(e);
   d.AddSubObject(a); // a loop back to the top ends the walk
   // The walk goes a, b, d, finds a already present, returns to c, finds d already present and
   // ends with e. Stopping at members already registered is what ends the loop d to a and lists
   // the shared d once.
   ObjRegistry<RefinableObj> r("tree");
   RegisterObjectTree(a, r);
   std::vector<std::string> names;
   for (int32_t i = 0; i < r.GetCount(); ++i) names.push_back(r.GetObj(i).GetName());
   EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d", "c", "e"}));

   // An object already registered on its own still gets its sub-objects registered.
   ObjRegistry<RefinableObj> r2("tree2");
   // From c the walk reaches d, then a through the loop, then b, and finally e. The starting
   // object must be followed although it is already a member, whereas members met further down are
   // not walked again.
   r2.Register(c);
   RegisterObjectTree(c, r2);
   names.clear();
   for (int32_t i = 0; i < r2.GetCount(); ++i) names.push_back(r2.GetObj(i).GetName());
   EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "a", "b", "e"}));

   // Undo the links: a destroyed object still reaches its sub-objects.
   for (RefinableObj* o : {&a, &b, &c, &d, &e}) o->GetSubObjectRegistry().UnregisterAll();
}

TEST(RegistryOfOptions, NamesAreTitles)
{
   // Init takes the addresses of these strings; being static, they outlive the option.
   static const std::string title("Save Best Config Regularly");
   static const std::string choices[] = {"No", "Yes"};
   RefObjOpt opt;
   opt.Init(2, &title, choices);
   ObjRegistry<RefObjOpt> r;
   r.Register(opt);
   EXPECT_EQ(r.Find("Save Best Config Regularly"), 0);
}

namespace
{
// Allocated on the heap and not freed, because the destroy hook reads it while global objects are
// being destroyed; a plain global map could be gone by then.
std::map<WXCrystObjBasic*, std::string>* gTeardownNames = nullptr;
template<class T>
WXCrystObjBasic* NamedRegistryWindow(WXCrystObjBasic*, ObjRegistry<T>& reg)
{
   WXCrystObjBasic* w = NewFakeWindow();
   (*gTeardownNames)[w] = reg.GetName();
   return w;
}
// Registers a factory under the kind's own window key and shows the registry, so the key must not
// be null. The assertion leaves this helper, not its caller.
template<class T>
void ShowRegistry(ObjRegistry<T>& reg)
{
   RegisterObjWindowFactory(RegistryWindowKey<T>::Get(), &NamedRegistryWindow<T>);
   ASSERT_NE(reg.WXCreate(nullptr), nullptr);
}
} // namespace

// Runs in the child process of the death test. It gives seven global registries a fake window and
// then exits, so that their destructors report through the hook.
void ShowGlobalRegistriesAndExit()
{
   gTeardownNames = new std::map<WXCrystObjBasic*, std::string>;
   // Writes to stderr, since that is the stream whose text a gtest death test matches.
   gWindowHooks.destroy = [](WXCrystObjBasic* w)
   { std::fprintf(stderr, "[%s]", (*gTeardownNames)[w].c_str()); };
   // The order of these calls is neither the expected teardown order nor its reverse, so the
   // output cannot merely echo the order of showing.
   ShowRegistry(gScatteringPowerRegistry);
   ShowRegistry(gCrystalRegistry);
   ShowRegistry(gPowderPatternRegistry);
   ShowRegistry(gScattererRegistry);
   ShowRegistry(gOptimizationObjRegistry);
   ShowRegistry(gPowderPatternComponentRegistry);
   ShowRegistry(gDiffractionDataSingleCrystalRegistry);
   // A normal exit runs the destructors of global objects; leaving by abort would skip them and
   // print nothing.
   std::exit(0);
}

// C++ destroys global objects in the reverse order of their construction, so the pattern fixes the
// construction order too: crystals first and scattering powers last among the seven. A registry
// that moves in that order changes this text. gtest runs suites whose names end in DeathTest ahead
// of the others.
TEST(GlobalRegistriesDeathTest, TornDownInReverseOrderAtExit)
{
   // At exit each shown global registry deletes its window: the order shows the teardown order.
   EXPECT_EXIT(
      ShowGlobalRegistriesAndExit(), ::testing::ExitedWithCode(0),
      "\\[Global ScatteringPower Registry\\]\\[Global Scatterer Registry\\]"
      "\\[List of all PowderPattern objects\\]\\[List of all PowderPattern Components\\]"
      "\\[List of all Optimization objects\\]\\[Global DiffractionDataSingleCrystal Registry\\]"
      "\\[List of all Crystals\\]");
}
