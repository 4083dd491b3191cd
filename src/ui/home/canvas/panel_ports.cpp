// Gives the port interfaces their Qt meta-object code.
#include "ui/home/canvas/panel_ports.h"
