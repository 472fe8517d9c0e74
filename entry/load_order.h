// The order in which the library's static objects are built at load and
// released at unload. Parameter singleton first; then the module unit's
// named texts, before the module singleton, which keeps views of them; the
// common unit's texts last. Exit-time releases run in reverse, so no object
// is destroyed while one built after it may still reach it. Every static
// with a lifetime that matters takes its priority from here, so the order
// is set in one place rather than by the link order of the source units.
#ifndef R274_LOAD_ORDER_H
#define R274_LOAD_ORDER_H

#define R274_INIT_PRIO_PARAM 1000
#define R274_INIT_PRIO_MODULE_CONSTANTS 1100
#define R274_INIT_PRIO_MODULE_INSTANCE 1200
#define R274_INIT_PRIO_COMMON_CONSTANTS 1300

#endif
