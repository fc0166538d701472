// Signing of export files: an OpenPGP detached signature beside each file,
// made with the unit's key, and the unit's public key file for checking
// them.
#pragma once

#include <cstdint>

// Regular files of dir (subfolders too when recursive), leaving out names
// whose extension begins with ".sig", ".txt" or ".gpg"; 0 when dir does not
// open.
int EXP_GetTotalFileCount(const char* dir, int recursive);
// Signs those files; *total is their count from EXP_GetTotalFileCount and
// *signed_count counts the files signed so far. The number of files that
// failed (0: all signed); -1 when *total is below 1 or dir does not open.
int EXP_SignDir(uint32_t sig_type, const char* dir, int recursive, int* total, int* signed_count);
// Writes the unit's public key file into dir: 0, or -1 or GnuPG's status.
int SIGN_GetPublicKeyFile(const char* dir);
// A detached signature of file into sig: 0, or -1.
int SIGN_GPGSignFile(const char* file, const char* sig);
