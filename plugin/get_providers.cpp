/*
 * Builds a new list on each call, holding one newly made provider.
 */
#include "plugin/get_providers.h"

#include "plugin/kv7120pd9hx2_provider.h"

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<KV7120PD9HX2Provider>());
  return providers;
}
