#pragma once
// A byte store with a position (QarnDataBuffer), and its file-backed form.
// Operations return an error code: 0 done, 1 the mode does not allow it,
// 2 fewer bytes moved than asked (or the OS refused), 7 no file.

#include <cstdint>
#include <string>

class QarnDataBuffer {
 public:
  enum : int { kOk = 0, kWrongMode = 1, kShort = 2, kNoFile = 7 };

  QarnDataBuffer() = default;
  virtual ~QarnDataBuffer() = default;
  QarnDataBuffer(const QarnDataBuffer&) = delete;
  QarnDataBuffer& operator=(const QarnDataBuffer&) = delete;

  virtual uint64_t Length() = 0;
  virtual int SetLength(uint64_t length) = 0;
  virtual int Seek(uint64_t position) = 0;
  virtual int Write(const void* bytes, uint64_t count) = 0;
  virtual int Read(void* bytes, uint64_t count) = 0;
  virtual int Flush() { return kOk; }
};

class QarnDataBufferFile : public QarnDataBuffer {
 public:
  // Access modes.
  enum : uint32_t {
    kReadOnly = 0,       // an existing file
    kCreate = 1,         // a new, empty file for writing
    kUpdateOrCreate = 2, // an existing file for reading and writing, else a new one
    kUpdate = 3,         // an existing file for reading and writing
  };

  // An unknown mode is reported on standard output and leaves the file closed.
  QarnDataBufferFile(const std::u16string& path, uint32_t mode);
  ~QarnDataBufferFile() override;

  bool IsOpen() const { return m_file != nullptr; }
  uint64_t Position() const { return m_position; }

  uint64_t Length() override { return m_size; }
  int SetLength(uint64_t length) override;
  int Seek(uint64_t position) override;
  int Write(const void* bytes, uint64_t count) override;
  int Read(void* bytes, uint64_t count) override;
  // Writes buffered bytes out and commits them to the disk.
  int Flush() override;

 private:
  // Moves the file to the position; in update mode the first access
  // reopens the file first.
  bool PrepareAccess();

  void* m_file = nullptr;  // FILE*
  uint32_t m_mode;
  uint64_t m_size = 0;
  uint64_t m_position = 0;
  bool m_reopen = false;
  std::u16string m_path;
};
