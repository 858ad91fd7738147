// The bench configuration file: the BenchConfig record as config_Korvex.xml in the working directory.
#pragma once

#include <string>

int load_xml();  // 0 when the record was filled, -1 otherwise; panels are not moved
int load_xml_from(const char* path);  // the same from a bench file elsewhere
int save_xml();  // samples the live panel geometry, then writes the file; 0 when handed to the writer

// The PostgreSQL catalogue a lab's benches share, named by the optional
// element <CATALOGUE host="..." port="..." dbname="..." user="..."
// sslmode="..." password="..."/> of the bench configuration; every
// attribute may be left out (libpq's defaults and environment then apply,
// the password from PGPASSWORD or ~/.pgpass). A file without the element
// names none and is written back without it. As with ~/.pgpass, a password
// is used only from a file that other users cannot read; from any other it
// is kept in the file but not used, and the load says so once.
struct CatalogueServer {
    std::string host, port, dbname, user, sslmode, password;
    bool named = false;            // the configuration has the element
    bool passwordUsable = false;   // the password came from a file only its owner reads
};
extern CatalogueServer catalogueServer;

// How far the power meter's readings may lie from a point's set-points before
// the point is taken for one whose set-points an instrument did not hold:
// the input voltage from the supply's voltage, the output current from the
// load's current. Kept in the optional element <SETPOINT_CHECK
// vin_tolerance="..." iout_tolerance="..."/> of the bench configuration; a
// file without it gives the defaults. The defaults leave room for the drop
// in the supply's cables at full current and for the load's own accuracy.
struct SetpointTolerances {
    double vin = 1.0;   // V
    double iout = 0.2;  // A
    bool named = false; // the configuration has the element: it is written back
};
extern SetpointTolerances setpointTolerances;
