/*
 * Exports SlopeCut::Plugin, the Slopecut stereo low- or high-pass filter, as this module's
 * plug-in.
 */
#include "slopecut.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(SlopeCut::Plugin)
