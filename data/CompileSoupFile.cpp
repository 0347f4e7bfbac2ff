// Build helper: reads a soup file and writes it in the form its output name
// asks for, so the installation root ships the compiled interface texts made
// by the program's own writer.

#include <cstdio>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <input soup file> <output soup file>\n", argv[0]);
    return 2;
  }
  TDBTagHandle soup;
  if (!LoadSoupFile(soup, Zun::PString(), Zun::FilePath(argv[1])) || soup.IsNull()) {
    std::fprintf(stderr, "%s: cannot read a soup from '%s'\n", argv[0], argv[1]);
    return 1;
  }
  if (!SaveSoupFile(soup, Zun::PString(), Zun::FilePath(argv[2]))) {
    std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
