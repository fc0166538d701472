// Least form of the command handling of messages from the front end until
// it lands: each command is logged and nothing else happens.
#include "common/debug_print.h"
#include "ui/ipc_link.h"

int IPC_Command_Action(tIPC_Endpoint* ep, StateDesc*, const tIPC_Header* hdr, const tIPC_DataToServ*) {
  COM_DBG("[%s]: command 0x%08x (%s) part %d/%d\n", ep->path, hdr->command, IPC_CommandName(hdr->command),
          hdr->part, hdr->parts);
  return 0;
}
