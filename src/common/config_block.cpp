#include "common/config_block.h"

namespace {
tDVRConfig g_config{};
}  // namespace

tDVRConfig* pCfg = &g_config;
