#pragma once
// Every operation of the daemon's wire, one row each and numbered here
// only. The tool sends no number without a row (KADConnection refuses it
// before a byte goes), and the daemon carries out each row by the handler
// named for it, Handle<Name> (KadDispatch.cpp), so the daemon does not build
// while a row has no handler. A new operation is a new row here and its
// handler in the daemon.
//
// KAD_OPERATIONS(ROW) calls ROW(number, Name, exchange, access, scope) for
// each row:
//   exchange  Answered: sent with a transaction id; one reply comes back.
//             Posted: sent with id 0; no reply, nobody waits.
//   access    ReadOnly: changes nothing, so the daemon skips it for a
//             client that has gone. Writes: carried out whoever waits.
//   scope     Assets: looks at installed assets, so the daemon first takes
//             back what an abandoned command left open and makes the folder
//             moves an earlier request could not. Daemon: does not.
//             Test: served only by a daemon started with --test-ops.

#include <cstdint>

// clang-format off
#define KAD_OPERATIONS(ROW)                                          \
  ROW(0,    Liveness,               Answered, ReadOnly, Daemon)      \
  ROW(2,    SearchAssets,           Answered, ReadOnly, Assets)      \
  ROW(3,    StartRepair,            Answered, Writes,   Daemon)      \
  ROW(4,    RepairProgress,         Answered, Writes,   Daemon)      \
  ROW(20,   GetAssetConfigSoup,     Answered, ReadOnly, Assets)      \
  ROW(21,   GetAssetInfo,           Answered, ReadOnly, Assets)      \
  ROW(23,   GetAssetFolder,         Answered, ReadOnly, Assets)      \
  ROW(26,   ResolveKUID,            Answered, ReadOnly, Assets)      \
  ROW(27,   ResolveNewestKUID,      Answered, ReadOnly, Assets)      \
  ROW(28,   GetAssetDescription,    Answered, ReadOnly, Assets)      \
  ROW(29,   GetAssetFileInfo,       Answered, ReadOnly, Assets)      \
  ROW(30,   OpenAsset,              Answered, Writes,   Assets)      \
  ROW(31,   CloseAsset,             Answered, Writes,   Assets)      \
  ROW(32,   GetOpenAssetPath,       Answered, ReadOnly, Assets)      \
  ROW(33,   RevertAsset,            Answered, Writes,   Assets)      \
  ROW(34,   CommitAsset,            Answered, Writes,   Assets)      \
  ROW(35,   CreateAsset,            Answered, Writes,   Assets)      \
  ROW(36,   DeleteAsset,            Answered, Writes,   Assets)      \
  ROW(38,   SubmitJaFile,           Answered, Writes,   Assets)      \
  ROW(39,   InstallFromFolder,      Answered, Writes,   Assets)      \
  ROW(40,   InstallCDP,             Answered, Writes,   Assets)      \
  ROW(42,   DependencyList,         Answered, ReadOnly, Assets)      \
  ROW(43,   AssetObsoletes,         Answered, ReadOnly, Assets)      \
  ROW(48,   GetAssetArchive,        Answered, ReadOnly, Assets)      \
  ROW(50,   SetAssetUserFlag,       Posted,   Writes,   Daemon)      \
  ROW(54,   SetAssetKeywords,       Posted,   Writes,   Daemon)      \
  /* u8 1 when the command ended as it should, 0 when it failed: its  \
     edits become the user's, or are taken back. Answers u32 posted     \
     writes carried out, u32 of them stored, u32 failures of the system \
     met, after an error note of the first posted write that failed. */ \
  ROW(55,   EndCommand,             Answered, Writes,   Daemon)      \
  ROW(58,   GenerateKUID,           Answered, Writes,   Daemon)      \
  ROW(74,   PlanDownloads,          Answered, Writes,   Daemon)      \
  ROW(90,   CreatorName,            Answered, ReadOnly, Daemon)      \
  ROW(100,  ReadSettingsGroup,      Answered, ReadOnly, Daemon)      \
  ROW(101,  WriteSettingsGroup,     Answered, Writes,   Daemon)      \
  ROW(102,  ReadSetting,            Answered, ReadOnly, Daemon)      \
  ROW(103,  WriteSetting,           Answered, Writes,   Daemon)      \
  ROW(121,  GetLocalData,           Answered, ReadOnly, Daemon)      \
  ROW(122,  PutLocalData,           Posted,   Writes,   Daemon)      \
  /* The command host's: its registration, and its answer to a command \
     the daemon relayed (note kind 1). */                               \
  ROW(140,  RegisterHost,           Posted,   Writes,   Daemon)      \
  ROW(141,  HostAnswer,             Posted,   Writes,   Daemon)      \
  /* u32 txid, u32 code: the answer to a callback query (note kind 2). */ \
  ROW(150,  CallbackAnswer,         Posted,   Writes,   Daemon)      \
  ROW(181,  QueryTextureOutput,     Answered, Writes,   Daemon)      \
  ROW(230,  BeginTransfer,          Answered, Writes,   Daemon)      \
  ROW(231,  EndTransfer,            Posted,   Writes,   Daemon)      \
  ROW(232,  QueryTransfer,          Answered, ReadOnly, Daemon)      \
  ROW(240,  OnlineServiceRecord,    Answered, Writes,   Daemon)      \
  ROW(241,  OnlineLoginRefused,     Posted,   Writes,   Daemon)      \
  ROW(242,  OnlineCredential,       Answered, Writes,   Daemon)      \
  ROW(253,  ListBuilds,             Answered, ReadOnly, Daemon)      \
  ROW(256,  RepairDatabase,         Posted,   Writes,   Daemon)      \
  ROW(270,  CloseDaemon,            Answered, Writes,   Daemon)      \
  /* u32 kind, u32 length, bytes: that note to this connection, then an \
     empty reply. */                                                     \
  ROW(9000, TestNote,               Answered, Writes,   Test)        \
  /* A host command: relayed as a kind-1 note, answered with the host's \
     141 bytes. */                                                       \
  ROW(9001, TestHostRelay,          Answered, Writes,   Test)        \
  /* u32 action: 1 close after the reply, 2 delay the next reply by u32 \
     ms, 3 a bad frame tag. */                                           \
  ROW(9002, TestFault,              Answered, Writes,   Test)
// clang-format on

enum KADExchange : uint8_t { kKADAnswered, kKADPosted };
enum KADAccess : uint8_t { kKADReadOnly, kKADWrites };
enum KADScope : uint8_t { kKADAssets, kKADDaemon, kKADTest };

enum KADRequestOp : uint32_t {
#define KAD_OPERATION_NUMBER(number, name, exchange, access, scope) kKADOp##name = number,
  KAD_OPERATIONS(KAD_OPERATION_NUMBER)
#undef KAD_OPERATION_NUMBER
};

struct KADOperation {
  uint32_t number;
  const char* name;
  KADExchange exchange;
  KADAccess access;
  KADScope scope;
};

inline constexpr KADOperation kKADOperations[] = {
#define KAD_OPERATION_ROW(number, name, exchange, access, scope) \
  {number, #name, kKAD##exchange, kKAD##access, kKAD##scope},
    KAD_OPERATIONS(KAD_OPERATION_ROW)
#undef KAD_OPERATION_ROW
};

// The row of an operation number; null for a number no row has.
constexpr const KADOperation* KADFindOperation(uint32_t number) {
  for (const KADOperation& row : kKADOperations)
    if (row.number == number) return &row;
  return nullptr;
}
