// A shared library with neither VSTPluginMain nor main: loadable, but no plug-in.
extern "C" __attribute__((visibility("default"))) int zem_not_a_plugin() { return 42; }
