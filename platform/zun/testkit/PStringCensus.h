#pragma once
// Notes how many interned strings exist when made, so a test can check that
// everything it interned went away again.

#include <cstddef>
#include <cstdint>

namespace ZunTest {

class PStringCensus {
 public:
  PStringCensus();
  // Entries now minus entries at construction (negative when fewer remain).
  std::ptrdiff_t Change() const;

 private:
  size_t m_start;
};

}  // namespace ZunTest
