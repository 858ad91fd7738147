// The set-point file: the Consigne record as consigne.xml.
#pragma once

int load_consigne_xml(const char* path);  // 0 when the record was filled, -1 otherwise
int save_consigne_xml(const char* path);  // 0 when the document was handed to the writer
