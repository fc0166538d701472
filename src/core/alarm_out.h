// The alarm outputs: relays driven from the alarm and disk conditions.
#pragma once

// Re-evaluates the relays from the current alarm conditions.
int DVR_RelayOutControl();
