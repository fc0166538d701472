// The "IP Camera" sub-page of "Camera Setup": a channel's connection record,
// the start and stop of its stream, the search for cameras on the LAN, the
// camera's own settings and its stream statistics.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// The IP items' part of the camera page's callback; -1 when the record is
// none of them.
int32_t MENU_IpCamEvent(int mon, int event, StateDesc* sd, OptDesc* opt);

// While a channel streams its connection cannot be edited and its status
// can be read; while it is stopped, the reverse.
void MENU_IpCamStreamRule(int mon, StateDesc* sd, int ch);
