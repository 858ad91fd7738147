// The four-element power meter of slot PM: set-up and readings.
#pragma once

// Connects the power meter of a slot, auto-ranges it and sets its item list; always 0.
int init_PM(int slotIndex);
// Switches the item list to the DC values a campaign reads; always 0.
int init_PM_measure();
// What a reading of the power meter gave. The names keep the numbers a
// reading has always returned (0, 1, -1); the failures below -1 are new.
enum PmReading : int {
    PM_READ = 0,                // a value (or no power meter connected: nothing read)
    PM_STOPPED = 1,             // a stop was asked for while waiting for data
    PM_NO_DATA = -1,            // "no data" for too long: logged, stopRequested set
    PM_NO_ANSWER = -2,          // the exchange failed: time-out, lost connection
    PM_GARBLED = -3,            // an answer that holds no reading where one belongs
    PM_NOT_A_MEASUREMENT = -4,  // not finite, or beyond every range of the meter
};
// What went wrong, for the line the campaign logs: "no answer (time-out or
// lost connection)", "garbled reply", ...; empty for PM_READ and PM_STOPPED.
const char* pm_reading_fault(PmReading reading);

// Reads the twelve values of one point. A "no data" answer is waited out as
// read_PM_volt waits it out (PM_STOPPED, PM_NO_DATA with its line as there).
// The meter's "INF" (over range) and "NAN" read as infinity and
// not-a-number; a field that is not a
// number keeps its value, and so does every field after it. PM_READ when all
// twelve were read (whatever their values: the campaign judges them),
// PM_GARBLED when fewer were, PM_NO_ANSWER when the exchange failed.
PmReading read_PM_YOKOGAWA(double& Vout, double& Iin, double& Pin, double& Vin, double& Iout, double& Pout,
                           double& V3, double& V4, double& I3, double& I4, double& P3, double& P4);
// Reads the output voltage alone into volt. PM_READ for a reading (or no
// power meter: volt unchanged); PM_STOPPED when a stop (or a quit) was asked
// for while waiting for data; PM_NO_DATA when no data came; PM_NO_ANSWER or
// PM_GARBLED with volt unchanged; PM_NOT_A_MEASUREMENT with volt holding the
// value read (infinity when still over range after the range change). With
// vin and iin, the input voltage and current of the same reply too
// (unchanged unless PM_READ).
PmReading read_PM_volt(double& volt, double* vin = nullptr, double* iin = nullptr);
// Reads the voltage and current ranges of elements 1 and 2; a reply that does
// not match leaves them as they were. PM_READ, or PM_NO_ANSWER when an
// exchange failed.
PmReading read_Cal_PM_YOKOGAWA(double& CalVin, double& CalIin, double& CalVout, double& CalIout);
