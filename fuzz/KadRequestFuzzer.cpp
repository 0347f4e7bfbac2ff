// Request frames straight off the wire into the daemon's operations: the
// frame reader, every payload decoder and the handlers behind them, over a
// small real store with a few assets and their files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadProtocol.h"

namespace {

void NoFatal(const char*) {}

std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

Kad::DaemonContext& Context() {
  static Kad::DaemonContext context;
  static Kad::KadDatabase database;
  static bool ready = false;
  if (ready) return context;
  ready = true;
  char pattern[] = "/tmp/kad-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) std::abort();
  g_root = root;
  std::atexit(RemoveRoot);
  SetInstallationFatalHandler(NoFatal);
  InitialiseInstallationPaths(Zun::FilePath(root));
  CreateUserDataFolders();
  const std::string db = std::string(root) + "/UserData/assets.tdx";
  std::string error;
  if (!database.Open(db, error)) std::abort();
  database.Execute("PRAGMA synchronous=OFF");
  Kad::AssetRow row;
  row.kuid = KUID(1, 2, 0);
  row.installed = true;
  row.folder = "kuid 1 2";
  row.name = "Wagon";
  row.build = 3.4;
  row.author = "Ana";
  database.PutAsset(row, {{0, KUID(7, 7, 0)}});
  const std::string folder = Kad::AssetFolderPath("local", "kuid 1 2");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:1:2>\nusername \"Wagon\"\nthumbnails\n{\n 0\n {\n  image \"a.jpg\"\n }\n}\n";
  std::ofstream(folder + "/a.jpg") << "jpg";
  context.database = &database;
  context.databasePath = db;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Kad::DaemonContext& context = Context();
  size_t at = 0;
  for (int count = 0; count < 64; ++count) {
    Kad::RequestFrame request;
    size_t used = 0;
    if (Kad::TakeRequestFrame(data + at, size - at, request, used) != Kad::FrameTake::kRequest) break;
    if (used == 0 || used > size - at) std::abort();
    at += used;
    // Writes that would grow the store without end are left out, and so
    // are installs from folders and transfers, which copy what they find
    // on the machine, and repairs, which run on a thread of their own
    // beyond the input.
    if (request.op == Kad::kOpWriteSettingsGroup || request.op == Kad::kOpWriteSetting) request.op = 102;
    if (request.op == Kad::kOpInstallFromFolder || request.op == Kad::kOpBeginTransfer) request.op = Kad::kOpQueryTransfer;
    if (request.op == Kad::kOpStartRepair || request.op == Kad::kOpRepairDatabase) request.op = Kad::kOpRepairProgress;
    Kad::Response response;
    Kad::HandleOperation(context, request.op, request.txid, request.payload.data(), request.payload.size(), response);
    // Exactly one reply for a request with an id, none for a posted one.
    if (response.hasReply != (request.txid != 0)) std::abort();
    size_t framed = 0;
    for (const Kad::OutPiece& piece : response.TakeFrames(request.txid)) framed += piece.Size();
    if (framed < (request.txid != 0 ? 12u : 0u)) std::abort();
  }
  return 0;
}
