// The interfaces file "/mtd1/interfaces": one stanza per record.
#pragma once

#include "common/net_if_record.h"

// Writes rec's stanza to rec->fd; 1 written, -1 on failure.
int set_interface(tNetIfRecord* rec);
// Writes the whole file from the running block (eth0 by its DHCP bit, eth1
// at its fixed address when the unit has one), replaced whole.
int DVR_WriteInterfacesFile();
