/*
 * Checks ScatteringPowerSphere, whose form factor is sin(x)/x with x = 2 pi R s, along with its
 * defaults, temperature factor and XML form. Most tests build the sphere through QuietSphere,
 * which hides the line printed on construction, and read XML through ReadInto, which hides the
 * echo of the input. The XML tests write a sphere, read one back, and feed in elements with
 * missing, unknown or cut-off content. Because gtest allows one stdout capture at a time, each
 * helper closes its capture before control returns to the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/core/XMLTag.h"
#include "support/ScatteringDataForTests.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

using tarsel_test::Lines;

// A sphere built with its construction line swallowed.
struct QuietSphere
{
   // The sphere is created on the heap so that the capture can begin first; a direct member would
   // be constructed, and would print, before this body runs.
   QuietSphere()
   {
      testing::internal::CaptureStdout();
      p = new ScatteringPowerSphere;
      testing::internal::GetCapturedStdout();
   }
   // Owns the sphere, so references taken from p are valid only while the QuietSphere lives.
   ~QuietSphere() { delete p; }
   ScatteringPowerSphere* p;
};

// Reads the element written in `xml` into `sphere` (the opening tag read first).
void ReadInto(ScatteringPowerSphere& sphere, const std::string& xml)
{
   std::istringstream is(xml);
   // Building the tag consumes the opening tag from the stream, and XMLInput then carries on from
   // just behind it.
   XMLTag tag(is);
   // On failure this leaves only ReadInto, and it does so before the capture starts, so no capture
   // is left open.
   ASSERT_EQ(tag.GetName(), "ScatteringPowerSphere");
   testing::internal::CaptureStdout();
   try
   {
      sphere.XMLInput(is, tag);
   }
   catch (...)
   {
      // The capture must be closed on the error path too, or the next CaptureStdout would abort
      // the run. The rethrow then lets the caller check the exception type.
      testing::internal::GetCapturedStdout();
      throw;
   }
   testing::internal::GetCapturedStdout();
}

TEST(ScatteringPowerSphere, Defaults)
{
   const int n = gScatteringPowerRegistry.GetCount();
   testing::internal::CaptureStdout();
   ScatteringPowerSphere s;
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating scattering power for fullerene\n");
   EXPECT_EQ(gScatteringPowerRegistry.GetCount(), n + 1);
   EXPECT_EQ(s.GetName(), "C60");
   EXPECT_EQ(s.GetSymbol(), "C60");
   EXPECT_EQ(s.GetClassName(), "ScatteringPowerSphere");
   EXPECT_FLOAT_EQ(s.GetRadius(), 3.56);
   EXPECT_EQ(s.GetColourName(), "White");
   for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.GetColourRGB()[i], 0.2);
   // Only the permitted range is checked here, not an exact default for the sphere's Biso.
   EXPECT_GE(s.GetSphereBiso(), 0.1);
   EXPECT_LE(s.GetSphereBiso(), 5);

   // The sphere has just two parameters, radius first and Biso second, and the index lookups below
   // rely on that order.
   ASSERT_EQ(s.GetParCount(), 2);
   const RefinablePar& r = s.GetPar(0);
   EXPECT_EQ(r.GetName(), "Radius");
   EXPECT_EQ(r.GetType(), gCategoryScatteringPower);
   EXPECT_FLOAT_EQ(r.GetMin(), 3);
   EXPECT_FLOAT_EQ(r.GetMax(), 5);
   EXPECT_EQ(r.GetDerivStepModel(), REFPAR_DERIV_STEP_RELATIVE);
   EXPECT_FLOAT_EQ(r.GetGlobalOptimStep(), 0.1);
   const RefinablePar& b = s.GetPar(1);
   EXPECT_EQ(b.GetName(), "Biso");
   EXPECT_EQ(b.GetType(), gCategoryIsotropic);
   EXPECT_FLOAT_EQ(b.GetMin(), 0.1);
   EXPECT_FLOAT_EQ(b.GetMax(), 5);
   EXPECT_EQ(b.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
   EXPECT_FLOAT_EQ(b.GetGlobalOptimStep(), 0.5);
   // Attributes common to both parameters. Each must point at this sphere's own clock, compared by
   // address.
   for (const RefinablePar* p : {&r, &b})
   {
      EXPECT_TRUE(p->IsFixed());
      EXPECT_TRUE(p->IsLimited());
      EXPECT_TRUE(p->IsUsed());
      EXPECT_FALSE(p->IsPeriodic());
      EXPECT_FLOAT_EQ(p->GetDerivStep(), 0.001);
      EXPECT_EQ(p->GetClock(), &s.GetClockScatteringPower());
   }
   // Print() writes nothing for a sphere.
   testing::internal::CaptureStdout();
   s.Print();
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The factor is normalised to 1 at s = 0. The limit of 0.3 is inclusive, so entry 2 is a true
// factor, while entry 3 holds the bare argument of about 11.184 and must not be read as one.
TEST(ScatteringPowerSphere, FormFactorOfTheUsedReflections)
{
   QuietSphere q;
   ScatteringPowerSphere& s = *q.p;
   // Reflections up to the maximum s = 0.3 are used; beyond it the values stay 2 pi R s.
   const TestScatteringData data(
      RADIATION_XRAY, 1.5, {{0, 0, 0, 0}, {1, 0, 0, 0.1}, {1, 1, 0, 0.3}, {2, 0, 0, 0.5}}, 0.3);
   const RealVector f = s.GetScatteringFactor(data);
   ASSERT_EQ(f.numElements(), 4);
   EXPECT_FLOAT_EQ(f(0), 1);       // limit at s = 0
   const double x1 = 0.712 * M_PI; // 2 pi 3.56 0.1
   EXPECT_NEAR(f(1), std::sin(x1) / x1, 1e-6);
   EXPECT_NEAR(f(1), 0.351522, 1e-6);
   const double x2 = 2 * M_PI * 3.56 * 0.3;
   EXPECT_NEAR(f(2), std::sin(x2) / x2, 1e-6);
   EXPECT_NEAR(f(3), 2 * M_PI * 3.56 * 0.5, 1e-4);
   EXPECT_GT(data.CalcCount(), 0);

   EXPECT_EQ(s.GetForwardScatteringFactor(RADIATION_XRAY), 1);
   EXPECT_EQ(s.GetForwardScatteringFactor(RADIATION_NEUTRON), 1);
   ASSERT_EQ(s.GetFPrime(data).numElements(), 1);
   EXPECT_EQ(s.GetFPrime(data)(0), 0);
   ASSERT_EQ(s.GetFDoublePrime(data).numElements(), 1);
   EXPECT_EQ(s.GetFDoublePrime(data)(0), 0);
}

// Init takes name, radius and Biso in that order. With B = 2 and s = 0.5 the factor is exp(-2 *
// 0.25) = exp(-0.5).
TEST(ScatteringPowerSphere, TemperatureFactorUsesTheSphereBiso)
{
   QuietSphere q;
   ScatteringPowerSphere& s = *q.p;
   s.Init("Ball", 4, 2);
   EXPECT_EQ(s.GetName(), "Ball");
   EXPECT_FLOAT_EQ(s.GetRadius(), 4);
   const TestScatteringData data(RADIATION_XRAY, 1.5, {{0, 0, 0, 0}, {1, 0, 0, 0.5}});
   const RealVector t = s.GetTemperatureFactor(data);
   ASSERT_EQ(t.numElements(), 2);
   EXPECT_FLOAT_EQ(t(0), 1);
   EXPECT_FLOAT_EQ(t(1), std::exp(-2 * 0.25));
}

// Indentation is two spaces per level, so level 1 puts the element at two spaces and its children
// at four. The Par attributes are searched for separately, which leaves their order free.
TEST(ScatteringPowerSphere, XMLOutputLayout)
{
   QuietSphere q;
   ScatteringPowerSphere& s = *q.p;
   std::ostringstream os;
   s.XMLOutput(os, 1);
   const std::vector<std::string> l = Lines(os.str());
   ASSERT_EQ(l.size(), 5u) << os.str();
   EXPECT_EQ(l[0], "  <ScatteringPowerSphere Name=\"C60\">");
   // The "Par" elements of the radius and the sphere Biso, one level deeper.
   EXPECT_EQ(l[1].find("    <Par "), 0u) << l[1];
   EXPECT_NE(l[1].find(" Name=\"Radius\""), std::string::npos) << l[1];
   EXPECT_NE(l[1].find(">3.56</Par>"), std::string::npos) << l[1];
   EXPECT_EQ(l[2].find("    <Par "), 0u) << l[2];
   EXPECT_NE(l[2].find(" Name=\"Biso\""), std::string::npos) << l[2];
   EXPECT_EQ(l[3], "    <RGBColour>0.2 0.2 0.2</RGBColour>");
   EXPECT_EQ(l[4], "  </ScatteringPowerSphere>");
}

// The name contains quotes, an ampersand and angle brackets, so it survives only if writing
// escapes them and reading undoes that. The values differ from the defaults, so they must have
// come from the text.
TEST(ScatteringPowerSphere, XMLRoundTrip)
{
   QuietSphere a;
   a.p->Init("Buckyball \"A\" & <B>", 4.25, 0.75);
   a.p->SetColour(0.1f, 0.6f, 0.9f);
   std::ostringstream os;
   a.p->XMLOutput(os, 0);

   QuietSphere b;
   ReadInto(*b.p, os.str());
   EXPECT_EQ(b.p->GetName(), "Buckyball \"A\" & <B>");
   EXPECT_FLOAT_EQ(b.p->GetRadius(), 4.25);
   EXPECT_FLOAT_EQ(b.p->GetSphereBiso(), 0.75);
   EXPECT_FLOAT_EQ(b.p->GetColourRGB()[0], 0.1);
   EXPECT_FLOAT_EQ(b.p->GetColourRGB()[1], 0.6);
   EXPECT_FLOAT_EQ(b.p->GetColourRGB()[2], 0.9);
   // Reading must fill the existing parameters and not add new ones.
   EXPECT_EQ(b.p->GetParCount(), 2);
}

// Values missing from the input return to their defaults instead of keeping the old ones: radius
// 4.5 becomes 3.56 and the red colour becomes 0.2 grey. The unknown element and the Par with an
// unmatched name are passed over.
TEST(ScatteringPowerSphere, ReadingResetsTheRadiusAndSkipsUnknownElements)
{
   QuietSphere q;
   ScatteringPowerSphere& s = *q.p;
   s.Init("S", 4.5, 1);
   s.SetColour(1, 0, 0);
   ReadInto(s, "<ScatteringPowerSphere Name=\"Fullerene\" Symbol=\"C\">\n"
               "  <Unknown/>\n"
               "  <Par Name=\"Other\" Refined=\"0\">1.5</Par>\n"
               "</ScatteringPowerSphere>\n");
   EXPECT_EQ(s.GetName(), "Fullerene");
   EXPECT_FLOAT_EQ(s.GetRadius(), 3.56);
   for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.GetColourRGB()[i], 0.2);
}

TEST(ScatteringPowerSphere, ParElementsAreEchoed)
{
   QuietSphere q;
   std::istringstream is(
      "<ScatteringPowerSphere Name=\"S\">\n"
      "  <Par Name=\"Radius\" Refined=\"0\" Limited=\"1\" Min=\"3\" Max=\"5\">4</Par>\n"
      "</ScatteringPowerSphere>\n");
   XMLTag tag(is);
   testing::internal::CaptureStdout();
   // Called directly because ReadInto would throw away the echoed text that is checked here.
   q.p->XMLInput(is, tag);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(out.find("<Par Name=\"Radius\""), 0u) << out;
   EXPECT_FLOAT_EQ(q.p->GetRadius(), 4);
}

// Runs in an empty temporary directory: a raised DelmoraException saves a file there.
class SphereTruncatedInput : public tarsel_test::TempDirTest
{
protected:
   SphereTruncatedInput() : TempDirTest("tarsel_sphere_") {}
};

TEST_F(SphereTruncatedInput, EndOfInputIsAnErrorNotAnEndlessLoop)
{
   // The input ends at three different points: after a complete child but before the closing tag,
   // inside a Par value, and inside a colour whose second number cannot be read.
   const char* inputs[] = {
      "<ScatteringPowerSphere Name=\"S\">\n  <RGBColour>0.1 0.2 0.3</RGBColour>\n",
      "<ScatteringPowerSphere Name=\"S\">\n  <Par Name=\"Other\">1",
      "<ScatteringPowerSphere Name=\"S\">\n  <RGBColour>0.1 oops",
   };
   for (const char* in : inputs)
   {
      SCOPED_TRACE(in);
      // A fresh sphere for each input keeps a half-finished read from affecting the next case.
      QuietSphere q;
      EXPECT_THROW(ReadInto(*q.p, in), DelmoraException);
   }
}

} // namespace
