// Shared between the list's own files.
#pragma once

#include "store/file_list.h"

// list_load_disk that also says whether a device error cut the disk short.
int STORE_LoadDisk(const char* mount_point, file_db_node** head, file_db_node** tail, bool* partial);
// Unlinks and frees every node of a private list.
void STORE_FreeList(file_db_node** head, file_db_node** tail);
