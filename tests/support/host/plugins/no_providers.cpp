// A shared library that is no plug-in: it has no get_providers.
extern "C" __attribute__((visibility("default"))) int kv_not_a_plugin() {
  return 0;
}
