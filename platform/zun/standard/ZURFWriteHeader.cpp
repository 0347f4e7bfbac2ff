/*
 * Writes the tag, a zero size and the form code, then goes back to fill in the size once the
 * chunks have been written through the same File, which must outlive this object.
 */
#include "platform/zun/standard/ZURFWriteHeader.h"

#include "platform/zun/standard/File.h"

namespace Zun {

ZURFWriteHeader::ZURFWriteHeader(File& file, uint32_t formCode) : m_file(file) {
  if (!m_file.Write(kTag)) return;
  m_sizePos = m_file.Tell();
  m_ok = m_sizePos >= 0 && m_file.Write(uint32_t{0}) && m_file.Write(formCode);
}

ZURFWriteHeader::~ZURFWriteHeader() {
  if (!m_finished) Finish();
}

bool ZURFWriteHeader::Finish() {
  if (m_finished) return m_ok;
  m_finished = true;
  if (!m_ok) return false;
  const int64_t end = m_file.Tell();
  // The size field itself is not counted: a form from 0 to 32 has m_sizePos 4, so its size is 32 -
  // 8 = 24.
  const int64_t size = end - (m_sizePos + 4);
  m_ok = end >= 0 && size >= 4 && size <= int64_t{UINT32_MAX} && m_file.Seek(m_sizePos, 0) == m_sizePos &&
         m_file.Write(static_cast<uint32_t>(size)) && m_file.Seek(end, 0) == end;
  return m_ok;
}

}  // namespace Zun
