/* The plug-in is the core archive linked whole; CMake wants one source of its own. */
int r274xqd_plugin_anchor_unused;
