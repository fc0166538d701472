// The traffic shaper devices shaper0 to shaper4: no current kernel has the
// driver, so the board answers their requests and journals each one
// ("shaper attach shaper0 eth0", "shaper speed shaper0 384000").
#pragma once

// Registers the five stand-ins with the hal's interface requests. Idempotent.
void SIM_RegisterShapers();
