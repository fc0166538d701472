// The network layer's rows in the tables of the layers below it, filled by
// the program before the start-up (the configuration store may write the
// interfaces file before the network starts).
#pragma once

void NET_InstallOps();
