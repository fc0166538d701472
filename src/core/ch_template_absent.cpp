// Least form until the encoder start-up lands: the boards keep their own set-up.
#include "core/ch_template.h"

void DVR_SetChannelTemplate(StateDesc*) {}
