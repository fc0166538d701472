// The router port check: a remote check server (the default DDNS service's
// host, TCP port 23) is asked to connect back to this unit's public address
// on a port, and answers with one of three 11-character words.
#pragma once

#include <cstdint>

constexpr int kRouterCheckPort = 23;
constexpr int kRouterRequestLen = 12;
constexpr int kRouterReplyLen = 11;

// 0 reachable, -1 the connection to the server failed, -2 the request was
// not sent, -3 not reachable, -4 the server is overloaded, -5 a reply of
// another length or content, -6 no reply in time (the board setting
// "router.reply_wait", 30 s), -7 the server's name did not resolve.
int32_t CheckPortByApServer(uint16_t port);

// The request: "@2", the port low byte first, the time most significant
// byte first, three zero bytes and the check byte.
void ROUTER_BuildRequest(uint16_t port, uint32_t now, uint8_t req[kRouterRequestLen]);
// The XOR over bytes 0-10 of a request beginning with "@2"; 0 for any other.
uint8_t ROUTER_CheckByte(const uint8_t* req);
// The result a reply of len bytes stands for: 0, -3, -4 or -5.
int ROUTER_ReplyResult(const char* reply, int len);
// Sends all len bytes, waiting for the socket to take each piece (30 s):
// 1 all sent, -1 not, 0 nothing to send.
int ROUTER_NetSend(int fd, const void* buf, int len);
// 1 when fd can be written within 30 s, 0 on time-out, -1 on error.
int ROUTER_WaitWritable(int fd);
// 1 when fd can be read within seconds (0: no wait), 0 on time-out, -1 on error.
int ROUTER_WaitReadable(int fd, int seconds);
// A TCP socket connected to host (dotted text) and port, or -1.
int ROUTER_TcpConnect(const char* host, uint16_t port);
