// The user interface's rows in the ops tables of the layers below it.
#pragma once

void UI_InstallOps();
// The on-screen display's rows (record status, channel information, state
// texts and indicators); UI_InstallOps runs it.
void UI_InstallOsdOps();
