/* A library with nothing in it but state: whatever the platform's dlclose
 * does with it, it must do with the plug-in too. */
int r274_plain_state;
