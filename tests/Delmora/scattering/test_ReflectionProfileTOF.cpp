// Time-of-flight reflection profile: parameters, widths, shape against a numerical
// convolution, area, width search, the erfc and exp(z)E1(z) helpers, copies and XML.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ReflectionProfileTestSupport.h"

#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/crystal/UnitCell.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;

namespace
{

using namespace tarsel_test;

const double kPi = 3.14159265358979323846;
typedef ReflectionProfileDoubleExponentialPseudoVoigt TOFProfile;

// Swallows standard output from its construction to the end of the constructor of the
// class that derives from it (unit cells print their space group).
struct QuietStart
{
   // A base class is built before the members of the class deriving from it, so the capture
   // already runs while the UnitCell members are default constructed. A capturing member declared
   // after the cells would start too late. GoogleTest allows one stdout capture at a time, so each
   // derived constructor has to end this one.
   QuietStart() { testing::internal::CaptureStdout(); }
};

// Cubic cell of 5 A: (5,0,0) has d = 1, (2,0,0) d = 2.5.
struct CubicCell : QuietStart
{
   CubicCell()
   {
      // Angles go in as radians. With all axes at right angles and a = 5, a reflection (h,0,0) has
      // d = 5/h, which lets the tests choose d through h alone.
      cell.Init(5, 5, 5, REAL(kPi / 2), REAL(kPi / 2), REAL(kPi / 2), "P m -3 m", "c5");
      // Ends the capture opened by QuietStart and drops the text. Without this call the test's own
      // output would stay hidden, and the next CaptureStdout would abort the run.
      testing::internal::GetCapturedStdout();
   }
   // Profiles keep the address of this cell (GetUnitCell returns it), so the fixture must outlive
   // them. The tests declare it before the profile, which makes it the later of the two to be
   // destroyed.
   UnitCell cell;
};

// Two cells with oblique angles, so that a mistake in the angle terms of the reciprocal metric
// shows up. In the cubic cell those terms vanish.
struct TwoCells : QuietStart
{
   TwoCells()
   {
      const double d2r = kPi / 180;
      // Only the second angle differs from 90 degrees, so the sign of l matters in (2,0,-1):
      // (2,0,1) has another spacing.
      mono.Init(5, 6, 7, REAL(90 * d2r), REAL(100 * d2r), REAL(90 * d2r), "P 1", "m");
      tric.Init(4, 5, 6, REAL(80 * d2r), REAL(95 * d2r), REAL(110 * d2r), "P 1", "t");
      testing::internal::GetCapturedStdout();
   }
   UnitCell mono, tric;
};

//----------------------------------------------------------------------
// Helpers against mpmath
//----------------------------------------------------------------------
// import mpmath as mp; mp.mp.dps = 30
// for x in [-6, -3.8, -2.5, -1, -0.3, 0, 0.1, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 3.79, 3.8, 3.81, 4, 5,
//           6, 8, 10, 12, 15, 20, 26]:
//   print("{%r, %r}," % (float(x), float(mp.erfc(x))))
const double kErfcTable[][2] = {
   {-6.0, 2.0},
   {-3.8, 1.9999999229960725},
   {-2.5, 1.999593047982555},
   {-1.0, 1.8427007929497148},
   {-0.3, 1.3286267594591274},
   {0.0, 1.0},
   {0.1, 0.887537083981715},
   {0.5, 0.4795001221869535},
   {1.0, 0.15729920705028513},
   {1.5, 0.033894853524689274},
   {2.0, 0.004677734981047266},
   {2.5, 0.0004069520174449589},
   {3.0, 2.209049699858544e-05},
   {3.5, 7.430983723414128e-07},
   {3.79, 8.328213537204716e-08},
   {3.8, 7.700392745696424e-08},
   {3.81, 7.118517524345949e-08},
   {4.0, 1.541725790028002e-08},
   {5.0, 1.537459794428035e-12},
   {6.0, 2.1519736712498913e-17},
   {8.0, 1.1224297172982926e-29},
   {10.0, 2.088487583762545e-45},
   {12.0, 1.3562611692059042e-64},
   {15.0, 7.212994172451207e-100},
   {20.0, 5.395865611607901e-176},
   {26.0, 5.663192408856143e-296},
};

// Two limits apply. The absolute one covers negative arguments, where the value nears 2. The
// relative one takes over in the far tail: at x = 4 it allows 2e-6 x 1.5e-8 = 3e-14, tighter than
// 1e-13, and at x = 26 it still demands a correct value near 5.7e-296, which the absolute limit
// would accept as zero.
TEST(TOFHelpers, ErfcAgainstMpmath)
{
   for (const auto& row : kErfcTable)
   {
      const double x = row[0], ref = row[1];
      const double v = Erfc(x);
      EXPECT_NEAR(v, ref, 1e-13) << x;
      if (x >= 0)
      {
         EXPECT_NEAR(v, ref, 2e-6 * ref) << x;
      }
   }
   // Exact equality: the value at zero must come out as 1 with no rounding residue.
   EXPECT_EQ(Erfc(0), 1);
   EXPECT_NEAR(Erfc(30), 0, 1e-300); // 2.6e-393 underflows
   // Checks the reflection erfc(-x) = 2 - erfc(x). The arguments lie on both sides of 3.8 and
   // include 3.8 itself, so both ways of evaluating the function are mirrored.
   for (double x : {0.2, 1.7, 3.8, 5.5, 11.0}) EXPECT_NEAR(Erfc(-x), 2 - Erfc(x), 1e-15) << x;
   // Series below 3.8, asymptotic form from 3.8 on.
   const double below = Erfc(std::nextafter(3.8, 0.0)), above = Erfc(3.8);
   // The two arguments are neighbouring doubles, so the true function hardly changes between them
   // and the difference is the jump between the two forms. The allowance is about 1e-6 x 7.7e-8 =
   // 7.7e-14.
   EXPECT_NEAR(above, below, 1e-6 * below);
   // Comparisons with NaN are false, so a choice of branch by magnitude alone does not stop a NaN.
   // It has to come out as NaN and not as an ordinary number.
   EXPECT_TRUE(std::isnan(Erfc(NAN)));
}

// import mpmath as mp; mp.mp.dps = 40
// for r in [0.05, 0.5, 2, 5, 9.99, 10.01, 15, 19.99, 20.01, 50, 150, 499, 501, 1000, 2000]:
//   for a in [0.01, 0.5, 1.2, pi/2, 2.2, 2.9, 3.13]:
//     z = mp.mpc(r*mp.cos(a), r*mp.sin(a)); zr, zi = float(z.real), float(z.imag)
//     w = mp.e1(mp.mpc(zr, zi)) * mp.exp(mp.mpc(zr, zi))
//     print("{%r, %r, %r, %r}," % (zr, zi, float(w.real), float(w.imag)))
// then the real axis: x in [0.3, 5, 25, 600, -0.3, -5, -15, -25, -100],
//   w = mp.e1(x)*mp.exp(x) (x > 0), mp.e1(mp.mpc(x, 0))*mp.exp(x) (x < 0)
const double kExpE1Table[][4] = {
   {0.049997500020833266, 0.0004999916667083333, 2.5944260393869705, -0.008702792659134801},
   {0.04387912809451864, 0.02397127693021015, 2.583692451976629, -0.4361206470648369},
   {0.018117887723833683, 0.046601954298361316, 2.533685890966586, -1.0580352839651663},
   {3.061616997868383e-18, 0.05, 2.4921267306493915, -1.397995977944737},
   {-0.029425055862767294, 0.0404248201909795, 2.4028367334330376, -2.000902695902321},
   {-0.048547908257479525, 0.011962466460699121, 2.289872938075247, -2.723700296344733},
   {-0.049996640297194694, 0.0005796196968079139, 2.2541374603571676, -2.9754866904765445},
   {0.49997500020833263, 0.004999916667083332, 0.9229010233147681, -0.005385450004622437},
   {0.4387912809451864, 0.2397127693021015, 0.8987604309101636, -0.2696749135097013},
   {0.1811788772383368, 0.46601954298361314, 0.7801847314471423, -0.6522939718195124},
   {3.061616997868383e-17, 0.5, 0.6726917928685492, -0.8605267657261585},
   {-0.2942505586276729, 0.40424820190979505, 0.4042182189308965, -1.232766914031923},
   {-0.4854790825747953, 0.11962466460699121, -0.061343367509054406, -1.7095220656981878},
   {-0.49996640297194694, 0.005796196968079138, -0.26449172201548865, -1.895508313775724},
   {1.9999000008333305, 0.01999966666833333, 0.3613202182885269, -0.002773419200461478},
   {1.7551651237807455, 0.958851077208406, 0.34024009733109795, -0.1376023004137147},
   {0.7247155089533472, 1.8640781719344526, 0.2372310695006694, -0.317237169369253},
   {1.2246467991473532e-16, 2.0, 0.14454530303733243, -0.39902098859418383},
   {-1.1770022345106916, 1.6169928076391802, -0.08484271696038466, -0.496896355489371},
   {-1.941916330299181, 0.47849865842796485, -0.48252696925038535, -0.48555070956753266},
   {-1.9998656118877878, 0.02318478787231655, -0.6606691158047029, -0.42906423365212853},
   {4.999750002083326, 0.049999166670833324, 0.17041654302300688, -0.0014788806100884263},
   {4.387912809451864, 2.397127693021015, 0.1563566554589546, -0.0726127478462477},
   {1.811788772383368, 4.660195429836132, 0.09001765079602403, -0.158385804085675},
   {3.061616997868383e-16, 5.0, 0.03389622061162177, -0.18814277457141823},
   {-2.942505586276729, 4.0424820190979505, -0.0886774954921457, -0.19475038045465407},
   {-4.854790825747952, 1.1962466460699122, -0.23545952621668897, -0.09465457670344488},
   {-4.99966402971947, 0.05796196968079138, -0.26951168821600674, -0.02524130949525571},
   {9.989500504162486, 0.09989833500832498, 0.09164417790946039, -0.0008443782179058095},
   {8.767049793284823, 4.789461130655988, 0.08270689179454804, -0.04113207166500081},
   {3.6199539672219694, 9.311070468812591, 0.04196226657154172, -0.08612949962335108},
   {6.117110761741029e-16, 9.99, 0.009506654271178394, -0.09828601093390638},
   {-5.879126161380905, 8.076879074157706, -0.05357233289425688, -0.0904965552445114},
   {-9.699872069844409, 2.3901007988476843, -0.10788690475435331, -0.03087964152273663},
   {-9.9893287313795, 0.11580801542222117, -0.11324965659600451, -0.0016693213416602455},
   {10.009499504170819, 0.10009833167500831, 0.09147544964596625, -0.0008429388899305743},
   {8.78460144452263, 4.799049641428072, 0.08255122148838788, -0.041061095071719594},
   {3.627201122311503, 9.329711250531936, 0.04187008893343065, -0.08597177186742212},
   {6.129357229732502e-16, 10.01, 0.009470474907703379, -0.09809623998309214},
   {-5.890896183726012, 8.093049002234096, -0.05348060897777825, -0.09029809633265395},
   {-9.7192912331474, 2.394885785431964, -0.10764660744604855, -0.03079645523648872},
   {-10.009327387498377, 0.11603986330094433, -0.11298705801728187, -0.0016622343847111682},
   {14.999250006249978, 0.14999750001249998, 0.06271763576854766, -0.0005919511229850994},
   {13.163738428355591, 7.191383079063045, 0.05617758901887253, -0.028721976450468357},
   {5.4353663171501045, 13.980586289508395, 0.02691594578803149, -0.05897581762471598},
   {9.184850993605148e-16, 15.0, 0.00433493297712472, -0.06610223786162127},
   {-8.827516758830187, 12.12744605729385, -0.037220070209140865, -0.05821007855342987},
   {-14.564372477243857, 3.588739938209736, -0.06918641285537148, -0.018552257702467725},
   {-14.998992089158408, 0.17388590904237414, -0.07186709535118241, -0.0009063342672111724},
   {19.989000508329138, 0.19989666834999162, 0.047739280652377196, -0.00045649410533024924},
   {17.54287541218855, 9.583716516698017, 0.04257773764634816, -0.02209720015808839},
   {7.243531511988705, 18.631461328484853, 0.019750410905277717, -0.04485842202936173},
   {1.2240344757477795e-15, 19.99, 0.0024666381500365693, -0.04978165687871465},
   {-11.764137333934363, 16.161843112353605, -0.028404282756723246, -0.042874222657894805},
   {-19.409453721340313, 4.782594090987508, -0.05099965457064055, -0.013337760677259706},
   {-19.988656790818435, 0.2317319547838039, -0.052821539830401984, -0.0006490290825408105},
   {20.008999508337475, 0.20009666501667497, 0.04769365330233537, -0.00045607621811898086},
   {17.56042706342636, 9.593305027470103, 0.04253646628594098, -0.022076804296188805},
   {7.250778667078239, 18.6501021102042, 0.019729263362841785, -0.04481539608753621},
   {1.225259122546927e-15, 20.01, 0.002461778200882774, -0.049732372739067866},
   {-11.775907356279472, 16.17801304043, -0.028377216314251524, -0.04282893502045719},
   {-19.428872884643308, 4.787379077571789, -0.050946019783712285, -0.013322802117640807},
   {-20.00865544693732, 0.2319638026625271, -0.0527655893773337, -0.0006482967721705723},
   {49.997500020833265, 0.4999916667083332, 0.019614183420146085, -0.00019244217182393371},
   {43.879128094518634, 23.97127693021015, 0.017337006903255528, -0.009267054008548058},
   {18.117887723833682, 46.60195429836131, 0.007527749152937233, -0.018364445675703823},
   {3.061616997868383e-15, 50.0, 0.00039904755453782086, -0.01998407589833729},
   {-29.42505586276729, 40.4248201909795, -0.011631113578560177, -0.016554911118737553},
   {-48.54790825747953, 11.96246646069912, -0.019785923029472047, -0.0049823053581832},
   {-49.996640297194695, 0.5796196968079138, -0.020415583309658467, -0.00024172707797029785},
   {149.9925000624998, 1.4999750001249996, 0.006622478569373676, -6.57940422860197e-05},
   {131.63738428355592, 71.91383079063046, 0.005826583584085108, -0.003159352065733415},
   {54.35366317150104, 139.80586289508395, 0.0024479592646345664, -0.006183322796396691},
   {9.184850993605149e-15, 150.0, 4.443260310796975e-05, -0.006666074389703102},
   {-88.27516758830188, 121.27446057293851, -0.003909108836785463, -0.005432446813585997},
   {-145.6437247724386, 35.887399382097364, -0.006512861348436454, -0.0016160474429107099},
   {-149.9899208915841, 1.7388590904237413, -0.006711255605365658, -7.83341654841912e-05},
   {498.97505020791596, 4.989916833749166, 0.0019999085647358903, -1.9959909540308446e-05},
   {437.913698383296, 239.2333437634973, 0.0017565137869647465, -0.0009574092030120845},
   {180.81651948386013, 465.08750389764595, 0.0007291148109974061, -0.001865094080089825},
   {3.0554937638726464e-14, 499.0, 4.0159513642369765e-06, -0.0020039919204224133},
   {-293.6620575104176, 403.43970550597544, -0.0011781113190283256, -0.0016240599112213113},
   {-484.50812440964563, 119.38541527777723, -0.0019493763409657112, -0.0004813341900560045},
   {-498.96647016600303, 5.784604574142979, -0.002007904511453359, -2.3324919558346683e-05},
   {500.9749502087493, 5.009916500417499, 0.001991940736193669, -1.9880544817548233e-05},
   {439.6688635070767, 240.1921948407057, 0.001749510373990163, -0.0009536005205144558},
   {181.5412349928135, 466.9515820695804, 0.0007261925128781045, -0.001857659436010769},
   {3.06774023186412e-14, 501.0, 3.983952644081875e-06, -0.0019959920804094875},
   {-294.83905974492825, 405.0566983136146, -0.0011734133096815596, -0.0016175614037059701},
   {-486.4500407399448, 119.8639139362052, -0.0019415801631020358, -0.000479405191807378},
   {-500.96633577789083, 5.8077893620152965, -0.001999872831916089, -2.323143141838909e-05},
   {999.9500004166653, 9.999833334166665, 0.0009989521935387165, -9.979894419730087e-06},
   {877.5825618903727, 479.425538604203, 0.0008770424035366796, -0.00047858605716792987},
   {362.3577544766736, 932.0390859672264, 0.000363093354173359, -0.0009313627437159757},
   {6.123233995736766e-14, 1000.0, 9.999940001200561e-07, -0.0009999980000239992},
   {-588.5011172553459, 808.4964038195901, -0.0005881918790536166, -0.0008094486254426328},
   {-970.9581651495905, 239.2493292139824, -0.0009718451853780933, -0.00023971526229138522},
   {-999.9328059438939, 11.592393936158276, -0.0010009345419849454, -1.1615646987574379e-05},
   {1999.9000008333305, 19.99966666833333, 0.0004997252997202216, -4.994924484326422e-06},
   {1755.1651237807455, 958.851077208406, 0.0004386562232084758, -0.00023950265058910822},
   {724.7155089533472, 1864.0781719344527, 0.00018136300144552488, -0.00046585056693171524},
   {1.2246467991473532e-13, 2000.0, 2.499996250019056e-07, -0.00049999975000075},
   {-1177.0022345106918, 1616.9928076391802, -0.0002941734875478686, -0.00040448618009351325},
   {-1941.916330299181, 478.4986584279648, -0.000485700649829067, -0.00011974098120341592},
   {-1999.8656118877877, 23.18478787231655, -0.0005002165860043228, -5.802001485741186e-06},
   {0.3, 0.0, 1.2225356050805856, 0.0},
   {5.0, 0.0, 0.1704221762847322, 0.0},
   {25.0, 0.0, 0.03851469884490402, 0.0},
   {600.0, 0.0, 0.0016638981021579473, 0.0},
   {-0.3, 0.0, 0.22422236871524384, -2.327349079739147},
   {-5.0, 0.0, -0.2707662554910572, -0.021167884792604296},
   {-15.0, 0.0, -0.07187354049241071, -9.610204828046063e-07},
   {-25.0, 0.0, -0.04174647745066453, -4.3630262419638404e-11},
   {-100.0, 0.0, -0.010102062527748357, -1.1686963357062937e-43},
};

// The radii in the table sit just inside and just outside each change of method (9.99 and 10.01,
// 19.99 and 20.01, 499 and 501), and the angles run from nearly the positive to nearly the
// negative real axis.
TEST(TOFHelpers, ExpTimesE1AgainstMpmath)
{
   for (const auto& row : kExpE1Table)
   {
      // The rows with a negative real part and zero imaginary part lie on the branch cut of E1.
      // The reference there is the value reached from above, with imaginary part -pi exp(x): for x
      // = -5 that is -3.14159 x 0.0067379 = -0.021168. A result taken from below the cut would
      // have the opposite sign.
      const std::complex<double> z(row[0], row[1]), ref(row[2], row[3]);
      const std::complex<double> v = ExpTimesE1(z);
      const double a = std::abs(z);
      // Beyond 500 the leading term 1/z is accepted. The next term of the expansion is smaller by
      // a factor 1/|z|, so the relative error is about 1/|z|, and 1.05 leaves room for the higher
      // terms. At z = 600, 1/600 = 0.0016667 against 0.0016639 is off by 1.66e-3, within 1.05/600
      // = 1.75e-3.
      const double tol = a <= 500 ? 1e-7 : 1.05 / a;
      // The error is measured as a modulus and not part by part, because one part can be
      // negligible beside the other. At z = -100 the imaginary part is about -1.2e-43 and the real
      // part -0.0101.
      EXPECT_LE(std::abs(v - ref), tol * std::abs(ref))
         << "z = " << z << " got " << v << " want " << ref;
   }
   // E1 diverges logarithmically at the origin. The helper answers with a huge finite number
   // there, so callers do not receive an infinity.
   EXPECT_EQ(ExpTimesE1(std::complex<double>(0, 0)), std::complex<double>(1e100, 0));
}

TEST(TOFHelpers, ExpTimesE1IsContinuousAcrossItsBranches)
{
   // |z| = 10 (series / continued fraction), 20 with Re z < 0 (same), 500 (1/z).
   struct Case
   {
      double r, arg, tol;
   };
   // At radius 500 the limit is looser because dropping the second term of the expansion there
   // costs 1/500 = 2e-3, and that is the size of the step between the two methods. At 10 and 20
   // both methods must agree to 1e-7.
   const Case cases[] = {{10, 0.4, 1e-7}, {10, 2.0, 1e-7},    {20, 2.5, 1e-7},
                         {20, 3.1, 1e-7}, {500, 0.3, 2.1e-3}, {500, 3.0, 2.1e-3}};
   for (const Case& c : cases)
   {
      const std::complex<double> u = std::polar(c.r, c.arg);
      // Moves the modulus by one part in 1e12 to either side of the switch. The function itself
      // changes by a similar fraction, far below the tolerances, so what remains is the mismatch
      // of the methods.
      const std::complex<double> lo = ExpTimesE1(u * (1 - 1e-12)), hi = ExpTimesE1(u * (1 + 1e-12));
      EXPECT_LE(std::abs(hi - lo), c.tol * std::abs(lo)) << c.r << " " << c.arg;
      // Needed beside the bound above: an infinite lo would make the allowed difference infinite
      // as well, and the comparison would pass.
      EXPECT_TRUE(std::isfinite(lo.real()) && std::isfinite(hi.real()));
   }
}

//----------------------------------------------------------------------
// The profile
//----------------------------------------------------------------------
TEST(TOFProfile, ParametersInTableOrder)
{
   TOFProfile p;
   EXPECT_EQ(p.GetClassName(), "ReflectionProfileDoubleExponentialPseudoVoigt");
   // False although the widths vary between reflections: h, k and l matter through the d spacing.
   EXPECT_FALSE(p.DependsOnHKL());
   EXPECT_EQ(p.GetUnitCell(), nullptr);
   struct Row
   {
      const char* name;
      double value, max;
      // Compared by address, so a parameter must carry the very category object and not an equal
      // copy.
      const RefinableParType* type;
   };
   // The order is part of the contract. Other tests reach parameters by index, and the XML is
   // written in this sequence.
   const Row rows[] = {
      {"Alpha0", 0, 10, gCategoryProfile},
      {"Alpha1", 0.0952, 10, gCategoryProfile},
      {"Beta0", 0.0239, 10, gCategoryProfile},
      {"Beta1", 0.0043, 10, gCategoryProfile},
      {"GaussianSigma0", 0, 100, gCategoryProfileWidth},
      {"GaussianSigma1", 7, 100, gCategoryProfileWidth},
      {"GaussianSigma2", 0, 100, gCategoryProfileWidth},
      {"LorentzianGamma0", 0, 100, gCategoryProfileWidth},
      {"LorentzianGamma1", 0, 100, gCategoryProfileWidth},
      {"LorentzianGamma2", 0.414, 100, gCategoryProfileWidth},
   };
   // ASSERT and not EXPECT, since the loop below indexes ten parameters and must not run with a
   // different count.
   ASSERT_EQ(p.GetParCount(), 10);
   for (int32_t i = 0; i < 10; ++i)
   {
      const RefinablePar& par = p.GetPar(i);
      SCOPED_TRACE(rows[i].name);
      EXPECT_EQ(par.GetName(), rows[i].name);
      EXPECT_FLOAT_EQ(par.GetValue(), REAL(rows[i].value));
      EXPECT_EQ(par.GetMin(), 0);
      EXPECT_FLOAT_EQ(par.GetMax(), REAL(rows[i].max));
      EXPECT_EQ(par.GetType(), rows[i].type);
      EXPECT_FALSE(par.IsLimited());
      EXPECT_TRUE(par.IsFixed());
      EXPECT_TRUE(par.IsUsed());
      EXPECT_FALSE(par.IsPeriodic());
      EXPECT_EQ(par.GetHumanScale(), 1);
      EXPECT_FLOAT_EQ(par.GetDerivStep(), REAL(1e-4));
      // All parameters must point at the profile's own master clock, so that a change of any value
      // can be noticed on the profile as a whole. The address is compared, not the time.
      EXPECT_EQ(par.GetClock(), &p.GetMasterClock());
   }
   // Not limited: values beyond the stored range are kept.
   Set(p, "GaussianSigma1", 250);
   EXPECT_EQ(p.GetPar("GaussianSigma1")->GetValue(), 250);
}

// from cctbx import uctbx
// uctbx.unit_cell((5,6,7,90,100,90)).d((1,2,3)), .d((2,0,-1));
// uctbx.unit_cell((4,5,6,80,95,110)).d((1,-1,2))
TEST(TOFProfile, DSpacingFromTheCellAgainstCctbx)
{
   TwoCells cells;
   UnitCell& mono = cells.mono;
   UnitCell& tric = cells.tric;
   TOFProfile p(mono);
   EXPECT_EQ(p.GetUnitCell(), &mono);
   EXPECT_NEAR(p.GetDSpacing(1, 2, 3), 1.6386119869692755, 1e-5);
   EXPECT_NEAR(p.GetDSpacing(2, 0, -1), 2.4577017883945986, 1e-5);
   // Replacing the cell must take effect at once: the next spacing comes from the new cell and not
   // from a value kept from the old one.
   p.SetUnitCell(&tric);
   EXPECT_NEAR(p.GetDSpacing(1, -1, 2), 2.124654786921106, 1e-5);
   p.SetUnitCell(nullptr);
   // Zero is the answer when there is no cell. WithoutACellOrWithANegativeVarianceNothingHangs
   // follows what this zero does to the profile and the width search.
   EXPECT_EQ(p.GetDSpacing(1, 1, 1), 0);
}

// Widths from the formulas, checked with python:
// alpha = a0 + a1/d, beta = b0 + b1/d^4, Hg = sqrt(8 ln2 sigma^2), Hl = gamma,
// H = (Hg^5 + 2.69269 Hg^4 Hl + 2.42843 Hg^3 Hl^2 + 4.47163 Hg^2 Hl^3 + 0.07842 Hg Hl^4 + Hl^5)^0.2,
// q = Hl/H, eta = 1.36603 q - 0.47719 q^2 + 0.11116 q^3.
TEST(TOFProfile, WidthsAtTwoSpacings)
{
   // No cell is needed, because GetWidths takes d directly.
   TOFProfile p;
   struct Case
   {
      double d, alpha, beta, sigma2, gamma, H, eta;
   };
   // With the default parameters sigma2 = 7 d^2 and gamma = 0.414 d^2. For d = 2.5, d^2 = 6.25
   // gives 43.75 and 2.5875, alpha = 0.0952/2.5 = 0.03808, and beta = 0.0239 + 0.0043/39.0625 =
   // 0.02401.
   const Case cases[] = {{1, 0.0952, 0.0282, 7, 0.414, 6.45189, 0.085719},
                         {2.5, 0.03808, 0.0240101, 43.75, 2.5875, 16.9695, 0.197591}};
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.d);
      const TOFProfile::Widths w = p.GetWidths(c.d);
      EXPECT_NEAR(w.alpha, c.alpha, 1e-6 * c.alpha);
      EXPECT_NEAR(w.beta, c.beta, 1e-5 * c.beta);
      EXPECT_NEAR(w.sigma2, c.sigma2, 1e-6 * c.sigma2);
      EXPECT_NEAR(w.gamma, c.gamma, 1e-6 * c.gamma);
      EXPECT_NEAR(w.H, c.H, 1e-5 * c.H);
      EXPECT_NEAR(w.eta, c.eta, 1e-5);
      // s2 is not sigma2. It is the variance of a Gaussian whose full width is the combined H. At
      // d = 1 that is 6.45189^2 / 5.54518 = 7.507, while sigma2 is 7.
      EXPECT_NEAR(w.s2, c.H * c.H / (8 * std::log(2.)), 1e-5 * c.H * c.H);
   }
   // Checks the Gaussian width behind the first case by itself: 6.23027, which the Lorentzian part
   // of 0.414 raises to H = 6.45189.
   EXPECT_NEAR(std::sqrt(8 * std::log(2.) * 7), 6.23027, 1e-5);
}

// Back-to-back exponentials (unit area, exp(alpha t) below 0, exp(-beta t) above)
// convolved numerically with the pseudo-Voigt of width H and fraction eta:
// h = 0.005; t = np.arange(-4000, 4000 + h/2, h)
// b2b = np.where(t < 0, np.exp(al*np.minimum(t,0)), np.exp(-be*np.maximum(t,0)))*al*be/(al+be)
// s2 = H**2/(8*np.log(2))
// pv = (1-eta)*np.exp(-t**2/(2*s2))/np.sqrt(2*np.pi*s2) + eta*(2/(np.pi*H))/(1 + 4*t**2/H**2)
// c = scipy.signal.fftconvolve(b2b, pv, mode='same')*h; value at D = c[round((D+4000)/h)]
// with the widths of WidthsAtTwoSpacings.
const double kConvolution[][3] = {
   {1, -40, 5.359294e-04},   {1, -20, 3.409707e-03},   {1, 0, 1.891291e-02},
   {1, 20, 1.235937e-02},    {1, 40, 7.058742e-03},    {1, 60, 4.026957e-03},
   {1, 80, 2.297091e-03},    {1, 100, 1.310702e-03},   {1, 120, 7.483341e-04},
   {1, 140, 4.276814e-04},   {1, 160, 2.447974e-04},   {2.5, -80, 7.896409e-04},
   {2.5, -40, 3.383268e-03}, {2.5, 0, 1.195706e-02},   {2.5, 40, 5.680574e-03},
   {2.5, 80, 2.226289e-03},  {2.5, 120, 8.741097e-04}, {2.5, 160, 3.468350e-04},
   {2.5, 200, 1.406059e-04}, {2.5, 240, 5.928539e-05}, {2.5, 280, 2.672102e-05},
   {2.5, 320, 1.332147e-05},
};

TEST(TOFProfile, MatchesANumericalConvolution)
{
   CubicCell c;
   TOFProfile p(&c.cell);
   const REAL t0 = 20000;
   for (double d : {1.0, 2.5})
   {
      SCOPED_TRACE(d);
      const REAL h = REAL(5 / d); // (h00) with d = 5/h
      std::vector<double> ref;
      RealVector x(11);
      int32_t n = 0;
      double peak = 0;
      for (const auto& row : kConvolution)
         if (row[0] == d)
         {
            // The table holds offsets from the peak position, while CalcProfile expects absolute
            // times.
            x(n++) = REAL(t0 + row[1]);
            ref.push_back(row[2]);
            peak = std::max(peak, row[2]);
         }
      // x is sized for the eleven rows the table has for each d. Adding rows for one spacing means
      // changing the size of x and this number together.
      ASSERT_EQ(n, 11);
      const RealVector y = p.CalcProfile(x, t0, h, 0, 0);
      // The tolerance is a thousandth of the largest tabulated value, the same for all points of a
      // curve: about 1.9e-5 for d = 1 and 1.2e-5 for d = 2.5.
      for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(y(i), ref[i], 1e-3 * peak) << x(i) - t0;
   }
}

// The two exponentials and the pseudo-Voigt each have unit area, so their convolution must have it
// too, whatever the widths.
TEST(TOFProfile, IntegratesToOne)
{
   CubicCell c;
   TOFProfile p(c.cell);
   const double t0 = 20000;
   std::vector<REAL> xs;
   for (double D = -5000; D < -200; D += 2) xs.push_back(REAL(t0 + D));
   // The fine step covers the peak and reaches further above t0 than below. At d = 1 the rise
   // falls off at 0.0952 per unit of time and the decay at only 0.0282. The three ranges follow
   // each other in increasing order, as the integration over x needs.
   for (double D = -200; D < 600; D += 0.1) xs.push_back(REAL(t0 + D));
   for (double D = 600; D <= 5000; D += 2) xs.push_back(REAL(t0 + D));
   RealVector x(int32_t(xs.size()));
   for (int32_t i = 0; i < x.numElements(); ++i) x(i) = xs[i];
   for (REAL h : {REAL(5), REAL(2), REAL(1)})
   { // d = 1, 2.5, 5
      SCOPED_TRACE(h);
      const RealVector y = p.CalcProfile(x, REAL(t0), h, 0, 0);
      // The Lorentzian tails beyond +-5000 are cut off, which loses about eta H / (5000 pi). At d
      // = 5, with H near 37 and eta near 0.35, that is roughly 8e-4, so the limit of 2e-3 leaves
      // room for it and for the step size.
      EXPECT_NEAR(Trapezoid(x, y), 1, 2e-3);
      // The small negative bound allows for rounding far from the peak, where large terms may
      // cancel.
      for (int32_t i = 0; i < y.numElements(); ++i) ASSERT_GE(y(i), -1e-9) << x(i) - t0;
   }
}

TEST(TOFProfile, LargerSpacingGivesWiderPeaks)
{
   TOFProfile p;
   const TOFProfile::Widths a = p.GetWidths(1), b = p.GetWidths(2);
   EXPECT_LT(b.alpha, a.alpha);
   // Removing Beta0 isolates the term in d. It drops from 0.0043 to 0.00026875, and the bound is
   // 0.0043/15 = 0.000287, so the factor 16 passes with some room for rounding.
   EXPECT_LT(b.beta - 0.0239, (a.beta - 0.0239) / 15); // the 1/d^4 term shrinks 16 times
   EXPECT_GT(b.H, a.H);
   EXPECT_GT(b.gamma, a.gamma);
}

// The width search brackets the true width at that fraction: at least it, at most two
// steps of the final grid (H q / 100) more.
TEST(TOFProfile, ProfileWidthBracketsTheTrueWidth)
{
   CubicCell c;
   TOFProfile p(&c.cell);
   const REAL t0 = 15000;
   for (REAL h : {REAL(5), REAL(2)})
   {
      for (double rho : {0.5, 0.04})
      {
         SCOPED_TRACE(testing::Message() << "h " << h << " rho " << rho);
         // The width in time units sets the grid of the search, so it is taken at the same spacing
         // the profile will use for this h.
         const double H = p.GetWidths(p.GetDSpacing(h, 0, 0)).H;
         // Dense profile, its maximum and the two crossings of rho x maximum.
         const double dx = 0.05;
         // 12001 points at 0.05 span t0 - 200 to t0 + 400. Both crossings must lie inside this
         // window, even for the wide peak at d = 2.5 and a fraction of 0.04.
         RealVector x(12001);
         for (int32_t i = 0; i < x.numElements(); ++i) x(i) = REAL(t0 - 200 + dx * i);
         const RealVector y = p.CalcProfile(x, t0, h, 0, 0);
         int32_t imax = 0;
         for (int32_t i = 0; i < y.numElements(); ++i)
            if (y(i) > y(imax)) imax = i;
         // The threshold refers to the sampled maximum and not to the value at t0, since the
         // unequal exponentials shift the top of the peak away from t0.
         const double level = rho * y(imax);
         int32_t lo = imax, hi = imax;
         while (lo > 0 && y(lo) >= level) --lo;
         while (hi < y.numElements() - 1 && y(hi) >= level) ++hi;
         // Both indices stop at the first sample below the level, so this width can exceed the
         // real one by up to one dx on each side. The two bounds at the end allow 2 dx for it.
         const double trueWidth = x(hi) - x(lo);
         // Final span factor: the first 5 x 2^k whose ends lie below the threshold.
         double q = 5;
         // For d = 1 and a fraction of 0.5, q = 5 ends at about +15.8, where the profile is still
         // above half its maximum. With q = 10 the ends are about -32.3 and +31.6, both below it,
         // so the loop stops and the step is 6.45 x 10 / 100 = 0.645.
         for (;; q *= 2)
         {
            RealVector ends(2);
            ends(0) = REAL(t0 - 0.5 * H * q);
            // The upper end is 0.49 and not 0.5 because a grid of 100 points with step H q / 100
            // that starts at -0.5 H q has its last point there.
            ends(1) = REAL(t0 + 0.49 * H * q);
            const RealVector e = p.CalcProfile(ends, t0, h, 0, 0);
            if (e(0) < level && e(1) < level) break;
         }
         const double step = H * q / 100;
         const double w = p.GetProfileWidth(REAL(rho), t0, h, 0, 0);
         EXPECT_GE(w, trueWidth - 2 * dx - 0.01 * step);
         // Two grid steps is the promised excess. The extra hundredth of a step, here and in the
         // lower bound, absorbs rounding.
         EXPECT_LE(w, trueWidth + 2 * dx + 2.01 * step);
      }
   }
}

TEST(TOFProfile, WithoutACellOrWithANegativeVarianceNothingHangs)
{
   TOFProfile p; // no cell: d = 0
   RealVector x(3);
   x(0) = 9990;
   x(1) = 10000;
   x(2) = 10010;
   const RealVector y = p.CalcProfile(x, 10000, 1, 1, 1);
   // A spacing of zero makes the terms divided by d meaningless. The result is NaN at each point,
   // which a caller can detect, and not a plausible number.
   for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(y(i)));
   // A search that widens its range until the ends fall below a threshold would never stop on NaN,
   // because the comparison is never true. The width must therefore come back as 0.
   EXPECT_EQ(p.GetProfileWidth(REAL(0.04), 10000, 1, 1, 1), 0);

   CubicCell c;
   TOFProfile q(c.cell);
   Set(q, "GaussianSigma1", 0);
   // With GaussianSigma1 and GaussianSigma2 at zero the variance is -3 at any spacing, and the
   // square root in the Gaussian width gives NaN. The value is kept although it lies under the
   // stored minimum of 0, because the parameter is not limited.
   Set(q, "GaussianSigma0", -3);
   EXPECT_TRUE(std::isnan(q.GetWidths(1).H));
   EXPECT_EQ(q.GetProfileWidth(REAL(0.04), 10000, 5, 0, 0), 0);
}

TEST(TOFProfile, CloneKeepsValuesAndCell)
{
   CubicCell c;
   TOFProfile p(c.cell);
   p.SetName("tof");
   // Gives each parameter its own value and frees it, so that a swapped value or a copied fixed
   // flag in the clone is noticed.
   for (int32_t i = 0; i < p.GetParCount(); ++i)
   {
      p.GetPar(i).SetIsFixed(false);
      p.GetPar(i).SetValue(REAL(0.5 + 0.25 * i));
   }
   TOFProfile* q = p.Clone();
   // The cell is shared and not duplicated, so it must outlive the original and the clone.
   EXPECT_EQ(q->GetUnitCell(), &c.cell);
   EXPECT_NE(q->GetName(), "tof");
   ASSERT_EQ(q->GetParCount(), 10);
   for (int32_t i = 0; i < 10; ++i)
   {
      EXPECT_EQ(q->GetPar(i).GetValue(), p.GetPar(i).GetValue());
      // The clone takes over the values but not the refinement state: its parameters are fixed
      // again, as in a new profile.
      EXPECT_TRUE(q->GetPar(i).IsFixed());
      // Each parameter must refer to storage in its own profile. If the clone's parameters still
      // pointed into the original, refining one profile would alter the other.
      EXPECT_NE(q->GetPar(i).GetPointer(), p.GetPar(i).GetPointer());
   }
   RealVector x(5);
   for (int32_t i = 0; i < 5; ++i) x(i) = REAL(9980 + 10 * i);
   // Exact equality is expected below, since both profiles run the same computation on equal
   // values and the same cell.
   const RealVector a = p.CalcProfile(x, 10000, 3, 1, 0), b = q->CalcProfile(x, 10000, 3, 1, 0);
   for (int32_t i = 0; i < 5; ++i)
   {
      EXPECT_TRUE(std::isfinite(a(i)));
      EXPECT_EQ(a(i), b(i));
   }
   // Clone hands over a heap object that the caller has to delete.
   delete q;
}

TEST(TOFProfile, XMLLayout)
{
   TOFProfile p;
   // Refined is 0 because a new profile has its parameters fixed. The flag is the inverse of
   // IsFixed.
   const std::string pre = "  <Par Refined=\"0\" Limited=\"0\" Min=\"0\" Max=\"";
   const std::string expected =
      "<ReflectionProfileDoubleExponentialPseudoVoigt>\n" + pre + "10\" Name=\"Alpha0\">0</Par>\n" +
      pre + "10\" Name=\"Alpha1\">0.0952</Par>\n" + pre + "10\" Name=\"Beta0\">0.0239</Par>\n" +
      pre + "10\" Name=\"Beta1\">0.0043</Par>\n" + pre + "100\" Name=\"GaussianSigma0\">0</Par>\n" +
      pre + "100\" Name=\"GaussianSigma1\">7</Par>\n" + pre +
      "100\" Name=\"GaussianSigma2\">0</Par>\n" + pre +
      "100\" Name=\"LorentzianGamma0\">0</Par>\n" + pre +
      "100\" Name=\"LorentzianGamma1\">0</Par>\n" + pre +
      "100\" Name=\"LorentzianGamma2\">0.414</Par>\n" +
      "</ReflectionProfileDoubleExponentialPseudoVoigt>\n";
   // The whole text is compared, so attribute order, indentation and line ends count as well. The
   // opening tag carries no Name attribute here, as the profile was given no name.
   EXPECT_EQ(Write(p), expected);
}

TEST(TOFProfile, XMLRoundTrip)
{
   TOFProfile a;
   for (int32_t i = 0; i < a.GetParCount(); ++i)
   {
      a.GetPar(i).SetIsFixed(false);
      // Gives ten different values with several significant digits, from 0.0123457 to 9.123457.
      // They lie within the stored ranges, so limiting one of them later does not change its
      // value.
      a.GetPar(i).SetValue(REAL(0.0123457 * (i + 1) + i));
   }
   // One parameter is fixed among nine free ones. The reader starts from a profile with all of
   // them fixed, so it must really apply the flag to free the other nine.
   a.GetPar(3).SetIsFixed(true);
   a.GetPar(5).SetIsLimited(true);
   const std::string xml = Write(a, 2);
   TOFProfile b;
   Read(b, xml);
   // Writing what was read must reproduce the text exactly, which also covers attributes not
   // checked one by one below. The values themselves are compared with a tolerance, because the
   // text carries a limited number of digits.
   EXPECT_EQ(Write(b, 2), xml);
   for (int32_t i = 0; i < 10; ++i)
   {
      EXPECT_NEAR(b.GetPar(i).GetValue(), a.GetPar(i).GetValue(), 1e-5 * a.GetPar(i).GetValue());
      EXPECT_EQ(b.GetPar(i).IsFixed(), i == 3);
   }
   EXPECT_TRUE(b.GetPar(5).IsLimited());
}

TEST(TOFProfile, XMLInputNamesUnknownParametersAndRaisesOnOptions)
{
   TOFProfile p;
   std::istringstream is("<ReflectionProfileDoubleExponentialPseudoVoigt Name=\"tof profile\">"
                         "<Par Name=\"Alpha2\">3</Par><Other><Par Name=\"Beta0\">0.5</Par></Other>"
                         "</ReflectionProfileDoubleExponentialPseudoVoigt>");
   // The tag object consumes the opening element from the stream, and XMLInput then continues from
   // that position. Both must use the same stream, in this order.
   XMLTag tag(is);
   testing::internal::CaptureStdout();
   p.XMLInput(is, tag);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_NE(out.find("Alpha2"), std::string::npos) << out; // reported by the lookup
   EXPECT_EQ(p.GetName(), "tof profile");
   // The parameter sits inside an unknown element. The reader passes over the unknown tag itself
   // but still applies the Par within it.
   EXPECT_FLOAT_EQ(p.GetPar("Beta0")->GetValue(), 0.5);

   EXPECT_THROW(
      Read(p, "<ReflectionProfileDoubleExponentialPseudoVoigt>"
              "<Option Name=\"X\" Choice=\"0\"/></ReflectionProfileDoubleExponentialPseudoVoigt>"),
      DelmoraException);
   // Here the input ends inside a parameter. Reading must end with an exception and not wait for a
   // closing tag that never comes.
   EXPECT_THROW(Read(p, "<ReflectionProfileDoubleExponentialPseudoVoigt><Par Name=\"Beta0\">"),
                DelmoraException);
}

} // namespace
