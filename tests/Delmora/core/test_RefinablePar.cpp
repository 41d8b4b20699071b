// Refinable parameters, options, restraints and their "Par" and "Option" XML elements.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;

namespace
{

using tarsel_test::CoutState;
using tarsel_test::NoSave;

// Collects user messages.
std::vector<std::string> sMessages;
// Has the function type that gMessageSink points to, so a test can install it in place of the
// usual sink. Messages pile up in sMessages across calls, so a test has to clear the vector before
// each input whose messages it counts.
void CollectMessage(const std::string& m)
{
   sMessages.push_back(m);
}

// Builds a free, unlimited parameter with a period of 1. The flags after the derivative step model
// are, in order, limited, fixed, used and periodic, followed by the human scale and the period.
// The parameter works on the caller's variable through v, so that variable has to outlive it.
RefinablePar FractionalX(REAL* v)
{
   return RefinablePar("x", v, 0, 1, gCategoryTranslationX, REFPAR_DERIV_STEP_ABSOLUTE, false,
                       false, true, true, 1, 1);
}

} // namespace

//######################################################################
// Value changes
//######################################################################

namespace
{
// Selects which of the two mutators a table row exercises. They wrap differently: Shift takes a
// full remainder, while SetValue moves the value by one period at most.
enum Action
{
   SHIFT,
   SETVALUE
};
// One row of the table: the starting state, one call and its outcome. The rows are filled by
// position, so a new or moved field means changing every row.
struct ParCase
{
   const char* what;
   REAL start;
   bool limited, periodic, fixed;
   REAL min, max;
   Action action;
   REAL arg;
   // Compared within 1e-6 for wrapped or free values, but exactly when the row is limited, because
   // a clamp assigns the bound itself.
   REAL expected;
   // Whether the call has to move the assigned clock away from tick 0. It is false for rows in
   // which nothing changes: a fixed parameter, a shift by zero, or setting the value already held.
   bool ticks;
};
} // namespace

TEST(RefinablePar, ShiftAndSetValueTable)
{
   // Wrapping up: 0.9 + 0.3 = 1.2 becomes 0.2. Wrapping down: 0.2 - 1.3 = -1.1 leaves a remainder
   // of -0.1, and adding the period gives 0.9. SetValue(2.5) takes off a single period and stops
   // at 1.5. Limits win over the period: 0.5 + 0.7 ends at 1, not at 0.2. With min 2 above max 1
   // the lower bound has the last word, so 1.5 ends at 2.
   const ParCase cases[] = {
      {"periodic shift up wraps", 0.9f, false, true, false, 0, 1, SHIFT, 0.3f, 0.2f, true},
      {"periodic shift down wraps", 0.2f, false, true, false, 0, 1, SHIFT, -1.3f, 0.9f, true},
      {"periodic shift by several periods", 0.2f, false, true, false, 0, 1, SHIFT, 3.3f, 0.5f,
       true},
      {"periodic SetValue subtracts one period", 0.1f, false, true, false, 0, 1, SETVALUE, 2.5f,
       1.5f, true},
      {"periodic SetValue of negative", 0.1f, false, true, false, 0, 1, SETVALUE, -0.25f, 0.75f,
       true},
      {"periodic SetValue at the period stays", 0.1f, false, true, false, 0, 1, SETVALUE, 1.f, 1.f,
       true},
      {"limited shift beyond max", 0.5f, true, false, false, 0, 1, SHIFT, 5.f, 1.f, true},
      {"limited shift below min", 0.5f, true, false, false, 0, 1, SHIFT, -5.f, 0.f, true},
      {"limited SetValue beyond max", 0.5f, true, false, false, 0, 1, SETVALUE, 7.f, 1.f, true},
      {"min above max ends at min", 0.5f, true, false, false, 2, 1, SETVALUE, 1.5f, 2.f, true},
      {"limited and periodic clamps", 0.5f, true, true, false, 0, 1, SHIFT, 0.7f, 1.f, true},
      {"limited and periodic never wraps", 0.5f, true, true, false, 0, 1, SETVALUE, -0.25f, 0.f,
       true},
      {"free shift", 0.5f, false, false, false, 0, 1, SHIFT, 3.f, 3.5f, true},
      {"fixed shift does nothing", 0.5f, true, false, true, 0, 1, SHIFT, 0.3f, 0.5f, false},
      {"fixed SetValue does nothing", 0.5f, true, false, true, 0, 1, SETVALUE, 0.7f, 0.5f, false},
      {"shift by zero does nothing", 0.5f, true, false, false, 0, 1, SHIFT, 0.f, 0.5f, false},
      {"SetValue of the current value", 0.5f, true, false, false, 0, 1, SETVALUE, 0.5f, 0.5f,
       false},
   };
   for (const ParCase& c : cases)
   {
      SCOPED_TRACE(c.what);
      // A fresh variable per row, because the parameter writes straight into it.
      REAL v = c.start;
      RefinablePar p("p", &v, c.min, c.max, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, c.limited,
                     c.fixed, true, c.periodic, 1, 1);
      // A new clock reads 0, so any tick made by the call below shows up as a nonzero value.
      RefinableObjClock clock;
      p.AssignClock(clock);
      if (c.action == SHIFT)
         p.Shift(c.arg);
      else
         p.SetValue(c.arg);
      // The tolerance absorbs rounding in the sum and the remainder, for example in 0.9f + 0.3f -
      // 1.
      EXPECT_NEAR(v, c.expected, 1e-6);
      if (c.limited)
      {
         EXPECT_EQ(v, c.expected); // clamping is exact
      }
      EXPECT_EQ(clock.GetTick() != 0, c.ticks);
   }
}

TEST(RefinablePar, PeriodicShiftIsTheRemainderBitForBit)
{
   // The shifted value of a periodic, unlimited parameter is fmod(value + delta, period),
   // plus one period when negative: exactly, on and around the period boundaries.
   const float twoPi = 6.2831855f;
   // The pairs are chosen so that the sums land on a boundary, just beside it, or several periods
   // away. For instance 0.5 + 1.5 is exactly two periods, and 0.5 + 1.4999999 falls just short of
   // them.
   const struct
   {
      float period, start, delta;
   } cases[] = {
      {1, 0.9f, 0.1f},         {1, 0.9f, 0.3f},          {1, 0.5f, 0.5f},
      {1, 0.5f, 1.5f},         {1, 0.5f, 1.4999999f},    {1, 0.2f, -0.2f},
      {1, 0.2f, -1.2f},        {1, 0.2f, -1.3f},         {1, 0.2f, -0.2000001f},
      {1, 1e-7f, -2e-7f},      {1, 0.75f, 2.5f},         {1, 0.3f, -7.9f},
      {1, 0.999999f, 1e-6f},   {1, 0.9999999f, 0.9999999f},
      {twoPi, 6.28f, 0.01f},   {twoPi, 0.001f, -0.002f}, {twoPi, 3.0f, 3.2831855f},
      {twoPi, 6.0f, 6.5663710f}, {twoPi, 1.0f, -7.2831855f},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.start) + " " +
                   std::to_string(c.delta));
      REAL v = c.start;
      RefinablePar p("p", &v, 0, c.period, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, false,
                     false, true, true, 1, c.period);
      p.Shift(c.delta);
      // The cast rounds the sum to single precision before the remainder is taken. Without it a
      // platform that evaluates in wider precision could land on the other side of a period
      // boundary and give a different last bit.
      float expected = std::fmod(float(c.start + c.delta), c.period);
      // fmod keeps the sign of its first argument, so a negative sum needs one more period: 0.3 -
      // 7.9 = -7.6 leaves -0.6, which becomes 0.4. A remainder of zero is not negative and stays
      // where it is.
      if (expected < 0) expected += c.period;
      // Exact equality on purpose: a tolerance would hide a change in the order of the
      // floating-point operations.
      EXPECT_EQ(v, expected);
   }
}

TEST(RefinablePar, ConstructorDefaultsAndCopies)
{
   // Two separate variables, so that the pointer checks can tell a shared value from a separate
   // one.
   REAL v = 0.25f, w = 3.f;
   RefinablePar p = FractionalX(&v);
   EXPECT_FLOAT_EQ(p.GetGlobalOptimStep(), 0.01f);
   EXPECT_FLOAT_EQ(p.GetDerivStep(), 1e-5f);
   EXPECT_EQ(p.GetSigma(), 0);
   EXPECT_FALSE(p.HasClock());
   EXPECT_EQ(p.GetClock(), nullptr);
   EXPECT_EQ(p.WXGet(), nullptr);
   EXPECT_EQ(p.GetType(), gCategoryTranslationX);
   EXPECT_EQ(p.GetLogLikelihood(), 0); // a parameter is a restraint of cost 0

   // The copy keeps the value pointer and the clock link.
   RefinableObjClock clock;
   // The clock and the changed step are set before copying, so the checks on the copy cannot pass
   // merely because of constructor defaults.
   p.AssignClock(clock);
   p.SetGlobalOptimStep(0.05f);
   p.SetSigma(0.001f);
   RefinablePar copy(p);
   EXPECT_EQ(copy.GetPointer(), &v);
   EXPECT_EQ(copy.GetClock(), &clock);
   EXPECT_EQ(copy.GetType(), gCategoryTranslationX);
   EXPECT_FLOAT_EQ(copy.GetGlobalOptimStep(), 0.05f);
   // Writing through the copy changes v, which p also refers to. Two copies are therefore two
   // handles on one value, and neither holds a private number.
   copy.SetValue(0.5f);
   EXPECT_EQ(v, 0.5f);
   EXPECT_NE(clock.GetTick(), 0u);

   // CopyAttributes takes neither the category, the value pointer nor the clock.
   RefinablePar other("angle", &w, 0, 6.2831855f, gCategoryOrientation, REFPAR_DERIV_STEP_RELATIVE,
                      true, true, false, false, 57.29578f, 6.2831855f);
   // Before this call other has the opposite of p in all four flags, and another period, scale and
   // step model. Each check below therefore fails if its attribute is left out of the copy.
   other.CopyAttributes(p);
   // The name counts as an attribute and is overwritten, although the category just checked below
   // is kept.
   EXPECT_EQ(other.GetName(), "x");
   EXPECT_EQ(other.GetPointer(), &w);
   EXPECT_EQ(other.GetType(), gCategoryOrientation);
   EXPECT_FALSE(other.HasClock());
   EXPECT_FALSE(other.IsLimited());
   EXPECT_FALSE(other.IsFixed());
   EXPECT_TRUE(other.IsUsed());
   EXPECT_TRUE(other.IsPeriodic());
   EXPECT_EQ(other.GetPeriod(), 1);
   EXPECT_EQ(other.GetHumanScale(), 1);
   EXPECT_EQ(other.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
   EXPECT_FLOAT_EQ(other.GetSigma(), 0.001f);
}

TEST(RefinablePar, PrintLine)
{
   CoutState state;
   REAL v = 0.25f;
   RefinablePar p = FractionalX(&v);
   testing::internal::CaptureStdout();
   p.Print();
   // The bounds are printed even though the parameter is unlimited, and Step is the global
   // optimisation step, here still at its default of 0.01. The line ends with a newline.
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "x : 0.25 Fixed:0 Periodic:1 Limited:0 Min:0 Max:1 Step:0.01\n");
}

TEST(RefinablePar, WindowOnlyThroughHooks)
{
   NoSave nosave;
   REAL v = 0;
   {
      RefinablePar p = FractionalX(&v);
      EXPECT_EQ(p.WXCreate(nullptr), nullptr); // no GUI: no window
   }
   // Only the address of this integer matters: it stands in for a window pointer and is compared,
   // not dereferenced. Both variables are static because the lambdas below capture nothing and can
   // still reach objects of static storage.
   static int fakeWindow;
   static std::vector<WXCrystObjBasic*> destroyed;
   // Static storage survives the test body, so a repeated run in the same process would otherwise
   // start with the entries of the previous one.
   destroyed.clear();
   RegisterObjWindowFactory<RefinablePar>(
      "RefinablePar",
      [](WXCrystObjBasic*, RefinablePar& par) -> WXCrystObjBasic*
      {
         EXPECT_EQ(par.GetName(), "x");
         return reinterpret_cast<WXCrystObjBasic*>(&fakeWindow);
      });
   // Records the pointer instead of deleting it, since the fake window is not an object that could
   // be destroyed.
   gWindowHooks.destroy = [](WXCrystObjBasic* w) { destroyed.push_back(w); };
   {
      // The inner scope makes p and its copy run their destructors before the count of destroyed
      // windows is checked.
      RefinablePar p = FractionalX(&v);
      WXCrystObjBasic* w = p.WXCreate(nullptr);
      EXPECT_EQ(w, reinterpret_cast<WXCrystObjBasic*>(&fakeWindow));
      // The parameter remembers the window that the factory returned. The destructor relies on
      // this pointer to know what to hand to the destroy hook.
      EXPECT_EQ(p.WXGet(), w);
      RefinablePar copy(p);
      EXPECT_EQ(copy.WXGet(), nullptr); // a copy has no window
      // A plain try block rather than EXPECT_THROW, because the message text is checked too. A
      // second window would replace the only pointer to the first, so a second creation has to be
      // refused.
      try
      {
         p.WXCreate(nullptr);
         ADD_FAILURE() << "no exception";
      }
      catch (const DelmoraException& e)
      {
         EXPECT_EQ(e.GetMessage(), "RefinablePar::WXCreate():x WXFieldRefPar already exists !");
      }
   }
   // One entry although two parameters went out of scope: the copy had no window to give up.
   // ASSERT is used because the next line indexes the vector.
   ASSERT_EQ(destroyed.size(), 1u); // the parameter deletes its window
   EXPECT_EQ(destroyed[0], reinterpret_cast<WXCrystObjBasic*>(&fakeWindow));
   {
      // A window destroyed first clears the pointer: nothing is destroyed twice.
      RefinablePar p = FractionalX(&v);
      p.WXCreate(nullptr);
      // Plays the part of a window that goes away on its own. If the pointer stayed set, the
      // destructor would pass it to the hook and the count would rise to 2.
      p.WXNotifyDelete();
   }
   EXPECT_EQ(destroyed.size(), 1u);
   ClearObjWindowFactories();
   // The factories and the hooks are global to the process. They go back to their empty state so
   // that later tests which expect WXCreate to return null still get that, and so that the hook no
   // longer refers to this test's vector.
   gWindowHooks = WindowHooks();
}

//######################################################################
// Options and restraints
//######################################################################

namespace
{
// Init takes the address of the title, so it lives at namespace scope, where the address stays
// valid for the whole run.
const std::string sTitle("Spectrum");
// A choice is identified by its index here: "X-Ray Tube" is choice 1. The array length has to
// match the count of 3 given to Init.
const std::string sChoices[3] = {"Monochromatic", "X-Ray Tube", "Other"};

// Receiver for the option callback. It keeps the argument of each call, so a test can check how
// often it was called as well as with which choice.
struct Owner
{
   std::vector<int32_t> calls;
   void Changed(const int32_t c) { calls.push_back(c); }
};
} // namespace

TEST(RefObjOpt, InitAndSetChoice)
{
   RefObjOpt opt;
   EXPECT_EQ(opt.GetChoiceCount(), 0);
   opt.Init(3, &sTitle, sChoices);
   EXPECT_EQ(opt.GetChoice(), 0);
   EXPECT_EQ(opt.GetClock().GetTick(), 0u); // Init does not tick
   EXPECT_EQ(opt.GetTitle(), "Spectrum");
   EXPECT_EQ(opt.GetName(), "Spectrum");
   EXPECT_EQ(opt.GetChoiceCount(), 3);
   EXPECT_EQ(opt.GetChoiceName(1), "X-Ray Tube");
   // Choice 0 is already current after Init, so this is not a change and the clock stays at 0.
   opt.SetChoice(0);
   EXPECT_EQ(opt.GetClock().GetTick(), 0u);
   opt.SetChoice(2);
   // Keeps the tick of the real change from 0 to 2. Choosing 2 again has to leave this number as
   // it is.
   const uint64_t t = opt.GetClock().GetTick();
   EXPECT_NE(t, 0u);
   EXPECT_EQ(opt.GetChoice(), 2);
   opt.SetChoice(2);
   EXPECT_EQ(opt.GetClock().GetTick(), t);
   // The overload taking text looks the name up among the choices and selects the matching index.
   opt.SetChoice(std::string("X-Ray Tube"));
   EXPECT_EQ(opt.GetChoice(), 1);
   NoSave nosave;
   // An unknown name throws before anything is altered, so the option stays on choice 1, as the
   // next check shows.
   EXPECT_THROW(opt.SetChoice(std::string("Neutron")), DelmoraException);
   EXPECT_EQ(opt.GetChoice(), 1);
}

TEST(RefObjOpt, OptionWithCallback)
{
   Owner owner;
   RefObjOption<Owner> opt(&owner);
   // The last argument is a pointer to the member function that is called on owner with the new
   // choice.
   opt.Init(3, &sTitle, sChoices, &Owner::Changed);
   opt.SetChoice(0);
   opt.SetChoice(2);
   opt.SetChoice(2);
   opt.SetChoice(1);
   // Four calls to SetChoice but two notifications: 0 was already the initial choice and the
   // second 2 repeats the first. The extra parentheses keep the comma inside the braces from
   // splitting the macro's arguments.
   EXPECT_EQ(owner.calls, (std::vector<int32_t>{2, 1}));
   // Code that only knows the base type must trigger the callback too, so the choice is changed
   // from 1 to 0 through a base reference.
   RefObjOpt& base = opt;
   base.SetChoice(0);
   EXPECT_EQ(owner.calls.back(), 0);
}

TEST(Restraint, BaseCostAndCategory)
{
   // A restraint used directly adds no cost; its category is given at construction and can be
   // replaced later.
   Restraint r(gCategoryBondLength);
   EXPECT_EQ(r.GetType(), gCategoryBondLength);
   EXPECT_EQ(r.GetLogLikelihood(), 0);
   r.SetType(gCategoryBondAngle);
   EXPECT_EQ(r.GetType(), gCategoryBondAngle);
}

//######################################################################
// "Par" element
//######################################################################

TEST(ParElement, WrittenExactly)
{
   // 0.125 is an exact binary fraction, so its text is short and leaves no doubt about rounding.
   REAL v = 0.125f;
   RefinablePar p("x", &v, 0, 1, gCategoryTranslationX, REFPAR_DERIV_STEP_ABSOLUTE, true, false,
                  true, false, 1, 1);
   std::ostringstream os;
   p.XMLOutput(os, "x", 0);
   EXPECT_EQ(os.str(),
             "<Par Refined=\"1\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"x\">0.125</Par>");

   // The key may differ from the parameter's name; two blanks per level; fixed is Refined="0".
   p.SetIsFixed(true);
   p.SetIsLimited(false);
   std::ostringstream os2;
   // The second argument becomes the Name attribute in place of "x", and the third is the nesting
   // level: level 2 gives four blanks.
   p.XMLOutput(os2, "Occup", 2);
   EXPECT_EQ(os2.str(),
             "    <Par Refined=\"0\" Limited=\"0\" Min=\"0\" Max=\"1\" Name=\"Occup\">0.125</Par>");
}

TEST(ParElement, AngleInDisplayUnits)
{
   REAL a = 1.5707964f;
   // The value and both limits are held in radians, and the scale 57.29578 turns them into degrees
   // on output: 0.5 becomes 28.64789 and 3 becomes 171.88734.
   RefinablePar p("alpha", &a, 0.5f, 3.f, gCategoryUnitCellAngle, REFPAR_DERIV_STEP_ABSOLUTE, true,
                  true, true, false, 57.29578f, 6.2831855f);
   std::ostringstream os;
   p.XMLOutput(os, 1);
   EXPECT_EQ(
      os.str(),
      "  <Par Refined=\"0\" Limited=\"1\" Min=\"28.64789\" Max=\"171.88734\" Name=\"alpha\">90</Par>");
   // q starts with another value and is not fixed, so the checks on b and on IsFixed can only
   // succeed if the element was really read.
   REAL b = 0;
   RefinablePar q("alpha", &b, 0.5f, 3.f, gCategoryUnitCellAngle, REFPAR_DERIV_STEP_ABSOLUTE, true,
                  false, true, false, 57.29578f, 6.2831855f);
   std::istringstream is(os.str());
   // Building the tag consumes the stream up to the closing '>' of the start tag. XMLInput then
   // continues on the same stream with the number and the end tag, which is why it needs both
   // arguments.
   XMLTag tag(is);
   ASSERT_EQ(tag.GetName(), "Par");
   q.XMLInput(is, tag);
   // Exactly the value written: 90 degrees is the REAL of pi/2.
   EXPECT_EQ(b, a);
   EXPECT_TRUE(q.IsFixed());
   // The limits may lose a last digit on the way through degrees, so they are only required to be
   // close, unlike the value.
   EXPECT_NEAR(q.GetMin(), 0.5f, 1e-6);
   EXPECT_NEAR(q.GetMax(), 3.f, 1e-5);
}

TEST(ParElement, RoundTripRestoresAttributesAndValue)
{
   struct Case
   {
      REAL value, min, max;
      bool limited, fixed;
      REAL scale;
   };
   const Case cases[] = {
      {0.125f, 0, 1, true, false, 1},           {-3.5f, -10, 10, false, true, 1},
      {1234.5f, 1, 1e5f, true, false, 1},       {2.5e-7f, 0, 1e-3f, true, false, 1},
      {0.5f, 0.1f, 3.f, true, true, 57.29578f},
   };
   for (const Case& c : cases)
   {
      REAL v = c.value;
      RefinablePar p("p", &v, c.min, c.max, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, c.limited,
                     c.fixed, true, false, c.scale, 1);
      std::ostringstream os;
      p.XMLOutput(os, 0);
      // A value that occurs in none of the cases, so an element that was ignored cannot pass
      // unnoticed.
      REAL w = 99;
      // The flags are the reverse of the expected ones and the limits differ from those in the
      // table. This also shows that attributes are applied before the value: -3.5 would be clamped
      // to -1 if q still had its old limits when the number was stored.
      RefinablePar q("p", &w, -1, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, !c.limited,
                     !c.fixed, true, false, c.scale, 1);
      // The extra tag after the element shows where reading stopped. If the end tag were left in
      // the stream, the next tag read would be "/Par" rather than "Next".
      std::istringstream is(os.str() + "\n<Next/>");
      XMLTag tag(is);
      q.XMLInput(is, tag);
      SCOPED_TRACE(os.str());
      EXPECT_NEAR(w, c.value, std::fabs(c.value) * 1e-5);
      EXPECT_EQ(q.IsLimited(), c.limited);
      EXPECT_EQ(q.IsFixed(), c.fixed);
      // The relative tolerance vanishes for a minimum of 0, so a tiny absolute one is added.
      EXPECT_NEAR(q.GetMin(), c.min, std::fabs(c.min) * 1e-5 + 1e-12);
      EXPECT_NEAR(q.GetMax(), c.max, std::fabs(c.max) * 1e-5);
      // The element was consumed up to its end tag.
      XMLTag next(is);
      EXPECT_EQ(next.GetName(), "Next");
      // Writing again gives the same text.
      std::ostringstream os2;
      // Saving a loaded parameter must not make the file drift, even when the value passed through
      // a scale such as 57.29578.
      q.XMLOutput(os2, 0);
      EXPECT_EQ(os2.str(), os.str());
   }
}

TEST(ParElement, EscapedNameRoundTrips)
{
   REAL v = 0.5f;
   RefinablePar p("p", &v, 0, 1, gCategoryRoot);
   // Holds the five characters that XML replaces by entities, and also a slash and blanks, which
   // could be mistaken for the end of a tag or of an attribute.
   const std::string key = "a \"quoted\" <name> & 'more'/";
   std::ostringstream os;
   p.XMLOutput(os, key, 0);
   EXPECT_EQ(os.str().find("\"quoted\""), std::string::npos); // the quote is escaped
   std::istringstream is(os.str());
   XMLTag tag(is);
   std::string name;
   ASSERT_TRUE(tag.GetAttribute("Name", name));
   EXPECT_EQ(name, key);
   REAL w = 0;
   RefinablePar q("p", &w, 0, 1, gCategoryRoot);
   // q is called "p" while the element carries the long key, and the value is still loaded:
   // XMLInput does not compare names, so picking the right parameter is the caller's job.
   q.XMLInput(is, tag);
   EXPECT_EQ(w, 0.5f);
}

TEST(ParElement, ReadingRules)
{
   // A value above the limits is clamped.
   {
      // Starts inside the limits 0 to 10, so that 12 is a real change and goes through clamping.
      REAL v = 5;
      RefinablePar p("p", &v, 0, 10, gCategoryRoot);
      std::istringstream is(
         "<Par Refined=\"1\" Limited=\"1\" Min=\"0\" Max=\"10\" Name=\"p\">12</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_EQ(v, 10);
   }
   // The current value, even outside the limits, changes nothing and ticks nothing.
   {
      // The start lies outside the limits on purpose. Since 12 equals the value held, the read
      // must leave it alone instead of clamping it to 10.
      REAL v = 12;
      RefinablePar p("p", &v, 0, 10, gCategoryRoot);
      RefinableObjClock clock;
      p.AssignClock(clock);
      std::istringstream is("<Par Name=\"p\">12</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_EQ(v, 12);
      EXPECT_EQ(clock.GetTick(), 0u);
   }
   // A fixed parameter still takes the file's value (a load is not an optimisation move).
   {
      // The parameter is fixed before the read and stays fixed after it. SetValue ignores fixed
      // parameters, as the table above shows, so loading has to store the value by another route.
      REAL v = 1;
      RefinablePar p("a", &v, 1, 100, gCategoryUnitCellLength, REFPAR_DERIV_STEP_ABSOLUTE, true,
                     true);
      std::istringstream is(
         "<Par Refined=\"0\" Limited=\"1\" Min=\"1\" Max=\"100\" Name=\"a\">10.5</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_EQ(v, 10.5f);
      EXPECT_TRUE(p.IsFixed());
   }
   // "Periodic" sets the flag and a period of 1; the value wraps once.
   {
      // The old period is about 6.28, under which 1.25 would not wrap. The result 1.25 - 1 = 0.25
      // shows that the new period is in force before the value is stored.
      REAL v = 0;
      RefinablePar p("phi", &v, 0, 6.2831855f, gCategoryOrientation, REFPAR_DERIV_STEP_ABSOLUTE,
                     false, false, true, true, 1, 6.2831855f);
      RefinableObjClock clock;
      p.AssignClock(clock);
      std::istringstream is(
         "<Par Refined=\"1\" Limited=\"0\" Periodic=\"1\" Name=\"phi\">1.25</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_TRUE(p.IsPeriodic());
      EXPECT_EQ(p.GetPeriod(), 1);
      EXPECT_FLOAT_EQ(v, 0.25f);
      EXPECT_NE(clock.GetTick(), 0u);
   }
   // Limits and flags tick the clock even when the value is unchanged.
   {
      // The value read is the one already held, so the tick checked below has to come from the
      // attributes.
      REAL v = 0.5f;
      RefinablePar p("p", &v, 0, 1, gCategoryRoot);
      RefinableObjClock clock;
      p.AssignClock(clock);
      std::istringstream is("<Par Refined=\"1\" Min=\"0.25\" Name=\"p\">0.5</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_EQ(p.GetMin(), 0.25f);
      EXPECT_NE(clock.GetTick(), 0u);
   }
   // A value that is not a number leaves the value and fails the stream.
   {
      // The failed stream is the sign of trouble that a caller can test; XMLInput itself returns
      // without throwing here.
      REAL v = 0.5f;
      RefinablePar p("p", &v, 0, 1, gCategoryRoot);
      std::istringstream is("<Par Name=\"p\">abc</Par>");
      XMLTag tag(is);
      p.XMLInput(is, tag);
      EXPECT_EQ(v, 0.5f);
      EXPECT_TRUE(is.fail());
   }
}

//######################################################################
// "Option" element
//######################################################################

TEST(OptionElement, WrittenExactlyAndRead)
{
   RefObjOpt opt;
   opt.Init(3, &sTitle, sChoices);
   opt.SetChoice(1);
   std::ostringstream os;
   opt.XMLOutput(os, 1);
   EXPECT_EQ(os.str(), "  <Option Name=\"Spectrum\" Choice=\"1\" ChoiceName=\"X-Ray Tube\"/>");

   RefObjOpt other;
   other.Init(3, &sTitle, sChoices);
   std::istringstream is(os.str());
   XMLTag tag(is);
   // The option is a single empty element with its whole content in attributes, so XMLInput takes
   // the tag alone and no stream.
   EXPECT_TRUE(tag.IsEmptyTag());
   other.XMLInput(tag);
   EXPECT_EQ(other.GetChoice(), 1);

   // ChoiceName is not read; a change ticks once, the same choice does not tick.
   std::istringstream is2("<Option Name=\"Spectrum\" Choice=\"2\" ChoiceName=\"Monochromatic\"/>");
   // The two attributes disagree deliberately: index 2 is "Other", while the name given belongs to
   // index 0.
   XMLTag tag2(is2);
   other.XMLInput(tag2);
   EXPECT_EQ(other.GetChoice(), 2);
   const uint64_t t = other.GetClock().GetTick();
   // Reading the same tag a second time is allowed and finds the choice unchanged.
   other.XMLInput(tag2);
   EXPECT_EQ(other.GetClock().GetTick(), t);
}

TEST(OptionElement, EscapedTitleRoundTrips)
{
   // Contains quotes, angle brackets and an ampersand, so writing it without escapes would break
   // the element apart. It is static so that the address passed to Init stays valid.
   static const std::string title("Use \"Integrated\" <Profiles> & more");
   RefObjOpt opt;
   opt.Init(3, &title, sChoices);
   std::ostringstream os;
   opt.XMLOutput(os, 0);
   std::istringstream is(os.str());
   XMLTag tag(is);
   std::string name;
   ASSERT_TRUE(tag.GetAttribute("Name", name));
   EXPECT_EQ(name, title);
}

TEST(OptionElement, InvalidChoiceRefusedWithMessage)
{
   // The sink is global, so the previous one is kept and put back at the end.
   void (*sink)(const std::string&) = gMessageSink;
   gMessageSink = CollectMessage;
   // With three choices the valid indices are 0 to 2, so "3" is the first one too high. "1.5"
   // begins with a valid index, so the whole text has to be a number, not just its start.
   const char* values[] = {"3", "9", "-1", "abc", "1.5", ""};
   for (const char* v : values)
   {
      SCOPED_TRACE(v);
      sMessages.clear();
      RefObjOpt opt;
      opt.Init(3, &sTitle, sChoices);
      // Moves away from the initial choice 0, so a reader that fell back to the first choice would
      // be noticed.
      opt.SetChoice(1);
      const uint64_t t = opt.GetClock().GetTick();
      XMLTag tag("Option", true);
      tag.AddAttribute("Name", "Spectrum");
      tag.AddAttribute("Choice", v);
      opt.XMLInput(tag);
      EXPECT_EQ(opt.GetChoice(), 1);
      EXPECT_EQ(opt.GetClock().GetTick(), t);
      // One message per refused value, not one for each check that fails. ASSERT guards the
      // indexing that follows.
      ASSERT_EQ(sMessages.size(), 1u);
      EXPECT_NE(sMessages[0].find("Spectrum"), std::string::npos) << sMessages[0];
      // The message has to quote the refused text as well as name the option, so a user can find
      // the place in the file.
      EXPECT_NE(sMessages[0].find(std::string("\"") + v + "\""), std::string::npos) << sMessages[0];
   }
   gMessageSink = sink;
}
