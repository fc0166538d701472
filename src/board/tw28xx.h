// The TW28xx video decoders.
#pragma once

// 0 when TW2864 chips were detected, else -1.
int tw2864_check();
