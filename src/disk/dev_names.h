// Device node names: SCSI generic nodes, device numbers to names, drive
// letters, and the partition-table signature check.
#pragma once

// "/dev/sg%d", or "/dev/sg%c" ('a' + n); "/dev/sgxx" past 'z'. buf: 10+ chars.
int Dev_MakeDevName(char* buf, int num, int numeric);
// 0 written; 1 minor beyond the row; -1 unknown major.
int Dev_ConvertMajorMinor(int major, int minor, char* out);
// Appends the drive letters of index to text ("a", "z", "aa" ...).
void Dev_AppendDriveLetters(int index, char* text, int cont);
// 0 signature 0x55 0xAA; 1 none (or seek failed); 2 read failed; -1 no node.
int Dev_CheckPartition(const char* dev);

// The ordered device node table discovery walks (61 names).
constexpr int kDevNodeCount = 61;
const char* Dev_NodeName(int i);
