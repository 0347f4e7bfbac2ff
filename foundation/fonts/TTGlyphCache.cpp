/*
 * Keeps three structures in step: the cells, their order by use count, and the map from character
 * to cell. After each operation m_order[m_cells[c].position] is c, and the front of m_order is the
 * cell a new character gets.
 */
#include "foundation/fonts/TTGlyphCache.h"

void TTGlyphCache::Reset(uint32_t cellCount) {
  m_cells.assign(cellCount, Cell{});
  m_order.resize(cellCount);
  for (uint32_t i = 0; i < cellCount; ++i) {
    m_order[i] = i;
    m_cells[i].position = i;
  }
  m_cellOfCharacter.clear();
}

uint32_t TTGlyphCache::Use(uint32_t character) {
  auto it = m_cellOfCharacter.find(character);
  if (it == m_cellOfCharacter.end()) return kNoCell;
  const uint32_t cell = it->second;
  // The count stops at its maximum, since wrapping to 0 would break the ascending order.
  if (m_cells[cell].useCount != UINT32_MAX) ++m_cells[cell].useCount;
  MoveUp(cell);
  return cell;
}

uint32_t TTGlyphCache::Claim(uint32_t character) {
  if (m_order.empty()) return kNoCell;
  if (uint32_t held = Use(character); held != kNoCell) return held;
  const uint32_t cell = m_order.front();
  Cell& c = m_cells[cell];
  if (c.holdsGlyph) m_cellOfCharacter.erase(c.character);
  c.character = character;
  c.holdsGlyph = true;
  // Dropping the count here cannot upset the order, because the cell is already at the front.
  c.useCount = 1;
  m_cellOfCharacter[character] = cell;
  MoveUp(cell);
  return cell;
}

void TTGlyphCache::Forget(uint32_t cell) {
  Cell& c = m_cells[cell];
  if (c.holdsGlyph) m_cellOfCharacter.erase(c.character);
  c.holdsGlyph = false;
  c.useCount = 0;
  MoveToFront(cell);
}

void TTGlyphCache::MoveUp(uint32_t cell) {
  uint32_t pos = m_cells[cell].position;
  const uint32_t count = m_cells[cell].useCount;
  // Passing equal counts too puts the latest used last among its equals: with counts 1, 1, 2, a
  // front cell raised to 2 ends up last.
  while (pos + 1 < m_order.size() && m_cells[m_order[pos + 1]].useCount <= count) {
    const uint32_t other = m_order[pos + 1];
    m_order[pos] = other;
    m_cells[other].position = pos;
    ++pos;
  }
  m_order[pos] = cell;
  m_cells[cell].position = pos;
}

void TTGlyphCache::MoveToFront(uint32_t cell) {
  uint32_t pos = m_cells[cell].position;
  while (pos > 0) {
    const uint32_t other = m_order[pos - 1];
    m_order[pos] = other;
    m_cells[other].position = pos;
    --pos;
  }
  m_order[0] = cell;
  m_cells[cell].position = 0;
}
