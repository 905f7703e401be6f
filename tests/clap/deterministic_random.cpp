// Choralis draws its LFO rate from the platform's random source, once per
// instance, so that instances drift apart. Two builds compared bit for bit must
// draw the same: the plug-ins bind to this definition, which the executable
// exports, and every draw gives the same number.
#include <random>

unsigned int std::random_device::_M_getval() { return 0x9E3779B9u; }
