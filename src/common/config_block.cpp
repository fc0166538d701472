#include "common/config_block.h"

#include "common/config_default.h"

namespace {
// The running block starts as the factory image: a first start on an empty
// flash saves it as the defaults and loads it from there.
tDVRConfig factory_block() {
  tDVRConfig c;
  CFG_FactoryImage(&c);
  return c;
}
tDVRConfig g_config = factory_block();
}  // namespace

tDVRConfig* pCfg = &g_config;
