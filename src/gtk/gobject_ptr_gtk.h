// The GTK side's owners live in gtk/owners_gtk.h; this name stays for the
// files that still include it.
#pragma once

#include "gtk/owners_gtk.h"
