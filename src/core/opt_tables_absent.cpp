// Least form until the brand option tables land: nothing is hidden.
#include "core/opt_tables.h"

// These empty bodies satisfy the linker for callers of core/opt_tables.h. A program can link them
// or the definitions in opt_builders.cpp and opt_tables.cpp, not both, as each function would then
// be defined twice. A builder added to the header and called needs a body here as well.
void DVR_HideRaidDisksItem() {}
void DVR_SetAlarmOutMask(StateDesc*) {}
void DVR_AdjustOptsBrand2_7(StateDesc*) {}
void DVR_AdjustOptsBrand254(StateDesc*) {}
void DVR_AdjustOptsBrand5(StateDesc*) {}
void DVR_AdjustOptsBrand6(StateDesc*) {}
void DVR_AdjustOptsBrand4(StateDesc*) {}
void DVR_HideUserInterfaceItem(StateDesc*) {}
void DVR_HideNasItems(StateDesc*) {}
void DVR_HideOptsNone(StateDesc*) {}
void DVR_HideOptsGeneral(StateDesc*) {}
void DVR_HideDeterrentItems(StateDesc*) {}
void DVR_AdjustOptsMostBrands(StateDesc*) {}
void DVR_SetDomeProtocolMasks(StateDesc*) {}
void DVR_HideAlarmOutInversion(StateDesc*) {}
void DVR_HideExternalEnable(StateDesc*) {}
void DVR_SetLanguageMask(StateDesc*) {}
void DVR_AdjustOptsBrand14(StateDesc*) {}
void DVR_RelabelOptsBrand239(StateDesc*) {}
void DVR_AdjustOptsModel16(StateDesc*) {}
void DVR_AdjustOptsBrand11(StateDesc*) {}
void DVR_HideAllIpPerCameraItem(StateDesc*) {}
