// Gives the panel host interfaces their Qt meta-object code.
#include "ui/home/panel_hosts.h"
