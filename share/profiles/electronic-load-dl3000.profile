# Electronic load of the DL3000 family, driven in constant current.
# Written from the public programming guide of the family; untested on
# hardware until someone has run it on one.
tarvolen-profile 1
role load
model DL3000 electronic load
identity RIGOL TECHNOLOGIES,DL30*
untested yes
language scpi
terminator none
limit voltage 150
limit current 40
# The bench sends the voltage, then the current, then the input state.
set-voltage :SOURce:VOLTage:LEVel:IMMediate {voltage:%.4f}
set-current :SOURce:CURRent:LEVel:IMMediate {current:%.4f}
output-on :SOURce:INPut:STATe ON
output-off :SOURce:INPut:STATe OFF
confirm :SOURce:VOLTage:LEVel:IMMediate?;:SOURce:CURRent:LEVel:IMMediate?;:SOURce:INPut:STATe?
startup send *CLS
startup send :SOURce:INPut:STATe OFF
startup send :SOURce:FUNCtion CURRent
startup log ---
