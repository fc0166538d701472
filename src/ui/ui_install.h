// The user interface's rows in the ops tables of the layers below it.
#pragma once

void UI_InstallOps();
