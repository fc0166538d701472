// Least form of the DSP status poll: the decode status query alone, so the
// playback road's restart on a decoder error works before the rest exists.
#include "board/dsp_status.h"

#include "board/spi_dsp.h"

int DVR_QueryDspStatus() { return SPI_QueryDecodeStatus(); }
