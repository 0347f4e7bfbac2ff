// The files importkeywords and importconsists read: the first byte's lowest
// bit chooses the command, the rest is its file. The daemon answers every
// request with one fixed reply: a new asset whose folder lies in the
// harness's own root, so whatever the file names, the command writes only
// there; posted keywords get no answer, as posts never do.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commandline/ResultsLog.h"
#include "fuzz/FuzzDaemon.h"
#include "tool/Commands.h"
#include "tool/StartupContext.h"

namespace {

namespace fs = std::filesystem;

void Put(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& text, bool pooled) {
  Put(out, static_cast<uint32_t>(text.size() + (pooled ? 1 : 0)));
  out.insert(out.end(), text.begin(), text.end());
  if (pooled) out.push_back(0);
}

// The reply to the create request: handle, KUID <kuid:523:900>, name, folder.
const std::vector<uint8_t>& Reply() {
  static const std::vector<uint8_t> reply = [] {
    std::vector<uint8_t> out;
    Put(out, 1);
    Put(out, 0);
    Put(out, 900);
    Put(out, 523);
    PutText(out, "Consist", true);
    const std::string folder = FuzzDaemon::Root() + "/UserData/editing/kuid 523 900";
    fs::create_directories(folder);
    PutText(out, folder, false);
    return out;
  }();
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool consists = data[0] & 1;
  const std::string file = FuzzDaemon::Root() + (consists ? "/consists.txt" : "/KeywordsDump.dat");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::string program = "KorvexUtil", word = consists ? "importconsists" : "importkeywords", path = file;
  char* argv[] = {program.data(), word.data(), path.data(), nullptr};
  FuzzDaemon::Serve(
      [&] {
        ResultsLog log;
        StartupContext context;
        CommandArgs args{log, context, 3, argv, Zun::PString(path.c_str()), KUID()};
        if (consists)
          CommandImportConsists(args);
        else
          CommandImportKeywords(args);
      },
      FuzzDaemon::Answer::kReply, Reply());
  return 0;
}
