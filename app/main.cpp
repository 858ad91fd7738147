#include "app/startup.h"

int main(int argc, char** argv) { return tarvolen_main(argc, argv); }
