/*
 * Exports Delay::Plugin, declared in echolane.hpp, as this module's plug-in through the zem entry
 * macro.
 */
#include "echolane.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(Delay::Plugin)
