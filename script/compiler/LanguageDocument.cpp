/*
 * Holds the script language manual as one constant text built into the program and hands out a
 * pointer to it. The text is a raw string literal in static storage, so no file is opened, no
 * memory is allocated and no set-up call is needed before the accessor. The array has internal
 * linkage, which leaves the accessor as the way in for other sources. Nothing here formats, wraps
 * or translates the text: what stands between the delimiters is what a caller gets. The manual
 * describes rules that other code carries out, so a change to the language, the messages or the
 * switches needs a matching edit here.
 */
#include "script/compiler/LanguageDocument.h"

namespace {

// Only the sequence of a closing parenthesis, DOC and a double quote ends this literal, so quotes,
// backslashes and comment marks inside it are plain text; a note for maintainers put between the
// delimiters would become part of the manual. Escapes are not processed: the \0 listed in section
// 2.4 stays a backslash and a zero, where an ordinary literal would hold a NUL there and cut the
// text short for a reader that stops at the first one. The title follows the opening parenthesis
// directly, so no blank line comes first, and the last sentence ends without a line feed.
const char kDocument[] = R"DOC(RivoVireza (GS) language manual

1.0 Introduction
================

GS is the script language of the simulator's content. A script is a set of
classes; an asset names one of them as its script class, and the game creates
an instance of that class for each object of the asset. Classes hold member
variables and functions, derive from other classes, and talk to the game
through native functions and messages. Scripts are written as plain text
files with the extension .gs and compiled into libraries (.gsl) that the
runtime loads when they are first needed.

The language looks like C: statements end in ';', blocks sit in braces, and
expressions use the familiar operators. It has no pointers, no preprocessor
and no free functions: every function belongs to a class.


2.0 The language
================

2.1 Comments

  // runs to the end of the line.
  /* runs to the next */ and may span lines. Block comments do not nest: a
     second /* inside one has no meaning, the first */ ends it.

2.2 Keywords

  break case continue default else for goto if null return switch while
  and or true false void bool int float string object class include define
  static public final thread native game secured size isclass copy new me
  cast wait on

Keywords cannot be used as names. Words such as "inherited" are ordinary
identifiers that the compiler gives a meaning where they are used.

2.3 Identifiers

An identifier starts with a letter or '_' and goes on with letters, digits
and '_'. Case matters: Train and train are different names.

2.4 Constants

  int      one or more decimal digits: 0, 42, 1000 (values above
           2147483647 become 2147483647, and the compiler warns on their
           line; -2147483648, the smallest int, is written as such)
  hex      0x or 0X followed by hexadecimal digits: 0xFF (values above
           2147483647 become 2147483647)
  char     a character in single quotes, giving its code as an int: 'A'
  float    digits with a point: 1.5, .25, 3.  (there are no exponents:
           1.5e3 is the float 1.5 followed by the name e3)
  string   text in double quotes; it may run over line ends
  bool     true, false
  null     the empty reference

Escapes in char and string constants: \n line feed, \t tab, \v vertical
tab, \r carriage return, \f form feed, \b backspace, \a bell, \0 zero,
\\ backslash, \' single quote, \" double quote. A backslash before any other
character gives that character. An L in front of a char or string constant
is accepted and ignored.

2.5 Types

  void      no value (function results only)
  bool      true or false
  int       32-bit signed integer
  float     32-bit floating point
  string    text
  object    a reference to an instance of a class; a class name used as a
            type is an object of that class
  T[]       an array of any of the above, for example int[] or Train[]

string, object, the arrays and null are references: they are counted, and
null is their empty value. bool, int and float are plain values. Numbers
convert between bool, int and float where a value is assigned or passed; a
string accepts numbers too, which are turned into text. An object of a
derived class may be stored where its base class is expected; the other
direction needs a cast. A returned value is the exception: its type must be
the function's return type itself, so neither an int where a float is
returned nor an object of a derived class where its base class is (nor any
class where plain object is): store it in a variable of the return type and
return that.

2.6 Operators

From the loosest binding to the tightest:

  ,                     sequence
  =                     assignment (right to left)
  or                    logical or
  and                   logical and
  |                     bitwise or
  ^                     bitwise exclusive or
  &                     bitwise and
  == !=                 equality
  < > <= >=             comparison
  << >>                 shifts
  + -                   addition, subtraction; + also joins strings
  * / %                 multiplication, division, remainder
  (type) cast<T>        casts
  + - ! ~ ++ --         unary operators, prefix increment and decrement
  a[i] a[i,j] f() a.b   index, range, call, member
  a.size() a.isclass(C) a.copy(b) ++ --
                        length, class test, array copy, postfix forms

There is no && or ||: write and, or. a[i,j] gives the part of a string or
array from i up to j; either bound may be left out. x.size() is the length
of a string or array, x.isclass(C) tells whether an object is of class C or
derives from it, and a.copy(b) copies the elements of b into a.

new makes a string, an object or an array: new Train(), new int[10].
Constructors take no arguments.

Expressions whose operands are all constants are worked out by the
compiler.

2.7 Class declaration

  [specifiers] class Name [isclass Base1, Base2] { members };

Note the semicolon after the closing brace. Specifiers of a class:

  static    holds only static members; its instances are never made
  final     cannot be extended
  game      made only by the game, never with new
  secured   the class is protected by the security system

A class inherits the members and functions of every class it names after
isclass, and of their bases in turn. A class takes part in messaging (sends
and receives messages, runs threads that wait for them) by deriving from
GameObject, which the core library gs.gs declares. Members are variables and
functions:

  public int count;          // visible to other classes
  define int LIMIT = 10;     // a named constant
  public int Speed(void);    // a prototype, with the specifiers of its body
  public int Speed(void) { return count; }

2.8 Function declaration

  [specifiers] type Name(parameters) { body }
  [specifiers] type Name(parameters);      // a prototype

Specifiers of a function:

  public     callable from other classes
  native     implemented by the program, not in script
  final      cannot be redefined by a derived class
  thread     runs as a script thread of its own; must return void

A function may have several forms with different parameter types; a call
picks the form whose parameters fit its arguments with the fewest
conversions. Within a function, me is the object the function runs on, and
inherited(...) calls the same function of the base class.

A function that returns a value must end with a return statement.

2.9 Control flow statements

  if (expr) statement [else statement]
  while (expr) statement
  for (init; condition; step) statement
  switch (expr) { case 1: ... break; default: ... }
  break;  continue;  return [expr];  goto label;
  wait() { on "Major", "Minor": statement ... }

A switch needs an int expression, at least one case and a default. A wait
statement suspends a thread function until a message arrives whose major and
minor types match one of its on labels; on "Major", "Minor", msg: stores the
message itself in msg, which must be a variable (or member, or array
element) of an object type, not an assignment or another expression; the
message's source is then msg.src. break leaves the nearest loop, switch or
wait; continue goes to the next round of the nearest loop or wait.

2.10 Grammar

  program      : include-list class-list | class-list
  include      : include "file.gs"
  class        : [specifiers] class id [isclass id-list] { [members] } ;
  member       : [specifiers] function | [specifiers] prototype
               | [specifiers] type declarator-list ;
  function     : type id ( [void | parameters] ) compound
  prototype    : type id ( [void | parameters] ) ;
  parameter    : type id
  declarator   : id | id = constant-expression
  type         : void | bool | int | float | string | object | id
               | any of these followed by []
  compound     : { [statements] }
  statement    : declaration | id : statement | case expr : statement
               | default : statement | on constant , constant [, unary] : statement
               | compound | [expression] ; | if | switch | wait | while
               | for | goto id ; | continue ; | break ; | return [expression] ;
  expression   : assignment | expression , assignment
  unary        : an expression without a binary or assignment operator,
                 such as a name, a member or an element

Included files are compiled first, each only once, and their classes can be
used by the including file.


3.0 The compiler
================

The compiler turns one .gs source, and every file it includes, into one
library with the same name and the extension .gsl. A scrambled source (.gse)
is read in the same way. A library is identified by two checksums: the
CRC-32 of the source text followed by the CRC-32 of the script file name
(lower case, without folders).

Each message is printed on a line of its own, unless -s is given. A message
about a place in a source begins with the file name and the line, and names
the line again at its end, most of the checker's with a full stop after it:

  bad.gs(2) : parse error, line 2
  bad.gs(5) : variable x not declared, line 5.

The other messages are the text alone: a file that cannot be read ("Could
not read file 'name.gs'.", the source compiled by the path it was given, an
include by the name its include line gives, and the system's reason when the
file is there but cannot be read) and, after a failure, each file whose
compile it ended (".. while compiling 'name.gs'"). The number of errors is
the compiler's result; a library is written only when there are none. The
one warning is for a decimal int constant above 2147483647:

  big.gs(6) : int constant out of range, taken as 2147483647, line 6.

3.1 Compiler switches

  -d           print this document
  -s           silent: no message is printed (a -b log still gets them)
  -bfilename   append the messages to a log file
  -ppathname   folder for the output library
  -ipathname   one more folder to search for included files, after the
               source's own folder
  -ofilename   accepted; the library always takes the source's name
  filename     the source file to compile


4.0 The library file
====================

This section is omitted.


5.0 The byte code
=================

This section is omitted.


6.0 The runtime environment
===========================

This section is omitted.

6.1 Runtime stack

This section is omitted.


7.0 The compiler source files
=============================

This section is omitted.


8.0 The runtime source files
============================

This section is omitted.


9.0 Using the language
======================

A small game object class:

  include "gs.gs"

  game class Lamp isclass GameObject
  {
    bool lit;

    public void Switch(bool state)
    {
      lit = state;
    }

    thread void Watch(void)
    {
      wait()
      {
        on "Lamp", "Toggle":
        {
          Switch(!lit);
          continue;
        }
      }
    }
  };

Compile it with:

  compile -i<root>/scripts lamp.gs

which writes lamp.gsl beside the source, or reports what is wrong, one line
for each message. <root> is the installation root, the folder above the
program's own: the included "gs.gs" is one of the scripts it ships in its
"scripts" folder, which a compile searches only when told to with -i.)DOC";

}  // namespace

// The array decays to a pointer to its first character, so each call gives the same address, valid
// for the whole run of the program. The caller must neither free it nor write through it. The size
// of the array is lost on the way out: a caller that needs the length has to count up to the
// terminating NUL, and one that wants the output to end with a line break has to add it.
const char* GetLanguageDocument() { return kDocument; }
