/* Test-only: a library that names the other C++ runtime among its NEEDED
   entries, as a plug-in built against it does. Never loaded: otp-inspect
   must refuse it from its NEEDED entries alone. */
void GetSpec(void);
void GetParam(void);
void GetSpec(void) {}
void GetParam(void) {}
