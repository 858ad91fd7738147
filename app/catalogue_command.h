// The catalogue from the command line: folders of campaigns imported
// (--import DIR...), and the campaigns a filter finds, or their points, as
// CSV (--query [--points]).
#pragma once

// True when the arguments start with --import or --query.
bool catalogue_command_asked(int argc, char** argv);
// Runs it; gives the exit status: 0 done; 1 the catalogue cannot be opened
// (unreachable, damaged, read-only, of a newer version), a directory could
// not be imported or the CSV could not be written; 2 bad arguments (a date
// that is none), a folder holding no campaign, or an --out path that is no
// regular file. A catalogue or output refused is left as it was.
int run_catalogue_command(int argc, char** argv);
