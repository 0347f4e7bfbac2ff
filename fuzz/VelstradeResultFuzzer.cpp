// The download service's search result as the tool reads it: config text
// of numbered offers, sent to the daemon to plan (request 74), whose answer
// picks the offers to fetch. The first byte is the length of the daemon's
// answer, which follows; the rest is the result text. Each offer is picked
// at most once, and only offers the result holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assetdb/KADVelstrade.h"
#include "fuzz/FuzzDaemon.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t answerLength = std::min<size_t>(data[0], size - 1);
  const std::vector<uint8_t> answer(data + 1, data + 1 + answerLength);
  const char* text = reinterpret_cast<const char*>(data + 1 + answerLength);
  const size_t textLength = size - 1 - answerLength;

  TDBTagHandle result;
  ReadConfigText(result, text, textLength, false);
  VelstradeDownloadList list;
  FuzzDaemon::Serve([&] { ParseVelstradeResult(result, list); }, FuzzDaemon::Answer::kReply, answer);
  // At most one pick a word of the answer, and never more than the offers.
  if (list.Count() > answerLength / 4) __builtin_trap();
  if (!result.IsNull() && list.Count() > result.CountTags()) __builtin_trap();
  return 0;
}
