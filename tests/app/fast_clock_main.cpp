// The tarvolen program with every wait twenty times shorter (the power
// meter's calibration, the load's settling, the campaign clock), so the
// command-line tests run whole campaigns in a second or two.
#include "app/startup.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv)
{
    SetClockSpeed(20);
    return tarvolen_main(argc, argv);
}
