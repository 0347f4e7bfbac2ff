#include "soup/CDPMemberRules.h"

#include "soup/CDPContents.h"

std::string CDPMemberRules::Folded(const std::string& path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

bool CDPMemberRules::IsFile(const std::string& path) const {
  const auto it = m_seen.find(Folded(path));
  return it != m_seen.end() && it->second.file;
}

CDPMemberRules::Verdict CDPMemberRules::File(const std::string& path, bool copies) {
  const std::string folded = Folded(path);
  // Every folder on the way must be free to be one.
  for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
    const auto it = m_seen.find(folded.substr(0, slash));
    if (it != m_seen.end() && it->second.file) {
      m_text = std::string(CDPMessage::kMemberNamed) + it->second.path + "' is a file where '" + path +
               "' needs a folder.";
      return Verdict::kRefuse;
    }
  }
  if (const auto it = m_seen.find(folded); it != m_seen.end()) {
    if (it->second.file)
      m_text = "The package members '" + it->second.path + "' and '" + path + "' would be written as one file.";
    else
      m_text = std::string(CDPMessage::kMemberNamed) + path + "' is a file where '" + it->second.path +
               "' needs a folder.";
    return Verdict::kRefuse;
  }
  // Also members the install leaves out count: two of them on one name are
  // a package no maker of packages writes.
  m_seen.emplace(folded, Seen{path, true});
  for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1))
    m_seen.emplace(folded.substr(0, slash), Seen{path, false});

  if (copies) {
    m_text = std::string(CDPMessage::kMemberNamed) + path +
             "' names a file to copy from elsewhere; a package must hold the bytes of its files.";
    return Verdict::kRefuse;
  }
  const size_t slash = path.rfind('/');
  const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // The configuration is the entry itself, written after the files: a
  // compiled one among them would be read before it, and the asset would
  // be what the member says instead.
  if (slash == std::string::npos && IsCDPConfigFileName(name)) {
    m_text = std::string(CDPMessage::kMemberNamed) + path +
             "' was left out: the asset's configuration is its entry in the package.";
    return Verdict::kLeaveOut;
  }
  if (!IsCDPContentFileName(name)) {
    m_text = std::string(CDPMessage::kMemberNamed) + path + "' was left out: packages hold no files of its kind.";
    return Verdict::kLeaveOut;
  }
  return Verdict::kWrite;
}
