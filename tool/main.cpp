/*
 * Passes the process's arguments to KorvexUtilMain and returns its result.
 */
#include "tool/ProgramEntry.h"

int main(int argc, char** argv) { return KorvexUtilMain(argc, argv); }
