// The "PowderPatternCrystal" element of a crystalline phase inside "PowderPattern": layout,
// whole-model round trips (plain and gzip) that keep the calculated patterns and costs,
// binding to one of several crystals of one name, older forms, profile replacement, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"
#include "support/PowderPatternDiffractionForTests.h"
#include "support/XMLTestSupport.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
class XMLPowderPhase : public tarsel_test::ModelFileTest
{
};

PowderPatternDiffraction& Phase(PowderPattern& p, const int32_t i)
{
   return dynamic_cast<PowderPatternDiffraction&>(p.GetPowderPatternComponent(i));
}

// Integer counts (written exactly) shaped like a pattern.
RealVector Counts(const int n)
{
   RealVector obs(n);
   for (int i = 0; i < n; ++i) obs(i) = REAL(200 + (i * 37) % 101 + 30 * std::sin(i * 0.05));
   for (int i = 0; i < n; ++i) obs(i) = std::round(obs(i));
   return obs;
}

// A copper-tube pattern with a background, a textured PbSO4 phase and a NaCl phase (the
// latter bound to the first of two crystals named "twin"), two excluded regions; a neutron
// time-of-flight pattern with a double-exponential NaCl phase; a Monte Carlo object that
// refines the crystal, both patterns and a phase.
void BuildModel()
{
   Crystal* pbso4 = MakePbSO4().release();
   pbso4->SetName("PbSO4");
   Crystal* twin1 = MakeNaCl().release();
   twin1->SetName("twin");
   Crystal* twin2 = MakeCrystal(4.2, 4.2, 4.2, "P m -3 m",
                                {{"Cs", "Cs", 0, 0, 0, 1}, {"Cl", "Cl", 0.5, 0.5, 0.5, 1}})
                       .release();
   twin2->SetName("twin");

   PowderPattern* xray = new PowderPattern;
   xray->SetName("xray");
   xray->GetRadiation().SetWavelength("Cu");
   const int n = 1501;
   // X as the file gives it back (degrees times the single-precision factor), so that the
   // integration intervals of the reloaded pattern are the same.
   RealVector x(n);
   for (int i = 0; i < n; ++i) x(i) = REAL(15 + 0.03 * i) * REAL(0.017453292);
   xray->SetPowderPatternXGrid(x);
   xray->SetPowderPatternObs(Counts(n));
   PowderPatternBackground* bg = new PowderPatternBackground;
   bg->SetName("bkg");
   bg->SetInterpPoints(Vec({15 * DEG2RAD, 40 * DEG2RAD, 60 * DEG2RAD}), Vec({150, 120, 90}));
   xray->AddComponent(*bg);

   PowderPatternDiffraction* lead = new PowderPatternDiffraction;
   lead->SetName("lead");
   lead->SetCrystal(*pbso4);
   lead->SetPseudoVoigtProfile(REAL(0.0036 * DEG2RAD * DEG2RAD), REAL(0.0025 * DEG2RAD * DEG2RAD),
                               REAL(-0.0016 * DEG2RAD * DEG2RAD), REAL(0.4), REAL(0.001));
   lead->GetProfile().GetPar("U")->SetIsFixed(false);
   ForceValue(*lead->GetPar("Global Biso"), REAL(0.25));
   lead->SetIsIgnoringImagScattFact(false);
   TextureMarchDollase& texture = lead->GetTexture();
   texture.AddPhase();
   texture.AddPhase();
   const REAL values[2][5] = {{REAL(0.3), REAL(0.8), 0, 0, 1}, {REAL(0.125), REAL(1.25), 1, 1, 0}};
   for (int k = 0; k < 2; ++k)
   {
      TexturePhaseMarchDollase& ph = texture.GetPhase(k);
      REAL* v[5] = {&ph.mFraction, &ph.mMarchCoeff, &ph.mH, &ph.mK, &ph.mL};
      for (int j = 0; j < 5; ++j) ForceValue(*texture.GetPar(v[j]), values[k][j]);
   }
   texture.GetPar(&texture.GetPhase(0).mFraction)->SetIsFixed(false);
   xray->AddComponent(*lead);
   // Scales near their fitted values: the cost refits them, and a fit from far-off scales
   // updates the calculated pattern with rounding errors of its own.
   xray->SetScaleFactor(*lead, REAL(9e-7));

   PowderPatternDiffraction* salt = new PowderPatternDiffraction;
   salt->SetName("salt");
   salt->SetCrystal(*twin1);
   xray->AddComponent(*salt);
   xray->SetScaleFactor(*salt, REAL(1.5e-5));
   xray->AddExcludedRegion(5 * DEG2RAD, 15.5f * DEG2RAD);
   xray->AddExcludedRegion(40 * DEG2RAD, 41 * DEG2RAD);

   PowderPattern* tof = new PowderPattern;
   tof->SetName("tof");
   tof->GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   ForceValue(*tof->GetPar("DIFC"), REAL(48277.1));
   ForceValue(*tof->GetPar("DIFA"), REAL(-6.5));
   tof->SetPowderPatternGrid(1201, 30000, -20);
   tof->SetPowderPatternObs(Counts(1201));
   PowderPatternDiffraction* tofSalt = new PowderPatternDiffraction;
   tofSalt->SetName("tofsalt");
   tofSalt->SetProfile(new ReflectionProfileDoubleExponentialPseudoVoigt);
   tofSalt->SetCrystal(*twin1);
   tof->AddComponent(*tofSalt);
   tof->SetScaleFactor(*tofSalt, REAL(1e-3));
   tof->AddExcludedRegion(20000, 21000);

   MonteCarloObj* mc = new MonteCarloObj("opt");
   mc->AddRefinedObject(*pbso4);
   mc->AddRefinedObject(*xray);
   mc->AddRefinedObject(*tof);
   mc->AddRefinedObject(*lead);
}

struct PatternState
{
   std::vector<double> calc;
   double cost = 0;
};

std::vector<PatternState> PatternStates()
{
   std::vector<PatternState> states;
   for (int32_t i = 0; i < gPowderPatternRegistry.GetCount(); ++i)
   {
      PowderPattern& p = gPowderPatternRegistry.GetObj(i);
      p.Prepare();
      PatternState s;
      s.cost = p.GetLogLikelihood(); // refits the scale factors first
      const RealVector& calc = p.GetPowderPatternCalc();
      for (int32_t k = 0; k < calc.numElements(); ++k) s.calc.push_back(calc(k));
      states.push_back(s);
   }
   return states;
}

// Same calculated patterns (relative to each pattern's largest value) and costs, to the
// precision of the six significant digits of the file.
void ExpectSameStates(const std::vector<PatternState>& a, const std::vector<PatternState>& b,
                      const double tol)
{
   ASSERT_EQ(a.size(), b.size());
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      ASSERT_EQ(a[i].calc.size(), b[i].calc.size()) << "pattern " << i;
      double top = 0;
      for (const double v : a[i].calc) top = std::max(top, std::fabs(v));
      ASSERT_GT(top, 0);
      double worst = 0;
      for (std::size_t k = 0; k < a[i].calc.size(); ++k)
         worst = std::max(worst, std::fabs(a[i].calc[k] - b[i].calc[k]) / top);
      EXPECT_LE(worst, tol) << "pattern " << i;
      EXPECT_NEAR(a[i].cost, b[i].cost, tol * std::fabs(a[i].cost)) << "pattern " << i;
   }
}
} // namespace

TEST_F(XMLPowderPhase, WholeModelRoundTripKeepsPatternsAndCosts)
{
   for (const char* suffix : {".xml", ".xml.gz"})
   {
      SCOPED_TRACE(suffix);
      BuildModel();
      const std::vector<PatternState> before = PatternStates();
      const REAL leadScale = gPowderPatternRegistry.GetObj(0).GetScaleFactor(1);
      const REAL saltScale = gPowderPatternRegistry.GetObj(0).GetScaleFactor(2);
      const std::string second = Path(std::string("second") + suffix);
      const tarsel_test::RoundTrip t =
         tarsel_test::SaveLoadSave(Path(std::string("first") + suffix), second);
      const std::string& a = t.first;
      const std::string& b = t.second;
      ASSERT_EQ(gCrystalRegistry.GetCount(), 3);
      ASSERT_EQ(gPowderPatternRegistry.GetCount(), 2);
      EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 4);
      ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 1);
      ASSERT_TRUE(Contains(
         a, "<PowderPatternCrystal Name=\"lead\" Crystal=\"PbSO4\" IgnoreImagScattFact=\"0\">"));
      ASSERT_TRUE(Contains(a, "<ReflectionProfileDoubleExponentialPseudoVoigt>"));
      ASSERT_TRUE(Contains(a, "<TexturePhaseMarchDollase>"));
      ASSERT_TRUE(Contains(
         a, "<RefinedObject ObjectType=\"PowderPatternDiffraction\" ObjectName=\"lead\"/>"));
      EXPECT_EQ(Body(a), Body(b));

      // The reloaded model is the saved one: each phase in its pattern with its scale,
      // crystal, profile and texture.
      PowderPattern& xray = gPowderPatternRegistry.GetObj(0);
      ASSERT_EQ(xray.GetNbPowderPatternComponent(), 3);
      EXPECT_NEAR(xray.GetScaleFactor(1), leadScale, 1e-5 * leadScale);
      EXPECT_NEAR(xray.GetScaleFactor(2), saltScale, 1e-5 * saltScale);
      PowderPatternDiffraction& lead = Phase(xray, 1);
      EXPECT_EQ(&lead.GetCrystal(), &gCrystalRegistry.GetObj(0));
      EXPECT_EQ(&Phase(xray, 2).GetCrystal(), &gCrystalRegistry.GetObj(1)); // the first "twin"
      EXPECT_FALSE(lead.IsIgnoringImagScattFact());
      EXPECT_TRUE(Phase(xray, 2).IsIgnoringImagScattFact());
      EXPECT_FLOAT_EQ(lead.GetGlobalBiso(), 0.25f);
      EXPECT_FALSE(lead.GetProfile().GetPar("U")->IsFixed());
      ASSERT_EQ(lead.GetTexture().GetPhaseCount(), 2);
      EXPECT_FLOAT_EQ(lead.GetTexture().GetPhase(1).mMarchCoeff, 1.25f);
      EXPECT_FALSE(lead.GetTexture().GetPar(&lead.GetTexture().GetPhase(0).mFraction)->IsFixed());
      PowderPattern& tof = gPowderPatternRegistry.GetObj(1);
      PowderPatternDiffraction& tofSalt = Phase(tof, 0);
      EXPECT_EQ(tofSalt.GetProfile().GetClassName(),
                "ReflectionProfileDoubleExponentialPseudoVoigt");
      EXPECT_EQ(
         dynamic_cast<const ReflectionProfileDoubleExponentialPseudoVoigt&>(tofSalt.GetProfile())
            .GetUnitCell(),
         static_cast<const UnitCell*>(&gCrystalRegistry.GetObj(1)));
      EXPECT_EQ(gOptimizationObjRegistry.GetObj(0).GetRefinedObjList().GetCount(), 4);

      const std::vector<PatternState> after = PatternStates();
      ExpectSameStates(before, after, 2e-4);
      // A second load of the re-saved file computes what the first load did.
      tarsel_test::DeleteAllModelObjects();
      XMLLoadAllObjects(second);
      const std::vector<PatternState> again = PatternStates();
      ExpectSameStates(after, again, 1e-6);
      tarsel_test::DeleteAllModelObjects();
   }
}

TEST_F(XMLPowderPhase, ElementLayout)
{
   BuildModel();
   PowderPattern& xray = gPowderPatternRegistry.GetObj(0);
   const std::string salt = Write(Phase(xray, 2), 2);
   // Two crystals are named "twin": the index tells which one.
   EXPECT_EQ(
      salt.substr(0, salt.find('\n') + 1),
      "    <PowderPatternCrystal Name=\"salt\" Crystal=\"twin\" CrystalIndex=\"1\" IgnoreImagScattFact=\"1\">\n");
   EXPECT_TRUE(Contains(salt, "\n      <ReflectionProfilePseudoVoigt>\n")) << salt;
   EXPECT_TRUE(Contains(
      salt, "</ReflectionProfilePseudoVoigt>\n      <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" "
            "Max=\"1\" Name=\"globalBiso\">0</Par>\n    </PowderPatternCrystal>\n"))
      << salt;
   EXPECT_FALSE(Contains(salt, "TextureMarchDollase")); // no texture phase, no element

   const std::string lead = Write(Phase(xray, 1), 1);
   const std::size_t profile = lead.find("<ReflectionProfilePseudoVoigt>"),
                     biso = lead.find("Name=\"globalBiso\">0.25<"),
                     texture = lead.find("<TextureMarchDollase>"),
                     end = lead.find("</PowderPatternCrystal>");
   ASSERT_NE(texture, std::string::npos) << lead;
   EXPECT_LT(profile, biso);
   EXPECT_LT(biso, texture);
   EXPECT_LT(texture, end);

   // Each phase is followed by its component entry, with blank lines around.
   const std::string pattern = Write(xray, 1);
   EXPECT_TRUE(Contains(
      pattern,
      "  </PowderPatternCrystal>\n\n    <PowderPatternComponent Scale=\"1.5e-05\" Name=\"salt\"/>\n\n"))
      << pattern;
   EXPECT_TRUE(Contains(pattern, "<PowderPatternComponent Scale=\"9e-07\" Name=\"lead\"/>"));

   // A phase not bound to a crystal yet is written without "Crystal" and read back, next
   // to a textured phase.
   PowderPattern* small = new PowderPattern;
   small->SetName("small");
   PowderPatternDiffraction* loose = new PowderPatternDiffraction;
   loose->SetName("loose");
   small->AddComponent(*loose);
   PowderPatternDiffraction* textured = new PowderPatternDiffraction;
   textured->SetName("textured");
   textured->SetCrystal(gCrystalRegistry.GetObj(0));
   textured->GetTexture().AddPhase();
   small->AddComponent(*textured);
   EXPECT_EQ(Write(*loose, 0).substr(0, 59),
             "<PowderPatternCrystal Name=\"loose\" IgnoreImagScattFact=\"1\">");
   const std::string saved = Write(*small, 1);
   PowderPattern* again = ReadPattern(saved);
   ASSERT_EQ(again->GetNbPowderPatternComponent(), 2);
   EXPECT_FALSE(Phase(*again, 0).HasCrystal());
   EXPECT_EQ(Phase(*again, 1).GetTexture().GetPhaseCount(), 1);
   EXPECT_EQ(Write(*again, 1), saved);
}

TEST_F(XMLPowderPhase, OlderFormsAndProfileReplacement)
{
   Crystal* salt = MakeNaCl().release();
   salt->SetName("salt");
   const double d2 = 180 / M_PI * 180 / M_PI; // display units of U, V, W: degrees squared
   const struct
   {
      const char* name;
      const char* body;
      const char* profileClass;
      double u; // U of the phase's profile afterwards (degrees squared); NaN: no U
      double biso;
      bool ignoreImag;
      const char* message;
   } cases[] = {
      // The attributes of older files are dropped; "Par" names the profile's widths.
      {"old",
       "<PowderPatternCrystal Name=\"old\" Crystal=\"salt\" NeedLorentzCorr=\"1\" NeedPolarCorr=\"1\" "
       "Polar_AFactor=\"0.8\" NeedSlitApertureCorr=\"0\" IgnoreImagScattFact=\"0\">"
       "<Par Refined=\"1\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"U\">0.05</Par>"
       "<Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"W0\">0.5</Par>"
       "<Option Name=\"Profile Type\" Choice=\"1\" ChoiceName=\"Gaussian\"/>"
       "<Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"globalBiso\">0.5</Par>"
       "</PowderPatternCrystal>",
       "ReflectionProfilePseudoVoigt", 0.05, 0.5, false, nullptr},
      // The profile element of the other kind replaces the profile; then "U" finds nothing.
      {"tof",
       "<PowderPatternCrystal Name=\"tof\" Crystal=\"salt\" IgnoreImagScattFact=\"1\">"
       "<ReflectionProfileDoubleExponentialPseudoVoigt>"
       "<Par Refined=\"1\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"Alpha1\">0.125</Par>"
       "</ReflectionProfileDoubleExponentialPseudoVoigt>"
       "<Par Refined=\"1\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"U\">0.05</Par>"
       "</PowderPatternCrystal>",
       "ReflectionProfileDoubleExponentialPseudoVoigt", NAN, 0, true,
       "the profile has no parameter \"U\""},
      // An empty element: defaults.
      {"empty", "<PowderPatternCrystal Name=\"empty\" Crystal=\"salt\"/>",
       "ReflectionProfilePseudoVoigt", 0, 0, true, nullptr},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.body);
      tarsel_test::Messages().clear();
      PowderPattern* p = ReadPattern(std::string("<PowderPattern Name=\"p\">") + tc.body +
                                     "<PowderPatternComponent Scale=\"1\" Name=\"" + tc.name +
                                     "\"/></PowderPattern>");
      ASSERT_EQ(p->GetNbPowderPatternComponent(), 1);
      PowderPatternDiffraction& ph = Phase(*p, 0);
      EXPECT_EQ(&ph.GetCrystal(), salt);
      EXPECT_EQ(ph.GetProfile().GetClassName(), tc.profileClass);
      if (!std::isnan(tc.u))
      {
         EXPECT_NEAR(ph.GetProfile().GetPar("U")->GetValue() * d2, tc.u, 1e-6);
      }
      EXPECT_FLOAT_EQ(ph.GetGlobalBiso(), REAL(tc.biso));
      EXPECT_EQ(ph.IsIgnoringImagScattFact(), tc.ignoreImag);
      if (tc.message != nullptr)
      {
         EXPECT_TRUE(tarsel_test::AnyMessageContains(tc.message));
      }
      // The installed profile is the phase's sub-object, and its parameters reach the
      // phase's clock.
      ReflectionProfile& profile = ph.GetProfile();
      EXPECT_GE(ph.GetSubObjectRegistry().Find(profile), 0);
      const uint64_t before = ph.GetMasterClock().GetTick();
      ForceValue(profile.GetPar(0), profile.GetPar(0).GetValue() * REAL(0.5) + REAL(1e-3));
      EXPECT_GT(ph.GetMasterClock().GetTick(), before);
      if (profile.GetClassName() == "ReflectionProfileDoubleExponentialPseudoVoigt")
      {
         const auto& de =
            dynamic_cast<const ReflectionProfileDoubleExponentialPseudoVoigt&>(profile);
         EXPECT_EQ(de.GetUnitCell(), static_cast<const UnitCell*>(salt));
         EXPECT_NEAR(de.GetPar("Alpha1")->GetValue(), 0.125, 1e-7);
      }
      delete p;
   }
}

TEST_F(XMLPowderPhase, DoubleExponentialProfileBeforeTheCrystalGetsItsCell)
{
   Crystal* salt = MakeNaCl().release();
   salt->SetName("salt");
   // No crystal when the profile is built: it gets the cell when the crystal is bound.
   PowderPattern* p =
      ReadPattern("<PowderPattern Name=\"p\"><PowderPatternCrystal Name=\"ph\">"
                  "<ReflectionProfileDoubleExponentialPseudoVoigt>"
                  "</ReflectionProfileDoubleExponentialPseudoVoigt></PowderPatternCrystal>"
                  "<PowderPatternComponent Name=\"ph\"/></PowderPattern>");
   PowderPatternDiffraction& ph = Phase(*p, 0);
   const auto& de =
      dynamic_cast<const ReflectionProfileDoubleExponentialPseudoVoigt&>(ph.GetProfile());
   EXPECT_EQ(de.GetUnitCell(), nullptr);
   ph.SetCrystal(*salt);
   EXPECT_EQ(de.GetUnitCell(), static_cast<const UnitCell*>(salt));
   delete p;
}

TEST_F(XMLPowderPhase, ErrorsNameTheElementAndKeepEarlierObjects)
{
   const struct
   {
      const char* phase;
      const char* message;
   } cases[] = {
      {"<PowderPatternCrystal Name=\"ph\" Crystal=\"nosuch\" IgnoreImagScattFact=\"0\"></PowderPatternCrystal>",
       "PowderPattern \"p\", PowderPatternCrystal \"ph\": no crystal named \"nosuch\""},
      {"<PowderPatternCrystal Name=\"ph\" Crystal=\"kept\" IgnoreImagScattFact=\"yes\"></PowderPatternCrystal>",
       "PowderPatternCrystal \"ph\": the attribute \"IgnoreImagScattFact\" is not 0 or 1"},
      {"<PowderPatternCrystal Name=\"ph\" Crystal=\"kept\"><Option Name=\"Spin\" Choice=\"1\"/></PowderPatternCrystal>",
       "PowderPatternCrystal \"ph\": no option named \"Spin\""},
      {"<PowderPatternCrystal Name=\"ph\" Crystal=\"kept\"><Par Name=\"globalBiso\">x</Par></PowderPatternCrystal>",
       "PowderPatternCrystal \"ph\": the value of the \"Par\" element \"globalBiso\" is not a number"},
      {"<PowderPatternCrystal Name=\"ph\" Crystal=\"kept\"><Par Name=\"globalBiso\">0</Par>",
       "PowderPatternCrystal \"ph\": end of input before the closing tag"},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.phase);
      const std::string error = ErrorOf(
         [&]
         {
            tarsel_test::LoadString(
               std::string("<Delmora><Crystal Name=\"kept\"></Crystal><PowderPattern Name=\"p\">") +
               tc.phase + "<PowderPatternComponent Name=\"ph\"/></PowderPattern></Delmora>");
         });
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      // The crystal read before stays; neither the pattern nor the phase is left behind.
      EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
      EXPECT_EQ(gPowderPatternRegistry.GetCount(), 0);
      EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 0);
      tarsel_test::DeleteAllModelObjects();
   }
}
