/*
 * Checks how log lines travel from a named client to the installed sink, and how a command line
 * becomes keys and values. The two halves meet in Log::Init, which takes the path of its log file
 * from an Options object. Clients and the sink outlive a single test, so the log tests put back
 * what they change. An Options object remembers separators and a reading place between calls,
 * which makes the order of token reads matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/Options.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

TEST(Log, ClientsAreSharedByNameAndLinesReachTheSink) {
  ZunTest::ScopedLogCapture capture;
  Zun::LogClient* client = Zun::Log::GetClient("Korvex");
  EXPECT_EQ(client, Zun::Log::GetClient("Korvex"));
  EXPECT_NE(client, Zun::Log::GetClient("Other"));
  EXPECT_STREQ(client->Name(), "Korvex");

  // The kind stays with the client; a kind passed to OutputString takes its place for that line.
  client->SetKind(2);
  client->OutputString("%s", "KADOpenDatabase> unable to connect to KADDaemon");
  client->OutputString(1, "value %d %.1f", 7, 2.5);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].client, "Korvex");
  EXPECT_EQ(lines[0].kind, 2);
  EXPECT_EQ(lines[0].text, "KADOpenDatabase> unable to connect to KADDaemon");
  EXPECT_EQ(lines[1].kind, 1);
  EXPECT_EQ(lines[1].text, "value 7 2.5");
  // Later tests get this same client from GetClient, so kind 2 must not stay behind.
  client->SetKind(0);
}

TEST(Log, InitWithALogFileAppendsLines) {
  ZunTest::ScopedTempFolder temp;
  // SetSink returns the sink it replaces, kept here because Init changes where lines go.
  Zun::LogSink* before = Zun::Log::SetSink(nullptr);
  const std::string path = temp.Join("engine.log");
  ASSERT_TRUE(Zun::Log::Init(Zun::Options(("-LogFile=" + path).c_str())));
  Zun::Log::GetClient("Korvex")->OutputString("first");
  // Text that already ends in a newline gets no second one, while "first" has one added.
  Zun::Log::GetClient("Korvex")->OutputString("second\n");
  EXPECT_EQ(temp.ReadFile("engine.log"), "first\nsecond\n");
  EXPECT_FALSE(Zun::Log::Init(Zun::Options("-LogFile=/no/such/folder/x.log")));
  Zun::Log::SetSink(before);
}

TEST(Options, ParsesKeysValuesAndReplacements) {
  Zun::Options o("-render=OpenGL -hidewindow  -LogFile=/dev/null -Title=\"two words\"");
  EXPECT_EQ(o.Count(), 4u);
  EXPECT_TRUE(o.Get("hidewindow"));
  EXPECT_TRUE(o.Get("HideWindow"));
  EXPECT_FALSE(o.Get("NullRender"));
  Zun::String value;
  ASSERT_TRUE(o.Get("RENDER", value));
  EXPECT_EQ(value, "OpenGL");
  ASSERT_TRUE(o.Get("-title", value));
  EXPECT_EQ(value, "two words");
  // A bare key is found with an empty value, which replaces the "two words" left from the last
  // read.
  ASSERT_TRUE(o.Get("hidewindow", value));
  EXPECT_EQ(value, "");

  // Parsing again replaces the value of a known key in place, so render keeps index 0.
  o.ProcessRaw("-NullRender -render=none");
  EXPECT_TRUE(o.Get("nullrender"));
  ASSERT_TRUE(o.Get("render", value));
  EXPECT_EQ(value, "none");
  EXPECT_STREQ(o.KeyAt(0), "render");
  EXPECT_TRUE(o.Remove("Render"));
  EXPECT_FALSE(o.Get("render"));
}

TEST(Options, SeparatedValuesReadAsTokens) {
  Zun::Options o("-MaxTextureSize=512,256 -Compression=dxt1,,auto -Automip=none -Bad=12x -Scale=0.5");
  o.SetSeparator("maxtexturesize", ',');
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(o.Get("MaxTextureSize", width));
  // Get read 512 from the start of the value; GetNext goes on to 256, and the next call fails
  // because no token is left.
  ASSERT_TRUE(o.GetNext("MaxTextureSize", height));
  EXPECT_EQ(width, 512u);
  EXPECT_EQ(height, 256u);
  EXPECT_FALSE(o.GetNext("MaxTextureSize", height));

  o.SetSeparator("Compression", ',');
  Zun::String token;
  std::vector<std::string> tokens;
  while (o.GetNext("Compression", token)) tokens.emplace_back(token.c_str());
  // Empty pieces count, so two commas in a row still give three tokens.
  EXPECT_EQ(tokens, (std::vector<std::string>{"dxt1", "", "auto"}));

  uint32_t number = 99;
  // The whole value has to be a number: 12 is not taken from 12x, and the target keeps 99.
  EXPECT_FALSE(o.Get("Bad", number));
  EXPECT_EQ(number, 99u);
  EXPECT_FALSE(o.Get("AutoMip", number));
  float scale = 0;
  ASSERT_TRUE(o.Get("scale", scale));
  EXPECT_FLOAT_EQ(scale, 0.5f);
  int32_t missing = 5;
  EXPECT_FALSE(o.Get("missing", missing));
}

}  // namespace
