// What the toolkit gives beyond the resource file's operations, for a window
// that uses the screen it is on: the main window fitted to the screen, and a
// graph titled with what it draws.
#pragma once

#include "toolkit/toolkit.h"

// A top-level panel given the whole available screen (a first start); its
// placement stays as it was asked, and is what it reports and what is saved.
// A placement that does not fit the screen is fitted so anyway, and child
// panels whose form sets "growsWithArea" and that reach the right edge or
// the bottom of their layout grow with the work area beyond it. -1 for a
// child panel.
int FitPanelToScreen(int panel);

// A title above the graph (an exported image keeps it); an empty title takes it away.
int SetGraphTitle(int panel, Ctrl graph, const char* title);
