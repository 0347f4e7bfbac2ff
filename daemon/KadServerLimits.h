#pragma once
// The bounds the daemon's listener, connections and workers keep.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "daemon/KadProtocol.h"

namespace Kad {

// A connection that sends no handshake is dropped after this long, so an
// idle connect cannot hold a connection slot for ever.
constexpr int kHandshakeSeconds = 10;
// A connection is not read from while this many requests, or this many
// bytes of small requests, wait for its worker, while this many bytes it
// sent wait unread, or while this many bytes of replies wait for its client
// to take them; its next request is not carried out while its replies wait
// so. A client that sends without reading makes the daemon hold no more.
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxQueuedBytes = 256u << 10;
constexpr size_t kMaxUnreadInput = 64u << 10;
constexpr size_t kMaxUnsent = 256u << 10;
// A request with a larger payload is a large frame: it is read straight
// into its own buffer once it has room, and all of them together hold at
// most kFrameRoom bytes, except those of the command host, which have a
// room of their own (kHostFrameRoom): its answers never wait behind other
// clients' frames. A large frame in the shared room must come in whole
// within kFrameStall of taking its room, however it trickles, so clients
// that send a little now and then cannot keep the room from the others;
// any other frame begun and then given no byte further for kFrameStall
// while the daemon waits for it ends its connection, so a stalled client
// cannot keep its connection slot for ever.
constexpr uint32_t kSmallPayload = 32u << 10;
constexpr size_t kFrameRoom = 2 * (size_t{kMaxPayload} + 12);
constexpr size_t kHostFrameRoom = size_t{kMaxHostPayload} + 12;
constexpr std::chrono::seconds kFrameStall{30};
// Bytes read per call.
constexpr size_t kReadPiece = 64u << 10;
// Descriptors the daemon keeps for its own work (database, log, file copies,
// the command host, the refusal of one client too many) beyond those open
// when it starts to listen; the rest may be clients.
constexpr size_t kOwnDescriptors = 32;
// Of the rest, the files replies hold until they are sent take one part in
// this many, at most kMostHeldFiles; clients take what is left.
constexpr size_t kHeldFileShare = 2;
constexpr size_t kMostHeldFiles = 4096;
// Workers: at most this many at once (more only while others wait long,
// for a command host or a callback); this many stay when idle; the others
// end after this long without work.
constexpr size_t kMaxWorkers = 32;
constexpr size_t kKeptWorkers = 2;
constexpr std::chrono::seconds kWorkerIdle{10};
// Accepting rests this long when the descriptors have run out, doubling
// up to the most while they stay out.
constexpr std::chrono::milliseconds kMinAcceptBackoff{50};
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};
// A shortage is told again only after this long.
constexpr std::chrono::minutes kShortageRetell{10};

}  // namespace Kad
