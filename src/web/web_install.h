// The web layer's rows in the ops tables of the layers below it.
#pragma once

void WEB_InstallOps();
