// libtarnis.so is dt_tarnis_core taken whole; this unit only gives the shared library a source.
#include <tarnis.h>
