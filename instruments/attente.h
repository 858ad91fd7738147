// The INFO panel's dotted wait.
#pragma once

// Shows the message and one more dot each second for the given seconds; always 0.
int fnct_attente(int seconds, const char* message);
