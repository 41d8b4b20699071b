// The "GlobalOptimObj" element: exact output, round trip, gamma exponents, lookups of the
// refined objects, and malformed or truncated input.
#include "support/MonteCarloTestObjects.h"

#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

class GlobalOptimXML : public TempDirTest
{
};

/// Reads an element (opening tag first) into mc.
void ReadInto(MonteCarloObj& mc, const std::string& text)
{
   // The tag constructor takes the opening tag from the stream and XMLInput goes on from there, so
   // both must use the same stream. A failed ASSERT here returns only from this helper, and the
   // calling test continues.
   std::istringstream is(text);
   XMLTag tag(is);
   ASSERT_EQ(tag.GetName(), "GlobalOptimObj");
   mc.XMLInput(is, tag);
}

// The indent counts levels of two blanks, not single characters.
std::string Written(const MonteCarloObj& mc, int indent = 0)
{
   std::ostringstream os;
   mc.XMLOutput(os, indent);
   return os.str();
}

// Joins class and name in list order, so one comparison covers which objects are refined and their
// sequence.
std::vector<std::string> RefinedNames(const MonteCarloObj& mc)
{
   std::vector<std::string> v;
   for (const RefinableObj* o : mc.GetRefinedObjList())
      v.push_back(o->GetClassName() + ":" + o->GetName());
   return v;
}

} // namespace

TEST_F(GlobalOptimXML, DefaultElementIsWrittenExactly)
{
   MonteCarloObj mc("mc");
   RefinableObj t;
   t.SetName("T");
   mc.AddRefinedObject(t);
   // The gamma exponents have no line here because both still have their default of 1. Refined
   // objects come last, after the options and ranges.
   EXPECT_EQ(
      Written(mc),
      "<GlobalOptimObj Name=\"mc\">\n"
      "  <Option Name=\"Algorithm\" Choice=\"1\" ChoiceName=\"Parallel Tempering\"/>\n"
      "  <Option Name=\"Temperature Schedule\" Choice=\"4\" ChoiceName=\"Smart\"/>\n"
      "  <Option Name=\"Save Best Config Regularly\" Choice=\"5\" ChoiceName=\"Every Run (Recommended)\"/>\n"
      "  <TempMaxMin>1e+06 0.001</TempMaxMin>\n"
      "  <Option Name=\"Displacement Amplitude Schedule\" Choice=\"3\" ChoiceName=\"Exponential\"/>\n"
      "  <Option Name=\"Save Tracked Data\" Choice=\"0\" ChoiceName=\"No (recommended!)\"/>\n"
      "  <MutationMaxMin>8 0.125</MutationMaxMin>\n"
      "  <RefinedObject ObjectType=\"RefinableObj\" ObjectName=\"T\"/>\n"
      "</GlobalOptimObj>\n");
   // Level 1 (as in a whole file) indents every line by two more blanks.
   const std::vector<std::string> lines = Lines(Written(mc, 1));
   // One opening line, eight child lines and one closing line make ten, which puts the refined
   // object at index 8.
   ASSERT_EQ(lines.size(), 10u);
   EXPECT_EQ(lines[0], "  <GlobalOptimObj Name=\"mc\">");
   EXPECT_EQ(lines[8], "    <RefinedObject ObjectType=\"RefinableObj\" ObjectName=\"T\"/>");
   EXPECT_EQ(lines[9], "  </GlobalOptimObj>");
}

TEST_F(GlobalOptimXML, WholeFileHoldsTheOptimiser)
{
   MonteCarloObj mc("mc");
   std::ostringstream os;
   // The optimiser is not passed in. Being constructed and still alive must be enough for the save
   // to find it.
   XMLSaveAllObjects(os);
   EXPECT_NE(os.str().find("\n  <GlobalOptimObj Name=\"mc\">\n"), std::string::npos) << os.str();
   // The closing tag of the optimiser stands directly before that of the file, so nothing may be
   // written after it here.
   EXPECT_NE(os.str().find("\n  </GlobalOptimObj>\n</Delmora>"), std::string::npos) << os.str();
}

TEST_F(GlobalOptimXML, RoundTripGivesEqualObject)
{
   // A is created before B but added after it, so the final list check tells insertion order from
   // creation order.
   CostObj a("A", 1, Cost::Bowl), b("B", 1, Cost::Bowl);
   // Quotes, angle brackets and the ampersand have a meaning in XML, so the name survives only if
   // the writer escapes it and the reader undoes that.
   MonteCarloObj mc("opt \"one\" <&>");
   mc.AddRefinedObject(b);
   mc.AddRefinedObject(a);
   // All five choices differ from the defaults 1, 4, 3, 5 and 0, so an option that is lost on the
   // way shows up as its default.
   mc.GetAlgorithmOption().SetChoice(0);
   mc.GetTemperatureScheduleOption().SetChoice(5);
   mc.GetAmplitudeScheduleOption().SetChoice(1);
   mc.GetSaveBestConfigOption().SetChoice(3);
   mc.GetSaveTrackedDataOption().SetChoice(1);
   // These values need more than the six digits a stream prints by default, and 1/3 has no finite
   // decimal form. The writer must give enough digits to restore the same REAL.
   mc.SetTemperatureMax(REAL(123.456789));
   mc.SetTemperatureMin(REAL(0.00012345678));
   mc.SetAmplitudeMax(REAL(12.5));
   mc.SetAmplitudeMin(REAL(1) / 3);
   mc.SetTemperatureGamma(REAL(2.5));
   mc.SetAmplitudeGamma(REAL(0.7));
   const std::string text = Written(mc);

   // The objects a and b must still exist at this point, because the element holds only their
   // class and name and the reader looks them up among live objects.
   MonteCarloObj back("");
   ReadInto(back, text);
   EXPECT_EQ(back.GetName(), mc.GetName());
   // The object was built with an empty name, so its registry title has to follow the name taken
   // from the element.
   EXPECT_EQ(back.GetRefinedObjList().GetName(),
             "OptimizationObj: " + mc.GetName() + " RefinableObj registry");
   EXPECT_EQ(back.GetAlgorithmOption().GetChoice(), 0);
   EXPECT_EQ(back.GetTemperatureScheduleOption().GetChoice(), 5);
   EXPECT_EQ(back.GetAmplitudeScheduleOption().GetChoice(), 1);
   EXPECT_EQ(back.GetSaveBestConfigOption().GetChoice(), 3);
   EXPECT_EQ(back.GetSaveTrackedDataOption().GetChoice(), 1);
   // Exactly the same REAL values.
   EXPECT_EQ(back.GetTemperatureMax(), mc.GetTemperatureMax());
   // EXPECT_EQ is used in place of EXPECT_FLOAT_EQ because the latter would accept a difference of
   // a few units in the last place.
   EXPECT_EQ(back.GetTemperatureMin(), mc.GetTemperatureMin());
   EXPECT_EQ(back.GetAmplitudeMax(), mc.GetAmplitudeMax());
   EXPECT_EQ(back.GetAmplitudeMin(), mc.GetAmplitudeMin());
   EXPECT_EQ(back.GetTemperatureGamma(), mc.GetTemperatureGamma());
   EXPECT_EQ(back.GetAmplitudeGamma(), mc.GetAmplitudeGamma());
   EXPECT_EQ(RefinedNames(back), (std::vector<std::string>{"TestCostObj:B", "TestCostObj:A"}));
   EXPECT_EQ(back.GetRecursiveRefinedObjList().GetCount(), 2);
   // Writing the copy again also covers whatever is in the text but has no check of its own above.
   EXPECT_EQ(Written(back), text);
}

TEST_F(GlobalOptimXML, GammaElementOnlyWhenNotDefault)
{
   MonteCarloObj mc("mc");
   EXPECT_EQ(Written(mc).find("TempMutationGamma"), std::string::npos);
   // One exponent away from 1 is enough for the element to be written, and it then holds both,
   // temperature first: "1 3".
   mc.SetAmplitudeGamma(3);
   const std::string text = Written(mc);
   EXPECT_NE(
      text.find(
         "\n  <MutationMaxMin>8 0.125</MutationMaxMin>\n  <TempMutationGamma>1 3</TempMutationGamma>\n"),
      std::string::npos)
      << text;
   MonteCarloObj back("");
   ReadInto(back, text);
   EXPECT_FLOAT_EQ(back.GetTemperatureGamma(), 1);
   EXPECT_FLOAT_EQ(back.GetAmplitudeGamma(), 3);
}

TEST_F(GlobalOptimXML, MissingElementsKeepConstructorValues)
{
   MonteCarloObj back("");
   // Neither the option name nor the element is known to the optimiser. Both are passed over
   // without an exception, and the range after them is still read.
   ReadInto(back, "<GlobalOptimObj Name=\"x\">\n"
                  "  <Option Name=\"Unknown option\" Choice=\"1\"/>\n"
                  "  <SomethingElse a=\"1\">text</SomethingElse>\n"
                  "  <MutationMaxMin>4 0.5</MutationMaxMin>\n"
                  "</GlobalOptimObj>\n");
   EXPECT_EQ(back.GetName(), "x");
   // The element has no TempMaxMin, so the range set by the constructor stays, while the amplitude
   // range below is replaced.
   EXPECT_FLOAT_EQ(back.GetTemperatureMax(), 1000000);
   EXPECT_FLOAT_EQ(back.GetTemperatureMin(), REAL(0.001));
   EXPECT_FLOAT_EQ(back.GetAmplitudeMax(), 4);
   EXPECT_FLOAT_EQ(back.GetAmplitudeMin(), REAL(0.5));
   EXPECT_FLOAT_EQ(back.GetTemperatureGamma(), 1);
   EXPECT_EQ(back.GetAlgorithmOption().GetChoice(), 1);
}

TEST_F(GlobalOptimXML, RefinedObjectsFoundByNameAndClassNewestFirst)
{
   // Three objects share one name, and the first two also share their class. A search by name
   // alone, newest first, would return "other" for both entries, so the class has to be compared
   // too.
   CostObj older("Same", 1, Cost::Bowl), newer("Same", 1, Cost::Bowl);
   CostObj other("Same", 1, Cost::Bowl, -5, 5, "OtherClass");
   MonteCarloObj back("");
   ReadInto(back, "<GlobalOptimObj Name=\"x\">\n"
                  "  <RefinedObject ObjectType=\"OtherClass\" ObjectName=\"Same\"/>\n"
                  "  <RefinedObject ObjectType=\"TestCostObj\" ObjectName=\"Same\"/>\n"
                  "</GlobalOptimObj>\n");
   ASSERT_EQ(back.GetRefinedObjList().GetCount(), 2);
   // Addresses are compared because the names are equal and could not tell the objects apart.
   EXPECT_EQ(&back.GetRefinedObjList().GetObj(0), &other);
   EXPECT_EQ(&back.GetRefinedObjList().GetObj(1), &newer);
}

TEST_F(GlobalOptimXML, MissingRefinedObjectRaises)
{
   MonteCarloObj back("");
   // The error text goes to standard output as well as into the exception, so the output is
   // captured and compared below.
   testing::internal::CaptureStdout();
   try
   {
      ReadInto(back, "<GlobalOptimObj Name=\"x\">\n"
                     "  <RefinedObject ObjectType=\"Crystal\" ObjectName=\"Nowhere\"/>\n"
                     "</GlobalOptimObj>\n");
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(), "ObjRegistry<T>::Find(Nowhere,Crystal): Not found !!");
   }
   const std::string out = testing::internal::GetCapturedStdout();
   // Searching backwards from position 0 can match only at the start, so this demands that the
   // output begins with the message. More text may follow.
   EXPECT_EQ(out.rfind("ObjRegistry<T>::Find(Nowhere,Crystal): Not found !!\n", 0), 0u) << out;
}

TEST_F(GlobalOptimXML, TruncatedOrMalformedInputStops)
{
   // Each message is a fragment that must occur in the error. Input that ends between child
   // elements is reported as cut short, while a range with a missing or unreadable number is
   // reported as such, even when the input ends inside it as in the last case.
   const struct
   {
      const char* text;
      const char* message;
   } cases[] = {
      {"<GlobalOptimObj Name=\"x\">\n  <Option Name=\"Algorithm\" Choice=\"0\"/>\n", "cut short"},
      {"<GlobalOptimObj Name=\"x\">", "cut short"},
      {"<GlobalOptimObj Name=\"x\">\n  <TempMaxMin>5</TempMaxMin>\n</GlobalOptimObj>\n",
       "two numbers"},
      {"<GlobalOptimObj Name=\"x\">\n  <TempMaxMin>5 abc</TempMaxMin>\n</GlobalOptimObj>\n",
       "two numbers"},
      {"<GlobalOptimObj Name=\"x\">\n  <MutationMaxMin/>\n</GlobalOptimObj>\n", "two numbers"},
      {"<GlobalOptimObj Name=\"x\">\n  <MutationMaxMin>1 ", "two numbers"},
   };
   for (const auto& c : cases)
   {
      MonteCarloObj back("");
      testing::internal::CaptureStdout();
      try
      {
         ReadInto(back, c.text);
         ADD_FAILURE() << "no exception for " << c.text;
      }
      catch (const DelmoraException& e)
      {
         EXPECT_NE(e.GetMessage().find(c.message), std::string::npos) << e.GetMessage();
      }
      // Google Test allows one capture of standard output at a time, so this one must end before
      // the next case starts its own.
      testing::internal::GetCapturedStdout();
      // A failed range leaves the previous values.
      EXPECT_FLOAT_EQ(back.GetTemperatureMax(), 1000000);
      // In "5 abc" and "1 " the first number is readable. It must not be stored before the second
      // has been read too, or the maximum would change here.
      EXPECT_FLOAT_EQ(back.GetAmplitudeMax(), 8);
   }
}
