/*
 * Exports the three-voice ensemble Ensemble::Plugin through ZEM_EXPORT_PLUGIN from the zem entry
 * header.
 */
#include "choralis.hpp"

#include "zem/entry.hpp"

ZEM_EXPORT_PLUGIN(Ensemble::Plugin)
