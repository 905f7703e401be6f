/*
 * Exports Crusher::Plugin through ZEM_EXPORT_PLUGIN, which the included zem entry header supplies.
 */
#include "bitgrind.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(Crusher::Plugin)
