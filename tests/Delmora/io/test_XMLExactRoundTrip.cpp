// Save and load keep every value bit for bit: parameters, pattern points, background
// points. Numbers are written as the shortest text that reads back to the same value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/XMLTestSupport.h"

#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
uint32_t Bits(const REAL v)
{
   uint32_t b;
   std::memcpy(&b, &v, sizeof b);
   return b;
}

typedef std::map<std::string, std::vector<uint32_t>> Values;

// Every parameter of obj and of its sub-objects, by path, in the order met.
void CollectParameters(const RefinableObj& obj, const std::string& path, Values& values,
                       const int depth = 0)
{
   const std::string here = path + "/" + obj.GetClassName() + ":" + obj.GetName();
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      values[here + "/" + obj.GetPar(i).GetName()].push_back(Bits(obj.GetPar(i).GetValue()));
   if (depth > 8) return;
   for (int32_t i = 0; i < obj.GetSubObjectRegistry().GetCount(); ++i)
      CollectParameters(obj.GetSubObjectRegistry().GetObj(i), here, values, depth + 1);
}

void CollectVector(const RealVector& v, const std::string& key, Values& values)
{
   for (int32_t i = 0; i < v.numElements(); ++i) values[key].push_back(Bits(v(i)));
}

// Every value the model holds that a save must keep.
Values ModelValues()
{
   Values values;
   for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i)
      CollectParameters(gCrystalRegistry.GetObj(i), "", values);
   for (int32_t i = 0; i < gDiffractionDataSingleCrystalRegistry.GetCount(); ++i)
      CollectParameters(gDiffractionDataSingleCrystalRegistry.GetObj(i), "", values);
   for (int32_t i = 0; i < gPowderPatternRegistry.GetCount(); ++i)
   {
      const PowderPattern& p = gPowderPatternRegistry.GetObj(i);
      CollectParameters(p, "", values);
      const std::string key = "pattern " + p.GetName();
      CollectVector(p.GetPowderPatternX(), key + " X", values);
      CollectVector(p.GetPowderPatternObs(), key + " obs", values);
      CollectVector(p.GetPowderPatternObsSigma(), key + " sigma", values);
      CollectVector(p.GetPowderPatternWeight(), key + " weight", values);
      CollectVector(p.GetExcludedRegionMinX(), key + " excluded min", values);
      CollectVector(p.GetExcludedRegionMaxX(), key + " excluded max", values);
      for (int32_t c = 0; c < p.GetNbPowderPatternComponent(); ++c)
         if (const auto* b =
                dynamic_cast<const PowderPatternBackground*>(&p.GetPowderPatternComponent(c)))
            CollectVector(b->GetInterpX(), key + " background " + b->GetName() + " X", values);
   }
   return values;
}

// Moves every parameter that the file holds (saved holds its "Par" element) to a nearby
// value with arbitrary low bits (as a refinement leaves them), inside its limits.
void PerturbParameters(RefinableObj& obj, const std::string& saved, const int depth = 0)
{
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
   {
      RefinablePar& p = obj.GetPar(i);
      if (!Contains(saved, "Name=\"" + p.GetName() + "\">")) continue;
      const REAL v = p.GetValue();
      REAL moved = v * REAL(1 + 1e-3 * (RandomUnit() - 0.5)) + REAL(1e-4 * (RandomUnit() - 0.5));
      if (p.IsLimited()) moved = std::min(std::max(moved, p.GetMin()), p.GetMax());
      *p.GetPointer() = moved;
   }
   if (depth > 8) return;
   for (int32_t i = 0; i < obj.GetSubObjectRegistry().GetCount(); ++i)
      PerturbParameters(obj.GetSubObjectRegistry().GetObj(i), saved, depth + 1);
}

void ExpectSameValues(const Values& before, const Values& after)
{
   ASSERT_EQ(before.size(), after.size());
   for (const auto& entry : before)
   {
      const auto found = after.find(entry.first);
      ASSERT_NE(found, after.end()) << entry.first;
      EXPECT_EQ(entry.second, found->second) << entry.first;
   }
}

class XMLExactRoundTrip : public ModelFileTest
{
};
} // namespace

TEST_F(XMLExactRoundTrip, EveryParameterAndPointOfTheExampleSurvivesBitForBit)
{
   XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/../../examples/pbso4.xml");
   for (int round = 0; round < 2; ++round)
   {
      // First as the example holds them, then every parameter moved.
      if (round == 1)
      {
         const std::string saved = SaveToString();
         for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i)
            PerturbParameters(gCrystalRegistry.GetObj(i), saved);
         for (int32_t i = 0; i < gPowderPatternRegistry.GetCount(); ++i)
            PerturbParameters(gPowderPatternRegistry.GetObj(i), saved);
      }
      const Values before = ModelValues();
      const std::string text = SaveToString();
      DeleteAllModelObjects();
      LoadString(text);
      ExpectSameValues(before, ModelValues());
      // And the file it writes again is the same.
      EXPECT_EQ(Body(SaveToString()), Body(text));
   }
}

// The smallest cases of the fault: background points 127.3791 and 127.379 degrees both
// saved as "127.379" (the saved file was refused); a pattern X of 100.00002 saved as 100.
TEST_F(XMLExactRoundTrip, NearbyValuesStayDistinctAndLoadAgain)
{
   WriteFile(Path("points.txt"), "10 5\n50 4\n99.99 4\n100.00002 3\n127.379 2\n127.3791 2\n");
   WriteFile(Path("background.txt"), "127.3791 1\n127.379 2\n");
   PowderPattern* p = new PowderPattern;
   p->SetName("close values");
   p->ImportPowderPattern2ThetaObs(Path("points.txt"));
   PowderPatternBackground* b = new PowderPatternBackground;
   b->SetName("bkg");
   p->AddComponent(*b);
   b->ImportUserBackground(Path("background.txt"));
   const std::string text = SaveToString();
   EXPECT_TRUE(Contains(text, "100.00002 3 ")) << text;
   EXPECT_TRUE(Contains(text, "\n        127.379 2 1.4142135 ")) << text;
   EXPECT_TRUE(Contains(text, "\n        127.3791 2 1.4142135 ")) << text;
   EXPECT_TRUE(Contains(text, "127.379 2 0 \n          127.3791 1 0 ")) << text;
   EXPECT_TRUE(Contains(text, "\n        10 5 ")) << "simple values keep their short form\n"
                                                  << text;
   const Values before = ModelValues();
   DeleteAllModelObjects();
   LoadString(text);
   ExpectSameValues(before, ModelValues());
}

// Files written with six significant digits stay readable.
TEST_F(XMLExactRoundTrip, SixDigitFilesStillLoad)
{
   LoadString(
      "<Delmora Date=\"x\"><PowderPattern Name=\"old\"><XIobsSigmaWeightList>\n"
      " 10 1 1 1 \n 10.02 2 1 1 \n 127.379 3 1 1 \n</XIobsSigmaWeightList></PowderPattern></Delmora>");
   ASSERT_EQ(gPowderPatternRegistry.GetCount(), 1);
   const RealVector& x = gPowderPatternRegistry.GetObj(0).GetPowderPatternX();
   ASSERT_EQ(x.numElements(), 3);
   EXPECT_FLOAT_EQ(x(2) * RAD2DEG, 127.379f);
}
