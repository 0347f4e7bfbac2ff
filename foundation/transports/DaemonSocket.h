#pragma once

// Send-all and receive-all over the process-wide daemon transport, which the
// daemon connection sets while it is connected. They use the transport's
// socket directly, never a TLS link, and move at most 32,768 bytes per call.

#include <cstdint>

class NetTransport;

void SetDaemonTransport(NetTransport* transport);
NetTransport* GetDaemonTransport();

// True once all n bytes have moved (at once for n = 0). False when there is
// no usable transport (no socket, or a status other than 0), when a send
// fails, or when a receive fails or finds the peer closed; the last two
// record an I/O error on the transport.
bool DaemonSendAll(const void* buffer, uint32_t n);
bool DaemonReceiveAll(void* buffer, uint32_t n);
// One receive of at most room bytes (room > 0): what came, blocking until
// something does. 0 or less when there is no usable transport, the receive
// fails or the peer has closed (the last two record an I/O error).
long DaemonReceiveSome(void* buffer, uint32_t room);

// The handshake's exchange over the daemon transport: all n bytes of hello
// out, then exactly room bytes into answer, the whole within timeoutMs. A
// short answer leaves what came at the front of answer. No call waits past
// the time: each moves what it can at once and the waits are polls of what
// is left of it, so the socket stays as it was (blocking) for the frames
// that follow. A failure records an I/O error as the calls above do.
enum class DaemonExchangeResult { kDone, kFailed, kTimedOut };
DaemonExchangeResult DaemonExchange(const void* hello, uint32_t n, void* answer, uint32_t room, int timeoutMs);

// Seam for tests: called after each send or recv with the count asked for
// and the result. Returns the hook it replaces.
using DaemonSocketCallHook = void (*)(bool isSend, uint32_t asked, long result);
DaemonSocketCallHook SetDaemonSocketCallHook(DaemonSocketCallHook hook);
