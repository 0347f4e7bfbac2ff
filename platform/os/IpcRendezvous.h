#pragma once
// A named lock and a small named shared block in one object: what a named
// mutex plus a named shared-memory section give on Windows.
//
// The block is a small file mapped into every user's memory, kept in a
// folder only its user can write in (a name in a folder every user shares
// could be taken first by another user, who would then stand in for the
// owner's processes). It is used only when it is the user's own
// (OpenOwnFile): another user's file, a link, or one others may write is
// refused unread and unwritten. The lock is flock(LOCK_EX) on the block's
// descriptor, which the kernel drops when its holder dies, as an abandoned
// mutex is released. Unlike a Windows section the block outlives its last
// user: a block left by dead processes is found again, not recreated, so
// callers clear dead process ids.
//
// The descriptor is close-on-exec, so a started child never shares the lock.

#include <cstddef>
#include <cstdint>
#include <string>

namespace OSSupport {

class IpcRendezvous {
 public:
  IpcRendezvous() = default;
  ~IpcRendezvous();
  IpcRendezvous(const IpcRendezvous&) = delete;
  IpcRendezvous& operator=(const IpcRendezvous&) = delete;

  // Opens the block file at path with at least size bytes, creating it
  // when it does not exist. The block's creator is the first opener to
  // hold the lock on a file short of size (whichever process made the
  // file): it holds the lock on return (the block is new and all zero; it
  // releases the lock once it has written the block); an opener does not.
  // False, nothing held, when the file is not the user's own or cannot be
  // made or mapped; problem then says why.
  bool Open(const std::string& path, size_t size, std::string* problem = nullptr);
  // Unmaps and closes; releases the lock when it is held.
  void Close();

  bool IsOpen() const { return m_data != nullptr; }
  // Whether this Open was the block's creator (the "did not exist before"
  // answer): its caller writes the block before it unlocks.
  bool Created() const { return m_created; }
  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }

  // Waits for the lock; false when the block is not open.
  bool Lock();
  void Unlock();

  // Removes the name, so the next Open creates a fresh block. Users that
  // hold the block keep their mapping.
  static bool Remove(const std::string& path);

  // Runs pause once, in the next Open that finds the file short of its
  // size, between opening the file and asking for its lock: where another
  // process may come first.
  static void SetPauseBeforeLockForTesting(void (*pause)(void* context), void* context);

 private:
  int m_fd = -1;
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  bool m_created = false;
  bool m_locked = false;
};

}  // namespace OSSupport
