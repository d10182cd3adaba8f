// The easing curves. Every comparison is strict, as the tween values of old games depend on it.
#include "display/Easing.h"

#include <cmath>

namespace veltane {

namespace {

// Single-precision values of pi/2, pi and 2 pi, kept exactly.
constexpr double kHalfPi = 1.5707963705062866;
constexpr double kPi = 3.1415927410125732;
constexpr double kTwoPi = 6.2831854820251465;
constexpr double kBackDefault = 1.7015800476074219;
constexpr double kBackInOutFactor = 1.524999976158142;
constexpr double kElasticPeriod = 0.30000001192092896;
constexpr double kElasticInOutPeriod = 0.45000001788139343;

// a is the amplitude actually used, p the period and k the phase shift of the sine.
struct Elastic {
    double a;
    double p;
    double k;
};

// A zero period falls back to d times the default factor. A zero amplitude, or one below
// |trunc(c)|, becomes c with phase p/4. Otherwise the phase is p/2π·asin(c/a); for example, c 50
// with amplitude 80 uses asin(0.625).
Elastic elasticParameters(double c, double d, double amplitude, double period, double defaultFactor) {
    Elastic e;
    e.p = period != 0 ? period : d * defaultFactor;
    e.a = amplitude;
    if (e.a == 0 || std::fabs(std::trunc(c)) > e.a) {
        e.a = c;
        e.k = e.p / 4;
    } else {
        e.k = e.p / kTwoPi * std::asin(c / e.a);
    }
    return e;
}

} // namespace

// u is the progress t/d, and the curve is four parabolic pieces. Each comparison is strict, so a u
// exactly on a boundary falls into the next piece.
double easeOutBounce(double t, double b, double c, double d) {
    double u = t / d;
    if (u < 0.3636363744735718)
        return c * 7.5625 * u * u + b;
    if (u < 0.7272727489471436) {
        double v = u - 0.5454545617103577;
        return c * (7.5625 * v * v + 0.75) + b;
    }
    if (u < 0.9090909361839294) {
        double v = u - 0.8181818127632141;
        return c * (7.5625 * v * v + 0.9375) + b;
    }
    double v = u - 0.9545454382896423;
    return c * (7.5625 * v * v + 0.984375) + b;
}

// The in-bounce mirrors the out-bounce in both time and value: c minus the out value at d - t.
double easeInBounce(double t, double b, double c, double d) {
    return c - easeOutBounce(d - t, 0, c, d) + b;
}

// t is the time, b the start, c the change and d the duration. s is the back overshoot, where
// amplitude 0 selects kBackDefault.
double ease(int code, double t, double b, double c, double d, double amplitude, double period) {
    const double u = t / d;
    // h is progress on a half-duration scale. In-out curves use their first half while h < 1.
    const double h = t / (d / 2);
    const double s = amplitude != 0 ? amplitude : kBackDefault;
    switch (code) {
    // Codes come in in, out, in-out triples: 1-3 quadratic, 4-6 cubic, 7-9 quartic, 10-12 quintic,
    // 13-15 exponential, 16-18 circular, 19-21 sine, 22-24 back, 25-27 elastic and 28-30 bounce.
    case 1:
        return c * u * u + b;
    case 2:
        return b - c * u * (u - 2);
    case 3: {
        if (h < 1)
            return c / 2 * h * h + b;
        double v = h - 1;
        return b - c / 2 * (v * (v - 2) - 1);
    }
    case 4:
        return c * u * u * u + b;
    case 5: {
        double v = u - 1;
        return c * (v * v * v + 1) + b;
    }
    case 6: {
        if (h < 1)
            return c / 2 * h * h * h + b;
        double v = h - 2;
        return c / 2 * (v * v * v + 2) + b;
    }
    case 7:
        return c * u * u * u * u + b;
    case 8: {
        double v = u - 1;
        return b - c * (v * v * v * v - 1);
    }
    case 9: {
        if (h < 1)
            return c / 2 * h * h * h * h + b;
        double v = h - 2;
        return b - c / 2 * (v * v * v * v - 2);
    }
    case 10:
        return c * u * u * u * u * u + b;
    case 11: {
        double v = u - 1;
        return c * (v * v * v * v * v + 1) + b;
    }
    case 12: {
        if (h < 1)
            return c / 2 * h * h * h * h * h + b;
        double v = h - 2;
        return c / 2 * (v * v * v * v * v + 2) + b;
    }
    case 13:
        // At t 0 the formula would give c·2^-10 + b, about c/1024 above the start, so b is
        // returned exactly.
        return t == 0 ? b : c * std::pow(2.0, 10 * (u - 1)) + b;
    case 14:
        // At t == d the formula would stop about c/1024 short of the end, so b + c is returned
        // exactly.
        return t == d ? b + c : c * (1 - std::pow(2.0, -10 * t / d)) + b;
    case 15:
        if (t == 0)
            return b;
        if (t == d)
            return b + c;
        if (h < 1)
            return c / 2 * std::pow(2.0, 10 * (h - 1)) + b;
        return c / 2 * (2 - std::pow(2.0, -10 * (h - 1))) + b;
    case 16:
        return b - c * (std::sqrt(1 - u * u) - 1);
    case 17: {
        double v = u - 1;
        return c * std::sqrt(1 - v * v) + b;
    }
    case 18: {
        if (h < 1)
            return b - c / 2 * (std::sqrt(1 - h * h) - 1);
        double v = h - 2;
        return c / 2 * (std::sqrt(1 - v * v) + 1) + b;
    }
    case 19:
        return c - c * std::cos(u * kHalfPi) + b;
    case 20:
        return c * std::sin(u * kHalfPi) + b;
    case 21:
        return b - c / 2 * (std::cos(t * kPi / d) - 1);
    case 22:
        return c * u * u * ((s + 1) * u - s) + b;
    case 23: {
        double v = u - 1;
        return c * (v * v * ((s + 1) * v + s) + 1) + b;
    }
    case 24: {
        // The in-out back curve scales the overshoot by kBackInOutFactor.
        double r = s * kBackInOutFactor;
        if (h < 1)
            return c / 2 * h * h * ((r + 1) * h - r) + b;
        double v = h - 2;
        return c / 2 * (v * v * ((r + 1) * v + r) + 2) + b;
    }
    case 25: {
        if (t == 0)
            return b;
        // The elastic endpoints are exact: b at t 0 and b + c when u reaches 1.
        if (u == 1)
            return b + c;
        Elastic e = elasticParameters(c, d, amplitude, period, kElasticPeriod);
        double v = u - 1;
        return b - e.a * std::pow(2.0, 10 * v) * std::sin((v * d - e.k) * kTwoPi / e.p);
    }
    case 26: {
        if (t == 0)
            return b;
        if (u == 1)
            return b + c;
        Elastic e = elasticParameters(c, d, amplitude, period, kElasticPeriod);
        return e.a * std::pow(2.0, -10 * u) * std::sin((u * d - e.k) * kTwoPi / e.p) + c + b;
    }
    case 27: {
        if (t == 0)
            return b;
        // h == 2 means t == d, so the in-out elastic curve ends exactly at b + c.
        if (h == 2)
            return b + c;
        Elastic e = elasticParameters(c, d, amplitude, period, kElasticInOutPeriod);
        double v = h - 1;
        if (h < 1)
            return b - 0.5 * e.a * std::pow(2.0, 10 * v) * std::sin((v * d - e.k) * kTwoPi / e.p);
        return 0.5 * e.a * std::pow(2.0, -10 * v) * std::sin((v * d - e.k) * kTwoPi / e.p) + c + b;
    }
    case 28:
        return easeInBounce(t, b, c, d);
    case 29:
        return easeOutBounce(t, b, c, d);
    case 30:
        // The first half runs the in-bounce at double speed over half the change. The second half
        // runs the out-bounce offset by c/2; t = d/4 gives half of easeInBounce(d/2) plus b.
        if (t < d / 2)
            return easeInBounce(2 * t, 0, c, d) * 0.5 + b;
        return easeOutBounce(2 * t - d, 0, c, d) * 0.5 + c * 0.5 + b;
    default:
        // Unknown codes are linear. For example, t 1, d 4, b 0 and c 100 give 25.
        return c * t / d + b;
    }
}

} // namespace veltane
