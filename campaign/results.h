// A finished campaign read back from its directory: its data files, its
// set-points and the instrument identities its log.txt names; the curves to
// plot from them on a choice of axes, and a self-contained HTML report.
#pragma once

#include <string>
#include <vector>

#include "campaign/campaign_record.h"
#include "campaign/dat_file.h"
#include "campaign/settle_file.h"
#include "model/bench.h"
#include "toolkit/toolkit.h"

// One data file: one input-voltage step.
struct CampaignStep {
    std::string file;      // its name in the directory
    bool named = false;    // the name is the program's: the fields below come from it
    int phases = 0;
    double vin = 0;
    double target = 0;     // the output voltage, or the duty in PWM mode
    bool duty = false;     // PWM mode: "ALPHA" in the name
    int cycle = 0;
    DatFile data;
    std::vector<SettleTime> settle;  // row by row, from settle.txt; empty without settle mode
};

// One identity an instrument gave when it was connected.
struct InstrumentIdentity {
    std::string slot;  // POWER, LOAD, AFG, AFG_2, PM
    std::string manufacturer, model, serialNumber, firmware;  // empty when it failed
    bool failed = false;
};

struct CampaignResults {
    std::string dir;
    std::string name;            // the directory's own name, e.g. 2015_11_30-14h05m09s
    std::vector<CampaignStep> steps;  // in the order the sweep made them
    bool setpointsRead = false;  // consigne.xml was there and sound
    Consigne setpoints{};
    std::vector<InstrumentIdentity> instruments;
    // log.txt holds the campaign's own lines only, so it seldom names the
    // instruments: `instruments` then lists those connected now, and says so.
    bool instrumentsConnectedNow = false;
    // The campaign's record (campaign_record.txt), when it has one.
    bool recorded = false;
    CampaignRecord record;
    // One line per data file from which something was left out, naming it.
    std::vector<std::string> skipped;
};

// Reads a campaign directory. A missing or damaged file leaves its part empty
// and is named in `skipped`; nothing here fails.
CampaignResults read_campaign(const std::string& dir);

// The identities of the "INSTRUMENT <slot>" lines of a log (messages with or
// without their time stamps), as the connection at start-up writes them.
std::vector<InstrumentIdentity> instrument_identities(const std::vector<std::string>& logLines);

// The identities of the instruments connected now, from the bench configuration.
std::vector<InstrumentIdentity> connected_instruments(const BenchConfig& bench);

// The axes a reopened campaign is plotted on.
enum ResultX { RESULT_X_PIN, RESULT_X_POUT, RESULT_X_IOUT };
enum ResultY { RESULT_Y_EFFICIENCY, RESULT_Y_LOSSES };
const char* result_x_name(ResultX x);
const char* result_y_name(ResultY y);

// The curves of a campaign, one per data file with its error bars. Alone
// (family 0 of 1) a campaign is drawn as the live plot drew it; overlaid,
// each campaign gets its own family of shades and its own point style, and
// its curves are named after it.
std::vector<GraphCurve> campaign_curves(const CampaignResults& campaign, ResultX x, ResultY y, int family,
                                        int families);

// The report of a campaign as one HTML page with its images inside it.
std::string campaign_report_html(const CampaignResults& campaign);
// Writes it to report.html in the campaign directory; gives the path, empty when it cannot be written.
std::string write_campaign_report(const CampaignResults& campaign);
