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
// The writer's open file: set once its pair is open, cleared (kRnodeNoFile)
// when it closes or the open fails.
constexpr uint64_t kRnodeNoFile = ~uint64_t{0};
void RNODE_SetOpenFile(uint64_t n);
uint64_t RNODE_OpenFile();
// The writer has put frames on the disk (or opened or closed a file).
void RNODE_NoteWritten();
// A reader at the end of the writer's open file n waits up to ms for the
// writer's next frames. true when the writer wrote or n is no longer open.
bool RNODE_WaitWritten(uint64_t n, int64_t ms);
// Files of the node a reader may open: its closed files, and the writer's
// open file when it follows them in this node. Readers skip a file that is
// gone, so a count taken just before a close or an open stays safe.
unsigned RNODE_Files(const file_db_node* n);
// Marks the newest node starting at or before normal file n as holding an event.
void RNODE_MarkEvent(uint64_t n);
