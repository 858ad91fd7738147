# Two-channel function/pulse generator of the 33500 family (two-channel
# models), as the gate drive of two phases: each channel an endless triggered
# burst of 0 to 5 V pulses into high impedance.
# Written from the public programming reference of the family; untested on
# hardware until someone has run it on one.
tarvolen-profile 1
role generator
model 33500 two-channel generator
identity Keysight Technologies,335*
untested yes
language scpi
terminator none
limit frequency 1 30e6
period SOURce{channel:%d}:FUNCtion:PULSe:PERiod {period:%1.6E}
delay TRIGger{channel:%d}:DELay {delay:%1.6E}
duty SOURce{channel:%d}:FUNCtion:PULSe:DCYCle {duty:%.4f}
duty-both SOURce1:FUNCtion:PULSe:DCYCle {duty:%.4f};:SOURce2:FUNCtion:PULSe:DCYCle {duty:%.4f}
output-on OUTPut{channel:%d} ON
output-off OUTPut{channel:%d} OFF
trigger *TRG
display DISPlay:TEXT "{text}"
confirm OUTPut1?;:OUTPut2?;:SOURce1:FUNCtion:PULSe:DCYCle?;:SOURce2:FUNCtion:PULSe:DCYCle?
startup log ---
setup ROSCillator:SOURce EXTernal
trigger-from-timer TRIGger1:SOURce TIMer
trigger-from-input TRIGger1:SOURce EXTernal
setup-after-trigger TRIGger1:SLOPe POSitive
channel-setup SOURce{channel:%d}:FUNCtion PULSe
channel-setup SOURce{channel:%d}:BURSt:MODE TRIGgered
channel-setup SOURce{channel:%d}:BURSt:NCYCles INFinity
channel-setup SOURce{channel:%d}:BURSt:STATe ON
channel-setup OUTPut{channel:%d}:LOAD INFinity
channel-setup SOURce{channel:%d}:VOLTage:HIGH 5
channel-setup SOURce{channel:%d}:VOLTage:LOW 0
channel-setup SOURce{channel:%d}:FUNCtion:PULSe:DCYCle 5
