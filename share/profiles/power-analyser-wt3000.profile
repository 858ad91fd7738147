# Four-element precision power analyser of the WT3000 family. Element 1 sees
# the converter input, element 2 its output, elements 3 and 4 two auxiliary
# points. The campaign's items are read in element order.
# Written from the public communication manual of the family; untested on
# hardware until someone has run it on one.
tarvolen-profile 1
role meter
model WT3000 power analyser
identity YOKOGAWA,WT3000*
untested yes
language scpi
terminator none
read-values :NUMeric:NORMal:VALue?
value-order vin iin pin vout iout pout v3 i3 p3 v4 i4 p4
over-range INF
no-data NAN
voltage-range :INPut:VOLTage:RANGe:ELEMent{element:%d} {range:%1.4E}
current-range :INPut:CURRent:RANGe:ELEMent{element:%d} {range:%1.4E}
auto-range-voltage :INPut:VOLTage:AUTO:ELEMent{element:%d} ON
auto-range-current :INPut:CURRent:AUTO:ELEMent{element:%d} ON
voltage-ranges 15 30 60 100 150 300 600 1000
current-ranges 0.5 1 2 5 10 20 30
read-current-ranges :INPut:CURRent:RANGe?
current-ranges-reply :INP:CURR:RANG:ELEM1 {range};ELEM2 {range}
read-voltage-ranges :INPut:VOLTage:RANGe?
voltage-ranges-reply :INP:VOLT:RANG:ELEM1 {range};ELEM2 {range}
measure-setup :NUMeric:NORMal:ITEM1 UDC,1;:NUMeric:NORMal:ITEM2 IDC,1;:NUMeric:NORMal:ITEM3 P,1
measure-setup :NUMeric:NORMal:ITEM4 UDC,2;:NUMeric:NORMal:ITEM5 IDC,2;:NUMeric:NORMal:ITEM6 P,2
measure-setup :NUMeric:NORMal:ITEM7 UDC,3;:NUMeric:NORMal:ITEM10 UDC,4
startup log   VOLTAGE GAMME AUTO
startup send :INPut:VOLTage:AUTO:ALL ON
startup wait 5 ATTENTE FIN CALIBRAGE TENSION WATTMETRE
startup log   CURRENT GAMME AUTO
startup send :INPut:CURRent:AUTO:ALL ON
startup wait 5 ATTENTE FIN CALIBRAGE COURANT WATTMETRE
startup send :NUMeric:NORMal:NUMber 12
startup log ---
