/*
 * Stray arguments or no display end with status 2; otherwise tarvolen_main runs.
 */
#include "app/command_line.h"
#include "app/startup.h"

int main(int argc, char** argv)
{
    if (const int refused = refuse_window_start(argc, argv)) return refused;
    return tarvolen_main(argc, argv);
}
