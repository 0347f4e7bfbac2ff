#pragma once
// What the members of one asset's files tree may be, decided from their
// paths alone, before anything is written. Private to soup/.
//
// A package from outside holds the bytes of its files: a member that names
// a file to copy instead ("filepath") would lift a file of another asset,
// or of the user, into one that may be shared. Two members that land on one
// file (names equal ignoring case, as where packages are made) or a file
// where a folder must go would lose one of them. Each refuses the package,
// naming the members. A member the install never writes (a kind of file no
// package carries, or a "config.txt" or "config.chump" beside the entry
// that is the asset's configuration) is left out, and named, once.

#include <string>
#include <unordered_map>
#include <vector>

class CDPMemberRules {
 public:
  enum class Verdict { kWrite, kLeaveOut, kRefuse };

  // A file member at path ("sub/x.txt": its path in the asset, as the
  // package names it); copies: the entry stores file paths, not bytes.
  Verdict File(const std::string& path, bool copies);
  // Whether path is a file member already, so no folder can go there.
  bool IsFile(const std::string& path) const;

  // The text of the last refusal, or of the last member left out.
  const std::string& Text() const { return m_text; }

  // A name or path as a system that folds case sees it: ASCII letters in
  // lower case, every other byte as it is.
  static std::string Folded(const std::string& path);

 private:
  struct Seen {
    std::string path;  // as the package names it: a file, or a folder's first file
    bool file = false;
  };

  // By the path folded to lower case.
  std::unordered_map<std::string, Seen> m_seen;
  std::string m_text;
};
