// Least form until folder attributes land: nothing is locked, and the caller
// is told so.
#include "core/folder_attr.h"

int DVR_UpdateFolderAttr(int, file_db_node*) { return 1; }
