#pragma once

// The bytes of a file under tests/fixtures/ ("" when it cannot be read).

#include <string>

std::string ReadFixture(const std::string& relative);
