// Hiding or showing a menu item by its English label for this unit's model
// and brand, as the board asks when it learns what its outputs can do.
#pragma once

// Sets (1) or clears (0) the unit's hidden bit of the one record that
// carries label. 0; -1 when no record or more than one carries it (nothing
// is changed then: a label shared by two items names neither).
int MENU_SetOptHidden(const char* label, int hidden);
