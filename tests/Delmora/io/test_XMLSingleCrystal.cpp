// The "Radiation" and "DiffractionDataSingleCrystal" elements: layout, plain and grouped
// reflection lists, data sets without a crystal, binding to one of several crystals of
// the same name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"
#include "support/XMLTestSupport.h"

using namespace Delmora;
using tarsel_test::Body;
using tarsel_test::ErrorOf;
using tarsel_test::Write;
using tarsel_test::Vec;
using tarsel_test::Contains;

namespace
{
// The fixture adds nothing to its base. The tests look at exact counts and positions in the global
// registries, so each one relies on starting with those registries empty.
class XMLSingleCrystal : public tarsel_test::ModelFileTest
{
};

// The tag constructor consumes the opening tag, and the element then reads the rest of its content
// from the same stream. The text must therefore begin with the element itself, apart from
// indentation, and needs no document root. Nothing here checks that the tag's name fits the type
// T.
template<class T>
void Read(T& obj, const std::string& text)
{
   std::istringstream is(text);
   XMLTag tag(is);
   obj.XMLInput(is, tag);
}

// The crystal enters the global registry when it is built, so a caller may drop the pointer and
// still bind data to it by name. Both atoms share one scattering power.
Crystal* NewCrystal(const std::string& name)
{
   Crystal* c = new Crystal(5, 6, 7, "P1");
   c->SetName(name);
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 0.5);
   c->InsertScatteringPower(fe);
   c->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Fe1", fe));
   c->InsertScatterer(new Atom(0.4f, 0.15f, 0.7f, "Fe2", fe));
   return c;
}

// Three reflections with weights 0.5, sorted.
DiffractionDataSingleCrystal* PlainData(Crystal& c, const std::string& name)
{
   DiffractionDataSingleCrystal* d = new DiffractionDataSingleCrystal(c);
   d->SetName(name);
   // The vectors are columns: h, k, l, then intensity and sigma. The first entries make reflection
   // 1 0 0 with 12.5 and 3.2, which the plain list test looks for as a line of text.
   d->SetReflections(Vec({1, 0, 2}), Vec({0, 1, -1}), Vec({0, 1, 3}), Vec({12.5, 30, 7}),
                     Vec({3.2, 1, 2}));
   // The weights are given before the sort; since they are all equal, a check after sorting needs
   // no matching of positions.
   d->SetWeight(Vec({0.5, 0.5, 0.5}));
   d->SortReflections();
   d->SetScaleFactor(2.5f);
   return d;
}

// Two groups of 3 and 2 reflections.
DiffractionDataSingleCrystal* GroupedData(Crystal& c)
{
   DiffractionDataSingleCrystal* d = new DiffractionDataSingleCrystal(c);
   d->SetName("grouped");
   LongVector groups(5);
   const int32_t g[5] = {0, 0, 0, 1, 1};
   for (int i = 0; i < 5; ++i) groups(i) = g[i];
   // Entry i of the index vector names the group of reflection i: 1 0 0, 0 1 0 and 0 0 1 go to
   // group 0, 1 1 1 and 2 0 1 to group 1. The last three vectors hold one value per group, so
   // group 0 has intensity 100, sigma 10 and weight 0.01.
   d->SetGroupedReflections(Vec({1, 0, 0, 1, 2}), Vec({0, 1, 0, 1, 0}), Vec({0, 0, 1, 1, 1}),
                            Vec({0, 0, 0, 0, 0}), Vec({0, 0, 0, 0, 0}), Vec({1, 1, 1, 1, 1}),
                            groups, Vec({100, 50}), Vec({10, 7}), Vec({0.01, 0.02}));
   return d;
}

} // namespace

TEST_F(XMLSingleCrystal, RadiationElements)
{
   Radiation mono;
   mono.SetWavelength(0.71073f);
   // The whole text is compared, which fixes the order of the elements, their indentation and the
   // absence of a line break after the closing tag.
   EXPECT_EQ(
      Write(mono, 0),
      "<Radiation>\n"
      "  <Option Name=\"Radiation\" Choice=\"1\" ChoiceName=\"X-Ray\"/>\n"
      "  <Option Name=\"Spectrum\" Choice=\"0\" ChoiceName=\"Monochromatic\"/>\n"
      "  <LinearPolarRate>0</LinearPolarRate>\n"
      "  <Par Refined=\"0\" Limited=\"1\" Min=\"0.05\" Max=\"20\" Name=\"Wavelength\">0.71073</Par>\n"
      "</Radiation>");
   Radiation tube;
   tube.SetWavelength("Cu");
   tube.SetLinearPolarRate(0.8f);
   tube.SetXRayTubeAlpha2Alpha1Ratio(0.48f);
   Radiation tof;
   tof.SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   const std::string tubeText = Write(tube, 0), tofText = Write(tof, 0);
   // A search backwards from position 0 can match only at position 0, so this tests how the text
   // starts without scanning the rest.
   EXPECT_EQ(tubeText.rfind("<Radiation XRayTube=\"Cu\">\n", 0), 0u) << tubeText;
   EXPECT_TRUE(Contains(tubeText, "<XRayTubeAlpha2Alpha1Ratio>0.48</XRayTubeAlpha2Alpha1Ratio>"));
   EXPECT_TRUE(Contains(tubeText, "<XRayTubeDeltaLambda>"));
   EXPECT_FALSE(Contains(tofText, "Wavelength"));
   EXPECT_FALSE(Contains(tofText, "XRayTube"));
   EXPECT_TRUE(Contains(tofText, "</LinearPolarRate>\n\n</Radiation>")) << tofText;
   // Each copy starts from the defaults, so the spectrum, tube name and ratio can only come from
   // the text. Comparing text with text does not notice a property that is never written.
   for (const Radiation* r : {&mono, &tube, &tof})
   {
      Radiation copy;
      Read(copy, Write(*r, 0));
      EXPECT_EQ(Write(copy, 0), Write(*r, 0));
   }
   // A tube sets its wavelengths first; a following wavelength replaces the first one.
   Radiation r;
   Read(r, "<Radiation XRayTube=\"Cu\"><Par Refined=\"0\" Limited=\"1\" Min=\"0.05\" Max=\"20\" "
           "Name=\"Wavelength\">1.6</Par></Radiation>");
   // Reading the wavelength must not turn the tube into a monochromatic source. The difference
   // between the two lines stays that of copper, about 1.5444 - 1.5406 = 0.0038, which is above
   // the bound of 0.003 used below.
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_XRAY_TUBE);
   EXPECT_FLOAT_EQ(r.GetWavelength()(0), 1.6f);
   EXPECT_GT(r.GetXRayTubeDeltaLambda(), 0.003f); // Cu Kalpha2 - Kalpha1
}

TEST_F(XMLSingleCrystal, PlainListRoundTrip)
{
   Crystal* c = NewCrystal("c");
   DiffractionDataSingleCrystal* d = PlainData(*c, "plain");
   const std::string text = Write(*d);
   EXPECT_EQ(text.rfind("  <DiffractionDataSingleCrystal Name=\"plain\" Crystal=\"c\">\n", 0), 0u)
      << text;
   EXPECT_TRUE(Contains(
      text,
      "\n    <Par Refined=\"0\" Limited=\"0\" Min=\"1e-10\" Max=\"1e+10\" Name=\"Scale factor\">2.5</Par>\n"
      "    <Radiation>\n"))
      << text;
   EXPECT_TRUE(Contains(text, "</Radiation>\n    <Par ")) << text;
   // One reflection per line: h, k, l, intensity, sigma, weight, with a space before the line
   // break.
   EXPECT_TRUE(Contains(text, "\n      1 0 0 12.5 3.2 0.5 \n")) << text;
   EXPECT_TRUE(Contains(text, "</MaxSinThetaOvLambda>\n\n    <HKLIobsSigmaWeightList>\n")) << text;

   DiffractionDataSingleCrystal copy;
   // The copy finds its crystal by name in the registry, so the crystal must exist before this
   // call; the pointer comparison below shows that it is the same object and not a new one.
   Read(copy, text);
   EXPECT_EQ(Write(copy), text);
   EXPECT_EQ(&copy.GetCrystal(), c);
   ASSERT_EQ(copy.GetReflectionCount(), 3);
   for (int i = 0; i < 3; ++i)
   {
      EXPECT_FLOAT_EQ(copy.GetWeight()(i), 0.5f); // the weights of the file, not 1
      EXPECT_FLOAT_EQ(copy.GetIobs()(i), d->GetIobs()(i));
      EXPECT_FLOAT_EQ(copy.GetH()(i), d->GetH()(i));
   }
   EXPECT_FLOAT_EQ(copy.GetScaleFactor(), 2.5f); // as saved
   EXPECT_EQ(copy.GetIcalc().numElements(), 3);
   delete d;
}

TEST_F(XMLSingleCrystal, GroupedListRoundTrip)
{
   Crystal* c = NewCrystal("c");
   DiffractionDataSingleCrystal* d = GroupedData(*c);
   const std::string text = Write(*d);
   EXPECT_TRUE(Contains(text, "<HKLIobsSigmaWeightGROUPList>\n      <HKLGroup Iobs=\"")) << text;
   std::string::size_type count = 0;
   // Each search resumes one character after the last match. The closing tags start with "</" and
   // so are not counted. Two matches for five reflections show one element per group.
   for (std::string::size_type p = text.find("<HKLGroup "); p != std::string::npos;
        p = text.find("<HKLGroup ", p + 1))
      ++count;
   EXPECT_EQ(count, 2u);

   DiffractionDataSingleCrystal copy;
   Read(copy, text);
   EXPECT_EQ(copy.GetReflectionCount(), 5);
   EXPECT_EQ(copy.GetNbGroup(), 2);
   EXPECT_EQ(copy.GetGroupOption().GetChoice(), 2);
   // A negative index means that the option is not in the registry.
   EXPECT_LT(copy.GetOptionRegistry().Find(copy.GetGroupOption()), 0); // no longer offered
   EXPECT_EQ(Write(copy), text);
   delete d;
}

TEST_F(XMLSingleCrystal, OlderAndHandWrittenForms)
{
   Crystal* c = NewCrystal("c");
   (void)c;
   // "Twinning correction" is the grouping option; an unsorted list is sorted; h, k, l of
   // a grouped list may be written as real numbers.
   DiffractionDataSingleCrystal d;
   Read(d, "<DiffractionDataSingleCrystal Name=\"d\" Crystal=\"c\">"
           "<Option Name=\"Twinning correction\" Choice=\"1\"/>"
           "<HKLIobsSigmaWeightList>\n 0 0 3 1 1 1 \n 1 0 0 2 1 1 \n</HKLIobsSigmaWeightList>"
           "</DiffractionDataSingleCrystal>");
   EXPECT_EQ(d.GetGroupOption().GetChoice(), 1);
   ASSERT_EQ(d.GetReflectionCount(), 2);
   EXPECT_FLOAT_EQ(d.GetH()(0), 1);
   DiffractionDataSingleCrystal g;
   // Both lines lie inside one HKLGroup, hence two reflections but a single group.
   Read(g,
        "<DiffractionDataSingleCrystal Name=\"g\" Crystal=\"c\"><HKLIobsSigmaWeightGROUPList>"
        "<HKLGroup Iobs=\"10\" IobsSigma=\"1\" Weight=\"1\">\n 1.0 0.0 0.0 \n 0 1 0 \n</HKLGroup>"
        "</HKLIobsSigmaWeightGROUPList></DiffractionDataSingleCrystal>");
   EXPECT_EQ(g.GetReflectionCount(), 2);
   EXPECT_EQ(g.GetNbGroup(), 1);
   // An empty plain list gives no reflections.
   DiffractionDataSingleCrystal e;
   Read(e, "<DiffractionDataSingleCrystal Name=\"e\" Crystal=\"c\"><HKLIobsSigmaWeightList>\n"
           "</HKLIobsSigmaWeightList></DiffractionDataSingleCrystal>");
   EXPECT_EQ(e.GetReflectionCount(), 0);
}

TEST_F(XMLSingleCrystal, DataSetWithoutCrystalAndNonFiniteValues)
{
   {
      DiffractionDataSingleCrystal* none = new DiffractionDataSingleCrystal;
      none->SetName("none");
      const std::string text = Write(*none);
      EXPECT_EQ(text.rfind("  <DiffractionDataSingleCrystal Name=\"none\">\n", 0), 0u) << text;
      DiffractionDataSingleCrystal copy;
      Read(copy, text);
      EXPECT_FALSE(copy.HasCrystal());
      EXPECT_EQ(Write(copy), text);
      // A list read without a crystal is kept as it stands; values that are not finite are
      // refused, naming the reflection.
      for (const char* bad : {" 1 2 3 nan 1 0.5 \n", " 1 2 3 4 1 0.5 \n 0 0 1 4 inf 1 \n"})
      {
         // A new object for each text keeps a partly read list from reaching the next pass. The
         // first text has the bad value as an intensity in reflection 1, the second as a sigma in
         // reflection 2, after a good line.
         DiffractionDataSingleCrystal refused;
         const std::string error = ErrorOf(
            [&]
            {
               Read(refused, std::string("<DiffractionDataSingleCrystal Name=\"raw\">"
                                         "<HKLIobsSigmaWeightList>\n") +
                                bad + "</HKLIobsSigmaWeightList></DiffractionDataSingleCrystal>");
            });
         EXPECT_TRUE(Contains(error, "holds a value that is not a finite number")) << error;
      }
      DiffractionDataSingleCrystal raw;
      const std::string withList =
         "<DiffractionDataSingleCrystal Name=\"raw\"><HKLIobsSigmaWeightList>\n"
         " 1 2 3 7 1 0.5 \n 0 0 1 4 2 1 \n</HKLIobsSigmaWeightList></DiffractionDataSingleCrystal>";
      Read(raw, withList);
      // 0 0 1 stays second although it lies nearer the origin than 1 2 3: without a cell there is
      // nothing to sort by.
      ASSERT_EQ(raw.GetReflectionCount(), 2);
      EXPECT_EQ(raw.GetIobs()(0), 7);
      EXPECT_EQ(raw.GetSigma()(1), 2);
      DiffractionDataSingleCrystal again;
      Read(again, Write(raw));
      EXPECT_EQ(Write(again), Write(raw));
      // Given a crystal later, the list takes its epsilons (4 for 0 0 1 in P 4).
      EXPECT_EQ(raw.GetExpectedIntensityFactor()(1), 1);
      Crystal* tetragonal = new Crystal(5, 5, 7, "P 4");
      raw.SetCrystal(*tetragonal);
      EXPECT_EQ(raw.GetExpectedIntensityFactor()(0), 1);
      // The four rotations of P 4 all leave 0 0 1 in place, giving 4, while only the identity
      // keeps 1 2 3, giving 1. Finding the 4 still at index 1 also shows that binding the crystal
      // did not reorder the list.
      EXPECT_EQ(raw.GetExpectedIntensityFactor()(1), 4);
      // This data set and the local ones must be gone before the whole model is saved and deleted
      // below; the count after loading expects just the one on the empty crystal.
      delete none;
   }

   // A data set on an empty crystal with a scale that is not a number (fitted as 0/0) saves
   // and loads: the scale is written as 1 (a file holding "nan" is refused), to be fitted anew.
   Crystal* empty = new Crystal(4, 4, 4, "P1");
   empty->SetName("empty");
   DiffractionDataSingleCrystal* d = PlainData(*empty, "on empty");
   d->SetScaleFactor(std::numeric_limits<REAL>::quiet_NaN());
   const std::string model = tarsel_test::SaveToString();
   EXPECT_TRUE(Contains(model, "Name=\"Scale factor\">1</Par>")) << model;
   EXPECT_FALSE(Contains(model, ">nan<")) << model;
   // Only the written text gets the 1; saving leaves the object's own scale untouched. This has to
   // be checked before the deletion below, which ends the life of d.
   EXPECT_TRUE(std::isnan(d->GetScaleFactor()));
   tarsel_test::DeleteAllModelObjects();
   tarsel_test::LoadString(model);
   ASSERT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 1);
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetObj(0).GetScaleFactor(), 1);
   EXPECT_EQ(Body(tarsel_test::SaveToString()), Body(model));
}

TEST_F(XMLSingleCrystal, BoundToTheSameOfSeveralCrystalsOfOneName)
{
   Crystal* first = NewCrystal("same");
   Crystal* second = NewCrystal("same");
   // The additional atom makes the two crystals of one name differ in content.
   second->InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "extra", nullptr));
   Crystal* other = NewCrystal("other");
   PlainData(*first, "on first");
   PlainData(*second, "on second");
   PlainData(*other, "on other");
   GroupedData(*first);
   const std::string model = tarsel_test::SaveToString();
   // The index is written because the name alone is ambiguous; "other" is unique and gets none.
   EXPECT_TRUE(Contains(model, "Name=\"on first\" Crystal=\"same\" CrystalIndex=\"0\"")) << model;
   EXPECT_TRUE(Contains(model, "Name=\"on other\" Crystal=\"other\">")) << model;
   tarsel_test::DeleteAllModelObjects();

   // Loaded next to older crystals of the same name, each data set finds its own crystal.
   Crystal* older = NewCrystal("same");
   tarsel_test::LoadString(model);
   ASSERT_EQ(gCrystalRegistry.GetCount(), 4);
   ASSERT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 4);
   EXPECT_EQ(&gDiffractionDataSingleCrystalRegistry.GetObj(0).GetCrystal(),
             &gCrystalRegistry.GetObj(1));
   EXPECT_EQ(&gDiffractionDataSingleCrystalRegistry.GetObj(1).GetCrystal(),
             &gCrystalRegistry.GetObj(2));
   EXPECT_EQ(&gDiffractionDataSingleCrystalRegistry.GetObj(2).GetCrystal(),
             &gCrystalRegistry.GetObj(3));
   // The grouped data set was built on the first crystal, so it shares position 1 with "on first".
   EXPECT_EQ(&gDiffractionDataSingleCrystalRegistry.GetObj(3).GetCrystal(),
             &gCrystalRegistry.GetObj(1));
   // The older crystal has to go before saving again, since it would add an element and shift each
   // saved index by one.
   delete older;
   EXPECT_EQ(Body(tarsel_test::SaveToString()), Body(model));
}

TEST_F(XMLSingleCrystal, ErrorsNameTheDataSetAndKeepEarlierObjects)
{
   // The texts break off at or soon after the fault, without closing tags, so the specific error
   // has to be raised before the reader runs into the end of input. Only the last case expects
   // that end to be the error. Reflections and groups are numbered from 1 in the messages: 0.5 0 0
   // is the second line, hence reflection 2.
   const struct
   {
      std::string body;
      const char* message;
   } cases[] = {
      {"<DiffractionDataSingleCrystal Name=\"d\" Crystal=\"nosuch\">",
       "DiffractionDataSingleCrystal \"d\": no crystal named \"nosuch\""},
      {"<DiffractionDataSingleCrystal Name=\"d\" Crystal=\"c\"><HKLIobsSigmaWeightList>\n 1 0 0 5 1 1 \n 0.5 0 0 1 1 1 \n",
       "HKLIobsSigmaWeightList: reflection 2 is not three integers h, k, l and three numbers"},
      {"<DiffractionDataSingleCrystal Name=\"d\" Crystal=\"c\"><HKLIobsSigmaWeightGROUPList><HKLGroup Iobs=\"x\">",
       "HKLIobsSigmaWeightGROUPList: group 1: \"Iobs\" is not a number"},
      {"<DiffractionDataSingleCrystal Name=\"d\" Crystal=\"c\"><HKLIobsSigmaWeightGROUPList><HKLGroup Iobs=\"1\">\n 1 0 0",
       "HKLIobsSigmaWeightGROUPList: end of input before the closing tag"},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.body);
      // The deletion at the end of each pass removes this crystal too, so it is built anew; the
      // cases that name "c" fail for their own reason only while it exists.
      NewCrystal("c");
      const std::string error = ErrorOf(
         [&] { tarsel_test::LoadString("<Delmora><Crystal Name=\"kept\"></Crystal>" + tc.body); });
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      // The two are "c", built here, and "kept", read before the failure. The half-read data set
      // must not remain in its registry.
      EXPECT_EQ(gCrystalRegistry.GetCount(), 2);
      EXPECT_EQ(gCrystalRegistry.GetObj(1).GetName(), "kept");
      EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 0);
      tarsel_test::DeleteAllModelObjects();
   }
}
