#pragma once

// Process-wide network state: start-up and shut-down of the socket and TLS
// libraries, the network reference count, and host-name resolution on a
// resolver thread that runs only while requests wait.

#include <cstddef>
#include <cstdint>

struct sockaddr_in;
struct ssl_ctx_st;

// Starts the TLS library (once per process), creates the client TLS context
// and takes a network reference. Engine start-up calls it.
void InitialiseNetwork();
// Releases that reference and, with the last one, the TLS context. Engine
// shut-down calls it.
void ShutdownNetwork();

void AddNetworkReference();
// The release that takes the count to 0 waits for the resolver thread to end.
void ReleaseNetworkReference();

// The client TLS context, made at the first call between InitialiseNetwork
// and ShutdownNetwork; null outside them.
ssl_ctx_st* GetTLSContext();

// Resolves host to an IPv4 socket address (family, port in network order,
// zero padding). "localhost" in any case and a dotted IPv4 address are
// answered at once, with no lookup and no thread; any other name on the
// resolver thread, waiting at most the resolve timeout (5,000 ms). False
// when the name does not resolve, the wait runs out, or no network reference
// is held (then no resolver runs and the wait runs out).
bool ResolveHostName(const char* host, uint16_t port, sockaddr_in* address);
// The lookup itself, on the calling thread: "localhost" in any case gives
// 127.0.0.1 and a dotted IPv4 address itself, without a lookup; otherwise
// the first IPv4 address of the name.
bool ResolveHostNow(const char* host, uint16_t port, sockaddr_in* address);

// Seams for tests. A lookup answers one name with an IPv4 address in network
// byte order; null restores the system resolver. Each setter returns what it
// replaces.
using HostLookup = bool (*)(const char* host, uint32_t* ipv4NetworkOrder);
HostLookup SetHostLookupForTesting(HostLookup lookup);
uint32_t SetResolveTimeoutForTesting(uint32_t timeoutMs);
// Requests waiting in the resolver queue.
size_t PendingResolveRequests();
// Network references held.
uint32_t NetworkReferenceCount();
