// What the mail sender asks of the modules above it; their owners fill the
// rows when the program starts.
#pragma once

struct tExpInfo;  // the export module's request

struct tMailUpOps {
  // Generates the request's clip into a work folder of its own, in the
  // caller's thread: 0, or -1 (no clip).
  int (*EXP_GenDirect)(tExpInfo* info);
};
tMailUpOps* MAIL_UpOps();
void MAIL_ResetUpOps();
