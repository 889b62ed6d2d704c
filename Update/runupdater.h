// Start-up of the updater: single instance, arguments, window.
#pragma once

inline constexpr const char* kUpdateMutexName = "Tovira_Updatel.0.0.1.1_SingleInstance";
inline constexpr const char* kUpdateSignalKey = "tovira_update_signal_application";

// The data folder "ToviraFiles" in the Documents folder, with a trailing
// separator; created when missing, computed once.
const char* GetAppDataDir();
// True when this process took the updater's single-instance lock
// (common::AcquireInstanceMutex); RunUpdater gives it up before it returns.
bool CreateSingleInstanceMutex();
// Runs the updater; returns 0 in every case.
int RunUpdater(int argc, char** argv);
// Registers the window's image bundle (once).
void initUpdateResources();
