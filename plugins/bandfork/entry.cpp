/*
 * Exports the Bandfork plug-in's entry point through the zem entry macro.
 */
#include "bandfork.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(BandFork::Plugin)
