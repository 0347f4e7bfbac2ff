#pragma once

// The whole run of the program: help, start-up, one command or a batch file,
// shut-down. Returns only on the paths that end without a command.
int KorvexUtilMain(int argc, char** argv);
