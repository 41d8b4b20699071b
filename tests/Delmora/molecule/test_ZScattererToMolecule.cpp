// Z-matrix scatterers turned into molecules.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/TestSupport.h"
#include "support/ZMatrixTestSupport.h"

using namespace Delmora;

namespace
{
const std::string kButane = "butane\n4\nC 1\nC 1 1.54\nC 2 1.54 1 109.5\nC 3 1.54 2 109.5 1 60\n";

std::unique_ptr<Molecule> Convert(const ZScatterer& s)
{
   tarsel_test::CoutCapture quiet;
   return ConvertZScattererToMolecule(s);
}
} // namespace

TEST(ZScattererToMolecule, ButaneGivesThreeBondsTwoAnglesAndTheSamePlaces)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(kButane);
   s.SetX(0.21f);
   s.SetY(0.33f);
   s.SetZ(0.47f);
   s.GetPar("Phi")->SetValue(0.4f);
   std::unique_ptr<Molecule> mol = Convert(s);
   ASSERT_EQ(mol->GetAtomCount(), 4);
   EXPECT_EQ(mol->GetName(), "zs");
   ASSERT_EQ(mol->GetBondList().size(), 3u);
   for (const MolBond* b : mol->GetBondList())
   {
      EXPECT_NEAR(b->GetLength0(), 1.54, 1e-4);
      EXPECT_FLOAT_EQ(b->GetLengthDelta(), 0.02f);
      EXPECT_FLOAT_EQ(b->GetLengthSigma(), 0.01f);
      // No C1-C3 bond: 2.5153 A is more than 1.1 x 2 x 0.86.
      const std::string pair = b->GetAtom1().GetName() + b->GetAtom2().GetName();
      EXPECT_TRUE(pair == "C1C2" || pair == "C2C3" || pair == "C3C4") << pair;
   }
   ASSERT_EQ(mol->GetBondAngleList().size(), 2u);
   for (const MolBondAngle* a : mol->GetBondAngleList())
   {
      EXPECT_NEAR(a->GetAngle0() * 180 / M_PI, 109.5, 1e-3);
      EXPECT_FLOAT_EQ(a->GetAngleDelta(), 0.02f);
   }
   EXPECT_TRUE(mol->GetDihedralAngleList().empty());
   const ScatteringComponentList& zc = s.GetComponentList();
   const ScatteringComponentList& mc = mol->GetComponentList();
   ASSERT_EQ(mc.GetComponentCount(), 4);
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_NEAR(mc(i).x, zc(i).x, 1e-5);
      EXPECT_NEAR(mc(i).y, zc(i).y, 1e-5);
      EXPECT_NEAR(mc(i).z, zc(i).z, 1e-5);
   }
}

TEST(ZScattererToMolecule, TheMoleculeScattersAsTheZMatrix)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(
      tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/hydrochlorothiazide.fhz"));
   s.SetX(0.3f);
   s.SetY(0.1f);
   s.SetZ(0.6f);
   DiffractionDataSingleCrystal data(*c.crystal);
   RealVector h(5), k(5), l(5), iobs(5), sigma(5);
   const int hkl[5][3] = {{1, 0, 0}, {0, 1, 2}, {2, 1, 1}, {1, 3, 2}, {3, 2, 4}};
   for (int i = 0; i < 5; ++i)
   {
      h(i) = hkl[i][0];
      k(i) = hkl[i][1];
      l(i) = hkl[i][2];
      iobs(i) = sigma(i) = 1;
   }
   tarsel_test::CoutCapture quiet;
   data.SetReflections(h, k, l, iobs, sigma);
   data.ComputeStructureFactors();
   const RealVector re = data.GetFhklCalcReal(), im = data.GetFhklCalcImag();

   std::unique_ptr<Molecule> mol = ConvertZScattererToMolecule(s);
   EXPECT_EQ(mol->GetAtomCount(), 25);
   c.crystal->DeleteScatterer(&s);
   Molecule* m = mol.release();
   c.crystal->InsertScatterer(m);
   data.ComputeStructureFactors();
   for (int i = 0; i < 5; ++i)
   {
      EXPECT_NEAR(data.GetFhklCalcReal()(i), re(i), 1e-3 * (1 + std::fabs(re(i))));
      EXPECT_NEAR(data.GetFhklCalcImag()(i), im(i), 1e-3 * (1 + std::fabs(im(i))));
   }
}

TEST(ZScattererToMolecule, BondCriterionHydrogensDummiesAndRepeatedNames)
{
   tarsel_test::ZMatrixCrystal c;
   ScatteringPowerAtom* carbon = new ScatteringPowerAtom("C", "C", 1);
   ScatteringPowerAtom* hydrogen = new ScatteringPowerAtom("H", "H", 1);
   c.crystal->InsertScatteringPower(carbon);
   c.crystal->InsertScatteringPower(hydrogen);
   struct Case
   {
      const ScatteringPower *a, *b;
      double factor;
      size_t bonds;
   };
   const Case cases[] = {{carbon, carbon, 1.09, 1},
                         {carbon, carbon, 1.11, 0},
                         {hydrogen, hydrogen, 1.0, 0},
                         {hydrogen, carbon, 1.09, 1}};
   for (const Case& k : cases)
   {
      ZScatterer& s = c.NewScatterer("pair");
      const double d = k.factor * (k.a->GetRadius() + k.b->GetRadius());
      s.AddAtom("A", k.a, 0, 0, 0, 0, 0, 0);
      s.AddAtom("B", k.b, 0, REAL(d), 0, 0, 0, 0);
      std::unique_ptr<Molecule> mol = Convert(s);
      ASSERT_EQ(mol->GetBondList().size(), k.bonds) << k.factor;
      if (k.bonds == 1)
      {
         EXPECT_NEAR(mol->GetBondList()[0]->GetLength0(), d, 1e-5);
      }
   }
   // A dummy atom keeps its place and occupancy but gets no restraint; a repeated name is
   // kept under a new one.
   ZScatterer& s = c.NewScatterer("dummy");
   s.AddAtom("C1", carbon, 0, 0, 0, 0, 0, 0);
   s.AddAtom("X", nullptr, 0, 1.5, 0, 0, 0, 0, 0.5f);
   s.AddAtom("C1", carbon, 1, 1.5, 0, 1.9f, 0, 0);
   std::unique_ptr<Molecule> mol = Convert(s);
   ASSERT_EQ(mol->GetAtomCount(), 3);
   EXPECT_TRUE(mol->GetAtomList()[1]->IsDummy());
   EXPECT_FLOAT_EQ(mol->GetAtomList()[1]->GetOccupancy(), 0.5f);
   EXPECT_EQ(mol->GetAtomList()[2]->GetName(), "C1_2");
   EXPECT_TRUE(mol->GetBondList().empty());
   EXPECT_TRUE(mol->GetBondAngleList().empty());

   std::unique_ptr<Molecule> empty = Convert(c.NewScatterer("empty"));
   EXPECT_EQ(empty->GetAtomCount(), 0);
}

TEST(ZScattererToMolecule, AtomWithThreeNeighboursGetsThreeAngles)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import("4\nC 1\nC 1 1.5\nC 1 1.5 2 109.5\nC 1 1.5 2 109.5 3 120\n");
   std::unique_ptr<Molecule> mol = Convert(s);
   EXPECT_EQ(mol->GetBondList().size(), 3u);
   ASSERT_EQ(mol->GetBondAngleList().size(), 3u);
   // The third angle by hand: cos t = cos^2(109.5) + sin^2(109.5) cos(120), t = 109.4425 deg.
   const double third = std::acos(std::pow(std::cos(109.5 * M_PI / 180), 2) +
                                  std::pow(std::sin(109.5 * M_PI / 180), 2) * -0.5) *
                        180 / M_PI;
   int at1095 = 0, atThird = 0;
   for (const MolBondAngle* a : mol->GetBondAngleList())
   {
      EXPECT_EQ(a->GetAtom2().GetName(), "C1");
      EXPECT_FLOAT_EQ(a->GetAngleSigma(), 0.01f);
      const double deg = a->GetAngle0() * 180 / M_PI;
      if (std::fabs(deg - 109.5) < 1e-3) ++at1095;
      if (std::fabs(deg - third) < 1e-3) ++atThird;
   }
   EXPECT_EQ(at1095, 2);
   EXPECT_EQ(atThird, 1);
}
