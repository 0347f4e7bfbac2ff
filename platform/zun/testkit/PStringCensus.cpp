/*
 * Compares the string cache's entry count with the count noted at construction.
 */
#include "platform/zun/testkit/PStringCensus.h"

#include "platform/zun/standard/PString.h"

namespace ZunTest {

PStringCensus::PStringCensus() : m_start(Zun::PStringCache::EntryCount()) {}

std::ptrdiff_t PStringCensus::Change() const {
  // Converted to signed before subtracting: 3 now against 5 at the start gives -2, not a huge
  // unsigned number.
  return static_cast<std::ptrdiff_t>(Zun::PStringCache::EntryCount()) - static_cast<std::ptrdiff_t>(m_start);
}

}  // namespace ZunTest
