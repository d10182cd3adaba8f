// The thirty-one easing curves of the tweens, selected by code (0 and unknown codes: linear).
#pragma once

namespace veltane {

// Value of the curve `code` at time t of a leg of length d that starts at b and changes by c.
// amplitude and period shape the back and elastic curves; 0 selects their defaults.
// The constants are the single-precision values the curves have always used.
double ease(int code, double t, double b, double c, double d, double amplitude, double period);

double easeOutBounce(double t, double b, double c, double d);
double easeInBounce(double t, double b, double c, double d);

} // namespace veltane
