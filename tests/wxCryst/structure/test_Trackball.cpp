// Trackball rotations of the 3D view.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <cmath>

#include "wxCryst/structure/Trackball.h"

using namespace Delmora;

namespace
{
const float kKeyStepQuaternion[4] = {0, -0.0312653f, 0, 0.999511f};
}

TEST(Trackball, EqualPointsGiveIdentity)
{
   float q[4] = {9, 9, 9, 9};
   TrackballRotation(q, 0.3f, -0.2f, 0.3f, -0.2f);
   EXPECT_EQ(q[0], 0);
   EXPECT_EQ(q[1], 0);
   EXPECT_EQ(q[2], 0);
   EXPECT_EQ(q[3], 1);
}

// Hand values: P1 = (0, 0, 0.8), P2 = (0.05, 0, sqrt(0.64 - 0.0025)); axis P2 x P1 =
// (0, -0.04, 0); t = |P1 - P2| / 1.6 = 0.0312653; angle = 2 asin(t) = 0.0625409 rad
// (3.58332 degrees); q = (0, -sin(angle / 2), 0, cos(angle / 2)).
TEST(Trackball, KeyStepRotatesAboutMinusY)
{
   float q[4];
   TrackballRotation(q, 0, 0, 0.05f, 0);
   for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], kKeyStepQuaternion[i], 2e-6) << i;
   EXPECT_NEAR(2 * std::acos(q[3]) * 57.29577951308232, 3.58332, 2e-3);
}

TEST(Trackball, FarPointsUseTheSheetAndClampToHalfTurn)
{
   // Beyond d = 0.5656854 the height is 0.32 / d.
   float q[4];
   TrackballRotation(q, 0.6f, 0, 0.7f, 0);
   const float z1 = 0.32f / 0.6f, z2 = 0.32f / 0.7f;
   const float t = std::sqrt(0.01f + (z1 - z2) * (z1 - z2)) / 1.6f;
   EXPECT_NEAR(q[3], std::cos(std::asin(t)), 1e-6);
   // Far outside the window: t is clamped to 1, a half-turn.
   TrackballRotation(q, -50, 0, 50, 0);
   EXPECT_NEAR(q[3], 0, 1e-6);
   EXPECT_NEAR(std::fabs(q[1]), 1, 1e-6);
}

TEST(Trackball, AxisAngleNormalisesTheAxis)
{
   float axis[3] = {0, 0, 2};
   float q[4];
   QuaternionFromAxisAngle(axis, float(M_PI / 2), q);
   EXPECT_FLOAT_EQ(axis[2], 1);
   EXPECT_NEAR(q[2], std::sqrt(0.5), 1e-6);
   EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-6);
}

// current x delta: composing the key step twice doubles the angle about the same axis;
// composing rotations about x then y gives the quaternion product current * delta.
TEST(Trackball, CompositionAccumulatesInPlace)
{
   SetRotationCompositionCount(0);
   float r[4] = {0, 0, 0, 1};
   ComposeRotations(kKeyStepQuaternion, r, r);
   ComposeRotations(kKeyStepQuaternion, r, r);
   const double half = std::atan2(0.0312653, 0.999511);
   EXPECT_NEAR(r[1], -std::sin(2 * half), 1e-6);
   EXPECT_NEAR(r[3], std::cos(2 * half), 1e-6);

   // current = 90 degrees about x, delta = 90 degrees about y:
   // current * delta = (s, 0, 0, s) * (0, s, 0, s) = (0.5, 0.5, 0.5, 0.5) with s = sqrt(1/2).
   const float s = float(std::sqrt(0.5));
   const float current[4] = {s, 0, 0, s}, delta[4] = {0, s, 0, s};
   float out[4];
   ComposeRotations(delta, current, out);
   for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], 0.5, 1e-6) << i;
}

TEST(Trackball, EveryNinetyEighthCompositionDividesBySumOfSquares)
{
   SetRotationCompositionCount(0);
   const float identity[4] = {0, 0, 0, 1};
   const float big[4] = {0, 0, 0, 2};
   float out[4];
   for (int i = 0; i < 97; ++i)
   {
      ComposeRotations(identity, big, out);
      EXPECT_FLOAT_EQ(out[3], 2) << i;
   }
   EXPECT_EQ(GetRotationCompositionCount(), 97);
   ComposeRotations(identity, big, out);
   // 2 / (2 * 2): the sum of squares itself, not its square root.
   EXPECT_FLOAT_EQ(out[3], 0.5f);
   EXPECT_EQ(GetRotationCompositionCount(), 0);
}

TEST(Trackball, MatrixOfQuaternion)
{
   float m[16];
   const float identity[4] = {0, 0, 0, 1};
   QuaternionToMatrix(identity, m);
   for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
   // 90 degrees about z: m1 = 2(xy - zw) = -1, m4 = 2(xy + zw) = 1.
   const float s = float(std::sqrt(0.5));
   const float qz[4] = {0, 0, s, s};
   QuaternionToMatrix(qz, m);
   EXPECT_NEAR(m[0], 0, 1e-6);
   EXPECT_NEAR(m[1], -1, 1e-6);
   EXPECT_NEAR(m[4], 1, 1e-6);
   EXPECT_NEAR(m[10], 1, 1e-6);
   EXPECT_FLOAT_EQ(m[15], 1);
}

TEST(Trackball, PixelToTrackballCoordinates)
{
   EXPECT_NEAR(TrackballX(0, 400), -1, 1e-5);
   EXPECT_NEAR(TrackballX(400, 400), 1, 1e-5);
   EXPECT_NEAR(TrackballY(0, 400), 1, 1e-5);
   EXPECT_FLOAT_EQ(TrackballY(200, 400), 0);
}
