#include "export/export_sign.h"

int SIGN_GPGSignFile(const char*, const char*) { return -1; }
