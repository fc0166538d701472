// The program's own DNS resolver: A and MX lookups over UDP to the name
// servers of "/etc/resolv.conf", nothing cached between calls.
//
// Results go in the caller's 10 zeroed 8-byte entries. Results: 0 found,
// -1 no usable reply (or refused input), -2 the query could not be sent.
// A reply counts only when it carries our random ID, the response bit and
// our question, and comes from the server's port 53 (the socket is
// connected), so an off-path sender cannot feed addresses to the callers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "common/dns_entry.h"

constexpr int DNS_MAX_SERVERS = 4;
constexpr int DNS_QUERY_MAX = 512;

int DNS_GetA(const char* name, DNS_Entry* entries);
int DNS_GetMX(const char* name, DNS_Entry* entries);
int DNS_GetNameServer(char servers[DNS_MAX_SERVERS][16]);

int DNS_GetAviaNameServer(const char* server, const char* name, DNS_Entry* entries);
int DNS_GetMXviaNameServer(const char* server, const char* name, DNS_Entry* entries);
// The attempts of one query on a socket connected to the server's port 53,
// sharing one 6-s budget.
int DNS_SendAQuery(int fd, const struct sockaddr_in* server, const char* name, DNS_Entry* entries);
int DNS_SendMXQuery(int fd, const struct sockaddr_in* server, const char* name, DNS_Entry* entries);

// Writes the query (ID 0; the sender stamps its own) into packet; its
// length, or -1 for an empty label, a label over 63 bytes or no room.
int DNS_BuildQuery(const char* name, uint8_t* packet, size_t cap, int qtype);
int DNS_ParserA(const uint8_t* reply, int len, DNS_Entry* entries);
int DNS_ParserMX(const uint8_t* reply, int len, DNS_Entry* entries);
