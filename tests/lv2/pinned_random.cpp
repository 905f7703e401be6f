// Choralis draws a random LFO rate factor for each instance, so no two instances
// render the same bits. This definition takes the place of the standard
// library's entropy read for every library loaded into this test process (the
// executable exports it, and the plug-ins reach the standard library through
// the dynamic linker): every instance then draws the same factor, whatever its
// format, and renderings can be compared bit for bit.
#include <random>

std::random_device::result_type std::random_device::_M_getval() { return 0x5EED5EEDu; }
