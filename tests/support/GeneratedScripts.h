#pragma once
// A large script of the shape users write, in GS and the same functions in
// Lua: one class (one table) of small methods, each with locals, a loop, a
// branch, arithmetic, a join and a call of the one before. Twelve lines a
// method in both languages, five more for the class around them.

#include <string>

inline std::string GeneratedGSClass(int methods) {
  std::string s = "class Bench\n{\n  public int total;\n  public string name;\n";
  for (int f = 0; f < methods; ++f) {
    s += "  public int F" + std::to_string(f) + "(int a, int b)\n  {\n    int i, s = 0;\n";
    s += "    for (i = 0; i < a; i++)\n    {\n";
    s += "      if (i % 3 == 0) s = s + i * b;\n      else s = s - 1;\n    }\n";
    s += "    name = name + \"x\" + s;\n";
    s += f ? "    return s + F" + std::to_string(f - 1) + "(a - 1, b);\n" : "    return s;\n";
    s += "  }\n\n";
  }
  return s + "};\n";
}

inline std::string GeneratedLuaTable(int methods) {
  std::string s = "local Bench = {}\nBench.total = 0\nBench.name = \"\"\n\n";
  for (int f = 0; f < methods; ++f) {
    s += "function Bench.F" + std::to_string(f) + "(a, b)\n  local i\n  local s = 0\n";
    s += "  for i = 0, a - 1 do\n";
    s += "    if i % 3 == 0 then s = s + i * b\n    else s = s - 1\n    end\n  end\n";
    s += "  Bench.name = Bench.name .. \"x\" .. s\n";
    s += f ? "  return s + Bench.F" + std::to_string(f - 1) + "(a - 1, b)\n" : "  return s\n";
    s += "end\n\n";
  }
  return s + "return Bench\n";
}
