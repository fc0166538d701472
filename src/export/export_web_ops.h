// What the export asks of the web layer above it, filled by that layer
// when it starts.
#pragma once

struct tExportWebOps {
  // The "Date Display Mode", "Time Display Mode" and "Date/Time Order"
  // settings: 0, or -1 (the three outputs 0) when they cannot be read.
  int (*RMT_GetDateTimeFormat)(int* date_mode, int* time_mode, int* order);
};
tExportWebOps* EXP_WebOps();
