#pragma once
// A consist list of three trains, one of them without cars, none of whose
// cars is installed in a fresh root, and what importing it says.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/InstallationRoot.h"

namespace e2e {

inline constexpr char kTrains[] =
    "train-0\n{\n  name \"Red Express\"\n  list\n  {\n    car-0 <kuid:10:20>\n    num-0 3\n    dir-0 1\n"
    "    car-1 <kuid:10:21>\n    car-2 <kuid:10:20>\n  }\n}\n"
    "train-1\n{\n  name \"Blue\"\n}\n"
    "train-2\n{\n  name \"Green\"\n  list\n  {\n    car-0 <kuid:10:22>\n  }\n}\n";

// What importing kTrains says in a root that holds none of its cars, with
// the consists made for the user.
inline std::string TrainsImported(const std::string& user) {
  const std::string red = "<kuid:" + user + ":1>", green = "<kuid:" + user + ":2>";
  return "! " + red + " : The car <kuid:10:20> is not installed.\n! " + red +
         " : The car <kuid:10:21> is not installed.\n+ " + red +
         " : Red Express\n! <NULL> : The train 'train-1' has no list of cars; no consist was made of it.\n! " + green +
         " : The car <kuid:10:22> is not installed.\n+ " + green + " : Green\nOK (0 Errors, 4 Warnings)\n";
}

// Writes the consists file into work/ and gives the options that run the
// tool from there.
inline ProcessOptions InWorkWithTrains(InstallationRoot& root) {
  EXPECT_TRUE(root.WriteFile("work/trains.txt", kTrains));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  return inWork;
}

}  // namespace e2e
