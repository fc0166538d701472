// Signing of export files: an OpenPGP detached signature beside each file,
// made with the unit's key, and the unit's public key file for checking
// them.
#pragma once

#include <cstdint>

// The key's passphrase is this setting's text followed by the 12 MAC
// digits; the file is root-only and the text has a built-in default.
constexpr const char* kSignPassphraseFile = "/mtd0/etc/sign_passphrase";
constexpr const char* kSignPassphraseDefault = "hvrExportKey";
// The key ring gpg is pointed at (never the host's).
constexpr const char* kSignKeyHome = "/mtd1/.gnupg";

// Regular files of dir (subfolders too when recursive), leaving out names
// whose extension begins with ".sig", ".txt", ".kml" or ".gpg" (the files
// the signer leaves unsigned); 0 when dir does not open.
int EXP_GetTotalFileCount(const char* dir, int recursive);
// Signs those files; *total is their count from EXP_GetTotalFileCount and
// *signed_count counts the files signed so far. The number of files that
// failed (0: all signed); -1 when *total is below 1 or dir does not open.
int EXP_SignDir(uint32_t sig_type, const char* dir, int recursive, int* total, int* signed_count);
// Writes the unit's public key file into dir: 0, or -1 or GnuPG's status.
int SIGN_GetPublicKeyFile(const char* dir);
// A detached signature of file into sig: 0, or GnuPG's status or -1.
int SIGN_GPGSignFile(const char* file, const char* sig);
// Ends the agent gpg started for the key ring: it would outlive the
// program. Called once a run of signatures is done.
void SIGN_StopAgent();
// The eth0 MAC as 12 upper-case hexadecimal digits (13 bytes): 0 or -1.
int SIGN_TestGetMAC(char* out);
// form 1: the last four bytes as 8 digits; form 2: "%02X:" for each of the
// six bytes; any other form: 12 digits. 0 or -1.
int EXP_TestGetMAC(int form, char* out);
