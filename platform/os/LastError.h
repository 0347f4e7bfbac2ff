#pragma once
// The thread's "last error" code as the Windows calls leave it, for the code
// that reports those numbers. Our replacements of those calls set it from
// errno through LastErrorFromErrno.

#include <cstdint>

namespace OSSupport {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorNotOwner = 288;

uint32_t GetLastError();
void SetLastError(uint32_t code);
// The code a Windows call would have left for the failure errno describes.
uint32_t LastErrorFromErrno(int error);

}  // namespace OSSupport
