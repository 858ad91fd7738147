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
