// Z-matrix scatterers in model files, and their global mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/GlobalScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/ModelObjectsForTests.h"
#include "support/XMLTestSupport.h"
#include "support/ZMatrixTestSupport.h"

using namespace Delmora;
using tarsel_test::Body;
using tarsel_test::Contains;
using tarsel_test::SaveToString;

namespace
{
const std::string kButane = "butane\n4\nC 1\nC 1 1.54\nC 2 1.54 1 109.5\nC 3 1.54 2 109.5 1 60\n";

class ZScattererXML : public tarsel_test::ModelFileTest
{
protected:
   // A crystal named "cryst" (owned by the global registry) with a scatterer read from text.
   ZScatterer& Make(const std::string& text, const std::string& name = "zs")
   {
      Crystal* c = new Crystal(10, 11, 12, "P1");
      c->SetName("cryst");
      ZScatterer* s = new ZScatterer(name, *c);
      c->InsertScatterer(s);
      std::istringstream is(text);
      tarsel_test::CoutCapture quiet;
      s->ImportFenskeHallZMatrix(is);
      return *s;
   }
   ZScatterer& Loaded(const int i = 0)
   {
      return dynamic_cast<ZScatterer&>(gCrystalRegistry.GetObj(0).GetScatterer(i));
   }
   std::string Reload(const std::string& text)
   {
      tarsel_test::DeleteAllModelObjects();
      tarsel_test::CoutCapture quiet;
      tarsel_test::LoadString(text);
      return SaveToString();
   }
};

DiffractionDataSingleCrystal* MakeData(Crystal& c)
{
   DiffractionDataSingleCrystal* d = new DiffractionDataSingleCrystal(c);
   RealVector h(6), k(6), l(6), iobs(6), sigma(6);
   const int hkl[6][3] = {{1, 0, 0}, {0, 1, 1}, {2, 1, 0}, {1, 2, 3}, {3, 0, 2}, {4, 4, 1}};
   for (int i = 0; i < 6; ++i)
   {
      h(i) = hkl[i][0];
      k(i) = hkl[i][1];
      l(i) = hkl[i][2];
      iobs(i) = 1;
      sigma(i) = 1;
   }
   tarsel_test::CoutCapture quiet;
   d->SetReflections(h, k, l, iobs, sigma);
   return d;
}
} // namespace

TEST_F(ZScattererXML, SaveLoadSaveIsIdenticalAndKeepsTheGeometry)
{
   ZScatterer& s = Make(kButane);
   s.GetPar("Phi")->SetValue(0.5f);
   s.SetPivotAtom(2);
   s.GetPar("Dihed3-2-1-0")->SetIsFixed(true);
   const std::string first = SaveToString();
   EXPECT_TRUE(Contains(first, "<ZAtom Name=\"C2\" ScattPow=\"C\" BondAtom=\"C1\" AngleAtom=\"C1\" "
                               "DihedAtom=\"C1\">"));
   const std::string second = Reload(first);
   EXPECT_EQ(Body(second), Body(first));
   ZScatterer& r = Loaded();
   ASSERT_EQ(r.GetAtomCount(), 4);
   EXPECT_EQ(r.GetPivotAtom(), 2);
   EXPECT_TRUE(r.GetPar("Dihed3-2-1-0")->IsFixed());
   EXPECT_NE(r.GetPar("Occupancy3"), nullptr);
   EXPECT_NEAR(tarsel_test::Distance(tarsel_test::Position(r, 0), tarsel_test::Position(r, 3)),
               2.95, 1e-3);
   EXPECT_EQ(Body(Reload(second)), Body(second));
}

TEST_F(ZScattererXML, PivotLineIsOneLevelDeeperAndEmptyScattererHasNone)
{
   Make(kButane);
   const std::string text = SaveToString();
   const size_t pivot = text.find("<PivotAtom");
   const size_t atom = text.find("<ZAtom");
   ASSERT_NE(pivot, std::string::npos);
   const size_t pivotIndent = pivot - text.rfind('\n', pivot) - 1;
   const size_t atomIndent = atom - text.rfind('\n', atom) - 1;
   EXPECT_EQ(pivotIndent, atomIndent + 2);

   tarsel_test::DeleteAllModelObjects();
   Crystal* c = new Crystal(10, 11, 12, "P1");
   c->InsertScatterer(new ZScatterer("empty", *c));
   const std::string empty = SaveToString();
   EXPECT_FALSE(Contains(empty, "PivotAtom"));
   Reload(empty);
   EXPECT_EQ(Loaded().GetAtomCount(), 0);
   EXPECT_EQ(Loaded().GetName(), "empty");
}

TEST_F(ZScattererXML, NamesDummiesAndMissingDihedralOnReading)
{
   const std::string file =
      "<Delmora Date=\"x\">\n<Crystal Name=\"c\" SpaceGroup=\"P1\">\n"
      "<ScatteringPowerAtom Name=\"C\" Symbol=\"C\"></ScatteringPowerAtom>\n"
      "<ZScatterer Name=\"z\">\n"
      "<ZAtom Name=\"A\" ScattPow=\"C\" BondAtom=\"A\" AngleAtom=\"A\" DihedAtom=\"A\"></ZAtom>\n"
      "<ZAtom Name=\"B\" BondAtom=\"A\" AngleAtom=\"A\" DihedAtom=\"A\">"
      "<Par Name=\"BondLength\">1.5</Par></ZAtom>\n"
      "<ZAtom Name=\"C\" ScattPow=\"C\" BondAtom=\"B\" AngleAtom=\"A\" DihedAtom=\"A\">"
      "<Par Name=\"BondLength\">1.5</Par><Par Name=\"Angle\">100</Par></ZAtom>\n"
      "<ZAtom Name=\"D\" ScattPow=\"C\" BondAtom=\"B\" AngleAtom=\"A\" DihedAtom=\"C\">"
      "<Par Name=\"BondLength\">1.5</Par><Par Name=\"Angle\">100</Par></ZAtom>\n"
      "<PivotAtom Name=\"C\"/>\n</ZScatterer>\n</Crystal>\n</Delmora>\n";
   {
      tarsel_test::CoutCapture quiet;
      tarsel_test::LoadString(file);
   }
   ZScatterer& s = Loaded();
   ASSERT_EQ(s.GetAtomCount(), 4);
   EXPECT_EQ(s.GetZAtom(1).GetScatteringPower(), nullptr);
   EXPECT_EQ(s.GetComponentCount(), 3);
   EXPECT_EQ(s.GetPivotAtom(), 2);
   EXPECT_NE(s.GetPar("Length3-1"), nullptr);
   EXPECT_NE(s.GetPar("Angle3-1-0"), nullptr);
   EXPECT_NE(s.GetPar("Dihed3-1-0-2"), nullptr);
   EXPECT_NE(s.GetPar("Occupancy3"), nullptr);
   EXPECT_FLOAT_EQ(s.GetZAtom(3).GetDihedralAngle(), 1.f);
   const std::string saved = SaveToString();
   EXPECT_TRUE(Contains(saved, "<ZAtom Name=\"B\" BondAtom=\"A\""));
   EXPECT_EQ(Body(Reload(saved)), Body(saved));
}

TEST_F(ZScattererXML, ForwardReferenceFailsTheLoad)
{
   const std::string file =
      "<Delmora Date=\"x\">\n<Crystal Name=\"c\" SpaceGroup=\"P1\">\n"
      "<ScatteringPowerAtom Name=\"C\" Symbol=\"C\"></ScatteringPowerAtom>\n"
      "<ZScatterer Name=\"z\">\n"
      "<ZAtom Name=\"A\" ScattPow=\"C\" BondAtom=\"A\" AngleAtom=\"A\" DihedAtom=\"A\"></ZAtom>\n"
      "<ZAtom Name=\"B\" ScattPow=\"C\" BondAtom=\"Q\" AngleAtom=\"A\" DihedAtom=\"A\"></ZAtom>\n"
      "<ZAtom Name=\"Q\" ScattPow=\"C\" BondAtom=\"A\" AngleAtom=\"B\" DihedAtom=\"A\"></ZAtom>\n"
      "</ZScatterer>\n</Crystal>\n</Delmora>\n";
   tarsel_test::CoutCapture quiet;
   tarsel_test::NoSave noSave;
   const std::string error = tarsel_test::ErrorOf([&] { tarsel_test::LoadString(file); });
   EXPECT_TRUE(Contains(error, "\"Q\"")) << error;
}

TEST_F(ZScattererXML, GlobalModeShrinksParametersNamesItsPowerAndReloads)
{
   ZScatterer& s = Make(kButane);
   s.SetUseGlobalScatteringPower(true);
   EXPECT_TRUE(s.IsUsingGlobalScatteringPower());
   ASSERT_EQ(s.GetParCount(), 4);
   EXPECT_EQ(s.GetPar(int32_t(3)).GetName(), "Occupancy");
   EXPECT_EQ(s.GetComponentCount(), 1);
   const GlobalScatteringPower* power = s.GetGlobalScatteringPower();
   ASSERT_NE(power, nullptr);
   EXPECT_EQ(power->GetName(), "zs_Global");
   EXPECT_EQ(power->GetScattererCopy().GetName(), "zs_GlobalCopy");
   EXPECT_FLOAT_EQ(power->GetRadius(), 3.f);
   EXPECT_EQ(s.GetComponentList()(0).power, power);
   EXPECT_FLOAT_EQ(s.GetComponentList()(0).x, s.GetX());
   // Switching on twice ticks nothing.
   const uint64_t tick = s.GetClockScatterer().GetTick();
   s.SetUseGlobalScatteringPower(true);
   EXPECT_EQ(s.GetClockScatterer().GetTick(), tick);
   {
      tarsel_test::NoSave noSave;
      EXPECT_THROW(s.AddAtom("C5", nullptr, 0, 1, 0, 0, 0, 0), DelmoraException);
   }

   const std::string first = SaveToString();
   EXPECT_TRUE(Contains(first, "GlobalScatteringPower=\"1\""));
   EXPECT_FALSE(Contains(first, "zs_Global"));
   const std::string second = Reload(first);
   EXPECT_EQ(Body(second), Body(first));
   ZScatterer& r = Loaded();
   EXPECT_TRUE(r.IsUsingGlobalScatteringPower());
   EXPECT_EQ(r.GetAtomCount(), 4);

   // Leaving global mode gives back the parameters, lengths within 10 %.
   r.SetUseGlobalScatteringPower(false);
   EXPECT_EQ(r.GetParCount(), 7 + 4 * 4);
   EXPECT_NEAR(r.GetPar("Length1-0")->GetMin(), 0.9 * 1.54, 1e-5);
   EXPECT_NEAR(r.GetPar("Length1-0")->GetMax(), 1.1 * 1.54, 1e-5);
   EXPECT_EQ(r.GetComponentCount(), 4);
   EXPECT_EQ(gCrystalRegistry.GetObj(0).GetScatteringPowerRegistry().GetCount(), 1);
}

// For one atom every orientation gives the same |F|, so the average is that atom's |F| in P1.
TEST_F(ZScattererXML, GlobalFactorOfOneAtomIsItsModulusAndTheDataScatterAsIt)
{
   Crystal* c = new Crystal(7, 8, 9, "P1");
   ScatteringPowerAtom* sulfur = new ScatteringPowerAtom("S", "S", 1.5);
   c->InsertScatteringPower(sulfur);
   Atom* atom = new Atom(0.1f, 0.2f, 0.3f, "S1", sulfur, 1);
   c->InsertScatterer(atom);
   DiffractionDataSingleCrystal* data = MakeData(*c);
   data->ComputeStructureFactors();
   std::vector<double> modulus;
   for (int i = 0; i < data->GetReflectionCount(); ++i)
      modulus.push_back(std::hypot(data->GetFhklCalcReal()(i), data->GetFhklCalcImag()(i)));
   c->DeleteScatterer(atom);

   ZScatterer* z = new ZScatterer("one", *c);
   z->AddAtom("S1", sulfur, 0, 0, 0, 0, 0, 0);
   c->InsertScatterer(z);
   z->SetX(0.1f);
   z->SetY(0.2f);
   z->SetZ(0.3f);
   z->SetUseGlobalScatteringPower(true);
   const RealVector f = z->GetGlobalScatteringPower()->GetScatteringFactor(*data);
   const RealVector again = z->GetGlobalScatteringPower()->GetScatteringFactor(*data);
   ASSERT_EQ(f.numElements(), data->GetReflectionCount());
   for (int i = 0; i < f.numElements(); ++i)
   {
      EXPECT_NEAR(f(i), modulus[size_t(i)], 1e-4 * modulus[size_t(i)]);
      EXPECT_EQ(f(i), again(i));
   }
   // The structure factors of the data use the power like the crystal's own: the single
   // point at the atom's place scatters as the atom.
   data->ComputeStructureFactors();
   for (int i = 0; i < data->GetReflectionCount(); ++i)
      EXPECT_NEAR(std::hypot(data->GetFhklCalcReal()(i), data->GetFhklCalcImag()(i)),
                  modulus[size_t(i)], 1e-3 * modulus[size_t(i)]);
   const RealVector t = z->GetGlobalScatteringPower()->GetTemperatureFactor(*data);
   EXPECT_FLOAT_EQ(t(0), 1.f);
   EXPECT_FLOAT_EQ(z->GetGlobalScatteringPower()->GetFPrime(*data)(0), 0.f);
}

// cctbx: eltbx.xray_scattering.wk1995("C").fetch().at_stol(0) = 5.9972 (sum of a + c)
TEST_F(ZScattererXML, GlobalForwardFactorIsTheSumOverAtoms)
{
   ZScatterer& s = Make("6\nC 1\nC 1 1.4\nC 2 1.4 1 120\nC 3 1.4 2 120 1 0\n"
                        "C 4 1.4 3 120 2 0\nC 5 1.4 4 120 3 0\n");
   for (int i = 0; i < 6; ++i) *s.GetZAtom(i).OccupancyPtr() = 0.5f;
   s.SetUseGlobalScatteringPower(true);
   EXPECT_NEAR(s.GetGlobalScatteringPower()->GetForwardScatteringFactor(1), 6 * 5.9972, 2e-3);
   const ScatteringPower& carbon = *s.GetZAtom(0).GetScatteringPower();
   EXPECT_EQ(s.GetGlobalScatteringPower()->GetOccupancyCorrectionKey(),
             6 * carbon.GetOccupancyCorrectionKey());
   std::unique_ptr<ZScatterer> copy(s.Clone());
   EXPECT_TRUE(copy->IsUsingGlobalScatteringPower());
   EXPECT_NE(copy->GetGlobalScatteringPower(), s.GetGlobalScatteringPower());
}

// Two atoms of one name: the name alone finds the later one, so the writer adds the index.
TEST_F(ZScattererXML, RepeatedAtomNamesRoundTrip)
{
   Crystal* c = new Crystal(10, 11, 12, "P1");
   ScatteringPowerAtom* carbon = new ScatteringPowerAtom("C", "C", 1);
   c->InsertScatteringPower(carbon);
   ZScatterer* s = new ZScatterer("dup", *c);
   c->InsertScatterer(s);
   s->AddAtom("C", carbon, 0, 0, 0, 0, 0, 0);
   s->AddAtom("C", carbon, 0, 1.5, 0, 0, 0, 0);
   s->AddAtom("C", carbon, 0, 1.5, 1, 1.9f, 0, 0);
   s->AddAtom("D", carbon, 2, 1.5, 0, 1.9f, 1, 1.f);
   const std::string first = SaveToString();
   EXPECT_TRUE(Contains(first, "AngleAtomIndex=\"0\""));
   const std::string second = Reload(first);
   EXPECT_EQ(Body(second), Body(first));
   ZScatterer& r = Loaded();
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_EQ(r.GetBondAtomOf(i), i == 3 ? 2 : 0);
      EXPECT_EQ(r.GetAngleAtomOf(i), i == 2 ? 1 : 0);
   }
   EXPECT_EQ(r.GetDihedralAtomOf(3), 1);
}

namespace
{
struct Scattering
{
   int components, crystalComponents;
   std::vector<double> re, im;
};

Scattering ScatteringOf(const ZScatterer& s, DiffractionDataSingleCrystal& d)
{
   Scattering r;
   r.components = s.GetComponentCount();
   r.crystalComponents = s.GetCrystal().GetComponentList().GetComponentCount();
   EXPECT_EQ(s.GetComponentList().GetComponentCount(), r.components);
   d.ComputeStructureFactors();
   for (int i = 0; i < d.GetReflectionCount(); ++i)
   {
      r.re.push_back(d.GetFhklCalcReal()(i));
      r.im.push_back(d.GetFhklCalcImag()(i));
   }
   return r;
}

void ExpectSameScattering(const Scattering& a, const Scattering& b)
{
   EXPECT_EQ(a.components, b.components);
   EXPECT_EQ(a.crystalComponents, b.crystalComponents);
   ASSERT_EQ(a.re.size(), b.re.size());
   for (size_t i = 0; i < a.re.size(); ++i)
   {
      EXPECT_NEAR(a.re[i], b.re[i], 1e-4 * (1 + std::fabs(b.re[i]))) << i;
      EXPECT_NEAR(a.im[i], b.im[i], 1e-4 * (1 + std::fabs(b.im[i]))) << i;
   }
}

double LargestChange(const Scattering& a, const Scattering& b)
{
   double largest = 0;
   for (size_t i = 0; i < a.re.size(); ++i)
      largest = std::max(largest, std::hypot(a.re[i] - b.re[i], a.im[i] - b.im[i]));
   return largest;
}
} // namespace

// A dummy atom given a power scatters at once, as it does once the file is saved and read
// again; and back to a dummy. Then the same in global mode.
TEST_F(ZScattererXML, PowerChangeOfAnAtomActsAtOnceAsAfterAReload)
{
   ZScatterer& s = Make("dummy in the middle\n3\nC 1\nX 1 1.54\nC 2 1.54 1 109.5\n");
   s.SetX(0.1f);
   s.SetY(0.2f);
   s.SetZ(0.3f);
   s.GetPar("Phi")->SetValue(0.4f);
   const ScatteringPower* carbon = s.GetZAtom(0).GetScatteringPower();
   const Scattering dummy = ScatteringOf(s, *MakeData(s.GetCrystal()));
   DiffractionDataSingleCrystal& data = gDiffractionDataSingleCrystalRegistry.GetObj(0);
   EXPECT_EQ(dummy.components, 2);
   EXPECT_EQ(dummy.crystalComponents, 2);

   s.GetZAtom(1).SetScatteringPower(carbon);
   EXPECT_EQ(s.GetDummyAtomCount(), 0);
   EXPECT_EQ(s.GetComponentLabel(1), "X2");
   const Scattering element = ScatteringOf(s, data);
   EXPECT_EQ(element.components, 3);
   EXPECT_EQ(element.crystalComponents, 3);
   EXPECT_GT(LargestChange(element, dummy), 1.0); // one carbon more: a few electrons
   const std::string saved = SaveToString();
   const std::string again = Reload(saved);
   EXPECT_EQ(Body(again), Body(saved));
   ExpectSameScattering(ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0)),
                        element);

   // Element to dummy, on the scatterer just read.
   Loaded().GetZAtom(1).SetScatteringPower(nullptr);
   EXPECT_EQ(Loaded().GetDummyAtomCount(), 1);
   EXPECT_EQ(Loaded().GetComponentLabel(1), "C3");
   const Scattering back = ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0));
   ExpectSameScattering(back, dummy);
   Reload(SaveToString());
   ExpectSameScattering(ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0)),
                        dummy);

   // Global mode: the averaged power follows the change too.
   Loaded().SetUseGlobalScatteringPower(true);
   const Scattering globalDummy =
      ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0));
   Loaded().GetZAtom(1).SetScatteringPower(Loaded().GetZAtom(0).GetScatteringPower());
   EXPECT_EQ(Loaded().GetGlobalScatteringPower()->GetScattererCopy().GetComponentCount(), 3);
   const Scattering globalElement =
      ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0));
   EXPECT_EQ(globalElement.components, 1);
   EXPECT_GT(LargestChange(globalElement, globalDummy), 1.0);
   Reload(SaveToString());
   ExpectSameScattering(ScatteringOf(Loaded(), gDiffractionDataSingleCrystalRegistry.GetObj(0)),
                        globalElement);
}
