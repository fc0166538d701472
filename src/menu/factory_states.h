// The factory test program's interactive tests as UI states: the front
// panel's keys and LEDs (41) and the audio box's clips (44).
#pragma once

struct StateDesc;

// The items' entries, before the monitor switches to the test's state.
int MENU_FrontPanelTestEnter(int mon, StateDesc* sd);
int MENU_AudioBoxTestEnter(int mon, StateDesc* sd);
// Fills the two states' rows of the state routine table.
void MENU_InstallFactoryStates();
