// The record writer's hold on the record-file list: the node of the folder
// being written. Every list change the writer makes goes through here.
#pragma once

#include <cstdint>

struct file_db_node;

// Appends a new recording node for folder dir of mount m starting at file n;
// mode 1 clears the recording bit of the old tail. 0, or -1.
int RNODE_Start(int32_t dir, int m, uint64_t n, int mode);
// A whole frame at time t: first sets the node's start time, else its final time.
void RNODE_Frame(uint32_t t, bool first);
// A file of the node was closed: counts it; without keep forgets the node.
void RNODE_Close(bool keep);
void RNODE_Forget();
file_db_node* RNODE_Current();
// Marks the newest node starting at or before normal file n as holding an event.
void RNODE_MarkEvent(uint64_t n);
