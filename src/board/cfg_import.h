// Configuration files on removable disks: listing them a page at a time and
// loading one into the running configuration.
//
// Contract:
// - SearchCfgFile(first, max, names): mounts the removable media, lists the
//   files of each top folder whose name is the model prefix, a middle part
//   of at most 31 characters and ".cfg" (any case), in name order, skips
//   the first `first` of them and lists at most min(max, 16): the middle
//   part goes into the next 32-byte slot of names. A name whose middle or
//   full path does not fit its field is skipped (logged) and not counted.
//   Unmounts everything; returns the count listed.
// - LoadCfgFile(index): index counts from the first of the last listing;
//   mounts that file's device again and loads it (LoadAllSpecifiedConfig).
//   The loader's result, or -1 (index outside the listing, the device does
//   not mount).
#pragma once

constexpr int kCfgListMax = 16;
constexpr int kCfgNameSlot = 32;
constexpr int kCfgPathField = 64;

int SearchCfgFile(int first, int max, char* names);
int LoadCfgFile(int index);
