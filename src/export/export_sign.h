// Signing of exported files with the unit's OpenPGP key.
#pragma once

// A detached signature of file into sig; 0, or -1 (also while no signer
// is built: the least form signs nothing).
int SIGN_GPGSignFile(const char* file, const char* sig);
