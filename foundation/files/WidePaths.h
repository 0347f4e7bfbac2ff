#pragma once
// Folder and file calls on wide (UTF-16) paths. File names reach this
// system's OS as UTF-8.

#include <string>
#include <string_view>

std::string WideToNarrowPath(std::u16string_view path);
// Makes the folder and every missing folder above it. An existing folder is
// fine; an existing file fails with the last error ERROR_FILE_EXISTS (80).
bool MakeDirectory(std::u16string_view path);
bool WidePathExists(std::u16string_view path);
bool DeleteFileByWidePath(std::u16string_view path);
