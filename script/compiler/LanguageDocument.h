#pragma once
// The language manual that "compile -d" prints.

// The whole document, one NUL-terminated text.
const char* GetLanguageDocument();
