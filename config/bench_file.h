// The bench configuration file: the BenchConfig record as config_Korvex.xml in the working directory.
#pragma once

int load_xml();  // 0 when the record was filled, -1 otherwise; panels are not moved
int load_xml_from(const char* path);  // the same from a bench file elsewhere
int save_xml();  // samples the live panel geometry, then writes the file; 0 when handed to the writer
