// The 3D view's camera, keys, drags, limits and status text, without a window.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "support/TestSupport.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/GLViewState.h"
#include "wxCryst/structure/Trackball.h"

using namespace Delmora;

// The three setters treat the near plane differently for the same distance. At 100.5 the key
// setter gives 100.5 - 100 = 0.5, while the drag setter raises it to 1. At exactly 100 the key
// setter's difference is 0, and 1 is expected instead.
TEST(GLViewState, ProjectionPlanesBySetter)
{
   GLViewState v;
   v.viewDistance = 100;
   v.SetKeyProjection();
   EXPECT_FLOAT_EQ(v.nearPlane, 1);
   EXPECT_FLOAT_EQ(v.farPlane, 200);
   v.viewDistance = 100.5f;
   v.SetKeyProjection();
   EXPECT_FLOAT_EQ(v.nearPlane, 0.5f); // below 1, as the keys compute it
   v.SetDragProjection();
   EXPECT_FLOAT_EQ(v.nearPlane, 1);
   v.viewDistance = 150;
   v.SetDragProjection();
   EXPECT_FLOAT_EQ(v.nearPlane, 50);
   EXPECT_FLOAT_EQ(v.farPlane, 250);
   // The distance is still 150 here, so the size setter's planes 1 and 300 replace the 50 and 250
   // just set by the drag setter.
   v.SetSizeProjection();
   EXPECT_FLOAT_EQ(v.nearPlane, 1);
   EXPECT_FLOAT_EQ(v.farPlane, 300);
}

TEST(GLViewState, KeysZoomRotateAndShift)
{
   // The composition count is set without a view object, so it outlives any one view. Setting it
   // to 0 keeps the rotations below independent of tests that ran earlier.
   SetRotationCompositionCount(0);
   GLViewState v;
   v.ApplyKey(ViewKey::ZoomIn);
   // A new view starts at distance 60, and 60 x 0.95 = 57. Zooming out multiplies by 1.05, so the
   // pair ends at 59.85 and not back at 60.
   EXPECT_FLOAT_EQ(v.viewDistance, 57);
   EXPECT_FLOAT_EQ(v.farPlane, 157);
   v.ApplyKey(ViewKey::ZoomOut);
   EXPECT_FLOAT_EQ(v.viewDistance, 57 * 1.05f);
   v.ApplyKey(ViewKey::RotateRight);
   // The rotation is a quaternion with its scalar part last, (0, 0, 0, 1) being no rotation. The
   // component 0.0312653 is the sine of half the angle, so one key press turns the view by about
   // 0.0625 rad.
   EXPECT_NEAR(v.rotation[1], -0.0312653, 1e-6);
   v.ApplyKey(ViewKey::RotateLeft);
   EXPECT_NEAR(v.rotation[1], 0, 1e-6);
   EXPECT_NEAR(v.rotation[3], 1, 1e-6);
   v.ApplyKey(ViewKey::RotateUp);
   EXPECT_NEAR(v.rotation[0], 0.0312653, 1e-6); // about +x: axis P2 x P1 = (0.04, 0, 0)
   const struct
   {
      ViewKey key;
      int axis;
      float delta;
   } shifts[] = {{ViewKey::ShiftYUp, 1, 0.1f}, {ViewKey::ShiftYDown, 1, -0.1f},
                 {ViewKey::ShiftXUp, 0, 0.1f}, {ViewKey::ShiftXDown, 0, -0.1f},
                 {ViewKey::ShiftZUp, 2, 0.1f}, {ViewKey::ShiftZDown, 2, -0.1f}};
   for (const auto& s : shifts)
   {
      // A fresh view for each key starts from zero shift, so the loop also proves that the other
      // two axes stay untouched.
      GLViewState w;
      w.ApplyKey(s.key);
      for (int d = 0; d < 3; ++d) EXPECT_FLOAT_EQ(w.viewShift[d], d == s.axis ? s.delta : 0.0f);
   }
}

TEST(GLViewState, MiddleDragZoomsAndRefusesDegenerateSteps)
{
   GLViewState v;
   // Pointer 40 px left and 40 px up on 400 x 400: d = 1.1, distance x (1.1 / 1.1), fov x 1.1.
   EXPECT_TRUE(v.DragZoom(200, 200, 160, 160, 400, 400));
   EXPECT_FLOAT_EQ(v.viewDistance, 60);
   EXPECT_FLOAT_EQ(v.fieldOfView, 16.5f);
   // A drag of a whole window width in one event would divide by zero.
   GLViewState w;
   // Here 1 + (0 - 400) / 400 = 0. The step is refused with false, and the two checks after it
   // require distance and field of view to keep their starting values.
   EXPECT_FALSE(w.DragZoom(0, 200, 400, 200, 400, 400));
   EXPECT_FALSE(w.DragZoom(200, 0, 200, 400, 400, 400));
   EXPECT_FLOAT_EQ(w.viewDistance, 60);
   EXPECT_FLOAT_EQ(w.fieldOfView, 15);
   // A window of zero width has no scale for the pointer movement, so it is refused as well.
   EXPECT_FALSE(w.DragZoom(0, 0, 1, 1, 0, 400));
}

TEST(GLViewState, LeftDragRotatesLikeTheTrackball)
{
   GLViewState v;
   v.DragRotate(200, 200, 210, 200, 400, 400);
   float q[4];
   // The view starts unrotated, so after one drag its rotation must equal the single trackball
   // step between the two pointer positions.
   TrackballRotation(q, TrackballX(200, 400), TrackballY(200, 400), TrackballX(210, 400),
                     TrackballY(200, 400));
   for (int i = 0; i < 4; ++i) EXPECT_NEAR(v.rotation[i], q[i], 1e-6);
}

TEST(GLViewState, CentreStatusOverlayAndContourBox)
{
   tarsel_test::CoutCapture quiet;
   Crystal crystal(10, 10, 10, "P1");
   GLViewState v;
   float c[3];
   v.FractionalCentre(crystal, c);
   EXPECT_FLOAT_EQ(c[0], 0.5f);
   // cos20-like map: value -1 at the centre (z index 10 of 20).
   FourierMap map(crystal);
   std::vector<REAL> values(20 * 20 * 20);
   for (int iz = 0; iz < 20; ++iz)
      for (int iy = 0; iy < 20; ++iy)
         for (int ix = 0; ix < 20; ++ix)
            values[size_t(ix + 20 * (iy + 20 * iz))] = REAL(std::cos(2 * M_PI * iz / 20));
   // The values are stored with x fastest, then y, then z, so iz = 10 gives cos(pi) = -1 at the
   // cell centre.
   map.SetGrid(20, 20, 20, values, "cos20.grd");
   FourierMap other(crystal);
   other.SetGrid(20, 20, 20, std::vector<REAL>(8000, 2.5f), "B");
   EXPECT_EQ(v.StatusText(crystal, {&map, &other}),
             "Center@(0.500,0.500,0.500), map(cos20.grd)=-1.00e, map(B)= 2.50e");

   const float p[3] = {0.25f, -0.5f, 1.5f};
   v.SetViewCentre(crystal, p);
   // The shift is the distance from the requested point to the cell centre, in cell lengths of 10:
   // (0.5 - 0.25) x 10 = 2.5, (0.5 + 0.5) x 10 = 10 and (0.5 - 1.5) x 10 = -10. Points outside 0
   // to 1 are not wrapped back into the cell.
   EXPECT_FLOAT_EQ(v.viewShift[0], 2.5f);
   EXPECT_FLOAT_EQ(v.viewShift[1], 10);
   EXPECT_FLOAT_EQ(v.viewShift[2], -10);
   v.FractionalCentre(crystal, c);
   EXPECT_FLOAT_EQ(c[0], 0.25f);
   EXPECT_FLOAT_EQ(c[1], -0.5f);
   EXPECT_FLOAT_EQ(c[2], 1.5f);

   EXPECT_EQ(v.OverlayLines(),
             (std::vector<std::string>{"-0.100<x<1.100", "-0.100<y<1.100", "-0.100<z<1.100"}));
   EXPECT_EQ(v.ContourBox(), v.displayLimits);
   // The contour box follows the display limits until the map limits are given; changing one entry
   // here is enough to switch.
   v.mapLimits[1] = 1;
   EXPECT_EQ(v.ContourBox(), v.mapLimits);
}

TEST(GLViewState, AsymmetricUnitLimits)
{
   tarsel_test::CoutCapture quiet;
   Crystal crystal(10, 11, 12, "P 1");
   GLViewState v;
   v.SetAsymmetricUnitLimits(crystal);
   const AsymmetricBox& b = crystal.GetSpaceGroup().GetAsymmetricBox();
   // Limits are stored as minimum and maximum pairs for x, y and z, so index 0 is the x minimum
   // and index 5 the z maximum. Both kinds of limits reach 0.1 beyond their box.
   EXPECT_FLOAT_EQ(v.displayLimits[0], b.Xmin() - 0.1f);
   EXPECT_FLOAT_EQ(v.displayLimits[5], b.Zmax() + 0.1f);
   v.SetFullCellLimits();
   EXPECT_FLOAT_EQ(v.displayLimits[2], -0.1f);
   EXPECT_FLOAT_EQ(v.displayLimits[3], 1.1f);
}
