// Disk capacity and record time: the recording space of the mounted disks
// less the reserves, and how many hours the unit can still record at its
// record settings and schedule, as the texts of "Total Size", "Free Size",
// "Avail. Rec Time" and "Est. Rec Period", the system information row and
// the web pages' texts.
#pragma once

struct StateDesc;
struct OptDesc;

// Computes and writes every text; when item is one of the four, copies its
// text into the display-text buffer (the display-text event's caller holds
// text_buf_mu). Item may be null. 0.
int update_disk_size(StateDesc* sd, OptDesc* item);

// The four texts in the order above (0-3), and the "free/total" row of the
// system information.
const char* MENU_DiskSizeText(int which);
const char* MENU_DiskCapacityText();
