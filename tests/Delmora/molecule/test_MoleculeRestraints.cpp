/*
 * Checks the restraints of a molecule (bond, bond angle, dihedral angle) and the Quaternion class
 * against values worked out by hand. The restraint tests place atoms at chosen Cartesian
 * coordinates, attach a restraint to them, and compare its measured value and flat-bottomed cost
 * with the expected numbers. Costs depend on a sigma that is often set after the restraint is
 * created, so the setter comes before the evaluation. CheckDerivatives serves all three restraint
 * types through callbacks and holds their analytic derivatives to finite differences. The
 * quaternion tests cover axis-angle construction, product order and the unnormalised case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/Quaternion.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

// Hand values: the flat-bottomed cost ((x - (x0 +- delta)) / sigma)^2 outside the tolerance.
struct BondCase
{
   // costDerivative is taken with respect to the length, 2 * excess / sigma^2. For 1.60 against
   // 1.5 +- 0.05 with sigma 0.01 the excess is 0.05, so the cost is 5^2 = 25 and the derivative
   // 0.1 / 0.0001 = 1000.
   double length, sigma, cost, costDerivative;
};

TEST(MolBond, FlatBottomedCostTable)
{
   // The rows cover both sides, the two edges and the middle of the tolerance. A sigma of 0 or
   // 1e-7 must switch the restraint off instead of dividing by almost nothing. In the last row the
   // excess is 0.15, giving 7.5^2 = 56.25 and 0.3 / 0.0004 = 750.
   const BondCase cases[] = {
      {1.60, 0.01, 25, 1000}, {1.40, 0.01, 25, -1000}, {1.55, 0.01, 0, 0}, {1.45, 0.01, 0, 0},
      {1.50, 0.01, 0, 0},     {1.60, 0, 0, 0},         {1.60, 1e-7, 0, 0}, {1.70, 0.02, 56.25, 750},
   };
   for (const BondCase& c : cases)
   {
      MoleculeInCrystal m;
      MolAtom& a = m.Add("C1", 0, 0, 0);
      MolAtom& b = m.Add("C2", c.length, 0, 0);
      MolBond* bond = m.mol->AddBond(a, b, 1.5, 0.05, 1, false);
      bond->SetLengthSigma(REAL(c.sigma));
      // The margin grows with the expected value, so rows expecting 0 are held to 0.001 and the
      // row expecting 25 to 0.026. The evaluation asks for derivatives because GetCostDerivative
      // is read next.
      EXPECT_NEAR(bond->CalcLogLikelihood(true), c.cost, 1e-3 * (1 + c.cost))
         << c.length << " " << c.sigma;
      EXPECT_NEAR(bond->GetCostDerivative(), c.costDerivative,
                  1e-3 * (1 + std::fabs(c.costDerivative)))
         << c.length << " " << c.sigma;
      EXPECT_NEAR(bond->GetLength(), c.length, 1e-6);
   }
}

TEST(MolBond, NameAndCoincidentAtoms)
{
   // Both atoms share one point, so the bond has no direction and a plain division by its length
   // would be 0/0.
   MoleculeInCrystal m;
   MolAtom& a = m.Add("C1", 1, 1, 1);
   MolAtom& b = m.Add("O2", 1, 1, 1);
   MolBond* bond = m.mol->AddBond(a, b, 1.2, 0.02, 2, false);
   EXPECT_EQ(bond->GetName(), "C1-O2");
   // The sigma is 0.01 although the tolerance passed to AddBond is 0.02: the two are separate
   // settings.
   EXPECT_FLOAT_EQ(bond->GetLengthSigma(), 0.01f);
   EXPECT_FALSE(bond->IsFreeTorsion());
   bond->CalcLogLikelihood(true);
   // Three derivatives for each atom, all exactly zero, so coincident atoms get no NaN and no
   // arbitrary direction.
   for (int i = 0; i < 6; ++i) EXPECT_EQ(bond->GetLengthDerivatives()[i], 0);
}

TEST(MolBondAngle, CostAndSharedAtoms)
{
   MoleculeInCrystal m;
   // 120 degrees at C2.
   MolAtom& a = m.Add("C1", 1, 0, 0);
   MolAtom& b = m.Add("C2", 0, 0, 0);
   MolAtom& c = m.Add("C3", std::cos(Rad(120)), std::sin(Rad(120)), 0);
   MolBondAngle* angle = m.mol->AddBondAngle(a, b, c, REAL(Rad(109.5)), 0, false);
   angle->SetAngleSigma(REAL(Rad(1)));
   EXPECT_EQ(angle->GetName(), "C1-C2-C3");
   EXPECT_NEAR(angle->GetAngle(), Rad(120), 1e-5);
   // The tolerance is 0 and sigma 1 degree, so the cost is (120 - 109.5)^2 = 10.5^2 = 110.25.
   EXPECT_NEAR(angle->GetLogLikelihood(), 110.25, 0.02);
   // Two coincident atoms: pi/2 in both computations.
   c.SetXYZ(0, 0, 0);
   // With C3 on the vertex one arm has no length and the angle is undefined. A NaN would fail
   // these comparisons. The second check also shows that the existing restraint follows SetXYZ.
   EXPECT_NEAR(ComputeBondAngle(a, b, c), M_PI / 2, 1e-6);
   EXPECT_NEAR(angle->GetAngle(), M_PI / 2, 1e-6);
}

TEST(MolDihedralAngle, SignFollowsTheTorsionConvention)
{
   MoleculeInCrystal m;
   // The axis B-C runs along +z, with A at azimuth 0 as seen from it. The azimuth of D is
   // therefore the dihedral angle, which makes the expected values below easy to read off.
   MolAtom& a1 = m.Add("A", 1, 0, 0);
   MolAtom& a2 = m.Add("B", 0, 0, 0);
   MolAtom& a3 = m.Add("C", 0, 0, 1);
   MolAtom& a4 = m.Add("D", 0, 1, 1);
   EXPECT_NEAR(ComputeDihedralAngle(a1, a2, a3, a4), M_PI / 2, 1e-6);
   MolDihedralAngle* d = m.mol->AddDihedralAngle(a1, a2, a3, a4, 0, 0, false);
   EXPECT_NEAR(d->GetAngle(), M_PI / 2, 1e-6);
   // The mirror image has the opposite sign.
   a4.SetXYZ(0, -1, 1);
   EXPECT_NEAR(ComputeDihedralAngle(a1, a2, a3, a4), -M_PI / 2, 1e-6);
   EXPECT_NEAR(d->GetAngle(), -M_PI / 2, 1e-6);
   // Gauche butane-like chain: IUPAC +60 (seen along B->C, A turned clockwise onto D).
   a4.SetXYZ(std::cos(Rad(60)), std::sin(Rad(60)), 1);
   EXPECT_NEAR(ComputeDihedralAngle(a1, a2, a3, a4), Rad(60), 1e-5);
   // First three atoms collinear: pi/2.
   a1.SetXYZ(0, 0, -1);
   // A, B and C on one line define no plane, so the result is a fixed convention and not a
   // geometric angle.
   EXPECT_NEAR(ComputeDihedralAngle(a1, a2, a3, a4), M_PI / 2, 1e-6);
}

TEST(MolDihedralAngle, IdealAngleReductionAndWrappedCost)
{
   MoleculeInCrystal m;
   MolAtom& a1 = m.Add("A", 1, 0, 0);
   MolAtom& a2 = m.Add("B", 0, 0, 0);
   MolAtom& a3 = m.Add("C", 0, 0, 1);
   MolAtom& a4 = m.Add("D", std::cos(Rad(-175)), std::sin(Rad(-175)), 1);
   // Ideal angles are brought back within half a turn of zero: 270 - 360 = -90, and below -200 +
   // 360 = 160.
   EXPECT_NEAR(m.mol->AddDihedralAngle(a1, a2, a3, a4, REAL(Rad(270)), 0, false)->GetAngle0(),
               Rad(-90), 1e-6);
   EXPECT_NEAR(m.mol->AddDihedralAngle(a1, a2, a3, a4, REAL(Rad(-200)), 0, false)->GetAngle0(),
               Rad(160), 1e-6);
   MolDihedralAngle* d =
      m.mol->AddDihedralAngle(a1, a2, a3, a4, REAL(Rad(170)), REAL(Rad(10)), false);
   d->SetAngleSigma(REAL(Rad(1)));
   // The free function reports -175, while the restraint reports the same geometry as 185, counted
   // from its ideal angle of 170.
   EXPECT_NEAR(ComputeDihedralAngle(a1, a2, a3, a4), Rad(-175), 1e-5);
   // Measured within pi of the ideal angle, and the excess found through the wrap.
   EXPECT_NEAR(d->GetAngle(), Rad(185), 1e-5);
   // The upper edge is 170 + 10 = 180 and the measured angle 185, so the excess is 5 degrees and
   // the cost (5 / 1)^2 = 25. Without the wrap, -175 would seem to lie 335 degrees below the lower
   // edge of 160.
   EXPECT_NEAR(d->GetLogLikelihood(), 25, 0.01);
}

TEST(MolRestraints, CostOfTheMoleculeIsTheSum)
{
   // Bond 1.6 (25) + angle 120 vs 109.5 (110.25) + dihedral -175 vs 170+-10 (25) = 160.25.
   MoleculeInCrystal m;
   // The bond keeps its default sigma of 0.01, so a length 0.05 beyond the tolerance costs 25.
   MolAtom& a1 = m.Add("A", 1.6, 0, 0);
   MolAtom& a2 = m.Add("B", 0, 0, 0);
   MolAtom& a3 = m.Add("C", std::cos(Rad(120)), std::sin(Rad(120)), 0);
   m.mol->AddBond(a1, a2, 1.5, 0.05, 1, false);
   m.mol->AddBondAngle(a1, a2, a3, REAL(Rad(109.5)), 0, false)->SetAngleSigma(REAL(Rad(1)));
   // The dihedral has four atoms of its own, so each of the three terms can be worked out
   // separately.
   MolAtom& d1 = m.Add("D1", 1, 0, 5);
   MolAtom& d2 = m.Add("D2", 0, 0, 5);
   MolAtom& d3 = m.Add("D3", 0, 0, 6);
   MolAtom& d4 = m.Add("D4", std::cos(Rad(-175)), std::sin(Rad(-175)), 6);
   MolDihedralAngle* d =
      m.mol->AddDihedralAngle(d1, d2, d3, d4, REAL(Rad(170)), REAL(Rad(10)), false);
   d->SetAngleSigma(REAL(Rad(1)));
   EXPECT_NEAR(m.mol->GetLogLikelihood(), 160.25, 0.05);
   // The status lines: no blank before "IdealLength=".
   tarsel_test::CoutCapture capture;
   m.mol->PrintRestraintStatus();
   const std::vector<std::string> lines = tarsel_test::Lines(capture.Text());
   // One line for each restraint. This must be an ASSERT because the lines are indexed below.
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_EQ(lines[0].substr(0, 55), "Bond A-BIdealLength=1.5, Length=1.6, log(likelihood)=25");
   // The compared text stops before the measured angle, whose printed digits depend on rounding.
   // The ideal angle is printed in degrees although it was given in radians.
   EXPECT_EQ(lines[1].substr(0, 36), "Bond Angle A-B-CIdealAngle=109.5, An");
   EXPECT_EQ(lines[2].substr(0, 40), "Dihedral Angle D1-D2-D3-D4IdealAngle=170");
}

// Analytic derivatives of the value and of the cost against central differences.
void CheckDerivatives(MoleculeInCrystal& m, const std::vector<MolAtom*>& atoms,
                      const std::function<REAL(bool)>& calc, const std::function<REAL()>& value,
                      const std::function<const REAL*()>& deriv,
                      const std::function<REAL()>& costDeriv,
                      const std::function<REAL(const MolAtomMotion&, bool)>& getDeriv)
{
   (void)m;
   // Fills the derivatives that deriv() and costDeriv() read, so it has to come first.
   calc(true);
   const REAL* d = deriv();
   // A copy, because deriv() hands out a pointer and the evaluations in the loop could change what
   // it points to.
   std::vector<REAL> analytic(d, d + 3 * atoms.size());
   const REAL dc = costDeriv();
   // A compromise for single precision: a much smaller step would drown the difference in
   // rounding, a larger one would add curvature error.
   const double h = 1e-3;
   for (size_t i = 0; i < atoms.size(); ++i)
      for (int k = 0; k < 3; ++k)
      {
         // The coordinate is written through its pointer, not a setter, so value() and calc() have
         // to notice the change by themselves.
         REAL* p = k == 0   ? atoms[i]->GetXPtr()
                   : k == 1 ? atoms[i]->GetYPtr()
                            : atoms[i]->GetZPtr();
         // Kept so the coordinate is restored bit for bit; adding and subtracting h could leave a
         // rounding error behind.
         const REAL old = *p;
         *p = REAL(old + h);
         const double vp = value(), cp = calc(false);
         *p = REAL(old - h);
         const double vm = value(), cm = calc(false);
         *p = old;
         const double numeric = (vp - vm) / (2 * h);
         EXPECT_NEAR(analytic[3 * i + k], numeric, 2e-3 + 2e-3 * std::fabs(numeric))
            << "atom " << i << " axis " << k;
         const double numericCost = (cp - cm) / (2 * h);
         // Chain rule: the cost changes with a coordinate by d(cost)/d(value) times
         // d(value)/d(coordinate).
         EXPECT_NEAR(analytic[3 * i + k] * dc, numericCost, 0.02 + 0.01 * std::fabs(numericCost))
            << "cost, atom " << i << " axis " << k;
         // Along a motion of that one coordinate, GetDerivative gives the same numbers.
         MolAtomMotion motion;
         motion[atoms[i]] = PositionDerivative(k == 0, k == 1, k == 2);
         // The last evaluation was cost-only and at a displaced coordinate, yet the result must
         // match the derivatives of the undisplaced geometry.
         EXPECT_NEAR(getDeriv(motion, false), analytic[3 * i + k], 1e-6);
         EXPECT_NEAR(getDeriv(motion, true), analytic[3 * i + k] * dc, 1e-3);
      }
   // Leaves the restraint evaluated, with derivatives, at the original coordinates for the caller.
   calc(true);
}

TEST(MolRestraints, AnalyticDerivativesMatchNumericalOnes)
{
   MoleculeInCrystal m;
   // A general geometry, with no arm along an axis, so every derivative component is exercised.
   MolAtom& a1 = m.Add("A", 1.3, 0.2, -0.1);
   MolAtom& a2 = m.Add("B", 0.1, -0.1, 0.05);
   MolAtom& a3 = m.Add("C", -0.4, 0.3, 1.2);
   MolAtom& a4 = m.Add("D", 0.5, 1.1, 1.6);
   // The length is about 1.25, beyond 1.0 +- 0.02. Inside the tolerance the cost and its
   // derivative would be zero and the cost checks would prove nothing; the angle and the dihedral
   // below also start outside theirs.
   MolBond* b = m.mol->AddBond(a1, a2, 1.0, 0.02, 1, false);
   b->SetLengthSigma(0.1f);
   CheckDerivatives(
      m, {&a1, &a2}, [&](bool w) { return b->CalcLogLikelihood(w); },
      [&] { return b->GetLength(); }, [&] { return b->GetLengthDerivatives(); },
      [&] { return b->GetCostDerivative(); },
      [&](const MolAtomMotion& mo, bool c) { return b->GetDerivative(mo, c); });
   MolBondAngle* an = m.mol->AddBondAngle(a1, a2, a3, REAL(Rad(90)), REAL(Rad(2)), false);
   an->SetAngleSigma(REAL(Rad(5)));
   CheckDerivatives(
      m, {&a1, &a2, &a3}, [&](bool w) { return an->CalcLogLikelihood(w); },
      [&] { return an->GetAngle(); }, [&] { return an->GetAngleDerivatives(); },
      [&] { return an->GetCostDerivative(); },
      [&](const MolAtomMotion& mo, bool c) { return an->GetDerivative(mo, c); });
   MolDihedralAngle* di =
      m.mol->AddDihedralAngle(a1, a2, a3, a4, REAL(Rad(150)), REAL(Rad(5)), false);
   di->SetAngleSigma(REAL(Rad(5)));
   CheckDerivatives(
      m, {&a1, &a2, &a3, &a4}, [&](bool w) { return di->CalcLogLikelihood(w); },
      [&] { return di->GetAngle(); }, [&] { return di->GetAngleDerivatives(); },
      [&] { return di->GetCostDerivative(); },
      [&](const MolAtomMotion& mo, bool c) { return di->GetDerivative(mo, c); });
   // A map naming none of the restraint's atoms gives 0.
   MolAtom& other = m.Add("E", 3, 3, 3);
   MolAtomMotion motion;
   motion[&other] = PositionDerivative(1, 1, 1);
   EXPECT_EQ(di->GetDerivative(motion, false), 0);
   EXPECT_EQ(b->GetDerivative(motion, true), 0);
}

//----------------------------------------------------------------------------------------
// Quaternion

void ExpectVector(const REAL x, const REAL y, const REAL z, const double ex, const double ey,
                  const double ez)
{
   EXPECT_NEAR(x, ex, 1e-6);
   EXPECT_NEAR(y, ey, 1e-6);
   EXPECT_NEAR(z, ez, 1e-6);
}

TEST(Quaternion, TurnsVectorsAsRotations)
{
   const Quaternion qz = Quaternion::FromAxisAngle(REAL(M_PI / 2), 0, 0, 1);
   // The components hold the half angle: a turn of 90 degrees stores the cosine and sine of 45.
   EXPECT_NEAR(qz.Q0(), std::cos(M_PI / 4), 1e-7);
   EXPECT_NEAR(qz.Q3(), std::sin(M_PI / 4), 1e-7);
   EXPECT_TRUE(qz.IsUnit());
   REAL x = 1, y = 0, z = 0;
   qz.Rotate(x, y, z);
   ExpectVector(x, y, z, 0, 1, 0);
   // qz *= qx turns by qx first: (0,1,0) -> (0,0,1) -> stays on z.
   const Quaternion qx = Quaternion::FromAxisAngle(REAL(M_PI / 2), 1, 0, 0);
   Quaternion q = qz;
   q *= qx;
   x = 0, y = 1, z = 0;
   q.Rotate(x, y, z);
   // The order matters here: turning by qz first would give (-1,0,0), which qx leaves unchanged.
   ExpectVector(x, y, z, 0, 0, 1);
   // The axis need not be normalised.
   const Quaternion q2 = Quaternion::FromAxisAngle(REAL(M_PI / 2), 0, 0, 2);
   EXPECT_FLOAT_EQ(q2.Q0(), qz.Q0());
   EXPECT_FLOAT_EQ(q2.Q3(), qz.Q3());
   // Identity, and a zero axis gives the identity (no NaN).
   x = 0.3f, y = -2, z = 5;
   Quaternion().Rotate(x, y, z);
   ExpectVector(x, y, z, 0.3, -2, 5);
   // Normalising a zero axis would divide by zero, so this case needs its own result.
   const Quaternion q0 = Quaternion::FromAxisAngle(1, 0, 0, 0);
   EXPECT_EQ(q0.Q0(), 1);
   EXPECT_EQ(q0.Q1(), 0);
   // A quaternion that is not of unit length scales by its squared norm.
   const Quaternion q4(2, 0, 0, 0, false);
   x = 1, y = 0, z = 0;
   q4.Rotate(x, y, z);
   // The final false keeps the length of 2 instead of normalising it, so x grows by 2^2 = 4.
   ExpectVector(x, y, z, 4, 0, 0);
}

TEST(Quaternion, ProductMatchesRotationMatrices)
{
   // numpy: R = Rz(30) @ Ry(-50) applied to (0.3, -1.2, 2.0):
   //   import numpy as np; c=np.cos; s=np.sin; a=np.radians(30); b=np.radians(-50)
   //   Rz=np.array([[c(a),-s(a),0],[s(a),c(a),0],[0,0,1]]); Ry=np.array([[c(b),0,s(b)],[0,1,0],[-s(b),0,c(b)]])
   //   (Rz@Ry)@[0.3,-1.2,2.0] -> [-0.55982678 -1.70885679  1.51538855] (/usr/bin/python3)
   Quaternion q = Quaternion::FromAxisAngle(REAL(Rad(30)), 0, 0, 1);
   // The right-hand factor acts first, as Ry does in the matrix product Rz @ Ry.
   q *= Quaternion::FromAxisAngle(REAL(Rad(-50)), 0, 1, 0);
   REAL x = 0.3f, y = -1.2f, z = 2.0f;
   q.Rotate(x, y, z);
   EXPECT_NEAR(x, -0.55982678, 1e-5);
   EXPECT_NEAR(y, -1.70885679, 1e-5);
   EXPECT_NEAR(z, 1.51538855, 1e-5);
}

} // namespace
