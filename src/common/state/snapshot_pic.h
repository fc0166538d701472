// The latest snapshot picture of the secondary stream: written by the record
// thread, read and cleared by the DSP boards' query. Pointer and size change
// together under one small lock, so a reader never sees one without the other.
#pragma once

#include <cstdint>

void SNAP_Publish(const uint8_t* pic, uint32_t size);
// The pair as one unit; {nullptr, 0} when none.
struct SnapPic {
  const uint8_t* pic;
  uint32_t size;
};
SnapPic SNAP_Get();
void SNAP_Clear();
