// The RAID controller behind the SATA ports.
#pragma once

// The RAID level of the volume a disk belongs to, -1 in none.
int JMB393_GetDiskRaidLevel(const char* device);
// 1 when a scan finds a RAID controller, else 0.
int JMB393_CheckRaidSupport();
