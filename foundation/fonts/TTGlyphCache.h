#pragma once
// Which character's glyph each cell of a glyph atlas holds, with a use count
// per cell. Cells are kept ordered by use count (least used first; among
// equal counts, the one used longest ago first), so a new glyph takes the
// least-used cell: a fresh one while any is left, else the glyph drawn least
// often gives way.

#include <cstdint>
#include <unordered_map>
#include <vector>

class TTGlyphCache {
 public:
  static constexpr uint32_t kNoCell = UINT32_MAX;

  // cellCount empty cells.
  void Reset(uint32_t cellCount);
  uint32_t CellCount() const { return static_cast<uint32_t>(m_cells.size()); }

  // The cell holding the character's glyph (the use counts one more), or kNoCell.
  uint32_t Use(uint32_t character);
  // Gives the least-used cell to the character with a count of one; the glyph
  // it held before is forgotten. kNoCell when there are no cells.
  uint32_t Claim(uint32_t character);
  // Forgets the glyph of a cell (its drawing failed); the cell becomes the
  // next one claimed.
  void Forget(uint32_t cell);

  uint32_t UseCount(uint32_t cell) const { return m_cells[cell].useCount; }
  bool HoldsGlyph(uint32_t cell) const { return m_cells[cell].holdsGlyph; }
  uint32_t CharacterOf(uint32_t cell) const { return m_cells[cell].character; }

 private:
  struct Cell {
    uint32_t character = 0;
    uint32_t useCount = 0;
    uint32_t position = 0;  // index in m_order
    bool holdsGlyph = false;
  };

  // Moves the cell past every cell whose count does not exceed its own.
  void MoveUp(uint32_t cell);
  void MoveToFront(uint32_t cell);

  std::vector<Cell> m_cells;
  std::vector<uint32_t> m_order;  // cells by ascending use count
  std::unordered_map<uint32_t, uint32_t> m_cellOfCharacter;
};
