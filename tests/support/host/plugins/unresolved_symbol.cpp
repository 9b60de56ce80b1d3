// A plug-in that needs a symbol no process provides: loading it must fail at once.
extern "C" int kv_missing_symbol();
extern "C" __attribute__((visibility("default"))) int get_providers() {
  return kv_missing_symbol();
}
