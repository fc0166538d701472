// Least form until the camera drivers are built: no model has a driver.
#include "ipcam/rtsp_model.h"

int RTSP_GetInfoViaModel(RTSP_ClientContext*) { return -1; }
int RTSP_QuelorGetFamily(int) { return 0; }
