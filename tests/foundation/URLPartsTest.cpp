#include <gtest/gtest.h>

#include <string>

#include "foundation/compression/URLParts.h"

namespace {

struct Case {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  int32_t port;
  const char* path;
  const char* query;
  const char* formatted;
  bool valid;
};

TEST(URLPartsTest, ParsesAndComposes) {
  const Case cases[] = {
      {"https://ann:secret@dl.example.org:8080/korvex/VRQT_Search_Text.php?Banners=1&x=2", "https", "ann",
       "secret", "dl.example.org", 8080, "/korvex/VRQT_Search_Text.php", "?Banners=1&x=2",
       "https://ann:secret@dl.example.org:8080/korvex/VRQT_Search_Text.php?Banners=1&x=2", true},
      // The only at-sign is in the path: no user information.
      {"http://host.example/a@b/c", "http", "", "", "host.example", 0, "/a@b/c", "",
       "http://host.example/a@b/c", true},
      // User and host, no scheme.
      {"user@host", "", "user", "", "host", 0, "", "", "http://user@host", false},
      {"vxlogin://token", "vxlogin", "", "", "token", 0, "", "", "vxlogin://token", true},
      // A colon not followed by "//" starts the port.
      {"host:81/p", "", "", "", "host", 81, "/p", "", "http://host:81/p", false},
      // A query right after the host stays in the host: only ":", "@" and
      // "/" end it.
      {"http://h?q", "http", "", "", "h?q", 0, "", "", "http://h?q", true},
      // A colon inside the password stays part of it.
      {"ftp://u:p:w@h/", "ftp", "u", "p:w", "h", 0, "/", "", "ftp://u:p:w@h/", true},
      {"", "", "", "", "", 0, "", "", "http://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URLParts parts;
    ParseURL(c.text, parts);
    EXPECT_STREQ(parts.scheme, c.scheme);
    EXPECT_STREQ(parts.user, c.user);
    EXPECT_STREQ(parts.password, c.password);
    EXPECT_STREQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_STREQ(parts.path, c.path);
    EXPECT_STREQ(parts.query, c.query);
    EXPECT_STREQ(FormatURL(parts).c_str(), c.formatted);
    EXPECT_EQ(IsValidURL(parts), c.valid);
  }
}

TEST(URLPartsTest, LongPartsAreCutToTheirFields) {
  const std::string host(200, 'h');
  URLParts parts;
  ParseURL(("http://" + host + "/" + std::string(300, 'p') + "?" + std::string(600, 'q')).c_str(), parts);
  EXPECT_EQ(std::string(parts.host), host.substr(0, 127));
  EXPECT_EQ(std::string(parts.path).size(), 255u);
  EXPECT_EQ(std::string(parts.query).size(), 511u);
  ParseURL((std::string(40, 's') + "://h").c_str(), parts);
  EXPECT_EQ(std::string(parts.scheme), std::string(31, 's'));
}

TEST(URLPartsTest, HugePortSaturatesInsteadOfOverflowing) {
  URLParts parts;
  ParseURL("http://h:99999999999999999999999/x", parts);
  EXPECT_EQ(parts.port, INT32_MAX);
  EXPECT_STREQ(parts.path, "/x");
  ParseURL("http://h:2147483647", parts);
  EXPECT_EQ(parts.port, INT32_MAX);
  ParseURL("http://h:12ab/x", parts);
  EXPECT_EQ(parts.port, 12);
  EXPECT_STREQ(parts.path, "ab/x");
}

TEST(URLPartsTest, ClearEmptiesEverything) {
  URLParts parts;
  ParseURL("https://a:b@c:1/d?e", parts);
  ClearURLParts(parts);
  EXPECT_STREQ(parts.scheme, "");
  EXPECT_STREQ(parts.host, "");
  EXPECT_EQ(parts.port, 0);
  EXPECT_STREQ(parts.query, "");
  ParseURL(nullptr, parts);
  EXPECT_FALSE(IsValidURL(parts));
}

}  // namespace
