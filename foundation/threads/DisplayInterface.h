#pragma once

// The program-wide display-access object; the tool attaches no display, so it
// carries nothing but its lifetime.

class DisplayInterface {
 public:
  DisplayInterface() = default;
  DisplayInterface(const DisplayInterface&) = delete;
  DisplayInterface& operator=(const DisplayInterface&) = delete;
  virtual ~DisplayInterface() = default;
};
