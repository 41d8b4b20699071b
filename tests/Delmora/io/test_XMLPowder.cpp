// The "PowderPattern" and "PowderPatternBackground" elements, and the whole model file
// with every kind of object: round trips (plain and gzip), older forms and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"
#include "support/XMLTestSupport.h"

using namespace Delmora;
using tarsel_test::Body;
using tarsel_test::ErrorOf;
using tarsel_test::Write;
using tarsel_test::ReadPattern;
using tarsel_test::Vec;
using tarsel_test::Contains;
using tarsel_test::Gunzip;

namespace
{
class XMLPowder : public tarsel_test::ModelFileTest
{
};

// A copper-tube pattern of 200 points from 10 degrees with a 3-point background (the
// middle point fixed) and one excluded region; or the same on a time-of-flight axis.
PowderPattern* NewPattern(const std::string& name, const bool tof = false)
{
   PowderPattern* p = new PowderPattern;
   p->SetName(name);
   const int n = 200;
   if (tof)
   {
      p->GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      RealVector x(n);
      // The axis falls from 20000 to 20000 - 37.5 * 199 = 12537.5, so the three background points
      // used further down all lie inside it. A time-of-flight axis may decrease, whereas a 2theta
      // axis must increase.
      for (int i = 0; i < n; ++i) x(i) = REAL(20000 - 37.5 * i);
      p->SetPowderPatternXGrid(x);
   }
   else
   {
      p->GetRadiation().SetWavelength("Cu");
      // Start and step are in radians in memory. The last of the 200 points is at 10 + 0.02 * 199
      // = 13.98 degrees, just past the last background point at 13.9.
      p->SetPowderPatternGrid(n, 10 * DEG2RAD, REAL(0.02) * DEG2RAD);
   }
   RealVector obs(n);
   // The first value is exactly 1000, which gives the sigma 31.622776 (its square root) and the
   // weight 0.001 (its inverse) that the layout tests look for.
   for (int i = 0; i < n; ++i) obs(i) = REAL(1000 + 50 * std::sin(i * 0.1) + i);
   p->SetPowderPatternObs(obs);
   PowderPatternBackground* bg = new PowderPatternBackground;
   bg->SetName("bkg");
   if (tof)
      bg->SetInterpPoints(Vec({19000, 15000, 13000}), Vec({100, 80, 60}));
   else
      bg->SetInterpPoints(Vec({10 * DEG2RAD, 11 * DEG2RAD, 13.9 * DEG2RAD}), Vec({100, 80, 60}));
   // Fixes only the middle point. In the saved list this is the third column: 1 for a free point,
   // 0 for a fixed one.
   for (int i = 0; i < 3; ++i) bg->GetPar(int32_t(i)).SetIsFixed(i == 1);
   p->AddComponent(*bg);
   if (tof)
      p->AddExcludedRegion(16000, 17000);
   else
      p->AddExcludedRegion(5 * DEG2RAD, 10 * DEG2RAD);
   return p;
}

// Every kind of object that has an element now.
void BuildFullModel()
{
   // Nothing is returned: the objects are reached through the global registries. The result is one
   // crystal, two single-crystal data sets, two patterns with a background each, and one
   // optimiser.
   Crystal* c =
      new Crystal(8.5f, 9, 10.25f, REAL(M_PI / 2), REAL(1.75), REAL(M_PI / 2), "P 1 21/c 1");
   c->SetName("cryst");
   ScatteringPowerAtom* ca = new ScatteringPowerAtom("Ca", "Ca", 0.6f);
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 1.1f);
   c->InsertScatteringPower(ca);
   c->InsertScatteringPower(o);
   c->InsertScatteringPower(new ScatteringPowerSphere());
   c->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Ca1", ca));
   c->InsertScatterer(new Atom(0.4f, 0.5f, 0.6f, "O1", o, 0.5f));
   // An atom without a scattering power, so that the null case is saved and loaded too.
   c->InsertScatterer(new Atom(0.7f, 0.8f, 0.9f, "X", nullptr));
   c->SetAntiBumpDistance(*o, *o, 2.5f);
   // The last argument differs from the default used for the O-O pair above, so both settings of
   // that flag pass through the file.
   c->SetAntiBumpDistance(*ca, *o, 1.8f, false);
   c->SetBondValenceR0(*ca, *o, 1.967f);
   DiffractionDataSingleCrystal* plain = new DiffractionDataSingleCrystal(*c);
   plain->SetName("plain");
   plain->SetReflections(Vec({1, 0, 1}), Vec({0, 1, 1}), Vec({0, 0, 1}), Vec({10, 20, 30}),
                         Vec({1, 2, 3}));
   // The weights are given in the same order as the reflections, so they are set before the sort
   // changes that order.
   plain->SetWeight(Vec({0.5, 0.5, 0.5}));
   plain->SortReflections();
   DiffractionDataSingleCrystal* grouped = new DiffractionDataSingleCrystal(*c);
   grouped->SetName("grouped");
   LongVector groups(5);
   // Reflections 0 to 2 form group 0, and 3 and 4 form group 1. The observed values, sigmas and
   // weights of the groups therefore have two entries, while the arrays per reflection have five.
   for (int i = 0; i < 5; ++i) groups(i) = i < 3 ? 0 : 1;
   grouped->SetGroupedReflections(Vec({1, 0, 0, 1, 2}), Vec({0, 1, 0, 1, 0}), Vec({0, 0, 1, 1, 1}),
                                  Vec({0, 0, 0, 0, 0}), Vec({0, 0, 0, 0, 0}), Vec({1, 1, 1, 1, 1}),
                                  groups, Vec({100, 50}), Vec({10, 7}), Vec({0.01, 0.02}));
   PowderPattern* angle = NewPattern("angle");
   // This pattern is not refined by the optimiser, but it is still in the registry and so is part
   // of the saved model.
   NewPattern("tof", true);
   MonteCarloObj* mc = new MonteCarloObj("opt");
   mc->AddRefinedObject(*c);
   mc->AddRefinedObject(*angle);
}

} // namespace

TEST_F(XMLPowder, PatternLayoutAndRoundTrip)
{
   PowderPattern* p = NewPattern("pat");
   const std::string text = Write(*p);
   // Fragments that must appear in this order. The gaps between them skip the attributes of the
   // parameters and most of the data points. Values such as 13.9000002 and 10.0199995 are what
   // single precision makes of 13.9 and 10.02 degrees.
   const char* expected[] = {
      "  <PowderPattern Name=\"pat\">\n    <Par ",
      "Name=\"Zero\">0</Par>\n    <Par ",
      "Name=\"2ThetaDisplacement\">0</Par>\n    <Par ",
      "Name=\"2ThetaTransparency\">0</Par>\n    <Option Name=\"Use Integrated Profiles\"",
      "/>\n\n    <Radiation XRayTube=\"Cu\">\n",
      "</Radiation>\n    <MaxSinThetaOvLambda>10</MaxSinThetaOvLambda>\n\n    <PowderPatternBackground Name=\"bkg\">\n",
      "      <XIntensityList>\n          10 100 1 \n          11 80 0 \n          13.9000002 60 1 \n      </XIntensityList>\n",
      "    </PowderPatternBackground>\n\n    <PowderPatternComponent Scale=\"1\" Name=\"bkg\"/>\n\n"
      "    <XIobsSigmaWeightList>\n        10 1000 31.622776 0.001 \n        10.0199995 ",
      "    </XIobsSigmaWeightList>\n    <ExcludeX>5 10</ExcludeX>\n  </PowderPattern>\n"};
   std::string::size_type at = 0;
   for (const char* part : expected)
   {
      const std::string::size_type found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n----\n" << text;
      // The next search starts at the beginning of this match, not behind it, so neighbouring
      // fragments may overlap.
      at = found;
   }

   PowderPattern* copy = ReadPattern(text);
   // The name is part of the text, so the copy must carry the original's name before the two are
   // compared.
   copy->SetName("pat");
   EXPECT_EQ(Write(*copy), text);
   ASSERT_EQ(copy->GetNbPoint(), 200u);
   // The file holds degrees and the object radians; index 199 is the last point, 13.98 degrees.
   EXPECT_NEAR(copy->GetPowderPatternX()(199), 13.98 * DEG2RAD, 1e-6);
   EXPECT_FLOAT_EQ(copy->GetPowderPatternWeight()(0), p->GetPowderPatternWeight()(0));
   ASSERT_EQ(copy->GetNbPowderPatternComponent(), 1);
   const PowderPatternBackground& bg =
      dynamic_cast<const PowderPatternBackground&>(copy->GetPowderPatternComponent(0));
   EXPECT_TRUE(bg.GetPar(int32_t(1)).IsFixed());
   EXPECT_FALSE(bg.GetPar(int32_t(0)).IsFixed());
   EXPECT_NEAR(copy->GetExcludedRegionMaxX()(0), 10 * DEG2RAD, 1e-7);
   EXPECT_EQ(copy->GetRadiation().GetXRayTubeName(), "Cu");
}

// On a time-of-flight axis X is not an angle, so the background points, data points and excluded
// region must be written exactly as they were set, with no conversion to degrees. The parameters
// differ as well: TOF-DIFC and TOF-DIFA appear and the 2theta displacement does not.
TEST_F(XMLPowder, TimeOfFlightValuesStayUnconverted)
{
   PowderPattern* p = NewPattern("tof", true);
   const std::string text = Write(*p);
   EXPECT_TRUE(Contains(text, "Name=\"TOF-DIFC\">48277.14</Par>")) << text;
   EXPECT_TRUE(Contains(text, "Name=\"TOF-DIFA\">"));
   EXPECT_FALSE(Contains(text, "2ThetaDisplacement"));
   EXPECT_TRUE(Contains(text, "\n          19000 100 1 \n")) << text;
   EXPECT_TRUE(Contains(text, "\n        20000 1000 31.622776 0.001 \n")) << text;
   EXPECT_TRUE(Contains(text, "<ExcludeX>16000 17000</ExcludeX>"));
   PowderPattern* copy = ReadPattern(text);
   EXPECT_EQ(Write(*copy), text);
   EXPECT_FLOAT_EQ(copy->GetPowderPatternX()(0), 20000);
   EXPECT_FLOAT_EQ(copy->GetExcludedRegionMinX()(0), 16000);
}

TEST_F(XMLPowder, WholeModelRoundTripPlainAndGzip)
{
   // The suffix is all that differs between the passes. The model is built anew each time, as the
   // end of the loop deletes everything.
   for (const char* suffix : {".xml", ".xml.gz"})
   {
      SCOPED_TRACE(suffix);
      BuildFullModel();
      const tarsel_test::RoundTrip t = tarsel_test::SaveLoadSave(
         Path(std::string("first") + suffix), Path(std::string("second") + suffix));
      const std::string& a = t.first;
      const std::string& b = t.second;
      // These counts are taken after the reload. They show that each object came back once and
      // that no background was registered twice through its pattern.
      EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
      EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 2);
      EXPECT_EQ(gPowderPatternRegistry.GetCount(), 2);
      EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 2);
      EXPECT_EQ(gOptimizationObjRegistry.GetCount(), 1);
      // Two saves that both left something out would still be equal, so the time-of-flight pattern
      // and the grouped reflections are first shown to be present.
      ASSERT_TRUE(Contains(a, "<PowderPattern Name=\"tof\">"));
      ASSERT_TRUE(Contains(a, "<HKLIobsSigmaWeightGROUPList>"));
      EXPECT_EQ(Body(a), Body(b));
      // Groups in file order: crystals, single-crystal data, patterns, optimisers.
      EXPECT_LT(a.find("<Crystal "), a.find("<DiffractionDataSingleCrystal "));
      EXPECT_LT(a.find("<DiffractionDataSingleCrystal "), a.find("<PowderPattern "));
      EXPECT_LT(a.find("<PowderPattern "), a.find("<GlobalOptimObj "));
      tarsel_test::DeleteAllModelObjects();
   }
}

TEST_F(XMLPowder, OlderFormsAndSmallBackgrounds)
{
   // Uses the older names: 2ThetaZero for the zero shift, TThetaIntensityList for the background
   // points, and IobsSigmaWeightList, whose rows hold no X but whose attributes give the start and
   // step. The first component has no Scale, and the backgrounds have one point and none.
   const std::string text =
      "<PowderPattern Name=\"old\">"
      "<Radiation XRayTube=\"Cu\"></Radiation>"
      "<Par Refined=\"0\" Limited=\"1\" Min=\"-2.86\" Max=\"2.86\" Name=\"2ThetaZero\">0.01</Par>"
      "<PowderPatternBackground Name=\"one\" Interpolation=\"Linear\">"
      "<TThetaIntensityList>\n 20 50 1 \n</TThetaIntensityList></PowderPatternBackground>"
      "<PowderPatternComponent Name=\"one\"/>"
      "<PowderPatternBackground Name=\"none\"><XIntensityList>\n</XIntensityList></PowderPatternBackground>"
      "<PowderPatternComponent Scale=\"2\" Name=\"none\"/>"
      "<IobsSigmaWeightList TThetaMin=\"10\" TThetaStep=\"0.02\">\n 1 1 1 \n 2 1 1 \n 3 1 1 \n 4 1 1 \n 5 1 1 \n"
      "</IobsSigmaWeightList></PowderPattern>";
   PowderPattern* p = ReadPattern(text);
   ASSERT_EQ(p->GetNbPoint(), 5u);
   // X is rebuilt from the attributes: point i lies at 10 + 0.02 * i degrees, so the fifth is at
   // 10.08.
   for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(p->GetPowderPatternX()(i), (10 + 0.02 * i) * M_PI / 180, 1e-7);
   // The older name 2ThetaZero is found as Zero, and its value is converted from degrees to
   // radians.
   EXPECT_NEAR(p->GetPar("Zero")->GetValue(), 0.01 * M_PI / 180, 1e-8);
   ASSERT_EQ(p->GetNbPowderPatternComponent(), 2);
   const PowderPatternBackground& one =
      dynamic_cast<const PowderPatternBackground&>(p->GetPowderPatternComponent(0));
   EXPECT_EQ(one.GetNbInterpPoint(), 1);
   EXPECT_EQ(one.GetInterpolationModelOption().GetChoice(), 0);
   // Component 1 is the background without points; its scale is kept although it has nothing to
   // interpolate.
   EXPECT_FLOAT_EQ(p->GetScaleFactor(1), 2);
   const std::string saved = Write(*p);
   // Saving always uses the current form: the three-column rows gain an X in front, as in
   // 10.0199995 2 1 1 for the second point.
   EXPECT_TRUE(Contains(
      saved, "<XIobsSigmaWeightList>\n        10 1 1 1 \n        10.0199995 2 1 1 \n        10.04 "
             "3 1 1 \n        10.0599995 4 1 1 \n        10.08 5 1 1 \n"))
      << saved;
   EXPECT_TRUE(Contains(saved, "<XIntensityList>\n          20 50 1 \n      </XIntensityList>"))
      << saved;
   // What is written for the small backgrounds is read back.
   PowderPattern* again = ReadPattern(saved);
   // The first pattern still exists beside this one, and both must have the same name for the
   // texts to match.
   again->SetName(p->GetName());
   EXPECT_EQ(Write(*again), saved);
}

TEST_F(XMLPowder, ComponentsOfOneNameAndUnattachedOnes)
{
   // Already registered under the name the pattern below uses for its own background. A lookup
   // through the whole registry that took the first match would attach this one by mistake.
   PowderPatternBackground* older = new PowderPatternBackground;
   older->SetName("bkg");
   // Drops earlier messages so that the search below can only find those of this read.
   tarsel_test::Messages().clear();
   PowderPattern* p = ReadPattern(
      "<PowderPattern Name=\"p\">"
      "<PowderPatternBackground Name=\"bkg\"><XIntensityList>\n 10 1 1 \n 20 2 1 \n</XIntensityList></PowderPatternBackground>"
      "<PowderPatternComponent Scale=\"3\" Name=\"bkg\"/>"
      "<PowderPatternBackground Name=\"lost\"></PowderPatternBackground>"
      "<XIobsSigmaWeightList>\n</XIobsSigmaWeightList>"
      "</PowderPattern>");
   ASSERT_EQ(p->GetNbPowderPatternComponent(), 1);
   // The attached component must be the background defined inside the pattern, not the older one
   // of the same name.
   EXPECT_NE(&p->GetPowderPatternComponent(0), static_cast<PowderPatternComponent*>(older));
   EXPECT_FLOAT_EQ(p->GetScaleFactor(0), 3);
   // An empty point list is accepted and gives a pattern without points, unlike the malformed
   // lists in the next test.
   EXPECT_EQ(p->GetNbPoint(), 0u);
   EXPECT_TRUE(tarsel_test::AnyMessageContains("the component \"lost\" is not attached"));
   // The unattached background is gone; the older one stays.
   EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 2);
}

TEST_F(XMLPowder, ErrorsNameThePatternAndKeepEarlierObjects)
{
   const struct
   {
      const char* body;
      const char* message;
   } cases[] = {
      {"<PowderPatternComponent Scale=\"1\" Name=\"nosuch\"/>",
       "PowderPattern \"p\": no component named \"nosuch\""},
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n 10.02 1 x 1 \n",
       "XIobsSigmaWeightList: point 2 is not 4 numbers"},
      {"<IobsSigmaWeightList>\n 1 1 1 \n</IobsSigmaWeightList>",
       "\"TThetaMin\" and \"TThetaStep\" are needed"},
      {"<PowderPatternBackground Name=\"b\"><XIntensityList>\n 10 1 1 \n 10 2 1 \n</XIntensityList>",
       "two points at the same X"},
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n", "end of input before the closing tag"},
      // Values that are not finite in single precision, as the points are stored.
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n 5.6e45 1 1 1 \n</XIobsSigmaWeightList>",
       "line 3: PowderPattern \"p\", XIobsSigmaWeightList: point 2 is not 4 numbers within the range of single"},
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n 11 4e38 1 1 \n</XIobsSigmaWeightList>",
       "point 2 is not 4 numbers"},
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n 11 inf 1 1 \n</XIobsSigmaWeightList>",
       "point 2 holds a value that is not a finite number (inf)"},
      {"<XIobsSigmaWeightList>\n 10 nan 1 1 \n</XIobsSigmaWeightList>",
       "not a finite number (nan)"},
      {"<PowderPatternBackground Name=\"b\"><XIntensityList>\n 10 1 1 \n inf 2 1 \n</XIntensityList>",
       "point 2 has an X that is not a finite number"},
      // 2theta must increase along a pattern (here it decreases: an optimisation against it
      // would compare nothing and report a cost of 0).
      {"<XIobsSigmaWeightList>\n 12 1 1 1 \n 11 1 1 1 \n 10 1 1 1 \n</XIobsSigmaWeightList>",
       "point 2 (X 11) does not increase from the point before (12): 2theta must increase along the pattern"},
      {"<XIobsSigmaWeightList>\n 10 1 1 1 \n 10 1 1 1 \n</XIobsSigmaWeightList>",
       "does not increase"},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.body);
      const std::string error = ErrorOf(
         [&]
         {
            // The opening tags stay on one line, because one of the expected messages includes a
            // line number.
            tarsel_test::LoadString(
               std::string("<Delmora><Crystal Name=\"kept\"></Crystal><PowderPattern Name=\"p\">") +
               tc.body);
         });
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      // The crystal was complete before the error and stays. The half-read pattern and any
      // background it had created must be gone.
      EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
      EXPECT_EQ(gPowderPatternRegistry.GetCount(), 0);
      EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 0);
      // Removes the kept crystal, otherwise the next case would count two.
      tarsel_test::DeleteAllModelObjects();
   }
   // More components than a pattern holds.
   std::string many = "<Delmora><PowderPattern Name=\"p\">";
   // Makes b0 to b20, one more than the limit of 20. Each background is attached right after its
   // definition, so the error comes at the last one, when twenty are already in place.
   for (int i = 0; i < 21; ++i)
   {
      const std::string name = "b" + std::to_string(i);
      many += "<PowderPatternBackground Name=\"" + name +
              "\"></PowderPatternBackground><PowderPatternComponent Name=\"" + name + "\"/>";
   }
   const std::string error = ErrorOf([&] { tarsel_test::LoadString(many); });
   EXPECT_TRUE(Contains(error, "at most 20 components")) << error;
   // Also covers the backgrounds that had been attached: all of them must go when the pattern is
   // dropped.
   EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 0);
}
