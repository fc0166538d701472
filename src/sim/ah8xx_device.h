// The stand-in AH840/AH844 chips: encoder devices "/dev/ah844ve%d" and
// decoder devices "/dev/ah844vd%d" (n below "ah8xx.chips"; decoders only
// for kind 4).
#pragma once

int SIM_RegisterAh8xxChips();
