/*
 * Exercises the compiler's symbol table, the name table it shares with the parser, and the helpers
 * that write signatures, types and modifiers as text. The fixture makes symbols straight in the
 * table, without a source: each is created by the table, then inserted into the main table or into
 * a class, and a symbol that Insert refuses is destroyed by the test. Its Derive helper resolves
 * base classes and leaves failures in the message list. The tests outside the fixture parse small
 * sources where they need real nodes and names.
 */
#include "script/compiler/GSSymbol.h"

#include <gtest/gtest.h>

#include "FrontEndTestSupport.h"

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParser.h"
#include "script/compiler/GSSyntaxNode.h"

namespace {

using namespace GSCompiler;

// The identifier and member expressions of a tree, in source order.
void CollectIdentifiers(const GSNode* n, std::vector<const GSNode*>& out) {
  // Siblings are walked by the loop and children by recursion, so a long statement list doesn't
  // deepen the calls. A node is added before its children.
  for (; n; n = n->next) {
    if (n->category == kExpression && (n->kind == kExprIdentifier || n->kind == kExprMember)) out.push_back(n);
    for (const GSNode* child : n->child) CollectIdentifiers(child, out);
  }
}

class GSSymbolTableTest : public ::testing::Test {
 protected:
  GSSymbolTableTest() { file.fileName = "t.gs"; }

  // A null owner puts the symbol into the main table. Members and functions, below, pass their
  // class instead.
  GSClassSymbol* Class(const char* name, uint32_t modifiers = 0) {
    GSClassSymbol* cls = table.NewClass(name);
    cls->modifiers = modifiers;
    EXPECT_TRUE(table.Insert(cls, nullptr, false)) << name;
    return cls;
  }
  GSVariableSymbol* Member(GSClassSymbol* cls, const char* name, int32_t type, uint32_t modifiers = 0) {
    GSVariableSymbol* v = table.NewVariable(name);
    v->type = type;
    v->modifiers = modifiers;
    EXPECT_TRUE(table.Insert(v, cls, true)) << name;
    return v;
  }
  GSFunctionSymbol* Function(GSClassSymbol* cls, const char* name, int32_t type = kTypeVoid) {
    GSFunctionSymbol* f = table.NewFunction(name);
    f->type = type;
    EXPECT_TRUE(table.Insert(f, cls, true)) << name;
    return f;
  }
  // The bases are queued with the line to report and resolved at once, so a base class must have
  // been inserted, and have its own bases resolved, before another class derives from it. The
  // result is false when a base is refused.
  bool Derive(GSClassSymbol* cls, std::initializer_list<const char*> bases, int line) {
    for (const char* base : bases) cls->pendingBases.push_back(GSPendingBase{base, line});
    return table.ResolveBases(cls, file);
  }

  GSSymbolTable table;
  CompilerMessageList messages;
  // Built with the address of messages, so it has to stay below that member.
  GSParseContext file{&messages};
};

TEST_F(GSSymbolTableTest, DumpOfATwoClassFile) {
  std::string empty;
  table.Dump(empty);
  EXPECT_EQ(empty, "Symbol Table\n");

  GSDependentSymbol* dependent = table.NewDependent("two.gs");
  dependent->sourceCrc = 0x1234;
  dependent->fileNameCrc = 0xABCDEF01;
  ASSERT_TRUE(table.Insert(dependent, nullptr, false));
  GSClassSymbol* base = Class("Base");
  base->declaringFile = dependent;
  Member(base, "x", kTypeInt, kSpecPublic);
  Function(base, "::f(int)");
  GSClassSymbol* derived = Class("Derived", kSpecGame);
  derived->declaringFile = dependent;
  ASSERT_TRUE(Derive(derived, {"Base"}, 7));
  GSVariableSymbol* other = Member(derived, "other", kTypeObject);
  // An object variable keeps its class by name, apart from the type code; the dump joins the two
  // as object<Base>.
  other->className = "Base";

  std::string dump;
  table.Dump(dump);
  // The function f is listed before x although x was inserted first, so the lines don't follow the
  // order of insertion. Both start at index 0, since functions and variables are counted apart.
  EXPECT_EQ(dump,
            "Symbol Table\n"
            "========================================\n"
            "0:Base  (two.gs)::\n"
            "========================================\n"
            "0:0:void ::f(int) \n"
            "0:0:int x public \n"
            "========================================\n"
            "0:Derived game  (two.gs)::2:Base,\n"
            "========================================\n"
            "0:0:object<Base> other \n"
            "\nDependent \"two.gs\", crc 0x1234, filename crc 0xABCDEF01\n");
  EXPECT_TRUE(Drain(messages).empty());
}

TEST_F(GSSymbolTableTest, MethodLocalsLeaveTheMemberTableWhenTheirScopeCloses) {
  GSClassSymbol* cls = Class("Lamp");
  Member(cls, "bright", kTypeInt);
  Function(cls, "::On()");
  EXPECT_EQ(cls->ownMemberCount, 1);
  EXPECT_EQ(cls->ownFunctionCount, 1);

  ASSERT_TRUE(table.OpenScope());
  GSVariableSymbol* local = table.NewVariable("tmp");
  // Set before Insert, which must leave it alone for a local; the check after the insertion shows
  // it is still 1.
  local->ownIndex = 1;  // the checker's frame slot
  ASSERT_TRUE(table.Insert(local, cls, true));
  EXPECT_EQ(local->level, 1);
  EXPECT_EQ(local->ownIndex, 1);
  EXPECT_EQ(local->modifiers & kModifierFrameVariable, kModifierFrameVariable);
  EXPECT_EQ(cls->ownMemberCount, 1);  // locals take no member index
  EXPECT_EQ(table.Lookup("tmp", cls, 0), local);
  // A local may shadow a member; the innermost is found first.
  GSVariableSymbol* shadow = table.NewVariable("bright");
  ASSERT_TRUE(table.Insert(shadow, cls, true));
  EXPECT_EQ(table.Lookup("bright", cls, 0), shadow);
  GSVariableSymbol* twin = table.NewVariable("tmp");
  EXPECT_FALSE(table.Insert(twin, cls, true));  // same name, same level
  // The table refused the twin, so it doesn't hold it, and the test has to get rid of it.
  table.Destroy(twin);
  // The member bright, the function, and the two locals tmp and bright.
  EXPECT_EQ(cls->members.ElementCount(), 4u);

  // Closing the scope takes the locals out of the class's own table too, which brings the count
  // from 4 back to 2 and uncovers the member bright.
  table.CloseScope();
  EXPECT_EQ(table.Level(), 0);
  EXPECT_EQ(table.Lookup("tmp", cls, 0), nullptr);
  EXPECT_EQ(table.Lookup("bright", cls, 0)->level, 0);
  EXPECT_EQ(cls->members.ElementCount(), 2u);
  table.CloseScope();  // level 0 stays
  EXPECT_EQ(table.Lookup("Lamp", nullptr, 0), cls);

  // Level 0 is there from the start, so the loop opens one scope less than kLevels. The table then
  // stands at 63 and refuses another.
  for (int i = 1; i < GSSymbolTable::kLevels; ++i) ASSERT_TRUE(table.OpenScope());
  EXPECT_FALSE(table.OpenScope());
  EXPECT_EQ(table.Level(), 63);
}

// The member table's walk decides the order of everything a library lists:
// after functions, members and locals of several levels come and go in a
// class of many members, it must walk as a plain hash table of the same
// symbols does. A method's locals and parameters (variables above level 0)
// are found by name only and never walked: the plain table's walk leaves
// them out.
TEST_F(GSSymbolTableTest, MemberTableWalksAsAPlainHashTableOfTheSameSymbols) {
  struct Step {
    const char* name;
    int level;  // the scope the name enters at
  };
  std::vector<Step> steps;
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("::F" + std::to_string(i) + "(int,int)");
  for (int i = 0; i < 60; ++i) names.push_back("m" + std::to_string(i));
  // The pointers lead into the strings of names, so names must be complete before they are taken:
  // a vector that grows moves its strings, and the pointers would be left hanging.
  for (const std::string& name : names) steps.push_back(Step{name.c_str(), 0});
  // m3 and ::F7(int,int) hide names of the class, "a" occurs at two levels, and one name is empty.
  // That last entry is at level 1 again, so the scope at level 2 closes while locals of level 1
  // are still there.
  const std::vector<Step> locals = {{"a", 1}, {"b", 1}, {"m3", 1}, {"i", 2}, {"s", 2}, {"a", 2}, {"::F7(int,int)", 2}, {"", 1}};
  steps.insert(steps.end(), locals.begin(), locals.end());

  GSClassSymbol* cls = Class("Big");
  // The same number of buckets as the member table, since the order of a walk depends on which
  // bucket a symbol falls into.
  Utils::HashTable plain(GSClassSymbol::kMemberBuckets);
  // The nodes of a hash table are the symbols themselves, so the plain table is given symbols of
  // its own instead of those already linked into the class.
  std::vector<std::unique_ptr<GSSymbol>> copies;
  const auto walk = [](const Utils::HashTable& hash) {
    std::vector<std::string> order;
    Utils::HashIterator it;
    for (it.Begin(hash); !it.AtEnd(); IHashTableIteratorNext(it)) {
      const GSSymbol* symbol = static_cast<const GSSymbol*>(it.Node());
      if (symbol->kind == kSymbolVariable && symbol->level > 0) continue;
      order.push_back(std::to_string(symbol->level) + ":" + TextOrEmpty(symbol->name));
    }
    return order;
  };
  // Opens or closes scopes until the table stands at the wanted level. The plain table knows no
  // scopes, so after each CloseScope the copies that lie deeper than the new level are taken out
  // of it by hand.
  const auto enter = [&](int level) {
    while (table.Level() < level) ASSERT_TRUE(table.OpenScope());
    while (table.Level() > level) {
      table.CloseScope();
      for (auto& copy : copies)
        if (copy && copy->level > table.Level()) {
          // Removed before the copy is freed, because the table still links to it.
          ASSERT_TRUE(plain.Remove(copy.get()));
          copy.reset();
        }
    }
  };
  // The class's own names are entered out of order, each then a second time
  // at the same level (refused by both), and the walks compared after every
  // step; the locals follow in order.
  for (size_t k = 0; k < steps.size(); ++k) {
    // 7 and the 460 names have no common factor, so k * 7 modulo 460 meets each name exactly once
    // in a scattered order: 0, 7, 14 and so on, with k = 66 giving 462 - 460 = 2.
    const Step& step = k < names.size() ? steps[(k * 7) % names.size()] : steps[k];
    enter(step.level);
    // Function names begin with "::", so the first character decides the kind. The empty name has
    // a zero there and becomes a variable.
    GSSymbol* symbol = step.name[0] == ':' ? static_cast<GSSymbol*>(table.NewFunction(step.name))
                                           : static_cast<GSSymbol*>(table.NewVariable(step.name));
    ASSERT_TRUE(table.Insert(symbol, cls, true)) << step.name;
    copies.push_back(std::make_unique<GSSymbol>(symbol->name, symbol->kind));
    copies.back()->level = step.level;
    ASSERT_TRUE(plain.Insert(copies.back().get())) << step.name;
    // The twin is a variable even when the name belongs to a function, so the refusal also shows
    // that the two kinds clash at one name and level.
    GSVariableSymbol* twin = table.NewVariable(step.name);
    EXPECT_FALSE(table.Insert(twin, cls, true)) << step.name;
    table.Destroy(twin);
    EXPECT_EQ(walk(cls->members), walk(plain)) << "after " << step.name << " at level " << step.level;
    EXPECT_EQ(table.Lookup(step.name, cls, 0), symbol) << step.name;
    EXPECT_EQ(cls->members.ElementCount(), plain.ElementCount());
  }
  enter(1);
  EXPECT_EQ(walk(cls->members), walk(plain));
  // With the last scope closed just the 460 names of the class remain, and m3 leads to the member
  // again.
  enter(0);
  EXPECT_EQ(walk(cls->members), walk(plain));
  EXPECT_EQ(cls->members.ElementCount(), names.size());
  EXPECT_EQ(table.Lookup("a", cls, 0), nullptr);
  EXPECT_EQ(table.Lookup("m3", cls, 0)->level, 0);
}

TEST_F(GSSymbolTableTest, BaseResolutionReportsEachFailure) {
  GSClassSymbol* common = Class("Common");
  GSClassSymbol* alpha = Class("Alpha");
  GSClassSymbol* beta = Class("Beta");
  ASSERT_TRUE(Derive(alpha, {"Common"}, 2));
  ASSERT_TRUE(Derive(beta, {"Common"}, 3));
  GSClassSymbol* self = Class("Self");
  GSClassSymbol* diamond = Class("Diamond");
  Class("Fixed", kSpecStatic);
  Class("Sealed", kSpecFinal);
  GSClassSymbol* user = Class("User");

  EXPECT_FALSE(Derive(self, {"Self"}, 4));
  // Diamond reaches Common through Alpha and a second time through Beta. The second arrival is
  // refused with the same message as a class that names itself as its base, so a shared base class
  // isn't possible.
  EXPECT_FALSE(Derive(diamond, {"Alpha", "Beta"}, 5));
  EXPECT_FALSE(Derive(user, {"Ghost"}, 6));
  // Derive adds to the queue, so the entry that failed is dropped first and the next call is about
  // one base alone.
  user->pendingBases.clear();
  EXPECT_FALSE(Derive(user, {"Fixed"}, 7));
  user->pendingBases.clear();
  EXPECT_FALSE(Derive(user, {"Sealed"}, 8));
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{
                                 "t.gs(4) : Class Self and Self causes cyclic derivation, line 4.",
                                 "t.gs(5) : Class Diamond and Common causes cyclic derivation, line 5.",
                                 "t.gs(6) : Class Ghost has not been declared, line 6.",
                                 "t.gs(7) : Cannot extend static class Fixed, line 7.",
                                 "t.gs(8) : Cannot extend final class Sealed, line 8.",
                             }));
  EXPECT_EQ(file.errorCount, 5u);
  // A successful resolution empties the queue and leaves the bases in the class.
  EXPECT_TRUE(alpha->pendingBases.empty());
  EXPECT_TRUE(alpha->DerivesFrom(common));
  EXPECT_FALSE(common->DerivesFrom(alpha));
}

TEST_F(GSSymbolTableTest, BasesAreLaidOutBlockByBlock) {
  GSClassSymbol* a = Class("A");
  Member(a, "a", kTypeInt);
  Function(a, "::fa()");
  GSClassSymbol* b = Class("B");
  Member(b, "b1", kTypeInt);
  Member(b, "b2", kTypeInt);
  ASSERT_TRUE(Derive(b, {"A"}, 1));
  GSClassSymbol* c = Class("C");
  GSClassSymbol* d = Class("D");
  Member(d, "d", kTypeInt);
  Function(d, "::fd()");
  // B was resolved above, so its own base is known when C is laid out and is carried over as an
  // inherited entry.
  ASSERT_TRUE(Derive(c, {"B", "D"}, 2));

  EXPECT_EQ(b->memberBase, 5);  // 2 header words + A's block of 3
  EXPECT_EQ(b->functionBase, 1);
  // A class's block is 2 header words, the blocks of its bases, then its own members. A takes 2 +
  // 1 = 3 and B takes 2 + 3 + 2 = 7. In C, B starts at 2, A inside it at 2 + 2 = 4, and D at 2 + 7
  // = 9. D takes 3, so C's own members start at 12. Functions have no header words: fa is 0, fd is
  // 1, and C's own start at 2.
  ASSERT_EQ(c->bases.size(), 3u);
  const auto entry = [](const GSBaseEntry& e) {
    return std::string(e.base->name) + ":" + std::to_string(e.memberOffset) + ":" + std::to_string(e.functionOffset) +
           ":" + (e.direct ? "direct" : "inherited");
  };
  EXPECT_EQ(entry(c->bases[0]), "B:2:0:direct");
  EXPECT_EQ(entry(c->bases[1]), "A:4:0:inherited");
  EXPECT_EQ(entry(c->bases[2]), "D:9:1:direct");
  EXPECT_EQ(c->memberBase, 12);
  EXPECT_EQ(c->functionBase, 2);

  // Lookups through a class search its bases, then (when asked) the main table.
  EXPECT_EQ(table.Lookup("a", c, 0)->owner, a);
  EXPECT_EQ(table.Lookup("d", c, 0)->owner, d);
  EXPECT_EQ(table.Lookup("A", c, 0), nullptr);
  EXPECT_EQ(table.Lookup("A", c, kLookupEnclosing), a);

  std::vector<GSFunctionSymbol*> found;
  Function(c, "::fa(int)");
  // The search goes by the bare name and takes all signatures, with those of the class itself
  // before those of its bases.
  table.FindFunctions(c, "fa", found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[0]->name, "::fa(int)");
  EXPECT_STREQ(found[1]->name, "::fa()");
}

TEST_F(GSSymbolTableTest, ReferenceIndicesAreDenseAndReset) {
  GSClassSymbol* base = Class("Base");
  GSFunctionSymbol* f = Function(base, "::f()");
  GSFunctionSymbol* g = Function(base, "::g()");
  GSClassSymbol* user = Class("User");
  // Indices are given out in the order of first lookup, not of declaration: g is asked for before
  // f, so g gets 0 and f gets 1. Classes are counted separately, which is why User also gets 1.
  table.ResetReferences();
  EXPECT_EQ(base->referenceIndex, -1);

  // A function found through another class gives its own class an index.
  EXPECT_EQ(table.Lookup("::g()", base, 0), g);
  EXPECT_EQ(g->referenceIndex, 0);
  EXPECT_EQ(base->referenceIndex, 0);
  EXPECT_EQ(table.Lookup("User", nullptr, 0), user);
  EXPECT_EQ(user->referenceIndex, 1);
  EXPECT_EQ(table.Lookup("::f()", base, 0), f);
  EXPECT_EQ(f->referenceIndex, 1);
  EXPECT_EQ(table.Lookup("::g()", base, 0), g);
  EXPECT_EQ(g->referenceIndex, 0);  // kept
  EXPECT_EQ(table.nextClassReference, 2);
  EXPECT_EQ(table.nextFunctionReference, 2);

  // Takes the indices back from the symbols as well as setting the counters to 0, so a new round
  // of lookups starts from the beginning.
  table.ResetReferences();
  EXPECT_EQ(f->referenceIndex, -1);
  EXPECT_EQ(g->referenceIndex, -1);
  EXPECT_EQ(user->referenceIndex, -1);
  EXPECT_EQ(table.nextClassReference, 0);
}

TEST_F(GSSymbolTableTest, NamesAreCaseSensitiveExceptForFiles) {
  GSClassSymbol* upper = Class("Train");
  GSClassSymbol* lower = Class("train");
  EXPECT_EQ(table.Lookup("Train", nullptr, 0), upper);
  EXPECT_EQ(table.Lookup("train", nullptr, 0), lower);
  EXPECT_EQ(table.Lookup("TRAIN", nullptr, 0), nullptr);

  GSDependentSymbol* one = table.NewDependent("Lib.gs");
  GSDependentSymbol* two = table.NewDependent("lib.GS");
  // Levels are set by hand because these symbols aren't inserted, and without a level Compare
  // would leave the level out of account.
  one->level = two->level = 0;
  EXPECT_EQ(one->Compare(*two), 0);
  // A variable compared with a file name is compared by exact case, so the rule for files holds
  // just between two files.
  GSVariableSymbol* v = table.NewVariable("Lib.gs");
  v->level = 0;
  EXPECT_NE(v->Compare(*two), 0);
  table.Destroy(one);
  table.Destroy(two);
  table.Destroy(v);

  // h = h * 3 + c, each byte signed.
  EXPECT_EQ(GSSymbol("Ab", kSymbolVariable).Hash(), 65u * 3 + 98);
  // The byte E9 counts as -23, which is 0xFFFFFFE9 in 32 bits. Hashing it as 233 would give
  // another value and so put the symbol elsewhere.
  EXPECT_EQ(GSSymbol("\xE9", kSymbolVariable).Hash(), 0xFFFFFFE9u);
  EXPECT_EQ(GSSymbol(nullptr, kSymbolVariable).Hash(), 0u);

  // A symbol without a level equals any of its name; else the deeper orders first.
  GSSymbol probe("x", kSymbolVariable), outer("x", kSymbolVariable), inner("x", kSymbolVariable);
  outer.level = 0;
  inner.level = 2;
  EXPECT_EQ(probe.Compare(outer), 0);
  // Putting the deeper level first fits the lookup rule that the innermost of several equal names
  // is found first.
  EXPECT_EQ(outer.Compare(inner), 1);
  EXPECT_EQ(inner.Compare(outer), -1);
}

TEST_F(GSSymbolTableTest, ClearEmptiesEverythingAndTheTableStaysUsable) {
  GSClassSymbol* cls = Class("Lamp");
  Member(cls, "x", kTypeInt);
  ASSERT_TRUE(table.OpenScope());
  GSFunctionSymbol* f = table.NewFunction("::free()");
  ASSERT_TRUE(table.Insert(f, nullptr, false));
  // A function inserted into the main table while a scope is open becomes the current one. Clear
  // has to reset this pointer along with the scopes, or it would still lead to a symbol of the
  // emptied table.
  EXPECT_EQ(table.currentFunction, f);
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Level(), 0);
  EXPECT_EQ(table.currentFunction, nullptr);
  EXPECT_EQ(table.Lookup("Lamp", nullptr, 0), nullptr);
  // The name is free again, and a new symbol is made for it; the pointers from before Clear aren't
  // used any more.
  Class("Lamp");
  EXPECT_NE(table.Lookup("Lamp", nullptr, 0), nullptr);
}

// A file parsed for the compile shares its identifiers with the symbol
// table: the scanned name and the declared one are one record, and a name
// from any other table (a file parsed on its own) still finds the symbol by
// its text.
TEST(GSNameTableTest, ScannedNamesFindTheirSymbolsFromTheSameOrAnotherTable) {
  // Held by shared pointer, because the symbol table and one of the parse contexts both use it.
  auto names = std::make_shared<GSNameTable>();
  GSSymbolTable table(names);
  GSClassSymbol* cls = table.NewClass("Lamp");
  ASSERT_TRUE(table.Insert(cls, nullptr, false));
  GSVariableSymbol* lit = table.NewVariable("lit");
  ASSERT_TRUE(table.Insert(lit, cls, true));
  GSFunctionSymbol* f1 = table.NewFunction("::Set(int)");
  GSFunctionSymbol* f2 = table.NewFunction("::Set(string)");
  ASSERT_TRUE(table.Insert(f1, cls, true));
  ASSERT_TRUE(table.Insert(f2, cls, true));

  const std::string source = "class Lamp { void F() { lit = Set; } };\n";
  CompilerMessageList messages;
  GSParseContext shared(&messages), alone(&messages);
  // Has to be set before the parse, so that the identifiers are entered into the symbol table's
  // own name table. The other context is left with a different one.
  shared.names = names;
  ASSERT_EQ(ParseScriptText(shared, source.data(), static_cast<uint32_t>(source.size())), 0u);
  ASSERT_EQ(ParseScriptText(alone, source.data(), static_cast<uint32_t>(source.size())), 0u);

  std::vector<const GSNode*> found;
  for (GSParseContext* file : {&shared, &alone}) {
    found.clear();
    CollectIdentifiers(file->tree, found);
    // Just lit and Set count: the names Lamp and F belong to declarations, not to expressions.
    ASSERT_EQ(found.size(), 2u);
    // Gets from the text pointer of a node back to the name record behind it, so it is meant for
    // texts that a name table handed out.
    const GSName* litName = GSName::Of(found[0]->text);
    const GSName* setName = GSName::Of(found[1]->text);
    EXPECT_EQ(litName->View(), "lit");
    // The records are the same object just for the file that shares the table. The lookups below
    // must succeed for both files, by record or by text.
    EXPECT_EQ(litName == lit->interned, file == &shared);
    EXPECT_EQ(table.Lookup(litName, cls, 0), lit);
    // lit is a member, so without its class the main table doesn't know it.
    EXPECT_EQ(table.Lookup(litName, nullptr, 0), nullptr);
    std::vector<GSFunctionSymbol*> overloads;
    table.FindFunctions(cls, setName, overloads);
    EXPECT_EQ(overloads.size(), 2u);
  }
  GSNameTable other;
  EXPECT_EQ(table.Lookup(other.Enter("Lamp"), nullptr, 0), cls);
  EXPECT_EQ(table.Lookup(other.Enter("lamp"), nullptr, 0), nullptr);
  EXPECT_EQ(table.Lookup("Lamp", nullptr, 0), cls);
}

// Entered names keep the hash a symbol files itself under, so entering
// changes no chain's order; equal texts are one record however many names
// the table grows to hold.
TEST(GSNameTableTest, EqualTextsAreOneRecordAndKeepTheSymbolHash) {
  GSNameTable names;
  std::vector<const GSName*> first;
  // The pointers from this first round are compared with those of the second, so records must keep
  // their addresses while the table grows to 5000 names.
  for (int i = 0; i < 5000; ++i) first.push_back(names.Enter("n" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    const std::string text = "n" + std::to_string(i);
    ASSERT_EQ(names.Enter(text), first[i]);
    ASSERT_EQ(names.Find(text), first[i]);
    ASSERT_EQ(first[i]->View(), text);
    ASSERT_EQ(first[i]->symbolHash, GSSymbol(text.c_str(), kSymbolVariable).Hash());
  }
  EXPECT_EQ(names.Count(), 5000u);
  // Find doesn't enter what it misses, and the last name entered was n4999.
  EXPECT_EQ(names.Find("n5000"), nullptr);
  EXPECT_EQ(names.Enter("")->View(), "");
  // A byte above 127 would show a difference in sign between the two ways of computing the hash.
  const GSName* high = names.Enter("\xE9");
  EXPECT_EQ(GSSymbol("\xE9", kSymbolVariable).Hash(), high->symbolHash);
}

TEST(GSSignatureTest, SignatureNamesFromDeclarations) {
  CompilerMessageList messages;
  GSParseContext file(&messages);
  const std::string source =
      "class A { int f(int a, Foo b, Foo[] c, string[] d); void g(void) {} Foo k(object o); int x; };";
  ASSERT_EQ(ParseScriptText(file, source.data(), static_cast<uint32_t>(source.size())), 0u);
  // The members hang in one chain in source order: f, g, k and the variable x.
  const GSNode* f = file.tree->child[2];
  const GSNode* g = f->next;
  const GSNode* k = g->next;
  // The full form is $, the return type, @, the class, :: and the name with its parameter types;
  // parameter names are dropped. The short form starts at ::. A parameter list of just void counts
  // as empty, as g shows, and a node that declares no function, here x, gives an empty string.
  EXPECT_EQ(FunctionSignatureName(f, "A", true), "$int@A::f(int,Foo,Foo[],string[])");
  EXPECT_EQ(FunctionSignatureName(f, nullptr, false), "::f(int,Foo,Foo[],string[])");
  EXPECT_EQ(FunctionSignatureName(g, "A", true), "$void@A::g()");
  EXPECT_EQ(FunctionSignatureName(k, "A", true), "$Foo@A::k(object)");
  EXPECT_EQ(FunctionSignatureName(k->next, "A", true), "");

  std::vector<std::string> types;
  SignatureArguments args("$int@A::f(int,Foo,Foo[],string[])");
  // Next hands out one type per call until it returns false. The views are copied into strings to
  // be compared as a list.
  for (std::string_view type; args.Next(type);) types.emplace_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"int", "Foo", "Foo[]", "string[]"}));
  SignatureArguments none("::g()");
  std::string_view type;
  EXPECT_FALSE(none.Next(type));
  // Asking again after the end must go on returning false.
  EXPECT_FALSE(none.Next(type));
  SignatureArguments broken("no parenthesis");
  EXPECT_FALSE(broken.Next(type));
}

TEST(GSNamesTest, TypeOperatorAndModifierNames) {
  EXPECT_STREQ(TypeName(kTypeObjectArray), "object[]");
  EXPECT_STREQ(TypeName(kTypeUntyped), "");
  EXPECT_STREQ(TypeName(kTypeNull), "null");
  // Codes outside the known range, above or below it, get a text instead of reading past a table.
  EXPECT_STREQ(TypeName(14), "illegal type");
  EXPECT_STREQ(TypeName(-1), "illegal type");
  EXPECT_EQ(TypeCodeFromName("string[]"), kTypeStringArray);
  EXPECT_EQ(TypeCodeFromName("null"), kTypeNull);
  EXPECT_EQ(TypeCodeFromName(""), kTypeUntyped);
  // A name that isn't a built-in type is taken as a class name, so it gives the object code, or
  // the object array code when it ends in [].
  EXPECT_EQ(TypeCodeFromName("KUIDList"), kTypeObject);
  EXPECT_EQ(TypeCodeFromName("GSObject[]"), kTypeObjectArray);
  EXPECT_STREQ(OperatorName(kOpRange), "[,]");
  EXPECT_STREQ(OperatorName(kOpCast), "()");
  EXPECT_STREQ(OperatorName(kOpNew), "new");
  EXPECT_STREQ(OperatorName(35), "");
  char buffer[kModifierTextSize];
  // All nine low bits are set, so each specifier is written, in a fixed order and with a space
  // behind it. The comparisons must therefore keep the space at the end.
  EXPECT_STREQ(ModifierText(0x1FF, buffer, sizeof buffer),
               "public native static final thread constructor game secured define ");
  // The frame variable bit has no word of its own and adds nothing, and public comes before define
  // whatever the order in the expression.
  EXPECT_STREQ(ModifierText(kSpecDefine | kSpecPublic | kModifierFrameVariable, buffer, sizeof buffer),
               "public define ");
  EXPECT_STREQ(ModifierText(0, buffer, sizeof buffer), "");
}

}  // namespace
