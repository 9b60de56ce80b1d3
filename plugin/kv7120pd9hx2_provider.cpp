/*
 * Each create call allocates a new device, which the caller must delete.
 */
#include "plugin/kv7120pd9hx2_provider.h"

#include "device/kv7120pd9hx2.h"

KV7120PD9HX2Provider::~KV7120PD9HX2Provider() = default;

SMDSPDevice* KV7120PD9HX2Provider::create() const {
  return new KV7120PD9HX2();
}
