#include "store/store_install.h"

#include "common/config_ops.h"
#include "store/purge.h"

void STORE_InstallOps() { CFG_StoreOps()->set_purge_stop_file_no = set_purge_stop_file_no; }
