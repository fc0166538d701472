// Least form of the mail worker until it is built: no mail is queued.
#include "net/mail.h"

int Mail_AddQueue(const MailContent*) { return 0; }
void Mail_Destroy() {}
int Mail_Create(const void*) { return 0; }
