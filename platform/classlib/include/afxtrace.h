// Lifecycle observer of the class-library stand-in. A host program that
// defines this function (with default visibility) is told of every step of
// the application object's life in the modules it loads.
#pragma once

extern "C" void afx_lifecycle_event(const char *event);
