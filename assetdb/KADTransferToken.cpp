/*
 * Keeps one process-wide token whose mere presence is the flag, and sets or clears the
 * transfer-note handler along with it.
 */
#include "assetdb/KADTransferToken.h"

#include <atomic>

#include "assetdb/KADConnection.h"
#include "assetdb/KADTransfer.h"

namespace {

// An empty object: only whether it exists matters.
struct TransferToken {};

std::atomic<TransferToken*> g_token{nullptr};

}  // namespace

void KADCreateTransferToken() {
  TransferToken* fresh = new TransferToken;
  delete g_token.exchange(fresh);
  KADSetTransferNoteHandler(KADOnTransferNote);
}

void KADDeleteTransferToken() {
  // Reverse of creation: the handler is cleared before the token goes.
  KADSetTransferNoteHandler(nullptr);
  delete g_token.exchange(nullptr);
}

bool KADTransferTokenExists() { return g_token.load() != nullptr; }
