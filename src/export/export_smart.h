// The board's smart search reads recorded frames through the export's
// normal reader.
#pragma once

// Fills the search's reader rows with the export's adapters.
void EXP_InstallSmartReader();
