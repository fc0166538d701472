# The layer table: for each folder of src/, the folders its files may include
# and its library may link. Arrows run downward only; a folder not listed
# here may not be included by anyone. scripts/layer_check.py reads this file,
# so keep one set() per folder, on one line.
set(DVR_LAYERS hal common disk net board store core ui serial ipcam export menu web)
set(DVR_LAYER_hal    "")
set(DVR_LAYER_common hal)
set(DVR_LAYER_disk   common hal)
set(DVR_LAYER_net    common hal)
set(DVR_LAYER_board  disk net common hal)
set(DVR_LAYER_store  board disk net common hal)
set(DVR_LAYER_core   store board disk net common hal)
set(DVR_LAYER_ui     core store board disk net common hal)
set(DVR_LAYER_serial ui core store board disk net common hal)
set(DVR_LAYER_ipcam  ui core store board disk net common hal)
set(DVR_LAYER_export serial ipcam ui core store board disk net common hal)
set(DVR_LAYER_menu   export serial ipcam ui core store board disk net common hal)
set(DVR_LAYER_web    menu export serial ipcam ui core store board disk net common hal)
# The stand-in board sits beside the product: it may reach any product
# folder, and only app, tools, tests and bench link it.
set(DVR_LAYER_sim    web menu export serial ipcam ui core store board disk net common hal)
set(DVR_LAYER_app    sim web menu export serial ipcam ui core store board disk net common hal)
