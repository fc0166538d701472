// The menu pages' rows in the ops tables of the layers below them.
#pragma once

void MENU_InstallOps();
