// Least form of the export signing until it is built: no file is counted
// and nothing can be signed, so every signed export reports its failure.
#include "export/export_sign.h"

int EXP_GetTotalFileCount(const char*, int) { return 0; }
int EXP_SignDir(uint32_t, const char*, int, int*, int*) { return -1; }
int SIGN_GetPublicKeyFile(const char*) { return -1; }
int SIGN_GPGSignFile(const char*, const char*) { return -1; }
