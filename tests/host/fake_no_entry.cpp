// A loadable library that is not a plug-in: it exports neither entry point.
extern "C" __attribute__((visibility("default"))) int zem_fake_not_a_plugin() { return 1; }
