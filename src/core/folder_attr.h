// Locking a recording against overwrite: the read-only bit of every file of
// a folder and the lock flag of its list node.
#pragma once

struct file_db_node;

// 0 done; 1 when the folder table could be opened but not mapped, or could
// not be reached at all.
int DVR_UpdateFolderAttr(int lock, file_db_node* node);
