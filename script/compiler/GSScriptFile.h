#pragma once
// GSScriptFile holds the text of one script source and moves it between its
// two forms on disk: plain text (".gs") and the scrambled form (".gse"), in
// which the text is packed and then scrambled so that it does not read as
// text.
//
// ".gse" layout, little-endian:
//   u32 format word (1 from a fresh holder)   u32 0 (ignored)
//   u32 payload length n (1 to 33,554,432)    u32 0 (ignored)
//   n bytes of payload
// The payload, before scrambling, is a u32 text length (1 to 67,108,864)
// followed by the text as one LZSS block packed at level 9; the block must
// unpack to exactly that length. Scrambling combines payload byte i by
// exclusive-or with kScrambleKey[i % 32], the length word included.
//
// The key is this program's own: a ".gse" file is readable only by a build
// with the same 32 bytes, so the table must never change.
//
// A program-wide pending prefix text (set before a load by the asset script
// cache) is put in front of the next text that is loaded plain or
// unscrambled, and then cleared; the holder remembers its length so that the
// source checksum can leave it out.
//
// Failures return false and write no message: callers report. After a failed
// load or unscramble the holder is empty.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class GSScriptFile {
 public:
  static constexpr uint32_t kMaxPayloadLength = 33554432;  // 32 MiB
  static constexpr uint32_t kMaxTextLength = 67108864;     // 64 MiB
  static constexpr int kPackLevel = 9;
  static const uint8_t kScrambleKey[32];

  GSScriptFile();
  ~GSScriptFile();
  GSScriptFile(const GSScriptFile&) = delete;
  GSScriptFile& operator=(const GSScriptFile&) = delete;

  // Frees the text; buffer, flags, lengths, format word and both paths cleared.
  void Clear();
  // Clear, then the state of a fresh holder (format word 1).
  void Reset();

  // Chooses the reader by the path's extension: "gs" plain, "gse" scrambled
  // (left scrambled until the text is asked for). False for any other
  // extension, a missing file or a bad file. location is a location word
  // (LocationResolver.h) the path is relative to; null or "" uses the path
  // as it is.
  bool Load(const Zun::FilePath& path, const char* location = nullptr);
  // Why the last Load refused a file it could read (one too large), in
  // words; "" when it did not.
  const char* Refusal() const { return m_refusal; }
  // Writes the text by the target's extension: "gse" packs and scrambles,
  // "gs" writes the plain text (prefix included). Any other extension fails.
  // The target is replaced whole or not at all.
  bool SaveAs(const Zun::FilePath& path, const char* location = nullptr);

  // Plain text -> scrambled payload. Nothing to do when already scrambled.
  // Fails for an empty text.
  bool Pack();
  // Scrambled payload -> plain text. Nothing to do when not scrambled.
  bool Unscramble();

  // The plain text (unscrambled first when needed); null when that fails or
  // nothing is loaded. Not NUL-terminated: use GetLength.
  const uint8_t* GetText();
  // Bytes of plain text; 0 when unscrambling fails.
  uint32_t GetLength();

  bool IsScrambled() const { return m_scrambled; }
  uint32_t FormatWord() const { return m_format; }
  // Bytes in the buffer, in whichever form it holds.
  uint32_t BufferLength() const { return m_length; }
  uint32_t UnpackedLength() const { return m_unpackedLength; }
  uint32_t PrefixLength() const { return m_prefixLength; }
  const Zun::FilePath& SourcePath() const { return m_sourcePath; }
  const Zun::FilePath& TargetPath() const { return m_targetPath; }

  // The text the next plain load or unscramble puts in front (null clears).
  static void SetPendingPrefix(const Zun::PString& text);
  static Zun::PString GetPendingPrefix();

 private:
  bool LoadPlain();
  bool LoadScrambled();
  bool SavePlain();
  bool SaveScrambled();
  // Takes the pending prefix for a text of textLength bytes: a buffer with
  // the prefix copied in front, or null when the sizes do not fit.
  uint8_t* AllocateWithPrefix(uint32_t textLength);
  void Scramble();
  void SetBuffer(uint8_t* buffer, uint32_t length);

  Zun::FilePath m_sourcePath;
  Zun::FilePath m_targetPath;
  Zun::PString m_location;
  const char* m_refusal = "";
  uint8_t* m_buffer = nullptr;
  bool m_scrambled = false;
  uint32_t m_format = 0;
  uint32_t m_length = 0;
  uint32_t m_unpackedLength = 0;
  uint32_t m_prefixLength = 0;
};
