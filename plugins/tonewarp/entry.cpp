/*
 * Exports Pitch::Plugin, the Tonewarp crossfaded-grain pitch shifter, as this module's plug-in.
 */
#include "tonewarp.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(Pitch::Plugin)
