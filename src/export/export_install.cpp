#include "export/export_install.h"

// The AVI writer and the optical-disc queries are called downward only; the
// export job's rows in the interface's and the core's tables join here
// when the job is built.
void EXPORT_InstallOps() {}
