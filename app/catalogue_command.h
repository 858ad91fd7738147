// The catalogue from the command line: folders of campaigns imported
// (--import DIR...), and the campaigns a filter finds printed as CSV (--query).
#pragma once

// True when the arguments start with --import or --query.
bool catalogue_command_asked(int argc, char** argv);
// Runs it; gives the exit status: 0 done, 1 the catalogue cannot be reached
// or a directory could not be imported, 2 bad arguments.
int run_catalogue_command(int argc, char** argv);
