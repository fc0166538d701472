// The qoRecord rates and the disk size the estimates use. They come with
// the qoRecord and per-camera pages; until then they change nothing.
#pragma once

struct StateDesc;

int ShowBitrate_QORecord();
int update_disk_size(StateDesc* sd, int force);
