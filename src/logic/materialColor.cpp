/*
 * Finds a seed colour in a cover picture and derives two colours of a dark scheme from it. The
 * path runs from decodeCoverPixels through quantizeCelebi, which reduces the pixels to a few
 * weighted colours, and bestScoringColor, which picks the seed, to darkSchemeColors, which keeps
 * the seed's hue and sets chroma and tone anew. Conversions between ARGB, linear RGB, XYZ, L*a*b*
 * and hue, chroma and tone carry every step. Linear channels and Y run from 0 to 100 here, not
 * from 0 to 1. A picture that cannot be decoded gives no colours, while one without opaque pixels
 * still gets a scheme from a fixed fallback.
 */
#include "logic/materialColor.h"

#include "logic/utils_host.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

// The arithmetic below keeps the reference's order of operations: its results are compared with
// the reference library's own output, colour for colour.

namespace material {
namespace {

constexpr double pi = std::numbers::pi;

// JavaScript's Math.round: halves round up, also below zero.
double jsRound(double x) {
    // For -2.5 the floor is -3 and the difference 0.5, so the result is -2, where std::round would
    // give -3. Comparing the difference also avoids floor(x + 0.5), which would lift the largest
    // double below 0.5 to 1 because the sum itself rounds up.
    const double down = std::floor(x);
    return x - down >= 0.5 ? down + 1 : down;
}

int signum(double x) { return x < 0 ? -1 : x == 0 ? 0 : 1; }
// The limits come first and the value last, unlike in std::clamp; a call with the order mixed up
// still compiles, as all three are doubles.
double clampDouble(double min, double max, double x) { return x < min ? min : x > max ? max : x; }
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

double sanitizeDegreesDouble(double degrees) {
    // fmod keeps the sign of its first operand, so -30 stays -30 and needs the full turn added to
    // become 330.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) degrees = degrees + 360.0;
    return degrees;
}

int sanitizeDegreesInt(int degrees) {
    degrees = degrees % 360;
    if (degrees < 0) degrees = degrees + 360;
    return degrees;
}

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Despite the name of the first parameter, the matrix acts on a column vector: each result is the
// dot product of one matrix row with the three values. The tables below are written for this
// layout, so a transposed matrix would give wrong colours without any error.
Vec3 matrixMultiply(const Vec3& row, const Mat3& m) {
    return {row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
            row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
            row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2]};
}

// ---- colour utilities -------------------------------------------------------------------------

constexpr Mat3 srgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                          {0.2126, 0.7152, 0.0722},
                          {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 xyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                          {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                          {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
// Y of white is 100, which fixes the scale of all XYZ values here. Dividing by these three numbers
// is what makes a neutral grey come out with a* and b* near zero.
constexpr Vec3 whitePointD65{95.047, 100.0, 108.883};

// The masks wrap instead of clamping, so 256 would turn into 0; callers have to pass channels that
// are already within 0 to 255. Alpha is fixed at 255, which means that no colour built here equals
// 0. findResultByJ relies on that when it returns 0 for "no answer".
Argb argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | Argb(red & 255) << 16 | Argb(green & 255) << 8 | Argb(blue & 255);
}
int alphaFromArgb(Argb argb) { return int(argb >> 24 & 255); }
int redFromArgb(Argb argb) { return int(argb >> 16 & 255); }
int greenFromArgb(Argb argb) { return int(argb >> 8 & 255); }
int blueFromArgb(Argb argb) { return int(argb & 255); }

// Undoes the sRGB transfer curve and scales to 0..100. Near black the curve is a straight line:
// channel 10 is 0.0392 and gives 0.0392 / 12.92 * 100 = 0.304, while channel 11 is 0.0431 and
// already takes the power branch.
double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936) return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// The inverse of linearized, rounded to a whole channel. Values outside 0..100 end at 0 or 255, so
// an out-of-gamut colour is cut channel by channel, which can shift its hue.
int delinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double value = 0.0;
    if (normalized <= 0.0031308) value = normalized * 12.92;
    else value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // Clamped as a double first: an out-of-gamut value may lie far outside int's range.
    return int(clampDouble(0, 255, jsRound(value * 255.0)));
}

Argb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Argb argbFromXyz(double x, double y, double z) {
    const Mat3& m = xyzToSrgb;
    const double linearR = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    const double linearG = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    const double linearB = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    return argbFromRgb(delinearized(linearR), delinearized(linearG), delinearized(linearB));
}

// A cube root with a straight piece near zero, where the root would be too steep. The constants
// are exact fractions, and the two pieces meet at e, so the function has no jump there.
double labF(double t) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    if (t > e) return std::pow(t, 1.0 / 3.0);
    return (kappa * t + 16) / 116;
}

double labInvf(double ft) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    // The branch is chosen by the cube and not by ft, because e is a limit on the ratio that labF
    // took as its input. Testing ft itself would switch pieces in the wrong place.
    const double ft3 = ft * ft * ft;
    if (ft3 > e) return ft3;
    return (116 * ft - 16) / kappa;
}

Vec3 labFromArgb(Argb argb) {
    const double linearR = linearized(redFromArgb(argb));
    const double linearG = linearized(greenFromArgb(argb));
    const double linearB = linearized(blueFromArgb(argb));
    const Mat3& m = srgbToXyz;
    const double x = m[0][0] * linearR + m[0][1] * linearG + m[0][2] * linearB;
    const double y = m[1][0] * linearR + m[1][1] * linearG + m[1][2] * linearB;
    const double z = m[2][0] * linearR + m[2][1] * linearG + m[2][2] * linearB;
    const double fx = labF(x / whitePointD65[0]);
    const double fy = labF(y / whitePointD65[1]);
    const double fz = labF(z / whitePointD65[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Runs the formulas of labFromArgb backwards. A cluster centre may lie outside what sRGB can show;
// the clamp in delinearized then brings each channel back into range.
Argb argbFromLab(const Vec3& lab) {
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = lab[1] / 500.0 + fy;
    const double fz = fy - lab[2] / 200.0;
    return argbFromXyz(labInvf(fx) * whitePointD65[0], labInvf(fy) * whitePointD65[1],
                       labInvf(fz) * whitePointD65[2]);
}

// L* depends on Y alone, so tone and luminance convert into each other without a hue. L* 50 gives
// (66 / 116)^3 * 100 = 18.42, and 0 and 100 map to themselves.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }
double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

double lstarFromArgb(Argb argb) {
    const Vec3 xyz = matrixMultiply({linearized(redFromArgb(argb)), linearized(greenFromArgb(argb)),
                                     linearized(blueFromArgb(argb))},
                                    srgbToXyz);
    return 116.0 * labF(xyz[1] / 100.0) - 16.0;
}

// The grey of a given tone: equal linear channels have a Y equal to that common value, so one
// channel is worked out and used three times.
Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

// ---- CAM16 under the default viewing conditions -----------------------------------------------

struct ViewingConditions {
    // The conditions are built by position in a braced list, and nearly every member is a double.
    // Reordering members here without changing that list would swap values silently.
    double n, aw, nbb, ncb, c, nc;
    Vec3 rgbD;
    double fl, fLRoot, z;
};

ViewingConditions makeDefaultViewingConditions() {
    const Vec3& xyz = whitePointD65;
    // Y at L* 50 is 18.42, which makes this about 11.7. The surround of 2.0 below gives f = 1.0
    // and with it c = 0.69. The matrices of the HCT solver are fixed numbers for these conditions,
    // so changing an input here would put cam16HueChroma and the solver at odds.
    const double adaptingLuminance = (200.0 / pi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;
    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // Comes to about 0.845 for the luminance above, so the adaptation to white is partial; the
    // clamp on the next line keeps the degree within 0 to 1. Each factor in rgbD then mixes full
    // scaling to 100 with no scaling in that proportion.
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;
    const double nc = f;
    const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / whitePointD65[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double ncb = nbb;
    const Vec3 rgbAFactors{std::pow((fl * rgbD[0] * rW) / 100.0, 0.42), std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
                           std::pow((fl * rgbD[2] * bW) / 100.0, 0.42)};
    const Vec3 rgbA{(400.0 * rgbAFactors[0]) / (rgbAFactors[0] + 27.13),
                    (400.0 * rgbAFactors[1]) / (rgbAFactors[1] + 27.13),
                    (400.0 * rgbAFactors[2]) / (rgbAFactors[2] + 27.13)};
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    return {n, aw, nbb, ncb, c, nc, rgbD, fl, std::pow(fl, 0.25), z};
}

const ViewingConditions& viewingConditions() {
    // Built on the first call and shared from then on; C++ makes the initialization of a local
    // static happen once even when several threads arrive together. The values are constant
    // afterwards.
    static const ViewingConditions conditions = makeDefaultViewingConditions();
    return conditions;
}

// Hue and chroma of CAM16 (the reference's Cam16.fromInt, the other correlates left out).
std::pair<double, double> cam16HueChroma(Argb argb) {
    const ViewingConditions& vc = viewingConditions();
    const double redL = linearized(int((argb & 0x00ff0000) >> 16));
    const double greenL = linearized(int((argb & 0x0000ff00) >> 8));
    const double blueL = linearized(int(argb & 0x000000ff));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
    // XYZ is turned into cone-like responses, which the factors of rgbD then adapt to the white
    // point. The same matrix numbers stand in makeDefaultViewingConditions, and the two places
    // have to agree, or white would no longer come out neutral.
    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;
    // The power is taken of the absolute value because pow of a negative number with a fractional
    // exponent is NaN. signum gives the sign back below, as saturated colours can make a response
    // negative.
    const double rAF = std::pow((vc.fl * std::abs(rD)) / 100.0, 0.42);
    const double gAF = std::pow((vc.fl * std::abs(gD)) / 100.0, 0.42);
    const double bAF = std::pow((vc.fl * std::abs(bD)) / 100.0, 0.42);
    const double rA = (signum(rD) * 400.0 * rAF) / (rAF + 27.13);
    const double gA = (signum(gD) * 400.0 * gAF) / (gAF + 27.13);
    const double bA = (signum(bD) * 400.0 * bAF) / (bAF + 27.13);
    // a and b are the red-green and yellow-blue opponent axes: their angle is the hue, and their
    // length feeds the chroma. For black both are 0, atan2 returns 0, and chroma ends at 0 as
    // well.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double atanDegrees = (std::atan2(b, a) * 180.0) / pi;
    const double hue = sanitizeDegreesDouble(atanDegrees);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    // Adding 360 is a full turn, so the cosine on the next line is mathematically unchanged; the
    // step can affect only the last digits of the result.
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * pi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The added 0.305 keeps the divisor above zero for black, where u is 0. Chroma then grows with
    // t and with the square root of the relative lightness j, so a dark colour gets less chroma
    // than a light one with the same t.
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    return {hue, chroma};
}

// ---- HCT solver -------------------------------------------------------------------------------

constexpr Mat3 scaledDiscountFromLinrgb{{{0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
                                         {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
                                         {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076}}};
constexpr Mat3 linrgbFromScaledDiscount{{{1373.2198709594231, -1100.4251190754821, -7.278681089101213},
                                         {-271.815969077903, 559.6580465940733, -32.46047482791194},
                                         {1.9622899599665666, -57.173814538844006, 308.7233197812385}}};
constexpr Vec3 yFromLinrgb{0.2126, 0.7152, 0.0722};
// Linear channel values in rising order, cut points for the search in bisectToLimit. Valid indexes
// are 0 to 254. By the arithmetic of criticalPlaneBelow and criticalPlaneAbove, index i belongs to
// channel value i + 0.5, the border where rounding goes from i to i + 1.
constexpr std::array<double, 255> criticalPlanes{
    0.015176349177441876, 0.045529047532325624, 0.07588174588720938, 0.10623444424209313,
    0.13658714259697685, 0.16693984095186062, 0.19729253930674434, 0.2276452376616281,
    0.2579979360165119, 0.28835063437139563, 0.3188300904430532, 0.350925934958123,
    0.3848314933096426, 0.42057480301049466, 0.458183274052838, 0.4976837250274023,
    0.5391024159806381, 0.5824650784040898, 0.6277969426914107, 0.6751227633498623,
    0.7244668422128921, 0.775853049866786, 0.829304845476233, 0.8848452951698498,
    0.942497089126609, 1.0022825574869039, 1.0642236851973577, 1.1283421258858297,
    1.1946592148522128, 1.2631959812511864, 1.3339731595349034, 1.407011200216447,
    1.4823302800086415, 1.5599503113873272, 1.6398909516233677, 1.7221716113234105,
    1.8068114625156377, 1.8938294463134073, 1.9832442801866852, 2.075074464868551,
    2.1693382909216234, 2.2660538449872063, 2.36523901573795, 2.4669114995532007,
    2.5710888059345764, 2.6777882626779785, 2.7870270208169257, 2.898822059350997,
    3.0131901897720907, 3.1301480604002863, 3.2497121605402226, 3.3718988244681087,
    3.4967242352587946, 3.624204428461639, 3.754355295633311, 3.887192587735158,
    4.022731918402185, 4.160988767090289, 4.301978482107941, 4.445716283538092,
    4.592217266055746, 4.741496401646282, 4.893568542229298, 5.048448422192488,
    5.20615066083972, 5.3666897647573375, 5.5300801301023865, 5.696336044816294,
    5.865471690767354, 6.037501145825082, 6.212438385869475, 6.390297286737924,
    6.571091626112461, 6.7548350853498045, 6.941541251256611, 7.131223617812143,
    7.323895587840543, 7.5195704746346665, 7.7182615035334345, 7.919981813454504,
    8.124744458384042, 8.332562408825165, 8.543448553206703, 8.757415699253682,
    8.974476575321063, 9.194643831691977, 9.417930041841839, 9.644347703669503,
    9.873909240696694, 10.106627003236781, 10.342513269534024, 10.58158024687427,
    10.8238400726681, 11.069304815507364, 11.317986476196008, 11.569896988756009,
    11.825048221409341, 12.083451977536606, 12.345119996613247, 12.610063955123938,
    12.878295467455942, 13.149826086772048, 13.42466730586372, 13.702830557985108,
    13.984327217668513, 14.269168601521828, 14.55736596900856, 14.848930523210871,
    15.143873411576273, 15.44220572664832, 15.743938506781891, 16.04908273684337,
    16.35764934889634, 16.66964922287304, 16.985093187232053, 17.30399201960269,
    17.62635644741625, 17.95219714852476, 18.281524751807332, 18.614349837764564,
    18.95068293910138, 19.290534541298456, 19.633915083172692, 19.98083495742689,
    20.331304511189067, 20.685334046541502, 21.042933821039977, 21.404114048223256,
    21.76888489811322, 22.137256497705877, 22.50923893145328, 22.884842241736916,
    23.264076429332462, 23.6469514538663, 24.033477234264016, 24.42366364919083,
    24.817520537484558, 25.21505769858089, 25.61628489293138, 26.021211842414342,
    26.429848230738664, 26.842203703840827, 27.258287870275353, 27.678110301598522,
    28.10168053274597, 28.529008062403893, 28.96010235337422, 29.39497283293396,
    29.83362889318845, 30.276079891419332, 30.722335150426627, 31.172403958865512,
    31.62629557157785, 32.08401920991837, 32.54558406207592, 33.010999283389665,
    33.4802739966603, 33.953417292456834, 34.430438229418264, 34.911345834551085,
    35.39614910352207, 35.88485700094671, 36.37747846067349, 36.87402238606382,
    37.37449765026789, 37.87891309649659, 38.38727753828926, 38.89959975977785,
    39.41588851594697, 39.93615253289054, 40.460400508064545, 40.98864111053629,
    41.520882981230194, 42.05713473317016, 42.597404951718396, 43.141702194811224,
    43.6900349931913, 44.24241185063697, 44.798841244188324, 45.35933162437017,
    45.92389141541209, 46.49252901546552, 47.065252796817916, 47.64207110610409,
    48.22299226451468, 48.808024568002054, 49.3971762874833, 49.9904556690408,
    50.587870934119984, 51.189430279724725, 51.79514187861014, 52.40501387947288,
    53.0190544071392, 53.637271562750364, 54.259673423945976, 54.88626804504493,
    55.517063457223934, 56.15206766869424, 56.79128866487574, 57.43473440856916,
    58.08241284012621, 58.734331877617365, 59.39049941699807, 60.05092333227251,
    60.715611475655585, 61.38457167773311, 62.057811747619894, 62.7353394731159,
    63.417162620860914, 64.10328893648692, 64.79372614476921, 65.48848194977529,
    66.18756403501224, 66.89098006357258, 67.59873767827808, 68.31084450182222,
    69.02730813691093, 69.74813616640164, 70.47333615344107, 71.20291564160104,
    71.93688215501312, 72.67524319850172, 73.41800625771542, 74.16517879925733,
    74.9167682708136, 75.67278210128072, 76.43322770089146, 77.1981124613393,
    77.96744375590167, 78.74122893956174, 79.51947534912904, 80.30219030335869,
    81.08938110306934, 81.88105503125999, 82.67721935322541, 83.4778813166706,
    84.28304815182372, 85.09272707154808, 85.90692527145302, 86.72564993000343,
    87.54890820862819, 88.3767072518277, 89.2090541872801, 90.04595612594655,
    90.88742016217518, 91.73345337380438, 92.58406282226491, 93.43925555268066,
    94.29903859396902, 95.16341895893969, 96.03240364439274, 96.9059996312159,
    97.78421388448044, 98.6670533535366, 99.55452497210776
};

// fmod would keep a negative sign, so four full turns are added first. The angles compared here
// differ by less than two turns, which makes the sum positive and the result a value from 0 up to
// one turn.
double sanitizeRadians(double angle) { return std::fmod(angle + pi * 8, pi * 2); }

// The curve of delinearized without rounding and clamping. The search needs the fraction to tell
// which side of a channel border a point lies on.
double trueDelinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double value = 0.0;
    if (normalized <= 0.0031308) value = normalized * 12.92;
    else value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return value * 255.0;
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Yields the same angle as cam16HueChroma by a shorter way, in radians from -pi to pi. Lightness
// and chroma are not needed, because only the direction of a and b counts for the search.
double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = matrixMultiply(linrgb, scaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True when a walk from a towards larger angles meets b before c. With a = 6, b = 0.1 and c = 1
// the steps are 0.38 and 1.28 after wrapping, so the answer is yes even though b is the smallest
// number.
bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// How far mid lies from source to target, as a fraction. Source and target must differ;
// bisectToLimit skips an axis on which both ends are equal, and so avoids the division by zero.
double intercept(double source, double mid, double target) { return (mid - source) / (target - source); }

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

constexpr Vec3 noVertex{-1.0, -1.0, -1.0};

// The colours of one luminance y form a plane through the RGB cube, and this finds where the plane
// crosses edge n of twelve. Edges 0 to 3 solve for red, 4 to 7 for green and 8 to 11 for blue,
// with the other two channels at 0 or 100. For y = 80 and n = 2, green is 100, blue is 0 and red
// is (80 - 71.52) / 0.2126 = 39.9. A solution outside 0..100 means the plane misses that edge.
Vec3 nthVertex(double y, int n) {
    const double kR = yFromLinrgb[0];
    const double kG = yFromLinrgb[1];
    const double kB = yFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA, b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : noVertex;
    }
    if (n < 8) {
        const double b = coordA, r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : noVertex;
    }
    const double r = coordA, g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : noVertex;
}

// Finds the two crossing points whose hues lie directly on either side of the target hue, so that
// the segment between them holds the answer. Both ends start at the first crossing, which leaves
// the whole circle as the arc, and each further crossing inside the arc narrows it. There is no
// sorting; the order of the edges does not matter.
std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue) {
    Vec3 left = noVertex;
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; n++) {
        const Vec3 mid = nthVertex(y, n);
        // A missed edge is recognised by its red of -1, which no real crossing has.
        if (mid[0] < 0) continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        // While both ends are still the same point, the cyclic test cannot describe the full
        // circle, so uncut lets the second crossing through without it. Afterwards a crossing
        // outside the arc is ignored.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }
// Takes a channel value on the 0..255 scale and gives an index into criticalPlanes. For 10.2 the
// border below is index 9 (at 9.5) and the one above is index 10 (at 10.5).
int criticalPlaneBelow(double x) { return int(std::floor(x - 0.5)); }
int criticalPlaneAbove(double x) { return int(std::ceil(x - 0.5)); }

// Finds the most colourful point of the given hue and luminance. It starts with the segment from
// bisectToSegment and halves it on each axis at channel borders until both ends lie between
// neighbouring borders; the midpoint is then close enough for an 8-bit channel. Moving along the
// segment keeps y, as both ends lie in the plane of that luminance.
Vec3 bisectToLimit(double y, double targetHue) {
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; axis++) {
        if (left[axis] == right[axis]) continue;
        int lPlane = -1;
        int rPlane = 255;
        // The rounding goes outwards in either direction, so the borders enclose the segment.
        // Which end is lower differs from axis to axis, hence the two mirrored cases.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // Eight halvings are enough for the 256 steps between border -1 and border 255.
        for (int i = 0; i < 8; i++) {
            if (std::abs(rPlane - lPlane) <= 1) break;
            // Both borders lie between -1 and 255 and are at least 2 apart at this point, so the
            // middle one falls strictly between them and is a valid index from 0 to 254.
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes[size_t(mPlane)], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return midpoint(left, right);
}

// Solves chromaticAdaptation for its input. The formula only makes sense below 400, where the
// divisor is positive; beyond that the quotient is negative, and the max turns it into 0 so that
// pow does not return NaN.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The colour by Newton's method on J; 0 when it leaves the gamut.
Argb findResultByJ(double hueRadians, double chroma, double y) {
    // A first guess close enough for a handful of rounds: for y = 18.42 it is 47.2. Hue and chroma
    // stay fixed in the loop, and j alone is adjusted until the luminance of the colour matches y.
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions& vc = viewingConditions();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int iterationRound = 0; iterationRound < 5; iterationRound++) {
        const double jNormalized = j / 100.0;
        // At zero lightness or chroma alpha is set to 0 directly, as the division would otherwise
        // be by zero or pointless.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        // Works out the length of the vector (a, b) from t, the reverse of the step in
        // cam16HueChroma that gets t from a and b. The three lines with 1403 then solve the linear
        // equations for p2, a and b to get the adapted responses back.
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 linrgb = matrixMultiply(
            {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA), inverseChromaticAdaptation(bA)},
            linrgbFromScaledDiscount);
        // A negative channel means the requested chroma does not exist at this hue and lightness.
        // Giving up here sends argbFromHct to its second method.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return 0;
        const double fnj = yFromLinrgb[0] * linrgb[0] + yFromLinrgb[1] * linrgb[1] + yFromLinrgb[2] * linrgb[2];
        if (fnj <= 0) return 0;
        // The fifth round is accepted whatever its remaining error; earlier rounds have to come
        // within 0.002 of y. The limit of 100.01 leaves room for rounding noise on a channel that
        // is really 100.
        if (iterationRound == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton's step with luminance taken to grow as the square of j, which makes the slope 2 *
        // fnj / j. With j = 50, fnj = 20 and y = 18.42 the next j is 50 - 1.58 * 50 / 40 = 48.03.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

} // namespace

// Hue and chroma come from CAM16 but tone is L*, so tones can be compared as luminances in the
// contrast functions below.
Hct hctFromArgb(Argb argb) {
    const auto [hue, chroma] = cam16HueChroma(argb);
    return {hue, chroma, lstarFromArgb(argb)};
}

Argb argbFromHct(double hue, double chroma, double tone) {
    // Without chroma, or at the very ends of the tone scale, the colour is a grey and the hue has
    // no meaning. Leaving early also keeps a y of 0 or 100 away from the solver, where the plane
    // of that luminance shrinks to a corner of the cube.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return argbFromLstar(tone);
    const double hueDegrees = sanitizeDegreesDouble(hue);
    const double hueRadians = hueDegrees / 180 * pi;
    const double y = yFromLstar(tone);
    const Argb exactAnswer = findResultByJ(hueRadians, chroma, y);
    if (exactAnswer != 0) return exactAnswer;
    // Takes no chroma, because it runs when the exact search found no colour with the requested
    // one. Hue and tone are kept and chroma gives way, so the result can be less colourful than
    // requested.
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

double Random::next() {
    // Each number follows from the state before it alone, so the order and count of the calls
    // decide what a caller gets. Adding a call in quantizeWsmeans would change the starting
    // assignment of its pixels.
    _state = 1664525u * _state + 1013904223u;
    return _state / 4294967296.0;
}

// ---- quantizers -------------------------------------------------------------------------------

namespace {

// Wu's colour quantizer over a 33x33x33 histogram of the top five bits of each channel.
class QuantizerWu {
public:
    // The three steps depend on this order: the histogram is turned into running sums in place,
    // and boxes can be measured only from those sums. constructHistogram clears the tables first,
    // so an object may be used again.
    std::vector<Argb> quantize(const std::vector<Argb>& pixels, int maxColors) {
        constructHistogram(pixels);
        computeMoments();
        return createResult(createBoxes(maxColors));
    }

private:
    static constexpr int indexBits = 5;
    // One more than the 32 values of five bits, because index 0 on each axis stays empty. The
    // running sums need that zero layer: a box that starts at the edge subtracts it like any other
    // layer.
    static constexpr int sideLength = 33;
    static constexpr int totalSize = 35937;
    enum class Direction { red, green, blue };
    struct Box {
        // The lower bounds are exclusive and the upper ones inclusive: a box covers the cells r0 +
        // 1 to r1 on the red axis, and likewise for the others. The first box from 0 to 32 thus
        // covers every used cell, and vol is the number of cells.
        int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0, vol = 0;
    };
    struct Maximum {
        int cutLocation;
        double maximum;
    };
    using Moments = std::vector<double>;

    static int getIndex(int r, int g, int b) {
        // Shifts and sums that make 1089 * r + 33 * g + b. The last cell (32, 32, 32) gives 35936,
        // one below totalSize.
        return (r << (indexBits * 2)) + (r << (indexBits + 1)) + r + (g << indexBits) + g + b;
    }

    void constructHistogram(const std::vector<Argb>& pixels) {
        for (Moments* m : {&_weights, &_momentsR, &_momentsG, &_momentsB, &_moments}) m->assign(totalSize, 0.0);
        std::unordered_map<Argb, double> countByColor;
        for (const Argb pixel : pixels)
            if (alphaFromArgb(pixel) >= 255) countByColor[pixel] += 1;
        // Every sum is of integers below 2^53, so their order does not matter.
        for (const auto& [pixel, count] : countByColor) {
            const int red = redFromArgb(pixel);
            const int green = greenFromArgb(pixel);
            const int blue = blueFromArgb(pixel);
            const int bitsToRemove = 8 - indexBits;
            // A red of 200 lands in cell (200 >> 3) + 1 = 26; the added 1 leaves index 0 free. The
            // sums further down use the full channel values, so the average of a box is finer than
            // the grid.
            const int index = getIndex((red >> bitsToRemove) + 1, (green >> bitsToRemove) + 1, (blue >> bitsToRemove) + 1);
            _weights[index] += count;
            _momentsR[index] += count * red;
            _momentsG[index] += count * green;
            _momentsB[index] += count * blue;
            // The sum of squared lengths lets variance() work from running sums, without another
            // pass over the pixels.
            _moments[index] += count * (red * red + green * green + blue * blue);
        }
    }

    // Replaces each cell by the sum over all cells with indexes up to its own on the three axes.
    // line adds along blue, area[b] adds those lines over green, and the layer r - 1 brings in
    // everything below in red. A cell is read before it is overwritten and r rises, so the
    // previous layer is finished when it is needed.
    void computeMoments() {
        for (int r = 1; r < sideLength; r++) {
            std::array<double, sideLength> area{}, areaR{}, areaG{}, areaB{}, area2{};
            for (int g = 1; g < sideLength; g++) {
                double line = 0, lineR = 0, lineG = 0, lineB = 0, line2 = 0;
                for (int b = 1; b < sideLength; b++) {
                    const int index = getIndex(r, g, b);
                    line += _weights[index];
                    lineR += _momentsR[index];
                    lineG += _momentsG[index];
                    lineB += _momentsB[index];
                    line2 += _moments[index];
                    area[b] += line;
                    areaR[b] += lineR;
                    areaG[b] += lineG;
                    areaB[b] += lineB;
                    area2[b] += line2;
                    const int previousIndex = getIndex(r - 1, g, b);
                    _weights[index] = _weights[previousIndex] + area[b];
                    _momentsR[index] = _momentsR[previousIndex] + areaR[b];
                    _momentsG[index] = _momentsG[previousIndex] + areaG[b];
                    _momentsB[index] = _momentsB[previousIndex] + areaB[b];
                    _moments[index] = _moments[previousIndex] + area2[b];
                }
            }
        }
    }

    // The number of boxes made.
    int createBoxes(int maxColors) {
        // maxColors must be at least 1, as the first box is written right after. That box is the
        // whole grid, and each later one is split off from a box that exists already.
        _cubes.assign(size_t(maxColors), Box{});
        std::vector<double> volumeVariance(size_t(maxColors), 0.0);
        _cubes[0] = Box{0, sideLength - 1, 0, sideLength - 1, 0, sideLength - 1, 0};
        int generatedColorCount = maxColors;
        int next = 0;
        for (int i = 1; i < maxColors; i++) {
            if (cut(_cubes[next], _cubes[i])) {
                // A box of one cell cannot be split and gets variance 0, which keeps it from being
                // chosen again.
                volumeVariance[next] = _cubes[next].vol > 1 ? variance(_cubes[next]) : 0.0;
                volumeVariance[i] = _cubes[i].vol > 1 ? variance(_cubes[i]) : 0.0;
            } else {
                volumeVariance[next] = 0.0;
                // A failed cut made no new box, so the slot i is tried again with another box. The
                // zero variance set just above is what ends this: the same box cannot win the
                // search a second time.
                i--;
            }
            next = 0;
            double temp = volumeVariance[0];
            for (int j = 1; j <= i; j++) {
                if (volumeVariance[j] > temp) {
                    temp = volumeVariance[j];
                    next = j;
                }
            }
            if (temp <= 0.0) {
                // Nothing is left to split. A picture of one colour gets here in the first round:
                // the cut fails, i drops to 0, and the count is 1.
                generatedColorCount = i + 1;
                break;
            }
        }
        return generatedColorCount;
    }

    std::vector<Argb> createResult(int colorCount) const {
        std::vector<Argb> colors;
        for (int i = 0; i < colorCount; ++i) {
            const Box& cube = _cubes[i];
            const double weight = volume(cube, _weights);
            // An empty box has no average, and the test avoids dividing zero by zero. Without
            // opaque pixels the first box is empty, so the result has no colours.
            if (weight > 0) {
                const int r = int(jsRound(volume(cube, _momentsR) / weight));
                const int g = int(jsRound(volume(cube, _momentsG) / weight));
                const int b = int(jsRound(volume(cube, _momentsB) / weight));
                colors.push_back(argbFromRgb(r, g, b));
            }
        }
        return colors;
    }

    double variance(const Box& cube) const {
        const double dr = volume(cube, _momentsR);
        const double dg = volume(cube, _momentsG);
        const double db = volume(cube, _momentsB);
        // Sum of squares in the box by the same eight corners as volume(). Subtracting the squared
        // sum divided by the weight leaves the total spread around the mean, not the spread per
        // pixel, so a large box with many pixels is preferred for the next cut.
        const double xx = _moments[getIndex(cube.r1, cube.g1, cube.b1)] - _moments[getIndex(cube.r1, cube.g1, cube.b0)] -
                          _moments[getIndex(cube.r1, cube.g0, cube.b1)] + _moments[getIndex(cube.r1, cube.g0, cube.b0)] -
                          _moments[getIndex(cube.r0, cube.g1, cube.b1)] + _moments[getIndex(cube.r0, cube.g1, cube.b0)] +
                          _moments[getIndex(cube.r0, cube.g0, cube.b1)] - _moments[getIndex(cube.r0, cube.g0, cube.b0)];
        const double hypotenuse = dr * dr + dg * dg + db * db;
        return xx - hypotenuse / volume(cube, _weights);
    }

    bool cut(Box& one, Box& two) const {
        const double wholeR = volume(one, _momentsR);
        const double wholeG = volume(one, _momentsG);
        const double wholeB = volume(one, _momentsB);
        const double wholeW = volume(one, _weights);
        const Maximum maxR = maximize(one, Direction::red, one.r0 + 1, one.r1, wholeR, wholeG, wholeB, wholeW);
        const Maximum maxG = maximize(one, Direction::green, one.g0 + 1, one.g1, wholeR, wholeG, wholeB, wholeW);
        const Maximum maxB = maximize(one, Direction::blue, one.b0 + 1, one.b1, wholeR, wholeG, wholeB, wholeW);
        Direction direction;
        if (maxR.maximum >= maxG.maximum && maxR.maximum >= maxB.maximum) {
            // Checked for red alone because a tie goes to red: if no axis has a usable cut, all
            // three maxima are 0 and this branch is taken. Green or blue win only with a maximum
            // above red's, which is above 0 and so comes with a real position.
            if (maxR.cutLocation < 0) return false;
            direction = Direction::red;
        } else if (maxG.maximum >= maxR.maximum && maxG.maximum >= maxB.maximum) {
            direction = Direction::green;
        } else {
            direction = Direction::blue;
        }
        // The upper corner has to be copied before one of one's upper bounds is lowered to the
        // cut. Box two becomes the part above the cut and box one keeps the part below; they share
        // the border value, which belongs to one because upper bounds are inclusive.
        two.r1 = one.r1;
        two.g1 = one.g1;
        two.b1 = one.b1;
        switch (direction) {
        case Direction::red:
            one.r1 = maxR.cutLocation;
            two.r0 = one.r1;
            two.g0 = one.g0;
            two.b0 = one.b0;
            break;
        case Direction::green:
            one.g1 = maxG.cutLocation;
            two.r0 = one.r0;
            two.g0 = one.g1;
            two.b0 = one.b0;
            break;
        case Direction::blue:
            one.b1 = maxB.cutLocation;
            two.r0 = one.r0;
            two.g0 = one.g0;
            two.b0 = one.b1;
            break;
        }
        one.vol = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
        two.vol = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
        return true;
    }

    // Tries each border along one axis and scores it by the squared sum over the weight of both
    // halves. The total of squares in the box is fixed, so the highest score is the cut that
    // leaves the least spread in the two parts. The position last is not tried, as it would leave
    // the second half without cells.
    Maximum maximize(const Box& cube, Direction direction, int first, int last, double wholeR, double wholeG,
                     double wholeB, double wholeW) const {
        const double bottomR = bottom(cube, direction, _momentsR);
        const double bottomG = bottom(cube, direction, _momentsG);
        const double bottomB = bottom(cube, direction, _momentsB);
        const double bottomW = bottom(cube, direction, _weights);
        double max = 0.0;
        int cutAt = -1;
        for (int i = first; i < last; i++) {
            double halfR = bottomR + top(cube, direction, i, _momentsR);
            double halfG = bottomG + top(cube, direction, i, _momentsG);
            double halfB = bottomB + top(cube, direction, i, _momentsB);
            double halfW = bottomW + top(cube, direction, i, _weights);
            // A half without pixels would divide by zero, and cutting it off would gain nothing.
            // This is why both boxes of a successful cut have weight.
            if (halfW == 0) continue;
            double temp = (halfR * halfR + halfG * halfG + halfB * halfB) * 1.0 / (halfW * 1.0);
            halfR = wholeR - halfR;
            halfG = wholeG - halfG;
            halfB = wholeB - halfB;
            halfW = wholeW - halfW;
            if (halfW == 0) continue;
            temp += (halfR * halfR + halfG * halfG + halfB * halfB) * 1.0 / (halfW * 1.0);
            if (temp > max) {
                max = temp;
                cutAt = i;
            }
        }
        return {cutAt, max};
    }

    // Takes a box sum from the running sums by inclusion and exclusion: corners with an odd number
    // of lower bounds are subtracted, the others added. It costs eight reads whatever the size of
    // the box.
    static double volume(const Box& cube, const Moments& moment) {
        return moment[getIndex(cube.r1, cube.g1, cube.b1)] - moment[getIndex(cube.r1, cube.g1, cube.b0)] -
               moment[getIndex(cube.r1, cube.g0, cube.b1)] + moment[getIndex(cube.r1, cube.g0, cube.b0)] -
               moment[getIndex(cube.r0, cube.g1, cube.b1)] + moment[getIndex(cube.r0, cube.g1, cube.b0)] +
               moment[getIndex(cube.r0, cube.g0, cube.b1)] - moment[getIndex(cube.r0, cube.g0, cube.b0)];
    }

    // The part of volume() that uses the lower bound of the cutting axis. It does not change while
    // the cut moves, so maximize computes it once and adds top() for each position; together they
    // give the volume up to that position.
    static double bottom(const Box& cube, Direction direction, const Moments& moment) {
        switch (direction) {
        case Direction::red:
            return -moment[getIndex(cube.r0, cube.g1, cube.b1)] + moment[getIndex(cube.r0, cube.g1, cube.b0)] +
                   moment[getIndex(cube.r0, cube.g0, cube.b1)] - moment[getIndex(cube.r0, cube.g0, cube.b0)];
        case Direction::green:
            return -moment[getIndex(cube.r1, cube.g0, cube.b1)] + moment[getIndex(cube.r1, cube.g0, cube.b0)] +
                   moment[getIndex(cube.r0, cube.g0, cube.b1)] - moment[getIndex(cube.r0, cube.g0, cube.b0)];
        case Direction::blue:
            return -moment[getIndex(cube.r1, cube.g1, cube.b0)] + moment[getIndex(cube.r1, cube.g0, cube.b0)] +
                   moment[getIndex(cube.r0, cube.g1, cube.b0)] - moment[getIndex(cube.r0, cube.g0, cube.b0)];
        }
        return 0;
    }

    static double top(const Box& cube, Direction direction, int position, const Moments& moment) {
        switch (direction) {
        case Direction::red:
            return moment[getIndex(position, cube.g1, cube.b1)] - moment[getIndex(position, cube.g1, cube.b0)] -
                   moment[getIndex(position, cube.g0, cube.b1)] + moment[getIndex(position, cube.g0, cube.b0)];
        case Direction::green:
            return moment[getIndex(cube.r1, position, cube.b1)] - moment[getIndex(cube.r1, position, cube.b0)] -
                   moment[getIndex(cube.r0, position, cube.b1)] + moment[getIndex(cube.r0, position, cube.b0)];
        case Direction::blue:
            return moment[getIndex(cube.r1, cube.g1, position)] - moment[getIndex(cube.r1, cube.g0, position)] -
                   moment[getIndex(cube.r0, cube.g1, position)] + moment[getIndex(cube.r0, cube.g0, position)];
        }
        return 0;
    }

    // These hold plain counts and sums per cell after constructHistogram, and running sums after
    // computeMoments. volume, bottom, top and variance are right only in the second state.
    Moments _weights, _momentsR, _momentsG, _momentsB, _moments;
    std::vector<Box> _cubes;
};

// The squared distance, which orders points like the real one and saves a root. Whoever compares
// it with a true length has to square that length.
double labDistance(const Vec3& from, const Vec3& to) {
    const double dL = from[0] - to[0];
    const double dA = from[1] - to[1];
    const double dB = from[2] - to[2];
    return dL * dL + dA * dA + dB * dB;
}

// Weighted k-means in L*a*b* from the given starting clusters, with the triangle-inequality skip.
ColorCounts quantizeWsmeans(const std::vector<Argb>& inputPixels, const std::vector<Argb>& startingClusters,
                            int maxColors) {
    constexpr int maxIterations = 10;
    constexpr double minMovementDistance = 3.0;

    // Distinct pixels in the order first seen, with their counts.
    std::unordered_map<Argb, size_t> indexOfPixel;
    std::vector<Vec3> points;
    std::vector<double> counts;
    for (const Argb pixel : inputPixels) {
        const auto [it, added] = indexOfPixel.try_emplace(pixel, points.size());
        if (added) {
            points.push_back(labFromArgb(pixel));
            counts.push_back(1);
        } else {
            counts[it->second] += 1;
        }
    }
    const int pointCount = int(points.size());

    // There are no more clusters than distinct pixels or starting colours. If there are fewer
    // distinct pixels than starting colours, the starting colours past the count are left out of
    // the rounds.
    int clusterCount = std::min(maxColors, pointCount);
    if (!startingClusters.empty()) clusterCount = std::min(clusterCount, int(startingClusters.size()));
    std::vector<Vec3> clusters;
    for (const Argb start : startingClusters) clusters.push_back(labFromArgb(start));
    Random random;
    const int additionalClustersNeeded = clusterCount - int(clusters.size());
    if (startingClusters.empty() && additionalClustersNeeded > 0) {
        for (int i = 0; i < additionalClustersNeeded; i++) {
            const double l = random.next() * 100.0;
            const double a = random.next() * (100.0 - (-100.0) + 1) + -100;
            const double b = random.next() * (100.0 - (-100.0) + 1) + -100;
            clusters.push_back({l, a, b});
        }
    }
    std::vector<int> clusterIndices(static_cast<size_t>(pointCount));
    // The first assignment is random, not nearest; the first round below then moves each point
    // that gains enough by it.
    for (int& index : clusterIndices) index = int(std::floor(random.next() * clusterCount));

    const size_t k = size_t(clusterCount);
    // The reference's distance table keeps -1 on its diagonal: a point always measures its own cluster.
    std::vector<double> clusterDistance(k * k, -1.0);
    std::vector<double> pixelCountSums(k, 0.0);
    std::vector<double> clusterL(k), clusterA(k), clusterB(k), distances(k);
    for (int iteration = 0; iteration < maxIterations; iteration++) {
        for (size_t i = 0; i < k; i++) {
            for (size_t j = i + 1; j < k; j++) {
                const double distance = labDistance(clusters[i], clusters[j]);
                clusterDistance[j * k + i] = distance;
                clusterDistance[i * k + j] = distance;
            }
        }
        // The clusters' coordinates apart, so that the distances to all of them compute side by side;
        // computing the skipped ones too changes no result.
        for (size_t j = 0; j < k; j++) {
            clusterL[j] = clusters[j][0];
            clusterA[j] = clusters[j][1];
            clusterB[j] = clusters[j][2];
        }
        int pointsMoved = 0;
        for (int i = 0; i < pointCount; i++) {
            const Vec3& point = points[size_t(i)];
            const size_t previousClusterIndex = size_t(clusterIndices[size_t(i)]);
            const double previousDistance = labDistance(point, clusters[previousClusterIndex]);
            for (size_t j = 0; j < k; j++) {
                const double dL = point[0] - clusterL[j];
                const double dA = point[1] - clusterA[j];
                const double dB = point[2] - clusterB[j];
                distances[j] = dL * dL + dA * dA + dB * dB;
            }
            double minimumDistance = previousDistance;
            int newClusterIndex = -1;
            const double* fromPrevious = &clusterDistance[previousClusterIndex * k];
            for (size_t j = 0; j < k; j++) {
                // If another centre is at least twice as far from the point's own centre as the
                // point is, it cannot be nearer to the point. The distances are squared, so twice
                // becomes four times: with the point 3 away (9) and the other centre 6 away (36),
                // the test 36 >= 36 skips it, since it can be no closer than 3.
                if (fromPrevious[j] >= 4 * previousDistance) continue;
                if (distances[j] < minimumDistance) {
                    minimumDistance = distances[j];
                    newClusterIndex = int(j);
                }
            }
            if (newClusterIndex != -1) {
                const double distanceChange = std::abs(std::sqrt(minimumDistance) - std::sqrt(previousDistance));
                // Roots are taken because the limit is a real distance. A point that could go from
                // 5 to 3 away gains only 2 and stays, so a point may end in a cluster that is not
                // quite the nearest; in return the rounds settle sooner.
                if (distanceChange > minMovementDistance) {
                    pointsMoved++;
                    clusterIndices[size_t(i)] = newClusterIndex;
                }
            }
        }
        // The first round must not stop here even if no point moved: the centres and
        // pixelCountSums are computed below, and with sums still at zero the result would be
        // empty.
        if (pointsMoved == 0 && iteration != 0) break;

        std::vector<Vec3> sums(k, Vec3{0, 0, 0});
        std::fill(pixelCountSums.begin(), pixelCountSums.end(), 0.0);
        for (int i = 0; i < pointCount; i++) {
            const size_t clusterIndex = size_t(clusterIndices[size_t(i)]);
            const Vec3& point = points[size_t(i)];
            const double count = counts[size_t(i)];
            pixelCountSums[clusterIndex] += count;
            sums[clusterIndex][0] += point[0] * count;
            sums[clusterIndex][1] += point[1] * count;
            sums[clusterIndex][2] += point[2] * count;
        }
        for (size_t i = 0; i < k; i++) {
            const double count = pixelCountSums[i];
            // A cluster that lost its points moves to L*a*b* zero, which is black, instead of
            // dividing by zero. It still takes part in the next round and can pick up dark points
            // there.
            clusters[i] = count == 0 ? Vec3{0.0, 0.0, 0.0}
                                     : Vec3{sums[i][0] / count, sums[i][1] / count, sums[i][2] / count};
        }
    }

    ColorCounts argbToPopulation;
    for (size_t i = 0; i < k; i++) {
        const double count = pixelCountSums[i];
        if (count == 0) continue;
        const Argb possibleNewCluster = argbFromLab(clusters[i]);
        // Two centres may round to the same ARGB colour. The first one stays with its own count,
        // and the count of the later one is not added to it.
        const bool known = std::any_of(argbToPopulation.begin(), argbToPopulation.end(),
                                       [&](const auto& entry) { return entry.first == possibleNewCluster; });
        if (!known) argbToPopulation.emplace_back(possibleNewCluster, count);
    }
    return argbToPopulation;
}

} // namespace

// The boxes of the first quantizer give good starting centres, and the k-means rounds then refine
// them and count the pixels. An empty list of pixels passes through both and gives an empty
// result.
ColorCounts quantizeCelebi(const std::vector<Argb>& pixels, int maxColors) {
    QuantizerWu wu;
    const std::vector<Argb> wuResult = wu.quantize(pixels, maxColors);
    return quantizeWsmeans(pixels, wuResult, maxColors);
}

// ---- score ------------------------------------------------------------------------------------

Argb bestScoringColor(const ColorCounts& colors) {
    constexpr double targetChroma = 48.0;
    constexpr double weightProportion = 0.7;
    constexpr double weightChromaAbove = 0.3;
    constexpr double weightChromaBelow = 0.1;
    constexpr double cutoffChroma = 5.0;
    constexpr double cutoffExcitedProportion = 0.01;
    constexpr Argb fallbackColor = 0xFF4285F4;

    std::vector<Hct> colorsHct;
    std::array<double, 360> huePopulation{};
    double populationSum = 0;
    for (const auto& [argb, population] : colors) {
        const Hct hct = hctFromArgb(argb);
        colorsHct.push_back(hct);
        // One slot per whole degree of hue, weighted by the number of pixels and not by the number
        // of colours.
        huePopulation[size_t(std::floor(hct.hue))] += population;
        populationSum += population;
    }
    std::array<double, 360> hueExcitedProportions{};
    for (int hue = 0; hue < 360; hue++) {
        const double proportion = huePopulation[size_t(hue)] / populationSum;
        // Each hue shares its proportion with 30 degrees around it, from 14 below to 15 above, so
        // neighbouring shades support each other. Hue 5 reaches from -9, wrapped to 351, up to 20.
        // The proportions therefore add up to about 30 and not to 1.
        for (int i = hue - 14; i < hue + 16; i++) hueExcitedProportions[size_t(sanitizeDegreesInt(i))] += proportion;
    }

    // The reference ranks the colours (stable sort by score, highest first) and then picks up to four
    // of distinct hues; the first pick is always the first ranked, so the best score is the seed.
    std::optional<Argb> best;
    double bestScore = 0;
    for (size_t i = 0; i < colorsHct.size(); i++) {
        const Hct& hct = colorsHct[i];
        // Rounding may give 360, for a hue of 359.6 for instance, and the wrap turns that into
        // slot 0.
        const double proportion = hueExcitedProportions[size_t(sanitizeDegreesInt(int(jsRound(hct.hue))))];
        // Nearly grey colours and hues with at most one percent around them cannot become the
        // seed, however many pixels the grey ones have.
        if (hct.chroma < cutoffChroma || proportion <= cutoffExcitedProportion) continue;
        const double proportionScore = proportion * 100.0 * weightProportion;
        const double chromaWeight = hct.chroma < targetChroma ? weightChromaBelow : weightChromaAbove;
        // A proportion of 0.5 counts 35 points. A chroma of 60 adds (60 - 48) * 0.3 = 3.6, while a
        // chroma of 20 takes off 28 * 0.1 = 2.8, so the share of the hue usually outweighs the
        // chroma.
        const double score = proportionScore + (hct.chroma - targetChroma) * chromaWeight;
        // The strict comparison keeps the earlier of two equal scores, as a stable sort would; the
        // order of the colours from the quantizer thus decides ties.
        if (!best || score > bestScore) {
            best = colors[i].first;
            bestScore = score;
        }
    }
    // Taken when every colour is too grey or too rare, and also for an empty list, where the loop
    // above does not run.
    return best.value_or(fallbackColor);
}

Argb sourceColorFromPixels(const std::vector<Argb>& pixels) {
    return bestScoringColor(quantizeCelebi(pixels, 128));
}

// ---- dark tonal-spot scheme at standard contrast ----------------------------------------------

namespace {

constexpr double contrastLevel = 0.0;

struct ContrastCurve {
    double low, normal, medium, high;
    // Interpolates between the four given ratios, with the levels -1, 0, 0.5 and 1 as their
    // places. At the contrastLevel of 0 used here the result is the second number, normal.
    double get(double level) const {
        if (level <= -1.0) return low;
        if (level < 0.0) return lerp(low, normal, (level - (-1)) / 1);
        if (level < 0.5) return lerp(normal, medium, (level - 0) / 0.5);
        if (level < 1.0) return lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};

// The order of the arguments does not matter, as the larger value goes on top. White over black
// gives (100 + 5) / (0 + 5) = 21, the largest possible ratio, and equal values give 1.
double ratioOfYs(double y1, double y2) {
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double toneA, double toneB) {
    return ratioOfYs(yFromLstar(clampDouble(0.0, 100.0, toneA)), yFromLstar(clampDouble(0.0, 100.0, toneB)));
}

double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1;
    const double value = lstarFromY(lightY) + 0.4;
    return value < 0 || value > 100 ? -1 : value;
}

double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double lightY = yFromLstar(tone);
    // Mirrors lighterTone. If the ratio cannot be reached, this luminance falls below zero, its
    // tone does as well, and the range check at the end returns -1.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1;
    const double value = lstarFromY(darkY) - 0.4;
    return value < 0 || value > 100 ? -1 : value;
}

// Replaces the -1 by the extreme tone, so the caller gets a usable tone that may miss the ratio.
// foregroundTone measures the ratios again for this reason.
double lighterUnsafe(double tone, double ratio) {
    const double safe = lighterTone(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double darkerUnsafe(double tone, double ratio) {
    const double safe = darkerTone(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

bool tonePrefersLightForeground(double tone) { return jsRound(tone) < 60.0; }

double foregroundTone(double bgTone, double ratio) {
    const double lighter = lighterUnsafe(bgTone, ratio);
    const double darker = darkerUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    // On a background that rounds to below 60 the lighter tone wins if it reaches the ratio or at
    // least matches the darker one. It also wins when both miss the ratio by nearly the same
    // amount, which keeps light text on mid tones instead of flipping for a tiny gain. On lighter
    // backgrounds the darker tone has the first claim.
    if (tonePrefersLightForeground(bgTone)) {
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// The tone of the farther role of a tone-delta pair of polarity "nearer" (2021 colour spec) in a dark
// scheme, both roles measured against the background tone.
double fartherToneOfPair(double nTone, double fTone, double bgTone, const ContrastCurve& nearerCurve,
                         const ContrastCurve& fartherCurve, double delta, bool stayTogether) {
    const double expansionDir = 1; // dark
    const double nContrast = nearerCurve.get(contrastLevel);
    const double fContrast = fartherCurve.get(contrastLevel);
    // Each role is first made to reach its own contrast with the background, and only then is the
    // distance between the two looked at; the other order could undo the distance.
    if (ratioOfTones(bgTone, nTone) < nContrast) nTone = foregroundTone(bgTone, nContrast);
    if (ratioOfTones(bgTone, fTone) < fContrast) fTone = foregroundTone(bgTone, fContrast);
    if ((fTone - nTone) * expansionDir < delta) {
        fTone = clampDouble(0, 100, nTone + delta * expansionDir);
        // The far role is moved first. The near role gives way only if the far one hit the limit:
        // with near 95 and delta 10, far stops at 100 and near goes back to 90.
        if ((fTone - nTone) * expansionDir < delta) nTone = clampDouble(0, 100, fTone - delta * expansionDir);
    }
    // Tones from 50 up to 60 are avoided for both roles. Moving the near one to 60 may bring it
    // too close to the far one, so the far one is raised along with it where needed.
    if (50 <= nTone && nTone < 60) {
        nTone = 60;
        fTone = std::max(fTone, nTone + delta * expansionDir);
    } else if (50 <= fTone && fTone < 60) {
        if (stayTogether) {
            nTone = 60;
            fTone = std::max(fTone, nTone + delta * expansionDir);
        } else {
            fTone = 60;
        }
    }
    return fTone;
}

// The tone of a role with one background and no pair.
double toneOverBackground(double tone, double bgTone, const ContrastCurve& curve, bool isBackground) {
    const double desiredRatio = curve.get(contrastLevel);
    // A tone that already has enough contrast is left as it is; the ratio is a minimum and not a
    // target.
    if (ratioOfTones(bgTone, tone) < desiredRatio) tone = foregroundTone(bgTone, desiredRatio);
    if (isBackground && 50 <= tone && tone < 60) tone = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
    return tone;
}

Argb averageArgb(Argb argb1, Argb argb2) {
    const int red = int(jsRound((redFromArgb(argb1) + redFromArgb(argb2)) / 2.0));
    const int green = int(jsRound((greenFromArgb(argb1) + greenFromArgb(argb2)) / 2.0));
    const int blue = int(jsRound((blueFromArgb(argb1) + blueFromArgb(argb2)) / 2.0));
    return argbFromRgb(red, green, blue);
}

// A tonal palette's colour of a tone.
Argb paletteTone(double hue, double chroma, double tone) {
    const bool isYellow = hue >= 105 && hue < 125;
    // The palette takes tone 99 of yellow hues as the mean of its neighbours. The two inner calls
    // ask for 98 and 100, so the recursion ends after one step.
    if (tone == 99 && isYellow) return averageArgb(paletteTone(hue, chroma, 98), paletteTone(hue, chroma, 100));
    return argbFromHct(hue, chroma, tone);
}

} // namespace

// Only the hue of the seed is used; chroma and tones are set here, so a pale and a vivid seed of
// the same hue give the same pair.
SchemeColors darkSchemeColors(Argb seed) {
    // Tonal spot: the secondary palette keeps the seed's hue at chroma 16.
    const double hue = hctFromArgb(seed).hue;
    constexpr double secondaryChroma = 16.0;
    // Roles of a dark scheme: surface bright (the highest surface) 24; secondary container 30 and
    // secondary 80, a pair 10 apart; on-secondary 20 over the secondary.
    const double surfaceBrightTone = ContrastCurve{24, 24, 29, 34}.get(contrastLevel);
    // The tones pass through unchanged at this contrast level: 80 over 24 has a ratio of 6.8,
    // above the 4.5 asked for, and lies 50 above the container's 30. The result is 80.
    const double secondaryTone = fartherToneOfPair(30, 80, surfaceBrightTone, ContrastCurve{1, 1, 3, 4.5},
                                                   ContrastCurve{3, 4.5, 7, 7}, 10, false);
    // Tone 20 against 80 has a ratio of 7.7, above the 7 asked for, so 20 stays. Raising the
    // normal value of this curve past 7.7 would start to move the tone.
    const double onSecondaryTone = toneOverBackground(20, secondaryTone, ContrastCurve{4.5, 7, 11, 21}, false);
    return {paletteTone(hue, secondaryChroma, secondaryTone), paletteTone(hue, secondaryChroma, onSecondaryTone)};
}

// ---- pictures ---------------------------------------------------------------------------------

std::optional<std::vector<Argb>> decodeCoverPixels(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maxPictureBytes) return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // Asks the reader for the dimensions before the picture is decoded, so an oversized one is
    // refused before memory for its pixels is needed. The product is formed in 64 bits because two
    // large ints could overflow. A format that does not report its size is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > maxCoverPixels) return std::nullopt;
    // Scaling while reading keeps the quantizer's work small. A very long and thin picture would
    // shrink to zero on its short side, and the 1 x 1 minimum prevents that.
    if (size.width() > coverSampleSide || size.height() > coverSampleSide)
        reader.setScaledSize(size.scaled(coverSampleSide, coverSampleSide, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // The loop below reads each scan line as QRgb values, which holds for this 32-bit format but
    // not for whatever format the reader returned. Colours are not premultiplied with alpha in it.
    image = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<Argb> pixels;
    pixels.reserve(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) == 255) pixels.push_back(line[x]);
    }
    // May be an empty list if no pixel is fully opaque. That is not the failure case: the caller
    // goes on, and the scheme is built from the fallback seed.
    return pixels;
}

// None means that the picture could not be read or exceeded a limit, so the caller can keep the
// colours it has.
std::optional<SchemeColors> schemeColorsFromCover(const QByteArray& bytes) {
    const std::optional<std::vector<Argb>> pixels = decodeCoverPixels(bytes);
    if (!pixels) return std::nullopt;
    return darkSchemeColors(sourceColorFromPixels(*pixels));
}

} // namespace material
