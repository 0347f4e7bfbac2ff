/* The GS grammar: builds the syntax tree of one source file. */
%define api.pure full
%define parse.error simple
%locations
%parse-param {GSCompiler::GSParserState* state}
%lex-param {GSCompiler::GSParserState* state}

%code requires {
#include <cstdint>
#include "script/compiler/GSParserState.h"
}

%union {
  GSCompiler::GSNode* node;
  GSNodeList list;
  const char* text;
  int32_t value;
}

%code {
using namespace GSCompiler;
using namespace GSCompiler::TreeBuilding;

int yylex(YYSTYPE* value, YYLTYPE* location, GSCompiler::GSParserState* state);
void yyerror(YYLTYPE* location, GSCompiler::GSParserState* state, const char* message);
// A rule's nodes take the line of its last token, never that of a token the
// parser has read ahead.
#define YYLLOC_DEFAULT(Current, Rhs, N)                                                        \
  do {                                                                                         \
    (Current).first_line = (N) ? YYRHSLOC(Rhs, 1).first_line : YYRHSLOC(Rhs, 0).last_line;   \
    (Current).last_line = (N) ? YYRHSLOC(Rhs, N).last_line : YYRHSLOC(Rhs, 0).last_line;     \
    (Current).first_column = (Current).last_column = 0;                                        \
    state->ruleLine = (Current).last_line;                                                     \
  } while (0)

// A node that cannot be built (no memory) ends the parse.
#define NEED(x) do { if (!(x)) { state->OutOfMemory(); YYABORT; } } while (0)
}

%token TK_BREAK TK_CASE TK_CONTINUE TK_DEFAULT TK_ELSE TK_FOR TK_GOTO TK_IF TK_NULL TK_RETURN TK_SWITCH TK_WHILE
%token TK_AND TK_OR TK_TRUE TK_FALSE TK_VOID TK_BOOL TK_INT TK_FLOAT TK_STRING TK_OBJECT TK_CLASS TK_INCLUDE
%token TK_DEFINE TK_STATIC TK_PUBLIC TK_FINAL TK_THREAD TK_NATIVE TK_GAME TK_SECURED TK_SIZE TK_ISCLASS TK_COPY
%token TK_NEW TK_ME TK_CAST TK_WAIT TK_ON
%token <text> TK_IDENTIFIER TK_HEX_CONSTANT TK_INT_CONSTANT TK_CHAR_CONSTANT TK_FLOAT_CONSTANT TK_STRING_CONSTANT
%token TK_DIM TK_INC TK_DEC TK_SHL TK_SHR TK_LE TK_GE TK_EQ TK_NE

%type <node> include include_file class prototype function variable_list declarator type primitive_type parameter
%type <node> compound statement labeled expression_statement selection iteration jump
%type <node> expression constant_expression assignment binary cast unary postfix primary new constant identifier
%type <node> member
%type <list> include_list class_list base_list member_list declarator_list parameter_list statement_list
%type <list> argument_list expression_list
%type <value> specifiers specifier unary_operator

%precedence LOWER_THAN_ELSE
%precedence TK_ELSE
%left TK_OR
%left TK_AND
%left '|'
%left '^'
%left '&'
%left TK_EQ TK_NE
%left '<' '>' TK_LE TK_GE
%left TK_SHL TK_SHR
%left '+' '-'
%left '*' '/' '%'

%start program

%%

program
  : include_list class_list   { $1 = Append($1, $2.head); state->root = $1.head; }
  | class_list                { state->root = $1.head; }
  ;

include_list
  : include                   { $$ = One($1); }
  | include_list include      { $$ = Append($1, $2); }
  ;

include
  : TK_INCLUDE include_file   { NEED($$ = Make(state, kDeclaration, kDeclInclude)); $$->child[0] = $2; }
  ;

include_file
  : TK_STRING_CONSTANT        { NEED($$ = state->IncludeName($1)); }
  ;

class_list
  : class                     { $$ = One($1); }
  | class_list class          { $$ = Append($1, $2); }
  ;

class
  : TK_CLASS identifier '{' '}' ';'                                   { NEED($$ = Class(state, 0, $2, nullptr, nullptr)); }
  | TK_CLASS identifier '{' member_list '}' ';'                       { NEED($$ = Class(state, 0, $2, nullptr, $4.head)); }
  | TK_CLASS identifier TK_ISCLASS base_list '{' '}' ';'              { NEED($$ = Class(state, 0, $2, $4.head, nullptr)); }
  | TK_CLASS identifier TK_ISCLASS base_list '{' member_list '}' ';'  { NEED($$ = Class(state, 0, $2, $4.head, $6.head)); }
  | specifiers TK_CLASS identifier '{' '}' ';'                        { NEED($$ = Class(state, $1, $3, nullptr, nullptr)); }
  | specifiers TK_CLASS identifier '{' member_list '}' ';'            { NEED($$ = Class(state, $1, $3, nullptr, $5.head)); }
  | specifiers TK_CLASS identifier TK_ISCLASS base_list '{' '}' ';'   { NEED($$ = Class(state, $1, $3, $5.head, nullptr)); }
  | specifiers TK_CLASS identifier TK_ISCLASS base_list '{' member_list '}' ';'
                                                                      { NEED($$ = Class(state, $1, $3, $5.head, $7.head)); }
  ;

base_list
  : identifier                { $$ = One($1); }
  | base_list ',' identifier  { $$ = Append($1, $3); }
  ;

member_list
  : member                    { $$ = One($1); }
  | member_list member        { $$ = Append($1, $2); }
  ;

member
  : function                  { $$ = $1; }
  | prototype                 { $$ = $1; }
  | variable_list             { $$ = $1; }
  | specifiers function       { $$ = $2; $$->flags |= static_cast<uint32_t>($1); }
  | specifiers prototype      { $$ = $2; $$->flags |= static_cast<uint32_t>($1); }
  | specifiers variable_list  { $$ = $2; $$->flags |= static_cast<uint32_t>($1); }
  ;

specifiers
  : specifier                 { $$ = $1; }
  | specifiers specifier      { $$ = $1 | $2; }
  ;

specifier
  : TK_PUBLIC                 { $$ = kSpecPublic; }
  | TK_NATIVE                 { $$ = kSpecNative; }
  | TK_FINAL                  { $$ = kSpecFinal; }
  | TK_THREAD                 { $$ = kSpecThread; }
  | TK_STATIC                 { $$ = kSpecStatic; }
  | TK_GAME                   { $$ = kSpecGame; }
  | TK_SECURED                { $$ = kSpecSecured; }
  | TK_DEFINE                 { $$ = kSpecDefine; }
  ;

prototype
  : type identifier '(' ')' ';'                 { NEED($$ = Function(state, kDeclPrototype, $1, $2, nullptr, nullptr)); }
  | type identifier '(' TK_VOID ')' ';'         { NEED($$ = Function(state, kDeclPrototype, $1, $2, nullptr, nullptr)); }
  | type identifier '(' parameter_list ')' ';'  { NEED($$ = Function(state, kDeclPrototype, $1, $2, $4.head, nullptr)); }
  ;

function
  : type identifier '(' ')' compound                 { NEED($$ = Function(state, kDeclFunction, $1, $2, nullptr, $5)); }
  | type identifier '(' TK_VOID ')' compound         { NEED($$ = Function(state, kDeclFunction, $1, $2, nullptr, $6)); }
  | type identifier '(' parameter_list ')' compound  { NEED($$ = Function(state, kDeclFunction, $1, $2, $4.head, $6)); }
  ;

variable_list
  : type declarator_list ';'  { NEED($$ = Make(state, kDeclaration, kDeclVariableList));
                                $$->child[0] = $1; $$->child[1] = $2.head; }
  ;

declarator_list
  : declarator                      { $$ = One($1); }
  | declarator_list ',' declarator  { $$ = Append($1, $3); }
  ;

declarator
  : identifier                          { NEED($$ = Make(state, kDeclaration, kDeclDeclarator));
                                          $$->child[0] = Relabel($1, kDeclaration, kDeclName); }
  | identifier '=' constant_expression  { NEED($$ = Make(state, kDeclaration, kDeclDeclarator));
                                          $$->child[0] = Relabel($1, kDeclaration, kDeclName); $$->child[1] = $3; }
  ;

type
  : primitive_type            { $$ = $1; }
  | primitive_type TK_DIM     { $$ = $1; $$->subtype += kArrayTypeOffset; }
  | identifier                { NEED($$ = ClassType(state, $1, kTypeObject)); }
  | identifier TK_DIM         { NEED($$ = ClassType(state, $1, kTypeObjectArray)); }
  ;

primitive_type
  : TK_VOID                   { NEED($$ = TypeNode(state, kTypeVoid)); }
  | TK_BOOL                   { NEED($$ = TypeNode(state, kTypeBool)); }
  | TK_INT                    { NEED($$ = TypeNode(state, kTypeInt)); }
  | TK_FLOAT                  { NEED($$ = TypeNode(state, kTypeFloat)); }
  | TK_STRING                 { NEED($$ = TypeNode(state, kTypeString)); }
  | TK_OBJECT                 { NEED($$ = TypeNode(state, kTypeObject)); }
  ;

parameter_list
  : parameter                     { $$ = One($1); }
  | parameter_list ',' parameter  { $$ = Append($1, $3); }
  ;

parameter
  : type identifier           { NEED($$ = Make(state, kDeclaration, kDeclParameter));
                                $$->child[0] = $1; $$->child[1] = Relabel($2, kDeclaration, kDeclName); }
  ;

compound
  : '{' '}'                   { NEED($$ = Statement(state, kStmtCompound)); }
  | '{' statement_list '}'    { NEED($$ = Statement(state, kStmtCompound, $2.head)); }
  ;

statement_list
  : statement                 { $$ = One($1); }
  | statement_list statement  { $$ = Append($1, $2); }
  ;

statement
  : variable_list             { $$ = $1; }
  | labeled                   { $$ = $1; }
  | compound                  { $$ = $1; }
  | expression_statement      { $$ = $1; }
  | selection                 { $$ = $1; }
  | iteration                 { $$ = $1; }
  | jump                      { $$ = $1; }
  ;

labeled
  : identifier ':' statement  { NEED($$ = Statement(state, kStmtLabel, Relabel($1, kDeclaration, kDeclName)));
                                Label($$, $3); }
  | TK_CASE constant_expression ':' statement
                              { NEED($$ = Statement(state, kStmtCase, $2)); Label($$, $4); }
  | TK_DEFAULT ':' statement  { NEED($$ = Statement(state, kStmtDefault)); Label($$, $3); }
  | TK_ON constant ',' constant ':' statement
                              { NEED($$ = Statement(state, kStmtOn, $2, $4)); Label($$, $6); }
  | TK_ON constant ',' constant ',' unary ':' statement
                              { NEED($$ = Statement(state, kStmtOn, $2, $4, $6)); Label($$, $8); }
  ;

expression_statement
  : ';'                       { $$ = nullptr; }
  | expression ';'            { $$ = Flag($1, kFlagDiscarded); }
  ;

selection
  : TK_IF '(' expression ')' statement %prec LOWER_THAN_ELSE
                              { NEED($$ = Statement(state, kStmtIf, $3, $5)); }
  | TK_IF '(' expression ')' statement TK_ELSE statement
                              { NEED($$ = Statement(state, kStmtIf, $3, $5, $7)); }
  | TK_SWITCH '(' expression ')' compound
                              { NEED($$ = Statement(state, kStmtSwitch, $3, $5)); }
  | TK_WAIT '(' ')' compound  { NEED($$ = Statement(state, kStmtWait, $4)); }
  ;

iteration
  : TK_WHILE '(' expression ')' statement
                              { NEED($$ = Statement(state, kStmtWhile, $3, $5)); }
  | TK_FOR '(' expression_statement expression_statement ')' statement
                              { NEED($$ = Statement(state, kStmtFor, $3, state->Condition($4), $6)); }
  | TK_FOR '(' expression_statement expression_statement expression ')' statement
                              { NEED($$ = Statement(state, kStmtFor, $3, state->Condition($4), $7, $5)); }
  ;

jump
  : TK_GOTO identifier ';'    { NEED($$ = Statement(state, kStmtGoto, Relabel($2, kDeclaration, kDeclName))); }
  | TK_CONTINUE ';'           { NEED($$ = Statement(state, kStmtContinue)); }
  | TK_BREAK ';'              { NEED($$ = Statement(state, kStmtBreak)); }
  | TK_RETURN ';'             { NEED($$ = Statement(state, kStmtReturn)); }
  | TK_RETURN expression ';'  { NEED($$ = Statement(state, kStmtReturn, $2)); }
  ;

constant_expression
  : binary                    { $$ = $1; }
  ;

expression
  : expression_list           { $$ = $1.head; }
  ;

expression_list
  : assignment                      { $$ = One($1); }
  | expression_list ',' assignment  { $1.tail->flags |= kFlagDiscarded; $$ = Append($1, $3); }
  ;

assignment
  : binary                    { $$ = $1; }
  | unary '=' assignment      { NEED($$ = Op(state, kOpAssign, $1, $3)); }
  ;

// The binary operators in one rule, ranked by the precedence declarations:
// the same trees as a rule per level, without a reduction per level for
// every operand.
binary
  : cast                              { $$ = $1; }
  | binary TK_OR binary               { NEED($$ = Op(state, kOpOr, $1, $3)); }
  | binary TK_AND binary              { NEED($$ = Op(state, kOpAnd, $1, $3)); }
  | binary '|' binary                 { NEED($$ = Op(state, kOpBitOr, $1, $3)); }
  | binary '^' binary                 { NEED($$ = Op(state, kOpBitXor, $1, $3)); }
  | binary '&' binary                 { NEED($$ = Op(state, kOpBitAnd, $1, $3)); }
  | binary TK_EQ binary               { NEED($$ = Op(state, kOpEqual, $1, $3)); }
  | binary TK_NE binary               { NEED($$ = Op(state, kOpNotEqual, $1, $3)); }
  | binary '<' binary                 { NEED($$ = Op(state, kOpLess, $1, $3)); }
  | binary '>' binary                 { NEED($$ = Op(state, kOpGreater, $1, $3)); }
  | binary TK_LE binary               { NEED($$ = Op(state, kOpLessEqual, $1, $3)); }
  | binary TK_GE binary               { NEED($$ = Op(state, kOpGreaterEqual, $1, $3)); }
  | binary TK_SHL binary              { NEED($$ = Op(state, kOpShiftLeft, $1, $3)); }
  | binary TK_SHR binary              { NEED($$ = Op(state, kOpShiftRight, $1, $3)); }
  | binary '+' binary                 { NEED($$ = Op(state, kOpAdd, $1, $3)); }
  | binary '-' binary                 { NEED($$ = Op(state, kOpSubtract, $1, $3)); }
  | binary '*' binary                 { NEED($$ = Op(state, kOpMultiply, $1, $3)); }
  | binary '/' binary                 { NEED($$ = Op(state, kOpDivide, $1, $3)); }
  | binary '%' binary                 { NEED($$ = Op(state, kOpRemainder, $1, $3)); }
  ;

cast
  : unary                                       { $$ = $1; }
  | '(' primitive_type ')' cast                 { NEED($$ = Op(state, kOpCast, $2, $4)); }
  | '(' primitive_type TK_DIM ')' cast          { $2->subtype += kArrayTypeOffset; NEED($$ = Op(state, kOpCast, $2, $5)); }
  | TK_CAST '<' type '>' cast                   { NEED($$ = Op(state, kOpCast, $3, $5)); }
  ;

unary
  : postfix                   { $$ = $1; }
  | TK_INC unary              { NEED($$ = Op(state, kOpPreIncrement, $2)); }
  | TK_DEC unary              { NEED($$ = Op(state, kOpPreDecrement, $2)); }
  | unary_operator cast       { NEED($$ = Op(state, $1, $2)); }
  ;

unary_operator
  : '+'                       { $$ = kOpUnaryPlus; }
  | '-'                       { $$ = kOpUnaryMinus; }
  | '~'                       { $$ = kOpComplement; }
  | '!'                       { $$ = kOpNot; }
  ;

postfix
  : primary                                         { $$ = $1; }
  | postfix '[' ',' assignment ']'                  { NEED($$ = Op(state, kOpRange, $1, nullptr, $4)); }
  | postfix '[' assignment ',' ']'                  { NEED($$ = Op(state, kOpRange, $1, $3, nullptr)); }
  | postfix '[' assignment ',' assignment ']'       { NEED($$ = Op(state, kOpRange, $1, $3, $5)); }
  | postfix '[' assignment ']'                      { NEED($$ = Op(state, kOpIndex, $1, $3)); }
  | postfix '(' ')'                                 { NEED($$ = Call(state, $1, nullptr)); }
  | postfix '(' argument_list ')'                   { NEED($$ = Call(state, $1, $3.head)); }
  | postfix '.' identifier                          { NEED($$ = Op(state, kOpMember, $1, Relabel($3, kExpression, kExprMember))); }
  | postfix TK_INC                                  { NEED($$ = Op(state, kOpPostIncrement, $1)); }
  | postfix TK_DEC                                  { NEED($$ = Op(state, kOpPostDecrement, $1)); }
  | postfix '.' TK_SIZE '(' ')'                     { NEED($$ = Op(state, kOpSize, $1)); }
  | postfix '.' TK_ISCLASS '(' identifier ')'       { NEED($$ = Op(state, kOpIsClass, $1, Relabel($5, kDeclaration, kDeclName))); }
  | postfix '.' TK_COPY '(' assignment ')'          { NEED($$ = Op(state, kOpCopy, $1, $5)); }
  ;

argument_list
  : assignment                    { $$ = One($1); }
  | argument_list ',' assignment  { $$ = Append($1, $3); }
  ;

primary
  : identifier                { $$ = $1; }
  | TK_ME                     { NEED($$ = Make(state, kExpression, kExprMe)); }
  | TK_NULL                   { NEED($$ = Make(state, kExpression, kExprNull)); }
  | constant                  { $$ = $1; }
  | new                       { $$ = $1; }
  | '(' expression ')'        { $$ = $2; }
  ;

new
  : TK_NEW primitive_type '(' ')'                   { NEED($$ = New(state, $2, nullptr, nullptr)); }
  | TK_NEW primitive_type '(' argument_list ')'     { NEED($$ = New(state, $2, nullptr, $4.head)); }
  | TK_NEW primitive_type '[' expression ']'        { $2->subtype += kArrayTypeOffset; NEED($$ = New(state, $2, $4, nullptr)); }
  | TK_NEW identifier '(' ')'                       { GSNode* t; NEED(t = ClassType(state, $2, kTypeObject));
                                                      NEED($$ = New(state, t, nullptr, nullptr)); }
  | TK_NEW identifier '(' argument_list ')'         { GSNode* t; NEED(t = ClassType(state, $2, kTypeObject));
                                                      NEED($$ = New(state, t, nullptr, $4.head)); }
  | TK_NEW identifier '[' expression ']'            { GSNode* t; NEED(t = ClassType(state, $2, kTypeObjectArray));
                                                      NEED($$ = New(state, t, $4, nullptr)); }
  ;

identifier
  : TK_IDENTIFIER             { NEED($$ = Make(state, kExpression, kExprIdentifier)); $$->text = $1; }
  ;

constant
  : TK_HEX_CONSTANT           { NEED($$ = state->IntConstant(ParseHexConstant($1))); }
  | TK_INT_CONSTANT           { NEED($$ = state->DecimalConstant($1)); }
  | TK_CHAR_CONSTANT          { NEED($$ = state->CharConstant($1)); }
  | TK_FLOAT_CONSTANT         { NEED($$ = state->FloatConstant($1)); }
  | TK_STRING_CONSTANT        { NEED($$ = state->StringConstant($1)); }
  | TK_TRUE                   { NEED($$ = state->BoolConstant(1)); }
  | TK_FALSE                  { NEED($$ = state->BoolConstant(0)); }
  ;

%%
