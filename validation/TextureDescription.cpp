/*
 * Splits the bytes of a texture description into lines and records the values and flags the asset
 * checks need. The scanner keeps its unfinished line between calls to Feed, so a file read in
 * blocks gives the same result as one buffer, even when a key is cut in two at a block's edge.
 * EndLine must follow the last bytes, or a last line without a newline would be lost.
 */
#include "validation/TextureDescription.h"

#include <cstring>
#include <vector>

#include "platform/zun/standard/File.h"

namespace DAVLib {

namespace {

// Image names are paths: what is kept of one line is far beyond any path,
// while a line of any length is still scanned to its end.
constexpr size_t kMaxKeptLine = 64 * 1024;
constexpr size_t kReadBlock = 64 * 1024;

class LineScanner {
 public:
  explicit LineScanner(TextureDescriptionScan& scan) : m_scan(scan) {}

  void Feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = bytes[i];
      if (c == '\n') {
        EndLine();
        continue;
      }
      // The newline test comes before this one, so a line cut short by a NUL still ends at its
      // newline.
      if (m_ended) continue;
      if (c == '\0') {
        m_ended = true;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) m_scan.nonAnsi = true;
      if (m_line.size() < kMaxKeptLine) m_line.push_back(c);
    }
  }

  void EndLine() {
    Take("Primary=", m_scan.primary, true);
    Take("Alpha=", m_scan.alpha, false);
    m_line.clear();
    m_ended = false;
  }

 private:
  void Take(const char* key, std::string& value, bool primary) {
    const size_t n = std::strlen(key);
    if (m_line.compare(0, n, key) != 0) return;
    // For "Primary=a.tga\r", n is 8 and the CR is at 13, so 5 characters are kept; with no CR,
    // substr stops at the line's end.
    value = m_line.substr(n, m_line.find_first_of("\r\n", n) - n);
    if (primary && !m_scan.primaryFound) {
      m_scan.primaryFound = true;
      m_scan.firstPrimary = value;
    }
  }

  TextureDescriptionScan& m_scan;
  std::string m_line;
  bool m_ended = false;  // a NUL ended what the line says
};

}  // namespace

void ScanTextureDescriptionText(const char* bytes, size_t size, TextureDescriptionScan& scan) {
  LineScanner scanner(scan);
  scanner.Feed(bytes, size);
  scanner.EndLine();
}

bool ScanTextureDescription(const Zun::FilePath& path, TextureDescriptionScan& scan) {
  Zun::File file;
  if (!file.Open(path, Zun::File::kRead)) return false;
  LineScanner scanner(scan);
  std::vector<char> block(kReadBlock);
  for (;;) {
    const size_t n = file.Read(block.data(), block.size());
    if (n == 0) break;
    scanner.Feed(block.data(), n);
  }
  scanner.EndLine();
  return true;
}

}  // namespace DAVLib
