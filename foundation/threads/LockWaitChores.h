#pragma once
// What the main thread does at each 15-second mark while it waits long for
// the program-wide lock: keep the blocking screen up and trim the engine's
// resource and string caches. Tests install their own to watch the calls.

class LockWaitChores {
 public:
  virtual ~LockWaitChores() = default;

  // BlockingScreen::Show, Refresh and Hide.
  virtual void ShowScreen();
  virtual void RefreshScreen();
  virtual void HideScreen();
  // The resource system's unused resources (when it exists), then the
  // string cache's spare room.
  virtual void TrimCaches();

  // The chores in force (the plain ones unless a test installed others).
  static LockWaitChores& Current();
  // Installs chores (null: the plain ones); returns the installed ones it
  // replaces (null for the plain ones). The caller keeps ownership.
  static LockWaitChores* Install(LockWaitChores* chores);
};
