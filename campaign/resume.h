// Resuming a campaign that ended early (a crash, a power cut, a Stop): what
// its directory holds, and the points a new Start still has to run there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/bench.h"

// One input-voltage step of the campaign, in sweep order.
struct ResumeStep {
    int cycle;
    double vout;       // output voltage, or duty in PWM mode
    double vin;
    std::string file;  // the data file its rows go to
    long points;       // points the step takes
    long saved;        // whole rows its file holds, at most points
};

struct ResumePlan {
    std::string dir;
    Consigne setpoints;             // from the directory's consigne.xml
    std::vector<ResumeStep> steps;  // every step of the campaign
    long saved = 0;                 // points saved over all steps
    long total = 0;                 // points of the whole campaign
    int32_t lastSeconds = 0;        // latest time column of a saved row
    // The auxiliary columns (m_V3 ... m_P4) the saved files were written
    // with; the bench's own switches when no file has a header yet.
    int32_t channels[6];
};

// Reads a campaign directory: its consigne.xml and data files. Leaves the
// set-points of the program as they are. The directory is locked for this
// program (until the campaign run there ends, or another is locked). 0, or -1
// with the reason: the directory is in use by another program, its
// consigne.xml cannot be read or no longer lays out the grid its files were
// written with, a step's file is a symbolic link or not a data file of the
// program, or a quit was asked for meanwhile. Linear in the number of steps.
int read_resume_plan(const std::string& dir, const BenchConfig& bench, ResumePlan& plan, std::string& failure);

// Switches the bench's auxiliary channels to those the saved files have, so
// that new rows match their headers.
void use_saved_channels(const ResumePlan& plan, BenchConfig& bench);

// What the directory holds and what a Start will run, for the operator.
std::string resume_report(const ResumePlan& plan);

// The plan the next Start carries out in place of a new campaign, with the
// set-points applied for it; none by default.
void arm_resume(const ResumePlan& plan, const Consigne& applied);
void disarm_resume();
// The armed plan, or null. A plan whose set-points have changed since it was
// armed (a phase count, a control mode, a set-point file loaded) no longer
// matches its directory's files: it is given up, with a log line.
const ResumePlan* armed_resume();
