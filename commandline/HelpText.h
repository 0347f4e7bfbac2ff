#pragma once

// The program-wide help text: written by "help" and by an empty command line.
extern const char* const g_KorvexUtilHelpText;
