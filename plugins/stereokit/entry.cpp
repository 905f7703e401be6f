/*
 * Exports StereoKit::Plugin, the Stereokit channel utility that reports latency, as this module's
 * plug-in.
 */
#include "stereokit.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(StereoKit::Plugin)
