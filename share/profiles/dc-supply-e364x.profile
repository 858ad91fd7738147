# Programmable DC supply, single output, of the E364xA family.
# Written from the public programming manual of the family (SCPI command
# summary); untested on hardware until someone has run it on one.
tarvolen-profile 1
role supply
model E364xA DC supply
identity Agilent Technologies,E364*
untested yes
language scpi
terminator none
limit voltage 60
limit current 10
# The bench sends the current limit, then the voltage, then the output state.
set-current CURRent {current:%.4f}
set-voltage VOLTage {voltage:%.4f}
output-on OUTPut ON
output-off OUTPut OFF
# Answered with the three settings in the order they were sent.
confirm CURRent?;VOLTage?;OUTPut?
startup send *CLS
startup send OUTPut OFF
startup log ---
