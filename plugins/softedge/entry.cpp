/*
 * Exports Clipper::Plugin, the Softedge soft clipper with DC removal, as this module's plug-in.
 */
#include "softedge.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(Clipper::Plugin)
