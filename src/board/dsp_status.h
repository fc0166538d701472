// The DSP boards' status as the playback road reads it.
#pragma once

// The decode status of the DSP boards: 14 when a decoder reports an error.
int DVR_QueryDspStatus();
