#pragma once

#include <cmath>

namespace zem::dsp {

// Decibels to a gain factor. 0.11513 rather than ln(10)/20: the suite's dB
// scale, kept so stored settings sound as they always did.
inline double db_to_gain(double db) { return std::exp(0.11513 * db); }

}  // namespace zem::dsp
