#include "foundation/transports/Network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/WEvent.h"
// Last: it gives the TLS functions its own names.
#include "foundation/transports/TLSLibrary.h"

namespace {

constexpr uint32_t kResolveTimeoutMs = 5000;

struct ResolveRequest {
  Zun::WEvent event{true, false};
  Zun::String host;
  uint16_t port = 0;
  sockaddr_in* address = nullptr;
  bool success = false;
};

struct NetworkState {
  Zun::CriticalSection lock;
  std::deque<ResolveRequest*> queue;
  Zun::Thread* resolver = nullptr;
  bool resolverExited = false;
  // Bumped when the last network reference takes the resolver away: a thread
  // of an older generation stops serving and leaves the exited flag alone,
  // which belongs to its successor.
  uint32_t generation = 0;
  uint32_t references = 0;
  SSL_CTX* tls = nullptr;
};

// Never destroyed: a resolver thread may still be finishing a lookup while
// the process exits.
NetworkState& State() {
  static NetworkState* state = new NetworkState;
  return *state;
}

std::atomic<HostLookup> g_lookup{nullptr};
std::atomic<uint32_t> g_resolveTimeoutMs{kResolveTimeoutMs};

bool SystemLookup(const char* host, uint32_t* ipv4NetworkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *ipv4NetworkOrder = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  freeaddrinfo(found);
  return ok;
}

// Joins and deletes a resolver thread that has left its loop. Called under
// the network lock: an exited thread no longer takes it.
void ReapExitedResolver(NetworkState& s) {
  if (s.resolverExited && s.resolver) {
    delete s.resolver;
    s.resolver = nullptr;
  }
}

uint32_t ResolverThreadMain(void* argument) {
  const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  NetworkState& s = State();
  s.lock.Enter();
  while (s.generation == generation && s.references != 0 && !s.queue.empty()) {
    Zun::String host = s.queue.front()->host;
    uint16_t port = s.queue.front()->port;
    s.lock.Leave();

    sockaddr_in answer;
    bool ok = ResolveHostNow(host.c_str(), port, &answer);

    s.lock.Enter();
    // The requester may have given up meanwhile; its request has then left
    // the queue and the answer goes nowhere.
    if (!s.queue.empty() && s.queue.front()->host == host && s.queue.front()->port == port) {
      ResolveRequest* request = s.queue.front();
      s.queue.pop_front();
      std::memcpy(request->address, &answer, sizeof(answer));
      request->success = ok;
      request->event.Set();
    }
  }
  if (s.generation == generation) s.resolverExited = true;
  s.lock.Leave();
  return 0;
}

// The family and port, the rest cleared.
sockaddr_in EmptyAddress(uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return address;
}

// "localhost" in any case, or a dotted IPv4 address: filled in at once.
// Otherwise false, and the address is left as it was.
bool ResolveWithoutLookup(const char* host, uint16_t port, sockaddr_in* address) {
  if (!host) return false;
  sockaddr_in answer = EmptyAddress(port);
  if (strcasecmp(host, "localhost") == 0)
    answer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  else if (inet_pton(AF_INET, host, &answer.sin_addr) != 1)
    return false;
  std::memcpy(address, &answer, sizeof(answer));
  return true;
}

}  // namespace

void InitialiseNetwork() {
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  ++s.references;
}

void ShutdownNetwork() {
  ReleaseNetworkReference();
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  // Connections still open keep their own reference to the context.
  if (s.references == 0 && s.tls) {
    SSL_CTX_free(s.tls);
    s.tls = nullptr;
  }
}

void AddNetworkReference() {
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  ++s.references;
}

void ReleaseNetworkReference() {
  NetworkState& s = State();
  Zun::Thread* finishing = nullptr;
  {
    Zun::SingleLock hold(&s.lock, true);
    if (s.references == 0) return;
    if (--s.references == 0) {
      finishing = s.resolver;
      s.resolver = nullptr;
      s.resolverExited = false;
      ++s.generation;
    }
  }
  // Waited for outside the lock: the thread takes it once more to see the
  // count and leave.
  delete finishing;
}

ssl_ctx_st* GetTLSContext() {
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  // Made for the first connection that asks: reading the system's
  // certificates takes longer than most commands, which never connect.
  if (!s.tls && s.references != 0) {
    std::string why;
    if (!LoadTLSLibrary(&why)) {
      static std::once_flag told;
      std::call_once(told, [&why] { LogMessage("Network> the TLS library could not be loaded: %s", why.c_str()); });
      return nullptr;
    }
    static std::once_flag started;
    // OpenSSL 1.1 and later lock for themselves, so no locking callbacks are
    // registered.
    std::call_once(started, [] { OPENSSL_init_ssl(0, nullptr); });
    s.tls = SSL_CTX_new(TLS_client_method());
    if (s.tls) {
      SSL_CTX_set_min_proto_version(s.tls, TLS1_2_VERSION);
      SSL_CTX_set_default_verify_paths(s.tls);
      SSL_CTX_set_verify(s.tls, SSL_VERIFY_PEER, nullptr);
    }
  }
  return s.tls;
}

bool ResolveHostName(const char* host, uint16_t port, sockaddr_in* address) {
  if (!host || !address) return false;
  // An address written out, or the loopback by name, needs no lookup: no
  // resolver thread is started for the daemon's 127.0.0.1.
  if (ResolveWithoutLookup(host, port, address)) return true;
  NetworkState& s = State();
  ResolveRequest request;
  request.host = host;
  request.port = port;
  request.address = address;

  {
    Zun::SingleLock hold(&s.lock, true);
    s.queue.push_back(&request);
    ReapExitedResolver(s);
    if (s.references != 0 && !s.resolver) {
      s.resolverExited = false;
      s.resolver = new Zun::Thread(ResolverThreadMain, reinterpret_cast<void*>(uintptr_t{s.generation}));
      if (!s.resolver->Start()) {
        delete s.resolver;
        s.resolver = nullptr;
      }
    }
  }

  request.event.Wait(g_resolveTimeoutMs.load());

  Zun::SingleLock hold(&s.lock, true);
  auto it = std::find(s.queue.begin(), s.queue.end(), &request);
  if (it != s.queue.end()) s.queue.erase(it);
  return request.success;
}

bool ResolveHostNow(const char* host, uint16_t port, sockaddr_in* address) {
  if (ResolveWithoutLookup(host, port, address)) return true;
  *address = EmptyAddress(port);
  if (!host) return false;
  HostLookup lookup = g_lookup.load();
  uint32_t ip = 0;
  if (!(lookup ? lookup : SystemLookup)(host, &ip)) return false;
  address->sin_addr.s_addr = ip;
  return true;
}

HostLookup SetHostLookupForTesting(HostLookup lookup) { return g_lookup.exchange(lookup); }

uint32_t SetResolveTimeoutForTesting(uint32_t timeoutMs) { return g_resolveTimeoutMs.exchange(timeoutMs); }

uint32_t NetworkReferenceCount() {
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  return s.references;
}

size_t PendingResolveRequests() {
  NetworkState& s = State();
  Zun::SingleLock hold(&s.lock, true);
  return s.queue.size();
}
