/*
 * Reads a fixture whole in binary mode, so its bytes arrive exactly as stored.
 */
#include "tests/support/Fixture.h"

#include <fstream>
#include <sstream>

std::string ReadFixture(const std::string& relative) {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
